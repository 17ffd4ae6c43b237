// The text atlas: a line reader that cannot run past its text, and one table of the keys a page or a
// region takes. Both key styles of regions (bounds/offsets and the older xy/size/orig/offset) fill the
// same fields.
#include <cstdlib>
#include <cstring>

#include "SkeletonRuntime/SkInternal.h"

namespace {

// Turns atlas text into a linked list of pages and one of regions, and looks regions up by name.
// LineReader hands ReadAtlas trimmed lines; SplitKey tells key lines from name lines, and
// AtlasReader holds which page or region the keys go to. A page's texture hook has to run before
// its first region closes, because the hook may set the size that the region's texture coordinates
// are divided by. A failed read frees what was built and leaves a message with the line number.
// Names are copied, so the text may go once reading ends.
struct Line {
    const char* begin;
    const char* end;
    int32_t number;
};

// Keeps at within the text and counts lines from 1. The text needs no terminator, since the search
// for a newline is bounded by end.
struct LineReader {
    const char* at;
    const char* end;
    int32_t number;

    // False at the end of the text. The line excludes its end of line and is trimmed both sides.
    bool Next(Line* line) {
        if (at >= end) return false;
        const char* b = at;
        const char* e = static_cast<const char*>(std::memchr(b, '\n', static_cast<size_t>(end - b)));
        // Steps past the newline before trimming, so the next call starts on the following line. A
        // last line without a newline moves at to end and is still returned once.
        at = e != nullptr ? e + 1 : end;
        if (e == nullptr) e = end;
        while (b < e && (*b == ' ' || *b == '\t' || *b == '\r')) ++b;
        while (e > b && (e[-1] == ' ' || e[-1] == '\t' || e[-1] == '\r')) --e;
        *line = {b, e, ++number};
        return true;
    }
};

// Works only on a trimmed line, where one made of spaces has already shrunk to begin == end.
bool IsBlank(const Line& line) {
    return line.begin == line.end;
}

// Splits "key: v1, v2, ..." into a key and up to four values; false when the line has no ':'.
struct KeyValues {
    char key[32];
    int32_t count;
    Line values[4];
};

// Cuts at the first ':' of the line, so later colons stay in the values. On true there is at least
// one value, possibly blank: "key:" gives count 1 with begin == end. Callers rely on this when
// they read values[0] unchecked. The values point into the atlas text and are not terminated.
bool SplitKey(const Line& line, KeyValues* out) {
    const char* colon =
        static_cast<const char*>(std::memchr(line.begin, ':', static_cast<size_t>(line.end - line.begin)));
    if (colon == nullptr) return false;
    const char* ke = colon;
    while (ke > line.begin && (ke[-1] == ' ' || ke[-1] == '\t')) --ke;
    const size_t keyLength = static_cast<size_t>(ke - line.begin);
    // A key of 32 characters or more cannot fit with its terminator. It becomes empty, which
    // matches no known key, so the line is ignored rather than refused.
    if (keyLength >= sizeof out->key) {
        out->key[0] = '\0';
    } else {
        std::memcpy(out->key, line.begin, keyLength);
        out->key[keyLength] = '\0';
    }
    out->count = 0;
    const char* p = colon + 1;
    // The <= lets a comma at the very end yield one more blank value: "xy: 4," gives "4" and a
    // blank one, which ParseInt then refuses. Values after the fourth are dropped.
    while (p <= line.end && out->count < 4) {
        const char* comma = static_cast<const char*>(std::memchr(p, ',', static_cast<size_t>(line.end - p)));
        const char* ve = comma != nullptr ? comma : line.end;
        const char* vb = p;
        while (vb < ve && (*vb == ' ' || *vb == '\t')) ++vb;
        const char* vt = ve;
        while (vt > vb && (vt[-1] == ' ' || vt[-1] == '\t')) --vt;
        out->values[out->count++] = {vb, vt, line.number};
        if (comma == nullptr) break;
        p = comma + 1;
    }
    return true;
}

// A whole number within +-2^24 (larger than any texture).
bool ParseInt(const Line& value, int32_t* out) {
    const char* p = value.begin;
    bool negative = false;
    if (p < value.end && (*p == '-' || *p == '+')) negative = *p++ == '-';
    // Refuses a blank value and a sign with no digits after it.
    if (p == value.end) return false;
    int64_t n = 0;
    for (; p < value.end; ++p) {
        if (*p < '0' || *p > '9') return false;
        n = n * 10 + (*p - '0');
        // Testing after each digit keeps n small: at most 2^24 goes into the next step, giving at
        // most 167772169, so a long run of digits cannot overflow. *out is left alone on failure.
        if (n > (1 << 24)) return false;
    }
    *out = static_cast<int32_t>(negative ? -n : n);
    return true;
}

// Compares lengths first because the value is a slice of the text without a terminator; strcmp
// would run on into the next characters.
bool Equals(const Line& value, const char* text) {
    const size_t n = std::strlen(text);
    return static_cast<size_t>(value.end - value.begin) == n && std::memcmp(value.begin, text, n) == 0;
}

// The state shared by the reading functions. The atlas owns the page and region from the moment
// they are appended, so these pointers are only cursors and nothing is freed through them on an
// ordinary close.
struct AtlasReader {
    SkAtlas* atlas;
    SkAtlasPage* page;     // the page being read, or the last one
    SkAtlasRegion* region; // the region being read, or null while on page lines
    bool pageOpen;         // the page's lines are still coming: its hook has not run
    const char* directory;
    SkError* error;
};

// Returns false in every case, so a caller can report and stop in one return statement. It reads
// only the number of the line, not its text.
bool Fail(AtlasReader* r, const Line& line, const char* what) {
    Sk_setError(r->error, "atlas: %s at line %d", what, line.number);
    return false;
}

// Reads the first n values and ignores further ones. Callers pass a local array and copy it over
// only on success, so a bad third number does not leave a region half changed.
bool Ints(AtlasReader* r, const KeyValues& kv, int32_t n, int32_t* out) {
    if (kv.count < n) return Fail(r, kv.values[0], "too few values");
    for (int32_t i = 0; i < n; ++i) {
        if (!ParseInt(kv.values[i], &out[i])) return Fail(r, kv.values[i], "bad number");
    }
    return true;
}

// The page's own lines are over: its hook gives it a texture (and may set its size).
void ClosePage(AtlasReader* r) {
    if (!r->pageOpen) return;
    // Cleared before the hook runs, and even when there is no hook, so the page is handed over
    // once however often this is called. SkAtlas_create also reads it to tell whether the last
    // page reached its hook.
    r->pageOpen = false;
    SkAtlasPage* page = r->page;
    if (g_SkeletonRuntimeCalls.SkeletonAtlasPage_CreateTexture == nullptr) return;
    const char* dir = r->directory != nullptr ? r->directory : "";
    const size_t dirLength = std::strlen(dir);
    const bool needsSlash = dirLength > 0 && dir[dirLength - 1] != '/' && dir[dirLength - 1] != '\\';
    const size_t nameLength = std::strlen(page->name);
    // The 2 extra bytes are for a slash and the terminator: "ui" and "a.png" take 2 + 5 + 2 = 9
    // bytes for "ui/a.png".
    char* path = static_cast<char*>(QX_MALLOC(dirLength + nameLength + 2));
    std::memcpy(path, dir, dirLength);
    if (needsSlash) path[dirLength] = '/';
    // Copies nameLength + 1 bytes to bring the terminator along.
    std::memcpy(path + dirLength + (needsSlash ? 1 : 0), page->name, nameLength + 1);
    g_SkeletonRuntimeCalls.SkeletonAtlasPage_CreateTexture(page, path);
    // The path lives only for the length of the hook call, so a hook that needs it later has to
    // copy it.
    QX_FREE(path);
}

bool PageKey(AtlasReader* r, const KeyValues& kv) {
    int32_t v[2];
    if (std::strcmp(kv.key, "size") == 0) {
        if (!Ints(r, kv, 2, v)) return false;
        // Zero passes here, because the hook may still supply the size; CloseRegion refuses it if
        // a region ends while it is still zero.
        if (v[0] < 0 || v[1] < 0) return Fail(r, kv.values[0], "negative page size");
        r->page->width = v[0];
        r->page->height = v[1];
    } else if (std::strcmp(kv.key, "pma") == 0) {
        // Only the exact word "true" turns it on; other values turn it off without an error.
        r->page->pma = Equals(kv.values[0], "true");
    }
    // format, filter, repeat and scale change nothing this runtime does.
    return true;
}

// Stores raw numbers only. Checks and derived fields wait for CloseRegion, because the keys may
// come in any order; when two keys set the same field, the later line wins.
bool RegionKey(AtlasReader* r, const KeyValues& kv) {
    SkAtlasRegion* region = r->region;
    int32_t v[4];
    const char* key = kv.key;
    if (std::strcmp(key, "bounds") == 0) {
        if (!Ints(r, kv, 4, v)) return false;
        region->x = v[0];
        region->y = v[1];
        region->width = v[2];
        region->height = v[3];
    } else if (std::strcmp(key, "offsets") == 0) {
        if (!Ints(r, kv, 4, v)) return false;
        region->offsetX = v[0];
        region->offsetY = v[1];
        region->originalWidth = v[2];
        region->originalHeight = v[3];
    } else if (std::strcmp(key, "xy") == 0) {
        if (!Ints(r, kv, 2, v)) return false;
        region->x = v[0];
        region->y = v[1];
    } else if (std::strcmp(key, "size") == 0) {
        if (!Ints(r, kv, 2, v)) return false;
        region->width = v[0];
        region->height = v[1];
    } else if (std::strcmp(key, "orig") == 0) {
        if (!Ints(r, kv, 2, v)) return false;
        region->originalWidth = v[0];
        region->originalHeight = v[1];
    } else if (std::strcmp(key, "offset") == 0) {
        if (!Ints(r, kv, 2, v)) return false;
        region->offsetX = v[0];
        region->offsetY = v[1];
    } else if (std::strcmp(key, "rotate") == 0) {
        const Line& value = kv.values[0];
        if (Equals(value, "true")) {
            region->degrees = 90;
        } else if (Equals(value, "false")) {
            region->degrees = 0;
        } else if (!ParseInt(value, &region->degrees) || (region->degrees != 0 && region->degrees != 90 &&
                                                          region->degrees != 180 && region->degrees != 270)) {
            // Numbers are compared exactly, so -90 and 360 are refused as well as text that is not
            // a number.
            return Fail(r, value, "bad rotation");
        }
    } else if (std::strcmp(key, "index") == 0) {
        if (!Ints(r, kv, 1, v)) return false;
        region->index = v[0];
    }
    // split, pad and other keys change nothing this runtime does.
    return true;
}

// The region's lines are over: check it and work out its texture coordinates.
bool CloseRegion(AtlasReader* r, const Line& at) {
    SkAtlasRegion* region = r->region;
    if (region == nullptr) return true;
    // Only the cursor is cleared. The region stays in the atlas list, and SkAtlas_dispose frees it
    // if a check below fails.
    r->region = nullptr;
    if (region->x < 0 || region->y < 0 || region->width < 0 || region->height < 0 ||
        region->originalWidth < 0 || region->originalHeight < 0) {
        return Fail(r, at, "negative region size");
    }
    // A region without original size keys was not trimmed, so its packed size is its full size.
    // This happens only when both are zero.
    if (region->originalWidth == 0 && region->originalHeight == 0) {
        region->originalWidth = region->width;
        region->originalHeight = region->height;
    }
    region->rotate = region->degrees == 90 || region->degrees == 270;
    const SkAtlasPage* page = region->page;
    if (page->width <= 0 || page->height <= 0) return Fail(r, at, "region on a page without a size");
    // The size is stored upright, so a quarter turn swaps the sides in the page. With a 256x128
    // page, x 64, y 32, size 32x16 and 90 degrees, the packed size is 16x32, giving u 0.25, v
    // 0.25, u2 80/256 = 0.3125 and v2 64/128 = 0.5. ParseInt's limit keeps x + packedWidth within
    // 2^25.
    const int32_t packedWidth = region->rotate ? region->height : region->width;
    const int32_t packedHeight = region->rotate ? region->width : region->height;
    region->u = static_cast<float>(region->x) / static_cast<float>(page->width);
    region->v = static_cast<float>(region->y) / static_cast<float>(page->height);
    region->u2 = static_cast<float>(region->x + packedWidth) / static_cast<float>(page->width);
    region->v2 = static_cast<float>(region->y + packedHeight) / static_cast<float>(page->height);
    return true;
}

// Adds at the tail, so the list keeps the order of the text. The new page is therefore the last
// one, which the clean-up in SkAtlas_create depends on. The walk needs SK_NEW to return zeroed
// memory, so that next is null.
SkAtlasPage* AppendPage(SkAtlas* atlas, const char* name, int32_t nameLength) {
    SkAtlasPage* page = SK_NEW(SkAtlasPage);
    page->atlas = atlas;
    page->name = Sk_strndup(name, nameLength);
    SkAtlasPage** tail = &atlas->pages;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = page;
    ++atlas->pageCount;
    return page;
}

SkAtlasRegion* AppendRegion(SkAtlas* atlas) {
    SkAtlasRegion* region = SK_NEW(SkAtlasRegion);
    // Marks a region without an index key, as 0 is a value the key can give.
    region->index = -1;
    SkAtlasRegion** tail = &atlas->regions;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = region;
    ++atlas->regionCount;
    return region;
}

bool ReadAtlas(AtlasReader* r, const char* text, int32_t length) {
    LineReader lines{text, text + length, 0};
    Line line;
    // Starts true so that the first name in the text opens a page without a blank line before it.
    bool afterBlank = true;
    while (lines.Next(&line)) {
        if (IsBlank(line)) {
            afterBlank = true;
            continue;
        }
        KeyValues kv;
        // A line with a ':' is taken as a key even where a name could stand, so names cannot
        // contain one.
        if (SplitKey(line, &kv)) {
            if (r->region != nullptr) {
                if (!RegionKey(r, kv)) return false;
            } else if (r->page != nullptr && r->pageOpen) {
                if (!PageKey(r, kv)) return false;
            } else {
                // Reached by a key that comes before the first name line.
                return Fail(r, line, "key outside a page or region");
            }
            continue;
        }
        // Has to come before r->region is replaced below, as it works on the region that this name
        // line ends.
        if (!CloseRegion(r, line)) return false;
        const int32_t nameLength = static_cast<int32_t>(line.end - line.begin);
        // A name after a blank line starts a page; one that follows other lines directly is a
        // region of the current page. Key lines do not reset the flag, so it lasts until the next
        // name.
        if (afterBlank) {
            ClosePage(r);
            r->page = AppendPage(r->atlas, line.begin, nameLength);
            r->pageOpen = true;
        } else {
            if (r->page == nullptr) return Fail(r, line, "region before any page");
            // Runs the hook at the first region of the page, and does nothing for later ones. The
            // page's size is thus final before a region divides by it.
            ClosePage(r);
            SkAtlasRegion* region = AppendRegion(r->atlas);
            region->name = Sk_strndup(line.begin, nameLength);
            region->page = r->page;
            r->region = region;
        }
        afterBlank = false;
    }
    // The text has ended without a new line to blame, so errors from the last region carry the
    // number of the last line read.
    line.number = lines.number;
    if (!CloseRegion(r, line)) return false;
    ClosePage(r);
    return true;
}

} // namespace

// Starts an atlas without pages, to be filled through SkAtlasPage_create and SkAtlasRegion_create.
SkAtlas* SkAtlas_createEmpty(void* rendererObject) {
    SkAtlas* atlas = SK_NEW(SkAtlas);
    atlas->rendererObject = rendererObject;
    return atlas;
}

// Returns an atlas the caller disposes of, or null with error set. A length of 0 is accepted and
// gives an atlas without pages.
SkAtlas* SkAtlas_create(const char* text, int32_t length, const char* directory, void* rendererObject,
                        SkError* error) {
    if (text == nullptr || length < 0) {
        Sk_setError(error, "atlas: no text at byte 0");
        return nullptr;
    }
    SkAtlas* atlas = SkAtlas_createEmpty(rendererObject);
    AtlasReader reader{atlas, nullptr, nullptr, false, directory, error};
    if (!ReadAtlas(&reader, text, length)) {
        // Only the pages whose hook ran have anything to give back.
        if (reader.pageOpen && reader.page != nullptr) reader.page->rendererObject = nullptr;
        // A page still open is the last in the list and has no regions yet, since the first region
        // would have closed it. It can therefore be cut off the tail without leaving a region that
        // points to it.
        SkAtlasPage* unhooked = reader.pageOpen ? reader.page : nullptr;
        if (unhooked != nullptr) {
            // Unlink it so the dispose hook does not see a page it never made.
            SkAtlasPage** link = &atlas->pages;
            while (*link != unhooked) link = &(*link)->next;
            *link = nullptr;
            --atlas->pageCount;
            Sk_free(unhooked->name);
            QX_FREE(unhooked);
        }
        SkAtlas_dispose(atlas);
        return nullptr;
    }
    return atlas;
}

SkAtlas* SkAtlas_createFromFile(const char* path, void* rendererObject, SkError* error) {
    if (g_SkeletonRuntimeCalls.SkeletonRuntime_ReadFile == nullptr) {
        Sk_setError(error, "atlas: cannot read files: \"%s\"", path);
        return nullptr;
    }
    int32_t length = 0;
    char* text = g_SkeletonRuntimeCalls.SkeletonRuntime_ReadFile(path, &length);
    if (text == nullptr) {
        Sk_setError(error, "atlas: cannot read \"%s\"", path);
        return nullptr;
    }
    const char* slash = std::strrchr(path, '/');
    const char* backslash = std::strrchr(path, '\\');
    // The later of the two separators wins, so "a/b\c.atlas" gives the directory "a/b".
    if (backslash != nullptr && (slash == nullptr || backslash > slash)) slash = backslash;
    char* directory = slash != nullptr ? Sk_strndup(path, static_cast<int32_t>(slash - path)) : Sk_strdup("");
    SkAtlas* atlas = SkAtlas_create(text, length, directory, rendererObject, error);
    QX_FREE(directory);
    // The text from the read hook belongs to this function, and is released whether or not the
    // atlas could be made.
    QX_FREE(text);
    return atlas;
}

// Attachments keep plain pointers to the regions freed here, so none may have its texture
// coordinates or offsets updated afterwards.
void SkAtlas_dispose(SkAtlas* atlas) {
    if (atlas == nullptr) return;
    for (SkAtlasPage* page = atlas->pages; page != nullptr;) {
        SkAtlasPage* next = page->next;
        if (g_SkeletonRuntimeCalls.SkeletonAtlasPage_DisposeTexture != nullptr) {
            // Runs while the page and its name are still whole, so the hook can read them.
            g_SkeletonRuntimeCalls.SkeletonAtlasPage_DisposeTexture(page);
        }
        Sk_free(page->name);
        QX_FREE(page);
        page = next;
    }
    for (SkAtlasRegion* region = atlas->regions; region != nullptr;) {
        SkAtlasRegion* next = region->next;
        Sk_free(region->name);
        QX_FREE(region);
        region = next;
    }
    QX_FREE(atlas);
}

// Returns the first match in list order, so a later region of the same name is hidden. Regions not
// yet named are passed over; name itself must not be null.
SkAtlasRegion* SkAtlas_findRegion(const SkAtlas* atlas, const char* name) {
    for (SkAtlasRegion* region = atlas->regions; region != nullptr; region = region->next) {
        if (region->name != nullptr && std::strcmp(region->name, name) == 0) return region;
    }
    return nullptr;
}

// Does not run the texture hook, unlike a page read from text, so the caller sets texture and
// size. The dispose hook will still be given this page.
SkAtlasPage* SkAtlasPage_create(SkAtlas* atlas, const char* name) {
    return AppendPage(atlas, name, static_cast<int32_t>(std::strlen(name)));
}

// The region comes without name, page or texture coordinates, and CloseRegion does not run for it,
// so the caller fills in those fields, rotate included.
SkAtlasRegion* SkAtlasRegion_create(SkAtlas* atlas) {
    return AppendRegion(atlas);
}

void SkAtlasRegion_setName(SkAtlasRegion* region, const char* name) {
    // The old name goes first, so name must not point into the region's current one.
    Sk_free(region->name);
    region->name = Sk_strdup(name);
}
