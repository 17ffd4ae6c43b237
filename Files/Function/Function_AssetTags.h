// Asset lookup and tag builtins: asset_get_index, asset_get_type and asset_get_ids over the asset
// lookups of Function_Asset.h, and the builtins that read and change the tags the tag manager keeps
// on assets (Files/Tags/TagManager.h). Errors are raised through QxError; when one is ignored the
// builtin returns with the default result it set first. Main thread only.
#pragma once

#include <cstdint>

class CInstance;
struct RValue;

// A builtin's tag argument as a list of texts pointing into the script values (no copies): a string
// gives one entry, an array the texts of its string elements in order (other elements are skipped,
// so the count may be 0). Invalid (null tags) for an empty array, without allocating; an array
// without storage writes "<builtin>: array parameter <n> invalid\n" and any other kind
// "<builtin>: parameter <n> should be string or array of strings\n" (n counted from 1) to the main
// console. The list's block comes from the memory manager and is freed with the list.
class TagArgumentList {
public:
    TagArgumentList() = default;
    TagArgumentList(const char** tags, int32_t count) : m_tags(tags), m_count(count) {}
    TagArgumentList(TagArgumentList&& other) noexcept : m_tags(other.m_tags), m_count(other.m_count) {
        other.m_tags = nullptr;
        other.m_count = 0;
    }
    TagArgumentList& operator=(TagArgumentList&&) = delete;
    TagArgumentList(const TagArgumentList&) = delete;
    ~TagArgumentList();

    bool Valid() const { return m_tags != nullptr; }
    const char* const* Tags() const { return m_tags; }
    int32_t Count() const { return m_count; }

private:
    const char** m_tags = nullptr;
    int32_t m_count = 0;
};
TagArgumentList TagList_FromArgument(const RValue* args, int32_t argIndex, const char* builtinName);

// The printed name of an asset kind ("object", "sprite", ... "tile set"; "unknown" for tile maps
// and any kind outside 0..13).
const char* AssetKind_GetName(int32_t kind);

#define ASSET_TAGS_BUILTIN(Name)                                                                             \
    void Name(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
ASSET_TAGS_BUILTIN(F_AssetGetIndex);
ASSET_TAGS_BUILTIN(F_AssetGetType);
ASSET_TAGS_BUILTIN(F_AssetGetIds);
ASSET_TAGS_BUILTIN(F_TagGetAssetIds);
ASSET_TAGS_BUILTIN(F_TagGetAssets);
ASSET_TAGS_BUILTIN(F_AssetGetTags);
ASSET_TAGS_BUILTIN(F_AssetAddTags);
ASSET_TAGS_BUILTIN(F_AssetRemoveTags);
ASSET_TAGS_BUILTIN(F_AssetHasTags);
ASSET_TAGS_BUILTIN(F_AssetHasAnyTag);
ASSET_TAGS_BUILTIN(F_AssetClearTags);
#undef ASSET_TAGS_BUILTIN
