// The Game builtin family, the first family registered: motion and paths, motion planning, collision
// queries, instances, rooms and the game, and geometry.
#pragma once

#include <cstdint>

class CInstance;
struct RValue;

// Registers the family's builtins in their fixed order (a builtin's index is its place).
void Function_Game_Register();

// game_end ([exit code]): stores the exit code when given; unless called from the game-end scripts,
// ends the game (Command_GameEnd) and prints "###game_end###<code>".
void F_GameEnd(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// The same for compiled scripts: argument count and an array of argument pointers; no result.
void Game_EndDirect(int32_t argc, RValue** args);
