/*
 * Passes a network-free session's chat and preferences straight to the listener, inside the game's
 * own call, and leaves the start to Poll: StartGame and the preferences call just set flags that a
 * later Poll or StartGame tests.
 */
#include "multiplayer/lib/backends/local_backend.h"

#include "multiplayer/lib/types.h"

namespace rollback {

int32_t LocalBackend::Poll() {
    if (!m_running && ((!m_manualStart && !m_usePrefs) || m_started)) {
        // Set before the event goes out, so a listener that polls again from its handler does not
        // raise it twice.
        m_running = true;
        SessionEvent event;
        event.code = kEventRunning;
        m_listener->OnEvent(event);
    }
    return kOk;
}

int32_t LocalBackend::StartGame() {
    if (m_usePrefs && !m_prefsSent) return kErrInvalidRequest;
    m_started = true;
    return kOk;
}

int32_t LocalBackend::SendChat(const char* text, int32_t to) {
    m_listener->OnEvent(SessionEvent::Chat(0, to, text));
    return kOk;
}

int32_t LocalBackend::SetPlayerPrefs(const void* bytes, int32_t size) {
    return SendPlayerPrefs(bytes, size, 0);
}

int32_t LocalBackend::SendPlayerPrefs(const void* bytes, int32_t size, int32_t player) {
    if (!m_usePrefs || m_running) return kErrInvalidRequest;
    if (size > kPlayerPrefsMaxBytes) return kErrPrefsTooLarge;
    if (size < 0 || (bytes == nullptr && size > 0)) return kErrInvalidRequest;
    m_listener->OnEvent(SessionEvent::PlayerPrefs(player, bytes, size));
    m_prefsSent = true;
    return kOk;
}

} // namespace rollback
