/*
 * Keeps buffers in a growable array of pointers and hands out their positions as indices. Creation
 * builds the buffer first and then passes it to Buffer_Store, which reserves a slot and fills it
 * under one hold of the lock. The other operations turn an index back into a pointer with
 * Buffer_Get. That pointer stays valid only until the slot is freed, so the content functions hold
 * the lock for their whole copy.
 */
#include "Files/Buffer/Buffer_Table.h"

#include <algorithm>

#include "Files/Buffer/Buffer.h"
#include "Files/Code/IBuffer.h"
#include "Files/Value/Error.h"
#include "Platform/MemoryManager.h"

// Recursive because Buffer_GetContent and Buffer_WriteContent hold it while calling Buffer_Get,
// which locks it again; a plain mutex would deadlock there.
Mutex g_BufferAllocMutex{nullptr, PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP};

namespace {

constexpr int32_t kFirstCapacity = 32;

IBuffer** s_table = nullptr;
int32_t s_capacity = 0;

// The marker of a slot between its reservation and the store of its buffer.
IBuffer* Reserved() {
    // Only the address of this byte matters: it equals no real buffer and is never dereferenced,
    // which is why Live must be checked before a slot's pointer is used or deleted.
    static char marker;
    return reinterpret_cast<IBuffer*>(&marker);
}

bool Live(const IBuffer* buffer) {
    return buffer != nullptr && buffer != Reserved();
}

// Under the lock: the first free slot, marked reserved; the table doubles when none is free.
int32_t Reserve() {
    for (int32_t i = 0; i < s_capacity; ++i) {
        if (s_table[i] == nullptr) {
            s_table[i] = Reserved();
            return i;
        }
    }
    const int32_t old = s_capacity;
    // Capacities run 32, 64, 128 and so on. Existing entries keep their positions, so indices
    // already handed out remain valid.
    const int32_t grown = old == 0 ? kFirstCapacity : old * 2;
    s_table = static_cast<IBuffer**>(QX_REALLOC(s_table, uint64_t(grown) * sizeof(IBuffer*)));
    // The reallocated tail must be cleared before use, because a null entry is what marks a slot
    // as free.
    std::fill(s_table + old, s_table + grown, nullptr);
    s_capacity = grown;
    // With every older slot taken, the first new one is the lowest free: a full table of 32 gives
    // index 32.
    s_table[old] = Reserved();
    return old;
}

} // namespace

int32_t Buffer_Store(IBuffer* buffer) {
    if (buffer == nullptr) return -1;
    MutexLock lock(&g_BufferAllocMutex);
    const int32_t index = Reserve();
    s_table[index] = buffer;
    return index;
}

int32_t Buffer_Create(int32_t size, int32_t type, int32_t alignment) {
    if (type < BUFFER_FIXED || type > BUFFER_VBUFFER) {
        QxError("Unknown buffer type, should be one of buffer_fixed, buffer_grow, buffer_wrap, buffer_fast, "
                "buffer_vbuffer");
        return -1;
    }
    // A size that Buffer_New rejects arrives at Buffer_Store as null and comes back as -1, with no
    // slot taken.
    return Buffer_Store(Buffer_New(size, type, alignment));
}

int32_t Buffer_CreateFromMemory(void* memory, int32_t size, bool owns, int32_t type, int32_t alignment) {
    if (memory == nullptr || size < 0 || type < BUFFER_FIXED || type > BUFFER_VBUFFER) return -1;
    IBuffer* buffer;
    if (type == BUFFER_FAST) {
        buffer = Buffer_New(size, BUFFER_FAST, alignment);
        if (buffer == nullptr) return -1;
        buffer->WriteRaw(BUFFER_U8, memory, size);
        // Rewinds after the copy so that the first read starts at byte 0 rather than after the
        // copied bytes.
        buffer->m_position = 0;
    } else {
        buffer = new Buffer_Standard(memory, size, type, alignment, owns);
    }
    buffer->m_usedSize = size;
    return Buffer_Store(buffer);
}

IBuffer* Buffer_Get(int32_t index) {
    MutexLock lock(&g_BufferAllocMutex);
    if (index < 0 || index >= s_capacity || !Live(s_table[index])) return nullptr;
    return s_table[index];
}

void Buffer_Free(int32_t index) {
    IBuffer* buffer = nullptr;
    {
        MutexLock lock(&g_BufferAllocMutex);
        if (index < 0 || index >= s_capacity) return;
        if (Live(s_table[index])) buffer = s_table[index];
        // Empties the slot under the lock, so no later lookup can find the buffer and the index
        // can be reused at once.
        s_table[index] = nullptr;
    }
    // The destructor runs after the lock is released, so other threads need not wait for it. For a
    // free or reserved slot the pointer is still null and the delete does nothing.
    delete buffer;
}

void Buffer_FreeAll() {
    MutexLock lock(&g_BufferAllocMutex);
    for (int32_t i = 0; i < s_capacity; ++i) {
        if (Live(s_table[i])) delete s_table[i];
        s_table[i] = nullptr;
    }
    QX_FREE(s_table);
    // Resetting the pointer and the capacity together returns the table to its starting state, so
    // a later Buffer_Store allocates afresh.
    s_table = nullptr;
    s_capacity = 0;
}

int32_t Buffer_CountLive(int32_t* highest, int32_t* capacity) {
    MutexLock lock(&g_BufferAllocMutex);
    int32_t count = 0;
    int32_t top = -1;
    for (int32_t i = 0; i < s_capacity; ++i) {
        if (!Live(s_table[i])) continue;
        ++count;
        // The scan goes upwards, so the last live index recorded is the highest. With slots 0 and
        // 5 live, the count is 2 and the highest is 5.
        top = i;
    }
    if (highest != nullptr) *highest = top;
    if (capacity != nullptr) *capacity = s_capacity;
    return count;
}

IBuffer* Buffer_FindByData(const void* data) {
    if (data == nullptr) return nullptr;
    MutexLock lock(&g_BufferAllocMutex);
    for (int32_t i = 0; i < s_capacity; ++i)
        if (Live(s_table[i]) && s_table[i]->m_pData == data) return s_table[i];
    return nullptr;
}

int32_t Buffer_TableSize() {
    MutexLock lock(&g_BufferAllocMutex);
    return s_capacity;
}

int32_t Buffer_WriteBytes(int32_t index, const void* memory, int32_t count) {
    IBuffer* buffer = Buffer_Get(index);
    if (buffer == nullptr) {
        QxError("Illegal Buffer Index %d", index);
        return -1;
    }
    return buffer->WriteRaw(BUFFER_U8, memory, count);
}

int32_t Buffer_WriteValue(int32_t index, int32_t dataType, const RValue* value) {
    IBuffer* buffer = Buffer_Get(index);
    if (buffer == nullptr) {
        QxError("Illegal Buffer Index %d", index);
        return -1;
    }
    return buffer->Write(dataType, value);
}

bool Buffer_GetSizeByIndex(int32_t index, int32_t* size) {
    IBuffer* buffer = Buffer_Get(index);
    if (buffer == nullptr) return false;
    if (size != nullptr) *size = buffer->m_size;
    return true;
}

bool Buffer_ResizeByIndex(int32_t index, int32_t size) {
    IBuffer* buffer = Buffer_Get(index);
    if (buffer == nullptr || buffer->m_type != BUFFER_GROW) return false;
    if (buffer->m_refCount > 0) {
        QxError("Cannot resize buffer, it's in use by %d others", buffer->m_refCount);
        return false;
    }
    // Success is judged by the size Resize returns, so any result other than the requested size
    // gives false.
    return buffer->Resize(size) == size;
}

bool Buffer_GetContent(int32_t index, void** block, int32_t* size) {
    if (block != nullptr) *block = nullptr;
    if (size != nullptr) *size = 0;
    // Held until the copy is done: Buffer_Free needs the same lock to take the buffer out of its
    // slot, so another thread cannot destroy it midway.
    MutexLock lock(&g_BufferAllocMutex);
    IBuffer* buffer = Buffer_Get(index);
    if (buffer == nullptr) return false;
    // An empty buffer still counts as found: the result is true with the outputs left at null and
    // 0. Omitting either output also skips the copy.
    if (buffer->m_usedSize <= 0 || block == nullptr || size == nullptr) return true;
    uint8_t* bytes = nullptr;
    buffer->CopyOut(&bytes, size, 0, -1, false);
    *block = bytes;
    return true;
}

int32_t Buffer_WriteContent(int32_t index, int32_t offset, const void* data, int32_t size, bool grow, bool wrap) {
    // Spans lookup and copy for the same reason as in Buffer_GetContent.
    MutexLock lock(&g_BufferAllocMutex);
    IBuffer* buffer = Buffer_Get(index);
    if (buffer == nullptr) return -1;
    return Buffer_CopyFromMemory(buffer, data, size, 0, size, offset, grow, wrap, false);
}
