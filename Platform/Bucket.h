// Size-class pools of fixed-size elements.
//
// A pool takes memory in chunks and never gives it back; freed elements go on a free list for reuse.
// Every element is aligned to its own size (element sizes are powers of two), which lets the owner of
// a pointer be found by address alone, with no per-element header. The memory manager's eight pools
// are "registered": their chunks are entered in the block-range registry so MemoryManager::Free can
// find them. Unregistered pools (the value-slot pool, the VM's stack-block pool) are owned by their
// subsystems and find their own elements by walking their chunk list.
#pragma once

#include <cstdint>
#include <cstring>

#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"

// The pool's state is written by every thread that refills or empties its cache, so each pool has
// cache lines of its own: no neighbouring variable, nor another pool's lock, shares its traffic. What
// every allocation and free touches fills the first line; the batch records follow it.
class alignas(64) CBucketBase {
public:
    virtual bool Verify() = 0;
    virtual unsigned GetElementSize() const = 0;
    virtual bool FreeSlot(void* p) = 0;

    // Free: the elements on the free list plus those that threads hold in their allocation caches
    // (the manager's pools cache, see MemoryManager.cpp); used: the elements handed out to callers.
    // Each part is read under its own lock, so while other threads allocate the figures are a
    // moment's snapshot, exact once they are quiet.
    int32_t GetFreeCount();
    int32_t GetUsedCount();
    // The elements on the free list alone.
    int32_t GetListFreeCount();

    // Puts a list of n elements, head to last, at the end of the free list, so that they go out
    // again only after every element that was free before them. A thread's cache gives its elements
    // back this way (when full, and when its thread ends); some of them are often neighbours, in one
    // cache line, of blocks that are still in use: blocks that other threads allocated and this thread
    // freed, or the reverse. Handed straight to the next thread that refills, they would put two
    // threads' writes in one line; at the end of the list they come back out long after.
    void GiveBatch(void* head, void* last, int32_t n) {
        m_lock.Lock();
        *static_cast<void**>(last) = nullptr;
        if (m_freeList == nullptr)
            m_freeList = head;
        else
            *static_cast<void**>(m_freeTail) = head;
        m_freeTail = last;
        m_free += n;
        m_used -= n;
        // Remembered, so that a refill takes it whole; with every record in use it lengthens the
        // newest batch, which lies just before it.
        m_batched += n;
        if (m_numBatches < kBatchRecords) {
            m_batches[(m_firstBatch + m_numBatches) % kBatchRecords] = Batch{last, n};
            ++m_numBatches;
        } else {
            Batch& newest = m_batches[(m_firstBatch + kBatchRecords - 1) % kBatchRecords];
            newest.last = last;
            newest.count += n;
        }
        m_lock.Unlock();
    }

    void* m_chunks = nullptr;   // newest chunk; each chunk's first word links to the next older one
    void* m_freeList = nullptr; // a free element's first word links to the next free element
    void* m_freeTail = nullptr; // the free list's last element; meaningful while it has one
    int32_t m_used = 0;
    int32_t m_free = 0;
    int32_t m_batched = 0; // the free elements that the batch records cover
    SpinLock m_lock;

    // The batches given back that are still whole on the free list, oldest first. They lie at its
    // end, in that order, after the m_free - m_batched elements that no record covers (a chunk's
    // elements, single frees). By the time a batch goes out again its elements have mostly left
    // every cache: a refill takes a recorded batch by its last element instead of walking its
    // links, which would be a chain of cache misses, each waiting for the one before.
    struct Batch {
        void* last;
        int32_t count;
    };
    static constexpr int32_t kBatchRecords = 64;
    int32_t m_firstBatch = 0;
    int32_t m_numBatches = 0;
    Batch m_batches[kBatchRecords] = {};

protected:
    constexpr CBucketBase() = default;
    ~CBucketBase() = default;
};
static_assert(sizeof(CBucketBase) % 64 == 0, "a pool's state fills whole cache lines");

// Internals of the memory manager that the pools use.
namespace MemoryManager {
// Elements of pool held in the threads' allocation caches; 0 for a pool that is not cached.
int32_t CachedElements(const CBucketBase* pool);
// A large block with no failure report (the pool reports, outside its lock).
void* AllocChunk(uint64_t size);
void RegisterChunk(void* first, void* last);
void ReportAllocFailure(uint64_t size);
[[noreturn]] void ReportBucketCorruption(unsigned elementSize);
// Test hook: false when the owner lookup of frees knows at once, from its map of the 64 KiB address
// granules that registered chunks reach into, that no pool owns p.
bool TestNearAChunk(const void* p);
} // namespace MemoryManager

// Pools owned by other subsystems that the usage figures count (set by their owners).
extern CBucketBase* g_pValueSlotPool;
extern CBucketBase* g_pVMStackBlockPool;

template <unsigned ElementSize, unsigned ChunkPayload, bool Registered>
class CBucket final : public CBucketBase {
    static_assert((ElementSize & (ElementSize - 1)) == 0 && ElementSize >= 8,
                  "element size is a power of two");
    static_assert(ChunkPayload % ElementSize == 0, "whole elements per chunk");

public:
    static constexpr unsigned kElementsPerChunk = ChunkPayload / ElementSize;
    // The first element's alignment: its own size, and at least a cache line, so that elements
    // smaller than a line fill whole lines from the first one on. A run of them handed to one thread
    // (a cache refill takes a multiple of a line's worth) then shares no line with the run the next
    // thread takes; elements of two threads in one line would make each thread's writes evict the
    // other's copy of the line.
    static constexpr unsigned kFirstAlign = ElementSize > 64 ? ElementSize : 64;
    static constexpr uint64_t kChunkBytes = 16 + uint64_t(kFirstAlign) + ChunkPayload;

    constexpr CBucket() = default;

    void* AllocSlot(bool clear) {
        m_lock.Lock();
        if (m_freeList == nullptr && !AddChunk()) {
            m_lock.Unlock();
            MemoryManager::ReportAllocFailure(kChunkBytes);
            return nullptr;
        }
        void* e = m_freeList;
        m_freeList = *static_cast<void**>(e);
        // The front element belongs to the oldest recorded batch when no other element is before it.
        if (__builtin_expect(m_free == m_batched, 0)) TakeFromOldestBatch(1);
        --m_free;
        ++m_used;
        m_lock.Unlock();
        if (clear) memset(e, 0, ElementSize);
        return e;
    }

    // Takes up to n elements (n >= 1; a chunk is added when the free list is empty) off the free list
    // as a null-terminated list in free-list order, so they go out in the order AllocSlot would hand
    // them. Returns the head and stores the count in *taken; null, after the failure report, when no
    // chunk can be added. The elements count as used from here on.
    void* TakeBatch(int32_t n, int32_t* taken) {
        m_lock.Lock();
        if (m_freeList == nullptr && !AddChunk()) {
            m_lock.Unlock();
            MemoryManager::ReportAllocFailure(kChunkBytes);
            *taken = 0;
            return nullptr;
        }
        void* head = m_freeList;
        void* last = nullptr; // the last element taken
        void* next = head;    // the first one left
        int32_t k = 0;
        // The elements no record covers, one by one.
        for (int32_t loose = m_free - m_batched; k < n && loose > 0 && next != nullptr; ++k, --loose) {
            last = next;
            next = *static_cast<void**>(last);
        }
        // Whole recorded batches, by their last elements.
        while (k < n && m_numBatches > 0 && m_batches[m_firstBatch].count <= n - k) {
            const Batch& oldest = m_batches[m_firstBatch];
            last = oldest.last;
            next = *static_cast<void**>(last);
            k += oldest.count;
            TakeFromOldestBatch(oldest.count);
        }
        // The front of a batch larger than what is left to take.
        if (k < n && m_numBatches > 0) {
            const int32_t first = k;
            for (; k < n && next != nullptr; ++k) {
                last = next;
                next = *static_cast<void**>(last);
            }
            TakeFromOldestBatch(k - first);
        }
        if (k == 0) {
            // Counts that no longer match the list (which Verify reports): the front element alone.
            last = head;
            next = *static_cast<void**>(last);
            k = 1;
        }
        m_freeList = next;
        *static_cast<void**>(last) = nullptr;
        m_free -= k;
        m_used += k;
        m_lock.Unlock();
        *taken = k;
        return head;
    }

    unsigned GetElementSize() const override { return ElementSize; }

    bool FreeSlot(void* p) override {
        m_lock.Lock();
        if (!Registered && !Contains(p)) {
            m_lock.Unlock();
            return false;
        }
        Push(p);
        return true;
    }
    // FreeSlot of an element the caller knows this bucket handed out: its chunk is not looked for.
    void FreeOwnSlot(void* p) {
        m_lock.Lock();
        Push(p);
    }

private:
    // Puts p at the front of the free list and lets the lock go (held by the caller).
    void Push(void* p) {
        if (m_freeList == nullptr) m_freeTail = p;
        *static_cast<void**>(p) = m_freeList;
        m_freeList = p;
        ++m_free;
        --m_used;
        m_lock.Unlock();
    }

public:

    bool Verify() override {
        m_lock.Lock();
        int32_t found = 0;
        void* last = nullptr;
        for (void* e = m_freeList; e != nullptr; e = *static_cast<void**>(e)) {
            if (!InChunk(e)) {
                m_lock.Unlock();
                MemoryManager::ReportBucketCorruption(ElementSize);
            }
            ++found;
            last = e;
        }
        // A batch given back is linked on after the recorded last element: one that is not the
        // list's end would have the next batch written into a block in use, or cut off the list.
        if (last != nullptr && last != m_freeTail) {
            m_lock.Unlock();
            MemoryManager::ReportBucketCorruption(ElementSize);
        }
        // The batch records cover the list's last m_batched elements, each ending where it says.
        int32_t covered = 0;
        for (int32_t i = 0; i < m_numBatches; ++i) {
            const Batch& b = m_batches[(m_firstBatch + i) % kBatchRecords];
            if (b.count <= 0) {
                m_lock.Unlock();
                MemoryManager::ReportBucketCorruption(ElementSize);
            }
            covered += b.count;
        }
        bool batchesFit = covered == m_batched && m_batched <= found;
        if (batchesFit && m_numBatches > 0) {
            int32_t position = 0, batch = 0, ends = found - m_batched;
            for (void* e = m_freeList; e != nullptr && batch < m_numBatches; e = *static_cast<void**>(e)) {
                if (++position <= ends) continue;
                const Batch& b = m_batches[(m_firstBatch + batch) % kBatchRecords];
                if (position == ends + b.count) {
                    if (e != b.last) batchesFit = false;
                    ends += b.count;
                    ++batch;
                }
            }
        }
        m_lock.Unlock();
        return found == m_free && batchesFit;
    }

    // True when p is an element position inside one of this pool's chunks.
    bool Owns(const void* p) {
        m_lock.Lock();
        bool owned = Contains(p);
        m_lock.Unlock();
        return owned;
    }

private:
    // Called with the pool lock held: count elements of the oldest batch left the free list.
    void TakeFromOldestBatch(int32_t count) {
        Batch& oldest = m_batches[m_firstBatch];
        oldest.count -= count;
        m_batched -= count;
        if (oldest.count > 0) return;
        m_firstBatch = (m_firstBatch + 1) % kBatchRecords;
        --m_numBatches;
    }

    static uint8_t* FirstElement(uint8_t* chunk) {
        uintptr_t a = reinterpret_cast<uintptr_t>(chunk) + 16 + kFirstAlign;
        return reinterpret_cast<uint8_t*>(a - a % kFirstAlign);
    }

    bool InChunk(const void* e) const {
        auto q = static_cast<const uint8_t*>(e);
        for (auto c = static_cast<uint8_t*>(m_chunks); c != nullptr; c = *reinterpret_cast<uint8_t**>(c)) {
            if (q >= c + 16 && q < c + kChunkBytes) return true;
        }
        return false;
    }

    bool Contains(const void* p) const {
        auto q = static_cast<const uint8_t*>(p);
        for (auto c = static_cast<uint8_t*>(m_chunks); c != nullptr; c = *reinterpret_cast<uint8_t**>(c)) {
            uint8_t* first = FirstElement(c);
            if (q >= first && q < first + ChunkPayload) return (q - first) % ElementSize == 0;
        }
        return false;
    }

    // Called with the pool lock held.
    bool AddChunk() {
        if (!Registered) MemoryManager::NoteChunkAlloc(kChunkBytes);
        auto chunk = static_cast<uint8_t*>(MemoryManager::AllocChunk(kChunkBytes));
        if (chunk == nullptr) return false;
        memset(chunk + 16, 0x78, kChunkBytes - 16);
        *reinterpret_cast<void**>(chunk) = m_chunks;
        *reinterpret_cast<void**>(chunk + 8) = static_cast<CBucketBase*>(this);
        m_chunks = chunk;
        // Link each element to the one below it, the lowest to the old head: handed out top down.
        uint8_t* first = FirstElement(chunk);
        if (m_freeList == nullptr) m_freeTail = first;
        void* below = m_freeList;
        for (unsigned i = 0; i < kElementsPerChunk; ++i) {
            uint8_t* e = first + size_t(i) * ElementSize;
            *reinterpret_cast<void**>(e) = below;
            below = e;
        }
        m_freeList = below;
        m_free += int32_t(kElementsPerChunk);
        if (Registered) MemoryManager::RegisterChunk(chunk, chunk + kChunkBytes - 1);
        return true;
    }
};
