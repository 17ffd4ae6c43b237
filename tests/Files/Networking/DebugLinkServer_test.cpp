// A server opened with the debugger-link option: its client has no slot, logs in with the runner
// handshake, connects the debugger instead of raising events, and has its debugger packets answered.
#include <gtest/gtest.h>

#include <string>

#include "Files/Code/VM_DebuggerState.h"
#include "Files/Debug/DebugLink.h"
#include "Files/IO/AsyncRequest.h"
#include "Files/Networking/PacketProtocol.h"
#include "Files/Networking/Sockets/qxSocketM.h"
#include "Files/Networking/qxServer.h"
#include "Files/Networking/qxSocket.h"
#include "support/LoopbackServers.h"
#include "support/LoopbackSockets.h"
#include "support/RecordingConsoles.h"

namespace {

// A packet in the debugger's form: marker, 44, total length, command, then zeros up to 44 bytes.
Bytes DebugPacket(uint32_t command) {
    // The four words take 16 bytes and the resize adds 28 zero bytes, so the packet is as long as
    // its third word says, 44, and carries nothing after its header.
    Bytes out = Words({kDebugPacketMarker, kDebugPacketHeaderSize, kDebugPacketHeaderSize, command});
    out.resize(kDebugPacketHeaderSize, 0);
    return out;
}

// Each test opens its own server, but g_DebuggerState is one global for the whole process, so the
// fixture checks after each test that no debugger is left attached to it.
class DebugLinkServerTest : public LoopbackServerTest {
protected:
    void TearDown() override {
        // The base teardown has to come first: the check below is about the state once the servers
        // are gone, not while a client may still be logged in.
        LoopbackServerTest::TearDown();
        EXPECT_FALSE(g_DebuggerState.attached) << "freeing the server disconnects its debugger";
        // Reset by hand, so a test that fails the check above doesn't hand an attached state to
        // the next one.
        g_DebuggerState.attached = false;
    }

    // Connects and logs in: the client end.
    ScopedFd LogIn(int32_t slot, RecordingConsoles& consoles) {
        ScopedFd client = ConnectLoopback(PortOf(slot));
        // The client is counted as soon as it connects, before it has answered the greeting. The
        // checks here don't stop the function, because a fatal gtest assertion can't be used where
        // a value is returned.
        EXPECT_TRUE(PollNetworkUntil([&] { return Server(slot)->m_clientCount == 1; }));
        EXPECT_EQ(consoles.Count("Client(-1) Connected: ::ffff:127.0.0.1\n"), 1u);
        EXPECT_EQ(ReadPolling(client.Get(), kGreetingBytes.size(), 2000), kGreetingBytes);
        EXPECT_TRUE(WriteAll(client.Get(), kAnswerBytes));
        EXPECT_TRUE(PollNetworkUntil([&] { return consoles.Count("Debugger connected\n") == 1; }));
        EXPECT_EQ(ReadPolling(client.Get(), kConfirmationBytes.size(), 2000), kConfirmationBytes);
        return client;
    }
};

TEST_F(DebugLinkServerTest, ADebuggerLogsInWithoutASlotOrEventsAndLeavesDisconnected) {
    const int32_t server = OpenServer(eSocketType_tcp, 1, false, true);
    // The recorder has to exist before LogIn, which counts the lines printed while the client
    // connects.
    RecordingConsoles consoles;
    ScopedFd client = LogIn(server, consoles);
    EXPECT_TRUE(g_DebuggerState.attached);
    EXPECT_TRUE(Clients(server).empty()) << "a debugger has no slot";
    EXPECT_TRUE(PumpNetworkEvents().empty()) << "a debugger raises no events";

    // Assigning an empty ScopedFd closes the client's descriptor, which the server then finds out
    // by polling.
    client = ScopedFd();
    ASSERT_TRUE(PollNetworkUntil([&] { return Server(server)->m_clientCount == 0; }));
    EXPECT_EQ(consoles.Count("Debugger disconnected\n"), 1u);
    EXPECT_EQ(consoles.Count("Client(-1) Disconnected: ::ffff:127.0.0.1\n"), 1u);
    EXPECT_FALSE(g_DebuggerState.attached);
    EXPECT_TRUE(PumpNetworkEvents().empty());
}

TEST_F(DebugLinkServerTest, TheKeepAliveIsAnsweredAndOtherCommandsAreReported) {
    const int32_t server = OpenServer(eSocketType_tcp, 1, false, true);
    RecordingConsoles consoles;
    ScopedFd client = LogIn(server, consoles);
    // The second round shows that the first packet was taken whole: any of its 44 bytes left over
    // would be read as the start of the next one.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(WriteAll(client.Get(), DebugPacket(kDebugCommandKeepAlive)));
        EXPECT_EQ(ReadPolling(client.Get(), 16, 2000), Words({kDebugPacketMarker, 16, 15, 0xFFFFFFFFu})) << round;
    }
    ASSERT_TRUE(WriteAll(client.Get(), DebugPacket(5)));
    ASSERT_TRUE(PollNetworkUntil([&] { return consoles.Count("ProcessDebugPacket called with unknown command 5\n") == 1; }));
    // The console line shows the packet has been handled, so a short wait of 100 ms is enough
    // here. It would also turn up surplus bytes from the keep-alive replies.
    EXPECT_TRUE(ReadPolling(client.Get(), 1, 100).empty()) << "no reply";
    EXPECT_TRUE(PumpNetworkEvents().empty());
}

TEST_F(DebugLinkServerTest, ClosingTheServerFreesItsDebugger) {
    const int32_t server = OpenServer(eSocketType_tcp, 1, false, true);
    RecordingConsoles consoles;
    ScopedFd client = LogIn(server, consoles);
    FreeSocket(server);
    // Nothing polls the network between FreeSocket and these checks, so the debugger has to be
    // disconnected within the call itself.
    EXPECT_EQ(consoles.Count("Debugger disconnected\n"), 1u);
    EXPECT_FALSE(g_DebuggerState.attached);
    EXPECT_TRUE(SeesEndOfStream(client.Get(), 2000));
}

TEST_F(DebugLinkServerTest, AWrongAnswerDropsTheDebuggerWithoutConnectingIt) {
    const int32_t server = OpenServer(eSocketType_tcp, 1, false, true);
    RecordingConsoles consoles;
    // LogIn can't be used here, since it expects the confirmation; these steps repeat it up to the
    // greeting.
    ScopedFd client = ConnectLoopback(PortOf(server));
    ASSERT_TRUE(PollNetworkUntil([&] { return Server(server)->m_clientCount == 1; }));
    EXPECT_EQ(ReadPolling(client.Get(), kGreetingBytes.size(), 2000), kGreetingBytes);
    ASSERT_TRUE(WriteAll(client.Get(), Words({kClientSignature1, kClientSignature2, 15, 0})));
    ASSERT_TRUE(PollNetworkUntil([&] { return Server(server)->m_clientCount == 0; }));
    EXPECT_EQ(consoles.Count("ERROR: login failed\n"), 1u);
    // Part of a line is enough to match, so this rules out both the connected and the disconnected
    // message.
    EXPECT_EQ(consoles.Count("Debugger"), 0u);
    EXPECT_FALSE(g_DebuggerState.attached);
}

} // namespace
