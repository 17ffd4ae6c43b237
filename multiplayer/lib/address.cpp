#include "multiplayer/lib/address.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <charconv>
#include <cstring>
#include <string>

#include "multiplayer/lib/log.h"

namespace rollback {

namespace {

GetAddrInfoFn g_resolver = ::getaddrinfo;

// Longer than any host name and port: such a text is refused before it is read any further.
constexpr size_t kMaxAddressText = 1024;

// A host is any non-empty text without a line end ('\n' or '\r'): a dotted address needs no rule of
// its own, since the resolver reads it as it reads a name.
bool IsHostText(const char* first, const char* last) {
    if (first == last) return false;
    for (const char* c = first; c != last; c++) {
        if (*c == '\n' || *c == '\r') return false;
    }
    return true;
}

bool IsDecimal(const char* first, const char* last) {
    if (first == last) return false;
    for (const char* c = first; c != last; c++) {
        if (*c < '0' || *c > '9') return false;
    }
    return true;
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
    const size_t length = strlen(text);
    if (length > kMaxAddressText || !IsHostText(text, text + length)) {
        Log("Error parsing address: %s\n", text);
        return false;
    }
    uint32_t address = 0;
    if (!ResolveHost(text, &address)) return false;
    *out = address;
    Log("ParseAddress r - addr: %d, port: %d\n", AddressAsInt(address), -1);
    return true;
}

bool ParseAddress(const char* text, uint32_t* outAddress, uint16_t* outPort) {
    // "host:port": one colon, a host of any characters but a colon before it, decimal digits after it.
    const size_t length = strlen(text);
    if (length > kMaxAddressText) return false;
    const char* colon = strchr(text, ':');
    if (colon == nullptr || colon == text || !IsDecimal(colon + 1, text + length)) return false;
    uint32_t address = 0;
    if (!ResolveHost(std::string(text, colon).c_str(), &address)) return false;
    // A port too long for the conversion is a bad address, not an error thrown out of the library.
    const char* first = colon + 1;
    const char* last = text + length;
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
