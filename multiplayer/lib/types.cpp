/*
 * Builds the session events that carry text or bytes: each starts zeroed, gets its code and holds
 * its own copy of the caller's data, so no pointer to it is kept.
 */
#include "multiplayer/lib/types.h"

#include <cstring>

#include "multiplayer/lib/log.h"

namespace rollback {

namespace {

// N comes from the field itself: a 300-byte text keeps 255 bytes in a 256-byte field, 127 in the
// chat's 128. The cut counts bytes, so it can split a multi-byte character.
template <size_t N> void CopyText(char (&field)[N], const char* text) {
    const size_t length = text != nullptr ? strnlen(text, N - 1) : 0;
    if (length > 0) memcpy(field, text, length);
    field[length] = '\0';
}

} // namespace

SessionEvent SessionEvent::ProtocolVersionUnsupported(uint8_t reason, const char* text) {
    SessionEvent event;
    event.code = kEventProtocolVersionUnsupported;
    event.u.protocol_unsupported.reason = reason;
    CopyText(event.u.protocol_unsupported.text, text);
    return event;
}

SessionEvent SessionEvent::GameEnded(const char* text) {
    SessionEvent event;
    event.code = kEventGameEnded;
    CopyText(event.u.game_ended.text, text);
    return event;
}

SessionEvent SessionEvent::Chat(int32_t from, int32_t to, const char* text) {
    SessionEvent event;
    event.code = kEventChat;
    event.u.chat.from = from;
    event.u.chat.to = to;
    CopyText(event.u.chat.text, text);
    return event;
}

SessionEvent SessionEvent::PlayerPrefs(int32_t player, const void* data, int32_t size) {
    ROLLBACK_ASSERT(size >= 0 && size <= kPlayerPrefsMaxBytes);
    SessionEvent event;
    event.code = kEventPlayerPrefs;
    event.u.player_prefs.player = player;
    event.u.player_prefs.size = size;
    // With size 0 the pointer is never read, so it may be null; bytes past size stay zero.
    if (size > 0) memcpy(event.u.player_prefs.data, data, size_t(size));
    return event;
}

} // namespace rollback
