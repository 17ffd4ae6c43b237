// MD5 message digest (RFC 1321), used by the md5_* builtins and buffer_md5.
//
// Our own functions with C++ linkage: the C library of the TLS layer exports C functions with the
// same names, and callers read the digest straight out of the context.
#pragma once

#include <cstdint>

struct MD5Context {
    uint32_t count[2];  // message length in bits, low word then high word
    uint32_t state[4];  // A, B, C, D
    uint8_t buffer[64]; // the block being filled
    uint8_t digest[16]; // written by MD5_Final: A, B, C, D, each little-endian
};

void MD5_Init(MD5Context* ctx);
void MD5_Update(MD5Context* ctx, const void* bytes, uint32_t n);
void MD5_Final(MD5Context* ctx);
// The MD5 round function over one block of 16 little-endian words.
void MD5_Transform(uint32_t state[4], const uint32_t words[16]);
