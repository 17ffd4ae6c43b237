// Source lines of code: the map from a bytecode position to the line of the code's source text, read
// by error reports and the debugger. A line table is a buffer of int32 pairs {bytecode offset, source
// position}, ascending, present only when the game carries debug information.
#pragma once

#include <cstdint>

class VMBuffer;

struct LineTableEntry {
    int32_t offset;   // bytecode offset
    int32_t position; // source position, in code points
};

// The last entry whose offset is <= offset, scanning from the first; null when the table is null,
// holds no entry, or its first entry is already beyond the offset.
const LineTableEntry* Code_FindLineEntry(const VMBuffer* lineTable, int32_t offset);
// The source line of the entry's position, -1 for a null entry or a position outside the text. When
// the line lies under a "#line" directive naming a file and fileName is given, *fileName receives a
// copy of that name (QxStrDup; free it with QxFree).
int32_t Code_GetSourceLine(const LineTableEntry* entry, const char* text, char** fileName);
// The text of the line holding the entry's position, in a static buffer; "<unknown source line>" for a
// null entry.
const char* Code_GetLineText(const LineTableEntry* entry, const char* text);
// Forgets every split text (shutdown).
void SourceLines_Free();
