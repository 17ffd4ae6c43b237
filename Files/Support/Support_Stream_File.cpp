// Loading a stream from a named file. The name is looked up in the save area, then in the bundle, so
// this one function sits with the file subsystems; the rest of the streams are common utilities.
#include <cstring>

#include "Files/IO/LoadSave.h"
#include "Files/Support/Support_Stream.h"
#include "Platform/MemoryManager.h"

bool Stream_LoadFile(Stream* s, const char* name, int64_t skip) {
    Stream_Free(s);
    s->borrowed = false;
    s->position = 0;
    int32_t length = 0;
    uint8_t* file = LoadSave_ReadSaveFile(name, &length);
    if (file == nullptr) file = LoadSave_ReadBundleFile(name, &length);
    if (file == nullptr) return false;
    if (skip < 0) skip = 0;
    const int64_t kept = int64_t(length) - skip;
    if (kept > 0) {
        s->data = static_cast<uint8_t*>(MemoryManager::Alloc(uint64_t(kept), __FILE__, __LINE__, true));
        if (s->data != nullptr) {
            memcpy(s->data, file + skip, size_t(kept));
            s->size = kept;
        }
    }
    MemoryManager::Free(file);
    return s->data != nullptr;
}
