// CRC-32 with the reflected polynomial 0xEDB88320 (the one of zlib and PNG), without the final
// inversion of the published check value: every user (ds_map key hashing, script value hashes,
// buffer_crc32, the reliable-UDP packet check) relies on that, so "123456789" gives 0x340BC6D9.
#pragma once

#include <cstdint>

// Entry i is the reflected CRC of the byte i. Built once at runner initialisation, on the main
// thread, before any other thread computes a CRC.
extern uint32_t CRC32Table[256];

void CRC32_BuildTable();
// Recomputes every entry and compares it with the table.
bool CRC32_VerifyTable();

// CRC of n bytes from 0xFFFFFFFF; n of 0 or less gives 0xFFFFFFFF.
uint32_t CRC32_Buffer(const void* bytes, int32_t n);
// Continues from crc; n of 0 or less returns crc unchanged.
uint32_t CRC32_Update(const void* bytes, int32_t n, uint32_t crc);
// CRC of the text's bytes before its terminator; a null text gives 0xFFFFFFFF.
uint32_t CRC32_String(const char* text);
// The same for a text known not to be null.
uint32_t CRC32_StringNoCheck(const char* text);
uint32_t CRC32_StringUpdate(const char* text, uint32_t crc);
// CRC of the value's bytes in little-endian order.
uint32_t CRC32_Int32(uint32_t value);
uint32_t CRC32_Int64(uint64_t value);
