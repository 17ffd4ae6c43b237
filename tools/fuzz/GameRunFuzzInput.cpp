#include "fuzz/GameRunFuzzInput.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Error.h"
#include "Files/Code/Exception.h"
#include "Files/Code/VM_Handlers.h"
#include "Files/Function/Function_Builtins.h"
#include "Files/Instance/GC.h"
#include "Files/Option/CommandLineOptions.h"
#include "Files/Option/GameOptions.h"
#include "Files/Run/Run_Startup.h"
#include "Files/Runner/GameData.h"
#include "Files/Script/Script_Main.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Variable/Variable_Global.h"
#include "Platform/PlatformPaths.h"

// Present in sanitizer builds only: what runs when a sanitizer ends the process.
extern "C" void __sanitizer_set_death_callback(void (*callback)(void)) __attribute__((weak));

namespace {

// The child's status when a sanitizer ended it (no game ends with it).
constexpr int kSanitizerStatus = 77;

void SanitizerDied() {
    _exit(kSanitizerStatus);
}

// What the child tells the parent besides its exit status, in memory both share.
struct ChildReport {
    int32_t collected;
};

// The collector only runs where no script does (it takes neither the virtual machine's stack nor the
// running frame's locals as roots): the runner's safe points are the frame's end and the game's end.
// The child's is the end of the global-initialisation code, with every generation collected as at the
// game's end, the dispose methods under the same guard and budget as the code that made the objects.
void CollectAfterRun(ChildReport* report) {
    GC_CollectAll();
    GCStats stats;
    GC_GetStats(&stats);
    report->collected = stats.objectsCollected;
}

[[noreturn]] void RunChild(int32_t seconds, ChildReport* report) {
    if (__sanitizer_set_death_callback != nullptr) __sanitizer_set_death_callback(SanitizerDied);
    // The time limit ends the child itself, whatever handler the parent had for the alarm.
    signal(SIGALRM, SIG_DFL);
    alarm(unsigned(seconds > 0 ? seconds : 1));
    // Errors are reported on the console, never in a dialog.
    g_bHeadless = true;
    g_VMBranchBudget = kGameRunBranchBudget;
    VM_TopLevelGuard([report] {
        Script_Prepare();
        CollectAfterRun(report);
    });
    fflush(nullptr);
    _exit(0);
}

} // namespace

void GameRunFuzz_Initialise() {
    InitMVLFunctions();
    Variable_BuiltIn_Init();
    Variable_Global_Init();
    static char directory[] = "/tmp/qx_runfuzz_XXXXXX";
    if (mkdtemp(directory) != nullptr) Platform_SetGameDirectory(directory);
}

bool GameRunFuzz_OneInput(const uint8_t* data, size_t size, int32_t seconds, GameRunOutcome* outcome) {
    *outcome = GameRunOutcome();
    if (size > 0x7FFFFFF0) return true;
    // The passes write into the image (reference chains, marks of the stack check): a private copy.
    auto* image = static_cast<uint8_t*>(std::malloc(size + 1));
    if (size > 0) memcpy(image, data, size);
    // A loader may raise a script error: the runner's top-level guard reports it and ends with status 1,
    // so here it is a load that failed.
    try {
        outcome->loaded =
            GameData_LoadHeaderPass(image, uint32_t(size)) && GameData_ProcessChunks(image, uint32_t(size));
    } catch (QxMVLException& e) {
        RValue_Destroy(&e.m_value);
        outcome->loaded = false;
    }
    bool clean = true;
    if (outcome->loaded) {
        fflush(nullptr);
        void* shared = mmap(nullptr, sizeof(ChildReport), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        auto* report = shared != MAP_FAILED ? static_cast<ChildReport*>(shared) : nullptr;
        ChildReport unshared;
        if (report == nullptr) report = &unshared;
        report->collected = -1;
        // The child has no collector thread: nothing may be left handed over to it.
        GC_WaitForThread();
        pid_t child = fork();
        for (int attempt = 0; child < 0 && errno == EAGAIN && attempt < 100; ++attempt) {
            usleep(10000);
            child = fork();
        }
        if (child == 0) RunChild(seconds, report);
        int status = 0;
        pid_t waited = child;
        if (child > 0) {
            // The parent's own timers (the fuzzer's) interrupt the wait.
            do {
                waited = waitpid(child, &status, 0);
            } while (waited < 0 && errno == EINTR);
        }
        if (child < 0 || waited != child) {
            outcome->finding = "the run could not be started";
            clean = false;
        } else if (WIFSIGNALED(status)) {
            char text[64];
            snprintf(text, sizeof text, "the run ended with signal %d%s", WTERMSIG(status),
                     WTERMSIG(status) == SIGALRM ? " (past its time)" : "");
            outcome->finding = text;
            clean = false;
        } else if (WEXITSTATUS(status) == kSanitizerStatus) {
            outcome->finding = "a sanitizer ended the run";
            clean = false;
        } else {
            outcome->status = WEXITSTATUS(status);
            outcome->collected = report->collected;
        }
        if (report != &unshared) munmap(report, sizeof(ChildReport));
    }
    GameData_Free();
    GameOptions_Reset();
    Script_Init();
    Code_Variable_Init(0, 0, 0);
    std::free(image);
    return clean;
}
