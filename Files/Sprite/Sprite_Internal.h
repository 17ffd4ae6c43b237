// Shared by the sprite table's source files only.
#pragma once

#include <cstdint>

class CSprite;

// Grows the table to n slots (new slots empty); nothing when it has that many.
void Sprite_GrowTable(int32_t n);
// Puts the sprite in slot index under a copy of name (an empty name enters no map entry) and sets
// its index and name.
void Sprite_Store(int32_t index, CSprite* sprite, const char* name);
