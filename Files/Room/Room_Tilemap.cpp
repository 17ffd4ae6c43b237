#include "Files/Room/Room_Tilemap.h"

#include <cstring>

#include "Files/Base/Console.h"
#include "Files/Code/GameImage.h"
#include "Platform/MemoryManager.h"

namespace {

// One run at the front of the bytes: its cell count and length; false when its bytes are not all
// there.
bool ReadRun(const uint8_t* at, uint64_t left, int32_t* cells, uint64_t* length) {
    if (left < 1) return false;
    const uint8_t c = at[0];
    if ((c & 0x80) != 0) {
        *cells = (c & 0x7F) + 1;
        *length = 5;
    } else {
        *cells = c;
        *length = 1 + 4 * uint64_t(c);
    }
    return *length <= left;
}

uint32_t Word(const uint8_t* at) {
    uint32_t w;
    memcpy(&w, at, 4);
    return w;
}

} // namespace

RunLengthExtent Layer_MeasureRunLength(const uint8_t* block, uint64_t available, int64_t cellCount) {
    RunLengthExtent extent{0, 0, cellCount <= 0};
    if (block == nullptr) return extent;
    while (extent.cells < cellCount) {
        int32_t cells = 0;
        uint64_t length = 0;
        if (!ReadRun(block + extent.bytes, available - extent.bytes, &cells, &length)) return extent;
        extent.cells += cells;
        extent.bytes += length;
    }
    extent.complete = true;
    return extent;
}

uint32_t* Layer_DecodeRunLength(const uint8_t* block, uint64_t available, int64_t cellCount) {
    if (cellCount <= 0) return nullptr;
    auto* cells = static_cast<uint32_t*>(
        MemoryManager::Alloc(uint64_t(cellCount) * 4, __FILE__, __LINE__, true));
    int64_t got = 0;
    uint64_t at = 0;
    while (got < cellCount && block != nullptr) {
        int32_t count = 0;
        uint64_t length = 0;
        if (!ReadRun(block + at, available - at, &count, &length)) break;
        const uint8_t* run = block + at;
        for (int32_t k = 0; k < count; ++k) {
            if (got + k < cellCount) cells[got + k] = (run[0] & 0x80) != 0 ? Word(run + 1) : Word(run + 1 + 4 * k);
        }
        got += count;
        at += length;
    }
    if (got != cellCount)
        g_MainConsole->Output("size mismatch got %d expected %d - sz=%d\n", int32_t(got), int32_t(cellCount),
                              int32_t(cellCount - got));
    return cells;
}

uint64_t Layer_ImageBytesFrom(const void* p) {
    const uint8_t* base = GameData_ImageBase();
    if (base == nullptr || p == nullptr || !GameData_Contains(p)) return 0;
    return uint64_t(base + GameData_ImageSize() - static_cast<const uint8_t*>(p));
}
