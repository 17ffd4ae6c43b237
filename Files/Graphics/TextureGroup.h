// The texture groups as the texture table sees them: the game data sorts its pages into groups, and a
// page's group names the file an external page is read from and says whether the page loads with
// its whole group (a dynamic group, load type 1).
//
// Only what the table reads is here; the table stays empty until the group chunk's loader fills it
// (an entry's groupIndex is then -1 and its file is named after its page index). Main thread only.
#pragma once

#include <cstdint>

struct TextureGroup {
    const char* name = nullptr;      // in the game data
    const char* directory = nullptr; // of its page files, null or empty for none
    const char* extension = nullptr; // of its page files, null for none
    int32_t loadType = 0;            // 0: inside the game file; 1: dynamic (separate page files)
    bool loaded = true;              // every page of the group is resident
    bool fetched = false;            // ... and uploaded
    bool failed = false;             // reading or decoding some page's file failed
};

struct TextureGroupTable {
    TextureGroup* items = nullptr; // count groups, owned by whoever filled the table
    int32_t count = 0;
};
extern TextureGroupTable g_TextureGroups;

// The group of index, null outside the table.
TextureGroup* TextureGroup_Get(int32_t index);
