// Broadcast, multicast membership and the interface watcher. The membership and send logic runs on
// fake interface sets with the system calls recorded; the real datagrams go only inside a private
// network namespace (loopback and a veth pair), so nothing leaves the machine.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <errno.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "Files/IO/AsyncRequest.h"
#include "Files/Networking/Netlink.h"
#include "Files/Networking/Sockets/qxSocketM.h"
#include "Files/Networking/qxSocket.h"
#include "support/LoopbackSockets.h"
#include "support/PrivateNetwork.h"
#include "support/RecordingConsoles.h"

namespace multicast_test {

namespace {

using Bytes = std::vector<uint8_t>;

// ---- recorded system calls ----

struct OptionCall {
    // Tells membership changes, made at IPPROTO_IPV6, from SO_BROADCAST, which is a socket-level
    // option; Memberships() filters on it.
    int level;
    int name;
    uint32_t index; // the interface of a membership change
};

// Holds copies of the data and the address, because the pointers handed to a send call need not
// outlive that call.
struct Sent {
    Bytes bytes;
    sockaddr_in6 to;
};

// Serves in both directions: a test fills the failure fields before the call it examines, and the
// recording functions append to options and sends. With the defaults every recorded call succeeds
// without reaching the kernel.
struct CallLog {
    std::vector<OptionCall> options;
    std::vector<Sent> sends;
    std::set<std::pair<int, uint32_t>> failingOptions; // (name, interface) that fail
    int optionError = 0;
    bool failBroadcastOption = false;
    bool realSends = false;
    bool failBroadcastSend = false;
    int sendError = 0;
    // Taken off the length that a recorded send returns, so 1 with a 4-byte payload reports 3
    // bytes sent.
    ssize_t shortBy = 0;
};
// The replaced system calls are plain function pointers with no room for a context argument, so
// they find their log here. It must point to a live CallLog before either recording function runs.
CallLog* s_calls = nullptr;

// Logs the attempt first and only then decides the outcome, so calls that are made to fail appear
// in the log as well.
int RecordingSetSockOpt(int fd, int level, int name, const void* value, socklen_t length) {
    OptionCall call{level, name, 0};
    // The length check keeps the copy from reading past a smaller option value. For any other
    // option the index stays 0.
    if (level == IPPROTO_IPV6 && length == sizeof(ipv6_mreq)) {
        ipv6_mreq request;
        memcpy(&request, value, sizeof request);
        call.index = request.ipv6mr_interface;
    }
    s_calls->options.push_back(call);
    // An SO_BROADCAST call fails through its own flag; a membership change fails only if its exact
    // pair of option name and interface is listed, so one interface can fail while others succeed.
    if ((name == SO_BROADCAST && s_calls->failBroadcastOption) ||
        s_calls->failingOptions.count({name, call.index}) != 0) {
        // Set directly before returning, so nothing in between can change it; the expected console
        // texts contain its strerror.
        errno = s_calls->optionError;
        return -1;
    }
    if (s_calls->realSends) return ::setsockopt(fd, level, name, value, length);
    return 0;
}

bool IsBroadcastAddress(const sockaddr_in6& to) {
    static const uint8_t kMapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    return memcmp(&to.sin6_addr, kMapped, 16) == 0;
}

// Compares the address alone. The interface a copy was meant for is in sin6_scope_id, which the
// tests collect separately.
bool IsAllNodes(const sockaddr_in6& to) {
    in6_addr allNodes;
    inet_pton(AF_INET6, "ff02::1", &allNodes);
    return memcmp(&to.sin6_addr, &allNodes, 16) == 0;
}

ssize_t RecordingSendTo(int fd, const void* data, size_t length, int flags, const sockaddr* to,
                        socklen_t toLength) {
    Sent sent;
    sent.bytes.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
    // Copies a whole sockaddr_in6 without looking at toLength, so the code under test must always
    // pass an IPv6 address here.
    memcpy(&sent.to, to, sizeof sent.to);
    s_calls->sends.push_back(sent);
    // Only the broadcast datagram can fail here. Multicast copies sent afterwards still succeed,
    // which is how a test sees that they are sent regardless.
    if (IsBroadcastAddress(sent.to) && s_calls->failBroadcastSend) {
        errno = s_calls->sendError;
        return -1;
    }
    if (s_calls->realSends) return ::sendto(fd, data, length, flags, to, toLength);
    return ssize_t(length) - s_calls->shortBy;
}

// ---- netlink messages ----

// One message: its header (with the length given, or the real one) and body, padded to 4 bytes.
Bytes Message(uint16_t type, const Bytes& body, uint32_t length = 0) {
    nlmsghdr header{};
    // The stated length leaves out the padding: a 5-byte body gives 16 + 5 = 21, while the
    // returned vector is padded to 24 bytes. A nonzero length argument is written as it is, so a
    // test can make the header disagree with the data.
    header.nlmsg_len = length != 0 ? length : uint32_t(sizeof header + body.size());
    header.nlmsg_type = type;
    Bytes out(sizeof header);
    memcpy(out.data(), &header, sizeof header);
    out.insert(out.end(), body.begin(), body.end());
    while (out.size() % 4 != 0) out.push_back(0);
    return out;
}

// Only the family is filled in; the other fields stay zero.
Bytes AddressBody(uint8_t family) {
    ifaddrmsg body{};
    body.ifa_family = family;
    Bytes out(sizeof body);
    memcpy(out.data(), &body, sizeof body);
    return out;
}

// Lays messages end to end, as several arrive in one netlink read. Message() has already padded
// each one, so the next header starts on a 4-byte boundary.
Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::set<uint32_t> s_fakeSet;
int s_collects = 0;
// Replaces the whole set rather than adding to it, and counts the calls so that tests can tell a
// refresh from no refresh.
void FakeCollect(std::set<uint32_t>* set) {
    ++s_collects;
    *set = s_fakeSet;
}

// Stands in for opening the netlink socket and fails as if the process had run out of descriptors.
int FailingSocket(int, int, int) {
    errno = EMFILE;
    return -1;
}

// ---- fixtures ----

class MulticastFakeTest : public ::testing::Test {
protected:
    // Everything is put back to its initial state before the two recording functions go in, so
    // leftovers of an earlier test neither reach this log nor keep the watcher started.
    void SetUp() override {
        Socket_FreeAll();
        Netlink_ResetForTest();
        NetlinkCalls_Reset();
        s_calls = &m_calls;
        g_SocketCalls.setSockOpt = &RecordingSetSockOpt;
        g_SocketCalls.sendTo = &RecordingSendTo;
        s_fakeSet.clear();
        s_collects = 0;
    }
    // Sockets are freed while the recording functions and the log are still in place, so an option
    // call made during the freeing would still find a log. s_calls is cleared last for the same
    // reason.
    void TearDown() override {
        Socket_FreeAll();
        SocketCalls_Reset();
        NetlinkCalls_Reset();
        Netlink_ResetForTest();
        s_calls = nullptr;
    }

    // A socket of the type without descriptor (the recorded calls need none), in a slot.
    qxSocket* Socket(int32_t type) {
        auto* socket = new qxSocket(type);
        const int32_t id = SocketTable_Alloc();
        // The id and the slot must agree: the socket's console messages print m_id, and the table
        // is indexed by the same number.
        socket->m_id = id;
        SocketTable[id].socket = socket;
        return socket;
    }

    // Gives joins and leaves in the order they were made, so comparing against a vector checks the
    // order as well as the content.
    std::vector<std::pair<int, uint32_t>> Memberships() const {
        std::vector<std::pair<int, uint32_t>> out;
        for (const OptionCall& c : m_calls.options) {
            if (c.level == IPPROTO_IPV6) out.push_back({c.name, c.index});
        }
        return out;
    }

    // s_calls points at this member. Assigning a fresh CallLog to it resets the log in place and
    // leaves that pointer valid.
    CallLog m_calls;
};

// The format must take an int, an unsigned and a string, in that order. The compiler cannot check
// this, since the format is not a literal here.
std::string Line(const char* format, int32_t id, uint32_t index, int error) {
    char line[256];
    snprintf(line, sizeof line, format, id, index, strerror(error));
    return line;
}

TEST_F(MulticastFakeTest, AChangedSetLeavesBeforeItJoins) {
    qxSocket* socket = Socket(eSocketType_udp);
    // Written directly instead of through a join, so the log holds only what the update itself
    // does. Going from {1, 2} to {2, 3}, interface 2 is in both sets and causes no call.
    socket->m_multicastGroups = {1, 2};
    socket->UpdateMulticastGroups({2, 3});
    const std::vector<std::pair<int, uint32_t>> expected = {{IPV6_DROP_MEMBERSHIP, 1},
                                                            {IPV6_ADD_MEMBERSHIP, 3}};
    EXPECT_EQ(Memberships(), expected);
    EXPECT_EQ(socket->m_multicastGroups, (std::set<uint32_t>{2, 3}));
}

TEST_F(MulticastFakeTest, FailedLeavesAreForgottenAndFailedJoinsNotRemembered) {
    qxSocket* socket = Socket(eSocketType_udp);
    socket->m_multicastGroups = {4, 5};
    // From {4, 5} to {5, 7, 8} the update leaves 4 and joins 7 and 8. Leaving 4 fails, yet 4 is
    // dropped from the set; joining 7 fails, so 7 is not added; 8 succeeds and 5 is untouched,
    // which gives {5, 8}.
    m_calls.failingOptions = {{IPV6_DROP_MEMBERSHIP, 4}, {IPV6_ADD_MEMBERSHIP, 7}};
    m_calls.optionError = EADDRNOTAVAIL;
    RecordingConsoles consoles;
    socket->UpdateMulticastGroups({5, 7, 8});
    EXPECT_EQ(consoles.Text(), Line("[Socket %d] Failed to leave multicast group FF02::1%%%u: %s\n",
                                    socket->m_id, 4, EADDRNOTAVAIL) +
                                   Line("[Socket %d] Failed to join multicast group FF02::1%%%u: %s\n",
                                        socket->m_id, 7, EADDRNOTAVAIL));
    EXPECT_EQ(socket->m_multicastGroups, (std::set<uint32_t>{5, 8}));
}

TEST_F(MulticastFakeTest, SwitchingMulticastJoinsTheSetOrLeavesEveryGroupOnUdpOnly) {
    g_Interfaces = {5, 6};
    qxSocket* tcp = Socket(eSocketType_tcp);
    tcp->SetMulticast(true);
    EXPECT_EQ(tcp->m_multicast, 1);
    EXPECT_TRUE(m_calls.options.empty()) << "a TCP socket only records the flag";
    EXPECT_TRUE(tcp->m_multicastGroups.empty());

    qxSocket* udp = Socket(eSocketType_udp);
    udp->SetMulticast(true);
    EXPECT_EQ(udp->m_multicastGroups, (std::set<uint32_t>{5, 6}));
    // Drops the two joins from the log, so the comparison below sees the leaves alone.
    m_calls.options.clear();
    udp->SetMulticast(false);
    EXPECT_EQ(udp->m_multicast, 0);
    const std::vector<std::pair<int, uint32_t>> expected = {{IPV6_DROP_MEMBERSHIP, 5},
                                                            {IPV6_DROP_MEMBERSHIP, 6}};
    EXPECT_EQ(Memberships(), expected);
    EXPECT_TRUE(udp->m_multicastGroups.empty());
}

TEST_F(MulticastFakeTest, BroadcastResultsAndMulticastCopies) {
    const Bytes payload = {'p', 'i', 'n', 'g'};
    const int32_t port = 6510;
    const std::string noRoute = std::string("Error sending broadcast message to 255.255.255.255:6510: ") +
                                strerror(ENETUNREACH) + "\n";
    const std::string noOption = std::string("Error setting SO_BROADCAST option: ") + strerror(EACCES) + "\n";
    // Each row sets up one outcome of Broadcast: 0 when all went out, -1 when SO_BROADCAST could
    // not be set, -2 when a send failed, and -3 when fewer bytes were taken than given. The short
    // send is the one failure without a console message.
    const struct {
        const char* name;
        bool multicast;
        bool failOption;
        bool failSend;
        ssize_t shortBy;
        int32_t result;
        size_t broadcasts;
        std::string text;
    } cases[] = {
        {"sent", false, false, false, 0, 0, 1, ""},
        {"no route, copies still sent", true, false, true, 0, -2, 1, noRoute},
        {"no SO_BROADCAST", true, true, false, 0, -1, 0, noOption},
        {"short", false, false, false, 1, -3, 1, ""},
    };
    g_Interfaces = {3, 9};
    for (const auto& c : cases) {
        // Clears the calls and failure settings of the previous row.
        m_calls = CallLog{};
        m_calls.failBroadcastOption = c.failOption;
        m_calls.optionError = EACCES;
        m_calls.failBroadcastSend = c.failSend;
        m_calls.sendError = ENETUNREACH;
        m_calls.shortBy = c.shortBy;
        // A new socket for each row, because m_broadcastEnabled stays set after a success and
        // would keep the next row from setting the option again.
        qxSocket* socket = Socket(eSocketType_udp);
        socket->m_multicast = c.multicast ? 1 : 0;
        RecordingConsoles consoles;
        EXPECT_EQ(socket->Broadcast(port, payload.data(), int32_t(payload.size())), c.result) << c.name;
        EXPECT_EQ(consoles.Text(), c.text) << c.name;
        size_t broadcasts = 0;
        std::vector<uint32_t> scopes;
        for (const Sent& s : m_calls.sends) {
            EXPECT_EQ(s.bytes, payload) << c.name << ": the data goes out unchanged";
            EXPECT_EQ(ntohs(s.to.sin6_port), port) << c.name;
            if (IsBroadcastAddress(s.to)) ++broadcasts;
            if (IsAllNodes(s.to)) scopes.push_back(s.to.sin6_scope_id);
        }
        EXPECT_EQ(broadcasts, c.broadcasts) << c.name;
        // The copies depend on m_multicast alone: both rows that have it send to 3 and 9, although
        // the broadcast failed in one and was never attempted in the other.
        EXPECT_EQ(scopes, c.multicast ? (std::vector<uint32_t>{3, 9}) : std::vector<uint32_t>{}) << c.name;
        // The flag follows the option and not the send, so it is 1 even in the row where the
        // broadcast has no route.
        EXPECT_EQ(socket->m_broadcastEnabled, c.failOption ? 0 : 1) << c.name;
    }
}

TEST_F(MulticastFakeTest, SoBroadcastIsSetOnce) {
    qxSocket* socket = Socket(eSocketType_udp);
    const uint8_t byte = 1;
    EXPECT_EQ(socket->Broadcast(9, &byte, 1), 0);
    EXPECT_EQ(socket->Broadcast(9, &byte, 1), 0);
    // The first call sets m_broadcastEnabled and the second skips the option because of it, so two
    // datagrams go out after one setsockopt.
    EXPECT_EQ(m_calls.options.size(), 1u);
    EXPECT_EQ(m_calls.sends.size(), 2u);
}

TEST_F(MulticastFakeTest, AFailedMulticastCopyIsReported) {
    g_Interfaces = {4};
    m_calls.shortBy = 0;
    qxSocket* socket = Socket(eSocketType_udp);
    socket->m_multicast = 1;
    // Here the broadcast succeeds and only the copy fails, yet the result is still -2. The lambda
    // captures nothing, which lets it convert to the plain function pointer needed here.
    g_SocketCalls.sendTo = [](int, const void*, size_t length, int, const sockaddr* to,
                              socklen_t) -> ssize_t {
        sockaddr_in6 address;
        memcpy(&address, to, sizeof address);
        if (IsAllNodes(address)) {
            errno = EHOSTUNREACH;
            return -1;
        }
        return ssize_t(length);
    };
    RecordingConsoles consoles;
    const uint8_t byte = 1;
    EXPECT_EQ(socket->Broadcast(77, &byte, 1), -2);
    EXPECT_EQ(consoles.Text(), std::string("Error sending multicast message to [FF02::1%4]:77: ") +
                                   strerror(EHOSTUNREACH) + "\n");
}

TEST_F(MulticastFakeTest, TheNetlinkWalk) {
    g_NetlinkCalls.collect = &FakeCollect;
    s_fakeSet = {11, 12};
    const Bytes added6 = Message(RTM_NEWADDR, AddressBody(AF_INET6));
    const Bytes removed6 = Message(RTM_DELADDR, AddressBody(AF_INET6));
    const Bytes added4 = Message(RTM_NEWADDR, AddressBody(AF_INET));
    // Carries the IPv6 family where an address message would, so only its type can keep it from
    // causing a refresh.
    const Bytes link6 = Message(RTM_NEWLINK, AddressBody(AF_INET6));
    // The odd-length row states 21 bytes, so the walk has to round up to 24 to find the next
    // header. A length of 15 is less than the 16-byte header, so the valid message behind it is
    // not reached. A length of 200 exceeds the 24 bytes present, so that message is not accepted.
    const struct {
        const char* name;
        Bytes data;
        bool refreshed;
    } cases[] = {
        {"IPv6 address added", added6, true},
        {"IPv6 address removed", removed6, true},
        {"IPv4 address added", added4, false},
        {"a link message", link6, false},
        {"after an odd-length message", Join({Message(RTM_NEWLINK, {1, 2, 3, 4, 5}), added6}), true},
        {"length below a header ends the walk", Join({Message(RTM_NEWLINK, {}, 15), added6}), false},
        {"length beyond the data ends the walk", Message(RTM_NEWADDR, AddressBody(AF_INET6), 200), false},
        {"no body: no family byte", Message(RTM_NEWADDR, {}), false},
        {"nothing", {}, false},
    };
    for (const auto& c : cases) {
        // Differs from s_fakeSet, so an unchanged set can be told from a refreshed one.
        g_Interfaces = {1};
        s_collects = 0;
        RecordingConsoles consoles;
        const Bytes exact(c.data); // exactly sized: a read past the end is caught under AddressSanitizer
        // The walk only reports whether a refresh is due and Netlink_ProcessMessages carries it
        // out. The single collect and single console line expected after both calls depend on that
        // split.
        EXPECT_EQ(Netlink_WalkMessages(exact.data(), exact.size()), c.refreshed) << c.name;
        EXPECT_EQ(Netlink_ProcessMessages(exact.data(), exact.size()), c.refreshed) << c.name;
        EXPECT_EQ(consoles.Text(), c.refreshed ? "Refreshing IPv6 multicast scopes...\n" : "") << c.name;
        EXPECT_EQ(s_collects, c.refreshed ? 1 : 0) << c.name;
        EXPECT_EQ(g_Interfaces, c.refreshed ? s_fakeSet : std::set<uint32_t>{1}) << c.name;
    }
}

TEST_F(MulticastFakeTest, WithoutANetlinkSocketTheSetCollectedAtStartStays) {
    g_NetlinkCalls.collect = &FakeCollect;
    g_NetlinkCalls.openSocket = &FailingSocket;
    s_fakeSet = {21, 22};
    RecordingConsoles consoles;
    Netlink_Init();
    // The second call must do nothing, even though the first got no descriptor; otherwise the
    // message and the collect would each appear twice.
    Netlink_Init();
    EXPECT_EQ(consoles.Text(), std::string("Unable to create netlink socket: ") + strerror(EMFILE) + "\n");
    EXPECT_EQ(s_collects, 1) << "the watcher starts once";
    EXPECT_TRUE(Netlink_Started());
    EXPECT_EQ(Netlink_Descriptor(), -1);
    // A poll that collected again without a descriptor would bring 99 into g_Interfaces, so the
    // check below would show it.
    s_fakeSet = {99};
    EXPECT_FALSE(Netlink_Poll());
    Network_Poll();
    EXPECT_EQ(g_Interfaces, (std::set<uint32_t>{21, 22}));

    qxSocket* socket = Socket(eSocketType_udp);
    socket->m_multicast = 1;
    const uint8_t byte = 7;
    EXPECT_EQ(socket->Broadcast(5000, &byte, 1), 0);
    std::vector<uint32_t> scopes;
    for (const Sent& s : m_calls.sends) {
        if (IsAllNodes(s.to)) scopes.push_back(s.to.sin6_scope_id);
    }
    // Multicast copies keep working without the watcher: they go to the interfaces collected at
    // the start.
    EXPECT_EQ(scopes, (std::vector<uint32_t>{21, 22}));
}

TEST_F(MulticastFakeTest, TheRealWatcherStartsOnce) {
    // Only the collecting is replaced; the netlink socket itself is opened for real.
    g_NetlinkCalls.collect = &FakeCollect;
    Netlink_Init();
    const int32_t descriptor = Netlink_Descriptor();
    EXPECT_GE(descriptor, 0) << "a netlink route socket opens here";
    Netlink_Init();
    EXPECT_EQ(Netlink_Descriptor(), descriptor);
    EXPECT_EQ(s_collects, 1);
}

// ---- real datagrams in a private network ----

class PrivateNetworkTest : public ::testing::Test {
protected:
    void SetUp() override {
        Socket_FreeAll();
        Async_FreeAll();
        Netlink_ResetForTest();
        NetlinkCalls_Reset();
    }
    void TearDown() override {
        Socket_FreeAll(); // inside the namespace, before it is left
        Async_FreeAll();
        SocketCalls_Reset();
        Netlink_ResetForTest();
        s_calls = nullptr;
    }

    // Must come before any socket is opened, because a socket stays in the network namespace in
    // which it was created.
    void Enter(bool broadcastRoute) {
        const std::string why = m_network.Enter(broadcastRoute);
        ASSERT_EQ(why, "") << "the private network for broadcast and multicast cannot start";
    }

    // A UDP socket in a slot over a descriptor bound to [::]:port (0: any) with SO_REUSEADDR.
    qxSocket* Socket(int32_t port) {
        const int fd = ::socket(AF_INET6, SOCK_DGRAM, 0);
        EXPECT_GE(fd, 0);
        const int on = 1;
        const int off = 0;
        // Has to be set before bind. It lets a second socket bind a port that is already taken,
        // which the multicast test needs for its two receivers.
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        // Also needed before bind: with IPV6_V6ONLY off, the socket can send to and receive from
        // IPv4-mapped addresses, and the broadcast address is one.
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        sockaddr_in6 any{};
        any.sin6_family = AF_INET6;
        any.sin6_addr = in6addr_any;
        any.sin6_port = htons(uint16_t(port));
        EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any), 0) << strerror(errno);
        auto* socket = new qxSocket(fd, eSocketType_udp, false);
        socket->Init();
        socket->AllocReceiveBuffer(kSocketReceiveBufferSize);
        const int32_t id = SocketTable_Alloc();
        socket->m_id = id;
        SocketTable[id].socket = socket;
        return socket;
    }

    // Whether a plain socket can send an IPv4 broadcast here.
    static bool BroadcastRouteExists() {
        // Measures with plain sockets instead of qxSocket, so the expectation does not depend on
        // the code under test. The sink gives the probe a port that is really bound.
        int32_t port = 0;
        ScopedFd sink = BoundUdpSocket("::", &port);
        ScopedFd probe = BoundUdpSocket("::", nullptr);
        const int on = 1;
        // Without this option Linux refuses the send with EACCES, which would look like a missing
        // route.
        setsockopt(probe.Get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
        sockaddr_in6 to{};
        to.sin6_family = AF_INET6;
        inet_pton(AF_INET6, "::ffff:255.255.255.255", &to.sin6_addr);
        to.sin6_port = htons(uint16_t(port));
        const uint8_t byte = 0;
        return sendto(probe.Get(), &byte, 1, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 1;
    }

    // Empty when the interface set has a multicast interface where FF02::1 can be joined; else why not.
    static std::string MulticastUnavailableReason() {
        std::set<uint32_t> set;
        Interfaces_Collect(&set);
        if (set.empty()) return "no interface with IFF_MULTICAST and an IPv6 address";
        ScopedFd test = BoundUdpSocket("::", nullptr);
        ipv6_mreq request{};
        inet_pton(AF_INET6, "ff02::1", &request.ipv6mr_multiaddr);
        // Tries only the lowest interface index in the set. The membership ends when the test
        // descriptor closes on return.
        request.ipv6mr_interface = *set.begin();
        if (setsockopt(test.Get(), IPPROTO_IPV6, IPV6_ADD_MEMBERSHIP, &request, sizeof request) != 0)
            return std::string("joining FF02::1: ") + strerror(errno);
        return "";
    }

    // Polls until every socket's datagrams were read (bounded).
    std::vector<NetworkEvent> PollEvents(const std::vector<qxSocket*>& sockets) {
        // Waits on each socket first, so that the single Network_Poll below finds the datagrams
        // already queued.
        for (qxSocket* s : sockets) WaitReadable(s->m_socket, 1, 500);
        Network_Poll();
        return PumpNetworkEvents();
    }

    // Destroyed after TearDown has run, so the sockets are closed before the namespace goes.
    PrivateNetwork m_network;
};

// A macro and not a function, because GTEST_SKIP returns from the function that contains it, and
// that has to be the test itself.
#define REQUIRE_MULTICAST()                                                                                  \
    do {                                                                                                     \
        const std::string why = MulticastUnavailableReason();                                                \
        if (!why.empty())                                                                                    \
            GTEST_SKIP() << "no multicast-capable IPv6 interface here (" << why                              \
                         << "): multicast cases skipped";                                                    \
    } while (0)

// Runs the broadcast on whichever case holds in the namespace.
void CheckBroadcast(qxSocket* sender, int receiver, int32_t port, bool route) {
    const Bytes payload = {'h', 'e', 'l', 'l', 'o'};
    RecordingConsoles consoles;
    const int32_t result = sender->Broadcast(port, payload.data(), int32_t(payload.size()));
    Bytes got;
    if (route) {
        EXPECT_EQ(result, 0);
        EXPECT_EQ(consoles.Text(), "");
        ASSERT_TRUE(RecvDatagram(receiver, 2000, &got));
        EXPECT_EQ(got, payload) << "exactly the payload, no header";
    } else {
        EXPECT_EQ(result, -2);
        EXPECT_EQ(consoles.Text(), "Error sending broadcast message to 255.255.255.255:" +
                                       std::to_string(port) + ": " + strerror(ENETUNREACH) + "\n");
        // A shorter wait than above, since this one runs its full time whenever nothing arrives,
        // as expected.
        EXPECT_FALSE(RecvDatagram(receiver, 100, &got));
    }
}

TEST_F(PrivateNetworkTest, BroadcastWithARoute) {
    Enter(true);
    // Measured as well as requested, so a namespace that was set up differently fails here and not
    // inside CheckBroadcast.
    const bool route = BroadcastRouteExists();
    EXPECT_TRUE(route) << "the namespace was given a broadcast route";
    int32_t port = 0;
    ScopedFd receiver = BoundUdpSocket("::", &port);
    CheckBroadcast(Socket(0), receiver.Get(), port, route);
}

TEST_F(PrivateNetworkTest, BroadcastWithoutARoute) {
    Enter(false);
    const bool route = BroadcastRouteExists();
    EXPECT_FALSE(route) << "the namespace has no broadcast route";
    int32_t port = 0;
    ScopedFd receiver = BoundUdpSocket("::", &port);
    CheckBroadcast(Socket(0), receiver.Get(), port, route);
}

TEST_F(PrivateNetworkTest, MulticastReachesEveryMemberOnEachInterface) {
    Enter(false);
    REQUIRE_MULTICAST();
    // Fills the set directly, with no watcher running; SetMulticast below joins whatever
    // g_Interfaces holds.
    Interfaces_Collect(&g_Interfaces);
    const std::set<uint32_t> expected = {if_nametoindex("qxv0"), if_nametoindex("qxv1")};
    ASSERT_EQ(g_Interfaces, expected);
    qxSocket* first = Socket(0);
    // The kernel picked this port for the first socket; the second binds the same number.
    const int32_t port = LocalPort(first->m_socket);
    qxSocket* second = Socket(port);
    first->SetMulticast(true);
    second->SetMulticast(true);
    EXPECT_EQ(first->m_multicastGroups, expected);
    EXPECT_EQ(second->m_multicastGroups, expected);

    qxSocket* sender = Socket(0);
    // The flag is set without SetMulticast, so the sender sends copies but joins no group itself.
    sender->m_multicast = 1;
    CallLog calls;
    // Each datagram is recorded and also really sent, so the copies can be counted on the way out
    // and checked again on arrival.
    calls.realSends = true;
    s_calls = &calls;
    g_SocketCalls.sendTo = &RecordingSendTo;
    const Bytes payload = {'m', 'c', 'a', 's', 't'};
    RecordingConsoles consoles;
    const int32_t result = sender->Broadcast(port, payload.data(), int32_t(payload.size()));
    // This namespace was requested without a broadcast route, so -2 is the usual result here, and
    // the copies must go out all the same.
    EXPECT_EQ(result, BroadcastRouteExists() ? 0 : -2)
        << "the multicast copies went whatever the broadcast gave";
    std::vector<uint32_t> scopes;
    for (const Sent& s : calls.sends) {
        if (IsAllNodes(s.to)) scopes.push_back(s.to.sin6_scope_id);
    }
    EXPECT_EQ(scopes, std::vector<uint32_t>(expected.begin(), expected.end())) << "one copy per interface";

    std::set<double> receivers;
    for (const NetworkEvent& e : PollEvents({first, second})) {
        EXPECT_EQ(e.bytes, payload);
        // A search from position 0 matches only at the start, so this requires a link-local source
        // address.
        EXPECT_EQ(e.texts.at("ip").rfind("fe80::", 0), 0u) << e.texts.at("ip");
        receivers.insert(e.numbers.at("id"));
    }
    // Compared as a set, since a member on both interfaces may hear more than one copy.
    EXPECT_EQ(receivers, (std::set<double>{double(first->m_id), double(second->m_id)}))
        << "both sockets on the port hear it";

    first->SetMulticast(false);
    EXPECT_TRUE(first->m_multicastGroups.empty());
    // Asks the kernel as well as the socket's own record: dropping a membership that no longer
    // exists has to fail.
    for (const uint32_t index : expected) {
        ipv6_mreq request{};
        inet_pton(AF_INET6, "ff02::1", &request.ipv6mr_multiaddr);
        request.ipv6mr_interface = index;
        EXPECT_NE(setsockopt(first->m_socket, IPPROTO_IPV6, IPV6_DROP_MEMBERSHIP, &request, sizeof request),
                  0)
            << "no longer a member on " << index;
    }
}

TEST_F(PrivateNetworkTest, AnAddressOnANewInterfaceIsJoinedInTheNextPoll) {
    Enter(false);
    REQUIRE_MULTICAST();
    // Comes after Enter, because a netlink socket reports changes only for the namespace it was
    // opened in.
    Netlink_Init();
    ASSERT_GE(Netlink_Descriptor(), 0);
    qxSocket* socket = Socket(0);
    socket->SetMulticast(true);
    ASSERT_EQ(socket->m_multicastGroups, g_Interfaces);
    // What the network's own start announced may still be on its way (an address is announced again
    // when its link's carrier comes up): it is taken before the new link, whose polls are counted.
    for (int i = 0; i < 50 && WaitReadable(Netlink_Descriptor(), 1, 100); ++i) Network_Poll();
    // With addrgenmode none the kernel gives these links no link-local address of its own when
    // they come up. It is set before the links go up, so the only new IPv6 address is the one
    // added below.
    for (const char* step : {"link add qxv2 type veth peer name qxv3", "link set qxv2 addrgenmode none",
                             "link set qxv3 addrgenmode none", "link set qxv2 up", "link set qxv3 up"})
        ASSERT_EQ(m_network.Ip(step), "");
    ASSERT_EQ(PrivateNetwork::WaitForCarrier("qxv2"), "");
    ASSERT_EQ(PrivateNetwork::WaitForCarrier("qxv3"), "");
    // The kernel finishes bringing the links up a little after their carrier shows (an address added
    // before that is announced again when it does, on a loaded machine): what it says meanwhile is
    // taken before the address is added.
    for (int i = 0; i < 50 && WaitReadable(Netlink_Descriptor(), 1, 100); ++i) Network_Poll();
    // Starts capturing only after the earlier announcements were taken, so refreshes they caused
    // are not counted.
    RecordingConsoles consoles;
    Network_Poll();
    EXPECT_EQ(consoles.Count("Refreshing IPv6 multicast scopes...\n"), 0u) << "no IPv6 address yet";
    // With nodad the address skips duplicate detection and is usable at once, instead of being
    // tentative for a while first.
    ASSERT_EQ(m_network.Ip("-6 addr add fe80::9/64 dev qxv2 nodad"), "");
    const uint32_t added = if_nametoindex("qxv2");
    // Ends as soon as the group is joined, and after 200 rounds at the latest. The short wait lets
    // the announcement arrive without spinning.
    for (int i = 0; i < 200 && socket->m_multicastGroups.count(added) == 0; ++i) {
        WaitReadable(Netlink_Descriptor(), 1, 10);
        Network_Poll();
    }
    EXPECT_EQ(consoles.Count("Refreshing IPv6 multicast scopes...\n"), 1u);
    EXPECT_EQ(g_Interfaces.count(added), 1u);
    // SetMulticast is not called again: the refresh inside Network_Poll has to pass the new
    // interface on to sockets that already have multicast on.
    EXPECT_EQ(socket->m_multicastGroups, g_Interfaces);
}

} // namespace

} // namespace multicast_test
