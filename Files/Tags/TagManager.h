// Asset tags: free-text tags on game assets, loaded from the game data's "TAGS" chunk and changed by
// scripts at run time.
//
// The tag manager keeps two tables. The tag-name table interns every tag name once, so that tags are
// compared by pointer after one lookup: names from the file point into the loaded game data image,
// names first seen at run time are the table's own copies. The asset-tag table maps an asset key
// (Tags_AssetKey) to a tag list of interned pointers, without duplicates or nulls and in no particular
// order. Matching is byte for byte: the tags "Enemy" and "enemy" differ.
//
// Both tables are empty before a TAGS chunk loads and are freed with the loaded game (Tags_FreeAll,
// the game data's freeTags entry), since the file's names point into its image; changes made at run
// time are never written back. Main thread only.
#pragma once

#include <cstdint>

// Asset kinds as the asset lookups number them (g_LibraryCalls): 0 object, 1 sprite, 2 sound, 3 room,
// 4 path, 5 script, 6 font, 7 timeline, 8 shader, 9 sequence, 10 animation curve, 11 particle system,
// 13 tile set.
// The key of an asset in the asset-tag table: kind in the top byte, the index's low 24 bits below it.
int32_t Tags_AssetKey(int32_t index, int32_t kind);

// An asset's tags: count interned name pointers in an array of capacity entries (the list's own
// block; null when the capacity is 0).
struct TagList {
    int32_t count;
    int32_t capacity;
    const char** tags;
};

// The TAGS chunk (data at dataOffset of the loaded image, dataSize bytes; offsets from the image's
// start, little-endian):
//   +0 u32 version (1), +4 u32 N, N u32 offsets of tag names' characters, u32 M, M u32 offsets of
//   asset records {i32 asset key, i32 k, k u32 offsets of tag names' characters}.
// Empties both tables, then reads the chunk: every name is interned (pointing into the image) and
// every asset record becomes the tag list of its key (a record's names are interned too, and listed
// once; two records of one key give one list). An offset of 0 names nothing and is skipped.
// A version other than 1 prints "unknown TAGS_VERSION:<version> expected:1" on the debug console and
// answers true: the game loads on without tags. False, with both tables empty and GameData_SetError
// naming the chunk and the offset, when a list, a record or a name lies outside the image or the
// chunk, a tag count is negative, or a name has no terminator inside the image.
bool TAGS_Load(uint32_t dataOffset, uint32_t dataSize);
// Frees both tables (the run-time names and every list); they read as empty afterwards.
void Tags_FreeAll();

// Replaces each of the count strings, in place and in order, by its interned pointer, dropping those
// that are not known tag names, and answers how many were written to the front of tags. With add set,
// an unknown name is copied into the tag-name table and its new pointer written. Null and empty
// strings are always dropped.
int32_t TagManager_Canonicalize(const char** tags, int32_t count, bool add);

// The workers behind the tag builtins. index is the asset's index, kind its asset kind; tags are count
// strings, which the workers read and never change (null or empty ones count as unknown names). Only
// Tags_AddToAsset enters new names; the queries and removals ignore names no asset ever carried.

// The asset's tag list, null when it has none (or the index is negative). The list stays valid until
// the tables next change.
const TagList* Tags_GetForAsset(int32_t index, int32_t kind);
// Adds the tags the asset does not carry yet (an asset without a list gets one). True when its list
// grew; false for a negative index.
bool Tags_AddToAsset(int32_t index, int32_t kind, const char* const* tags, int32_t count);
// Removes each given tag the asset carries; the list's last tag takes a removed one's place. True when
// anything was removed; false for a negative index, an asset without a list, or when no given name
// is a known tag.
bool Tags_RemoveFromAsset(int32_t index, int32_t kind, const char* const* tags, int32_t count);
// Empties the asset's list (the list itself stays). False for a negative index or an asset without a
// list, else true.
bool Tags_ClearAsset(int32_t index, int32_t kind);
// With all set: whether the asset carries every given tag (false when any given name is not a known
// tag); with all clear: whether it carries any. False for an asset without a list. When no given name
// is a known tag the answer is all itself (an empty request: true with all, false without); otherwise
// an asset whose list is empty answers false.
bool Tags_AssetHasTags(int32_t index, int32_t kind, const char* const* tags, int32_t count, bool all);
// The indices (the key's low 24 bits) of the assets of that kind (-1: every kind) that carry at least
// one of the given tags, each once, in the asset-tag table's order; *outCount their number. With
// outKinds, *outKinds receives each index's kind (the key's top byte) in a second array. Null (and
// *outCount 0, *outKinds null) when no given name is a known tag or no asset matches. The arrays are
// memory-manager blocks that the caller frees.
int32_t* Tags_GetAssetIds(const char* const* tags, int32_t count, int32_t kind, int32_t* outCount,
                          int32_t** outKinds = nullptr);
// As Tags_GetAssetIds for every kind, but each matching asset gives its name (g_LibraryCalls'
// assetGetName); assets without a name are skipped. The names are not copied; the array is a
// memory-manager block that the caller frees. Null with *outCount 0 when nothing matches.
const char** Tags_GetAssetNames(const char* const* tags, int32_t count, int32_t* outCount);
