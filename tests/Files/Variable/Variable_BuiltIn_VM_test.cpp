// The builtin variable rows reached from bytecode: the loader binds the names to the table's indices
// and the push and pop handlers call the rows.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "Files/Instance/Collision_Trees.h"
#include "Files/Code/VM.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "support/InstanceWorld.h"
#include "support/ValueFactory.h"
#include "tests/Files/Code/VMOpsFixture.h"

namespace {

// Runs small bytecode bodies against one instance and a fixed set of three arguments, so that a
// row is reached through name binding and the push and pop handlers, not by a direct call.
class BuiltinRowsVMTest : public vmops::VMOpsFixture {
protected:
    void SetUp() override {
        VMOpsFixture::SetUp();
        // The table has to be filled before a body is loaded, since the loader looks the names up
        // in it.
        Variable_BuiltIn_Init();
        m_object = m_world.AddObject(0, "obj_player");
        m_self = m_world.AddInstance(m_object, 100001);
        RValue_SetReal(&m_args[0], 1.5);
        m_args[1] = m_array.Value();
        RValue_SetReal(&m_args[2], 3.0);
        RValue element;
        // Argument 1 becomes the array 10, 20, 30, between the plain numbers 1.5 and 3.
        for (int32_t i = 0; i < 3; ++i) {
            RValue_SetReal(&element, 10.0 * (i + 1));
            Array_SetElement(&m_args[1], &element, nullptr, i);
        }
    }
    void TearDown() override {
        qxvm::Unload();
        Collision_ResetTrees();
        VMOpsFixture::TearDown();
        GlobalVars_Free();
    }
    // Runs the body with the three arguments; the returned value, or the error's message.
    RValue Run(const std::string& body, std::optional<std::string>* error) {
        Load(".code t locals=2\n" + body + "\n");
        RValue result;
        // Gives the result a defined kind in case an error ends the run before the body returns a
        // value.
        RValue_SetUndefined(&result);
        *error = CaptureScriptError(
            [&] { VM::Exec(qxvm::Loaded().codes.at(0), m_self, m_self, &result, nullptr, 3, m_args); });
        return result;
    }
    double RunReal(const std::string& body) {
        std::optional<std::string> error;
        RValue r = Run(body, &error);
        EXPECT_EQ(error, std::nullopt) << body;
        EXPECT_EQ(r.kind, VALUE_REAL) << body;
        return r.val;
    }
    // Fails the test when no error was raised, and then returns an empty string so that the
    // caller's comparison still works.
    std::string RunError(const std::string& body) {
        std::optional<std::string> error;
        RValue r = Run(body, &error);
        RValue_Destroy(&r);
        EXPECT_TRUE(error.has_value()) << body;
        return error.value_or("");
    }

    InstanceWorld m_world;
    CObject* m_object = nullptr;
    CInstance* m_self = nullptr;
    TestArray m_array;
    RValue m_args[3]{};
};

// The index is pushed before the row is read. On argument1 it picks inside the array, so 2 gives
// 30; on argument it picks among the call's arguments, so 2 gives 3. Past the end the two forms
// differ: argument3 reads undefined, while argument with index 3 raises an error.
TEST_F(BuiltinRowsVMTest, ArgumentRowsReadTheRunningCall) {
    EXPECT_EQ(RunReal(" push.v builtin.$argument_count$\n ret.v"), 3.0);
    EXPECT_EQ(RunReal(" push.i 2\n push.v builtin.$argument1$:2\n ret.v"), 30.0);
    EXPECT_EQ(RunReal(" push.i 2\n push.v builtin.$argument$:2\n ret.v"), 3.0);
    std::optional<std::string> error;
    RValue r = Run(" push.v builtin.$argument3$\n ret.v", &error);
    EXPECT_EQ(error, std::nullopt);
    EXPECT_EQ(r.kind, VALUE_UNDEFINED);
    EXPECT_EQ(RunError(" push.i 3\n push.v builtin.$argument$:2\n ret.v"),
              "illegal access of argument, argument is not provided to script");
}

TEST_F(BuiltinRowsVMTest, AWriteBeyondTheCallsArgumentsIsRefusedByThePop) {
    // Three arguments were passed, so argument2 is the last one that can be written; it takes the
    // 8 and reads it back.
    EXPECT_EQ(RunError(" push.d 1\n conv.d.v\n pop.v.v builtin.$argument3$\n ret.e"),
              "Pop :: Execution Error - Variable set failed argument3 - read only variable?");
    EXPECT_EQ(
        RunReal(" push.d 8\n conv.d.v\n pop.v.v builtin.$argument2$\n push.v builtin.$argument2$\n ret.v"),
        8.0);
}

// os_type has no setter: a script's assignment is refused as for the other read-only variables, and
// the value stays.
TEST_F(BuiltinRowsVMTest, OsTypeIsReadOnlyLikeTheOtherReadOnlyRows) {
    const int32_t row = Variable_BuiltIn_Find("os_type");
    ASSERT_GE(row, 0);
    EXPECT_EQ(g_BuiltinVariables[row].m_setter, nullptr);
    EXPECT_FALSE(g_BuiltinVariables[row].m_settable);
    // This refusal has its own wording, different from the one for argument3, and ends in a line
    // break that the comparison includes.
    for (const std::string name : {"os_type", "os_device", "browser_width", "fps", "instance_count"}) {
        EXPECT_EQ(RunError(" push.d 1\n conv.d.v\n pop.v.v builtin.$" + name + "$\n ret.e"),
                  "unable to set built in variable " + name + "\n");
    }
    EXPECT_EQ(RunReal(" push.v builtin.$os_type$\n ret.v"), 6.0);
}

TEST_F(BuiltinRowsVMTest, InstanceRowsThroughSelf) {
    // The box is read in the same body as the write, so it must already follow the new x.
    EXPECT_EQ(RunReal(" push.d 5\n conv.d.v\n pop.v.v self.$x$\n push.v self.$bbox_left$\n ret.v"), 5.0);
    EXPECT_EQ(m_self->m_x, 5.0f);
    // Element 12 is out of range and selects alarm 0 here too, so the 4 written there is read back
    // from element 0.
    EXPECT_EQ(RunReal(" push.d 4\n conv.d.v\n push.i 12\n pop.v.v self.$alarm$:2\n push.i 0\n push.v "
                      "self.$alarm$:2\n ret.v"),
              4.0);
    // Only the fact that an error was raised is held here, not its wording.
    EXPECT_FALSE(RunError(" push.d 1\n conv.d.v\n pop.v.v self.$phy_mass$\n ret.e").empty());
}

} // namespace
