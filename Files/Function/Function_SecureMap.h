// Maps saved for this machine only: the text is an 80-character header derived from the machine
// identifier, then the map's JSON (with its terminating zero) in base64. A load whose header is not
// the one this machine derives gives no map. This binds a save to a machine; it is not encryption and
// holds no integrity key, so such files must not carry secrets.
#pragma once

#include <cstdint>

// The header's length in characters.
constexpr int32_t kSecureMapHeaderLength = 80;

// The header of this machine: 80 lower-case hex digits in a new memory-manager block of 81 bytes
// (terminated) that the caller frees.
char* SecureMap_DeriveHeader();
// True when the 80 characters at text are this machine's header.
bool SecureMap_HeaderMatches(const char* text);
