/*
 * Moves bytes between a buffer and files through a temporary block: saving copies a range out and
 * writes it, loading reads the whole file and copies part of it in. Both release that block before
 * returning.
 */
#include "Files/Buffer/Buffer_File.h"

#include <cstring>

#include "Files/Code/IBuffer.h"
#include "Files/IO/LoadSave.h"
#include "Platform/MemoryManager.h"

bool Buffer_Save(const IBuffer* buffer, const char* name, int32_t offset, int32_t size) {
    if (buffer == nullptr || name == nullptr) return false;
    uint8_t* range = nullptr;
    int32_t length = 0;
    buffer->CopyOut(&range, &length, offset, size, false);
    const bool written = LoadSave_WriteSaveFile(name, range, length);
    QX_FREE(range);
    return written;
}

bool Buffer_Load(IBuffer* buffer, const char* name, int32_t sourceOffset, int32_t count, int32_t destinationOffset) {
    if (buffer == nullptr || name == nullptr) return false;
    // Web addresses are refused before any file lookup.
    if (std::strncmp(name, "http://", 7) == 0 || std::strncmp(name, "https://", 8) == 0) return false;
    int32_t fileSize = 0;
    uint8_t* file = nullptr;
    // A save file hides a bundle file of the same name, since the bundle is asked only when no
    // save file exists.
    if (LoadSave_SaveFileExists(name))
        file = LoadSave_ReadSaveFile(name, &fileSize);
    else if (LoadSave_BundleFileExists(name))
        file = LoadSave_ReadBundleFile(name, &fileSize);
    if (file == nullptr) return false;
    // The grow flag enlarges only a grow buffer: a fixed buffer of size 0 stays empty.
    Buffer_CopyFromMemory(buffer, file, fileSize, sourceOffset, count, destinationOffset,
                          buffer->m_type == BUFFER_GROW || buffer->m_size == 0, buffer->m_type == BUFFER_WRAP,
                          false);
    QX_FREE(file);
    // True means the file was read, however many of its bytes the copy placed in the buffer.
    return true;
}
