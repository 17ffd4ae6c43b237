// The slot array behind each data-structure pool: slots handed out lowest free first, the array
// growing 16 entries at a time. A slot index is a container's handle; an emptied slot is reused.
#pragma once

#include <cstdint>

#include "Platform/MemoryManager.h"

template <class T> struct DsPool {
    T** slots = nullptr;
    int32_t used = 0; // one past the highest slot ever handed out
    int32_t capacity = 0;

    int32_t AllocSlot() {
        for (int32_t i = 0; i < used; ++i)
            if (slots[i] == nullptr) return i;
        if (used >= capacity) {
            int32_t grown = used + 16;
            slots = static_cast<T**>(QX_REALLOC(slots, uint64_t(grown) * sizeof(T*)));
            for (int32_t i = capacity; i < grown; ++i) slots[i] = nullptr;
            capacity = grown;
        }
        return used++;
    }
    // The container in that slot, or null for a negative, unknown or empty slot.
    T* Get(int32_t index) const { return index >= 0 && index < used ? slots[index] : nullptr; }
    // The number of slots that hold a container; *maxIndex receives the highest such slot (-1 when
    // none) and *allocated one past the highest slot ever handed out.
    int32_t CountLive(int32_t* maxIndex, int32_t* allocated) const {
        int32_t live = 0;
        *maxIndex = -1;
        for (int32_t i = 0; i < used; ++i) {
            if (slots[i] == nullptr) continue;
            ++live;
            *maxIndex = i;
        }
        *allocated = used;
        return live;
    }
    // Empties the slot and returns what it held (null when nothing).
    T* Take(int32_t index) {
        T* held = Get(index);
        if (held != nullptr) slots[index] = nullptr;
        return held;
    }
};
