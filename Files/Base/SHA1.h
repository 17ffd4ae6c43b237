// SHA-1 message digest (FIPS 180-1), used by the sha1_* builtins and buffer_sha1.
//
// Callers read the digest words hash[0..4] from the context after SHA1_Result and print them as five
// "%08x" groups. Input after the result, or a message of 2^64 bits or more, marks the context
// corrupted; SHA1_Result then answers false.
#pragma once

#include <cstdint>

struct SHA1Context {
    uint32_t hash[5];   // intermediate hash H0..H4, the digest once computed
    uint32_t lengthLow; // message length in bits
    uint32_t lengthHigh;
    uint8_t block[64]; // the block being filled
    int32_t blockIndex;
    int32_t computed;
    int32_t corrupted;
};

void SHA1_Reset(SHA1Context* ctx);
void SHA1_Input(SHA1Context* ctx, const void* bytes, uint32_t n);
// Finishes the digest once; false when the context is corrupted.
bool SHA1_Result(SHA1Context* ctx);
// The SHA-1 compression of the 64-byte block; block index back to 0.
void SHA1_ProcessBlock(SHA1Context* ctx);
