// The socket table, opening sockets, name resolution and address text.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Networking/Sockets/qxSocketM.h"
#include "Files/Networking/qxSocket.h"
#include "Files/Run/Run_Frame.h"
#include "support/FakeResolver.h"
#include "support/LoopbackSockets.h"
#include "support/RecordingConsoles.h"

namespace {

// The table is global, so each test starts from an empty one. The tests count on that when they
// expect the first allocation to give 0.
class SocketTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string why = DualStackUnavailableReason();
        if (!why.empty()) GTEST_SKIP() << why;
        Socket_FreeAll();
    }
    void TearDown() override { Socket_FreeAll(); }
};

int32_t InUse() {
    int32_t n = 0;
    for (const SocketSlot& slot : SocketTable) n += slot.inUse != 0 ? 1 : 0;
    return n;
}

TEST_F(SocketTableTest, AllocationTakesTheLowestFreeSlot) {
    EXPECT_EQ(SocketTable_Alloc(), 0);
    EXPECT_EQ(SocketTable_Alloc(), 1);
    EXPECT_EQ(SocketTable_Alloc(), 2);
    // Slots 0 to 2 are taken, so freeing 1 leaves a gap. The next allocation fills it before going
    // on to 3, which means an id may soon stand for another socket.
    FreeSocket(1);
    EXPECT_EQ(SocketTable[1].inUse, 0);
    EXPECT_EQ(SocketTable_Alloc(), 1);
    EXPECT_EQ(SocketTable_Alloc(), 3);
}

TEST_F(SocketTableTest, AFullTableGivesMinusOne) {
    // ASSERT stops at the first wrong index instead of reporting one failure for each remaining
    // slot.
    for (int32_t i = 0; i < kSocketTableSize; ++i) ASSERT_EQ(SocketTable_Alloc(), i);
    EXPECT_EQ(SocketTable_Alloc(), -1);
    // Slot 700 is now the one free place, so the search has to pass all the occupied slots before
    // it.
    FreeSocket(700);
    EXPECT_EQ(SocketTable_Alloc(), 700);
}

TEST_F(SocketTableTest, AnIndexOutsideTheTableIsReported) {
    RecordingSlot main(g_MainConsole);
    // Both sides of the range are refused with a message and without touching the table. A valid
    // but unused index is treated differently: the next test expects silence.
    FreeSocket(1024);
    FreeSocket(-1);
    EXPECT_EQ(main.Text(), "FreeSocket: Specified socket 1024 invalid\nFreeSocket: Specified socket -1 invalid\n");
}

TEST_F(SocketTableTest, FreeingAFreeSlotDoesNothing) {
    ASSERT_EQ(SocketTable_Alloc(), 0);
    RecordingSlot main(g_MainConsole);
    FreeSocket(5);
    EXPECT_EQ(InUse(), 1);
    EXPECT_EQ(main.Text(), "");
}

TEST_F(SocketTableTest, FreeAllClosesEverySocketAndEmptiesEverySlot) {
    // The numbers are copied because Socket_FreeAll destroys the sockets, after which their
    // m_socket can no longer be read.
    int descriptors[3];
    for (int i = 0; i < 3; ++i) {
        const int32_t index = SocketTable_Alloc();
        auto* socket = new qxSocket(i == 1 ? eSocketType_udp : eSocketType_tcp);
        socket->AllocReceiveBuffer(kSocketReceiveBufferSize);
        ASSERT_EQ(socket->Init(), 0);
        descriptors[i] = socket->m_socket;
        SocketTable[index].socket = socket;
    }
    Socket_FreeAll();
    EXPECT_EQ(InUse(), 0);
    for (const SocketSlot& slot : SocketTable) EXPECT_EQ(slot.socket, nullptr);
    // F_GETFD fails for a descriptor that is not open, so -1 proves the close without reading from
    // the socket.
    for (int fd : descriptors) EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "descriptor " << fd << " still open";
}

TEST_F(SocketTableTest, FreeSocketByPointerFindsTheSlot) {
    // Occupies slot 0, so the socket lands in slot 1 and a result of 0 cannot pass by accident.
    SocketTable_Alloc();
    const int32_t index = SocketTable_Alloc();
    auto* socket = new qxSocket(eSocketType_tcp);
    SocketTable[index].socket = socket;
    // The socket is released together with its slot, so the pointer must not be used after this.
    EXPECT_EQ(FreeSocketByPointer(socket), index);
    EXPECT_EQ(SocketTable[index].inUse, 0);
    // Lives on the stack and is not in the table. The lookup has to return -1 and leave it alone,
    // since its destructor runs at the end of the test.
    qxSocket stranger(eSocketType_tcp);
    EXPECT_EQ(FreeSocketByPointer(&stranger), -1);
}

// For a type that does not open, sockType is not looked at and is given as 0.
struct InitCase {
    int32_t type;
    bool opens;
    int sockType;
};

class SocketInitTest : public SocketTableTest, public ::testing::WithParamInterface<InitCase> {};

TEST_P(SocketInitTest, OnlyTheFourOpenableTypesGetADualStackNonBlockingDescriptor) {
    const InitCase c = GetParam();
    qxSocket socket(c.type);
    const int32_t result = socket.Init();
    if (!c.opens) {
        EXPECT_EQ(result, -1);
        EXPECT_EQ(socket.m_socket, -1);
        return;
    }
    EXPECT_EQ(result, 0);
    ASSERT_GE(socket.m_socket, 0);
    // The starting values are ones the checks reject, so a getsockopt call that fails cannot pass
    // unnoticed.
    int family = 0, type = 0, v6only = 1;
    socklen_t length = sizeof family;
    getsockopt(socket.m_socket, SOL_SOCKET, SO_DOMAIN, &family, &length);
    // getsockopt writes the actual size back into length, so it is set anew before each call.
    length = sizeof type;
    getsockopt(socket.m_socket, SOL_SOCKET, SO_TYPE, &type, &length);
    length = sizeof v6only;
    getsockopt(socket.m_socket, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, &length);
    EXPECT_EQ(family, AF_INET6);
    EXPECT_EQ(type, c.sockType);
    EXPECT_EQ(v6only, 0);
    EXPECT_NE(fcntl(socket.m_socket, F_GETFL) & O_NONBLOCK, 0);
    timeval t{};
    length = sizeof t;
    getsockopt(socket.m_socket, SOL_SOCKET, SO_RCVTIMEO, &t, &length);
    // Seconds and microseconds are brought to milliseconds: 0 s and 120000 µs give 120.
    EXPECT_EQ(t.tv_sec * 1000 + t.tv_usec / 1000, 120) << "the stored read time-out, in milliseconds";
}

INSTANTIATE_TEST_SUITE_P(Types, SocketInitTest,
                         ::testing::Values(InitCase{0, true, SOCK_STREAM}, InitCase{1, true, SOCK_DGRAM},
                                           InitCase{6, true, SOCK_STREAM}, InitCase{7, true, SOCK_STREAM},
                                           InitCase{3, false, 0}, InitCase{4, false, 0}, InitCase{5, false, 0}));

TEST_F(SocketTableTest, LocalhostResolvesToTheIPv4LoopbackTextWithoutAskingForTheName) {
    // The table of names is empty, yet the lookup succeeds, because the name is exchanged for its
    // number before the resolver is asked.
    ScopedFakeResolver resolver;
    char text[64];
    ASSERT_TRUE(Socket_ResolveToText("localhost", text, sizeof text));
    EXPECT_STREQ(text, "127.0.0.1");
    ASSERT_FALSE(resolver.Asked().empty());
    EXPECT_EQ(resolver.Asked()[0], "127.0.0.1") << "the resolver gets the number";
    EXPECT_EQ(std::count(resolver.Asked().begin(), resolver.Asked().end(), "localhost"), 0);
}

TEST_F(SocketTableTest, NamesResolveThroughTheResolverTable) {
    ScopedFakeResolver resolver({{"game.test", "127.0.0.1"}, {"six.test", "::1"}});
    // An IPv4 result has two forms: Socket_Resolve stores it mapped into IPv6, ready for the
    // dual-stack descriptors, while Socket_ResolveToText strips the prefix again. A true IPv6
    // address is the same in both.
    const struct {
        const char* host;
        const char* address; // of the resolved IPv6 address
        const char* text;    // Socket_ResolveToText
    } cases[] = {
        {"game.test", "::ffff:127.0.0.1", "127.0.0.1"},
        {"six.test", "::1", "::1"},
        {"127.0.0.1", "::ffff:127.0.0.1", "127.0.0.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        sockaddr_in6 address{};
        ASSERT_TRUE(Socket_Resolve(c.host, &address));
        EXPECT_EQ(address.sin6_family, AF_INET6);
        char text[64];
        ASSERT_NE(inet_ntop(AF_INET6, &address.sin6_addr, text, sizeof text), nullptr);
        EXPECT_STREQ(text, c.address);
        ASSERT_TRUE(Socket_ResolveToText(c.host, text, sizeof text));
        EXPECT_STREQ(text, c.text);
    }
    // Each case resolves twice, once per function, and the resolver sees both requests, so no
    // answer is cached.
    EXPECT_EQ(std::count(resolver.Asked().begin(), resolver.Asked().end(), "game.test"), 2);
}

TEST_F(SocketTableTest, AnUnknownNameIsReportedAndKeptAsTheLastError) {
    ScopedFakeResolver resolver;
    RecordingSlot main(g_MainConsole);
    // Cleared first, so an error left by an earlier test cannot satisfy the check below.
    g_network_last_error = 0;
    sockaddr_in6 address{};
    EXPECT_FALSE(Socket_Resolve("no-such-host.test", &address));
    char text[64];
    EXPECT_FALSE(Socket_ResolveToText("no-such-host.test", text, sizeof text));
    EXPECT_EQ(g_network_last_error, EAI_NONAME);
    const std::string line = "getaddrinfo(no-such-host.test) - failed with error " + std::to_string(EAI_NONAME) +
                             " (" + gai_strerror(EAI_NONAME) + ")\n";
    EXPECT_EQ(main.Text(), line + line);
    EXPECT_EQ(resolver.Asked(), (std::vector<std::string>{"no-such-host.test", "no-such-host.test"}));
}

sockaddr_in6 V6(const char* text, uint32_t scope) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    inet_pton(AF_INET6, text, &a.sin6_addr);
    a.sin6_scope_id = scope;
    return a;
}

TEST(SocketAddressText, EachFamilyAndForm) {
    struct Case {
        const char* name;
        sockaddr_storage address;
        const char* text;
        bool ok;
    };
    // sockaddr_storage is large enough for each family, so IPv4 and IPv6 cases fit in one table.
    // The bytes are copied instead of casting the pointer, and the rest stays zero.
    auto store = [](const auto& a) {
        sockaddr_storage s{};
        memcpy(&s, &a, sizeof a);
        return s;
    };
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    inet_pton(AF_INET, "10.1.2.3", &v4.sin_addr);
    sockaddr_storage unix{};
    unix.ss_family = AF_UNIX;
    // The scope is written as %3 for the link-local address, where it is needed to pick the
    // interface, and left out for the global one although 4 is set.
    const Case cases[] = {
        {"IPv4-mapped", store(V6("::ffff:192.168.7.9", 0)), "192.168.7.9", true},
        {"link-local with scope", store(V6("fe80::1", 3)), "fe80::1%3", true},
        {"loopback", store(V6("::1", 0)), "::1", true},
        {"global IPv6 ignores scope", store(V6("2001:db8::5", 4)), "2001:db8::5", true},
        {"AF_INET", store(v4), "10.1.2.3", true},
        {"other family", unix, "", false},
    };
    for (const Case& c : cases) {
        // Filled beforehand so that the failing case proves the text is emptied, not merely left
        // as it was.
        char text[64] = "junk";
        EXPECT_EQ(SocketAddress_ToText(reinterpret_cast<const sockaddr*>(&c.address), text, sizeof text), c.ok)
            << c.name;
        EXPECT_STREQ(text, c.text) << c.name;
    }
}

TEST_F(SocketTableTest, PeerNameOfAnIPv4ClientIsTheMappedForm) {
    ScopedFd peer, accepted;
    ASSERT_TRUE(MakeTcpPair(&peer, &accepted));
    qxSocket socket(accepted.Release(), eSocketType_tcp, true);
    socket.ReadPeerName();
    EXPECT_STREQ(socket.m_address, "::ffff:127.0.0.1");
    // m_otherPort is the port the peer connected from, in the same byte order LocalPort gives.
    EXPECT_EQ(socket.m_otherPort, LocalPort(peer.Get()));
    // A socket built around an existing descriptor has its receive buffer at once, without the
    // AllocReceiveBuffer call made for sockets built from a type.
    EXPECT_EQ(socket.m_recvSize, kAcceptedReceiveBufferSize);
}

TEST(NetworkPoll, TheRuntimesFramePollsTheSockets) {
    // Puts the default calls back first, so the check sees the runtime's own wiring. The pointer
    // is compared and not called.
    Frame_ResetCalls();
    EXPECT_EQ(g_FrameCalls.networkPoll, &Network_Poll);
}

TEST(NetworkStatus, ThisPlatformIsAlwaysConnected) {
    EXPECT_EQ(Network_Status(), 2);
}

} // namespace
