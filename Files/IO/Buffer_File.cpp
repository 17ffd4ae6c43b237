/*
 * Moves bytes between a buffer's block and a file: saving clips the requested range and hands the
 * block over directly, loading reads the whole file into a temporary block and copies part of it
 * in.
 */
#include "Files/IO/Buffer_File.h"

#include <algorithm>
#include <cstring>

#include "Files/Code/IBuffer.h"
#include "Files/IO/LoadSave.h"
#include "Platform/MemoryManager.h"

bool Buffer_Save(const IBuffer* buffer, const char* name, int32_t offset, int32_t size) {
    if (buffer == nullptr || name == nullptr) return false;
    // The used range, written straight from the buffer's block.
    int64_t start = 0;
    int64_t length = 0;
    // The clamp below needs at least one used byte, or its upper bound would be -1.
    if (buffer->m_usedSize > 0) {
        // A past-the-end offset lands on the last used byte: with 10 used, offset 12 and size 5
        // give start 9 and length 1.
        start = std::clamp<int64_t>(offset, 0, buffer->m_usedSize - 1);
        length = std::min<int64_t>(size < 0 ? buffer->m_usedSize : size, buffer->m_usedSize - start);
    }
    return LoadSave_WriteSaveFile(name, buffer->m_pData + start, int32_t(length));
}

bool Buffer_Load(IBuffer* buffer, const char* name, int32_t sourceOffset, int32_t count, int32_t destinationOffset) {
    if (buffer == nullptr || name == nullptr) return false;
    if (std::strncmp(name, "http://", 7) == 0 || std::strncmp(name, "https://", 8) == 0) return false;
    int32_t fileSize = 0;
    uint8_t* file = nullptr;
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
    return true;
}
