// Growable arrays of pointers: cArray<T> only forgets the items it releases; cOwningArrayDelete<T>
// destroys them with delete, cOwningArrayFree<T> frees them through the memory manager.
// cArray_Grow and cArray_Push grow the plain item/count/capacity arrays that structs keep.
// Storage comes from the memory manager; nothing here locks.
#pragma once

#include <cstdint>
#include <type_traits>

#include "Platform/MemoryManager.h"

// Arrays kept as three fields of a plain struct (an item pointer, an int32 count and capacity, in a
// layout other code may pin) grow through these. The first growth makes room for `first` items, each
// later one doubles the capacity (up to INT32_MAX items). The block comes from the memory manager and
// the items move bit for bit, so T must be trivially copyable.

// Grows the block by one step. False, leaving items and capacity as they are, when the capacity cannot
// grow any more or the memory manager has no block of that size (it has reported the failure).
template <class T> bool cArray_Grow(T*& items, int32_t& capacity, int32_t first) {
    static_assert(std::is_trivially_copyable_v<T>, "the items move bit for bit");
    int32_t grown = first;
    if (capacity > 0) grown = capacity <= INT32_MAX / 2 ? capacity * 2 : INT32_MAX;
    if (grown <= capacity) return false;
    void* block = MemoryManager::Realloc(items, uint64_t(grown) * sizeof(T), __FILE__, __LINE__);
    if (block == nullptr) return false;
    items = static_cast<T*>(block);
    capacity = grown;
    return true;
}

// Appends item, growing the block first when it is full. False, appending nothing, when it cannot grow.
// (item is taken by value: it may be one of the items the growth moves.)
template <class T>
bool cArray_Push(T*& items, int32_t& count, int32_t& capacity, std::type_identity_t<T> item, int32_t first) {
    if (count >= capacity && !cArray_Grow(items, capacity, first)) return false;
    items[count++] = item;
    return true;
}

template <class T> class cArray {
    static_assert(std::is_pointer_v<T>, "cArray holds pointers");

public:
    cArray() = default;
    // Each owning variant destroys its items in its own destructor; by the time this one runs
    // only the array itself is left.
    virtual ~cArray() { Destroy(); }
    cArray(const cArray&) = delete;
    cArray& operator=(const cArray&) = delete;

    // Releases the item at index (this class: clears the slot). False, doing nothing, when the
    // index is outside the array.
    virtual bool ReleaseItem(int64_t index) {
        if (!InRange(index)) return false;
        m_items[index] = nullptr;
        return true;
    }

    int64_t Length() const { return m_length; }
    T* Items() { return m_items; }
    const T* Items() const { return m_items; }

    // The item at index, or null outside the array.
    T Get(int64_t index) const { return InRange(index) ? m_items[index] : nullptr; }
    // Stores item at index without releasing what was there; false outside the array.
    bool Set(int64_t index, T item) {
        if (!InRange(index)) return false;
        m_items[index] = item;
        return true;
    }

    // Shrinking releases the items from n on; growing adds null items. A negative length, or one
    // too large to address, leaves the array as it is.
    void SetLength(int64_t n) {
        if (n == m_length || n < 0 || uint64_t(n) > UINT64_MAX / 2 / sizeof(T)) return;
        for (int64_t i = n; i < m_length; ++i) ReleaseItem(i);
        if (n != 0) {
            const uint64_t bytes = uint64_t(n) * sizeof(T);
            m_items = static_cast<T*>(m_items != nullptr
                                          ? MemoryManager::Realloc(m_items, bytes, __FILE__, __LINE__)
                                          : MemoryManager::Alloc(bytes, __FILE__, __LINE__, false));
        }
        for (int64_t i = m_length; i < n; ++i) m_items[i] = nullptr;
        m_length = n;
    }

    // Releases every item, frees the array and leaves the array empty.
    void Destroy() {
        for (int64_t i = 0; i < m_length; ++i) ReleaseItem(i);
        if (m_items != nullptr) MemoryManager::Free(m_items);
        m_items = nullptr;
        m_length = 0;
    }

protected:
    bool InRange(int64_t index) const { return m_items != nullptr && index >= 0 && index < m_length; }

    int64_t m_length = 0;
    T* m_items = nullptr;
};

template <class T> class cOwningArrayDelete : public cArray<T> {
public:
    cOwningArrayDelete() = default;
    ~cOwningArrayDelete() override { this->Destroy(); }

    // Destroys the item (destructor, then operator delete) and clears the slot.
    bool ReleaseItem(int64_t index) override {
        if (!this->InRange(index)) return false;
        T item = this->m_items[index];
        this->m_items[index] = nullptr;
        delete item;
        return true;
    }
};

template <class T> class cOwningArrayFree : public cArray<T> {
public:
    cOwningArrayFree() = default;
    ~cOwningArrayFree() override { this->Destroy(); }

    // Frees the item's block through the memory manager and clears the slot.
    bool ReleaseItem(int64_t index) override {
        if (!this->InRange(index)) return false;
        T item = this->m_items[index];
        this->m_items[index] = nullptr;
        if (item != nullptr) MemoryManager::Free(item);
        return true;
    }
};
