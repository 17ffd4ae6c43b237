/*
 * Holds the captured console output and one pending message for the debugger, and writes them and
 * the texture and surface lists into a message buffer. Console text gathers in one fixed-size
 * block under a lock; writing it empties the block but keeps the memory. The pending message is a
 * single owned copy, replaced by each new one and cleared once written.
 */
#include "Files/Debug/DebugLink_Sections.h"

#include <cstring>

#include "Files/Code/VM_DebugWrite.h"
#include "Files/Graphics/Surface.h"
#include "Files/Graphics/TextureTable.h"
#include "Files/Value/Code_String.h"
#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"

namespace {

// Console lines come from any thread that prints: the captured output and its writer share one lock.
RWLock s_outputLock = QX_RWLOCK_INITIALIZER;
char* s_output = nullptr; // kDebugOutputCapacity + 2 bytes once allocated
int s_outputLength = 0;

class OutputGuard {
public:
    OutputGuard() { RWLock_WriteLock(&s_outputLock); }
    ~OutputGuard() { RWLock_Unlock(&s_outputLock); }
    OutputGuard(const OutputGuard&) = delete;
    OutputGuard& operator=(const OutputGuard&) = delete;
};
char* s_pending = nullptr;

} // namespace

void Debug_CaptureConsoleText(const char* text) {
    if (text == nullptr) return;
    const size_t n = strlen(text);
    const OutputGuard guard;
    // The length never exceeds the capacity, so the difference cannot be negative when cast. With
    // 32,760 characters held, 6 more fit and 7 are dropped.
    if (n > size_t(kDebugOutputCapacity - s_outputLength)) return;
    if (s_output == nullptr) s_output = static_cast<char*>(QX_MALLOC(kDebugOutputCapacity + 2));
    memcpy(s_output + s_outputLength, text, n);
    s_outputLength += int(n);
    s_output[s_outputLength] = '\0';
}

// The lock spans both the write and the emptying, so a line printed meanwhile waits and goes into
// the next message instead of being lost.
void Debug_WriteOutputText(IBuffer* buffer) {
    const OutputGuard guard;
    VMDebug_WriteText(buffer, s_outputLength > 0 ? s_output : "");
    s_outputLength = 0;
    if (s_output != nullptr) s_output[0] = '\0';
}

void Debug_SetPendingMessage(const char* text) {
    QxFree(s_pending);
    s_pending = QxStrDup(text);
}

void Debug_WritePendingMessage(IBuffer* buffer) {
    VMDebug_WriteText(buffer, s_pending != nullptr ? s_pending : "");
    Debug_SetPendingMessage(nullptr);
}

void Debug_WriteTextureList(IBuffer* buffer, bool include) {
    if (!include) return;
    // The count comes before its entries but is known only after the walk has skipped the empty
    // slots, so it is patched in afterwards.
    VMDebugCount textures(buffer);
    uint32_t n = 0;
    for (int32_t i = 0; i < g_TextureTable.count; ++i) {
        if (GR_Texture_GetEntry(i) == nullptr) continue;
        VMDebug_WriteS32(buffer, i);
        ++n;
    }
    textures.Patch(n);
    VMDebugCount surfaces(buffer);
    n = 0;
    for (int32_t id = 0; id < GR_Surface_CountSlots(); ++id) {
        const Surface* surface = GR_Surface_Get(id);
        if (surface == nullptr) continue;
        VMDebug_WriteS32(buffer, id);
        VMDebug_WriteS32(buffer, surface->texture);
        ++n;
    }
    surfaces.Patch(n);
}

int64_t Debug_OutputBufferBytes() {
    const OutputGuard guard;
    return s_output != nullptr ? kDebugOutputCapacity + 2 : 0;
}

void Debug_ResetSections() {
    {
        const OutputGuard guard;
        QX_FREE(s_output);
        // The null pointer makes the next captured line allocate the block again.
        s_output = nullptr;
        s_outputLength = 0;
    }
    Debug_SetPendingMessage(nullptr);
}
