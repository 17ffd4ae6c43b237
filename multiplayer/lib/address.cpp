#include "multiplayer/lib/address.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <charconv>
#include <cstring>
#include <regex>
#include <string>

#include "multiplayer/lib/log.h"

namespace rollback {

namespace {

GetAddrInfoFn g_resolver = ::getaddrinfo;

// Longer than any host name and port: such a text is refused before the regular expression, whose
// matcher recurses once per character and would run out of stack on a long enough text.
constexpr size_t kMaxAddressText = 1024;

// Whether the whole text matches; false (never an exception) for a text too long to try.
bool MatchAddress(const char* text, std::cmatch& match, const std::regex& pattern) {
    if (strlen(text) > kMaxAddressText) return false;
    try {
        return std::regex_match(text, match, pattern);
    } catch (const std::regex_error&) {
        return false;
    }
}

// The address read as a signed 32-bit number, as the success line prints it.
int32_t AddressAsInt(uint32_t address) {
    int32_t value;
    memcpy(&value, &address, sizeof value);
    return value;
}

} // namespace

GetAddrInfoFn SetAddressResolver(GetAddrInfoFn resolver) {
    GetAddrInfoFn previous = g_resolver;
    g_resolver = resolver != nullptr ? resolver : ::getaddrinfo;
    return previous;
}

bool ResolveHost(const char* name, uint32_t* out) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    const int error = g_resolver(name, nullptr, &hints, &result);
    if (error != 0 || result == nullptr) {
        Log("Failed getting address info for: %s. Error code: %d\n", name, error);
        return false;
    }
    sockaddr_in address{};
    memcpy(&address, result->ai_addr, sizeof address);
    *out = address.sin_addr.s_addr;
    freeaddrinfo(result);
    return true;
}

bool ParseHostAddress(const char* text, uint32_t* out) {
    static const std::regex pattern(R"(^(\d{1,3}(?:\.\d{1,3}){3}|.+)$)", std::regex::ECMAScript);
    std::cmatch match;
    if (!MatchAddress(text, match, pattern)) {
        Log("Error parsing address: %s\n", text);
        return false;
    }
    uint32_t address = 0;
    if (!ResolveHost(match.str(1).c_str(), &address)) return false;
    *out = address;
    Log("ParseAddress r - addr: %d, port: %d\n", AddressAsInt(address), -1);
    return true;
}

bool ParseAddress(const char* text, uint32_t* outAddress, uint16_t* outPort) {
    static const std::regex pattern(R"(^(\d{1,3}(?:\.\d{1,3}){3}|[^:]+):(\d+)$)", std::regex::ECMAScript);
    std::cmatch match;
    if (!MatchAddress(text, match, pattern)) return false;
    uint32_t address = 0;
    if (!ResolveHost(match.str(1).c_str(), &address)) return false;
    // A port too long for the conversion is a bad address, not an error thrown out of the library.
    const char* first = match[2].first;
    const char* last = match[2].second;
    unsigned long port = 0;
    const auto [end, error] = std::from_chars(first, last, port);
    if (error != std::errc() || end != last) {
        Log("Error parsing port: %s\n", text);
        return false;
    }
    *outAddress = address;
    *outPort = uint16_t(port);
    Log("ParseAddress r - addr: %d, port: %d\n", AddressAsInt(address), int(*outPort));
    return true;
}

} // namespace rollback
