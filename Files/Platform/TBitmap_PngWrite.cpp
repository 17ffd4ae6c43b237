// The two PNG writers. libpng reports errors by long-jumping to the last setjmp of its structure:
// the phases run in a function that holds nothing to destroy, and the structures, the row pointers
// and the file are owned by guards in the caller, so every path releases them.
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Graphics_API/PNG_Main.h"
#include "Files/IO/LoadSave.h"
#include "Files/Platform/TBitmap.h"
#include "Platform/MemoryManager.h"

namespace {

// libpng's own handlers print to standard error; the writers print their own lines instead.
void OnPngError(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}
void OnPngWarning(png_structp, png_const_charp) {}

struct WriteStructs {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~WriteStructs() {
        if (png != nullptr) png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
    }
};

struct FileGuard {
    FILE* file = nullptr;
    ~FileGuard() {
        if (file != nullptr) std::fclose(file);
    }
};

// The encoded bytes of the stream writer, in memory-manager storage.
struct MemoryOutput {
    uint8_t* data = nullptr;
    size_t size = 0;
    size_t capacity = 0;
    ~MemoryOutput() {
        if (data != nullptr) QX_FREE(data);
    }
};

void WriteToMemory(png_structp png, png_bytep bytes, png_size_t count) {
    MemoryOutput* out = static_cast<MemoryOutput*>(png_get_io_ptr(png));
    if (count > INT32_MAX - out->size) png_error(png, "image too large");
    if (out->size + count > out->capacity) {
        size_t grown = out->capacity < 4096 ? 4096 : out->capacity * 2;
        while (grown < out->size + count) grown *= 2;
        out->data = static_cast<uint8_t*>(QX_REALLOC(out->data, grown));
        out->capacity = grown;
    }
    std::memcpy(out->data + out->size, bytes, count);
    out->size += count;
}

void FlushNothing(png_structp) {}

enum class Output { File, Memory };

// The phases of one write; false (with the phase's line) when libpng fails in one. The line of the
// last two phases ends with a newline only for the file writer.
bool WritePhases(png_structp png, png_infop info, Output output, FILE* file, MemoryOutput* memory, int32_t width,
                 int32_t height, png_bytep* rows) {
    const char* eol = output == Output::File ? "\n" : "";
    if (setjmp(png_jmpbuf(png))) {
        g_MainConsole->Output("[write_png_file] Error during init_io\n");
        return false;
    }
    if (output == Output::File) {
        png_init_io(png, file);
    } else {
        png_set_write_fn(png, memory, WriteToMemory, FlushNothing);
    }
    if (setjmp(png_jmpbuf(png))) {
        g_MainConsole->Output("[write_png_file] Error during writing header\n");
        return false;
    }
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    if (setjmp(png_jmpbuf(png))) {
        g_MainConsole->Output("[write_png_file] Error during writing bytes%s", eol);
        return false;
    }
    png_write_image(png, rows);
    if (setjmp(png_jmpbuf(png))) {
        g_MainConsole->Output("[write_png_file] Error during end of write%s", eol);
        return false;
    }
    png_write_end(png, output == Output::Memory ? info : nullptr);
    return true;
}

// Creates the structures and runs the phases over width x height pixels.
bool Write(Output output, FILE* file, MemoryOutput* memory, const void* pixels, int32_t width, int32_t height) {
    WriteStructs s;
    s.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, OnPngError, OnPngWarning);
    if (s.png == nullptr) {
        g_MainConsole->Output("[write_png_file] png_create_write_struct failed\n");
        return false;
    }
    s.info = png_create_info_struct(s.png);
    if (s.info == nullptr) {
        g_MainConsole->Output("[write_png_file] png_create_info_struct failed\n");
        return false;
    }
    // A refused size is left for libpng's header check to report (as an error writing the header).
    bool sizeFits = width > 0 && height > 0 && width <= kImageMaxSide && height <= kImageMaxSide;
    std::vector<png_bytep> rows(sizeFits ? static_cast<size_t>(height) : 0);
    const size_t stride = sizeFits ? static_cast<size_t>(width) * 4 : 0;
    for (size_t y = 0; y < rows.size(); ++y) {
        rows[y] = const_cast<png_bytep>(static_cast<const uint8_t*>(pixels) + y * stride);
    }
    return WritePhases(s.png, s.info, output, file, memory, sizeFits ? width : 0, sizeFits ? height : 0,
                       rows.data());
}

} // namespace

bool write_png_file(const CBitmap32* bitmap, const char* path) {
    char mapped[kLoadSavePathMax];
    FileGuard f;
    if (path != nullptr && LoadSave_SavePath(mapped, sizeof mapped, path) == 0) {
        File_CreateParentDirectory(mapped);
        f.file = std::fopen(mapped, "wb");
    }
    if (f.file == nullptr) {
        g_MainConsole->Output("[write_png_file] File %s could not be opened for writing\n",
                              path != nullptr ? path : "");
        return false;
    }
    bool valid = bitmap != nullptr && bitmap->valid;
    if (!Write(Output::File, f.file, nullptr, valid ? bitmap->pixels : nullptr, valid ? bitmap->width : 0,
               valid ? bitmap->height : 0)) {
        return false;
    }
    // Only a close that succeeds means the bytes reached the file.
    FILE* file = f.file;
    f.file = nullptr;
    return std::fclose(file) == 0;
}

bool write_png_file_stream(const char* name, const void* pixels, int32_t width, int32_t height) {
    if (name == nullptr) return false;
    char mapped[kLoadSavePathMax];
    if (LoadSave_SavePath(mapped, sizeof mapped, name) != 0) return false;
    MemoryOutput memory;
    if (!Write(Output::Memory, nullptr, &memory, pixels, pixels != nullptr ? width : 0, pixels != nullptr ? height : 0)) {
        return false;
    }
    return LoadSave_WriteSaveFile(name, memory.data, static_cast<int32_t>(memory.size));
}
