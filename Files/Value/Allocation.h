// The plain allocation entry points of the runtime and native extensions, and the per-frame nursery:
// what values, arrays, strings and objects allocate with, below everything that runs code.
#pragma once

#include <cstdint>

struct RValue;

// The nursery: scratch memory valid until the next reset (once per frame). Builtins use its results
// at once and never store them. Byte allocations are packed one after the other.
void* QxNurseryAlloc(int32_t n);
// Room for one RValue, on an 8-byte boundary.
RValue* QxNurseryAllocValue();
// Gives back the most recent allocation when p is exactly that allocation.
void QxNurseryFreeLast(void* p);
// Frees the extra chunks; the base block takes the size of the largest chunk so far.
void QxNurseryReset();
// Gives every block back (at shutdown); the next allocation starts the nursery again from nothing.
void QxNurseryFree();

// Memory manager allocation for the runtime and native extensions.
void* QxAlloc(uint64_t size);
void* QxRealloc(void* p, uint64_t size);
void QxFree(void* p);
