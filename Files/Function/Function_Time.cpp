/*
 * Connects the timer calls of scripts to the TimeSource workers. A typical builtin turns argument
 * 0 into an index through SourceIndex, hands it to one worker and shapes the answer: a new source
 * becomes a handle in TimeSetHandle, a queried number goes through SetNumberOrUndefined. Creating
 * and reconfiguring share ReadSettings, so both take the same argument layout and the same
 * defaults. No state is kept here; the sources themselves belong to the workers, and
 * Function_Time_Register makes the builtins known by name.
 */
#include "Files/Function/Function_Time.h"

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Run/TimeSource.h"
#include "Files/Value/Array.h"
#include "Files/Value/Error.h"
#include "Files/Value/RValue.h"

namespace {

// A handle argument: a time-source reference or a plain number gives the index; anything else raises
// the accessor's type message. Existence is the worker's to report.
int32_t SourceIndex(const RValue* args, int32_t i) {
    // The last flag is false here, so a value of the wrong type raises; F_TimeSourceExists passes
    // true in that place to get a quiet answer instead.
    return QxGetRefValidated(args, i, REFTYPE_TIME_SOURCE, nullptr, true, false);
}

// A negative index means the worker made no source, so the script gets undefined and not a handle
// that names nothing.
void TimeSetHandle(RValue& result, int32_t index) {
    if (index < 0)
        RValue_SetUndefined(&result);
    else
        RValue_SetRef(&result, REFTYPE_TIME_SOURCE, index);
}

// The test is for exactly -1.0; another negative number would reach the script as it is. Integer
// answers are widened to double by the callers, which keeps -1 exact.
void SetNumberOrUndefined(RValue& result, double value) {
    if (value == -1.0)
        RValue_SetUndefined(&result);
    else
        RValue_SetReal(&result, value);
}

// The settings shared by create and reconfigure, read by the argument count (4 to 7).
struct Settings {
    double period = 0.0;
    int32_t units = 0;
    // Both pointers lead into the caller's args array, so the settings must not outlive the call.
    // A null arguments pointer means the script passed none.
    const RValue* callback = nullptr;
    const RValue* arguments = nullptr;
    // This and expiryType keep their value of 1 unless six or seven arguments are given.
    int64_t repetitions = 1;
    int32_t expiryType = 1;
};

// Reads arguments 1 and up; argument 0 (the parent or the source) is left to the caller. With five
// arguments, for example, arguments points at args[4] while repetitions and expiryType both stay
// 1.
bool ReadSettings(int32_t argc, RValue* args, const char* name, Settings* out) {
    if (argc < 4 || argc > 7) {
        QxError("%s: 4-7 arguments are required", name);
        // The error raiser can return when errors are ignored, so the caller must stop on false:
        // the settings still hold only defaults.
        return false;
    }
    out->period = QxGetReal(args, 1);
    out->units = QxGetInt32(args, 2);
    out->callback = &args[3];
    if (argc >= 5) out->arguments = &args[4];
    if (argc >= 6) out->repetitions = QxGetInt64(args, 5);
    if (argc >= 7) out->expiryType = QxGetInt32(args, 6);
    return true;
}

} // namespace

void F_TimeSourceCreate(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    Settings settings;
    if (!ReadSettings(argc, args, "time_source_create", &settings)) {
        // A wrong count leaves the plain number -1, whereas a failure in the worker gives
        // undefined through TimeSetHandle.
        RValue_SetReal(&result, -1.0);
        return;
    }
    // Read only after the count check, so args[0] is not touched when the script passed nothing.
    const int32_t parent = SourceIndex(args, 0);
    // The worker takes the period last, although scripts pass it second.
    TimeSetHandle(result, TimeSource_Create(parent, settings.units, settings.callback, settings.arguments,
                                            settings.repetitions, settings.expiryType, settings.period));
}

// Optional arguments left out are passed on as the defaults of Settings, so the worker cannot tell
// them from values the script wrote out: four arguments ask for one repetition and expiry type 1.
void F_TimeSourceReconfigure(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    Settings settings;
    if (!ReadSettings(argc, args, "time_source_reconfigure", &settings)) return;
    TimeSource_Reconfigure(SourceIndex(args, 0), settings.units, settings.callback, settings.arguments,
                           settings.repetitions, settings.expiryType, settings.period);
}

void F_TimeSourceDestroy(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const int32_t index = SourceIndex(args, 0);
    // The optional second argument picks between destroying the source with its tree and
    // destroying the source alone; left out, it counts as false.
    if (argc >= 2 && QxGetBool(args, 1))
        TimeSource_DestroyTree(index);
    else
        TimeSource_Destroy(index);
}

// Like the four controls after it, this leaves the result untouched and passes the index on
// without checking that the source exists.
void F_TimeSourceStart(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    TimeSource_Start(SourceIndex(args, 0));
}
void F_TimeSourceStop(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    TimeSource_Stop(SourceIndex(args, 0));
}
void F_TimeSourcePause(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    TimeSource_Pause(SourceIndex(args, 0));
}
void F_TimeSourceResume(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    TimeSource_Resume(SourceIndex(args, 0));
}
void F_TimeSourceReset(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    TimeSource_Reset(SourceIndex(args, 0));
}

void F_TimeSourceGetPeriod(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    SetNumberOrUndefined(result, TimeSource_GetPeriod(SourceIndex(args, 0)));
}
void F_TimeSourceGetRepsCompleted(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    SetNumberOrUndefined(result, double(TimeSource_GetRepsCompleted(SourceIndex(args, 0))));
}
void F_TimeSourceGetRepsRemaining(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    SetNumberOrUndefined(result, double(TimeSource_GetRepsRemaining(SourceIndex(args, 0))));
}
void F_TimeSourceGetUnits(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    SetNumberOrUndefined(result, double(TimeSource_GetUnits(SourceIndex(args, 0))));
}
void F_TimeSourceGetTimeRemaining(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    SetNumberOrUndefined(result, TimeSource_GetTimeRemaining(SourceIndex(args, 0)));
}
void F_TimeSourceGetState(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    SetNumberOrUndefined(result, double(TimeSource_GetState(SourceIndex(args, 0))));
}
// The parent's index as a plain number, not a handle.
void F_TimeSourceGetParent(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    SetNumberOrUndefined(result, double(TimeSource_GetParent(SourceIndex(args, 0))));
}

// A new array of the children's indices as plain numbers, in the child list's order; nothing is
// written for a source that does not exist.
void F_TimeSourceGetChildren(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    // The list is borrowed from the worker and only read here; the script gets an array of its
    // own.
    const TimeSourceList* children = TimeSource_GetChildren(SourceIndex(args, 0));
    if (children == nullptr) return;
    // Releases what the result held before its fields are overwritten by hand below.
    RValue_Destroy(&result);
    RValueArray* array = Array_Create();
    // With copy on write in force, the array gets its owner before the first element is written.
    if (ArrayCopyOnWrite) array->m_copyOwner = CurrentArrayOwner;
    result.pArray = array;
    result.flags = 0;
    result.kind = VALUE_ARRAY;
    // Asking for element count - 1 sizes the array in one step: three children ask for element 2.
    // With no children the step is skipped and the result is an empty array.
    const int32_t count = children->m_count;
    // Grown once to its length, then filled.
    if (count > 0 && RValue_ArrayElementForWrite(&result, count - 1) == nullptr) return;
    for (int32_t i = 0; i < count; ++i) {
        RValue index;
        RValue_SetReal(&index, double(children->m_pItems[i]->m_index));
        Array_SetElement(&result, &index, nullptr, i);
    }
}

// The tolerant read: a reference of another type, undefined, an object or a string is no source, not
// an error.
void F_TimeSourceExists(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    // Strings are answered before the accessor sees them, so even the text of a number gives
    // false.
    if (RValue_Kind(&args[0]) == VALUE_STRING) {
        RValue_SetBool(&result, false);
        return;
    }
    const int32_t index = QxGetRefValidated(args, 0, REFTYPE_TIME_SOURCE, nullptr, true, true);
    // The sign test comes first, so a negative index is answered without asking the worker.
    RValue_SetBool(&result, index >= 0 && TimeSource_Exists(index));
}

void F_TimeSecondsToBPM(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(&result, Time_SecondsToBPM(QxGetReal(args, 0)));
}
void F_TimeBPMToSeconds(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(&result, Time_BPMToSeconds(QxGetReal(args, 0)));
}

// The callback is passed by address, straight from args[2]. The loop flag is optional and false
// when left out. The handle returned is what F_CallCancel accepts, as it reads its argument
// through SourceIndex.
void F_CallLater(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const double period = QxGetReal(args, 0);
    const int32_t units = QxGetInt32(args, 1);
    const bool loop = argc >= 4 && QxGetBool(args, 3);
    TimeSetHandle(result, TimeSource_CallLater(units, &args[2], loop, period));
}

void F_CallCancel(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    TimeSource_CallCancel(SourceIndex(args, 0));
}

// Rows with -1 take a varying number of arguments, and their handlers look at argc themselves.
// Rows with 1 belong to handlers that read args[0] without looking at argc, so the number must
// match the handler.
void Function_Time_Register() {
    Function_Add("time_source_create", F_TimeSourceCreate, -1, true);
    Function_Add("time_source_destroy", F_TimeSourceDestroy, -1, true);
    Function_Add("time_source_start", F_TimeSourceStart, 1, true);
    Function_Add("time_source_stop", F_TimeSourceStop, 1, true);
    Function_Add("time_source_pause", F_TimeSourcePause, 1, true);
    Function_Add("time_source_resume", F_TimeSourceResume, 1, true);
    Function_Add("time_source_reset", F_TimeSourceReset, 1, true);
    Function_Add("time_source_reconfigure", F_TimeSourceReconfigure, -1, true);
    Function_Add("time_source_get_period", F_TimeSourceGetPeriod, 1, true);
    Function_Add("time_source_get_reps_completed", F_TimeSourceGetRepsCompleted, 1, true);
    Function_Add("time_source_get_reps_remaining", F_TimeSourceGetRepsRemaining, 1, true);
    Function_Add("time_source_get_units", F_TimeSourceGetUnits, 1, true);
    Function_Add("time_source_get_time_remaining", F_TimeSourceGetTimeRemaining, 1, true);
    Function_Add("time_source_get_state", F_TimeSourceGetState, 1, true);
    Function_Add("time_source_get_parent", F_TimeSourceGetParent, 1, true);
    Function_Add("time_source_get_children", F_TimeSourceGetChildren, 1, true);
    Function_Add("time_source_exists", F_TimeSourceExists, 1, true);
    Function_Add("time_seconds_to_bpm", F_TimeSecondsToBPM, 1, true);
    Function_Add("time_bpm_to_seconds", F_TimeBPMToSeconds, 1, true);
    Function_Add("call_later", F_CallLater, -1, true);
    Function_Add("call_cancel", F_CallCancel, 1, true);
}
