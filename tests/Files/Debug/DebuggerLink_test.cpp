// The debugger link in the test's own process: its server opened on loopback ports (the next ones when
// taken), a debugger logging in and out, the commands (keep-alive, pause, resume, step, breakpoints,
// restart, quit, unknown ones), bounded request reading, the console capture and the frame-rate
// samples; and the virtual machine's stops on an assembled game, seen through a recording break loop:
// breakpoints with and without conditions, and the three kinds of step.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>
#include <utility>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Code/CCode.h"
#include "Files/Code/VM.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_Breakpoints.h"
#include "Files/Code/VM_Bytecode.h"
#include "Files/Code/Code_Main.h"
#include "Platform/Thread.h"
#include "Files/Code/VM_DebuggerState.h"
#include "Files/Debug/DebugLink.h"
#include "Files/Debug/DebugLink_Sections.h"
#include "Files/Debug/DebugOverlay.h"
#include "Files/Debug/DebugServer.h"
#include "Files/Networking/Netlink.h"
#include "Files/Networking/PacketProtocol.h"
#include "Files/Networking/qxSocket.h"
#include "Files/Runner/GameData_Header.h"
#include "Files/Code/IBuffer.h"
#include "Files/Buffer/Buffer.h"
#include "qxgame/QxGame.h"
#include "qxvm/QxVm.h"
#include "support/AssembledGameFixture.h"
#include "support/CaptureStdout.h"
#include "support/DebuggerClient.h"
#include "support/LoopbackSockets.h"
#include "support/RecordingConsoles.h"

namespace debuggerlink_test {

using Bytes = std::vector<uint8_t>;

// What the link asked of the runner above it.
struct RunnerAsks {
    // One entry per call of the limiter hook, oldest first. Comparing the whole vector therefore
    // checks the values passed and the number of calls at once.
    std::vector<bool> limiter;
    std::vector<bool> suspended;
    int restarts = 0;
};
// A global because the hooks installed in SetUp are lambdas without captures and cannot reach the
// fixture. SetUp replaces it, so no test sees the calls of an earlier one.
RunnerAsks g_asks;

// A code's source lines as the stops saw them.
struct Stop {
    std::string code;
    // Counted from 1 for code with source text. RecordingBreakLoop stores -2 when nothing is
    // executing at the stop.
    int32_t line;
    // Lets a test compare the full list of stops, order included, with one EXPECT_EQ.
    bool operator==(const Stop&) const = default;
};
std::vector<Stop> g_stops;
// The step the recording break loop asks for at its first stop (-1: none).
int32_t g_stepKind = -1;

// Takes the place of the break loop that would wait for a debugger's commands: it notes the stop
// and returns at once. The result is 1 when a step was asked for and VM_DebugRecordStep accepted
// it, otherwise 0, which lets the game run on.
int32_t RecordingBreakLoop() {
    const VMExec* exec = g_CurrentVMExec;
    g_stops.push_back({exec != nullptr ? VM_ExecName(exec) : "",
                       exec != nullptr ? VM_DebugSourceLine(exec, exec->current) : -2});
    // The stop has already been pushed, so a size of 1 means the first one. Later stops ask for no
    // step, which is why a step test ends with exactly two entries.
    if (g_stops.size() == 1 && g_stepKind >= 0) return VM_DebugRecordStep(g_stepKind) ? 1 : 0;
    return 0;
}

class DebuggerLinkTest : public AssembledGameFixture {
protected:
    void SetUp() override {
        AssembledGameFixture::SetUp();
        // The hooks and the port are process-wide, so the values found here are kept and put back
        // in TearDown for the tests that follow.
        m_savedCalls = g_DebuggerCalls;
        m_savedLinkCalls = g_DebugLinkCalls;
        m_savedPort = g_GameHeader.debuggerPort;
        g_asks = RunnerAsks{};
        g_stops.clear();
        g_stepKind = -1;
        // The hooks are matched by position: frame limiter, frame suspension, restart. Swapping
        // the first two would still compile, as both take a bool.
        g_DebugLinkCalls = {[](bool on) { g_asks.limiter.push_back(on); },
                            [](bool suspended) { g_asks.suspended.push_back(suspended); },
                            [] { ++g_asks.restarts; }};
        g_DebugLinkState = DebugLinkState{false, false, false, 0};
        Debugger_ClearFrameRateSamples();
        Debug_ResetSections();
    }
    void TearDown() override {
        // Breakpoints go before the base class tears the game down, because an armed one has
        // replaced a word in the loaded bytecode.
        Debugger_ClearBreakpoints();
        // This may be null: several tests free the server themselves, and freeing it leaves
        // g_DebuggerServer null.
        Debugger_ServerFree(g_DebuggerServer);
        VM_SetBreakpointsDisabled(false);
        VM_DebugClearStep();
        g_DebuggerState.attached = false;
        g_DebugLinkState = DebugLinkState{false, false, false, 0};
        g_DebuggerCalls = m_savedCalls;
        g_DebugLinkCalls = m_savedLinkCalls;
        g_GameHeader.debuggerPort = m_savedPort;
        Debug_ResetSections();
        AssembledGameFixture::TearDown();
    }

    // A started server on a port the system picks: its port.
    // A record is enabled without waiting only once the socket layer has started.
    int32_t StartServer(bool waitAtStart = false) {
        // Port 0 leaves the choice to the system, so parallel runs do not collide. The number
        // really bound is read back from the listener below.
        g_GameHeader.debuggerPort = 0;
        Netlink_Init();
        // The record is not deleted here. It is released through Debugger_ServerFree, by the test
        // or by TearDown.
        auto* record = new DebuggerServer();
        Debugger_ServerInit(record, waitAtStart);
        // EXPECT and not ASSERT, since a fatal assertion cannot be used in a function that returns
        // a value. On failure the caller receives -1.
        EXPECT_TRUE(DbgServer(record));
        return g_DebuggerServer != nullptr && g_DebuggerServer->server.m_listener != nullptr
                   ? g_DebuggerServer->server.m_listener->m_port
                   : -1;
    }
    // A debugger logged in to the started server, polled through the link's own update.
    DebuggerClient LogIn(int32_t port) {
        // The server runs in this same process, so the client is handed the update to call while
        // it waits for bytes. Without it both ends would wait for each other.
        DebuggerClient client([] { Debugger_Update(); });
        EXPECT_TRUE(client.Connect(port));
        return client;
    }
    // Polls the link until done or two seconds passed.
    static bool UpdateUntil(const std::function<bool()>& done) {
        // The condition is tested before each update, so one that already holds costs no poll. It
        // is evaluated once more on return and must therefore be repeatable without side effects.
        for (int i = 0; i < 2000 && !done(); ++i) {
            Debugger_Update();
            Thread_SleepMs(1);
        }
        return done();
    }

    // Assembles and loads the game (not run).
    void Load(const std::string& source) {
        // A fatal assertion in this helper leaves the helper and not the test that called it, so a
        // test goes on after a failed load.
        std::string error;
        ASSERT_TRUE(qxgame::Assemble(source, &m_image, &error)) << error;
        CaptureStdout quiet;
        // An image without debug data is passed as a null pointer with size 0.
        uint8_t* debug = m_image.debug.empty() ? nullptr : m_image.debug.data();
        ASSERT_TRUE(qxvm::Load(m_image.game.data(), uint32_t(m_image.game.size()), debug,
                               uint32_t(m_image.debug.size()), &error))
            << error;
    }
    // The first word of the named code's bytecode.
    static uint32_t* CodeWords(const std::string& name) {
        // Entries may be null or nameless, so both are checked before the names are compared. The
        // first match wins.
        for (CCode* code : qxvm::Loaded().codes)
            if (code != nullptr && code->m_pName != nullptr && name == code->m_pName)
                return code->m_pVM->m_pCode;
        // The null returned after this failure must be checked before it is dereferenced, as the
        // breakpoint test does with ASSERT_NE.
        ADD_FAILURE() << "no code " << name;
        return nullptr;
    }
    // Code addresses travel in packets as 64-bit numbers whatever the pointer size of the build.
    static uint64_t Address(const uint32_t* word) { return uint64_t(reinterpret_cast<uintptr_t>(word)); }

    DebuggerCalls m_savedCalls{};
    DebugLinkCalls m_savedLinkCalls{};
    int32_t m_savedPort = 0;
};

// Ports held by listeners on 127.0.0.1: count consecutive ones from the first.
std::vector<ScopedFd> HoldPorts(int count, int32_t* first) {
    // Only the first port is chosen by the system; the following ones are simply tried. If one is
    // taken, the sockets gathered so far close as the vector goes out of scope, and a new attempt
    // starts from another base.
    for (int attempt = 0; attempt < 50; ++attempt) {
        std::vector<ScopedFd> held;
        int32_t base = 0;
        for (int i = 0; i < count; ++i) {
            ScopedFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            // With a base of 40000 and a count of 5 this binds 40000 to 40004. A sum above 65535
            // would wrap here, and the range check after the loop rejects such a run.
            address.sin_port = htons(uint16_t(i == 0 ? 0 : base + i));
            if (bind(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
                listen(fd.Get(), 1) != 0)
                break;
            // The system's choice is known only after the bind, and the later iterations need it.
            if (i == 0) base = LocalPort(fd.Get());
            held.push_back(std::move(fd));
        }
        // The strict bound also leaves room for one port after the last held one, which a server
        // that finds these taken may try next. A base of 65531 with 5 ports gives 65536 and is
        // rejected.
        if (int(held.size()) == count && base + count < 65536) {
            *first = base;
            return held;
        }
    }
    ADD_FAILURE() << "no " << count << " consecutive free ports";
    return {};
}

const char* const kGame = R"(
.var count global
.code helper
.text "a\nb\n"
.line 0
    push.i.e 1
    conv.i.v
    pop.v.v global.$count$
.line 2
    push.i.e 2
    conv.i.v
    pop.v.v global.$count$
    push.i.e 0
    conv.i.v
    ret.v
.code Step
.text "x\ny\nz\n"
.line 0
    call.i helper 0
    popz.v
.line 2
    push.i.e 3
    conv.i.v
    pop.v.v global.$count$
.line 4
    exit.i
.script helper helper
.object obj_stepped
.event 3 0 Step
.room rm_only
.instance 0 0 0 100001
.rooms 0
)";

// Four cases share the test, each freeing its server before the next: a free port, one port taken,
// five ports taken, and a record that is not enabled.
TEST_F(DebuggerLinkTest, TheServerOpensOnLoopbackAndTriesTheNextPorts) {
    {
        RecordingConsoles consoles;
        const int32_t port = StartServer();
        ASSERT_GT(port, 0);
        // The first line shows the port asked for, 0, and the second the port obtained. Comparing
        // the whole text also proves that a single attempt was made.
        EXPECT_EQ(consoles.Text(),
                  "Creating Debugger server port:0\n[DbgServer]" + std::to_string(port) + "\n");
        sockaddr_in6 local{};
        socklen_t length = sizeof local;
        ASSERT_EQ(getsockname(g_DebuggerServer->server.m_listener->m_socket,
                              reinterpret_cast<sockaddr*>(&local), &length),
                  0);
        // The listener is an IPv6 socket bound to a mapped IPv4 address. Such an address keeps its
        // four IPv4 bytes at positions 12 to 15, so byte 12 holds the 127 of the loopback range.
        EXPECT_TRUE(IN6_IS_ADDR_V4MAPPED(&local.sin6_addr));
        EXPECT_EQ(local.sin6_addr.s6_addr[12], 127)
            << "the debugger port is reachable from this machine only";
        Debugger_ServerFree(g_DebuggerServer);
    }
    {
        int32_t first = 0;
        // The held sockets must stay open until DbgServer has returned, so the vector lives for
        // the whole block.
        std::vector<ScopedFd> held = HoldPorts(1, &first);
        ASSERT_EQ(held.size(), 1u);
        g_GameHeader.debuggerPort = first;
        Netlink_Init();
        auto* record = new DebuggerServer();
        Debugger_ServerInit(record, false);
        RecordingConsoles consoles;
        if (DbgServer(record)) {
            // The two attempts are certain, but the port finally bound is not: another process may
            // own first + 1. The checks below therefore only ask that the header's port agrees
            // with the listener and differs from the held one.
            EXPECT_EQ(consoles.Count("Creating Debugger server port:" + std::to_string(first) + "\n"), 1u);
            EXPECT_EQ(consoles.Count("Creating Debugger server port:" + std::to_string(first + 1) + "\n"),
                      1u);
            EXPECT_EQ(g_DebuggerServer->server.m_listener->m_port, g_GameHeader.debuggerPort);
            EXPECT_NE(g_GameHeader.debuggerPort, first);
        } else {
            ADD_FAILURE() << consoles.Text();
        }
        Debugger_ServerFree(g_DebuggerServer);
    }
    {
        int32_t first = 0;
        std::vector<ScopedFd> held = HoldPorts(5, &first);
        ASSERT_EQ(held.size(), 5u);
        g_GameHeader.debuggerPort = first;
        Netlink_Init();
        auto* record = new DebuggerServer();
        Debugger_ServerInit(record, false);
        RecordingConsoles consoles;
        EXPECT_FALSE(DbgServer(record)) << "five ports taken: no server, the game runs on";
        // The text is matched without a port number, so this counts the attempts: first to first +
        // 4, after which the server gives up.
        EXPECT_EQ(consoles.Count("Creating Debugger server port:"), 5u);
        EXPECT_EQ(consoles.Count("[DbgServer]"), 0u);
        Debugger_ServerFree(g_DebuggerServer);
    }
    {
        auto* record = new DebuggerServer();
        Debugger_ServerInit(record, false);
        // A record that is not enabled is turned away before any port is tried, so the single
        // message is the entire output.
        record->enabled = false;
        RecordingConsoles consoles;
        EXPECT_FALSE(DbgServer(record));
        EXPECT_EQ(consoles.Text(), "m_Debugger already set\n");
        Debugger_ServerFree(g_DebuggerServer);
    }
    EXPECT_EQ(g_DebuggerServer, nullptr);
    Debugger_Update(); // without a server: nothing
}

TEST_F(DebuggerLinkTest, CommandsAreAnsweredReportedOrIgnored) {
    const int32_t port = StartServer();
    // Created after StartServer, so the server's own opening lines are not in this record.
    RecordingConsoles consoles;
    DebuggerClient client = LogIn(port);
    EXPECT_EQ(consoles.Count("Debugger connected\n"), 1u);
    EXPECT_TRUE(Debugger_IsConnected());

    ASSERT_TRUE(client.Send(kDebugCommandKeepAlive));
    // Four words make the 16 bytes that the second word states. The third echoes the command.
    EXPECT_EQ(client.ReadReply(2000), Words({kDebugPacketMarker, 16, 15, 0xFFFFFFFFu}));
    for (uint32_t unknown : {5u, 23u}) {
        ASSERT_TRUE(client.Send(unknown));
        const std::string line =
            "ProcessDebugPacket called with unknown command " + std::to_string(unknown) + "\n";
        EXPECT_TRUE(UpdateUntil([&] { return consoles.Count(line) == 1; })) << consoles.Text();
        // Waits 50 ms for a single byte. An empty result means the unknown command was reported on
        // the console and not answered.
        EXPECT_TRUE(client.Read(1, 50).empty()) << "no reply to " << unknown;
    }
    // A second word other than 44 makes no debugger packet (it takes the ordinary road: nothing).
    Bytes notDebug = DebuggerClient::Packet(kDebugCommandKeepAlive, {});
    // Byte 4 is the low byte of the second little-endian word, so this turns 44 into 40 and leaves
    // the rest of the packet valid.
    notDebug[4] = 40;
    ASSERT_TRUE(client.SendRaw(notDebug));
    EXPECT_TRUE(client.Read(1, 100).empty());
    // Still the two reports from the loop above, so the altered packet never came to the
    // debugger's command handling.
    EXPECT_EQ(consoles.Count("ProcessDebugPacket"), 2u);

    ASSERT_TRUE(client.Send(kDebugCommandPause));
    ASSERT_TRUE(UpdateUntil([] { return g_DebugLinkState.paused; }));
    EXPECT_EQ(g_asks.suspended, std::vector<bool>{true}) << "a pause suspends the frames";
    // Taken before the keep-alive because waiting for its reply polls the link, and each poll
    // could add a sample if the pause did not prevent it.
    const int32_t samples = Debugger_FrameRateSampleCount();
    ASSERT_TRUE(client.Send(kDebugCommandKeepAlive));
    EXPECT_EQ(client.ReadReply(2000).size(), 16u) << "a paused game still answers";
    EXPECT_EQ(Debugger_FrameRateSampleCount(), samples) << "no frame-rate samples while paused";
    ASSERT_TRUE(client.Send(kDebugCommandResume));
    ASSERT_TRUE(UpdateUntil([] { return !g_DebugLinkState.paused; }));
    EXPECT_EQ(g_asks.suspended, (std::vector<bool>{true, false}));

    // A step with no script running clears the step and resumes.
    ASSERT_TRUE(client.Send(kDebugCommandPause));
    ASSERT_TRUE(UpdateUntil([] { return g_DebugLinkState.paused; }));
    ASSERT_TRUE(client.Send(kDebugCommandStep, Words({1})));
    ASSERT_TRUE(UpdateUntil([] { return !g_DebugLinkState.paused; }));
    // -1 means that no step is pending.
    EXPECT_EQ(g_DebuggerState.stepMode, -1);

    ASSERT_TRUE(client.Send(kDebugCommandQuit));
    // The quit is acknowledged while the client is still connected. The server is freed only after
    // the client closes, so the two conditions are waited for separately and in this order.
    EXPECT_TRUE(UpdateUntil([&] { return consoles.Count("Got Debugger quit command\n") == 1; }));
    EXPECT_NE(g_DebuggerServer, nullptr) << "the server stays while the debugger is connected";
    client.Close();
    EXPECT_TRUE(UpdateUntil([] { return g_DebuggerServer == nullptr; }));
    EXPECT_EQ(consoles.Count("Debugger disconnected\n"), 1u);
    EXPECT_EQ(consoles.Count("Killing debug server\n"), 1u);
    EXPECT_EQ(g_asks.limiter, std::vector<bool>{true}) << "the frame limiter is back on";
}

TEST_F(DebuggerLinkTest, BreakpointsAreSetClearedAndRefused) {
    Load(kGame);
    const int32_t port = StartServer();
    RecordingConsoles consoles;
    DebuggerClient client = LogIn(port);
    uint32_t* step = CodeWords("Step");
    uint32_t* helper = CodeWords("helper");
    ASSERT_NE(step, nullptr);
    ASSERT_NE(helper, nullptr);
    // The keep-alive serves as a barrier: commands are handled in order, so its 16-byte reply
    // proves that the breakpoint packet has been dealt with, even when that packet was refused and
    // has no reply of its own.
    const auto send = [&](const std::vector<DebuggerClient::Breakpoint>& breakpoints) {
        ASSERT_TRUE(client.Send(kDebugCommandBreakpoints, DebuggerClient::BreakpointPayload(breakpoints)));
        ASSERT_TRUE(client.Send(kDebugCommandKeepAlive));
        ASSERT_EQ(client.ReadReply(2000).size(), 16u); // the breakpoints were handled before it
    };
    // Inside an instruction (push.i.e has no operand word; call.i has one) and outside any code: ignored.
    send({{Address(step + 1), true, {}}, {Address(step) + 4096 * 1024, true, {}}, {0, true, {}}});
    // Step begins with call.i, so step + 1 is that call's operand word, and the second address
    // lies 4 MiB further on. None of the three entries takes a slot in the table.
    EXPECT_EQ(VM_BreakpointCount(), 0);
    send({{Address(step), true, {}}, {Address(helper), true, {1, 2, 3}}});
    ASSERT_EQ(VM_BreakpointCount(), 2);
    const VMBreakpoint* conditional = nullptr;
    // The whole table is searched by address, so the test does not depend on which slot a
    // breakpoint is given.
    for (int32_t i = 0; i < VM_BREAKPOINT_TABLE_SIZE; ++i)
        if (VM_GetBreakpoint(i)->location == helper) conditional = VM_GetBreakpoint(i);
    ASSERT_NE(conditional, nullptr);
    ASSERT_EQ(conditional->dataLength, 3);
    EXPECT_EQ(Bytes(static_cast<const uint8_t*>(conditional->data),
                    static_cast<const uint8_t*>(conditional->data) + 3),
              (Bytes{1, 2, 3}));
    EXPECT_TRUE(VM_BreakpointsArmed());
    // An armed breakpoint is the marker word written over the instruction itself, which is why
    // later checks look at the bytecode.
    EXPECT_EQ(*step, VM_BREAKPOINT_WORD);

    // A payload shorter than its count says is refused whole.
    Bytes shortPayload = DebuggerClient::BreakpointPayload({{Address(step), false, {}}});
    // The count now claims three entries while one follows. That entry would clear the breakpoint
    // on Step, so an unchanged count of 2 below shows that nothing was applied in part.
    shortPayload[0] = 3;
    ASSERT_TRUE(client.Send(kDebugCommandBreakpoints, shortPayload));
    ASSERT_TRUE(client.Send(kDebugCommandKeepAlive));
    ASSERT_EQ(client.ReadReply(2000).size(), 16u);
    EXPECT_EQ(VM_BreakpointCount(), 2);

    send({{Address(step), false, {}}});
    EXPECT_EQ(VM_BreakpointCount(), 1);
    EXPECT_NE(*step, VM_BREAKPOINT_WORD);

    // Leaving takes the rest with it.
    client.Close();
    ASSERT_TRUE(UpdateUntil([] { return !Debugger_IsConnected(); }));
    EXPECT_EQ(VM_BreakpointCount(), 0);
    EXPECT_NE(*helper, VM_BREAKPOINT_WORD);
}

TEST_F(DebuggerLinkTest, ARestartKeepsBreakpointsOutUntilTheRoomChange) {
    Load(kGame);
    const int32_t port = StartServer();
    RecordingConsoles consoles;
    DebuggerClient client = LogIn(port);
    uint32_t* step = CodeWords("Step");
    ASSERT_TRUE(client.Send(kDebugCommandBreakpoints,
                            DebuggerClient::BreakpointPayload({{Address(step), true, {}}})));
    ASSERT_TRUE(client.Send(kDebugCommandPause));
    // Both conditions are needed: the restart must find a paused game with a breakpoint in place
    // for the checks below to mean something.
    ASSERT_TRUE(UpdateUntil([] { return g_DebugLinkState.paused && VM_BreakpointCount() == 1; }));
    ASSERT_TRUE(client.Send(kDebugCommandRestart));
    ASSERT_TRUE(UpdateUntil([] { return g_asks.restarts == 1; }));
    EXPECT_FALSE(g_DebugLinkState.paused) << "a paused game resumes";
    for (int i = 0; i < 3; ++i) Debugger_Update();
    EXPECT_FALSE(VM_BreakpointsArmed()) << "the per-frame poll does not arm them";
    EXPECT_NE(*step, VM_BREAKPOINT_WORD);
    // Called directly here in place of a room change. The breakpoint returns without being sent
    // again, so the restart took its word out of the code but kept its table entry.
    Debugger_RearmBreakpoints();
    EXPECT_TRUE(VM_BreakpointsArmed());
    EXPECT_EQ(*step, VM_BREAKPOINT_WORD);
}

TEST_F(DebuggerLinkTest, RequestsAreReadWithinTheirBytes) {
    // The length of 3 includes the NUL after "ab". The four 9s that follow read as one word,
    // 0x09090909, and use up the request exactly.
    const Bytes good = {3, 0, 0, 0, 'a', 'b', 0, 9, 9, 9, 9};
    DebugRequest request(good.data(), good.size());
    const char* text = nullptr;
    ASSERT_TRUE(request.ReadString(&text));
    EXPECT_STREQ(text, "ab");
    uint32_t value = 0;
    EXPECT_TRUE(request.ReadU32(&value));
    EXPECT_EQ(value, 0x09090909u);
    EXPECT_FALSE(request.ReadU32(&value)) << "past the end";
    EXPECT_TRUE(request.Failed());

    const struct {
        const char* name;
        Bytes bytes;
    } badStrings[] = {
        {"longer than the bytes left", {9, 0, 0, 0, 'a', 0}},
        {"no NUL at its end", {2, 0, 0, 0, 'a', 'b'}},
        {"empty", {0, 0, 0, 0}},
        {"no length", {1, 0}},
    };
    for (const auto& c : badStrings) {
        DebugRequest r(c.bytes.data(), c.bytes.size());
        EXPECT_FALSE(r.ReadString(&text)) << c.name;
        // Failure is sticky, so code can make a row of reads and test the outcome once at the end.
        EXPECT_FALSE(r.ReadU32(&value)) << c.name << ": a failed request stays failed";
    }
    const Bytes counted = {2, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
    uint32_t count = 0;
    DebugRequest fits(counted.data(), counted.size());
    // The count is 2 and 8 bytes remain: two items of 4 bytes just fit, while two of 5 would need
    // 10.
    EXPECT_TRUE(fits.ReadCount(4, &count));
    EXPECT_EQ(count, 2u);
    DebugRequest tooMany(counted.data(), counted.size());
    EXPECT_FALSE(tooMany.ReadCount(5, &count)) << "two items of 5 bytes do not fit in 8";
}

TEST_F(DebuggerLinkTest, TheConsoleIsCapturedWhileTheRecordIsEnabled) {
    const auto captured = [] {
        Buffer_Standard buffer(256, BUFFER_GROW, 1);
        Debug_WriteOutputText(&buffer);
        // The text is written as a 4-byte length, the characters and a NUL. Subtracting 5 from the
        // position leaves the characters alone.
        return std::string(reinterpret_cast<const char*>(buffer.Data()) + 4, size_t(buffer.Position() - 5));
    };
    {
        CaptureStdout quiet;
        g_MainConsole->Output("before the server\n");
        StartServer();
        g_MainConsole->Output("line %d\n", 1);
        Debugger_ServerFree(g_DebuggerServer);
        g_MainConsole->Output("after the server\n");
    }
    const std::string text = captured();
    EXPECT_EQ(text.find("before the server"), std::string::npos) << text;
    EXPECT_NE(text.find("line 1\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("after the server"), std::string::npos) << text;

    // Text that would pass the capacity is dropped whole; what fits exactly is kept.
    const std::string almost(size_t(kDebugOutputCapacity - 2), 'x');
    Debug_CaptureConsoleText(almost.c_str());
    Debug_CaptureConsoleText("abc");
    Debug_CaptureConsoleText("ab");
    // The earlier call of captured() emptied the store, so the fill starts from zero. After
    // capacity - 2 characters, "abc" needs 3 and is dropped, while "ab" takes the last 2 and gives
    // exactly the capacity.
    const std::string full = captured();
    EXPECT_EQ(full.size(), size_t(kDebugOutputCapacity));
    EXPECT_EQ(full.substr(full.size() - 3), "xab");
}

TEST_F(DebuggerLinkTest, FrameRateSamplesStopAtTheirLimit) {
    StartServer();
    DebugOverlay_FpsReal = 59.5f;
    // Ten updates more than the store holds, so the count must stop at the limit and the last slot
    // must still hold a proper sample.
    for (int i = 0; i < kDebuggerFrameRateSamples + 10; ++i) Debugger_Update();
    ASSERT_EQ(Debugger_FrameRateSampleCount(), kDebuggerFrameRateSamples);
    EXPECT_EQ(Debugger_FrameRateSamples()[kDebuggerFrameRateSamples - 1], 59.5f);
    Debugger_ClearFrameRateSamples();
    Debugger_SetPausedState(true);
    Debugger_Update();
    EXPECT_EQ(Debugger_FrameRateSampleCount(), 0);
}

// The machine's stops, through a recording break loop, on the game above: Step calls helper on its
// first line.
class DebuggerStopTest : public DebuggerLinkTest {
protected:
    void SetUp() override {
        DebuggerLinkTest::SetUp();
        // Set after the base SetUp, which has saved the real hooks, so its TearDown also undoes
        // these changes.
        g_DebuggerCalls.breakLoop = &RecordingBreakLoop;
        g_DebuggerCalls.readCodeBlock = nullptr;
        Load(kGame);
        // Set by hand because no client logs in during these tests.
        g_DebuggerState.attached = true;
    }
    void RunFrames(int32_t frames) {
        CaptureStdout quiet;
        EXPECT_EQ(qxvm::Run(frames), 0);
    }
    void Break(const char* code, const Bytes& condition = {}) {
        void* data = nullptr;
        if (!condition.empty()) {
            // VM_AddBreakpoint receives this pointer and the helper does not free it, so the bytes
            // come from the engine's allocator and not from a local vector.
            data = QxAlloc(condition.size());
            memcpy(data, condition.data(), condition.size());
        }
        ASSERT_GE(VM_AddBreakpoint(CodeWords(code), int32_t(condition.size()), data), 0);
        // Adding only fills the table; arming is what writes the breakpoint word into the code.
        VM_ArmBreakpoints();
    }
};

TEST_F(DebuggerStopTest, ABreakpointStopsTheGameWhereItIs) {
    Break("Step");
    RunFrames(2);
    EXPECT_EQ(g_stops, (std::vector<Stop>{{"Step", 1}, {"Step", 1}})) << "once a frame";
}

TEST_F(DebuggerStopTest, AConditionThatCannotBeEvaluatedStopsTheGame) {
    Break("helper", {1, 2, 3, 4});
    RunFrames(1);
    EXPECT_EQ(g_stops, (std::vector<Stop>{{"helper", 1}}));
    g_stops.clear();
    // From here the condition can be evaluated. 0.25 is not zero, yet it counts as false because
    // it does not exceed 0.5.
    g_DebuggerCalls.readCodeBlock = [](const void*, int32_t, double* value) {
        *value = 0.25;
        return true;
    };
    RunFrames(1);
    EXPECT_TRUE(g_stops.empty()) << "a condition of 0.5 or less lets the game go on";
}

TEST_F(DebuggerStopTest, AClearedBreakpointNoLongerStops) {
    Break("Step");
    Debugger_ClearBreakpoints();
    RunFrames(2);
    EXPECT_TRUE(g_stops.empty());
}

TEST_F(DebuggerStopTest, StepsStopAtTheLineTheirKindSelects) {
    const struct {
        const char* name;
        const char* at;
        int32_t kind;
        Stop next;
    } cases[] = {
        {"into the called script", "Step", 0, {"helper", 1}},
        {"over the call", "Step", 1, {"Step", 2}},
        {"within the script", "helper", 1, {"helper", 2}},
        {"out to the caller", "helper", 2, {"Step", 1}},
    };
    for (const auto& c : cases) {
        g_stops.clear();
        // Cleared before the unload, while the bytecode that the breakpoint changed is still
        // there.
        Debugger_ClearBreakpoints();
        // Each case runs a freshly loaded game.
        UnloadGame();
        Load(kGame);
        Break(c.at);
        g_stepKind = c.kind;
        RunFrames(1);
        // Fatal on purpose: the next check reads g_stops[1], which does not exist if the step
        // never stopped.
        ASSERT_GE(g_stops.size(), 2u) << c.name;
        EXPECT_EQ(g_stops[1], c.next) << c.name;
        EXPECT_EQ(g_stops.size(), 2u) << c.name << ": one stop for the step, then the game runs on";
        EXPECT_EQ(g_DebuggerState.stepMode, -1) << c.name;
    }
}

} // namespace debuggerlink_test
