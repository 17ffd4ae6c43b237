// What the two backends that run without a network share: the start rules for a manual start and
// for player preferences, and chat and preferences echoed to the local game only.
//
// Start rules: while not running, Poll raises kEventRunning (once) and the session runs, when the game
// neither starts manually nor uses preferences, or once StartGame has succeeded; StartGame needs the
// preferences first when they are in use. Preferences are taken only while they are in use and the
// session is not running yet.
#pragma once

#include <cstdint>

#include "multiplayer/lib/backend.h"
#include "multiplayer/lib/session_listener.h"

namespace rollback {

class LocalBackend : public Backend {
public:
    LocalBackend(SessionListener* listener, bool manualStart, bool usePrefs)
        : m_listener(listener), m_manualStart(manualStart), m_usePrefs(usePrefs) {}

    // Starts the session when the start rules allow; always kOk.
    int32_t Poll() override;
    // kErrInvalidRequest while preferences are in use and none were sent; otherwise kOk.
    int32_t StartGame() override;
    // Raises kEventChat from player 0 with the text cut to the chat field; kOk.
    int32_t SendChat(const char* text, int32_t to) override;
    // Raises kEventPlayerPrefs for player 0: kErrInvalidRequest when preferences are not in use, the
    // session runs already, or the bytes are missing or of a negative size; kErrPrefsTooLarge above
    // kPlayerPrefsMaxBytes.
    int32_t SetPlayerPrefs(const void* bytes, int32_t size) override;
    // Nobody to disconnect or measure: both do nothing.
    int32_t DisconnectPlayer(int32_t) override { return kOk; }
    int32_t GetEndpointStats(EndpointStats*, int32_t) override { return kOk; }

    bool Running() const { return m_running; }

protected:
    // SetPlayerPrefs for a given player.
    int32_t SendPlayerPrefs(const void* bytes, int32_t size, int32_t player);
    SessionListener* Listener() const { return m_listener; }

private:
    SessionListener* m_listener;
    bool m_manualStart;
    bool m_usePrefs;
    bool m_running = false;
    bool m_started = false;
    bool m_prefsSent = false;
};

} // namespace rollback
