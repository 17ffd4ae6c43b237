/*
 * Gives scripts control of the garbage collector. The builtins hold no state of their own: each
 * one converts its arguments or results and passes them to the GC_ functions, which keep the
 * switch, the time budget and the statistics. Function_Collector_Register must run before a script
 * can find them by name.
 */
#include "Files/Function/Function_Collector.h"

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Function/Function_StructFields.h"
#include "Files/Value/Array.h"
#include "Files/Value/GC.h"
#include "Files/Value/JS_Object.h"
#include "Files/Value/QxObjectBase.h"
#include "Files/Value/RValue.h"

void F_GcCollect(RValue&, CInstance*, CInstance*, int32_t, RValue*) {
    GC_RequestCollection();
}

void F_GcEnable(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    // Without an argument the collector's state stays as it was.
    if (argc < 1) return;
    GC_SetEnabled(QxGetBool(args, 0));
}

void F_GcIsEnabled(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(&result, GC_IsEnabled() ? 1.0 : 0.0);
}

// Takes one snapshot of the statistics and copies it into a new struct, so the fields belong
// together and don't change when the collector runs later.
void F_GcGetStats(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    GCStats stats;
    GC_GetStats(&stats);
    NewStruct(&result);
    AddNumber(&result, "objects_touched", stats.objectsTouched);
    AddNumber(&result, "objects_collected", stats.objectsCollected);
    AddNumber(&result, "traversal_time", double(stats.traversalTime));
    AddNumber(&result, "collection_time", double(stats.collectionTime));
    AddNumber(&result, "gc_frame", stats.gcFrame);
    AddNumber(&result, "generation_collected", stats.generationCollected);
    AddNumber(&result, "num_generations", stats.numGenerations);
    // Starts as undefined and becomes an array through the indexed writes below.
    RValue counts;
    RValue_SetUndefined(&counts);
    // Filled from the last element down: the first write makes the array its full length.
    for (int32_t i = GC_NUM_GENERATIONS - 1; i >= 0; --i) {
        RValue count;
        RValue_SetReal(&count, stats.numObjectsInGeneration[i]);
        RValue_SetIndexed(&counts, &count, nullptr, i);
    }
    result.pObj->AddRValue("num_objects_in_generation", &counts, PROPERTY_DEFAULT);
    // The local value is released only after the struct has been given the array.
    RValue_Destroy(&counts);
}

void F_GcTargetFrameTime(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (argc < 1) return;
    const int64_t micros = QxGetInt64(args, 0);
    // A negative budget is stored as 0: -5 becomes 0, while 2000 stays 2000.
    GC_SetBudget(micros < 0 ? 0 : micros);
}

void F_GcGetTargetFrameTime(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetInt64(&result, GC_GetBudget());
}

void Function_Collector_Register() {
    Function_Add("gc_collect", F_GcCollect, 0, true);
    Function_Add("gc_enable", F_GcEnable, 1, true);
    Function_Add("gc_is_enabled", F_GcIsEnabled, 0, true);
    Function_Add("gc_get_stats", F_GcGetStats, 0, true);
    Function_Add("gc_target_frame_time", F_GcTargetFrameTime, 1, true);
    Function_Add("gc_get_target_frame_time", F_GcGetTargetFrameTime, 1, true);
}
