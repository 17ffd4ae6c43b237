#include <cstdint>
#include <mutex>

#include "Files/Value/Allocation.h"
#include "Files/Value/RValue.h"
#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"

namespace {

// Per-frame scratch arena. Requests are served from the current block by a bump pointer; a request
// that does not fit opens a new chunk 1.5 times the newest (an 8-byte link to the previous chunk in
// front). The reset frees the chunks and grows the base block to the newest chunk's size, so a frame
// like the last one allocates nothing.
struct Nursery {
    uint8_t* base = nullptr;
    int64_t baseSize = 0;
    void* chunks = nullptr; // newest extra chunk; its first 8 bytes link to the previous one
    int64_t newestSize = 0;
    uint8_t* bump = nullptr;
    int64_t remaining = 0;
    uint8_t* last = nullptr; // the most recent allocation
};

Nursery s_nursery;
Mutex s_nurseryMutex;
std::once_flag s_nurseryMutexOnce;

Mutex* NurseryMutex() {
    std::call_once(s_nurseryMutexOnce, [] { Mutex_Init(&s_nurseryMutex, "NurseryMutex"); });
    return &s_nurseryMutex;
}

constexpr int64_t kChunkLink = 8;

void* NurseryAlloc(int64_t n, uintptr_t alignment) {
    MutexLock lock(NurseryMutex());
    Nursery& ns = s_nursery;
    int64_t pad = int64_t((alignment - reinterpret_cast<uintptr_t>(ns.bump) % alignment) % alignment);
    if (ns.remaining < n + pad) {
        int64_t size = ns.newestSize * 3 / 2;
        if (size < n) size = n * 3 / 2;
        auto chunk = static_cast<uint8_t*>(
            MemoryManager::Alloc(uint64_t(size + kChunkLink), "Files/Code/Code_Main", 0, true));
        *reinterpret_cast<void**>(chunk) = ns.chunks;
        ns.chunks = chunk;
        ns.newestSize = size;
        ns.bump = chunk + kChunkLink; // blocks are at least 8-byte aligned, so this start is too
        ns.remaining = size;
        pad = 0;
    }
    ns.bump += pad;
    ns.remaining -= pad;
    uint8_t* p = ns.bump;
    ns.last = p;
    ns.bump += n;
    ns.remaining -= n;
    return p;
}

} // namespace

void* QxNurseryAlloc(int32_t n) {
    return NurseryAlloc(n > 0 ? n : 0, 1);
}

// Values hold doubles and pointers: they start on an 8-byte boundary, unlike the packed byte requests.
RValue* QxNurseryAllocValue() {
    return static_cast<RValue*>(NurseryAlloc(sizeof(RValue), alignof(RValue)));
}

void QxNurseryFreeLast(void* p) {
    MutexLock lock(NurseryMutex());
    Nursery& ns = s_nursery;
    if (p == nullptr || p != ns.last) return;
    ns.remaining += ns.bump - ns.last;
    ns.bump = ns.last;
    ns.last = nullptr;
}

void QxNurseryReset() {
    MutexLock lock(NurseryMutex());
    Nursery& ns = s_nursery;
    while (ns.chunks != nullptr) {
        void* previous = *static_cast<void**>(ns.chunks);
        MemoryManager::Free(ns.chunks);
        ns.chunks = previous;
    }
    if (ns.newestSize != ns.baseSize) {
        ns.base = static_cast<uint8_t*>(
            MemoryManager::Realloc(ns.base, uint64_t(ns.newestSize), "Files/Code/Code_Main", 0));
        ns.baseSize = ns.newestSize;
    }
    ns.bump = ns.base;
    ns.remaining = ns.newestSize;
    ns.last = nullptr;
}

void QxNurseryFree() {
    QxNurseryReset();
    MutexLock lock(NurseryMutex());
    Nursery& ns = s_nursery;
    MemoryManager::Free(ns.base);
    ns = Nursery{};
}
