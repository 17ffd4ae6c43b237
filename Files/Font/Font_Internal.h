// What the font files share among themselves: the loader's access to the table.
#pragma once

#include <cstdint>

class CFontMV;

// Empties the table and gives it `count` empty slots (count and capacity both `count`).
void Font_TableSetSize(int32_t count);
// Puts font into slot index (destroying what it held) with a copy of name as its table name; the
// font is destroyed when index is outside the table.
void Font_TableStore(int32_t index, CFontMV* font, const char* name);
