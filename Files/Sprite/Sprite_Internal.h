// Shared by the sprite table's source files only.
#pragma once

#include <cstdint>

class CSprite;

// Grows the table to n slots (new slots empty); nothing when it has that many.
void Sprite_GrowTable(int32_t n);
// Puts the sprite in slot index under a copy of name (an empty name enters no map entry) and sets
// its index and name.
void Sprite_Store(int32_t index, CSprite* sprite, const char* name);

// ---- Run-time sprites (Sprite_Main.cpp)
// Gives back the last slot of the table (a failed add): its sprite and name go, the count drops.
void Sprite_DropLastSlot();
// Deletes the sprite of slot index and takes its name out of the map; the slot stays, empty.
void Sprite_DeleteSlot(int32_t index);
// Makes sure slot index holds a sprite and a name ("__newsprite<index>" when it had none), enters the
// name into the map again, and gives the sprite its index and name. The sprite.
CSprite* Sprite_EnsureSlot(int32_t index);
// Gives the sprite of slot index (after a loader cleared it) its index and the slot's name again.
void Sprite_Rename(int32_t index);

// ---- Frame records and bitmaps of run-time sprites (Sprite_Add.cpp)
struct TexturePageEntryFields;
class CBitmap32;
// A new 22-byte record (memory manager) holding the fields; not yet registered.
uint8_t* Sprite_NewFrameRecord(const TexturePageEntryFields& fields);
// The record covering a whole w x h image of the texture.
uint8_t* Sprite_NewWholeFrameRecord(int32_t width, int32_t height, int32_t texture);
// Unregisters and frees the records the sprite owns, and the array when it is the sprite's; the
// sprite is left without frames array. Nothing is freed of a frames array the sprite does not own.
void Sprite_FreeFrameRecords(CSprite* sprite);
// Bytes R, G, B, A in each word become the word 0xAARRGGBB the bitmaps hold, and back (the same swap).
void Sprite_SwapRedBlue(CBitmap32* bitmap);
// Names beginning "http://" or "https://".
bool Sprite_IsAddress(const char* name);
// Whether the text after the name's last "." (that dot included) is extension, letter case aside.
bool Sprite_HasExtension(const char* name, const char* extension);
// The loads still on their way into slot index (sprite_add transfers and the texture-load manager's
// requests) leave the slot alone when they end: it was replaced or deleted meanwhile.
void Sprite_MarkLoadsStale(int32_t index);
void Sprite_MarkManagerRequestsDeleted(int32_t index);
