// The game state that scripts read and write through the builtin variables: score, lives and health
// with their display switches and captions, the room transition, the cursor sprite, the header's
// identity, the frame counters and the application surface. Main thread only.
#pragma once

#include <cstdint>

struct RefString;

struct GameState {
    int32_t score;
    int32_t lives;
    double health;
    bool showScore;
    bool showLives;
    bool showHealth;
    bool showScoreSetByGame; // kept in the rollback session's saved state
    RefString* captionScore; // a held reference, or null
    RefString* captionLives;
    RefString* captionHealth;
    int32_t transitionKind;
    int32_t cursorSprite; // -1: none
    int32_t fps;          // frames counted in the last second
    int64_t deltaTime;    // microseconds between the last two frame starts
    int32_t applicationSurface;
};
extern GameState g_GameState;

// The application surface id until the first room draw creates the surface.
constexpr int32_t APPLICATION_SURFACE_NONE = int32_t(0xFEEEDEADu);

// The values at game start; the held captions are released.
void GameState_Reset();
// Replaces a caption (the record gains a reference; the old one is released). Null clears it.
void GameState_SetCaption(RefString** caption, RefString* record);

// The game's identity from the header of the game data.
struct GameHeaderInfo {
    uint32_t firstWord; // bit 0 set: not a debug build
    int32_t gameId;
    const char* displayName; // not owned; "" when none
};
extern GameHeaderInfo g_GameHeaderInfo;
