#include "fuzz/RollbackStateFuzzInput.h"

#include <cstdlib>

#include "Files/Buffer/Buffer_Table.h"
#include "Files/Code/Array.h"
#include "Files/Code/Code_String.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/IBuffer.h"
#include "Files/Code/RValue.h"
#include "Files/Instance/GC.h"
#include "Files/Instance/GCObjectContainer.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/JS_Object.h"
#include "Files/Instance/QxObjectBase.h"
#include "Files/Object/Object.h"
#include "Files/Object/Object_Table.h"
#include "Files/Sequence/AnimCurve.h"
#include "Files/Sequence/Sequence_Manager.h"
#include "multiplayer/RollbackStateWriter.h"
#include "multiplayer/rollback_deserialize.h"

namespace {

CInstance* s_instances[2] = {nullptr, nullptr};
// The most objects the collector's table held once an input's leftovers were collected (-1 before
// the first), and how often that rose: objects made once for good (the prototypes of the kinds a read
// makes) raise it a few times in a run, a read that keeps what it made raises it again and again.
int32_t s_baselineObjects = -1;
int32_t s_baselineRises = 0;
constexpr int32_t kMostBaselineRises = 8;

void FreeWorld() {
    Sequence_Shutdown();
    for (CInstance*& instance : s_instances) {
        GC_RemoveRoot(instance);
        delete instance;
        instance = nullptr;
    }
    Instance_FreeIdMap();
    Object_Shutdown();
}

RValue ObjectValue(QxObjectBase* object) {
    RValue v;
    v.pObj = object;
    v.flags = 0;
    v.kind = VALUE_OBJECT;
    return v;
}

QxObjectBase* NewStruct() {
    QxObjectBase* object = QxObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
    RValue v = ObjectValue(object);
    QxStruct_Init(&v);
    return object;
}

void Set(QxObjectBase* object, const char* name, RValue value) {
    object->SetRValueById(Code_Variable_FindOrAdd(name), &value, PROPERTY_DEFAULT);
    RValue_Destroy(&value);
}

RValue NewArray() {
    RValue v;
    v.pArray = Array_Create();
    v.flags = 0;
    v.kind = VALUE_ARRAY;
    return v;
}

// What loading a game gives the collector: numbered generations, the global object and the root
// container in it, so that a full collection can run between inputs.
void StartCollector() {
    for (int32_t g = 0; g < GC_NUM_GENERATIONS; ++g) g_GCGenerations[g].m_number = g;
    g_GCAllocGeneration = 4;
    QxObjectBase* global = QxObjectBase_Alloc(16, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
    global->m_pPrototype = JS_GetObjectPrototype();
    GC_WriteBarrier(global, global->m_pPrototype);
    g_GlobalObject = global;
    g_GlobalScopeObject = global;
    auto* container = new GCObjectContainer();
    g_pGCObjectContainer = container;
    global->AddObject("@@ObjectContainer@@", container, 0);
    GC_RememberedSetAdd(4, global);
    g_GCAllocGeneration = 0;
}

// Undoes what the previous input's read left: the instances' variables go and a full collection
// frees every object the read made, curves included (they leave the curve table as they are freed).
// A curve left in the table, or objects left beyond the most seen before more than a few times in
// the run, are memory that reads keep for good: the run stops.
void ForgetPreviousInput() {
    for (CInstance* instance : s_instances) instance->FreeVariables(false, nullptr);
    GC_CollectAll();
    if (g_AnimCurveTable.m_count != 0) __builtin_trap();
    if (g_ObjectTable.m_count <= s_baselineObjects) return;
    if (s_baselineObjects >= 0 && ++s_baselineRises > kMostBaselineRises) __builtin_trap();
    s_baselineObjects = g_ObjectTable.m_count;
}

} // namespace

void RollbackStateFuzz_Prepare() {
    if (s_instances[0] != nullptr) return;
    std::atexit(FreeWorld);
    StartCollector();
    Object_InitTable();
    Object_AddOwned(new CObject(0, "obj_a"));
    Object_AddOwned(new CObject(1, "obj_b"));
    for (int32_t i = 0; i < 2; ++i) {
        s_instances[i] = new CInstance(10.0f * float(i), 20.0f, 100001 + i, i, true);
        InstanceIdMap_Add(s_instances[i]);
        GC_AddRoot(s_instances[i]);
    }
}

bool RollbackStateFuzz_OneInput(const uint8_t* data, size_t size) {
    RollbackStateFuzz_Prepare();
    ForgetPreviousInput();
    if (size > size_t(kBufferMaxSize)) return false;
    // The buffer reads the input in place; an empty input still needs a block to stand on.
    static uint8_t empty = 0;
    void* block = size > 0 ? const_cast<uint8_t*>(data) : &empty;
    const int32_t index = Buffer_CreateFromMemory(block, int32_t(size), false, BUFFER_GROW, 1);
    IBuffer* buffer = Buffer_Get(index);
    if (buffer == nullptr) return false;
    const int32_t ids[] = {s_instances[0]->m_id, s_instances[1]->m_id};
    bool frame = false;
    {
        RollbackStateReader reader(ids, 2, ROLLBACK_ORIGIN_RECEIVED);
        frame = reader.ReadInstance(buffer, s_instances[0], true) &&
                reader.ReadInstance(buffer, s_instances[1], true);
        frame = reader.ResolveInstanceFixups() && frame && buffer->Position() == buffer->UsedSize();
    }
    buffer->Seek(0, 0);
    {
        RollbackStateReader reader(ROLLBACK_ORIGIN_RECEIVED);
        RValue value;
        reader.ReadValue(buffer, nullptr, nullptr, &value);
        RValue_Destroy(&value);
    }
    Buffer_Free(index);
    return frame;
}

std::vector<uint8_t> RollbackStateFuzz_Write() {
    RollbackStateFuzz_Prepare();
    const int32_t index = Buffer_Create(256, BUFFER_GROW, 1);
    IBuffer* buffer = Buffer_Get(index);
    RollbackStateWriter writer(s_instances, 2);
    writer.WriteInstance(buffer, s_instances[0]);
    writer.WriteInstance(buffer, s_instances[1]);
    std::vector<uint8_t> bytes(buffer->Data(), buffer->Data() + buffer->UsedSize());
    Buffer_Free(index);
    return bytes;
}

std::vector<uint8_t> RollbackStateFuzz_Seed() {
    RollbackStateFuzz_Prepare();
    CInstance* a = s_instances[0];
    CInstance* b = s_instances[1];
    a->FreeVariables(false, nullptr);
    b->FreeVariables(false, nullptr);
    a->PathTimeline()->pathSpeed = 2.0f;
    QxObjectBase* shared = NewStruct();
    RValue score;
    RValue_SetReal(&score, 3.0);
    Set(shared, "score", score);
    QxObjectBase* loop = NewStruct();
    Set(loop, "next", ObjectValue(loop));
    RValue row = NewArray();
    RValue text;
    QxCreateString(&text, "cell");
    Array_PushCopy(row.pArray, &text);
    RValue_Destroy(&text);
    RValue grid = NewArray();
    Array_PushCopy(grid.pArray, &row);
    Array_PushCopy(grid.pArray, &row);
    RValue_Destroy(&row);
    // Outside the curve table: only the instance's variable holds it.
    auto* curve = new CAnimCurve();
    curve->m_pName = QxStrDup("curve");
    auto* channel = new CAnimCurveChannel();
    channel->m_pName = QxStrDup("x");
    CCurvePoint* points[] = {new CCurvePoint(), new CCurvePoint()};
    points[1]->m_posx = 1.0f;
    channel->SetPoints(points, 2);
    curve->SetChannels(&channel, 1);
    Set(a, "shared", ObjectValue(shared));
    Set(b, "shared", ObjectValue(shared));
    Set(a, "loop", ObjectValue(loop));
    Set(a, "grid", grid);
    Set(b, "curve", ObjectValue(curve));
    Set(a, "peer", ObjectValue(b));
    RValue partner;
    RValue_SetRef(&partner, REFTYPE_INSTANCE, a->m_id);
    Set(b, "partner", partner);
    return RollbackStateFuzz_Write();
}
