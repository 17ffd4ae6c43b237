// JPEG pages through libjpeg.
//
// libjpeg reports a fatal error by calling its error exit, which must not return. Ours long-jumps
// back to the decoder, which frees everything it made and fails; that works the same on job
// threads, where no script error can be raised. Nothing with a destructor lives in the frames the
// jump crosses: the decode state is one plain record.
#include "Files/Graphics_API/JPEG_Main.h"

#include <cstdio>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>
// After jpeglib.h, which it needs.
#include <jerror.h>

#include <csetjmp>
#include <cstring>

#include "Files/Base/Console.h"
#include "Files/Value/Error.h"
#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"

namespace {

struct JpegState {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    jpeg_source_mgr source;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    uint8_t* row = nullptr;
    uint8_t* pixels = nullptr;
};

// Fed to libjpeg whenever it asks for data beyond the buffer: a truncated stream then ends
// cleanly at an end-of-image marker instead of reading past the data.
const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};

void SourceNothing(j_decompress_ptr) {}

boolean SourceFill(j_decompress_ptr cinfo) {
    cinfo->src->next_input_byte = kEndOfImage;
    cinfo->src->bytes_in_buffer = sizeof(kEndOfImage);
    return TRUE;
}

void SourceSkip(j_decompress_ptr cinfo, long count) {
    if (count <= 0) return;
    jpeg_source_mgr* src = cinfo->src;
    size_t n = static_cast<size_t>(count);
    if (n > src->bytes_in_buffer) n = src->bytes_in_buffer;
    src->next_input_byte += n;
    src->bytes_in_buffer -= n;
}

void OnJpegError(j_common_ptr cinfo) {
    JpegState* state = static_cast<JpegState*>(cinfo->client_data);
    (*cinfo->err->format_message)(cinfo, state->message);
    std::longjmp(state->jump, 1);
}

// Warnings (corrupt but decodable data) are counted by libjpeg; they are not printed.
void OnJpegMessage(j_common_ptr cinfo, int level) {
    if (level < 0) cinfo->err->num_warnings++;
}

// Prepares state for data; the caller sets the jump point before any libjpeg call that may fail.
void Begin(JpegState* state, const void* data, size_t size) {
    state->cinfo.err = jpeg_std_error(&state->err);
    state->err.error_exit = OnJpegError;
    state->err.emit_message = OnJpegMessage;
    state->message[0] = '\0';
    state->cinfo.client_data = state;
    state->source.next_input_byte = static_cast<const JOCTET*>(data);
    state->source.bytes_in_buffer = size;
    state->source.init_source = SourceNothing;
    state->source.fill_input_buffer = SourceFill;
    state->source.skip_input_data = SourceSkip;
    state->source.resync_to_restart = jpeg_resync_to_restart;
    state->source.term_source = SourceNothing;
}

// Reads the header (again while libjpeg reports only tables); false when there is no image.
bool ReadHeader(JpegState* state) {
    int rc = JPEG_HEADER_TABLES_ONLY;
    while (rc == JPEG_HEADER_TABLES_ONLY) rc = jpeg_read_header(&state->cinfo, TRUE);
    return rc == JPEG_HEADER_OK;
}

// Whether the bytes from the first scan on can code every 8 x 8 block the header announces. Each
// block of a component takes at least one Huffman code (one bit) in its first scan; arithmetic
// coding takes at least one decision per block, and its coder emits a bit at the latest after
// 32,768 decisions (its smallest probability step). The component of fewest blocks is counted,
// so that no valid file is refused.
bool ScansCanCover(const jpeg_decompress_struct& cinfo, size_t bytesLeft) {
    uint64_t fewest = UINT64_MAX;
    for (int c = 0; c < cinfo.num_components; ++c) {
        const jpeg_component_info& comp = cinfo.comp_info[c];
        const uint64_t blocks = uint64_t(comp.width_in_blocks) * comp.height_in_blocks;
        if (blocks < fewest) fewest = blocks;
    }
    if (fewest == UINT64_MAX) return true;
    const uint64_t blocksPerByte = cinfo.arith_code ? 8 * 32768 : 8;
    return fewest / blocksPerByte <= bytesLeft;
}

void Convert(const uint8_t* row, int components, uint32_t width, uint8_t* out) {
    for (uint32_t x = 0; x < width; ++x) {
        uint8_t* o = out + static_cast<size_t>(x) * 4;
        const uint8_t* p = row + static_cast<size_t>(x) * components;
        switch (components) {
        case 1:
            o[0] = o[1] = o[2] = p[0];
            o[3] = 255;
            break;
        case 3:
            o[0] = p[0];
            o[1] = p[1];
            o[2] = p[2];
            o[3] = 255;
            break;
        case 4:
            std::memcpy(o, p, 4);
            break;
        default:
            break;
        }
    }
}

// The decode proper. Returns false with state->message set (or empty for a header that suspends or
// an image that is too large); whatever it allocated is still recorded in state.
bool Decode(JpegState* state, int32_t* width, int32_t* height) {
    if (setjmp(state->jump) != 0) return false;
    jpeg_create_decompress(&state->cinfo);
    state->cinfo.src = &state->source;
    if (!ReadHeader(state)) return false;
    uint32_t w = state->cinfo.image_width, h = state->cinfo.image_height;
    if (w == 0 || h == 0 || w > static_cast<uint32_t>(kImageMaxSide) || h > static_cast<uint32_t>(kImageMaxSide)) {
        std::snprintf(state->message, sizeof(state->message), "JPEG image too large (%ux%u)", w, h);
        return false;
    }
    // Data that cannot code the announced image is a file cut short: refused before the image or
    // libjpeg's coefficient buffers are allocated, with libjpeg's own words for it.
    if (!ScansCanCover(state->cinfo, state->source.bytes_in_buffer)) {
        state->err.msg_code = JWRN_JPEG_EOF;
        (*state->err.format_message)(reinterpret_cast<j_common_ptr>(&state->cinfo), state->message);
        return false;
    }
    jpeg_start_decompress(&state->cinfo);
    uint32_t outWidth = state->cinfo.output_width;
    int components = state->cinfo.output_components;
    uint64_t rowBytes = static_cast<uint64_t>(outWidth) * static_cast<uint64_t>(components);
    // libjpeg may scale or pad its output: never write more than the image's own pixels.
    uint32_t copyWidth = outWidth < w ? outWidth : w;
    state->row = static_cast<uint8_t*>(QX_MALLOC(rowBytes > 0 ? rowBytes : 1));
    state->pixels = static_cast<uint8_t*>(QX_CALLOC(static_cast<uint64_t>(w) * h * 4));
    JSAMPROW rows[1] = {state->row};
    while (state->cinfo.output_scanline < h && state->cinfo.output_scanline < state->cinfo.output_height) {
        uint32_t y = state->cinfo.output_scanline;
        if (jpeg_read_scanlines(&state->cinfo, rows, 1) != 1) break;
        Convert(state->row, components, copyWidth, state->pixels + static_cast<size_t>(y) * w * 4);
    }
    jpeg_finish_decompress(&state->cinfo);
    *width = static_cast<int32_t>(w);
    *height = static_cast<int32_t>(h);
    return true;
}

bool ReadOnlyHeader(JpegState* state, int32_t* width, int32_t* height) {
    if (setjmp(state->jump) != 0) return false;
    jpeg_create_decompress(&state->cinfo);
    state->cinfo.src = &state->source;
    if (!ReadHeader(state)) return false;
    *width = static_cast<int32_t>(state->cinfo.image_width);
    *height = static_cast<int32_t>(state->cinfo.image_height);
    return true;
}

void End(JpegState* state) {
    jpeg_destroy_decompress(&state->cinfo);
    if (state->row != nullptr) QX_FREE(state->row);
    state->row = nullptr;
}

} // namespace

namespace {

uint8_t* DecodeJPEGRaising(const void* data, size_t size, int32_t* width, int32_t* height, bool raise) {
    *width = -1;
    *height = -1;
    if (data == nullptr || size == 0) return nullptr;
    JpegState* state = new JpegState();
    Begin(state, data, size);
    int32_t w = -1, h = -1;
    bool ok = Decode(state, &w, &h);
    End(state);
    uint8_t* pixels = state->pixels;
    char message[JMSG_LENGTH_MAX];
    std::memcpy(message, state->message, sizeof(message));
    delete state;
    if (ok) {
        *width = w;
        *height = h;
        return pixels;
    }
    if (pixels != nullptr) QX_FREE(pixels);
    if (message[0] != '\0') {
        g_MainConsole->Output("%s\n", message);
        // Only the main thread can take a script error; a job's caller sees the null result.
        if (raise && MainThread_IsCurrent()) Error_RaiseText(message);
    }
    return nullptr;
}

} // namespace

uint8_t* DecodeJPEG(const void* data, size_t size, int32_t* width, int32_t* height, bool /*unused*/) {
    return DecodeJPEGRaising(data, size, width, height, true);
}

uint8_t* DecodeJPEG_NoRaise(const void* data, size_t size, int32_t* width, int32_t* height) {
    return DecodeJPEGRaising(data, size, width, height, false);
}

void FreeDecodedJPEG(uint8_t* pixels) {
    if (pixels != nullptr) QX_FREE(pixels);
}

bool JPEG_ReadHeader(const void* data, size_t size, int32_t* width, int32_t* height) {
    *width = -1;
    *height = -1;
    if (data == nullptr || size == 0) return false;
    JpegState* state = new JpegState();
    Begin(state, data, size);
    int32_t w = -1, h = -1;
    bool ok = ReadOnlyHeader(state, &w, &h);
    End(state);
    delete state;
    if (!ok) return false;
    *width = w;
    *height = h;
    return true;
}
