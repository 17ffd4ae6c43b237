// Host addresses given as text: a dotted IPv4 address or a host name, with or without a port.
// Names are resolved through getaddrinfo (IPv4, stream hints), reached through one replaceable
// function pointer. Failures are reported in the library log and by the result; nothing throws.
#pragma once

#include <netdb.h>

#include <cstdint>

namespace rollback {

using GetAddrInfoFn = int (*)(const char* node, const char* service, const addrinfo* hints,
                              addrinfo** result);

// The resolver in use; getaddrinfo at start. A replacement must either fail (a non-zero code and no
// list) or hand back a list that freeaddrinfo releases (one made by getaddrinfo itself). Null puts
// back getaddrinfo. Returns the one it replaces.
GetAddrInfoFn SetAddressResolver(GetAddrInfoFn resolver);

// The whole text as a host (a dotted address or any non-empty name of at most 1,024 characters) into out, an
// IPv4 address in network byte order. False for the empty text ("Error parsing address: %s\n") and for a host
// that does not resolve ("Failed getting address info for: %s. Error code: %d\n").
bool ParseHostAddress(const char* text, uint32_t* out);

// "host:port" (a decimal port, kept to its low 16 bits) into an address in network byte order and a
// port in host byte order. False without a log line when the text has no such form; false for a host
// that does not resolve, and for a port too long to convert ("Error parsing port: %s\n").
bool ParseAddress(const char* text, uint32_t* outAddress, uint16_t* outPort);

// The name resolved into out (network byte order); false with the resolver's failure line.
bool ResolveHost(const char* name, uint32_t* out);

} // namespace rollback
