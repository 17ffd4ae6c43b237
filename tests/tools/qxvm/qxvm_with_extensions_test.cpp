// Games whose scripts call extension functions: qxgame writes the packages, qxvm reads and binds them,
// and the running code calls the native functions by id.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Code/JS_Exception.h"
#include "Files/Code/VM.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/Value/Error.h"
#include "Files/Value/RValue.h"
#include "Files/Value/RunnerState.h"
#include "qxgame/QxGame.h"
#include "qxvm/QxVm.h"
#include "support/CaptureStdout.h"
#include "support/ExtensionLibraries.h"
#include "support/FunctionTables.h"

namespace qxvm_with_extensions_test {

namespace {

// Runs small assembled games against real native libraries and checks what the scripts got back. A
// test hands its script to Run, which puts the extension declarations in front, assembles
// everything into m_image, then loads and runs it. The script reports through the "record"
// builtin, which appends text to the shared g_seen list, so SetUp must empty that list before each
// run. The game stays loaded until TearDown, which lets a test still question the native library
// after the script has ended.
std::vector<std::string> g_seen;
void Record(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (argc < 1) {
        g_seen.push_back("none");
    } else if (RValue_Kind(&args[0]) == VALUE_REAL) {
        // The cast drops any fraction, so a real 67.0 is recorded as "67".
        g_seen.push_back(std::to_string(int64_t(args[0].val)));
    } else if (RValue_Kind(&args[0]) == VALUE_STRING) {
        g_seen.push_back(RValue_StringText(&args[0]) != nullptr ? RValue_StringText(&args[0]) : "");
    } else {
        g_seen.push_back(RValue_KindName(&args[0]));
    }
    RValue_SetUndefined(&result);
}

// A try block's entry as compiled code makes it: the catch target is the argument, the stack restarts
// where the argument began.
void TryHook(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    VMExec* e = g_CurrentVMExec;
    uint8_t* top = VM_StackTop(e);
    // The stack positions are stored as byte distances from the current top, not as pointers. The
    // new record links to the frame's previous one and then takes its place.
    auto* record = new JSTryRecord{VM_FrameGetTry(e->fp),
                                   e->self,
                                   e->other,
                                   int32_t(top - reinterpret_cast<uint8_t*>(args)),
                                   int32_t(args[0].val),
                                   -1,
                                   VM_CurrentArgCount(),
                                   int32_t(top - reinterpret_cast<uint8_t*>(VM_CurrentArgs())),
                                   0};
    VM_FrameSetTry(e->fp, record);
    RValue_SetUndefined(&result);
}

// The .extfile names must match the names SetUp copies the libraries to.
const char* const kPackages = R"(
.extension fx
.extfile plain.so
.extfunction fold 0 12 2 f_dd_r 2 2
.extfunction shout 1 11 1 f_s_s 1
.extfile init.so
.extfunction raise 2 12 2 raise_error 2
)";

class QxVmExtensionTest : public ::testing::Test {
protected:
    void SetUp() override {
        Function_FreeAll();
        TestFunctionTables_Clear();
        Function_Add("record", Record, 1, false);
        Function_Add("ext_try_hook", TryHook, 1, false);
        g_seen.clear();
        g_ExitCode = 0;
        m_dir.Copy("plain", "plain.so");
        m_init = m_dir.Copy("init", "init.so");
    }
    void TearDown() override {
        qxvm::Unload();
        Function_FreeAll();
        TestFunctionTables_Clear();
        g_ExitCode = 0;
    }
    int Run(const std::string& code) {
        std::string error;
        // EXPECT_ is used because the ASSERT_ macros cannot return from a function that yields a
        // value; a failed step is reported and the next one still runs.
        EXPECT_TRUE(qxgame::Assemble(std::string(kPackages) + code, &m_image, &error)) << error;
        CaptureStdout out;
        EXPECT_TRUE(qxvm::Load(m_image.game.data(), uint32_t(m_image.game.size()), nullptr, 0, &error))
            << error;
        const int status = qxvm::Run();
        m_output = out.Finish();
        return status;
    }

    ExtensionGameDir m_dir;
    std::string m_init;
    // Load receives a pointer into this image, so it is a member: its bytes outlive Run and also
    // the Unload in TearDown.
    qxgame::Image m_image;
    std::string m_output;
};

TEST_F(QxVmExtensionTest, ScriptsCallExtensionFunctionsByIdWithTheirArguments) {
    // Arguments are pushed last first: 5 and then 2 makes the call fold(2, 5). For shout, the
    // bytes 65 and 66 give 131.
    EXPECT_EQ(Run(R"(
.code g1
    push.d 5
    conv.d.v
    push.d 2
    conv.d.v
    call.i fold 2
    call.i record 1
    popz.v
    push.s "AB"
    conv.s.v
    call.i shout 1
    call.i record 1
    popz.v
    exit.i
.glob g1
)"),
              0)
        << m_output;
    // fold(2, 5) = 2 x 31 + 5; shout("AB") folds the text's bytes and returns the number as text.
    EXPECT_EQ(g_seen, (std::vector<std::string>{"67", "131"}));
}

TEST_F(QxVmExtensionTest, AnErrorRaisedInsideANativeFunctionIsCaughtByTheScriptsTry) {
    // Had raise returned, the record call after it would have run and the script would have ended
    // with one entry. Instead control reaches "caught" with the error as the value to record, and
    // the pushed 1 shows that the stack still works afterwards.
    EXPECT_EQ(Run(R"(
.code g1
    push.i caught
    conv.i.v
    call.i ext_try_hook 1
    popz.v
    push.d 7
    conv.d.v
    call.i raise 1
    call.i record 1
    popz.v
    exit.i
caught:
    call.i record 1
    popz.v
    push.d 1
    conv.d.v
    call.i record 1
    popz.v
    exit.i
.glob g1
)"),
              0);
    // The raising call never returned; the catch block saw the error struct; the library's frame
    // was unwound.
    EXPECT_EQ(g_seen, (std::vector<std::string>{"struct", "1"}));
    auto unwound = ExtensionGameDir::Symbol<int (*)()>(m_init, "fixture_unwound");
    ASSERT_NE(unwound, nullptr) << "the library stays open while the game is loaded";
    // One unwound frame matches the single raise call in the script.
    EXPECT_EQ(unwound(), 1);
}

} // namespace

} // namespace qxvm_with_extensions_test
