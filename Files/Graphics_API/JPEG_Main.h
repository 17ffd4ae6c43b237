// Decoders of the texture-page formats other than PNG, the DDS and RAW header helpers, the
// asynchronous decode jobs of every format, and the halving routines.
//
// Every decoder gives 32-bit RGBA pixels (bytes R, G, B, A; rows top to bottom, no gaps) in a new
// memory-manager block the caller frees (the FreeDecoded* functions, or QX_FREE), or null with both
// sizes -1. Sides above kImageMaxSide are refused before anything is allocated, and so is a size the
// data could not produce at its format's largest compression ratio; no decoder reads past the data
// it is given. These decoders keep no state between calls and may run on any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Files/Graphics_API/PNG_Main.h"

// The runner's own lossless format: a 12-byte header (magic "fioq" in file order, u16 width at 4,
// u16 height at 6, u32 size at 8) and a stream of operations; "2zoq" holds a whole "fioq" image
// packed with bzip2 after the same header (the size word is then the unpacked size). The inner
// header must agree with the outer one. A stream that ends early leaves the rest transparent black,
// but one too short to cover the image even in runs (8,224 pixels per two bytes), with one more
// run for an operation lost at the end, is refused.
uint8_t* DecodeQOIF(const void* data, size_t size, int32_t* width, int32_t* height, bool unused);
void FreeDecodedQOIF(uint8_t* pixels);
// The two u16 sizes of the header (the magic is not checked); false when size is below 12.
bool QOIF_ReadHeader(const void* data, size_t size, int32_t* width, int32_t* height);

// JPEG through libjpeg. Grey gives (g, g, g, 255), RGB (R, G, B, 255), four components their bytes
// unchanged. A fatal libjpeg error frees everything and gives null with libjpeg's message printed;
// on the main thread (the one synchronous caller that can take a script error) the message is then
// raised as a runtime error too. Data after the header too short to code the announced image gives
// libjpeg's "Premature end of JPEG file" the same way, before the image is allocated.
uint8_t* DecodeJPEG(const void* data, size_t size, int32_t* width, int32_t* height, bool unused);
// DecodeJPEG that never raises: for jobs, which may also run on the main thread's job queue.
uint8_t* DecodeJPEG_NoRaise(const void* data, size_t size, int32_t* width, int32_t* height);
void FreeDecodedJPEG(uint8_t* pixels);
// Size from the header alone (no decompression); false, sizes -1, when it cannot be read.
bool JPEG_ReadHeader(const void* data, size_t size, int32_t* width, int32_t* height);

// The first image of a GIF through giflib, placed on its logical screen (pixels it does not cover
// stay transparent black). The last graphics-control block before it names the transparent index
// (alpha 0). With fillTransparent, each transparent pixel takes the average colour of the opaque
// pixels around it (alpha stays 0), so filtering does not bleed a key colour into the edges.
// "ReadGIF :: a GIF error occured" and null when the file cannot be read, or when its screen or first
// image is larger than the data after its header could produce (12-bit LZW codes give at most
// 4,096 pixels each).
uint8_t* ReadGIF(const void* data, size_t size, int32_t* width, int32_t* height, bool unused,
                 bool fillTransparent);
void FreeDecodedGIF(uint8_t* pixels);
// The logical screen size; false, sizes -1, when the file cannot be opened.
bool GIF_ReadHeader(const void* data, size_t size, int32_t* width, int32_t* height);

// Renderer format codes a DDS header can name.
constexpr int32_t kDdsFormatDXT5 = 5;
constexpr int32_t kDdsFormatBC7 = 16;
constexpr int32_t kDdsFormatExtended = 17;
// Where the payload starts: after the header, or after its "DX10" extension.
constexpr size_t kDdsHeaderSize = 128;
constexpr size_t kDdsHeaderSizeDX10 = 148;

// Reads a DDS header (size bytes): false unless the header size word is 124, the pixel format's
// size is 32 and its flags exactly 4 (FourCC), the sides are 1..kImageMaxSide and the data holds
// the header. "DXT5" sets *format to 5; "DX10" to 16 when the DXGI format is 98 (BC7), else leaves
// it; FFFFFFFF sets 17 and reports the words at 32 and 36 in extra1 and extra2; any other FourCC is
// refused. mipCount receives the header's count.
bool DDS_ReadHeader(const void* header, size_t size, int32_t* width, int32_t* height, int32_t* mipCount,
                    int32_t* format, int32_t unused, uint32_t* extra1, uint32_t* extra2);
// The bytes after the header (and its extension) to the end of the data, in a new block the caller
// frees with DDS_FreePayload; payloadSize receives their count. Null for a header DDS_ReadHeader
// refuses or an empty payload.
uint8_t* DDS_CopyPayload(const void* header, size_t size, size_t* payloadSize);
void DDS_FreePayload(uint8_t* payload);

// A "RAW " block's header: u32 width at 4, height at 8, layout at 12 (1: 16-bit pixels, else
// 32-bit), pixels from 16. False unless the sides are 1..kImageMaxSide and the data holds every
// pixel the header claims (computed in 64 bits).
bool RAW_ReadHeader(const void* data, size_t size, int32_t* width, int32_t* height, int32_t* bytesPerPixel);

// Completion of an asynchronous decode, on the worker thread that ran it: the pixels (owned by the
// callback from then on, freed with QX_FREE) and their size, or null and -1 sizes on failure.
typedef void (*ImageDecodeCallback)(uint8_t* pixels, int32_t width, int32_t height, void* userData);

// Queue a decode of data (which must stay valid until the callback has run) on the job manager,
// holding taskToken (-1 none). False, and no callback, for null data, size 0, a null callback, no
// job manager or a job the manager refuses. PNG halves for the texture scale when halve is set; GIF
// fills its transparent colours. A job cancelled before it ran calls back with null.
bool PNG_DecodeAsync(const void* data, size_t size, ImageDecodeCallback callback, void* userData,
                     int32_t taskToken, bool halve);
bool QOIF_DecodeAsync(const void* data, size_t size, ImageDecodeCallback callback, void* userData,
                      int32_t taskToken, bool halve);
bool JPEG_DecodeAsync(const void* data, size_t size, ImageDecodeCallback callback, void* userData,
                      int32_t taskToken, bool halve);
bool GIF_DecodeAsync(const void* data, size_t size, ImageDecodeCallback callback, void* userData,
                     int32_t taskToken, bool halve);

// Resamples 32-bit pixels: each destination pixel is the per-channel average of the 2 x 2 source
// pixels at its 16.16 fixed-point position (clamped at the last row and column). Used for halving,
// also in place (destination == source): every write lies at or before the reads still to come.
void Image_ResizeBilinear(int32_t dstWidth, int32_t dstHeight, void* dst, int32_t srcWidth, int32_t srcHeight,
                          const void* src);
// The same for 3-byte RGB pixels (mip levels of RGB textures); prints its arguments on every call.
void HalfTextureRGB(int32_t dstWidth, int32_t dstHeight, uint8_t* dst, int32_t srcWidth, int32_t srcHeight,
                    const uint8_t* src);
