/*
 * Tests how text becomes an IPv4 address and port, checking the result, the log text and the
 * resolver calls together. Most tests install a replacement resolver through ScopedResolver, and
 * the replacement records the names it is asked for in g_asked. RollbackLogLines runs a lambda and
 * returns what was logged meanwhile, so an expected empty string means silence. Because g_asked
 * and the installed resolver are global, a test that loops over cases and counts lookups has to
 * clear the list between them.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>

#include <cstring>
#include <string>
#include <vector>

#include "multiplayer/lib/address.h"
#include "support/RollbackLibrary.h"

namespace address_test {

using namespace rollback;

// Resolvers the tests put in place of getaddrinfo. No name reaches the machine's resolver: the
// mapped names resolve their numeric address through the real getaddrinfo (numbers only), so that
// the list handed back is one freeaddrinfo releases.
std::vector<std::string> g_asked;

// Leaves the result pointer unset, so a caller must neither read nor free a list after this
// failure. The -2 reappears in the expected log lines.
int FailWithMinusTwo(const char* node, const char*, const addrinfo*, addrinfo**) {
    g_asked.push_back(node);
    return -2;
}

// The hints are copied because they arrive const and need one more flag. With AI_NUMERICHOST, a
// node that is not a numeric address fails at once instead of being looked up.
int MapNames(const char* node, const char* service, const addrinfo* hints, addrinfo** result) {
    g_asked.push_back(node);
    const char* numeric = strcmp(node, "relay.test") == 0 ? "192.0.2.44" : node;
    addrinfo numericHints = *hints;
    numericHints.ai_flags |= AI_NUMERICHOST;
    return getaddrinfo(numeric, service, &numericHints, result);
}

// Relies on SetAddressResolver returning the resolver it replaces. Restoring in the destructor
// also covers a test that a failed ASSERT leaves early.
class ScopedResolver {
public:
    explicit ScopedResolver(GetAddrInfoFn resolver) : m_saved(SetAddressResolver(resolver)) {
        g_asked.clear();
    }
    ~ScopedResolver() { SetAddressResolver(m_saved); }

private:
    GetAddrInfoFn m_saved;
};

uint32_t Address(const char* dotted) {
    return inet_addr(dotted);
}

TEST(RollbackAddress, HostAddressesParseIntoNetworkOrder) {
    ScopedResolver resolver(MapNames);
    const struct {
        const char* text;
        // The last address has all bits set, a value often used to signal an error, so it shows
        // that success is told by the return value and not by the address.
        const char* expected;
    } cases[] = {{"10.0.0.7", "10.0.0.7"},
                 {"127.0.0.1", "127.0.0.1"},
                 {"relay.test", "192.0.2.44"},
                 {"255.255.255.255", "255.255.255.255"}};
    for (const auto& c : cases) {
        uint32_t out = 0;
        std::string lines = RollbackLogLines([&] { EXPECT_TRUE(ParseHostAddress(c.text, &out)) << c.text; });
        EXPECT_EQ(out, Address(c.expected)) << c.text;
        int32_t asInt;
        memcpy(&asInt, &out, sizeof asInt);
        EXPECT_EQ(lines, "ParseAddress r - addr: " + std::to_string(asInt) + ", port: -1\n") << c.text;
    }
    uint32_t out = 0;
    ASSERT_TRUE(ParseHostAddress("10.0.0.7", &out));
    // Comparing bytes in memory pins the network order whatever the machine's own byte order.
    const uint8_t bytes[] = {10, 0, 0, 7};
    EXPECT_EQ(memcmp(&out, bytes, 4), 0);
}

// No ScopedResolver here, so the test depends on the machine mapping localhost to 127.0.0.1.
TEST(RollbackAddress, LocalhostResolvesFromTheHostsFile) {
    uint32_t out = 0;
    ASSERT_TRUE(ParseHostAddress("localhost", &out));
    EXPECT_EQ(out, Address("127.0.0.1"));
    uint16_t port = 0;
    ASSERT_TRUE(ParseAddress("localhost:70000", &out, &port));
    EXPECT_EQ(port, 70000 % 65536); // the port keeps its low 16 bits
    EXPECT_EQ(port, 4464);
}

TEST(RollbackAddress, HostAddressFailuresAreLogged) {
    ScopedResolver resolver(FailWithMinusTwo);
    const struct {
        std::string text;
        std::string line; // "" for none
        bool resolves;    // whether the resolver is asked
    } cases[] = {
        {"", "Error parsing address: \n", false},
        {"a\nb", "Error parsing address: a\nb\n", false}, // no line end in a host
        {"a\rb", "Error parsing address: a\rb\n", false},
        {"\n", "Error parsing address: \n\n", false},
        // Any other text is a name for the resolver, a colon or a space included.
        {"a b", "Failed getting address info for: a b. Error code: -2\n", true},
        {"a:7000", "Failed getting address info for: a:7000. Error code: -2\n", true},
        {"1.2.3", "Failed getting address info for: 1.2.3. Error code: -2\n", true},
        {"no.such.host", "Failed getting address info for: no.such.host. Error code: -2\n", true},
        // Longer than any host: refused before it is read.
        {std::string(200000, 'h'), "Error parsing address: " + std::string(200000, 'h') + "\n", false},
    };
    for (const auto& c : cases) {
        // The ScopedResolver cleared the list once at the start; without this the count would add
        // up over the cases.
        g_asked.clear();
        // A recognisable value, so that any write on the failing path shows up.
        uint32_t out = 0xdeadbeef;
        std::string lines = RollbackLogLines([&] { EXPECT_FALSE(ParseHostAddress(c.text.c_str(), &out)); });
        EXPECT_EQ(lines, c.line) << c.text.substr(0, 20);
        EXPECT_EQ(out, 0xdeadbeefu) << "untouched on failure";
        EXPECT_EQ(g_asked.size(), c.resolves ? 1u : 0u) << c.text.substr(0, 20);
    }
}

TEST(RollbackAddress, ResolveHostFailsWithTheResolverLineOnly) {
    ScopedResolver resolver(FailWithMinusTwo);
    uint32_t out = 0;
    std::string lines = RollbackLogLines([&] { EXPECT_FALSE(ResolveHost("nowhere", &out)); });
    EXPECT_EQ(lines, "Failed getting address info for: nowhere. Error code: -2\n");
    // Needs no guard of its own: the destructor above restores the resolver that was in place
    // before the test, however often it is swapped in between.
    SetAddressResolver(MapNames);
    lines = RollbackLogLines([&] { EXPECT_TRUE(ResolveHost("relay.test", &out)); });
    EXPECT_EQ(out, Address("192.0.2.44"));
    EXPECT_EQ(lines, "") << "no success line";
}

TEST(RollbackAddress, AddressesWithPorts) {
    // The "a\nb" row expects -2 from MapNames too: getaddrinfo answers a non-numeric node with
    // EAI_NONAME, which is -2 in glibc.
    ScopedResolver resolver(MapNames);
    // Text of the wrong shape fails silently: it needs a host, one colon and then ASCII digits up
    // to the end. A port too large for 16 bits still succeeds, so 65536 gives 0, but one too long
    // to convert fails with a log line.
    const struct {
        const char* text;
        bool ok;
        const char* address;
        uint16_t port;
        const char* line; // the log line of a failure, "" for none
    } cases[] = {
        {"10.0.0.7:7000", true, "10.0.0.7", 7000, ""},
        {"relay.test:443", true, "192.0.2.44", 443, ""},
        {"10.0.0.7:65535", true, "10.0.0.7", 65535, ""},
        {"10.0.0.7:65536", true, "10.0.0.7", 0, ""},
        {"10.0.0.7:0007", true, "10.0.0.7", 7, ""},
        {"10.0.0.7", false, nullptr, 0, ""},
        {"10.0.0.7:", false, nullptr, 0, ""},
        {":7000", false, nullptr, 0, ""},
        {"10.0.0.7:-1", false, nullptr, 0, ""},
        {"10.0.0.7:70a", false, nullptr, 0, ""},
        {"a:b:7000", false, nullptr, 0, ""},
        {"10.0.0.7:7000:", false, nullptr, 0, ""},
        {"10.0.0.7:+7", false, nullptr, 0, ""},
        {"10.0.0.7: 7", false, nullptr, 0, ""},
        {"10.0.0.7:7 ", false, nullptr, 0, ""},
        {"10.0.0.7:7000\n", false, nullptr, 0, ""},
        {"10.0.0.7:\xd9\xa3", false, nullptr, 0, ""}, // a digit outside ASCII is no digit
        // The host before the colon is any text but a colon, a line end included: the resolver refuses it.
        {"a\nb:7000", false, nullptr, 0, "Failed getting address info for: a\nb. Error code: -2\n"},
        {"", false, nullptr, 0, ""},
        // Too long for the conversion: refused, not thrown out of the library.
        {"1:99999999999999999999", false, nullptr, 0, "Error parsing port: 1:99999999999999999999\n"},
    };
    for (const auto& c : cases) {
        uint32_t address = 0x11111111;
        uint16_t port = 0x2222;
        bool ok = false;
        std::string lines = RollbackLogLines([&] { ok = ParseAddress(c.text, &address, &port); });
        ASSERT_EQ(ok, c.ok) << c.text;
        if (!c.ok) {
            EXPECT_EQ(lines, c.line) << c.text;
            EXPECT_EQ(address, 0x11111111u) << c.text;
            EXPECT_EQ(port, 0x2222) << c.text;
            continue;
        }
        EXPECT_EQ(address, Address(c.address)) << c.text;
        EXPECT_EQ(port, c.port) << c.text;
        int32_t asInt;
        memcpy(&asInt, &address, sizeof asInt);
        EXPECT_EQ(lines, "ParseAddress r - addr: " + std::to_string(asInt) +
                             ", port: " + std::to_string(c.port) + "\n")
            << c.text;
    }
}

// Unlike ParseHostAddress, which echoes overlong text in its error line, ParseAddress logs nothing
// here.
TEST(RollbackAddress, AnOverlongAddressWithAPortIsRefused) {
    ScopedResolver resolver(MapNames);
    const std::string text = std::string(200000, 'h') + ":7000";
    uint32_t address = 0;
    uint16_t port = 0;
    EXPECT_EQ(RollbackLogLines([&] { EXPECT_FALSE(ParseAddress(text.c_str(), &address, &port)); }), "");
    EXPECT_TRUE(g_asked.empty());
}

TEST(RollbackAddress, TextsOfUpTo1024CharactersAreRead) {
    ScopedResolver resolver(FailWithMinusTwo);
    // One length below the limit, one at it and one past it.
    for (const size_t length : {size_t(1023), size_t(1024), size_t(1025)}) {
        const bool read = length <= 1024;
        g_asked.clear();
        uint32_t address = 0;
        const std::string host(length, 'h');
        const std::string hostLine = read ? "Failed getting address info for: " + host + ". Error code: -2\n"
                                          : "Error parsing address: " + host + "\n";
        EXPECT_EQ(RollbackLogLines([&] { EXPECT_FALSE(ParseHostAddress(host.c_str(), &address)); }), hostLine)
            << length;
        EXPECT_EQ(g_asked.size(), read ? 1u : 0u) << length;

        g_asked.clear();
        uint16_t port = 0;
        // ":7000" takes five characters, so the whole text has the tested length. At 1025 the host
        // is just 1020 long and would pass alone, which shows that the limit counts the port as
        // well.
        const std::string withPort = std::string(length - 5, 'h') + ":7000";
        EXPECT_FALSE(ParseAddress(withPort.c_str(), &address, &port)) << length;
        // An ASSERT, because the next check reads g_asked[0], which must exist.
        ASSERT_EQ(g_asked.size(), read ? 1u : 0u) << length;
        if (read) {
            EXPECT_EQ(g_asked[0], std::string(length - 5, 'h'));
        }
    }
}

TEST(RollbackAddress, AnAddressWithAPortFailsWhenItsHostDoesNotResolve) {
    ScopedResolver resolver(FailWithMinusTwo);
    uint32_t address = 0;
    uint16_t port = 0;
    std::string lines =
        RollbackLogLines([&] { EXPECT_FALSE(ParseAddress("gone.test:7000", &address, &port)); });
    EXPECT_EQ(lines, "Failed getting address info for: gone.test. Error code: -2\n");
    // The resolver gets the host with the colon and port already cut off.
    EXPECT_EQ(g_asked, std::vector<std::string>{"gone.test"});
}

} // namespace address_test
