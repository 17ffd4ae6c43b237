/*
 * Builds GIF animations for scripts with giflib, keeping each one in memory until it is saved. A
 * script's handle is an index into s_gifs, and each encoder carries the index of its output buffer
 * in its user data, which is how the write callback finds where to put the bytes. Adding a surface
 * turns its pixels into palette indices and appends a frame to the encoder without producing
 * output. Both saving builtins go through Spew, which writes the file in one go and ends the
 * handle, so all frames must be added before that.
 */
#include "Files/Function/Function_Misc_Gif.h"

#include <gif_lib.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/IO/Buffer_File.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Code/Code_FunctionRows.h"
#include "Files/Code/Code_Main.h"
#include "Files/Value/Error.h"
#include "Files/Code/IBuffer.h"
#include "Files/Value/RValue.h"
#include "Files/Function/Gif_NeuQuant.h"
#include "Files/Graphics/Surface.h"
#include "Platform/MemoryManager.h"
#include "Platform/ByteOrder.h"

namespace {

constexpr int32_t kPaletteSize = 256;
constexpr int32_t kBufferStart = 16384;
constexpr int32_t kSmallestQuantised = 503; // NeuQuant steps through the pixels by primes up to this
constexpr int32_t kLargestSide = 65535;     // the format's sizes are 16-bit

// Open encoders by handle; a free slot is null. Main thread only.
std::vector<GifFileType*> s_gifs;

// The user data pointer is the buffer index itself, cast to pointer size; it is never
// dereferenced.
int32_t BufferOf(const GifFileType* gif) {
    return int32_t(reinterpret_cast<intptr_t>(gif->UserData));
}

// The library compares the returned count with the length it asked for, so returning 0 is how a
// failed buffer write stops the encoder.
int WriteToBuffer(GifFileType* gif, const GifByteType* bytes, int length) {
    return Buffer_WriteBytes(BufferOf(gif), bytes, length) < 0 ? 0 : length;
}

// Null for a negative handle, one past the table, or one whose GIF was already saved, so callers
// need only one test.
GifFileType* OpenGif(int32_t handle) {
    return handle >= 0 && size_t(handle) < s_gifs.size() ? s_gifs[size_t(handle)] : nullptr;
}

struct MapDeleter {
    void operator()(ColorMapObject* map) const { GifFreeMapObject(map); }
};
using ColourMap = std::unique_ptr<ColorMapObject, MapDeleter>;

// Owns the extension records while a frame is being put together, so that every early return frees
// them. Once HandOver has run, the saved image owns them instead.
struct BlockList {
    int count = 0;
    ExtensionBlock* blocks = nullptr;
    BlockList() = default;
    BlockList(const BlockList&) = delete;
    BlockList& operator=(const BlockList&) = delete;
    ~BlockList() { GifFreeExtensions(&count, &blocks); }
    // Gives the list and its bytes to a saved image, whose own copy of the records (sharing these
    // bytes, and without their count in this library version) is dropped.
    void HandOver(SavedImage* image) {
        free(image->ExtensionBlocks);
        image->ExtensionBlocks = blocks;
        image->ExtensionBlockCount = count;
        // Without this reset the destructor would free the bytes that the saved frame now uses.
        blocks = nullptr;
        count = 0;
    }
};

// Owns the block a surface read-back returns and gives it back through QX_FREE on every way out.
// Copying is disabled because two owners would free it twice.
struct Pixels {
    uint8_t* data = nullptr;
    Pixels(const Pixels&) = delete;
    Pixels& operator=(const Pixels&) = delete;
    explicit Pixels(uint8_t* block) : data(block) {}
    ~Pixels() {
        if (data != nullptr) QX_FREE(data);
    }
};

// Writes the whole file into the encoder's buffer and closes the encoder; the slot is freed either
// way. The buffer index, or -1 (buffer freed) when the writer failed.
int32_t Spew(int32_t handle) {
    // The handle must be open: the table is indexed without a check, and both callers test it with
    // OpenGif first.
    GifFileType* gif = s_gifs[size_t(handle)];
    s_gifs[size_t(handle)] = nullptr;
    // Read now, because the encoder that holds the index is gone after a successful write.
    const int32_t buffer = BufferOf(gif);
    // Closing the encoder frees neither the frames nor their list in this library version: they are
    // freed here once the file is written.
    struct Frames {
        // The library's free function takes a whole encoder, so this empty one carries just the
        // frame list and its count beyond the life of the real one.
        GifFileType holder{};
        ~Frames() { GifFreeSavedImages(&holder); }
    } frames;
    frames.holder.SavedImages = gif->SavedImages;
    frames.holder.ImageCount = gif->ImageCount;
    // Writing the screen descriptor replaces the global table with a copy of it, which the library
    // frees; the original stays ours.
    ColourMap global(gif->SColorMap);
    if (EGifSpew(gif) == GIF_ERROR) {
        // If the write failed before the table was replaced, encoder and guard point at the same
        // table. The guard lets go of it, since closing the encoder frees it.
        if (gif->SColorMap == global.get()) global.release();
        // The writer stops before closing when a write fails: the encoder's memory goes here.
        int error = 0;
        EGifCloseFile(gif, &error);
        Buffer_Free(buffer);
        return -1;
    }
    return buffer;
}

} // namespace

// Splits the index into three bits of red, three of green and two of blue, and gives the middle of
// each level. Index 137 is red level 4, green level 2 and blue level 1, which gives 143, 79, 95;
// Gif_FixedPaletteIndex turns that colour back into 137.
void Gif_FixedPaletteColour(int32_t index, uint8_t* red, uint8_t* green, uint8_t* blue) {
    const int32_t i = (index >> 5) & 7, j = (index >> 2) & 7, k = index & 3;
    *red = uint8_t((2 * i + 1) * 255 / 16);
    *green = uint8_t((2 * j + 1) * 255 / 16);
    *blue = uint8_t(31 + 64 * k);
}

// Integer division drops each channel to its level: 255, 255, 255 gives 3 + 7 * 4 + 7 * 32 = 255.
// Channels within 0..255 therefore keep the index within one byte.
int32_t Gif_FixedPaletteIndex(int32_t red, int32_t green, int32_t blue) {
    return (blue / 64) + (green / 32) * 4 + (red / 32) * 32;
}

// Counts the occupied slots, not the table size: after three opens and one save the table has four
// slots and the count is 2.
int32_t Gif_OpenCount() {
    int32_t n = 0;
    for (const GifFileType* gif : s_gifs) n += gif != nullptr;
    return n;
}

// Returns the new handle, or -1 when the sizes are out of range or the buffer or encoder cannot be
// made. The argument count is checked here because the builtin is registered with -1.
void F_GifOpen(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(&result, -1.0);
    if (argc < 2) {
        QxError_NoArgs("gif_open: must specify dimensions for gif");
        return;
    }
    const int32_t width = QxGetInt32(args, 0), height = QxGetInt32(args, 1);
    if (width < 1 || width > kLargestSide || height < 1 || height > kLargestSide) return;
    size_t slot = 0;
    while (slot < s_gifs.size() && s_gifs[slot] != nullptr) ++slot;
    // With no free slot, slot equals the old size, which becomes the first null entry after the
    // table doubles. With two GIFs open in a table of two, the table grows to four and the new
    // handle is 2.
    if (slot == s_gifs.size()) s_gifs.resize(s_gifs.empty() ? 1 : s_gifs.size() * 2, nullptr);

    const int32_t buffer = Buffer_Create(kBufferStart, BUFFER_GROW, 1);
    if (buffer < 0) return;
    int error = 0;
    GifFileType* gif = EGifOpen(reinterpret_cast<void*>(intptr_t(buffer)), WriteToBuffer, &error);
    if (gif == nullptr) {
        Buffer_Free(buffer);
        return;
    }
    // The loop and delay blocks of every frame belong to the 89a format.
    EGifSetGifVersion(gif, true);
    // The screen fields are only filled in here; they reach the buffer when Spew writes the file.
    gif->SWidth = width;
    gif->SHeight = height;
    gif->SColorResolution = 8;
    gif->ExtensionBlockCount = 0;
    gif->ExtensionBlocks = nullptr;
    GifColorType palette[kPaletteSize];
    for (int32_t i = 0; i < kPaletteSize; ++i)
        Gif_FixedPaletteColour(i, &palette[i].Red, &palette[i].Green, &palette[i].Blue);
    gif->SColorMap = GifMakeMapObject(kPaletteSize, palette);
    gif->SBackGroundColor = 0;
    if (argc >= 3) {
        // Red is in the low byte and blue in the third, so 0xFF0000 is pure blue and becomes
        // palette index 3.
        const uint32_t c = uint32_t(QxGetInt32(args, 2));
        gif->SBackGroundColor =
            Gif_FixedPaletteIndex(int32_t(c & 0xFF), int32_t((c >> 8) & 0xFF), int32_t((c >> 16) & 0xFF));
    }
    // The slot is filled last, so the early returns above leave no half-made encoder in the table.
    s_gifs[slot] = gif;
    RValue_SetReal(&result, double(slot));
}

void F_GifAddSurface(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(&result, -1.0);
    const int32_t handle = QxGetInt32(args, 0);
    const int32_t surface = QxGetRefValidated(args, 1, REFTYPE_SURFACE, GR_Surface_Exists, false, true);
    const int32_t delay = QxGetInt32(args, 2);
    // The offsets count only as a pair: with four arguments the lone x is ignored and both stay 0.
    const int32_t x = argc >= 5 ? QxGetInt32(args, 3) : 0;
    const int32_t y = argc >= 5 ? QxGetInt32(args, 4) : 0;
    int32_t sampleFactor = 10;
    if (argc >= 6) {
        const int32_t quality = QxGetInt32(args, 5);
        // Zero selects the fixed palette and skips quantising. The other values are NeuQuant
        // sampling factors, where 1 looks at every pixel and 30 at the fewest; an unknown quality
        // gets the same 10 as quality 2.
        sampleFactor = quality == 0 ? 0 : quality == 1 ? 30 : quality == 2 ? 10 : quality == 3 ? 1 : 10;
    }
    GifFileType* gif = OpenGif(handle);
    if (gif == nullptr || surface < 0 || !GR_Surface_Exists(surface) || GR_Surface_GetTexture(surface) < 0)
        return;
    if (GR_Surface_GetFormat(surface) != 6) {
        g_MainConsole->Output("gif_add_surface - can't add surface with format %s, must be %s\n",
                              GR_Surface_FormatName(GR_Surface_GetFormat(surface)), GR_Surface_FormatName(6));
        return;
    }
    const int32_t width = gif->SWidth, height = gif->SHeight;
    ColourMap map(sampleFactor > 0 ? GifMakeMapObject(kPaletteSize, nullptr) : nullptr);
    BlockList blocks;
    static const char kLoop[] = "NETSCAPE2.0";
    static const uint8_t kLoopForever[3] = {1, 0, 0};
    // The continuation block must directly follow the application block it belongs to. The length
    // 11 leaves out the string's terminating zero, and the zero count in kLoopForever means
    // endless looping.
    GifAddExtensionBlock(&blocks.count, &blocks.blocks, APPLICATION_EXT_FUNC_CODE, 11,
                         reinterpret_cast<unsigned char*>(const_cast<char*>(kLoop)));
    GifAddExtensionBlock(&blocks.count, &blocks.blocks, CONTINUE_EXT_FUNC_CODE, 3,
                         const_cast<unsigned char*>(kLoopForever));
    GraphicsControlBlock control{};
    control.DisposalMode = DISPOSAL_UNSPECIFIED;
    control.UserInputFlag = false;
    // GIF delays are in hundredths of a second, so 5 shows the frame for 50 ms.
    control.DelayTime = delay;
    control.TransparentColor = NO_TRANSPARENT_COLOR;
    GifByteType controlBytes[4];
    EGifGCBToExtension(&control, controlBytes);
    GifAddExtensionBlock(&blocks.count, &blocks.blocks, GRAPHICS_EXT_FUNC_CODE, 4, controlBytes);

    const size_t area = size_t(width) * size_t(height);
    // Fixed-palette pixels that the surface does not cover keep this background index. The
    // quantised path overwrites the whole raster.
    std::vector<GifByteType> raster(area, GifByteType(gif->SBackGroundColor));
    Pixels pixels(GR_Surface_ReadBack(surface, false));
    if (pixels.data == nullptr) return;
    const int32_t sw = GR_Surface_GetWidth(surface), sh = GR_Surface_GetHeight(surface);
    // Frame pixel (k, j) shows surface pixel (x + k, y + j). With x = -10, columns 0 to 9 fall
    // outside and column 10 shows surface column 0. The sums are 64-bit so that a huge script
    // offset cannot wrap round into range.
    const auto inside = [&](int32_t k, int32_t j) {
        const int64_t sx = int64_t(x) + k, sy = int64_t(y) + j;
        return sx >= 0 && sy >= 0 && sx < sw && sy < sh;
    };
    // Call only where inside is true, as nothing is checked here. Rows are packed at four bytes a
    // pixel: in a surface 100 wide, pixel (3, 2) starts at byte (2 * 100 + 3) * 4 = 812.
    const auto word = [&](int32_t k, int32_t j) {
        const uint8_t* p = pixels.data + (size_t(y + j) * size_t(sw) + size_t(x + k)) * 4;
        return ReadLE32(p);
    };
    if (sampleFactor == 0) {
        for (int32_t j = 0; j < height; ++j)
            for (int32_t k = 0; k < width; ++k)
                if (inside(k, j)) {
                    const uint32_t w = word(k, j);
                    raster[size_t(j) * width + k] =
                        GifByteType(Gif_FixedPaletteIndex(w & 0xFF, (w >> 8) & 0xFF, (w >> 16) & 0xFF));
                }
    } else {
        if (map == nullptr) return;
        // Uncovered pixels stay 0 here, so they are quantised as black along with the rest rather
        // than taking the background colour.
        std::vector<uint32_t> frame(area, 0);
        for (int32_t j = 0; j < height; ++j)
            for (int32_t k = 0; k < width; ++k)
                if (inside(k, j)) frame[size_t(j) * width + k] = word(k, j);
        // The limit is on the area, not the sides: 22 by 22 is 484 pixels and raises the error,
        // while 23 by 22 is 506 and passes. Quality 0 has no such limit.
        if (area < size_t(kSmallestQuantised)) {
            QxError_NoArgs("Gif too small");
            return;
        }
        const auto quant = std::make_unique<NeuQuant>(frame.data(), int32_t(area), sampleFactor);
        // The table is filled in the quantiser's own index order, which the indices from Search
        // below rely on.
        for (int32_t i = 0; i < kPaletteSize; ++i) {
            GifColorType& c = map->Colors[i];
            quant->Colour(i, &c.Red, &c.Green, &c.Blue);
        }
        for (size_t i = 0; i < area; ++i) {
            const uint32_t w = frame[i];
            raster[i] = GifByteType(quant->Search(w & 0xFF, (w >> 8) & 0xFF, (w >> 16) & 0xFF));
        }
    }

    SavedImage image{};
    image.ImageDesc.Left = 0;
    image.ImageDesc.Top = 0;
    image.ImageDesc.Width = width;
    image.ImageDesc.Height = height;
    image.ImageDesc.Interlace = false;
    // A fixed-palette frame uses the global table and writes no table of its own.
    image.ImageDesc.ColorMap = map.get();
    // The library copies the raster and the colour table into the saved image, so the local ones
    // can be freed on return.
    image.RasterBits = raster.data();
    image.ExtensionBlockCount = blocks.count;
    image.ExtensionBlocks = blocks.blocks;
    SavedImage* saved = GifMakeSavedImage(gif, &image);
    if (saved == nullptr) return;
    // Only after the frame exists: on the failed return above, the list still owns its blocks and
    // frees them.
    blocks.HandOver(saved);
    RValue_SetReal(&result, 0.0);
}

// On success the script receives the buffer index and the buffer stays allocated. The handle is
// closed even when writing fails and the result is -1.
void F_GifSaveBuffer(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(&result, -1.0);
    const int32_t handle = QxGetInt32(args, 0);
    if (OpenGif(handle) == nullptr) return;
    RValue_SetReal(&result, double(Spew(handle)));
}

void F_GifSave(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(&result, -1.0);
    const int32_t handle = QxGetInt32(args, 0);
    if (OpenGif(handle) == nullptr) return;
    const char* name = QxGetString(args, 1);
    // The buffer is only a stopover on the way to the file, so it is freed below once saved.
    const int32_t buffer = Spew(handle);
    if (buffer < 0) return;
    Buffer_Save(Buffer_Get(buffer), name, 0, -1);
    Buffer_Free(buffer);
    RValue_SetReal(&result, 0.0);
}

void Function_Gif_Register() {
    // In registration order.
    static constexpr BuiltinRow kRows[kGifBuiltinCount] = {
        {"gif_add_surface", 3},
        {"gif_save", 2},
        {"gif_save_buffer", 1},
        {"gif_open", -1},
    };
    // Matched to kRows by position, so a builtin added or moved in one array must be added or
    // moved in the other.
    static constexpr BuiltinFunction kFunctions[kGifBuiltinCount] = {F_GifAddSurface, F_GifSave,
                                                                     F_GifSaveBuffer, F_GifOpen};
    for (int32_t i = 0; i < kGifBuiltinCount; ++i)
        Function_Add(kRows[i].name, kFunctions[i], kRows[i].argCount, false);
}
