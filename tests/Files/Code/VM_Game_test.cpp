// The virtual machine running code entries of assembled test games (qxgame images): the code records'
// counts and start offsets, the string table, and scripts over the image's code.
#include <gtest/gtest.h>

#include <string>

#include "Files/Code/CCode.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/VM.h"
#include "Files/Code/VM_Stack.h"
#include "Files/Script/Script_Main.h"
#include "Files/Value/RValue.h"
#include "support/ErrorStateFixture.h"
#include "support/GameImage.h"
#include "support/VMPrograms.h"

namespace {

// With no argument it leaves the result as the caller set it.
void Echo(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (argc > 0) RValue_Assign(&result, &args[0]);
}

std::vector<int32_t> g_kinds;
// Records the argument kinds of the script frame that calls it, not its own: the bytecode passes
// it 0 arguments, so it walks the running frame's argument slots, 16 bytes apart. The list is
// cleared on each call, so only the latest call's kinds remain.
void Kinds(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    g_kinds.clear();
    for (int32_t i = 0; i < VM_CurrentArgCount(); ++i)
        g_kinds.push_back(VM_LoadValue(reinterpret_cast<uint8_t*>(VM_CurrentArgs()) + i * 16).kind & KIND_MASK);
    RValue_SetUndefined(&result);
}

class VMGameTest : public ErrorStateFixture {
protected:
    void SetUp() override {
        ErrorStateFixture::SetUp();
        m_echo = std::to_string(vmprog::Builtin("game_test_echo", Echo));
        m_kinds = std::to_string(vmprog::Builtin("game_test_kinds", Kinds));
        // The script test calls its scripts by number, in the order it adds them, so the table has
        // to start empty.
        Script_Free();
    }
    void TearDown() override {
        Script_Free();
        ErrorStateFixture::TearDown();
    }
    void Load(const std::string& source) {
        std::string error;
        ASSERT_TRUE(m_image.Load(source, &error)) << error;
    }
    // Runs an entry of the loaded image, so Load comes first. Self and other are null and no
    // arguments are passed. The caller owns the returned value and must destroy it if it is a
    // string.
    RValue Execute(int32_t codeIndex) {
        CCode code(codeIndex, 0);
        RValue result;
        RValue_SetUndefined(&result);
        EXPECT_TRUE(Code_ExecuteBody(nullptr, nullptr, &code, &result, 0));
        return result;
    }
    std::string m_echo, m_kinds;
    TestGameImage m_image;
};

TEST_F(VMGameTest, GlobalInitialisationCodeLeavesItsTopValue) {
    Load(".code init\n push.e 7\n conv.i.v\n call.i " + m_echo + " 1\n ret.v\n");
    RValue r = Execute(0);
    EXPECT_EQ(r.kind, VALUE_REAL);
    EXPECT_EQ(r.val, 7.0);
}

TEST_F(VMGameTest, StringConstantsAreFreshCopiesOfTheStringTable) {
    Load(".code text\n push.s \"hello\"\n ret.s\n");
    RValue a = Execute(0);
    RValue b = Execute(0);
    ASSERT_EQ(a.kind, VALUE_STRING);
    EXPECT_STREQ(RValue_StringText(&a), "hello");
    // Both results are still held here, so differing pointers cannot come from one string's memory
    // being reused.
    EXPECT_NE(a.pRefString, b.pRefString) << "every push makes its own string";
    EXPECT_EQ(a.pRefString->m_refCount.load(), 1);
    RValue_Destroy(&a);
    RValue_Destroy(&b);
}

TEST_F(VMGameTest, ScriptsOverTheImageRunFromTheirStartWithTheirDeclaredArguments) {
    // "tail" shares "body"'s bytecode from the label: a script of it skips the first call.
    Load(".code body args=3\n call.i " + m_kinds + " 0\n popz.v\nstart:\n call.i " + m_kinds +
         " 0\n ret.v\n"
         ".code tail shares=body start=start args=2\n"
         ".code caller\n push.e 1\n conv.i.v\n call.i 100000 1\n popz.v\n"
         " push.e 1\n conv.i.v\n call.i 100001 1\n ret.v\n");
    // Entry 0 is body, 1 is tail and 2 is caller; adding them in this order makes 100000 call body
    // and 100001 call tail.
    for (int32_t index : {0, 1}) {
        auto* script = new CScript("image_script");
        script->m_pCode = new CCode(index, 0);
        Script_Add(script);
    }
    Execute(2);
    // Each script gets one argument, and the rest up to its declared count read as undefined:
    // body's calls record three kinds, then tail's single call replaces them with two.
    EXPECT_EQ(g_kinds, (std::vector<int32_t>{VALUE_REAL, VALUE_UNDEFINED}))
        << "the shared tail, two declared";
}

} // namespace
