// The loaders of the two texture-page chunks of the game data and the tables they keep for the run.
//
//   "TPAG": u32 count, then the offsets of the texture-page entries (22 bytes each, read in place in
//           the game image; the i16 at +20 names the entry's texture page).
//   "TXTR": u32 count, then the offsets of the 28-byte page records {flags, level count, data size,
//           width, height, group, data offset (0: the image is not in the file)}.
//
// Both read the loaded game image (GameData_SetImage) through its bounds-checked reader, and check
// every offset they follow before keeping anything: a fault returns false and leaves a message naming
// the chunk, the record and its offset (GameData_GetError). The tables point into the image and go
// with it (GameData_Free). Main thread only.
#pragma once

#include <cstdint>

// "TPAG": keeps where the entries are; every entry must lie whole inside the image.
bool TPAG_Load(uint32_t dataOffset, uint32_t dataSize);
int32_t GameData_TexturePageEntryCount();
// Entry index in the game image, null outside 0..count-1.
uint8_t* GameData_GetTexturePageEntry(int32_t index);

// "TXTR": one texture slot per page (GR_Texture_AddFromData), after every record and image was
// checked; the slot keeps the page's index, level count, position in its group and scalable flag
// (bit 0 of the record's flags), and a page without an image in the file (an external page) takes
// its sizes from the record. Then each texture-page entry's page number is rewritten to its page's
// slot number (a number outside the pages prints "what!!!!" and stays). Entries are those of a
// "TPAG" chunk loaded before; with none, nothing is rewritten.
bool TXTR_Load(uint32_t dataOffset, uint32_t dataSize);
int32_t GameData_TexturePageCount();
// The slot of page index, -1 outside the pages.
int32_t GameData_GetTextureSlot(int32_t page);
// The page's encoded image inside the game data; false for an external page or an index outside the
// pages.
bool GameData_GetTexturePageImage(int32_t page, const uint8_t** data, uint32_t* size);

// Forgets both tables and the embedded images (the slots themselves go with GR_Texture_FreeAll).
void TexturePage_Forget();
