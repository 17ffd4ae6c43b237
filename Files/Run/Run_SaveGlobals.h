// The global-variable section of a save game: every global slot of the global object up to the
// count the game data announces, the global mark area, and the global object's named variables (read
// as a script reads them, so that an unassigned global named like a builtin is saved as that
// function). Main thread only.
#pragma once

class IBuffer;

// Writes the section.
void GlobalVars_Save(IBuffer* buffer);
// Reads the section back. A section for another global count (a count that cannot be read at all
// counts as -3, what a failed buffer read yields) raises "Save game format has changed" and gives
// false; a damaged section raises "Save game data is damaged" and gives false. Either way
// nothing is changed: the section is checked whole before any global is written.
bool GlobalVars_Load(IBuffer* buffer);
// Reads the section as GlobalVars_Load would, raising nothing and changing nothing: true when the
// load would take it. A staged game load checks the whole save before it changes anything. When
// formatChanged is given it tells whether a refusal was for another global count (the text
// GlobalVars_Load would raise is then "Save game format has changed").
bool GlobalVars_Check(IBuffer* buffer, bool* formatChanged = nullptr);
