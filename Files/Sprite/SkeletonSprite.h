// Skeleton sprites: a sprite of kind 2 whose picture is a skeleton read by the skeletal-animation
// runtime from a JSON text and a texture-atlas text. The texts come from the skeleton block of the
// sprite's SPRT record (scrambled, SkeletonText.h) or from a pair of files (a sprite added at run
// time, synchronously or through a texture-load manager request). Each atlas page gets a texture: the
// sprite's frame of the same number (game data), or the page's image file decoded by its first bytes.
//
// Every instance of the sprite shares its SkeletonSpriteData read-only; the sprite owns it and
// releases it with SkeletonSprite_Free. Main thread only, except the asynchronous load's file reads
// and parse, which run on job threads and touch only their request.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "SkeletonRuntime/SkeletonRuntime.h"

class CSprite;
struct GameDataReader;
struct SpriteLoadRequest;

struct SkeletonSpriteData {
    SkSkeletonJson* json = nullptr;        // kept for its error text
    SkSkeletonData* data = nullptr;        // shared by every instance
    SkAtlas* atlas = nullptr;              // pages in file order, regions
    SkSkeletonClipping* clipper = nullptr; // made by the first draw that clips
    bool premultiplied = false;            // never set by these loaders
};

// The renderer object of an atlas page: the texture is the entry's when an entry is set (a game-data
// page), else the texture index. A borrowed texture is never freed with the page.
struct SkeletonPageTexture {
    const uint8_t* entry = nullptr;
    int32_t texture = -1;
    bool borrowed = false;
};

// The pages the game-data loader hands the page hook, consumed in page order; extra atlas pages reuse
// the last. A count of 0 makes the hook read page images from files. The arrays only grow.
struct SkeletonPageTable {
    int32_t count = 0;
    int32_t next = 0;
    int32_t capacity = 0;
    const uint8_t** entries = nullptr;
    int32_t* widths = nullptr;
    int32_t* heights = nullptr;
    uint32_t* words = nullptr; // kept, never read
    // Versions 0 and 1: the inline page image, up to the end of the chunk.
    const uint8_t* inlineImage = nullptr;
    uint64_t inlineSize = 0;
};
extern SkeletonPageTable g_SkeletonPageTable;

// The last skeleton error text (a failed read), shown in the sprite's framed report.
constexpr size_t kSkeletonErrorSize = 1024;
extern char g_SkeletonLastError[kSkeletonErrorSize];

// Reads the skeleton block at offset block of the image (after the record's frame list), for the
// sprite s, whose frames are already set; chunkEnd bounds the inline image of versions 0 and 1.
// False, with GameData_SetError naming SPRT and the offset, when a length or page record leads
// outside the image. A block that reads but gives no valid skeleton prints the framed "Spine Error
// Detected" report and keeps the sprite (kind 2, its data invalid): loading goes on.
bool SkeletonSprite_LoadFromGameData(CSprite* sprite, const GameDataReader& reader, uint64_t block,
                                     uint64_t chunkEnd, uint32_t record);
// Versions 0 and 1: one page of the given size; image/imageSize the inline page image.
void SkeletonSprite_LoadFromRecord(SkeletonSpriteData* d, const uint8_t* texts, uint32_t jsonLength,
                                   uint32_t atlasLength, uint32_t pageWord, int32_t pageWidth,
                                   int32_t pageHeight, const uint8_t* image, uint64_t imageSize);
// Versions 2 and 3: pageCount records of 12 bytes at pages; page i takes the sprite's frame i.
void SkeletonSprite_LoadFromRecordPages(SkeletonSpriteData* d, const uint8_t* texts, uint32_t jsonLength,
                                        uint32_t atlasLength, uint32_t pageCount, const uint8_t* pages,
                                        const CSprite* sprite);
// Loads path's ".json" and ".atlas" pair: synchronously for a negative request id, else for that
// texture-load manager request. False when the files cannot be read or the data not parsed (or, for a
// request, when there is none of that id).
bool SkeletonSprite_LoadFromFiles(SkeletonSpriteData* d, const char* path, int64_t requestId);
// The asynchronous half of SkeletonSprite_LoadFromFiles (SkeletonSprite_Async.cpp).
bool SkeletonSprite_StartAsyncLoad(SkeletonSpriteData* d, const std::string& directory,
                                   const std::string& base, int64_t requestId);
// On the main thread, once an asynchronous request holds its pages: each page's texture from its file.
void SkeletonSprite_FinishAsyncPages(SpriteLoadRequest* request);
bool SkeletonSprite_IsValid(const SkeletonSpriteData* d);
// Releases what d holds (not d itself).
void SkeletonSprite_Free(SkeletonSpriteData* d);
// Frees and deletes the skeleton a sprite holds, if any; the sprite's own release calls it, so the
// skeleton goes with its sprite whichever hooks are installed.
void SkeletonSprite_Release(CSprite* sprite);

// Queries.
int32_t SkeletonSprite_GetAtlasPageCount(const SkeletonSpriteData* d);
int32_t SkeletonSprite_GetAtlasPageTexture(const SkeletonSpriteData* d, int32_t page);
bool SkeletonSprite_GetPremultiplied(const SkeletonSpriteData* d);
std::vector<std::string> SkeletonSprite_GetSlotAttachmentNames(const SkeletonSpriteData* d, const char* slot);
void SkeletonSprite_ListAnimations(const SkeletonSpriteData* d, int32_t list);
void SkeletonSprite_ListSkins(const SkeletonSpriteData* d, int32_t list);
void SkeletonSprite_ListBones(const SkeletonSpriteData* d, int32_t list);
void SkeletonSprite_ListSlots(const SkeletonSpriteData* d, int32_t list);
void SkeletonSprite_ListSlotData(const SkeletonSpriteData* d, int32_t list);

// The texture index of an atlas page: -1 without a SkeletonPageTexture.
int32_t SkeletonPage_TextureIndex(const SkAtlasPage* page);

// The runtime's hooks.
void SkeletonAtlasPage_CreateTexture(SkAtlasPage* page, const char* path);
void SkeletonAtlasPage_DisposeTexture(SkAtlasPage* page);
char* SkeletonRuntime_ReadFile(const char* path, int32_t* length);

// The atlas text (its pages through the page hook, renderer object as given), a JSON reader on the
// atlas and the data; the parts that fail stay null, the reason in g_SkeletonLastError.
void SkeletonSprite_ParseTexts(SkeletonSpriteData* d, const char* json, int32_t jsonLength, const char* atlas,
                               int32_t atlasLength, const char* directory, void* rendererObject);
// A whole file (memory-manager block) of the save area, else of the bundle; null when neither has it.
uint8_t* SkeletonSprite_ReadSaveOrBundle(const char* name, int32_t* size);
// Notes the page names that a NUL in the atlas text cut short, for SkeletonSprite_PageNameAllowed
// (this thread's next atlas read).
void SkeletonSprite_NoteNulCutNames(const char* text, int32_t length);
// Splits a path at its last "." (extension dropped) and its last "/" or "\" (the directory keeps it).
void SkeletonSprite_SplitPath(const char* path, std::string* directory, std::string* base);
// A page name that may be read from below the atlas's directory: no ".." component, no leading "/" or
// "\", not empty.
bool SkeletonSprite_PageNameAllowed(const char* name);
