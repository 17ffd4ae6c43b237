/*
 * Implements the builtins that look assets up and that read, change or search the tags on them.
 * Script arguments first become plain values: DesignateAsset turns a name, a handle or a number
 * into index and kind, and TagList_FromArgument turns a string or an array into a list of text
 * pointers. The tag manager then does the work, and its answer goes back as a number, an array of
 * strings or an array of handles. Each builtin sets a default result before it checks anything, so
 * every early return leaves the script a usable value.
 */
#include "Files/Function/Function_AssetTags.h"

#include <vector>

#include "Files/Base/Console.h"
#include "Files/Value/Array.h"
#include "Files/Value/ArrayLength.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/Error.h"
#include "Files/Value/RValue.h"
#include "Files/Function/Function_Asset.h"
#include "Files/Background/Background_Main.h"
#include "Files/Font/Font_Main.h"
#include "Files/Object/Object_Table.h"
#include "Files/Particle/Particle_Asset.h"
#include "Files/Path/Path.h"
#include "Files/Room/Room_Main.h"
#include "Files/Script/Script_Main.h"
#include "Files/Sequence/Sequence_Assets.h"
#include "Files/Shader/Shader_Asset.h"
#include "Files/Sound/Audio_Interface.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Tags/TagManager.h"
#include "Files/TimeLine/TimeLine_Table.h"
#include "Platform/MemoryManager.h"

namespace {

// Indexed directly by AssetKind, so the order must follow the enum. Entry 12 (tile maps) is a
// placeholder that keeps "tile set" at 13.
constexpr const char* kAssetKindNames[] = {
    "object",
    "sprite",
    "sound",
    "room",
    "path",
    "script",
    "font",
    "timeline",
    "shader",
    "sequence",
    "animation curve",
    "particle system",
    "unknown",
    "tile set",
};

// Upper end of the type words DesignateAsset accepts; a kind added after the tile sets needs this
// moved too.
constexpr int32_t kAssetTypeWordLast = REFTYPE_TILESET;

// A bit test, not a range test: it tells asset handles from other references but does not check
// that the kind in the low byte exists.
bool IsAssetTypeWord(int32_t typeWord) {
    return (typeWord & REFTYPE_OBJECT) != 0;
}

// Slots without an asset are skipped, so the ids can have gaps and must not be taken for
// 0..count-1.
void ParticleSystemAssetIds(std::vector<int32_t>* ids) {
    for (int32_t i = 0; i < ParticleSystemAsset_Count(); ++i)
        if (ParticleSystemAsset_Exists(i)) ids->push_back(i);
}

// The game data's sound assets (the library's ids below the buffer sounds'); none while no audio runs.
void SoundAssetIds(std::vector<int32_t>* ids) {
    // The list stays empty, so asset_get_ids answers an empty array here and raises nothing.
    if (Audio_GetState() != AUDIO_STATE_RUNNING) return;
    std::vector<int32_t> all;
    Audio_SoundList(&all);
    for (int32_t id : all)
        if (id >= 0 && id < 100000) ids->push_back(id);
}

// The owner that lists the assets of each kind; null: a kind that has no list (tile maps).
void (*const kAssetIdLists[])(std::vector<int32_t>*) = {
    Object_GetIds,     Sprite_ListIds,         SoundAssetIds,   Room_GetIds,       Path_GetIds,
    Script_ListIds,    Font_ListIds,           TimeLine_GetIds, Shader_GetIds,     Sequence_ListIds,
    AnimCurve_ListIds, ParticleSystemAssetIds, nullptr,         Background_GetIds,
};

// result becomes an array of asset handles of the type words and indices (the same count).
void SetHandleArray(RValue& result, const int32_t* indices, const int32_t* typeWords, int32_t typeWord,
                    int32_t count) {
    // The array exists before the count is looked at, so with no assets, or when the resize fails,
    // the script still gets an empty array.
    RValue_MakeArrayOfReals(&result, 0, nullptr);
    if (count <= 0 || !Array_Resize(result.pArray, count)) return;
    // With typeWords each handle takes its own type word; without it they all share typeWord.
    for (int32_t i = 0; i < count; ++i)
        RValue_SetRef(&result.pArray->m_pItems[i], typeWords != nullptr ? typeWords[i] : typeWord,
                      indices[i]);
}

// The asset a tag builtin's first argument designates (see the header of the tag builtins).
struct DesignatedAsset {
    // Says only that the arguments were acceptable, not that the asset exists: an unknown name
    // ends with ok true and index -1.
    bool ok = false; // false: an error was raised, the tag store is not to be touched
    int32_t index = -1;
    int32_t kind = -1;
};

// name: the builtin's; minArgs: its count without the optional kind, which is then the last argument.
DesignatedAsset DesignateAsset(const char* name, int32_t argc, const RValue* args, int32_t minArgs) {
    // Starts as not ok with index and kind -1, which is what the error returns below hand back.
    DesignatedAsset asset;
    // With minArgs 2, as for asset_add_tags, 2 or 3 arguments pass and the third is the kind.
    if (argc != minArgs && argc != minArgs + 1) {
        QxError("%s() - wrong number of arguments", name);
        return asset;
    }
    const bool kindGiven = argc == minArgs + 1;
    const int32_t valueKind = RValue_Kind(&args[0]);
    // A bare number such as 5 could be object 5 or sprite 5, so it needs the kind argument. Names
    // and handles bring their own kind.
    if (!kindGiven && valueKind != VALUE_STRING && valueKind != VALUE_REF) {
        QxError("%s() - asset type argument is required for numeric asset indexes", name);
        return asset;
    }
    // Set when the first argument itself determined the kind; a kind argument is then only
    // compared with it, never used in its place.
    bool named = false;
    if (valueKind == VALUE_STRING) {
        // No error for an unknown name: index becomes -1 and kind keeps its -1. The lookup does
        // not see the kind argument, so a name shared by an object and a sprite finds the object,
        // and asking for kind 1 raises the mismatch below.
        asset.index = Asset_FindByName(QxGetString(args, 0), &asset.kind);
        named = true;
    } else if (valueKind == VALUE_REF) {
        const int32_t typeWord = RValue_RefType(&args[0]);
        // A reference to something other than an asset is not reported; index and kind stay -1.
        if (typeWord >= REFTYPE_OBJECT && typeWord <= kAssetTypeWordLast) {
            // The type words run parallel to the kinds, so the distance from REFTYPE_OBJECT is the
            // kind: one above it is 1, a sprite.
            asset.kind = typeWord - REFTYPE_OBJECT;
            asset.index = RValue_RefIndex(&args[0]);
            named = true;
        }
    } else {
        // The number is taken as it is; whether such an asset exists is not checked here.
        asset.index = QxGetInt32(args, 0);
        if (kindGiven) asset.kind = QxGetInt32(args, minArgs);
    }
    // Only an asset that was found can contradict the given kind. A sprite's name with kind 0
    // raises "is a sprite, but optional asset type argument specified a object".
    if (named && asset.index >= 0 && kindGiven) {
        const int32_t given = QxGetInt32(args, minArgs);
        if (given != asset.kind) {
            // A handle can carry an index that has no asset, and then the name is null.
            const char* assetName = Asset_GetName(asset.index, asset.kind);
            QxError("%s() - asset '%s' is a %s, but optional asset type argument specified a %s", name,
                    assetName != nullptr ? assetName : "<undefined>", AssetKind_GetName(asset.kind),
                    AssetKind_GetName(given));
            return asset;
        }
    }
    asset.ok = true;
    return asset;
}

// Shared by the builtins that change or test tags: result 0, then the designation, then the tags.
template <class Action>
void WithAssetTags(RValue& result, const char* name, int32_t argc, const RValue* args, Action action) {
    // The asset is resolved before the tags are read, so when both arguments are bad only the
    // asset's error is reported.
    RValue_SetReal(&result, 0.0);
    const DesignatedAsset asset = DesignateAsset(name, argc, args, 2);
    if (!asset.ok) return;
    // Argument index 1 appears as "parameter 2" in the console messages.
    const TagArgumentList tags = TagList_FromArgument(args, 1, name);
    // An empty tag array also ends here with result 0. An array holding no strings is valid with
    // count 0 and does reach the action.
    if (!tags.Valid()) return;
    RValue_SetReal(&result, action(asset, tags) ? 1.0 : 0.0);
}

} // namespace

TagArgumentList::~TagArgumentList() {
    // Frees the pointer block only; the texts belong to the script values. A moved-from list holds
    // null and frees nothing.
    if (m_tags != nullptr) QX_FREE(m_tags);
}

// Collects pointers into the argument's strings, so the list must not outlive the arguments or a
// change to the array.
TagArgumentList TagList_FromArgument(const RValue* args, int32_t argIndex, const char* builtinName) {
    const RValue& value = args[argIndex];
    const int32_t kind = RValue_Kind(&value);
    if (kind == VALUE_STRING) {
        // A single string gets a block too, so the destructor can free both forms alike.
        const char** tags = static_cast<const char**>(QX_MALLOC(sizeof(const char*)));
        tags[0] = RValue_StringText(&value);
        return TagArgumentList(tags, 1);
    }
    if (kind != VALUE_ARRAY) {
        g_MainConsole->Output("%s: parameter %d should be string or array of strings\n", builtinName,
                              argIndex + 1);
        return TagArgumentList();
    }
    if (value.pArray == nullptr) {
        g_MainConsole->Output("%s: array parameter %d invalid\n", builtinName, argIndex + 1);
        return TagArgumentList();
    }
    const int32_t length = value.pArray->m_length;
    // No block for an empty array: the builtin keeps its default.
    if (length <= 0 || value.pArray->m_pItems == nullptr) return TagArgumentList();
    // Sized for every element although fewer may be filled: ["a", 3, "b"] allocates three slots
    // and gives a count of 2.
    const char** tags = static_cast<const char**>(QX_MALLOC(sizeof(const char*) * size_t(length)));
    int32_t count = 0;
    for (int32_t i = 0; i < length; ++i) {
        const RValue* item = &value.pArray->m_pItems[i];
        if (RValue_Kind(item) == VALUE_STRING) tags[count++] = RValue_StringText(item);
    }
    return TagArgumentList(tags, count);
}

// The range check keeps a kind taken straight from a script from reading past the table, as in the
// mismatch message of DesignateAsset.
const char* AssetKind_GetName(int32_t kind) {
    return kind >= 0 && kind <= ASSET_TILESET ? kAssetKindNames[kind] : "unknown";
}

// A handle gives back its bare index as a number, while a name is left to AssetRef_FromName to
// answer. A reference that is not an asset keeps the -1.
void F_AssetGetIndex(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(&result, -1.0);
    if (args[0].kind == VALUE_REF) {
        // The index passes through uint32_t, so an index of -1 reads as 4294967295 and cannot be
        // confused with the -1 for "not an asset".
        if (IsAssetTypeWord(RValue_RefType(&args[0])))
            RValue_SetReal(&result, double(uint32_t(RValue_RefIndex(&args[0]))));
        return;
    }
    AssetRef_FromName(QxGetString(args, 0), &result);
}

void F_AssetGetType(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(&result, -1.0);
    if (args[0].kind == VALUE_REF) {
        const int32_t typeWord = RValue_RefType(&args[0]);
        // The low byte of an asset type word is its kind, the reverse of REFTYPE_OBJECT | kind in
        // F_AssetGetIds.
        if (IsAssetTypeWord(typeWord)) RValue_SetReal(&result, double(typeWord & 0xFF));
        return;
    }
    // The lookup leaves kind alone when it finds nothing, so this start value is the answer for an
    // unknown name.
    int32_t kind = -1;
    Asset_FindByName(QxGetString(args, 0), &kind);
    RValue_SetReal(&result, double(kind));
}

void F_AssetGetIds(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t kind = QxGetInt32(args, 0);
    std::vector<int32_t> ids;
    // The range is tested before the table is indexed, and tile maps have a null entry. Both cases
    // leave ids empty and give an empty array.
    if (kind >= 0 && kind <= ASSET_TILESET && kAssetIdLists[kind] != nullptr) kAssetIdLists[kind](&ids);
    SetHandleArray(result, ids.data(), nullptr, REFTYPE_OBJECT | kind, int32_t(ids.size()));
}

void F_TagGetAssetIds(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_MakeArrayOfReals(&result, 0, nullptr);
    if (argc != 2) {
        QxError("tag_get_asset_ids() - wrong number of arguments");
        return;
    }
    const TagArgumentList tags = TagList_FromArgument(args, 0, "tag_get_asset_ids");
    if (!tags.Valid()) return;
    const int32_t kind = QxGetInt32(args, 1);
    int32_t count = 0;
    int32_t* kinds = nullptr;
    // ids and kinds come back as two blocks that this function must free; kinds holds one entry
    // for each id.
    int32_t* ids = Tags_GetAssetIds(tags.Tags(), tags.Count(), kind, &count, &kinds);
    // Every handle carries its own asset's kind, so that the answer for all kinds (-1) is usable too.
    if (kinds != nullptr)
        for (int32_t i = 0; i < count; ++i) kinds[i] = REFTYPE_OBJECT | kinds[i];
    // Copies the handles into the script array, so both blocks can be freed right after it.
    SetHandleArray(result, ids, kinds, REFTYPE_OBJECT | kind, count);
    if (ids != nullptr) QX_FREE(ids);
    if (kinds != nullptr) QX_FREE(kinds);
}

void F_TagGetAssets(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_MakeArrayOfReals(&result, 0, nullptr);
    if (argc != 1) {
        QxError("tag_get_assets() - wrong number of arguments");
        return;
    }
    const TagArgumentList tags = TagList_FromArgument(args, 0, "tag_get_assets");
    if (!tags.Valid()) return;
    int32_t count = 0;
    // Only the outer pointer block is freed below; the names in it are not this function's to
    // free.
    const char** names = Tags_GetAssetNames(tags.Tags(), tags.Count(), &count);
    if (count > 0 && Array_Resize(result.pArray, count))
        for (int32_t i = 0; i < count; ++i) QxCreateString(&result.pArray->m_pItems[i], names[i]);
    if (names != nullptr) QX_FREE(names);
}

void F_AssetGetTags(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_MakeArrayOfReals(&result, 0, nullptr);
    const DesignatedAsset asset = DesignateAsset("asset_get_tags", argc, args, 1);
    if (!asset.ok) return;
    // The list is read in place and not freed. An asset without one gives an empty array.
    const TagList* list = Tags_GetForAsset(asset.index, asset.kind & 0xFF);
    if (list == nullptr || list->count <= 0 || !Array_Resize(result.pArray, list->count)) return;
    for (int32_t i = 0; i < list->count; ++i) QxCreateString(&result.pArray->m_pItems[i], list->tags[i]);
}

// Adds and reports through WithAssetTags; the bool from the tag manager becomes 1 or 0.
void F_AssetAddTags(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    WithAssetTags(result, "asset_add_tags", argc, args,
                  [](const DesignatedAsset& a, const TagArgumentList& t) {
                      return Tags_AddToAsset(a.index, a.kind, t.Tags(), t.Count());
                  });
}

void F_AssetRemoveTags(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    WithAssetTags(result, "asset_remove_tags", argc, args,
                  [](const DesignatedAsset& a, const TagArgumentList& t) {
                      return Tags_RemoveFromAsset(a.index, a.kind, t.Tags(), t.Count());
                  });
}

// Differs from F_AssetHasAnyTag only in the last flag: true asks for all the tags, false for at
// least one.
void F_AssetHasTags(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    WithAssetTags(result, "asset_has_tags", argc, args,
                  [](const DesignatedAsset& a, const TagArgumentList& t) {
                      return Tags_AssetHasTags(a.index, a.kind, t.Tags(), t.Count(), true);
                  });
}

void F_AssetHasAnyTag(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    WithAssetTags(result, "asset_has_any_tag", argc, args,
                  [](const DesignatedAsset& a, const TagArgumentList& t) {
                      return Tags_AssetHasTags(a.index, a.kind, t.Tags(), t.Count(), false);
                  });
}

// Takes no tag argument, so it calls DesignateAsset itself with a minimum of 1 instead of going
// through WithAssetTags.
void F_AssetClearTags(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(&result, 0.0);
    const DesignatedAsset asset = DesignateAsset("asset_clear_tags", argc, args, 1);
    if (!asset.ok) return;
    RValue_SetReal(&result, Tags_ClearAsset(asset.index, asset.kind & 0xFF) ? 1.0 : 0.0);
}
