// The Game builtin family: room and game control.
#pragma once

#include <cstdint>

class CInstance;
struct RValue;

// Registers the family's builtins in their fixed order.
void Function_Game_Register();

// game_end ([exit code]): stores the exit code when given; unless called from the game-end scripts,
// ends the game (Command_GameEnd) and prints "###game_end###<code>".
void F_GameEnd(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// The same for compiled scripts: argument count and an array of argument pointers; no result.
void Game_EndDirect(int32_t argc, RValue** args);
