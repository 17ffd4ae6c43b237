// The background table: the game's tile sets. Only what the layer advance reads is here so far (the
// tile animation's frame count and frame time); images, tile data and loading come with the
// backgrounds themselves. Main thread only.
#pragma once

#include <cstdint>

class CBackground {
public:
    int32_t m_tileAnimationLength = 0;     // frames of the tile animation
    int64_t m_tileAnimationFrameTime = 0;  // microseconds per frame
};

struct BackgroundTable {
    int32_t count;
    CBackground** items; // count entries, null for an empty slot
};
extern BackgroundTable g_Backgrounds;

// The tile set, or null outside the table or for an empty slot.
CBackground* Background_Get(int32_t index);
