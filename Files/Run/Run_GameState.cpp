#include "Files/Run/Run_GameState.h"

#include "Files/Code/RValue.h"

GameState g_GameState = {0,     -1,    100.0,   true,    false,
                         false, false, nullptr, nullptr, nullptr,
                         0,     -1,    0,       0,       APPLICATION_SURFACE_NONE};
GameHeaderInfo g_GameHeaderInfo = {0, 0, ""};

void GameState_SetCaption(RefString** caption, RefString* record) {
    if (record != nullptr) record->m_refCount.fetch_add(1);
    RefString* old = *caption;
    *caption = record;
    RefString_Release(old);
}

void GameState_Reset() {
    GameState_SetCaption(&g_GameState.captionScore, nullptr);
    GameState_SetCaption(&g_GameState.captionLives, nullptr);
    GameState_SetCaption(&g_GameState.captionHealth, nullptr);
    g_GameState = GameState{0,     -1,    100.0,   true,    false,
                            false, false, nullptr, nullptr, nullptr,
                            0,     -1,    0,       0,       APPLICATION_SURFACE_NONE};
}
