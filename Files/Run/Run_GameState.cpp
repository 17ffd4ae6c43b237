/*
 * Keeps the one game state and the references its three captions hold. A pass begins with
 * GameGlobals_Init and ends with GameGlobals_Free, and both drop held captions through
 * GameState_SetCaption.
 */
#include "Files/Run/Run_GameState.h"

#include "Files/Graphics_API/DisplayScaling.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/HighScore.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/RValue.h"

GameState g_GameState = {0,     -1,    100.0,   true,    false,
                         false, false, nullptr, nullptr, nullptr,
                         0,     -1,    0,       0};

void GameState_SetCaption(RefString** caption, RefString* record) {
    // The new reference is taken before the old one is dropped, so setting a caption to the record
    // it already holds cannot free it: a count of 1 goes to 2, then back to 1.
    if (record != nullptr) record->m_refCount.fetch_add(1);
    RefString* old = *caption;
    *caption = record;
    RefString_Release(old);
}

namespace {

// A caption's start text as a record holding one reference (the one the game state keeps).
RefString* StartCaption(const char* text) {
    RValue value;
    value.kind = VALUE_UNDEFINED;
    QxCreateString(&value, text);
    return value.pRefString;
}

} // namespace

void GameGlobals_Init() {
    // Must come before the assignment below, which overwrites the three pointers with null and
    // releases nothing.
    GameState_SetCaption(&g_GameState.captionScore, nullptr);
    GameState_SetCaption(&g_GameState.captionLives, nullptr);
    GameState_SetCaption(&g_GameState.captionHealth, nullptr);
    g_GameState = GameState{0,     -1,    100.0,   true,    false,
                            false, false, nullptr, nullptr, nullptr,
                            0,     -1,    0,       0};
    g_AppSurface.id = APPLICATION_SURFACE_NONE;
    // Stored directly, as the record already carries its one reference; GameState_SetCaption would
    // add a second that nobody releases.
    g_GameState.captionScore = StartCaption(kStartCaptionScore);
    g_GameState.captionLives = StartCaption(kStartCaptionLives);
    g_GameState.captionHealth = StartCaption(kStartCaptionHealth);
}

void GameGlobals_Free() {
    // Score, lives, health and the other plain fields keep their values until the next
    // GameGlobals_Init.
    GameState_SetCaption(&g_GameState.captionScore, nullptr);
    GameState_SetCaption(&g_GameState.captionLives, nullptr);
    GameState_SetCaption(&g_GameState.captionHealth, nullptr);
    g_AppSurface.id = APPLICATION_SURFACE_NONE;
    HighScore_Free();
}

void Run_SetCurrentRoom(CRoom* room, int32_t index) {
    CurrentRoom = room;
    CurrentRoomIndex = index;
}
