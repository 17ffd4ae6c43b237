// The launcher's process extension (libxprocess.so) as built: programs run as argument vectors with
// their standard streams, detached starts that leave no child behind, and ids, streams and programs
// that name nothing answered with -1 instead of a crash, a leaked descriptor or a zombie.
#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "support/TempDir.h"

namespace xprocess_test {

// The library's functions, found by name in the built library.
struct XProcess {
    double (*execute)(const char*) = nullptr;
    double (*status)(double) = nullptr;
    double (*write)(double, const char*) = nullptr;
    const char* (*read)(double) = nullptr;
    double (*freeInput)(double) = nullptr;
    double (*freeOutput)(double) = nullptr;
    double (*simple)(const char*, const char*, const char*, double) = nullptr;
    double (*detached)(const char*, const char*) = nullptr;
};

class XProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_handle = dlopen(QX_XPROCESS_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(m_handle, nullptr) << dlerror();
        Bind(&x.execute, "ProcessExecuteAsync");
        Bind(&x.status, "CompletionStatusFromExecutedProcess");
        Bind(&x.write, "ExecutedProcessWriteToStandardInput");
        Bind(&x.read, "ExecutedProcessReadFromStandardOutput");
        Bind(&x.freeInput, "FreeExecutedProcessStandardInput");
        Bind(&x.freeOutput, "FreeExecutedProcessStandardOutput");
        Bind(&x.simple, "execute_shell_simple_raw");
        Bind(&x.detached, "linux_shell_execute");
    }
    void TearDown() override {
        if (m_handle != nullptr) dlclose(m_handle);
    }
    template <class F> void Bind(F* f, const char* name) {
        *f = reinterpret_cast<F>(dlsym(m_handle, name));
        ASSERT_NE(*f, nullptr) << name;
    }
    // Polls until the process has finished (a hung one fails the test after a minute, which no correct
    // run comes near); what it wrote to its standard output meanwhile.
    std::string WaitAndRead(double id) {
        std::string out;
        for (int i = 0; i < 6000; ++i) {
            const bool finished = x.status(id) == 1;
            out += x.read(id);
            if (finished) return out + x.read(id);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "the process did not finish";
        return out;
    }
    static int OpenDescriptors() {
        int n = 0;
        DIR* dir = opendir("/proc/self/fd");
        while (dir != nullptr && readdir(dir) != nullptr) ++n;
        if (dir != nullptr) closedir(dir);
        return n;
    }
    // True when this process has no child left, finished or running.
    static bool NoChildren() { return waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD; }

    void* m_handle = nullptr;
    XProcess x;
};

TEST_F(XProcessTest, AProgramRunsWithItsWordsAsArgumentsAndItsOutputReadsBack) {
    const int descriptors = OpenDescriptors();
    const struct {
        const char* line;
        const char* output;
    } cases[] = {
        {"\"printf\" %s-%s a b", "a-b"},
        // No shell: the quotes, $ and ; reach printf as they are.
        {"\"printf\" [%s] $HOME;x '*'", "[$HOME;x]['*']"},
        {"  printf   %s\t\"q\"", "\"q\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const double id = x.execute(c.line);
        ASSERT_GE(id, 1);
        EXPECT_EQ(WaitAndRead(id), c.output);
        EXPECT_EQ(x.freeInput(id), 1);
        EXPECT_EQ(x.freeOutput(id), 1);
    }
    EXPECT_EQ(OpenDescriptors(), descriptors);
    EXPECT_TRUE(NoChildren());
}

TEST_F(XProcessTest, TheQuotedProgramWordUndoesItsEscapes) {
    // A program whose name holds a backslash and quotes, written as the launcher's execute_shell
    // writes it: backslashes doubled, quotes escaped, the whole quoted.
    TempDir dir;
    const std::string program = dir.File("a\\b\"c\"");
    {
        std::ofstream script(program);
        script << "#!/bin/sh\nprintf '%s|' \"$@\"\n";
    }
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    std::string quoted;
    for (char c : program) {
        if (c == '\\' || c == '"') quoted += '\\';
        quoted += c;
    }
    const double id = x.execute(("\"" + quoted + "\" one \\x").c_str());
    ASSERT_GE(id, 1);
    EXPECT_EQ(WaitAndRead(id), "one|\\x|") << "outside the quoted word a backslash is an ordinary character";
    x.freeInput(id);
    x.freeOutput(id);
}

TEST_F(XProcessTest, CatEchoesItsInputOnceTheInputIsClosed) {
    const double id = x.execute("\"cat\"");
    ASSERT_GE(id, 1);
    EXPECT_EQ(x.write(id, "hello "), 6);
    EXPECT_EQ(x.write(id, "world\n"), 6);
    EXPECT_EQ(x.status(id), 0) << "cat runs until its input closes";
    EXPECT_EQ(x.freeInput(id), 1);
    EXPECT_EQ(x.write(id, "late"), -1) << "the input was released";
    EXPECT_EQ(WaitAndRead(id), "hello world\n");
    EXPECT_EQ(x.freeOutput(id), 1);
    EXPECT_TRUE(NoChildren());
}

TEST_F(XProcessTest, WhatNamesNothingIsRefusedWithoutACrashALeakOrAZombie) {
    const int descriptors = OpenDescriptors();
    for (const char* line : {"", "   ", "\"\"", "\"no-such-program-qx\" a", "/nonexistent/program"}) {
        SCOPED_TRACE(line);
        EXPECT_EQ(x.execute(line), -1);
    }
    EXPECT_EQ(x.execute(nullptr), -1);
    for (double id : {0.0, -1.0, 99999.0, 1.5e300, std::nan("")}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(x.status(id), 1) << "no process runs under it";
        EXPECT_EQ(x.write(id, "x"), -1);
        EXPECT_STREQ(x.read(id), "");
        EXPECT_EQ(x.freeInput(id), -1);
        EXPECT_EQ(x.freeOutput(id), -1);
    }
    // A process that has gone: its input is broken, not a signal that ends the runner.
    const double id = x.execute("\"true\"");
    ASSERT_GE(id, 1);
    WaitAndRead(id);
    EXPECT_EQ(x.write(id, "nobody reads this"), -1);
    EXPECT_EQ(x.freeInput(id), 1);
    EXPECT_EQ(x.freeInput(id), -1) << "released once";
    EXPECT_EQ(x.freeOutput(id), 1);
    EXPECT_EQ(x.freeOutput(id), -1);
    EXPECT_EQ(OpenDescriptors(), descriptors);
    EXPECT_TRUE(NoChildren());
}

TEST_F(XProcessTest, ADetachedProgramGetsExactlyOneArgumentThatNoShellExpands) {
    TempDir dir;
    const std::string stub = dir.File("stub");
    {
        std::ofstream script(stub);
        // The stub records its argument count and first argument beside itself.
        script << "#!/bin/sh\ncd \"$(dirname \"$0\")\" || exit 1\nprintf '%s\\n' \"$#\" \"$1\" > args.part\n"
                  "mv args.part args\n";
    }
    ASSERT_EQ(chmod(stub.c_str(), 0755), 0);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    const std::string strayHere = std::string(cwd) + "/z";
    ASSERT_NE(access(strayHere.c_str(), F_OK), 0) << "a file z is here already";

    EXPECT_EQ(x.detached(stub.c_str(), "x y $(touch z)"), 1);
    EXPECT_TRUE(NoChildren()) << "the program is no child of the caller";
    std::string args;
    for (int i = 0; i < 6000 && args.empty(); ++i) {
        std::ifstream in(dir.File("args"));
        std::stringstream text;
        text << in.rdbuf();
        args = text.str();
        if (args.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(args, "1\nx y $(touch z)\n");
    EXPECT_NE(access(dir.File("z").c_str(), F_OK), 0);
    EXPECT_NE(access(strayHere.c_str(), F_OK), 0);
}

TEST_F(XProcessTest, DetachedStartsRefuseWhatCannotStart) {
    const struct {
        const char* program;
        const char* argument;
        double expected;
    } cases[] = {{"", "x", -1}, {nullptr, "x", -1}, {"/nonexistent/program", "x", -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program != nullptr ? c.program : "null");
        EXPECT_EQ(x.detached(c.program, c.argument), c.expected);
    }
    // Only the verb open starts anything.
    for (const char* verb : {"edit", "", "OPEN"}) EXPECT_EQ(x.simple("file.txt", "", verb, 5), -1) << verb;
    EXPECT_EQ(x.simple(nullptr, "", "open", 5), -1);
    EXPECT_TRUE(NoChildren());
}

} // namespace xprocess_test
