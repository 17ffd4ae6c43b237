// The TAGS chunk: the tag names and the asset records read into the tag manager's tables through the
// checked reader, every offset checked before it is followed.
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Runner/GameData.h"
#include "Files/Tags/TagManager.h"
#include "Files/Tags/TagManager_Internal.h"

namespace {

constexpr uint32_t kTagsVersion = 1;

// The interned name at a name offset of the chunk (null with *bad set when the offset is not a string
// of the image; null without it for offset 0, which names nothing).
const char* NameAt(const GameDataReader& r, TagManager* tags, uint32_t offset, bool* bad) {
    if (offset == 0) return nullptr;
    const char* text = r.String(offset);
    if (text == nullptr) {
        *bad = true;
        return nullptr;
    }
    return tags->InternInImage(text);
}

bool ReadNames(const GameDataReader& r, TagManager* tags, uint32_t data, uint32_t size, uint32_t* count) {
    if (!r.List(uint64_t(data) + 4, size - 4, count)) {
        GameData_SetError(
            "Error on load\nTAGS chunk at %u: its list of tag names at %u lies outside the chunk\n", data,
            data + 4);
        return false;
    }
    for (uint32_t i = 0; i < *count; ++i) {
        const uint64_t at = uint64_t(data) + 8 + 4 * uint64_t(i);
        uint32_t offset = 0;
        r.U32(at, &offset);
        bool bad = false;
        NameAt(r, tags, offset, &bad);
        if (bad) {
            GameData_SetError(
                "Error on load\nTAGS chunk at %u: tag name %u at %u is not a string of the game data\n", data,
                i, offset);
            return false;
        }
    }
    return true;
}

// One asset record {key, k, k name offsets} at record: its names join the key's list.
// *total sums the bytes of the records read so far: records that lie apart cannot hold more bytes
// than the image, so a larger sum means records that share their bytes, which only a damaged or
// hostile file holds, and which would multiply the work of the load.
bool ReadRecord(const GameDataReader& r, TagManager* tags, uint32_t data, uint32_t record, uint64_t* total,
                std::vector<const char*>* scratch) {
    int32_t key = 0, k = 0;
    if (!r.I32(record, &key) || !r.I32(uint64_t(record) + 4, &k)) {
        GameData_SetError(
            "Error on load\nTAGS chunk at %u: the asset record at %u lies outside the game data\n", data,
            record);
        return false;
    }
    if (k < 0 || !r.Contains(uint64_t(record) + 8, uint64_t(k) * 4)) {
        GameData_SetError(
            "Error on load\nTAGS chunk at %u: the %d tags of the asset record at %u run past the game "
            "data\n",
            data, k, record);
        return false;
    }
    *total += 8 + 4 * uint64_t(k);
    if (*total > r.size) {
        GameData_SetError(
            "Error on load\nTAGS chunk at %u: the asset record at %u shares its bytes with another "
            "record\n",
            data, record);
        return false;
    }
    scratch->clear();
    for (int32_t j = 0; j < k; ++j) {
        uint32_t offset = 0;
        r.U32(uint64_t(record) + 8 + 4 * uint64_t(j), &offset);
        bool bad = false;
        // A record's names are interned like the list's, so its pointers match the list's even if the
        // record names a text the list left out.
        const char* interned = NameAt(r, tags, offset, &bad);
        if (bad) {
            GameData_SetError(
                "Error on load\nTAGS chunk at %u: tag %d of the asset record at %u (at %u) is not a "
                "string of the game data\n",
                data, j, record, offset);
            return false;
        }
        if (interned != nullptr) scratch->push_back(interned);
    }
    // A list cannot pass INT32_MAX entries: the records hold at most a quarter of the image's bytes in names.
    TagManager::AppendUnique(tags->FindOrAdd(key), scratch->data(), int32_t(scratch->size()));
    return true;
}

bool ReadRecords(const GameDataReader& r, TagManager* tags, uint32_t data, uint32_t size, uint32_t names) {
    // The list of records follows the names; both lie inside the chunk (ReadNames checked the first).
    const uint64_t at = uint64_t(data) + 8 + 4 * uint64_t(names);
    uint32_t count = 0;
    if (!r.List(at, uint64_t(data) + size - at, &count)) {
        GameData_SetError(
            "Error on load\nTAGS chunk at %u: its list of tagged assets at %llu lies outside the "
            "chunk\n",
            data, static_cast<unsigned long long>(at));
        return false;
    }
    std::vector<const char*> scratch;
    uint64_t total = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t record = 0;
        r.U32(at + 4 + 4 * uint64_t(i), &record);
        if (record != 0 && !ReadRecord(r, tags, data, record, &total, &scratch)) return false;
    }
    return true;
}

} // namespace

bool TAGS_Load(uint32_t dataOffset, uint32_t dataSize) {
    Tags_FreeAll();
    const GameDataReader r = GameData_Reader();
    uint32_t version = 0;
    if (dataSize < 4 || !r.U32(dataOffset, &version)) {
        GameData_SetError("Error on load\nTAGS chunk at %u: its version lies outside the chunk\n",
                          dataOffset);
        return false;
    }
    if (version != kTagsVersion) {
        g_DebugConsole->Output("unknown TAGS_VERSION:%d expected:%d\n", int32_t(version),
                               int32_t(kTagsVersion));
        return true;
    }
    TagManager* tags = TagManager_Get(true);
    uint32_t names = 0;
    if (!ReadNames(r, tags, dataOffset, dataSize, &names) ||
        !ReadRecords(r, tags, dataOffset, dataSize, names)) {
        Tags_FreeAll();
        return false;
    }
    return true;
}
