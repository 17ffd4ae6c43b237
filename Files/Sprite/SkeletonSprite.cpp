/*
 * Turns skeleton texts, a JSON skeleton plus an atlas, into runtime data held in a
 * SkeletonSpriteData, from a game data record or from files, and answers questions about the
 * result. Either way the atlas is read first and the skeleton against it; for each page the atlas
 * reader calls back into SkeletonAtlasPage_CreateTexture, which finds the texture. That callback
 * chooses its source from shared state: a load request if the atlas carries one, else the rows of
 * g_SkeletonPageTable if its count is above zero, else an image file. So the table must be filled,
 * or its count zeroed, before an atlas is read. A failed load leaves some pointers null, which
 * SkeletonSprite_IsValid detects, and whatever was made stays in the data until
 * SkeletonSprite_Free.
 */
#include "Files/Sprite/SkeletonSprite.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <set>

#include "Files/Sprite/SkeletonText.h"
#include "Files/Base/Console.h"
#include "Files/Value/Code_String.h"
#include "Files/Code/GameDataReader.h"
#include "Files/Code/GameImage.h"
#include "Files/Value/RValue.h"
#include "Files/Graphics/TextureLoadManager.h"
#include "Files/Graphics/TextureTable.h"
#include "Files/Graphics_API/JPEG_Main.h"
#include "Files/Graphics_API/PNG_Main.h"
#include "Files/IO/LoadSave.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Support_DS_Containers.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/MemoryManager.h"

// One table serves all loads: its rows describe the atlas being read at the moment, not every
// sprite loaded so far. A count of 0 sends the page callback to files instead.
SkeletonPageTable g_SkeletonPageTable;
char g_SkeletonLastError[kSkeletonErrorSize] = "";

namespace {

// Raised while SkeletonSprite_Free disposes an atlas, and while an atlas text is read (a text that
// fails part-way disposes the pages it gave the hook): the only times pages give their textures back.
// Per thread: asynchronous loads read their atlas on job threads.
thread_local bool s_releasingPages = false;

// An atlas read with the release flag raised.
SkAtlas* CreateAtlas(const char* text, int32_t length, const char* directory, void* rendererObject, SkError* error) {
    s_releasingPages = true;
    SkAtlas* atlas = SkAtlas_create(text, length, directory, rendererObject, error);
    s_releasingPages = false;
    return atlas;
}

// Page names of the atlas being read from files that a NUL cut short: such a name is refused.
thread_local std::vector<std::string> s_nulCutPageNames;

constexpr char kBang77[] = "!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!";
static_assert(sizeof kBang77 == 78, "77 marks and the terminator");

// The attribute has the compiler check the arguments against the format: parameter 1 is the
// format, and the checked values start at parameter 2. Texts from the runtime are passed through
// "%s", so a percent sign in them is not taken for a conversion.
void SetLastError(const char* format, ...) __attribute__((format(printf, 1, 2)));
void SetLastError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vsnprintf(g_SkeletonLastError, sizeof g_SkeletonLastError, format, args);
    va_end(args);
}

// Resizes to exactly the needed count. Elements move as raw bytes, so T must be a plain type such
// as a pointer or an integer, and the count is widened before multiplying so that the byte size is
// not computed in 32 bits.
template <typename T> void Grow(T** items, int32_t need) {
    *items = static_cast<T*>(QX_REALLOC(*items, uint64_t(need) * sizeof(T)));
}

// Prepares the table for one atlas. The arrays only grow: after an atlas of 3 pages, one of 1 page
// keeps capacity 3 and sets count to 1. Row contents are not reset, so the caller must write every
// row below count before the atlas is read.
void FillTable(int32_t count) {
    SkeletonPageTable& t = g_SkeletonPageTable;
    if (count > t.capacity) {
        Grow(&t.entries, count);
        Grow(&t.widths, count);
        Grow(&t.heights, count);
        Grow(&t.words, count);
        t.capacity = count;
    }
    t.count = count;
    t.next = 0;
    // Without this, a row with no table entry could decode an image left from an earlier record.
    t.inlineImage = nullptr;
    t.inlineSize = 0;
}

// Pixels (RGBA, memory-manager block) of an image recognised by its first bytes; null when the start
// matches no form or the image does not decode.
uint8_t* DecodePageImage(const uint8_t* data, uint64_t size, int32_t* w, int32_t* h) {
    *w = *h = -1;
    // The comparisons below read up to four bytes, so anything shorter is turned away first.
    if (data == nullptr || size < 4) return nullptr;
    if (std::memcmp(data, "\x89PNG", 4) == 0) return DecodePNG_Owned(data, size, w, h, kImageMaxSide);
    if (std::memcmp(data, "fioq", 4) == 0 || std::memcmp(data, "2zoq", 4) == 0) {
        uint8_t* pixels = DecodeQOIF(data, size, w, h, false);
        // No size limit is passed to this decoder, unlike the PNG one, so the limit is applied to
        // the finished picture, which is freed when either side exceeds it.
        if (pixels != nullptr && (*w > kImageMaxSide || *h > kImageMaxSide)) {
            FreeDecodedQOIF(pixels);
            return nullptr;
        }
        return pixels;
    }
    // Uncompressed form: the tag, width at byte 4, height at byte 8, then pixels of 4 bytes each
    // from byte 16. A 2 by 3 image has 24 pixel bytes and so needs at least 40 bytes in all.
    if (std::memcmp(data, "RAW ", 4) == 0) {
        if (size < 16) return nullptr;
        uint32_t rw = 0, rh = 0;
        std::memcpy(&rw, data + 4, 4);
        std::memcpy(&rh, data + 8, 4);
        if (rw == 0 || rh == 0 || rw > uint32_t(kImageMaxSide) || rh > uint32_t(kImageMaxSide))
            return nullptr;
        const uint64_t bytes = uint64_t(rw) * uint64_t(rh) * 4;
        // Subtracting the header from the size, known here to be at least 16, cannot wrap. Extra
        // bytes after the pixels are accepted, which matters because an inline image is handed
        // over with everything up to the end of its chunk.
        if (size - 16 < bytes) return nullptr;
        // The pixels are copied because the caller frees the result, while the input belongs to
        // the game data or to a file buffer.
        auto* pixels = static_cast<uint8_t*>(QX_MALLOC(bytes));
        std::memcpy(pixels, data + 16, bytes);
        *w = int32_t(rw);
        *h = int32_t(rh);
        return pixels;
    }
    if (std::memcmp(data, "GIF8", 4) == 0) return ReadGIF(data, size, w, h, false, false);
    if (data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) return DecodeJPEG_NoRaise(data, size, w, h);
    return nullptr;
}

// A texture from an encoded page image; the page takes the decoded size. -1 when nothing decodes.
int32_t TextureFromImage(SkAtlasPage* page, const uint8_t* data, uint64_t size) {
    int32_t w = -1, h = -1;
    uint8_t* pixels = DecodePageImage(data, size, &w, &h);
    if (pixels == nullptr) return -1;
    // The decoded size wins over the atlas's: the texture holds what the image holds.
    const int32_t texture =
        GR_Texture_CreateFromPixels(w, h, pixels, uint32_t(uint64_t(w) * uint64_t(h) * 4), 6, 0);
    // Freed whether or not the texture was made. The page's size is changed only after success, so
    // a failed page keeps the size it had.
    QX_FREE(pixels);
    if (texture < 0) return -1;
    page->width = w;
    page->height = h;
    return texture;
}

} // namespace

// A save file hides a bundle file of the same name: once it exists, the bundle is not tried, even
// if reading the save file fails. With neither present the result is null and the size is
// untouched, so callers set it to 0 beforehand. The caller frees the block with QX_FREE.
uint8_t* SkeletonSprite_ReadSaveOrBundle(const char* name, int32_t* size) {
    if (LoadSave_SaveFileExists(name)) return LoadSave_ReadSaveFile(name, size);
    if (LoadSave_BundleFileExists(name)) return LoadSave_ReadBundleFile(name, size);
    return nullptr;
}

// Names cut by a NUL in the page-name lines of an atlas text (lines without a key before the NUL).
void SkeletonSprite_NoteNulCutNames(const char* text, int32_t length) {
    s_nulCutPageNames.clear();
    const char* end = text + length;
    for (const char* line = text; line < end;) {
        const char* stop = static_cast<const char*>(std::memchr(line, '\n', size_t(end - line)));
        // The last line may lack a newline; it then runs to the end of the text.
        if (stop == nullptr) stop = end;
        const char* nul = static_cast<const char*>(std::memchr(line, '\0', size_t(stop - line)));
        // A C string ends at the NUL, so a line holding "hero", a NUL and ".png" would be seen as
        // "hero". That is the name noted here, for SkeletonSprite_PageNameAllowed to refuse. A
        // colon before the NUL marks a key line such as "size: 64", which names no page.
        if (nul != nullptr && std::memchr(line, ':', size_t(nul - line)) == nullptr) {
            const char* b = line;
            const char* e = nul;
            while (b < e && (*b == ' ' || *b == '\t')) ++b;
            while (e > b && (e[-1] == ' ' || e[-1] == '\t' || e[-1] == '\r')) --e;
            s_nulCutPageNames.emplace_back(b, size_t(e - b));
        }
        line = stop + 1;
    }
}

// Each part is stored in the sprite data as soon as it exists, so after a failure at any step
// SkeletonSprite_Free can still dispose what was made. The page callback runs inside the atlas
// step, so the page source must be set up before this call.
void SkeletonSprite_ParseTexts(SkeletonSpriteData* d, const char* json, int32_t jsonLength, const char* atlas,
                               int32_t atlasLength, const char* directory, void* rendererObject) {
    SkError error{};
    d->atlas = CreateAtlas(atlas, atlasLength, directory, rendererObject, &error);
    if (d->atlas == nullptr) {
        SetLastError("%s", error.text[0] != '\0' ? error.text : "the atlas could not be read");
        return;
    }
    d->json = SkSkeletonJson_create(d->atlas);
    if (d->json == nullptr) return;
    d->data = SkSkeletonJson_readSkeletonData(d->json, json, jsonLength);
    // The reason is held by the JSON reader, which is therefore kept in the sprite data instead of
    // being disposed here.
    if (d->data == nullptr) SetLastError("%s", d->json->error != nullptr ? d->json->error : "unknown error");
}

namespace {

// Copies of the two texts of a block, unscrambled; the image itself is never written.
void UnscrambledTexts(const uint8_t* texts, uint32_t jsonLength, uint32_t atlasLength,
                      std::vector<char>* json, std::vector<char>* atlas) {
    json->assign(texts, texts + jsonLength);
    // The sum is made in 64 bits, since two 32-bit lengths can add up to more than 32 bits hold.
    atlas->assign(texts + jsonLength, texts + uint64_t(jsonLength) + atlasLength);
    SkeletonText_Unscramble(reinterpret_cast<uint8_t*>(json->data()), json->size());
    SkeletonText_Unscramble(reinterpret_cast<uint8_t*>(atlas->data()), atlas->size());
}

void ReportInvalid(const char* spriteName) {
    // Its own buffer: the line quotes the last error, which must stay the reader's text.
    char line[kSkeletonErrorSize];
    // The return value is the length the whole line would have needed, without the terminator, so
    // a value equal to the buffer size already means that the line was cut.
    const int n = snprintf(line, sizeof line, "Spine Error Detected: %s - %s\n",
                           spriteName != nullptr ? spriteName : "", g_SkeletonLastError);
    // A cut line still ends its line.
    if (n >= int(sizeof line)) line[sizeof line - 2] = '\n';
    g_MainConsole->Output("%s\n", kBang77);
    g_MainConsole->Output("%s\n", kBang77);
    g_MainConsole->Output("%s", line);
    g_MainConsole->Output("%s\n", kBang77);
    g_MainConsole->Output("%s\n", kBang77);
}

// Returns false in every case, so a failed range check can record the error and leave its function
// in one statement.
bool BlockFail(uint32_t record, const char* what, uint64_t offset) {
    GameData_SetError("Error on load\nSPRT record at %u: %s at %llu lies outside the game data\n", record,
                      what, static_cast<unsigned long long>(offset));
    return false;
}

// An unknown list number is ignored, and a null text is added as an empty string so that the entry
// still takes its place in the list.
void AppendText(int32_t list, const char* text) {
    CDS_List* l = DsList_Find(list);
    if (l == nullptr) return;
    RValue v{};
    QxSetString(&v, text != nullptr ? text : "");
    l->Add(&v);
    RValue_Free(&v);
}

} // namespace

// The directory keeps its final separator, so file names can be appended directly: "a/hero.json"
// gives "a/" and "hero".
void SkeletonSprite_SplitPath(const char* path, std::string* directory, std::string* base) {
    const std::string p = path != nullptr ? path : "";
    const size_t slash = p.find_last_of("/\\");
    const size_t dirEnd = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = p.find_last_of('.');
    // A dot inside the directory is not an extension. In "dir.v2/hero" the dot is at 3 and the
    // name starts at 7, so the base is the whole of "hero".
    if (dot == std::string::npos || dot < dirEnd) dot = p.size();
    *directory = p.substr(0, dirEnd);
    *base = p.substr(dirEnd, dot - dirEnd);
}

// Accepts only names that stay below the atlas's directory as written: not empty, not starting
// with a separator, not noted as cut by a NUL, and with no ".." step. Both kinds of slash count as
// separators on every platform.
bool SkeletonSprite_PageNameAllowed(const char* name) {
    if (name == nullptr || name[0] == '\0' || name[0] == '/' || name[0] == '\\') return false;
    for (const std::string& cut : s_nulCutPageNames)
        if (cut == name) return false;
    for (const char* c = name; *c != '\0';) {
        const size_t n = std::strcspn(c, "/\\");
        // Only a part that is exactly ".." is refused: "a/../b.png" fails, while "a..b/c.png"
        // passes because its first part has four characters.
        if (n == 2 && c[0] == '.' && c[1] == '.') return false;
        c += n;
        if (*c != '\0') ++c;
    }
    return true;
}

int32_t SkeletonPage_TextureIndex(const SkAtlasPage* page) {
    const auto* t = page != nullptr ? static_cast<const SkeletonPageTexture*>(page->rendererObject) : nullptr;
    if (t == nullptr) return -1;
    // A page backed by a sprite frame asks the frame's table entry on each call instead of keeping
    // a number, so it reports the texture the entry holds at that moment.
    if (t->entry != nullptr) return GR_Texture_ReadPageEntry(t->entry).texture;
    return t->texture;
}

// Called by the atlas reader for each page. A page that gets no texture here does not stop the
// load; SkeletonPage_TextureIndex then gives -1 for it.
void SkeletonAtlasPage_CreateTexture(SkAtlasPage* page, const char* path) {
    SkeletonPageTable& t = g_SkeletonPageTable;
    void* renderer = page->atlas != nullptr ? page->atlas->rendererObject : nullptr;
    if (renderer == nullptr && t.count > 0) {
        auto* texture = new SkeletonPageTexture{t.entries[t.next], -1, false};
        // The record's size replaces the one from the atlas text, and an inline image that decodes
        // replaces it once more with its own.
        page->width = t.widths[t.next];
        page->height = t.heights[t.next];
        if (texture->entry == nullptr && t.inlineImage != nullptr) {
            texture->texture = TextureFromImage(page, t.inlineImage, t.inlineSize);
            // One inline image: decoded for the first page only.
            t.inlineImage = nullptr;
        }
        page->rendererObject = texture;
        // The position stops at the last row, so surplus pages share it: with 2 rows, a third page
        // gets the entry of row 1 again.
        if (t.next < t.count - 1) ++t.next;
        return;
    }
    // Checked only from here on, because pages served by the table never open a file by name.
    if (!SkeletonSprite_PageNameAllowed(page->name)) {
        g_MainConsole->Output(
            "Skeleton atlas page \"%s\" refused: page files lie below the atlas's directory\n",
            page->name != nullptr ? page->name : "");
        return;
    }
    if (renderer != nullptr) {
        auto* request = static_cast<SpriteLoadRequest*>(renderer);
        const int32_t n = request->pageCount.load() + 1;
        Grow(&request->pagePaths, n);
        Grow(&request->pages, n);
        request->pagePaths[n - 1] = QxStrDup(path);
        request->pages[n - 1] = page;
        // The count rises last, once both arrays have grown and their new slots are written, so it
        // never covers an unfilled slot.
        request->pageCount.fetch_add(1);
        return;
    }
    int32_t size = 0;
    uint8_t* data = SkeletonSprite_ReadSaveOrBundle(path, &size);
    if (data == nullptr) return;
    const int32_t texture = TextureFromImage(page, data, uint64_t(size));
    QX_FREE(data);
    // With no table entry and the last flag (borrowed) false, the page owns this texture, and
    // SkeletonAtlasPage_DisposeTexture frees it with the atlas.
    if (texture >= 0) page->rendererObject = new SkeletonPageTexture{nullptr, texture, false};
}

void SkeletonAtlasPage_DisposeTexture(SkAtlasPage* page) {
    if (!s_releasingPages || page->rendererObject == nullptr) return;
    auto* t = static_cast<SkeletonPageTexture*>(page->rendererObject);
    // Only a texture the page made itself: a frame's texture belongs to the texture table.
    if (t->entry == nullptr && t->texture != -1 && !t->borrowed) GR_Texture_Free(t->texture);
    // The small holder object always belongs to the page, so it goes even when the texture it
    // names stays.
    delete t;
    page->rendererObject = nullptr;
}

// Gives the runtime's own file reads the same order, save file before bundle. The length is
// written only on success.
char* SkeletonRuntime_ReadFile(const char* path, int32_t* length) {
    int32_t size = 0;
    uint8_t* data = SkeletonSprite_ReadSaveOrBundle(path, &size);
    if (data == nullptr) return nullptr;
    *length = size;
    return reinterpret_cast<char*>(data);
}

void SkeletonSprite_LoadFromRecord(SkeletonSpriteData* d, const uint8_t* texts, uint32_t jsonLength,
                                   uint32_t atlasLength, uint32_t pageWord, int32_t pageWidth,
                                   int32_t pageHeight, const uint8_t* image, uint64_t imageSize) {
    FillTable(1);
    // A null entry makes the page callback decode the inline image instead of using a sprite
    // frame.
    g_SkeletonPageTable.entries[0] = nullptr;
    g_SkeletonPageTable.widths[0] = pageWidth;
    g_SkeletonPageTable.heights[0] = pageHeight;
    g_SkeletonPageTable.words[0] = pageWord;
    g_SkeletonPageTable.inlineImage = image;
    g_SkeletonPageTable.inlineSize = imageSize;
    std::vector<char> json, atlas;
    UnscrambledTexts(texts, jsonLength, atlasLength, &json, &atlas);
    SkeletonSprite_ParseTexts(d, json.data(), int32_t(json.size()), atlas.data(), int32_t(atlas.size()), "",
                              nullptr);
    // The callback clears this pointer when it takes the image, but an atlas that fails before its
    // first page never gets that far.
    g_SkeletonPageTable.inlineImage = nullptr;
}

void SkeletonSprite_LoadFromRecordPages(SkeletonSpriteData* d, const uint8_t* texts, uint32_t jsonLength,
                                        uint32_t atlasLength, uint32_t pageCount, const uint8_t* pages,
                                        const CSprite* sprite) {
    FillTable(int32_t(pageCount));
    for (uint32_t i = 0; i < pageCount; ++i) {
        // The rows follow texts of arbitrary length and may start at any address, so they are
        // copied out instead of being read through a uint32_t pointer.
        uint32_t w[3];
        std::memcpy(w, pages + 12 * uint64_t(i), 12);
        g_SkeletonPageTable.widths[i] = int32_t(w[0]);
        g_SkeletonPageTable.heights[i] = int32_t(w[1]);
        g_SkeletonPageTable.words[i] = w[2];
        // Relies on m_frameCount still being the number of stored frames;
        // SkeletonSprite_LoadFromGameData replaces it only after this load. A row past the frames
        // gets a null entry, and its page ends up with texture -1.
        g_SkeletonPageTable.entries[i] = sprite->m_ppFrames != nullptr && int32_t(i) < sprite->m_frameCount
                                             ? sprite->m_ppFrames[i]
                                             : nullptr;
    }
    std::vector<char> json, atlas;
    UnscrambledTexts(texts, jsonLength, atlasLength, &json, &atlas);
    SkeletonSprite_ParseTexts(d, json.data(), int32_t(json.size()), atlas.data(), int32_t(atlas.size()), "",
                              nullptr);
}

// Returns false only when part of the block lies outside the game data. An unsupported version or
// unreadable texts are reported on the console and still return true, leaving a sprite whose
// skeleton is not valid.
bool SkeletonSprite_LoadFromGameData(CSprite* sprite, const GameDataReader& r, uint64_t block,
                                     uint64_t chunkEnd, uint32_t record) {
    uint32_t head[4] = {};
    for (int i = 0; i < 4; ++i)
        if (!r.U32(block + 4 * uint64_t(i), &head[i])) return BlockFail(record, "the skeleton block", block);
    const uint32_t version = head[0], jsonLength = head[2], atlasLength = head[3];
    auto* d = new SkeletonSpriteData();
    // Attached before the remaining checks, so after an early return the sprite still owns the
    // data and SkeletonSprite_Release can free it.
    sprite->m_pSkeleton = d;
    const uint64_t textsLength = uint64_t(jsonLength) + atlasLength;
    if (version >= 4) {
        SetLastError("skeleton block version %u is not supported", version);
    } else if (version >= 2) {
        uint32_t pageCount = 0;
        if (!r.U32(block + 16, &pageCount)) return BlockFail(record, "the skeleton block", block);
        if (!r.Contains(block + 20, textsLength)) return BlockFail(record, "the skeleton texts", block + 20);
        // Layout of versions 2 and 3: four header words, the page count at 16, the texts at 20,
        // then 12 bytes per page. With the block at 1000 and texts of 100 and 50 bytes, the page
        // rows start at 1170.
        const uint64_t pages = block + 20 + textsLength;
        if (!r.Contains(pages, uint64_t(pageCount) * 12))
            return BlockFail(record, "the skeleton page records", pages);
        SkeletonSprite_LoadFromRecordPages(d, r.base + block + 20, jsonLength, atlasLength, pageCount,
                                           r.base + pages, sprite);
    } else {
        uint32_t page[3] = {};
        for (int i = 0; i < 3; ++i)
            if (!r.U32(block + 16 + 4 * uint64_t(i), &page[i]))
                return BlockFail(record, "the skeleton block", block);
        if (!r.Contains(block + 28, textsLength)) return BlockFail(record, "the skeleton texts", block + 28);
        // Older layout: three words for the single page at 16, the texts at 28, then the image.
        // With the block at 1000 and texts of 100 and 50 bytes, the image starts at 1178.
        const uint64_t image = block + 28 + textsLength;
        // No length is read for the image, so it is given everything up to the end of the chunk or
        // of the data, whichever comes first. When nothing is left, a null image is passed and the
        // page has no texture.
        const uint64_t end = std::min<uint64_t>(chunkEnd, r.size);
        SkeletonSprite_LoadFromRecord(d, r.base + block + 28, jsonLength, atlasLength, page[0],
                                      int32_t(page[1]), int32_t(page[2]),
                                      image < end ? r.base + image : nullptr, image < end ? end - image : 0);
    }
    // Must follow the load, which still needs the real frame count to match page rows with frames.
    sprite->m_frameCount = SPRITE_SKELETON_FRAMES;
    if (!SkeletonSprite_IsValid(d)) ReportInvalid(sprite->m_pName);
    return true;
}

// All three parts are needed: the JSON reader exists even when the skeleton text was rejected, so
// its presence alone proves nothing.
bool SkeletonSprite_IsValid(const SkeletonSpriteData* d) {
    return d != nullptr && d->json != nullptr && d->data != nullptr && d->atlas != nullptr;
}

void SkeletonSprite_Release(CSprite* sprite) {
    auto* d = static_cast<SkeletonSpriteData*>(sprite->m_pSkeleton);
    if (d == nullptr) return;
    // The sprite lets go before anything is freed, so it never points at half-disposed data and a
    // second call does nothing.
    sprite->m_pSkeleton = nullptr;
    SkeletonSprite_Free(d);
    delete d;
}

// The atlas goes last because the JSON reader and the skeleton data were built on it. Pointers are
// nulled, so the call can be repeated; the SkeletonSpriteData object itself is left to its owner.
void SkeletonSprite_Free(SkeletonSpriteData* d) {
    if (d == nullptr) return;
    if (d->data != nullptr) SkSkeletonData_dispose(d->data);
    if (d->json != nullptr) SkSkeletonJson_dispose(d->json);
    if (d->clipper != nullptr) SkSkeletonClipping_dispose(d->clipper);
    d->data = nullptr;
    d->json = nullptr;
    d->clipper = nullptr;
    if (d->atlas != nullptr) {
        s_releasingPages = true;
        SkAtlas_dispose(d->atlas);
        s_releasingPages = false;
        d->atlas = nullptr;
    }
}

// A requestId of 0 or more hands the work to the asynchronous loader; a negative one loads at
// once. On a false result from the direct load, parts already made remain in the data for the
// caller to free.
bool SkeletonSprite_LoadFromFiles(SkeletonSpriteData* d, const char* path, int64_t requestId) {
    std::string directory, base;
    SkeletonSprite_SplitPath(path, &directory, &base);
    // Otherwise rows left from the last game data record would be used for these pages instead of
    // their image files.
    g_SkeletonPageTable.count = 0;
    if (requestId >= 0) return SkeletonSprite_StartAsyncLoad(d, directory, base, requestId);
    const std::string atlasPath = directory + base + ".atlas";
    const std::string jsonPath = directory + base + ".json";
    int32_t atlasLength = 0, jsonLength = 0;
    uint8_t* json = SkeletonSprite_ReadSaveOrBundle(jsonPath.c_str(), &jsonLength);
    uint8_t* atlas =
        json != nullptr ? SkeletonSprite_ReadSaveOrBundle(atlasPath.c_str(), &atlasLength) : nullptr;
    if (json == nullptr || atlas == nullptr) {
        QX_FREE(json);
        QX_FREE(atlas);
        return false;
    }
    // Must come before the atlas is read, since the page callback checks names against this list.
    // It is cleared straight afterwards so that it cannot affect a later load on the same thread.
    SkeletonSprite_NoteNulCutNames(reinterpret_cast<const char*>(atlas), atlasLength);
    SkError error{};
    d->atlas =
        CreateAtlas(reinterpret_cast<const char*>(atlas), atlasLength, directory.c_str(), nullptr, &error);
    s_nulCutPageNames.clear();
    const SkAtlasRegion* region = d->atlas != nullptr ? d->atlas->regions : nullptr;
    const SkAtlasPage* page = d->atlas != nullptr ? d->atlas->pages : nullptr;
    if (region != nullptr)
        g_MainConsole->Output("First region name: %s, x: %d, y: %d\n", region->name, region->x, region->y);
    else
        g_MainConsole->Output("First region name: (none), x: 0, y: 0\n");
    if (page != nullptr)
        g_MainConsole->Output("First page name: %s, size: %d, %d\n", page->name, page->width, page->height);
    else
        g_MainConsole->Output("First page name: (none), size: 0, 0\n");
    if (d->atlas != nullptr) {
        d->json = SkSkeletonJson_create(d->atlas);
        d->data = SkSkeletonJson_readSkeletonData(d->json, reinterpret_cast<const char*>(json), jsonLength);
    }
    if (d->data != nullptr) {
        const SkSkin* skin = d->data->defaultSkin;
        g_MainConsole->Output("Default skin name: %s\n",
                              skin != nullptr && skin->name != nullptr ? skin->name : "(none)");
    } else {
        // Without a JSON reader the atlas itself failed, so its error is the one to report.
        const char* why = d->json != nullptr && d->json->error != nullptr ? d->json->error : error.text;
        SetLastError("%s", why);
        g_MainConsole->Output("Error: %s\n", why);
    }
    QX_FREE(json);
    QX_FREE(atlas);
    return d->data != nullptr;
}

int32_t SkeletonSprite_GetAtlasPageCount(const SkeletonSpriteData* d) {
    int32_t n = 0;
    if (d != nullptr && d->atlas != nullptr)
        for (const SkAtlasPage* p = d->atlas->pages; p != nullptr; p = p->next) ++n;
    return n;
}

int32_t SkeletonSprite_GetAtlasPageTexture(const SkeletonSpriteData* d, int32_t page) {
    if (d == nullptr || d->atlas == nullptr || d->atlas->pages == nullptr) return -1;
    const SkAtlasPage* p = d->atlas->pages;
    // The walk stops at the last page, so a number that is too large cannot step off the list; the
    // check below then moves it back to the first.
    for (int32_t i = 0; i < page && p->next != nullptr; ++i) p = p->next;
    // A number past the last page (or a negative one) gives the first page's texture.
    if (page < 0 || page >= SkeletonSprite_GetAtlasPageCount(d)) p = d->atlas->pages;
    return SkeletonPage_TextureIndex(p);
}

bool SkeletonSprite_GetPremultiplied(const SkeletonSpriteData* d) {
    return d != nullptr && d->premultiplied;
}

std::vector<std::string> SkeletonSprite_GetSlotAttachmentNames(const SkeletonSpriteData* d,
                                                               const char* slot) {
    std::vector<std::string> names;
    if (d == nullptr || d->data == nullptr || slot == nullptr) return names;
    const int32_t index = SkSkeletonData_findSlotIndex(d->data, slot);
    if (index < 0) return names;
    // The set merges names found in several skins and orders them by character code: "sword" in
    // two skins is listed once, and "Zip" comes before "arm".
    std::set<std::string> sorted;
    for (int32_t s = 0; s < d->data->skinsCount; ++s) {
        const SkSkin* skin = d->data->skins[s];
        for (int32_t e = 0; e < skin->entriesCount; ++e)
            if (skin->entries[e].slotIndex == index && skin->entries[e].name != nullptr)
                sorted.insert(skin->entries[e].name);
    }
    names.assign(sorted.begin(), sorted.end());
    return names;
}

// Appends in the order of the skeleton data without clearing the list first, so a second call adds
// the names again. The skin, bone and slot listings below work the same way.
void SkeletonSprite_ListAnimations(const SkeletonSpriteData* d, int32_t list) {
    if (d == nullptr || d->data == nullptr) return;
    for (int32_t i = 0; i < d->data->animationsCount; ++i) AppendText(list, d->data->animations[i]->name);
}

void SkeletonSprite_ListSkins(const SkeletonSpriteData* d, int32_t list) {
    if (d == nullptr || d->data == nullptr) return;
    for (int32_t i = 0; i < d->data->skinsCount; ++i) AppendText(list, d->data->skins[i]->name);
}

void SkeletonSprite_ListBones(const SkeletonSpriteData* d, int32_t list) {
    if (d == nullptr || d->data == nullptr) return;
    for (int32_t i = 0; i < d->data->bonesCount; ++i) AppendText(list, d->data->bones[i]->name);
}

void SkeletonSprite_ListSlots(const SkeletonSpriteData* d, int32_t list) {
    if (d == nullptr || d->data == nullptr) return;
    for (int32_t i = 0; i < d->data->slotsCount; ++i) AppendText(list, d->data->slots[i]->name);
}

void SkeletonSprite_ListSlotData(const SkeletonSpriteData* d, int32_t list) {
    if (d == nullptr || d->data == nullptr) return;
    CDS_List* l = DsList_Find(list);
    // Checked before the loop so that no maps are created without a list to hold them.
    if (l == nullptr) return;
    for (int32_t i = 0; i < d->data->slotsCount; ++i) {
        const SkSlotData* slot = d->data->slots[i];
        // Each entry is passed as a key, a number and a text. New maps are made on every call, and
        // the list receives only their numbers.
        const int32_t map =
            DsMap_CreateFromPairs(3, "name", 0.0, slot->name, "bone", 0.0, slot->boneData->name, "attachment",
                                  0.0, slot->attachmentName != nullptr ? slot->attachmentName : "(none)");
        RValue v{};
        RValue_SetReal(&v, double(map));
        l->Add(&v);
    }
}
