/*
 * Writes snapshots of the running machine into an IBuffer for a debugger. VMDebug_WriteExecution
 * and VMDebug_WriteGlobals put the sections together as their flag bits ask; a section that is
 * switched off still writes a zero count or a marker, so the reader keeps its place. Lists are
 * written in one pass: a VMDebugCount is made before the entries and patched with their number at
 * the end. The data carries no field names or lengths for the fixed parts, so the order and type
 * of the writes are the format itself. Some reads can run getters, which is why errors are
 * suppressed around them.
 */
#include "Files/Code/VM_Debug.h"

#include <cmath>
#include <cstring>

#include "Files/Code/Array.h"
#include "Files/Code/CCode.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Error.h"
#include "Files/Code/IBuffer.h"
#include "Files/Code/RValue.h"
#include "Files/Code/VM.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_Stack.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/InstanceCalls.h"
#include "Files/Instance/Instance_Physics.h"
#include "Files/Instance/QxObjectBase.h"
#include "Files/Support/Support_DS_Containers.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Variable/Variable_Global.h"

// Variable ids below this limit go out as bare numbers; from it up the name goes along. While it
// is 0, every id that is not negative is sent by name where it has one.
int32_t g_VMDebugKnownIdLimit = 0;

namespace {

// Null until VMDebug_SetDrawStateWriter is called; the draw state section is then only its closing
// zero.
VMDebugDrawStateWriter s_drawStateWriter = nullptr;

// A prototype chain this long has looped.
constexpr int32_t kMaxPrototypeSteps = 10000;

// Every variable of an object: its slot array (index = id), then its variable map in storage order.
template <class F> void ForEachVariable(QxObjectBase* object, F&& f) {
    // An object may use both stores, so both are walked. The callback gets a pointer to the live
    // slot, and unset slots are passed too: a caller that wants only set variables must skip them
    // itself.
    if (object->m_pSlots != nullptr)
        for (uint32_t i = 0; i < object->m_numSlots; ++i) f(int32_t(i), &object->m_pSlots[i]);
    if (object->m_pVariables != nullptr)
        object->m_pVariables->ForEach([&](VariableMap::Entry& e) { f(e.key, e.value); });
}

bool IsUnset(const RValue* v) {
    return RValue_Kind(v) == VALUE_UNSET;
}

// A variable id as the debugger names it: the id alone when it knows it, else -1 and the name.
void WriteVariableName(IBuffer* buffer, int32_t id) {
    // With a limit of 200, id 199 is written as 199 alone, while id 200 becomes -1 followed by its
    // name.
    if (id < g_VMDebugKnownIdLimit) {
        VMDebug_WriteS32(buffer, id);
        return;
    }
    VMDebug_WriteS32(buffer, -1);
    VMDebug_WriteText(buffer, Code_Variable_GetName(id));
}

// The address of a code unit's bytecode words, 0 without bytecode.
uint64_t CodeAddress(const VMBuffer* buffer) {
    return buffer != nullptr ? uint64_t(reinterpret_cast<uintptr_t>(buffer->m_pCode)) : 0;
}

void WriteArguments(IBuffer* buffer, const uint8_t* args, int32_t argc) {
    // A null array or a negative count becomes zero arguments, so the count written always matches
    // the values after it.
    if (args == nullptr || argc < 0) argc = 0;
    VMDebug_WriteU32(buffer, uint32_t(argc));
    for (int32_t i = 0; i < argc; ++i) {
        // Arguments lie 16 bytes apart, as on the machine's stack. The copy is only looked at, so
        // it is not destroyed here.
        const RValue v = VM_LoadValue(args + int64_t(i) * 16);
        VMDebug_WriteValue(&v, buffer);
    }
}

// A number a builtin variable reported, or the fallback when it reported something else.
double NumberOr(const RValue* v, double fallback) {
    // Bools keep their value in the double, as reals do. Strings, undefined and unset values take
    // the fallback.
    switch (RValue_Kind(v)) {
    case VALUE_REAL:
    case VALUE_BOOL:
        return v->val;
    case VALUE_INT32:
        return v->v32;
    case VALUE_INT64:
        return double(v->v64);
    default:
        return fallback;
    }
}

// The 32-bit pattern of a number truncated to an integer (0 for NaN, the nearest end when out of
// range).
uint32_t TruncToWord(double d) {
    // NaN goes first because it fails both range tests below and would reach a cast that has no
    // defined result for it.
    if (std::isnan(d)) return 0;
    if (d <= -2147483648.0) return 0x80000000u;
    if (d >= 4294967295.0) return 0xFFFFFFFFu;
    // Negative values go through int32_t, since casting a negative double straight to an unsigned
    // type is undefined: -1 gives 0xFFFFFFFF. Others go through uint64_t, so 3000000000, too big
    // for int32_t, still gives 0xB2D05E00; 3.9 gives 3.
    return d < 0 ? uint32_t(int32_t(d)) : uint32_t(uint64_t(d));
}

enum FieldType : uint8_t { F_U32, F_S32, F_F32 };

// One row of the tables below. The name is used only to look the variable up and is never written,
// so adding, removing or moving a row shifts everything after it for the reader.
struct InstanceField {
    const char* name; // the instance builtin variable
    FieldType type;
    int32_t index;   // array index, ARRAY_INDEX_NONE for the whole value
    double fallback; // written when the variable reports no number
};

constexpr int32_t kWhole = ARRAY_INDEX_NONE;

// Fields 3 to 56 of the record (id and object index come first, from the instance itself).
constexpr InstanceField kFieldsBeforePhysics[] = {
    {"x", F_F32, kWhole, 0},
    {"y", F_F32, kWhole, 0},
    {"direction", F_F32, kWhole, 0},
    {"friction", F_F32, kWhole, 0},
    {"gravity", F_F32, kWhole, 0},
    {"gravity_direction", F_F32, kWhole, 0},
    {"hspeed", F_F32, kWhole, 0},
    {"vspeed", F_F32, kWhole, 0},
    {"speed", F_F32, kWhole, 0},
    {"xprevious", F_F32, kWhole, 0},
    {"yprevious", F_F32, kWhole, 0},
    {"sprite_index", F_U32, kWhole, -1},
    {"image_alpha", F_F32, kWhole, 1},
    {"image_angle", F_F32, kWhole, 0},
    {"image_blend", F_U32, kWhole, 0xFFFFFF},
    {"image_index", F_F32, kWhole, 0},
    {"image_number", F_U32, kWhole, 0},
    {"image_speed", F_F32, kWhole, 1},
    {"image_xscale", F_F32, kWhole, 1},
    {"image_yscale", F_F32, kWhole, 1},
    {"alarm", F_U32, 0, -1},
    {"alarm", F_U32, 1, -1},
    {"alarm", F_U32, 2, -1},
    {"alarm", F_U32, 3, -1},
    {"alarm", F_U32, 4, -1},
    {"alarm", F_U32, 5, -1},
    {"alarm", F_U32, 6, -1},
    {"alarm", F_U32, 7, -1},
    {"alarm", F_U32, 8, -1},
    {"alarm", F_U32, 9, -1},
    {"alarm", F_U32, 10, -1},
    {"alarm", F_U32, 11, -1},
    {"path_index", F_U32, kWhole, -1},
    {"path_position", F_F32, kWhole, 0},
    {"path_positionprevious", F_F32, kWhole, 0},
    {"path_endaction", F_U32, kWhole, 0},
    {"path_scale", F_F32, kWhole, 1},
    {"path_speed", F_F32, kWhole, 0},
    {"path_orientation", F_F32, kWhole, 0},
    {"xstart", F_F32, kWhole, 0},
    {"ystart", F_F32, kWhole, 0},
    {"persistent", F_U32, kWhole, 0},
    {"depth", F_F32, kWhole, 0},
    {"visible", F_U32, kWhole, 1},
    {"mask_index", F_S32, kWhole, -1},
    {"solid", F_U32, kWhole, 0},
    {"bbox_top", F_F32, kWhole, 0},
    {"bbox_bottom", F_F32, kWhole, 0},
    {"bbox_left", F_F32, kWhole, 0},
    {"bbox_right", F_F32, kWhole, 0},
    {"sprite_width", F_F32, kWhole, 0},
    {"sprite_height", F_F32, kWhole, 0},
    {"sprite_xoffset", F_F32, kWhole, 0},
    {"sprite_yoffset", F_F32, kWhole, 0},
};

// Fields 57 to 74, the physics body's; written as zeros of these types for an instance without a body.
constexpr FieldType kPhysicsFieldTypes[18] = {F_U32, F_U32, F_F32, F_F32, F_F32, F_F32, F_F32, F_F32, F_F32,
                                              F_F32, F_U32, F_F32, F_F32, F_U32, F_U32, F_F32, F_F32, F_U32};

// Fields 75 to 79.
constexpr InstanceField kFieldsAfterPhysics[] = {
    {"timeline_index", F_U32, kWhole, -1}, {"timeline_running", F_U32, kWhole, 0},
    {"timeline_speed", F_F32, kWhole, -1}, {"timeline_position", F_F32, kWhole, -1},
    {"timeline_loop", F_U32, kWhole, 0},
};

void WriteField(IBuffer* buffer, FieldType type, double value) {
    switch (type) {
    case F_U32:
        VMDebug_WriteU32(buffer, TruncToWord(value));
        break;
    case F_S32:
        // The same 32-bit pattern as for F_U32, only taken as signed: a mask_index of -1 passes
        // through 0xFFFFFFFF and comes out as -1.
        VMDebug_WriteS32(buffer, int32_t(TruncToWord(value)));
        break;
    case F_F32:
        VMDebug_WriteF32(buffer, float(value));
        break;
    }
}

// The builtin variable's value: out unset when there is no such row.
void ReadBuiltin(CInstance* instance, const char* name, int32_t index, RValue* out) {
    // The callers hand in fresh values, so out is made valid before anything can read it. A name
    // without a row leaves it unset, which NumberOr turns into the field's fallback. The caller
    // destroys out.
    RValue_SetUndefined(out);
    out->kind = VALUE_UNSET;
    const int32_t row = Variable_BuiltIn_Find(name);
    if (row >= 0) Variable_BuiltIn_Get(instance, row, index, out);
}

void WriteFields(IBuffer* buffer, CInstance* instance, const InstanceField* fields, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        RValue v;
        ReadBuiltin(instance, fields[i].name, fields[i].index, &v);
        WriteField(buffer, fields[i].type, NumberOr(&v, fields[i].fallback));
        // The getter may have given a counted value, such as a string, even though only a number
        // was wanted.
        RValue_Destroy(&v);
    }
}

// The body reports radians and the record holds degrees: an angle of 1.5707964 is written as about
// 90.
constexpr float kDegreesPerRadian = 180.0f / 3.1415927f;

// Fields 57 to 74 from the instance's body; zeros of the same types without one.
void WritePhysicsFields(IBuffer* buffer, CInstance* instance) {
    // A physics object may be there without a body; both cases count as having none.
    const PhysicsBody* body =
        instance->m_pPhysicsObject != nullptr ? instance->m_pPhysicsObject->m_pBody : nullptr;
    if (body == nullptr) {
        // The zeros keep the record's length the same with and without a body: 18 fields of 4
        // bytes, so the timeline fields that follow stay 72 bytes further on.
        for (FieldType type : kPhysicsFieldTypes) WriteField(buffer, type, 0.0);
        return;
    }
    // The writes from here to the end must give the types of kPhysicsFieldTypes in the same order;
    // a change to one needs the same change to the other.
    const uint32_t flags = body->GetFlags();
    const int32_t type = body->GetType();
    VMDebug_WriteU32(buffer, (flags & PHYSICS_BODY_ACTIVE) != 0 ? 1 : 0);
    VMDebug_WriteU32(buffer, (flags & PHYSICS_BODY_FIXED_ROTATION) != 0 ? 1 : 0);
    VMDebug_WriteF32(buffer, body->GetAngularVelocity() * kDegreesPerRadian);
    static constexpr InstanceField kReported[] = {
        {"phy_linear_velocity_x", F_F32, kWhole, 0}, {"phy_linear_velocity_y", F_F32, kWhole, 0},
        {"phy_speed_x", F_F32, kWhole, 0},           {"phy_speed_y", F_F32, kWhole, 0},
        {"phy_position_x", F_F32, kWhole, 0},        {"phy_position_y", F_F32, kWhole, 0},
    };
    // Read through the builtin variables, so the debugger shows the numbers a script would read
    // rather than the body's own.
    WriteFields(buffer, instance, kReported, std::size(kReported));
    VMDebug_WriteF32(buffer, body->GetAngle() * kDegreesPerRadian);
    VMDebug_WriteU32(buffer, (flags & PHYSICS_BODY_BULLET) != 0 ? 1 : 0);
    static constexpr InstanceField kCentre[] = {
        {"phy_com_x", F_F32, kWhole, 0},
        {"phy_com_y", F_F32, kWhole, 0},
    };
    WriteFields(buffer, instance, kCentre, std::size(kCentre));
    // Two separate words for the type: a body that is neither dynamic nor kinematic writes 0
    // twice.
    VMDebug_WriteU32(buffer, type == PHYSICS_BODY_DYNAMIC ? 1 : 0);
    VMDebug_WriteU32(buffer, type == PHYSICS_BODY_KINEMATIC ? 1 : 0);
    const PhysicsVec2 centre = body->GetLocalCentre();
    const float mass = body->GetMass();
    // Moves the inertia from the centre of mass to the body's origin by the parallel axis theorem.
    // With 2 about the centre, mass 3 and a centre at (1, 2), it is 2 + 3 * (1 + 4) = 17.
    VMDebug_WriteF32(buffer,
                     body->GetInertiaAboutCentre() + mass * (centre.x * centre.x + centre.y * centre.y));
    VMDebug_WriteF32(buffer, mass);
    // The field says whether the body sleeps, so the awake flag is turned round.
    VMDebug_WriteU32(buffer, (flags & PHYSICS_BODY_AWAKE) != 0 ? 0 : 1);
}

// Unlike WriteFields this writes the kind along with the value, so there is no fallback: the
// reader sees what kind came back, unset included.
void WriteBuiltinValue(IBuffer* buffer, CInstance* instance, const char* name) {
    RValue v;
    ReadBuiltin(instance, name, kWhole, &v);
    VMDebug_WriteValue(&v, buffer);
    RValue_Destroy(&v);
}

bool HasClass(const QxObjectBase* object, const char* name) {
    return object->m_pClassName != nullptr && strcmp(object->m_pClassName, name) == 0;
}

} // namespace

// The kind comes first and decides how much follows, so the reader must know the payload of each
// kind. The full kind word is written, while the choice of payload ignores its top four bits.
void VMDebug_WriteValue(const RValue* value, IBuffer* buffer) {
    VMDebug_WriteU32(buffer, uint32_t(value->kind));
    switch (value->kind & 0x0FFFFFFF) {
    case VALUE_REAL:
    case VALUE_BOOL:
        VMDebug_WriteF64(buffer, value->val);
        break;
    case VALUE_STRING:
        VMDebug_WriteText(buffer, RValue_StringText(value));
        break;
    case VALUE_ARRAY:
    case VALUE_PTR:
    case VALUE_INT64:
    case VALUE_REF:
        // The raw 64 bits: for an array that is its address, not its elements.
        VMDebug_WriteU64(buffer, uint64_t(value->v64));
        break;
    case VALUE_OBJECT:
        VMDebug_WriteU64(buffer, uint64_t(reinterpret_cast<uintptr_t>(value->pObj)));
        // The object's kind goes along as a double, so the reader can tell a method or an instance
        // from a plain struct without following the address; null gives 0.
        VMDebug_WriteF64(buffer, value->pObj != nullptr ? double(value->pObj->m_objectKind) : 0.0);
        break;
    case VALUE_INT32:
        // Widened to a double, so an int32 takes eight bytes here, not four.
        VMDebug_WriteF64(buffer, double(value->v32));
        break;
    // Kinds without a case, such as undefined, are complete with the kind word alone.
    default:
        break;
    }
}

// An instance takes one word, its id. Anything else starts with 0xFFFFFFFF, which tells the reader
// that a whole value follows: an object's address and kind, or an unset value for null.
void VMDebug_WriteInstanceRef(QxObjectBase* object, IBuffer* buffer) {
    if (object != nullptr && object->m_objectKind == OBJECT_KIND_INSTANCE) {
        VMDebug_WriteU32(buffer, uint32_t(static_cast<CInstance*>(object)->m_id));
        return;
    }
    VMDebug_WriteU32(buffer, 0xFFFFFFFFu);
    RValue v;
    // v only borrows the object: no reference is taken, so v must not be destroyed.
    v.pObj = object;
    v.flags = 0;
    v.kind = object != nullptr ? VALUE_OBJECT : VALUE_UNSET;
    VMDebug_WriteValue(&v, buffer);
}

// Differs from the other variable lists in two ways: unset locals are listed as well, and ids
// always go out bare, without a name.
void VMDebug_WriteLocals(IBuffer* buffer, QxObjectBase* locals, bool include) {
    VMDebugCount count(buffer);
    uint32_t n = 0;
    if (include && locals != nullptr) {
        ForEachVariable(locals, [&](int32_t id, const RValue* v) {
            VMDebug_WriteS32(buffer, id);
            VMDebug_WriteValue(v, buffer);
            ++n;
        });
    }
    count.Patch(n);
}

void VMDebug_WriteInstanceVariables(IBuffer* buffer, QxObjectBase* object, bool include) {
    VMDebugCount count(buffer);
    uint32_t n = 0;
    if (include && object != nullptr) {
        ForEachVariable(object, [&](int32_t id, const RValue* v) {
            // Skipped before anything is written or counted, so the patched count covers just the
            // entries really present.
            if (IsUnset(v)) return;
            WriteVariableName(buffer, id);
            VMDebug_WriteValue(v, buffer);
            ++n;
        });
    }
    count.Patch(n);
}

// Lists by name what the object and its prototypes hold in their variable maps; slot arrays are
// not looked at. A name present at two levels is written twice, the nearer object's first.
void VMDebug_WriteObjectVariables(IBuffer* buffer, QxObjectBase* object, bool include) {
    VMDebugCount count(buffer);
    uint32_t n = 0;
    if (include) {
        ErrorsSuppressedScope quiet; // a failing getter only sets the error flag
        int32_t steps = 0;
        for (QxObjectBase* o = object; o != nullptr && steps < kMaxPrototypeSteps;
             o = o->m_pPrototype, ++steps) {
            // The built-in prototypes are passed over, not stopped at: continue still steps on to
            // the next prototype.
            if (o->m_pVariables == nullptr || HasClass(o, "[[Instance]]") || HasClass(o, "[[Method]]"))
                continue;
            o->m_pVariables->ForEach([&](VariableMap::Entry& e) {
                RValue* slot = e.value;
                if (IsUnset(slot)) return;
                VMDebug_WriteText(buffer, Code_Variable_GetName(e.key));
                if (RValue_Kind(slot) == VALUE_UNDEFINED) {
                    VMDebug_WriteValue(slot, buffer);
                } else {
                    // Reading through RValue_GetIndexed lets a property's getter run, so its
                    // result is written and not the property object in the slot. read starts out
                    // undefined so that it can be written and destroyed whatever the read does.
                    RValue read;
                    RValue_SetUndefined(&read);
                    RValue_GetIndexed(&read, slot, o, ARRAY_INDEX_NONE, false, false);
                    VMDebug_WriteValue(&read, buffer);
                    RValue_Destroy(&read);
                }
                ++n;
            });
        }
    }
    count.Patch(n);
}

void VMDebug_WriteGlobalVariables(IBuffer* buffer, bool include) {
    VMDebugCount count(buffer);
    uint32_t n = 0;
    if (include && g_GlobalObject != nullptr) {
        ForEachVariable(g_GlobalObject, [&](int32_t id, const RValue* v) {
            // Leaving out ids below VARIABLE_ID_BASE also keeps the difference written below from
            // being negative, so it cannot be taken for the -1 that announces a name.
            if (IsUnset(v) || id < VARIABLE_ID_BASE) return;
            // Functions, containers and null objects are left out, so the list holds data rather
            // than the program's global functions.
            if (RValue_Kind(v) == VALUE_OBJECT &&
                (v->pObj == nullptr || v->pObj->m_objectKind == OBJECT_KIND_METHOD ||
                 v->pObj->m_objectKind == OBJECT_KIND_CONTAINER))
                return;
            // Global ids are sent relative to VARIABLE_ID_BASE: the id 7 above it goes out as 7.
            // An id past the known limit but without a name is sent as a number too, as there is
            // no text to send.
            if (id < g_VMDebugKnownIdLimit || !Code_Variable_HasName(id)) {
                VMDebug_WriteS32(buffer, id - VARIABLE_ID_BASE);
            } else {
                VMDebug_WriteS32(buffer, -1);
                VMDebug_WriteText(buffer, Code_Variable_GetName(id));
            }
            VMDebug_WriteValue(v, buffer);
            ++n;
        });
    }
    count.Patch(n);
}

// Writes two ids, the 77 fixed fields, two values with their kinds, and last the instance's own
// variables. The parts of varying length stand at the end, so the fixed fields keep their offsets.
void VMDebug_WriteInstance(IBuffer* buffer, CInstance* instance) {
    ErrorsSuppressedScope quiet;
    VMDebug_WriteU32(buffer, uint32_t(instance->m_id));
    VMDebug_WriteU32(buffer, uint32_t(instance->m_objectIndex));
    WriteFields(buffer, instance, kFieldsBeforePhysics, std::size(kFieldsBeforePhysics));
    WritePhysicsFields(buffer, instance);
    WriteFields(buffer, instance, kFieldsAfterPhysics, std::size(kFieldsAfterPhysics));
    WriteBuiltinValue(buffer, instance, "layer");
    WriteBuiltinValue(buffer, instance, "sequence_instance");
    VMDebug_WriteInstanceVariables(buffer, instance, true);
}

void VMDebug_WriteDsPoolSizes(IBuffer* buffer) {
    int32_t lists = 0, stacks = 0, maps = 0, queues = 0, priorities = 0, grids = 0;
    DsList_GetPool(&lists);
    DsStack_GetPool(&stacks);
    {
        // The braces hold the lock for the map pool alone and release it before the next pool is
        // asked.
        DsMutexLock lock;
        DsMap_GetPool(&maps);
    }
    DsQueue_GetPool(&queues);
    DsPriority_GetPool(&priorities);
    DsGrid_GetPool(&grids);
    // The order in this list is the order the reader gets; the words carry no tags.
    for (int32_t n : {lists, stacks, maps, queues, priorities, grids}) VMDebug_WriteU32(buffer, uint32_t(n));
}

void VMDebug_WriteInstanceList(IBuffer* buffer, bool include) {
    VMDebugCount count(buffer);
    uint32_t n = 0;
    if (include) {
        for (CInstance* i = Instance_FirstActive(); i != nullptr; i = i->m_pRoomNext) {
            VMDebug_WriteU32(buffer, uint32_t(i->m_id));
            VMDebug_WriteU32(buffer, uint32_t(i->m_objectIndex));
            ++n;
        }
    }
    count.Patch(n);
}

// The pool sizes depend on no flag: they stand between the two optional lists even when both are
// switched off and write only a zero count.
void VMDebug_WriteGlobals(IBuffer* buffer, uint32_t flags) {
    VMDebug_WriteGlobalVariables(buffer, (flags & VMDEBUG_GLOBALS) != 0);
    VMDebug_WriteDsPoolSizes(buffer);
    VMDebug_WriteInstanceList(buffer, (flags & VMDEBUG_INSTANCE_LIST) != 0);
}

void VMDebug_SetDrawStateWriter(VMDebugDrawStateWriter writer) {
    s_drawStateWriter = writer;
}

void VMDebug_WriteDrawState(IBuffer* buffer, bool include) {
    if (include && s_drawStateWriter != nullptr) s_drawStateWriter(buffer);
    // Written whether or not the writer ran, so the section always ends in a zero.
    VMDebug_WriteU32(buffer, 0);
}

// Writes the running frame's arguments, then one record for each waiting frame, innermost first,
// going on through the enclosing executions. If the inner execution has three linked frames and
// the enclosing one has two, that is 2 records for the inner and 1 + 1 for the outer, so the count
// is 4.
void VMDebug_WriteCallStack(IBuffer* buffer, VMExec* exec, bool include) {
    if (!include) {
        // Stands where the argument count would be, so a stack that was not asked for differs from
        // one whose running frame has no arguments.
        VMDebug_WriteU32(buffer, 0xFFFFFFFFu);
        return;
    }
    WriteArguments(buffer, reinterpret_cast<const uint8_t*>(VM_CurrentArgs()), VM_CurrentArgCount());
    VMDebugCount count(buffer);
    uint32_t n = 0;
    for (VMExec* e = exec; e != nullptr; e = e->enclosing) {
        // Frames whose locals have no object yet get one now, so that their locals are listed.
        VM_MakeAllLocals(e);
        // The innermost execution's running frame is left out, because VMDebug_WriteExecution has
        // already written its code, pc, self, other and locals. An enclosing execution's running
        // frame has no record yet.
        if (e != exec) {
            VMDebug_WriteU64(buffer, CodeAddress(VM_ExecBuffer(e)));
            VMDebug_WriteU32(buffer, uint32_t(e->pc));
            VMDebug_WriteInstanceRef(e->self, buffer);
            VMDebug_WriteInstanceRef(e->other, buffer);
            WriteArguments(buffer, VM_ExecArgs(e), VM_ExecArgc(e));
            VMDebug_WriteLocals(buffer, VM_ExecLocalsObject(e), true);
            ++n;
        }
        int32_t frames = 0;
        // The self and other each frame runs with, from the running one's down: a frame that never
        // changed them runs with its caller's, which its record then does not keep.
        QxObjectBase* runningSelf = e->self;
        QxObjectBase* runningOther = e->other;
        // Each step writes the caller of frame at, not at itself. The frame limit starts anew for
        // every execution, so a deep inner one does not hide the outer ones.
        for (VMFrame* at = e->fp; at != nullptr && frames < VMDEBUG_MAX_FRAMES;
             at = VM_PreviousFrame(at)) {
            VM_CheckFrame(at);
            VMFrame f;
            VM_FrameLoad(&f, at);
            // The caller's own state is in its record; this one keeps its pc, self and other.
            VMFrame* const callerAt = VM_PreviousFrame(at);
            // The bottom frame has no caller. These tests all come before the record's first
            // write, so stopping here leaves no half record, and the enclosing executions are
            // still walked.
            if (callerAt == nullptr) break;
            VM_CheckFrame(callerAt);
            VMFrame caller;
            VM_FrameLoad(&caller, callerAt);
            if (caller.code == nullptr || caller.buffer == nullptr) break;
            VMDebug_WriteU64(buffer, CodeAddress(caller.buffer));
            // The pc is the one the callee saved, while code, argument count and locals come from
            // the caller's own frame.
            VMDebug_WriteU32(buffer, uint32_t(f.savedPc));
            // Both must be updated at every step, in order from the innermost frame: where a frame
            // kept no self or other, the value carried so far is the answer.
            runningSelf = VM_FrameCallerSelf(at, runningSelf);
            runningOther = VM_FrameCallerOther(at, runningOther);
            VMDebug_WriteInstanceRef(runningSelf, buffer);
            VMDebug_WriteInstanceRef(runningOther, buffer);
            // The caller's arguments lie inside this execution's stack; anything else reads as none.
            const auto callerArgs = reinterpret_cast<uintptr_t>(VM_FrameCallerArgs(at));
            const auto blockTop = reinterpret_cast<uintptr_t>(VM_StackTop(e));
            // The argument pointer is tested against the stack's top before the subtraction, which
            // would otherwise wrap round, and argc is known not to be negative before it is made
            // unsigned. Three arguments need 48 bytes; with only 32 left below the top they are
            // written as none.
            const bool argsInStack = callerArgs >= reinterpret_cast<uintptr_t>(e->stackBlock) &&
                                     callerArgs <= blockTop && caller.argc >= 0 &&
                                     uint64_t(caller.argc) * 16 <= blockTop - callerArgs;
            WriteArguments(buffer, argsInStack ? reinterpret_cast<const uint8_t*>(callerArgs) : nullptr,
                           caller.argc);
            VMDebug_WriteLocals(buffer, caller.locals, true);
            ++frames;
            ++n;
        }
    }
    count.Patch(n);
}

void VMDebug_WriteExecution(IBuffer* buffer, uint32_t flags) {
    ErrorsSuppressedScope quiet;
    VMExec* exec = g_CurrentVMExec;
    if (exec == nullptr) {
        // All ones in place of the code address says that nothing runs; nothing else follows.
        VMDebug_WriteU64(buffer, 0xFFFFFFFFFFFFFFFFull);
        return;
    }
    VMDebug_WriteU64(buffer, CodeAddress(VM_ExecBuffer(exec)));
    VMDebug_WriteU32(buffer, uint32_t(exec->pc));
    VMDebug_WriteInstanceRef(exec->self, buffer);
    VMDebug_WriteInstanceRef(exec->other, buffer);
    const bool locals = (flags & VMDEBUG_LOCALS) != 0;
    // Without the flag the object passed does not matter: the list is then just a zero count.
    VMDebug_WriteLocals(buffer, locals ? VM_FrameLocals(exec) : VM_ExecLocalsObject(exec), locals);
    // The word written here tells the reader whether an instance record follows. A struct as self
    // gives 0 even when the flag is set.
    if ((flags & VMDEBUG_SELF_INSTANCE) != 0 && exec->self != nullptr &&
        exec->self->m_objectKind == OBJECT_KIND_INSTANCE) {
        VMDebug_WriteU32(buffer, 1);
        VMDebug_WriteInstance(buffer, static_cast<CInstance*>(exec->self));
    } else {
        VMDebug_WriteU32(buffer, 0);
    }
    VMDebug_WriteCallStack(buffer, exec, (flags & VMDEBUG_CALL_STACK) != 0);
}
