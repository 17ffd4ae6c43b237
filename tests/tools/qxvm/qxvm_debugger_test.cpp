// The qxvm program with a debugger link (--debugger 0), driven by a debugger client from outside: the
// game waits for the debugger, stops at a breakpoint in its Step event while keep-alives are still
// answered, steps, runs on once the breakpoint is cleared and resumed, and closes the link after the
// debugger asked to quit and left.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <string>

#include "Files/Debug/DebugLink.h"
#include "Files/Debug/Debug_GameData.h"
#include "Files/Debug/Debug_NetworkInterface.h"
#include "qxgame/QxGame.h"
#include "support/ChildProcess.h"
#include "support/DebuggerClient.h"
#include "support/GameImage.h"
#include "support/LoopbackSockets.h"
#include "support/TempDir.h"

namespace qxvm_debugger_test {

// Step: count += 1 on its first line, then shows the count on its second (the code map lists it as
// its object's event of type 3).
const char* const kCounterGame = R"(
.var count global
.code Init
    push.i.e 0
    conv.i.v
    pop.v.v global.$count$
    exit.i
.glob Init
.code Step
.text "count += 1;\nshow_debug_message(count);\n"
.line 0
    push.v global.$count$
    push.i.e 1
    add.i.v
    pop.v.v global.$count$
.line 12
    push.v global.$count$
    call.i show_debug_message 1
    popz.v
    exit.i
.object obj_counter
.event 3 0 Step
.room rm_only
.instance 0 0 0 100001
.rooms 0
)";

// Lines of the output that are a count alone.
int CountLines(const std::string& out) {
    // The number has to follow a newline or open the text, so digits that end a longer line do not
    // match: "[DbgServer]6502\n" has a bracket before its number and is passed over.
    static const std::regex number("(^|\n)[0-9]+\n");
    return int(std::distance(std::sregex_iterator(out.begin(), out.end(), number), std::sregex_iterator()));
}

// The test's steps live in the watch callback, which gets the child's output so far and moves one
// phase on each time what it waits for has appeared. It returns true to go on and false when it
// has failed or is finished. The checks after RunChild tell the two apart by the failure text and
// the phase reached.
TEST(QxVmDebugger, ADebuggerStopsStepsResumesAndQuitsAGame) {
    TempDir dir;
    qxgame::Image image;
    std::string error;
    ASSERT_TRUE(qxgame::Assemble(kCounterGame, &image, &error)) << error;
    const std::string path = dir.Path() + "/counter.unx";
    ASSERT_TRUE(qxgame::WriteFile(path, image.game, &error)) << error;
    // The debug image carries the code text and line table that .text and .line gave Step, under
    // the name DebugFileName derives from the game's path. The conditional breakpoint test writes
    // no such file, as it does not step.
    ASSERT_TRUE(qxgame::WriteFile(qxgame::DebugFileName(path), image.debug, &error)) << error;

    enum class Phase { Waiting, Stopped, Running, Quitting, Done };
    Phase phase = Phase::Waiting;
    DebuggerClient client;
    std::string failure;
    int countsWhenStopped = -1;
    // Returns false so that a case can record its reason and end the watch in one statement; the
    // text is checked once the child has ended.
    const auto fail = [&](const std::string& why) {
        failure = why;
        return false;
    };
    ChildOptions options;
    // Port 0 leaves the choice of a free port to the system, so the number must be read from the
    // output. The frame limit is far above the few frames needed, so the run does not reach its
    // end before the debugger is done.
    options.argv = {TestBuildDirectory() + "/tools/qxvm", "--debugger", "0", "--frames", "100000", path};
    options.timeoutSeconds = 120;
    options.watch = [&](const std::string& out, pid_t) {
        std::smatch m;
        switch (phase) {
        case Phase::Waiting: {
            if (out.find("...Waiting for debugger to connect...\n") == std::string::npos) return true;
            static const std::regex server("\\[DbgServer\\]([0-9]+)\n"),
                step("\\[DbgCode\\] Step ([0-9]+)\n");
            // Once the waiting line is out, the server and code lines must already be there, so a
            // missing one is a failure and not a reason to wait longer.
            if (!std::regex_search(out, m, server)) return fail("no server line");
            // Converted before the next search, which overwrites m.
            const int port = std::stoi(m[1]);
            if (!std::regex_search(out, m, step)) return fail("no Step code line");
            const uint64_t address = std::stoull(m[1]);
            if (!client.Connect(port)) return fail("no login");
            // Sent before the resume: the other way round, the first Step could run before its
            // breakpoint exists. The fields are the address, set or clear, and a condition, here
            // empty.
            client.Send(kDebugCommandBreakpoints, DebuggerClient::BreakpointPayload({{address, true, {}}}));
            client.Send(kDebugCommandResume);
            // Had the breakpoint not stopped the first Step, its count would show at once.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            client.Send(kDebugCommandKeepAlive);
            // The second word is the reply's length in bytes: four words make 16.
            if (client.ReadReply(5000) != Words({0xBE11C0DEu, 16, 15, 0xFFFFFFFFu}))
                return fail("no keep-alive");
            phase = Phase::Stopped;
            return true;
        }
        case Phase::Stopped:
            countsWhenStopped = CountLines(out);
            // The breakpoint sits at the start of Step and the count is shown on its second line,
            // so a stop at the first Step leaves no count in the output.
            if (countsWhenStopped != 0) return fail("the game ran past its breakpoint");
            client.Send(kDebugCommandStep, Words({1}));
            client.Send(kDebugCommandKeepAlive);
            // Only the length is compared here: a whole reply after the step shows that the link
            // still answers.
            if (client.ReadReply(5000).size() != 16) return fail("no keep-alive after the step");
            client.Send(kDebugCommandBreakpoints, DebuggerClient::BreakpointPayload({{0, false, {}}}));
            {
                // The address found in the Waiting phase was local to that case, so it is read
                // again from the output, which still holds the line.
                std::smatch s;
                static const std::regex step("\\[DbgCode\\] Step ([0-9]+)\n");
                std::regex_search(out, s, step);
                client.Send(kDebugCommandBreakpoints,
                            DebuggerClient::BreakpointPayload({{std::stoull(s[1]), false, {}}}));
            }
            // Resumed only after the breakpoint is cleared; otherwise the next Step would stop on
            // it again.
            client.Send(kDebugCommandResume);
            phase = Phase::Running;
            return true;
        case Phase::Running:
            // Each Step shows one count, so several of them need several frames to pass without
            // another stop.
            if (CountLines(out) < 3) return true;
            client.Send(kDebugCommandQuit);
            phase = Phase::Quitting;
            return true;
        case Phase::Quitting:
            if (out.find("Got Debugger quit command\n") == std::string::npos) return true;
            // The client stays connected until the game has acknowledged the quit, so that the
            // command is not lost with the link.
            client.Close();
            phase = Phase::Done;
            return true;
        case Phase::Done:
            // The sense is reversed here: true while the line is still missing, false, which ends
            // the watch, once the server has gone.
            return out.find("Killing debug server\n") == std::string::npos;
        }
        return false;
    };
    const ChildRun run = RunChild(options);
    EXPECT_EQ(failure, "");
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 0) << "signal " << run.signal << "\n" << run.err;
    EXPECT_EQ(phase, Phase::Done) << run.out.substr(0, 2000);
    EXPECT_NE(run.out.find("Debugger connected\n"), std::string::npos);
    EXPECT_NE(run.out.find("Killing debug server\n"), std::string::npos);
    // The counts go on from 1 without a gap once the game resumed.
    EXPECT_NE(run.out.find("\n1\n2\n3\n"), std::string::npos) << run.out;
}

// "count > 3" and "count" as a debugger compiles them: the variable words are pre-bound to 0 and the
// block's table names the variable.
const char* const kConditionCode = R"(
.code cond
    push.v global.$#0$
    push.i.e 3
    set.i.v gt
    conv.b.v
    ret.v
.code watch
    push.v global.$#0$
    ret.v
)";

DebuggerClient::Bytes CodeBlock(const std::string& code) {
    // Both snippets begin with the push of the variable, so the same reference entry for count
    // fits either.
    return DebuggerClient::CodeBlockBytes(
        {code, AssembledBytecode(kConditionCode, code), {{"count", {{0, 0}}}}, {}, {}, {}});
}

// The bytecode address of the Step event of obj_counter, read from the code map; 0 when not found.
uint64_t StepAddress(const DebuggerClient::Bytes& map) {
    DebuggerReply r(map);
    // The operands of || run from left to right, so the reads follow the layout: marker, total
    // length, command. A reply cut short fails the length test.
    if (r.U32() != 0xBE11C0DEu || r.U32() != map.size() || r.U32() != kDebugCommandGameData) return 0;
    if (r.U32() != kDebugTagVersion || r.U32() != kDebugProtocolVersion || r.U32() != kDebugOsType) return 0;
    if (r.U32() != kDebugTagCode) return 0;
    // Nothing in the code list is needed, but its entries vary in length, so each must be read to
    // reach the objects.
    for (uint32_t i = 0, n = r.U32(); i < n; ++i) {
        r.U32();
        r.String();
    }
    if (r.U32() != kDebugTagObjects) return 0;
    uint64_t step = 0;
    // The overrun test ends the loop when the object count promises more than the reply holds.
    for (uint32_t o = 0, n = r.U32(); o < n && !r.Overran(); ++o) {
        r.Take(24);
        const std::string name = r.String();
        // Every object has 15 event lists, each with its own count, even if that is 0. The list's
        // index is the event type, so the Step of ".event 3 0 Step" is in list 3.
        for (uint32_t type = 0; type < 15; ++type) {
            for (uint32_t k = 0, events = r.U32(); k < events; ++k) {
                r.Take(8);
                const uint64_t address = r.U64();
                // The name is read in the first operand, so it is consumed for every event; placed
                // after a test that can fail, it would be skipped and the following reads would be
                // out of place.
                if (r.String() == "Step" && name == "obj_counter" && type == 3) step = address;
            }
        }
    }
    return step;
}

TEST(QxVmDebugger, AConditionalBreakpointStopsTheGameWhereAWatchAndTheGameStateAreRead) {
    TempDir dir;
    qxgame::Image image;
    std::string error;
    ASSERT_TRUE(qxgame::Assemble(kCounterGame, &image, &error)) << error;
    const std::string path = dir.Path() + "/counter.unx";
    ASSERT_TRUE(qxgame::WriteFile(path, image.game, &error)) << error;

    enum class Phase { Waiting, Running, Quitting, Done };
    Phase phase = Phase::Waiting;
    DebuggerClient client;
    std::string failure;
    // This value and the 0 below are ones the checks at the end refuse, so a run that never
    // stopped cannot pass.
    double watched = -1;
    uint32_t stateWhenStopped = 0;
    uint64_t step = 0;
    const auto fail = [&](const std::string& why) {
        failure = why;
        return false;
    };
    ChildOptions options;
    options.argv = {TestBuildDirectory() + "/tools/qxvm", "--debugger", "0", "--frames", "100000", path};
    options.timeoutSeconds = 120;
    options.watch = [&](const std::string& out, pid_t) {
        std::smatch m;
        switch (phase) {
        case Phase::Waiting: {
            if (out.find("...Waiting for debugger to connect...\n") == std::string::npos) return true;
            static const std::regex server("\\[DbgServer\\]([0-9]+)\n");
            if (!std::regex_search(out, m, server)) return fail("no server line");
            if (!client.Connect(std::stoi(m[1]))) return fail("no login");
            client.Send(kDebugCommandGameData);
            // Here the address comes from the code map in the game data reply, not from the
            // printed code lines.
            step = StepAddress(client.ReadReply(5000));
            if (step == 0) return fail("no Step event in the code map");
            client.Send(kDebugCommandBreakpoints,
                        DebuggerClient::BreakpointPayload({{step, true, CodeBlock("cond")}}));
            client.Send(kDebugCommandResume);
            phase = Phase::Running;
            return true;
        }
        case Phase::Running: {
            // Nothing in the output tells of the stop, so each call of the watch asks for the
            // status until the game reports that it is paused.
            client.Send(kDebugCommandStatus, Words({7, 0}));
            // Reading starts at byte 12, after the three header words.
            DebuggerReply status(client.ReadReply(5000), 12);
            const uint32_t paused = status.U32();
            if (status.Overran()) return fail("no status");
            if (paused == 0) return true;
            DebuggerClient::Bytes watch = Words({1, 77});
            const DebuggerClient::Bytes block = CodeBlock("watch");
            watch.insert(watch.end(), block.begin(), block.end());
            client.Send(kDebugCommandWatches, watch);
            DebuggerReply value(client.ReadReply(5000), 12);
            // The reply must give back the 1 and the 77 of the request, then a 0, before the value
            // itself is read as a double.
            if (value.U32() != 1 || value.U32() != 77 || value.U32() != 0) return fail("no watch value");
            watched = value.F64();
            client.Send(kDebugCommandGameState, Words({0}));
            DebuggerReply state(client.ReadReply(5000), 12);
            stateWhenStopped = state.U32();
            // The count only grows, so count > 3 would hold in every later Step; left in place,
            // the breakpoint would stop the game again after the resume.
            client.Send(kDebugCommandBreakpoints, DebuggerClient::BreakpointPayload({{step, false, {}}}));
            client.Send(kDebugCommandResume);
            client.Send(kDebugCommandQuit);
            phase = Phase::Quitting;
            return true;
        }
        case Phase::Quitting:
            if (out.find("Got Debugger quit command\n") == std::string::npos) return true;
            client.Close();
            phase = Phase::Done;
            return true;
        case Phase::Done:
            return out.find("Killing debug server\n") == std::string::npos;
        }
        return false;
    };
    const ChildRun run = RunChild(options);
    EXPECT_EQ(failure, "");
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 0) << "signal " << run.signal << "\n" << run.err;
    EXPECT_EQ(phase, Phase::Done) << run.out.substr(0, 2000);
    // The condition is tested before Step adds: it sees 0, 1, 2 and 3 in the first four Steps and
    // first holds at 4, in the fifth.
    EXPECT_EQ(watched, 4.0) << "stopped once count > 3 held, before the Step that makes it 5";
    EXPECT_EQ(stateWhenStopped, 1u) << "the game state says paused";
    EXPECT_NE(run.out.find("\n1\n2\n3\n4\n"), std::string::npos) << "the game ran on from its first frame";
}

} // namespace qxvm_debugger_test
