/*
 * Emulates stdio-style file access over a grow buffer in memory. Opening copies the whole file
 * into the buffer, and the calls that read, write and seek then share that buffer's position and
 * used size instead of touching the disk. Closing saves the used bytes under the remembered path
 * and destroys the object, so written data reaches the disk only if LoadSave_fclose runs. The
 * position may lie beyond the used size, and the reading code has to allow for that.
 */
#include "Files/IO/LoadSaveFile.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Files/Buffer/Buffer.h"
#include "Files/IO/Buffer_File.h"
#include "Files/IO/LoadSave.h"
#include "Platform/MemoryManager.h"

namespace {

// Frees a whole-file block when the scope ends.
struct Block {
    uint8_t* data = nullptr;
    ~Block() {
        if (data != nullptr) QX_FREE(data);
    }
};

bool Has(const char* mode, char letter) {
    return std::strchr(mode, letter) != nullptr;
}

IBuffer& Buf(const LoadSaveFile* file) {
    return *file->buffer;
}

// Seeking, or LoadSave_fgetc at the end, can leave the position past the used size; that counts as
// 0 bytes left, not a negative number.
int32_t Remaining(const LoadSaveFile* file) {
    const IBuffer& b = Buf(file);
    return b.Position() < b.UsedSize() ? b.UsedSize() - b.Position() : 0;
}

void SetPosition(LoadSaveFile* file, int64_t position) {
    if (position < 0) position = 0;
    if (position > INT32_MAX) position = INT32_MAX;
    Buf(file).m_position = int32_t(position);
}

} // namespace

LoadSaveFile::LoadSaveFile() = default;
LoadSaveFile::~LoadSaveFile() = default;

LoadSaveFile* LoadSave_fopen(const char* path, const char* mode) {
    if (path == nullptr || mode == nullptr) return nullptr;
    // 'a' has to load the old bytes because closing writes the whole buffer back, not just what
    // was appended. '+' alone loads nothing, so "w+" starts empty.
    const bool reads = Has(mode, 'r') || Has(mode, 'a');
    const bool writes = Has(mode, 'w') || Has(mode, 'a') || Has(mode, '+');
    Block bytes;
    int32_t size = 0;
    if (reads) {
        bytes.data = LoadSave_ReadBundleFile(path, &size);
        if (bytes.data == nullptr) bytes.data = LoadSave_ReadSaveFile(path, &size);
    }
    // A missing file is an error only for a mode that cannot write; "r+" on one gives an empty
    // writable object.
    if (bytes.data == nullptr && !writes) return nullptr;
    auto file = std::make_unique<LoadSaveFile>();
    file->text = Has(mode, 't');
    if (bytes.data != nullptr) {
        file->buffer = std::make_unique<Buffer_Standard>(size, BUFFER_GROW, 1);
        if (size > 0 && file->buffer->Data() == nullptr) return nullptr;
        if (size > 0) std::memcpy(file->buffer->Data(), bytes.data, size_t(size));
        // The bytes were copied straight into the storage, so the used size is set by hand; end
        // tests, reads and the write-back depend on it.
        file->buffer->m_usedSize = size;
        // The mark stays in the buffer and only the position skips it: LoadSave_ftell starts at 3,
        // LoadSave_fsize still counts the 3 bytes, and a write-back keeps them.
        if (file->text && size > 2 && bytes.data[0] == 0xEF && bytes.data[1] == 0xBB && bytes.data[2] == 0xBF)
            file->buffer->m_position = 3;
    } else {
        file->buffer = std::make_unique<Buffer_Standard>(0, BUFFER_GROW, 1);
    }
    if (writes) {
        if (Has(mode, 'a')) file->buffer->m_position = file->buffer->UsedSize();
        file->path = path;
        file->writeBack = true;
    }
    return file.release();
}

bool LoadSave_fclose(LoadSaveFile* file) {
    if (file == nullptr) return false;
    // Takes ownership first, so the object is deleted on every return below, including when the
    // save fails.
    std::unique_ptr<LoadSaveFile> owned(file);
    if (!file->writeBack || file->path.empty()) return false;
    return Buffer_Save(file->buffer.get(), file->path.c_str(), 0, file->buffer->UsedSize());
}

int32_t LoadSave_ftell(const LoadSaveFile* file) {
    return Buf(file).Position();
}

int32_t LoadSave_fseek(LoadSaveFile* file, int32_t offset, int32_t origin) {
    switch (origin) {
    case 0:
        SetPosition(file, offset);
        break;
    case 1:
        // Adding in 64 bits lets SetPosition clamp the sum to 0..INT32_MAX instead of having it
        // overflow.
        SetPosition(file, int64_t(Buf(file).Position()) + offset);
        break;
    case 2:
        // The offset counts backwards: with 10 bytes, offset 3 gives position 7 and offset -3
        // gives 13.
        SetPosition(file, int64_t(Buf(file).UsedSize()) - offset);
        break;
    default:
        break;
    }
    return Buf(file).Position();
}

int32_t LoadSave_fsize(const LoadSaveFile* file) {
    return Buf(file).UsedSize();
}

bool LoadSave_feof(const LoadSaveFile* file) {
    return Buf(file).Position() >= Buf(file).UsedSize();
}

bool LoadSave_feoln(const LoadSaveFile* file) {
    if (LoadSave_feof(file)) return true;
    const uint8_t c = Buf(file).Data()[Buf(file).Position()];
    return c == '\r' || c == '\n';
}

int32_t LoadSave_fgetc(LoadSaveFile* file) {
    IBuffer& b = Buf(file);
    if (LoadSave_feof(file)) {
        SetPosition(file, int64_t(b.Position()) + 1);
        return -1;
    }
    const int32_t c = static_cast<signed char>(b.Data()[b.Position()]);
    b.m_position += 1;
    return c;
}

// For "  12ab 7" two blanks are skipped, the run is "12ab", strtod uses 2 characters, and the
// result is 4 with the position on 'a'. Blanks stay consumed even when no number follows.
int32_t LoadSave_freadreal(LoadSaveFile* file, double* value) {
    IBuffer& b = Buf(file);
    *value = 0.0;
    int32_t consumed = 0;
    while (Remaining(file) > 0 && std::isspace(b.Data()[b.Position()])) {
        b.m_position += 1;
        ++consumed;
    }
    // strtod reads a copy of the run up to the next white space or zero byte: a number never spans
    // one, and the copy is terminated where the file's bytes are not.
    const uint8_t* start = b.Data() + b.Position();
    int32_t run = 0;
    const int32_t left = Remaining(file);
    while (run < left && start[run] != 0 && !std::isspace(start[run])) ++run;
    if (run == 0) return consumed;
    const std::string text(reinterpret_cast<const char*>(start), size_t(run));
    char* end = nullptr;
    const double number = std::strtod(text.c_str(), &end);
    const int32_t used = int32_t(end - text.c_str());
    if (used == 0) return consumed;
    *value = number;
    b.m_position += used;
    return consumed + used;
}

int32_t LoadSave_fread(LoadSaveFile* file, void* data, int32_t size, int32_t count) {
    const int64_t wanted = int64_t(size) * count;
    if (data == nullptr || size <= 0 || count <= 0) return 0;
    // The limit is in bytes, not elements: size 4 and count 3 with 10 bytes left copies 10, ending
    // in a partial element.
    const int32_t n = int32_t(std::min<int64_t>(wanted, Remaining(file)));
    if (n <= 0) return 0;
    std::memcpy(data, Buf(file).Data() + Buf(file).Position(), size_t(n));
    Buf(file).m_position += n;
    return n;
}

int32_t LoadSave_fwrite(LoadSaveFile* file, const void* data, int32_t size, int32_t count) {
    const int64_t wanted = int64_t(size) * count;
    if (data == nullptr || size <= 0 || count <= 0 || wanted > INT32_MAX) return 0;
    return Buf(file).WriteRaw(BUFFER_U8, data, int32_t(wanted)) == BUFFER_OK ? int32_t(wanted) : 0;
}

int32_t LoadSave_fputs(LoadSaveFile* file, const char* text) {
    if (text == nullptr) return 0;
    std::string out;
    for (size_t i = 0; text[i] != '\0'; ++i) {
        // "a\nb" goes out as 4 bytes, while an existing "\r\n" is kept. Only this text is
        // examined, so a CR written by an earlier call does not count.
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
        out += text[i];
    }
    if (out.size() > size_t(INT32_MAX)) return 0;
    return LoadSave_fwrite(file, out.data(), 1, int32_t(out.size()));
}
