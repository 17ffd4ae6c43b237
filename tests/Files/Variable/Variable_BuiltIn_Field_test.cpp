// The instance rows that keep a plain number in a member (x, y, the speeds, direction, friction ...)
// read and stored in place by the virtual machine, held to their getters and setters: each case runs
// its stores as bytecode on one instance and through the rows' setters on a twin, and then every
// field row, the moved mark, the collision lists, the motion step, a copy and a save record must read
// the same on both. hspeed and vspeed stored in place leave direction and speed to be settled when
// something reads them; the cases read them on every road.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "Files/Code/VM.h"
#include "Files/Code/VM_Quick.h"
#include "Files/Instance/Collision_Trees.h"
#include "Files/Instance/Instance.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Variable/Variable_Managed.h"
#include "support/InstanceWorld.h"
#include "support/MemoryBuffer.h"
#include "tests/Files/Code/VMOpsFixture.h"

namespace {

// The rows with a field kind, as the getters name them.
const char* const kFieldRows[] = {"x",         "y",       "xprevious", "yprevious", "xstart",
                                  "ystart",    "hspeed",  "vspeed",    "direction", "speed",
                                  "friction",  "gravity", "gravity_direction",      "image_speed"};

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct Store {
    const char* row;
    double value;
};

// The bits of a number, so that a NaN equals a NaN and 0 differs from -0.
uint64_t Bits(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return bits;
}

class BuiltinFieldTest : public vmops::VMOpsFixture {
protected:
    void SetUp() override {
        VMOpsFixture::SetUp();
        Variable_BuiltIn_Init();
        // An object with Collision events: every move queues its instances on both collision lists.
        m_object = m_world.AddObject(0, "obj_mover", nullptr, 0x8);
        m_fast = m_world.AddInstance(m_object, 100001);
        m_general = m_world.AddInstance(m_object, 100002);
    }
    void TearDown() override {
        qxvm::Unload();
        Collision_ResetTrees();
        VMOpsFixture::TearDown();
        GlobalVars_Free();
    }

    static int32_t Row(const char* name) {
        const int32_t index = Variable_BuiltIn_Find(name);
        EXPECT_GE(index, 0) << name;
        return index;
    }
    static double Get(CInstance* instance, const char* name) {
        RValue out;
        EXPECT_TRUE(Variable_BuiltIn_Get(instance, Row(name), ARRAY_INDEX_NONE, &out)) << name;
        EXPECT_EQ(out.kind, VALUE_REAL) << name;
        return out.val;
    }
    static void Set(CInstance* instance, const char* name, double value) {
        RValue v;
        RValue_SetReal(&v, value);
        EXPECT_TRUE(Variable_BuiltIn_Set(instance, Row(name), ARRAY_INDEX_NONE, &v)) << name;
    }

    // Runs the stores as one code on self (or on other, with self a different instance), each value
    // handed in as an argument so that NaN and infinity can be stored.
    void RunStores(const std::vector<Store>& stores, bool throughOther = false) {
        std::string body;
        std::vector<RValue> args(stores.size());
        for (size_t i = 0; i < stores.size(); ++i) {
            body += " push.v builtin.$argument" + std::to_string(i) + "$\n";
            body += std::string(" pop.v.v ") + (throughOther ? "other" : "self") + ".$" + stores[i].row + "$\n";
            RValue_SetReal(&args[i], stores[i].value);
        }
        Load(".code t locals=0\n" + body);
        const std::optional<std::string> error = CaptureScriptError([&] {
            VM::Exec(qxvm::Loaded().codes.at(0), throughOther ? m_general : m_fast, m_fast, nullptr, nullptr,
                     int32_t(args.size()), args.data());
        });
        EXPECT_EQ(error, std::nullopt);
    }
    // The row read by bytecode (push.v self.<row>) on the fast instance.
    double ReadByCode(const char* row) {
        Load(std::string(".code t locals=0\n push.v self.$") + row + "$\n ret.v\n");
        RValue result;
        RValue_SetUndefined(&result);
        const std::optional<std::string> error = CaptureScriptError(
            [&] { VM::Exec(qxvm::Loaded().codes.at(0), m_fast, m_fast, &result, nullptr, 0, nullptr); });
        EXPECT_EQ(error, std::nullopt) << row;
        EXPECT_EQ(result.kind, VALUE_REAL) << row;
        return result.val;
    }

    // Both instances from the same state, off the collision lists, their moved marks cleared.
    void Reset(const std::vector<Store>& start) {
        for (CInstance* instance : {m_fast, m_general}) {
            for (const Store& s : start) Set(instance, s.row, s.value);
            instance->m_instanceFlags &= ~INSTANCE_FLAG_BBOX_DIRTY;
        }
        CollisionList_Clear(&g_CollisionDirtyList);
        CollisionList_Clear(&g_CollisionEventList);
    }

    // Every field row, the raw speed and direction and the marks agree between the two instances.
    void ExpectSame(const std::string& what) {
        SCOPED_TRACE(what);
        EXPECT_EQ(m_fast->m_instanceFlags, m_general->m_instanceFlags);
        EXPECT_EQ(m_fast->IsCollisionDirty(), m_general->IsCollisionDirty());
        EXPECT_EQ(m_fast->IsQueuedForCollisionEvents(), m_general->IsQueuedForCollisionEvents());
        for (const char* row : kFieldRows) EXPECT_EQ(Bits(Get(m_fast, row)), Bits(Get(m_general, row))) << row;
        // Read by code as well, through the in-place read.
        for (const char* row : kFieldRows) EXPECT_EQ(Bits(ReadByCode(row)), Bits(Get(m_general, row))) << row;
        m_fast->SettleMotion();
        EXPECT_EQ(Bits(m_fast->m_direction), Bits(m_general->m_direction));
        EXPECT_EQ(Bits(m_fast->m_speed), Bits(m_general->m_speed));
    }

    InstanceWorld m_world;
    CObject* m_object = nullptr;
    CInstance* m_fast = nullptr;
    CInstance* m_general = nullptr;
};

struct Case {
    const char* what;
    std::vector<Store> start; // through the setters on both instances
    std::vector<Store> stores;
};

const std::vector<Case>& Cases() {
    static const std::vector<Case> cases = {
        {"position", {}, {{"x", 12.5}, {"y", -3.25}}},
        {"position unchanged keeps the marks clear", {{"x", 4}, {"y", 5}}, {{"x", 4}, {"y", 5}}},
        {"a double rounds to the float the setter stores", {}, {{"x", 0.1}, {"xstart", 1e-50}, {"ystart", 1e40}}},
        {"the plain rows", {},
         {{"xprevious", 1}, {"yprevious", 2}, {"xstart", 3}, {"ystart", 4}, {"friction", 0.25},
          {"gravity", 0.5}, {"gravity_direction", 180}, {"image_speed", -2}}},
        {"hspeed then vspeed", {}, {{"hspeed", 3}, {"vspeed", 4}}},
        {"hspeed stored every step", {{"hspeed", 1}},
         {{"hspeed", 0.99}, {"hspeed", 0.9801}, {"hspeed", 0.970299}, {"vspeed", -1e-9}}},
        {"the same hspeed is no change", {{"hspeed", 2}, {"vspeed", 1}}, {{"hspeed", 2}}},
        {"to a standstill keeps the last direction", {},
         {{"hspeed", 3}, {"vspeed", -3}, {"hspeed", 0}, {"vspeed", 0}}},
        {"a standstill from a direction given", {{"direction", 123}}, {{"hspeed", 0}, {"vspeed", 0}}},
        {"vertical only", {{"hspeed", 5}}, {{"hspeed", 0}, {"vspeed", 2}}},
        {"NaN speeds", {{"hspeed", 1}}, {{"hspeed", kNaN}, {"vspeed", 3}}},
        {"NaN vspeed beside a zero hspeed keeps the direction", {{"vspeed", -4}},
         {{"hspeed", 0}, {"vspeed", kNaN}}},
        {"infinite hspeed", {}, {{"hspeed", kInf}, {"vspeed", 1}}},
        {"speed then direction", {}, {{"speed", 5}, {"direction", 90}}},
        {"direction wraps", {{"speed", 2}}, {{"direction", -450.5}}},
        {"hspeed then speed scales along the new direction", {}, {{"hspeed", 3}, {"vspeed", 4}, {"speed", 10}}},
        {"hspeed then direction turns the settled speed", {}, {{"hspeed", -3}, {"direction", 0}}},
        {"speed then hspeed", {{"speed", 4}, {"direction", 45}}, {{"hspeed", 1}}},
        {"the same speed after an hspeed is no change", {{"speed", 5}}, {{"hspeed", 4}, {"vspeed", 3}, {"speed", 5}}},
    };
    return cases;
}

TEST_F(BuiltinFieldTest, StoresInPlaceLeaveWhatTheSettersLeave) {
    for (const Case& c : Cases()) {
        Reset(c.start);
        RunStores(c.stores);
        for (const Store& s : c.stores) Set(m_general, s.row, s.value);
        ExpectSame(c.what);
    }
}

TEST_F(BuiltinFieldTest, StoresThroughOtherTakeTheSameRoad) {
    for (const Case& c : Cases()) {
        Reset(c.start);
        RunStores(c.stores, true);
        for (const Store& s : c.stores) Set(m_general, s.row, s.value);
        ExpectSame(c.what);
    }
}

// A speed component stored in place and the motion step, a copy and a save record after it: each
// reads direction and speed as the setter left them.
TEST_F(BuiltinFieldTest, DeferredDirectionAndSpeedReadTheSameOnEveryRoad) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.what);
        // The motion step: friction slows the settled speed, gravity adds to the components.
        Reset(c.start);
        for (CInstance* instance : {m_fast, m_general}) {
            instance->m_friction = 0.5f;
            instance->m_gravity = 0.25f;
        }
        RunStores(c.stores);
        for (const Store& s : c.stores) Set(m_general, s.row, s.value);
        m_fast->ApplyFrictionAndGravity();
        m_general->ApplyFrictionAndGravity();
        ExpectSame("after the motion step");
        for (CInstance* instance : {m_fast, m_general}) instance->m_friction = instance->m_gravity = 0.0f;

        // A copy of an instance whose direction waits to be settled.
        Reset(c.start);
        RunStores(c.stores);
        for (const Store& s : c.stores) Set(m_general, s.row, s.value);
        CInstance copy(0.0f, 0.0f, 100010, -1, false);
        copy.CopyFrom(m_fast, false);
        EXPECT_FALSE(copy.m_motionPending);
        EXPECT_EQ(Bits(copy.m_direction), Bits(m_general->m_direction));
        EXPECT_EQ(Bits(copy.m_speed), Bits(m_general->m_speed));
        copy.RemoveFromCollisionTree();

        // The save record: the same bytes after the id, and loaded back over a pending instance the
        // same fields.
        TestMemoryBuffer fastRecord(256, BUFFER_GROW, 1), generalRecord(256, BUFFER_GROW, 1);
        m_fast->SaveToBuffer(&fastRecord);
        m_general->SaveToBuffer(&generalRecord);
        const std::vector<uint8_t> fastBytes = fastRecord.Bytes(), generalBytes = generalRecord.Bytes();
        ASSERT_GT(fastBytes.size(), 4u);
        EXPECT_EQ(std::vector<uint8_t>(fastBytes.begin() + 4, fastBytes.end()),
                  std::vector<uint8_t>(generalBytes.begin() + 4, generalBytes.end()));
        CInstance loaded(0.0f, 0.0f, 100011, -1, false);
        loaded.SetHSpeedDeferred(7.0f);
        ASSERT_TRUE(loaded.m_motionPending);
        TestMemoryBuffer* record = TestMemoryBuffer::FromBytes(fastRecord.Bytes());
        ASSERT_TRUE(loaded.LoadFromBuffer(record, false));
        delete record;
        EXPECT_FALSE(loaded.m_motionPending) << "the record's direction and speed replace the pending ones";
        EXPECT_EQ(Bits(loaded.m_direction), Bits(m_general->m_direction));
        EXPECT_EQ(Bits(loaded.m_speed), Bits(m_general->m_speed));
        EXPECT_EQ(Bits(loaded.m_hspeed), Bits(m_general->m_hspeed));
        loaded.RemoveFromCollisionTree();
    }
}

// The case the step of a game makes every frame: hspeed stored and nothing reading direction. It
// stays pending until a read settles it, which then gives the setter's values.
TEST_F(BuiltinFieldTest, AnHspeedStoredInPlaceIsSettledByTheFirstRead) {
    Reset({{"hspeed", 1}, {"vspeed", 1}});
    RunStores({{"hspeed", 0.5}});
    EXPECT_TRUE(m_fast->m_motionPending);
    EXPECT_EQ(m_fast->m_hspeed, 0.5f);
    EXPECT_NE(m_fast->m_instanceFlags & INSTANCE_FLAG_BBOX_DIRTY, 0u) << "the store marks the instance moved";
    Set(m_general, "hspeed", 0.5);
    EXPECT_EQ(Bits(ReadByCode("direction")), Bits(Get(m_general, "direction")));
    EXPECT_FALSE(m_fast->m_motionPending);
    EXPECT_EQ(Bits(m_fast->m_speed), Bits(m_general->m_speed));
}

// Stores the in-place road leaves to the handler: a value that is no number goes through the
// setter's conversion, and the managed check decides refusals as before.
TEST_F(BuiltinFieldTest, OtherValuesAndManagedInstancesTakeTheSetter) {
    Load(".code t locals=0\n push.s \"12\"\n conv.s.v\n pop.v.v self.$x$\n push.v self.$x$\n ret.v\n");
    RValue result;
    RValue_SetUndefined(&result);
    std::optional<std::string> error = CaptureScriptError(
        [&] { VM::Exec(qxvm::Loaded().codes.at(0), m_fast, m_fast, &result, nullptr, 0, nullptr); });
    EXPECT_EQ(error, std::nullopt);
    EXPECT_EQ(result.kind, VALUE_REAL);
    EXPECT_EQ(result.val, 12.0);
    EXPECT_EQ(m_fast->m_x, 12.0f);

    const bool saved = g_ManagedObjectCheck;
    g_ManagedObjectCheck = true;
    RunStores({{"hspeed", 2.5}});
    g_ManagedObjectCheck = saved;
    EXPECT_FALSE(m_fast->m_motionPending) << "the setter's road computes at once";
    EXPECT_EQ(m_fast->m_hspeed, 2.5f);
}

// A field updated by a constant or by another field runs as one step; each update must leave what
// its four instructions leave when each runs through its handler, and what the setter leaves with
// the arithmetic done on the getter's values.
TEST_F(BuiltinFieldTest, FieldUpdatesInOneStepLeaveWhatTheirInstructionsLeave) {
    struct Update {
        const char* row;
        const char* constant; // the push of the constant, or of the other field
        const char* op;       // the operator with its types
        uint8_t kind;         // the group decoding gives the first push
        double (*apply)(double field, double operand);
        double operand;       // the constant, or NaN for the other field's value
        const char* by;       // the other field read (its instance: other)
    };
    auto add = [](double a, double b) { return a + b; };
    auto sub = [](double a, double b) { return a - b; };
    auto mul = [](double a, double b) { return a * b; };
    auto div = [](double a, double b) { return a / b; };
    const Update updates[] = {
        {"hspeed", "push.d 0.99", "mul.d.v", VM_QUICK_BUILTIN_UPDATE, mul, 0.99, nullptr},
        {"y", "push.i.e 1", "add.i.v", VM_QUICK_BUILTIN_UPDATE, add, 1, nullptr},
        {"x", "push.i 100000", "sub.i.v", VM_QUICK_BUILTIN_UPDATE, sub, 100000, nullptr},
        {"direction", "push.d 370.5", "add.d.v", VM_QUICK_BUILTIN_UPDATE, add, 370.5, nullptr},
        {"speed", "push.d 0", "div.d.v", VM_QUICK_BUILTIN_UPDATE, div, 0, nullptr},
        {"vspeed", "push.i.e -3", "mul.i.v", VM_QUICK_BUILTIN_UPDATE, mul, -3, nullptr},
        {"image_speed", "push.d 0.1", "add.d.v", VM_QUICK_BUILTIN_UPDATE, add, 0.1, nullptr},
        {"x", "push.v other.$hspeed$", "add.v.v", VM_QUICK_BUILTIN_UPDATE_BY_FIELD, add, kNaN, "hspeed"},
        {"y", "push.v self.$vspeed$", "sub.v.v", VM_QUICK_BUILTIN_UPDATE_BY_FIELD, sub, kNaN, "vspeed"},
        {"speed", "push.v other.$direction$", "mul.v.v", VM_QUICK_BUILTIN_UPDATE_BY_FIELD, mul, kNaN, "direction"},
    };
    const std::vector<Store> start = {{"x", 10}, {"y", 20}, {"hspeed", 3}, {"vspeed", -4}, {"image_speed", 1}};
    for (const Update& u : updates) {
        SCOPED_TRACE(std::string(u.row) + " " + u.op + " " + u.constant);
        for (const bool handlers : {false, true}) {
            Reset(start);
            // The other field read is m_general's when the push names other: the same state, so the
            // twin below reads it from itself.
            m_general->SetHSpeedDeferred(0.5f); // pending on both, to be settled by the reads
            m_fast->SetHSpeedDeferred(0.5f);
            Load(std::string(".code t locals=0\n push.v self.$") + u.row + "$\n " + u.constant + "\n " + u.op +
                 "\n pop.v.v self.$" + u.row + "$\n");
            CCode* code = qxvm::Loaded().codes.at(0);
            ASSERT_TRUE(code->m_pVM->PrepareHandlers());
            EXPECT_EQ(code->m_pVM->m_pQuick[0].kind, u.kind);
            if (handlers) HandlersOnly();
            const std::optional<std::string> error = CaptureScriptError(
                [&] { VM::Exec(code, m_fast, m_general, nullptr, nullptr, 0, nullptr); });
            EXPECT_EQ(error, std::nullopt);
            const double operand = u.by != nullptr ? Get(m_general, u.by) : u.operand;
            Set(m_general, u.row, u.apply(Get(m_general, u.row), operand));
            ExpectSame(handlers ? "each instruction through its handler" : "the group in one step");
        }
    }
}

// The rows given a field kind, and the store's answer for a row without one.
TEST_F(BuiltinFieldTest, TheTableNamesTheFieldRowsAndNoOthers) {
    for (const char* row : kFieldRows)
        EXPECT_NE(g_BuiltinVariables[Row(row)].m_fieldKind, BUILTIN_FIELD_NONE) << row;
    for (const char* row : {"depth", "image_alpha", "image_xscale", "alarm", "sprite_index", "bbox_left", "id"})
        EXPECT_EQ(g_BuiltinVariables[Row(row)].m_fieldKind, BUILTIN_FIELD_NONE) << row;
    EXPECT_FALSE(Variable_BuiltIn_StoreField(m_fast, Row("depth"), 3.0));
    EXPECT_FALSE(Variable_BuiltIn_StoreField(m_fast, -1, 3.0));
    EXPECT_FALSE(Variable_BuiltIn_StoreField(m_fast, g_InstanceBuiltinVariableCount, 3.0));
    EXPECT_TRUE(Variable_BuiltIn_StoreField(m_fast, Row("friction"), 0.75));
    EXPECT_EQ(m_fast->m_friction, 0.75f);
}

} // namespace
