// Base64 with the standard alphabet (A-Z, a-z, 0-9, "+", "/") and "=" filling the last group: the
// encoding behind base64_encode/decode, the buffer forms, the secure ds_map save and load, and
// extension options.
#pragma once

#include <cstdint>

// Encodes n bytes and a terminator into destination. When the destination is smaller than the
// encoded length + 1 the error "base64_encode:: error too small a buffer ..." is raised, nothing is
// written and the result is false.
bool Base64_Encode(const void* bytes, int32_t n, char* destination, int32_t destinationSize);

// Decodes groups of 4 alphabet characters; "=" or any other character ends the input, and the
// group it ends keeps the characters before it (2 or 3 characters give 1 or 2 bytes). Writes only
// inside the destination; with terminate, a final partial group leaves the last byte free and a
// terminator follows the output when it still fits. Returns the bytes decoded (terminator not counted).
int32_t Base64_Decode(const char* text, int32_t destinationSize, void* destination, bool terminate);

// Decoded size announced by the text's length and the "=" of its last group.
int32_t base64_decoded_length(const char* text);
