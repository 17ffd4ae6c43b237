// Raw access to the virtual machine's stack. Entries are only 4-byte aligned (4-, 8- and 16-byte
// values interleave), so every read and write is a memcpy; the compiler turns each into plain moves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Files/Value/RValue.h"

inline RValue VM_LoadValue(const uint8_t* at) {
    RValue v;
    memcpy(static_cast<void*>(&v), at, sizeof v);
    return v;
}
inline void VM_StoreValue(uint8_t* at, const RValue& v) {
    memcpy(at, static_cast<const void*>(&v), sizeof v);
}
template <class T> inline T VM_Load(const uint8_t* at) {
    T v;
    memcpy(&v, at, sizeof v);
    return v;
}
template <class T> inline void VM_Store(uint8_t* at, T v) {
    memcpy(at, &v, sizeof v);
}

// Kinds whose release does something: string, array and (owned) pointer.
constexpr uint32_t VM_KIND_BITS_RELEASED = 0x0E;

// Releases the value at `at` (a string or array loses the stack's reference, an owned pointer its
// object) and leaves undefined there.
inline void VM_ReleaseValueAt(uint8_t* at) {
    RValue v = VM_LoadValue(at);
    if (((VM_KIND_BITS_RELEASED >> (v.kind & 31)) & 1) != 0 && (v.kind & KIND_MASK) < 32) RValue_Free(&v);
    RValue_SetUndefined(&v);
    VM_StoreValue(at, v);
}
// Releases n consecutive 16-byte values upward from `at`.
inline void VM_ReleaseValues(uint8_t* at, int32_t n) {
    for (int32_t i = 0; i < n; ++i) VM_ReleaseValueAt(at + size_t(i) * 16);
}
// Whether any of n consecutive 16-byte values upward from `at` may hold something its release frees:
// a look at the kind words only, erring towards yes (a kind whose low bits name a released kind is
// counted whatever its high bits). A frame's arguments are nearly always numbers, and a return then
// has nothing to release.
inline bool VM_AnyReleased(const uint8_t* at, int32_t n) {
    // One argument, the commonest frame, without the loop.
    if (n == 1) return ((VM_KIND_BITS_RELEASED >> (VM_Load<uint32_t>(at + offsetof(RValue, kind)) & 31)) & 1) != 0;
    uint32_t any = 0;
    for (int32_t i = 0; i < n; ++i) {
        const uint32_t kind = VM_Load<uint32_t>(at + size_t(i) * 16 + offsetof(RValue, kind));
        any |= VM_KIND_BITS_RELEASED >> (kind & 31);
    }
    return (any & 1) != 0;
}
