// The sprite table: one slot per sprite index, empty slots null. Only the sizes, origins, frame
// counts and playback speeds that instances and the builtin variables read are here so far; images,
// collision masks and loading come with the sprites themselves. Main thread only.
#pragma once

#include <cstdint>

#include "Files/Sequence/Sequence.h"

class CSprite {
public:
    CSprite() = default;
    ~CSprite() { delete m_pSequence; }
    CSprite(const CSprite&) = delete;
    CSprite& operator=(const CSprite&) = delete;

    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_xOrigin = 0;
    int32_t m_yOrigin = 0;
    int32_t m_frameCount = 0;
    float m_playbackSpeed = 1.0f;
    int32_t m_playbackSpeedType = PLAYBACK_SPEED_PER_GAME_FRAME; // PLAYBACK_SPEED_*
    CSequence* m_pSequence = nullptr; // owned; the sequence its frames come from, or null
};

struct SpriteTable {
    int32_t count;
    CSprite** items; // count entries, null for an empty slot
};
extern SpriteTable g_Sprites;

// True when the index is inside the table and its slot holds a sprite.
bool Sprite_Exists(int32_t index);
// The sprite, or null.
CSprite* Sprite_Get(int32_t index);
// Appends the sprite (the table owns it; null leaves an empty slot) and returns its index.
int32_t Sprite_Add(CSprite* sprite);
// Deletes every sprite and empties the table.
void Sprite_FreeAll();
