// The embedded images of the game data: named texture-page entries the runner itself draws (the
// fallback texture, particle shapes).
//
//   "EMBI": u32 version (only 1 is read: any other leaves the table empty), u32 count, then count
//           pairs of u32 offsets from the start of the game data: the name (a C string) and the
//           texture-page entry (22 bytes), 0 meaning none.
//
// Names and entries point into the loaded game data and go with it (TexturePage_Forget). Main
// thread only.
#pragma once

#include <cstdint>

struct EmbeddedImage {
    const char* name;   // null when the record has none
    const uint8_t* tpe; // texture-page entry, null when the record has none
};

struct EmbeddedImageTable {
    EmbeddedImage* items = nullptr; // memory-manager block of count records
    int32_t count = 0;
};
extern EmbeddedImageTable g_EmbeddedImages;

// Builds the table, then remembers the fallback image (EmbeddedImage_FindFallbackTexture). A count,
// name or entry outside the chunk or the game data is a load error naming the chunk and record
// (GameData_GetError) and keeps nothing; a version other than 1 is not: the table stays empty.
bool EMBI_Load(uint32_t dataOffset, uint32_t dataSize);
// The first image whose name contains pattern (substring set) or equals it; null for none or a null
// pattern.
const EmbeddedImage* EmbeddedImage_Find(const char* pattern, bool substring);
// Remembers the first image whose name contains "fallbacktexture" (none when absent).
void EmbeddedImage_FindFallbackTexture();
// The remembered fallback image, null when none.
const EmbeddedImage* EmbeddedImage_GetFallbackTexture();
// Empties the table and forgets the fallback image.
void EmbeddedImage_Forget();
