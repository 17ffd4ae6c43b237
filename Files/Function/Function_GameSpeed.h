// The game-speed builtins: the fixed frame rate read and set as frames per second or as
// microseconds per frame.
#pragma once

#include <cstdint>

class CInstance;
struct RValue;

// Registers the game-speed builtins in their fixed order (a builtin's index is its place).
void Function_GameSpeed_Register();

void F_GameSetSpeed(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_GameGetSpeed(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
