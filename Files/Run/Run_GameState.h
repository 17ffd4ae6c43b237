// The game state that scripts read and write through the builtin variables: score, lives and health
// with their display switches and captions, the room transition, the cursor sprite, the frame counters
// and the application surface. The game's identity (game_id, game_display_name, debug_mode) is read
// from the header itself (GameData_Header.h). Main thread only.
#pragma once

#include <cstdint>

class CRoom;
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
};
extern GameState g_GameState;

// The application surface id until the first room draw creates the surface (the id itself is kept with
// the surface, g_AppSurface.id).
constexpr int32_t APPLICATION_SURFACE_NONE = int32_t(0xFEEEDEADu);

// The captions' start texts (the score caption's trailing quote mark is part of its text).
constexpr const char* kStartCaptionScore = "Score: '";
constexpr const char* kStartCaptionLives = "Lives: ";
constexpr const char* kStartCaptionHealth = "Health: ";

// The values every pass starts from (runner initialisation): score 0, lives -1, health 100, the score
// shown, lives and health not, the captions "Score: '", "Lives: " and "Health: " (records holding one
// reference each), no transition, no cursor sprite, no frame counts and no application surface yet.
// Captions still held are released first.
void GameGlobals_Init();
// The end of a pass: the captions are released, the application surface forgotten and the high-score
// table freed, so that a relaunch starts clean.
void GameGlobals_Free();
// The room start's record of the room being run and its index.
void Run_SetCurrentRoom(CRoom* room, int32_t index);
// Replaces a caption (the record gains a reference; the old one is released). Null clears it.
void GameState_SetCaption(RefString** caption, RefString* record);
