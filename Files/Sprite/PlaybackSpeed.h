// Playback speed types, of sprites and of the sequences that drive them alike.
#pragma once

#include <cstdint>

constexpr int32_t PLAYBACK_SPEED_PER_SECOND = 0;
constexpr int32_t PLAYBACK_SPEED_PER_GAME_FRAME = 1;
