// The records that cross between the rollback library and the game: result codes, the player
// description, session events and statistics. Every record is value-initialised by its own
// definition (the library does not rely on a zero-filling allocator).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rollback {

// Returned by every operation that returns a code.
enum ResultCode : int32_t {
    kOk = 0,
    kErrNoSession = 1,           // the holder has no backend
    kErrPlayerOutOfRange = 3,    // player number outside 1..number of players
    kErrPredictionThreshold = 4, // local input refused at the prediction barrier; spectator: input not here
    kErrUnsupported = 5,         // the backend does not offer the operation
    kErrNotSynchronized = 6,     // the session is not running yet
    kErrInRollback = 7,          // called while the library is resimulating
    kErrPlayerDisconnected = 9,  // the player is already disconnected
    kErrTooManySpectators = 10,  // 32 spectators already
    kErrInvalidRequest = 11,     // not allowed in the current state
    kErrNotSyncedOnFrame = 12,   // SyncOnFrame did not succeed yet
    kErrInvalidToken = 13,       // the relay user token is not a UUID
    kErrPrefsTooLarge = 14,      // player preferences longer than kPlayerPrefsMaxBytes
    kErrGeneralFailure = -1,     // spectator: the host's input skipped the expected frame
};

enum PlayerType : int32_t {
    kPlayerLocal = 0,
    kPlayerRemote = 1,
    kPlayerSpectator = 2,
};

// Handed to AddPlayer. Players are named by their 0-based queue index everywhere else (the handle is
// player_num - 1); spectators are 1000 + their index in events.
struct PlayerInfo {
    int32_t type = kPlayerLocal;
    int32_t player_num = 0; // 1-based; not used for spectators
    uint32_t ip = 0;        // IPv4, network byte order (remote and spectator)
    uint16_t port = 0;      // UDP port, host byte order
};

enum SessionEventCode : int32_t {
    kEventConnectedToPeer = 1000,
    kEventSynchronizingWithPeer = 1001,
    kEventSynchronizedWithPeer = 1002,
    kEventRunning = 1003,
    kEventDisconnectedFromPeer = 1004,
    kEventTimeSync = 1005,
    kEventConnectionInterrupted = 1006,
    kEventConnectionResumed = 1007,
    kEventGameFull = 1008,
    kEventPlayerAssigned = 1009,
    kEventClientVersionUnsupported = 1010,
    kEventProtocolVersionUnsupported = 1011,
    kEventGameEnded = 1012,
    kEventChat = 1013,
    kEventPlayerPrefs = 1014,
    kEventLatencyTooHigh = 1015,
    kEventPlayerJoined = 1016,
};

constexpr size_t kEventTextBytes = 256; // protocol-version and game-ended texts, terminator included
constexpr size_t kChatTextBytes = 128;  // chat text, terminator included
constexpr int32_t kPlayerPrefsMaxBytes = 800;

// Handed to the listener's OnEvent: the code, then the fields of that code (the union member named
// after it). Codes without fields use none. Texts always end with a zero inside their field.
struct SessionEvent {
    int32_t code = 0;
    union {
        // First, so that the union's value-initialisation zeroes all of it.
        uint8_t raw[sizeof(int32_t) * 2 + kPlayerPrefsMaxBytes];
        struct {
            int32_t player;
        } connected; // 1000
        struct {
            int32_t player, count, total;
        } synchronizing; // 1001
        struct {
            int32_t player;
        } synchronized; // 1002
        struct {
            int32_t player;
        } disconnected; // 1004
        struct {
            int32_t frames_ahead;
        } timesync; // 1005
        struct {
            int32_t player, disconnect_timeout;
        } connection_interrupted; // 1006
        struct {
            int32_t player;
        } connection_resumed; // 1007
        struct {
            int32_t player, num_players, start_frame;
        } player_assigned; // 1009
        struct {
            uint8_t reason;
            char text[kEventTextBytes];
        } protocol_unsupported; // 1011
        struct {
            char text[kEventTextBytes];
        } game_ended; // 1012
        struct {
            int32_t from, to;
            char text[kChatTextBytes];
        } chat; // 1013
        struct {
            int32_t player, size;
            uint8_t data[kPlayerPrefsMaxBytes];
        } player_prefs; // 1014
        struct {
            int32_t player, frame;
        } player_joined; // 1016
    } u{};

    // The events with texts or bytes: texts longer than their field are cut to fit with their
    // terminator; a null text is empty. Preferences must be 0..kPlayerPrefsMaxBytes bytes (callers
    // refuse longer ones with kErrPrefsTooLarge; a longer size here is the library's own fault).
    static SessionEvent ProtocolVersionUnsupported(uint8_t reason, const char* text);
    static SessionEvent GameEnded(const char* text);
    static SessionEvent Chat(int32_t from, int32_t to, const char* text);
    static SessionEvent PlayerPrefs(int32_t player, const void* data, int32_t size);
};
static_assert(offsetof(SessionEvent, u) == 4, "the fields follow the code");
static_assert(sizeof(SessionEvent::u) == 808, "the preferences event is the largest");

// One remote player's figures in SessionStats.
struct RemoteStats {
    int32_t player = 0;
    int32_t frame_advantage = 0; // the endpoint's local frame advantage
    int32_t ping = 0;            // ms
    int32_t remote_fps = 0;
    int32_t remote_frame_delay = 0;
};

// Kept by the session holder and filled by the backend's UpdateStats.
struct SessionStats {
    int32_t send_kbps = 0; // kilobits per second sent since the previous update
    int32_t recv_kbps = 0;
    int32_t packets_sent = 0;     // per second
    int32_t packets_received = 0; // per second
    int32_t fps = 0;
    int32_t rollback_frames = 0; // total frames resimulated
    int32_t frame_delay = 0;     // local player's, 0 without one
    int32_t timesync_frames = 0; // total frames recommended by time-sync events
    int32_t barrier_rejects = 0; // local inputs refused at the prediction barrier
    int32_t relay_ping = 0;      // ms
    int32_t local_player = -1;   // -1 until assigned
    // One entry per other player (number of players - 1), owned here; remote_count is its size.
    std::vector<RemoteStats> remotes;
    int32_t remote_count() const { return int32_t(remotes.size()); }
};

// Filled by GetEndpointStats.
struct EndpointStats {
    int32_t send_queue_len = 0; // inputs waiting for acknowledgement
    int32_t reserved = 0;       // stays 0
    int32_t ping = 0;           // ms
    int32_t kbps_sent = 0;
    int32_t local_frames_behind = 0; // the endpoint's local frame advantage
};

} // namespace rollback
