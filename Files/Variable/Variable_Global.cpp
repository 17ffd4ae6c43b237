#include "Files/Variable/Variable_Global.h"

#include <cstdlib>
#include <cstring>

#include "Files/Code/Code_Variable.h"
#include "Platform/MemoryManager.h"

uint8_t* g_GlobalMarks = nullptr;
int32_t g_GlobalMarksSize = 0;

namespace {

constexpr int32_t kInitialMarks = 10000;
constexpr int32_t kMarksGrowth = 1000;

void RegisterExitRelease() {
    static bool registered = false;
    if (!registered) {
        registered = true;
        std::atexit(Variable_Global_FreeMarks);
    }
}

// Resizes the area to `size` bytes; bytes beyond the old size are zeroed when `clear` is set.
void ResizeMarks(int32_t size, bool clear) {
    if (size <= 0) {
        Variable_Global_FreeMarks();
        return;
    }
    RegisterExitRelease();
    g_GlobalMarks = static_cast<uint8_t*>(QX_REALLOC(g_GlobalMarks, uint64_t(size)));
    if (clear && size > g_GlobalMarksSize)
        memset(g_GlobalMarks + g_GlobalMarksSize, 0, size_t(size - g_GlobalMarksSize));
    g_GlobalMarksSize = size;
}

} // namespace

void Variable_Global_Init() {
    Variable_Global_FreeMarks();
    ResizeMarks(kInitialMarks, true);
}

void Variable_Global_Mark(int32_t id) {
    if (id < VARIABLE_ID_BASE) return;
    int64_t k = int64_t(id) - VARIABLE_ID_BASE;
    int64_t size = g_GlobalMarksSize;
    while (k >= size) size += kMarksGrowth;
    if (size != g_GlobalMarksSize) ResizeMarks(int32_t(size), true);
    g_GlobalMarks[k] = 1;
}

bool Variable_Global_IsMarked(int32_t id) {
    if (id < VARIABLE_ID_BASE) return false;
    int32_t k = id - VARIABLE_ID_BASE;
    return k < g_GlobalMarksSize && g_GlobalMarks[k] != 0;
}

void Variable_Global_FreeMarks() {
    QX_FREE(g_GlobalMarks);
    g_GlobalMarks = nullptr;
    g_GlobalMarksSize = 0;
}
