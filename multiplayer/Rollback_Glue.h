// The runner's glue to rollback sessions: the process-wide state that the rollback builtins, the
// rollback frame and the rollback builtin variables share. One RollbackGlue lives for the process;
// leaving a game returns it to the values it starts with (no game, not running, frame 0).
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Files/Base/Random.h"
#include "multiplayer/lib/rollback_session.h"

class CInstance;
class QxObjectBase;
struct RValue;

enum RollbackMode : int32_t {
    ROLLBACK_SINGLE = 0,
    ROLLBACK_SYNCTEST = 1,
    ROLLBACK_MULTIPLAYER = 2,
    ROLLBACK_NONE = 3,
};

// One label of the input definition bound to one code (key, mouse button, gamepad input, mouse
// coordinate or wheel; RollbackInput.h gives each its width).
struct RollbackInputDefinition {
    std::string label;
    int32_t code;
};

// A byte record that owns its bytes. Resizing to another length drops the old bytes and starts
// zeroed; resizing to the same length keeps them.
class RollbackBytes {
public:
    void Resize(int32_t length) {
        if (length == Length()) return;
        m_bytes.assign(size_t(length > 0 ? length : 0), 0);
    }
    void Zero() { std::fill(m_bytes.begin(), m_bytes.end(), uint8_t(0)); }
    int32_t Length() const { return int32_t(m_bytes.size()); }
    uint8_t* Data() { return m_bytes.data(); }
    const uint8_t* Data() const { return m_bytes.data(); }

private:
    std::vector<uint8_t> m_bytes;
};

// The identity of one player. A record looked up without existing is made with these defaults.
struct RollbackPlayerInfo {
    std::string name;
    std::string avatarUrl;
    int32_t avatarSprite = -1; // sprite index, -1 when none
    bool guest = false;
    std::string userId;
};

// One player's preferences: the lone-value bytes of one script value (RollbackStateWriter with no
// instances), at most kRollbackPrefsBytes of them.
constexpr int32_t kRollbackPrefsBytes = 800;
struct RollbackPrefsRecord {
    uint32_t length = 0;
    uint8_t set = 0; // 1 once a value is stored
    uint8_t bytes[kRollbackPrefsBytes] = {};
};

struct RollbackGlue {
    int32_t mode = ROLLBACK_NONE;
    bool running = false;               // the game is running (rollback_game_running)
    int64_t currentFrame = 0;           // the rollback frame counter
    int64_t eventId = 0;                // id of the rollback event being run
    QxObjectBase* eventParam = nullptr; // its parameter struct, none outside an event
    const char* apiHost;                // host of the service's API; a literal or a copy owned by the glue

    // ---- the game ----
    std::unique_ptr<rollback::RollbackSession> session; // the running session, none without a game
    bool created = false;          // a game was created or joined; configuration is closed
    bool connected = false;        // the session assigned this process its player
    bool leaveRequested = false;   // the game is left at the next frame
    bool firstStartPending = true; // the first running frame still has to make the player objects
    bool startEventSent = false;   // the first start event has been raised
    bool lateJoin = false;         // joined a game already under way
    bool usePlayerPrefs = false;   // player preferences are in use
    int32_t localPlayer = -1;      // this process's player number
    int32_t numPlayers = 0;
    int32_t playerObject = -1;    // object index of the player object; -1: the game makes its own (kept)
    std::string playersLayerName; // layer of the player objects; empty: "Instances" (kept)
    RollbackPrefsRecord ownPrefs; // this player's preferences as last set
    std::map<int32_t, RollbackPrefsRecord> prefsByPlayer; // preferences received for each player

    // ---- the players ----
    std::map<int32_t, int32_t> playerInstances;       // player -> id of its player instance (-1: none yet)
    std::map<int32_t, RollbackPlayerInfo> playerInfo; // player -> identity, where known

    // ---- the inputs (RollbackInput.h) ----
    std::vector<RollbackInputDefinition> definitions;                   // sorted by code (kept)
    int32_t inputSize = 0;                                              // bytes of one input record (kept)
    std::map<int32_t, std::vector<RollbackInputDefinition>> mockInputs; // player -> mock definition
    int32_t bufferPlayers = 0;                 // players the buffers below are sized for
    RollbackBytes localInput;                  // this frame's local record
    std::vector<RollbackBytes> currentInputs;  // per player: the frame being simulated
    std::vector<RollbackBytes> previousInputs; // per player: the frame before
    RollbackBytes combinedCurrent;             // every player's record, player 0 first
    RollbackBytes combinedPrevious;            // the records of the frame last simulated

    // ---- configuration kept across games ----
    bool manualStart = false;        // the game starts only at rollback_start_game (kept)
    bool lateJoinOption = false;     // recorded by rollback_use_late_join (kept)
    bool randomInput = true;         // sync tests feed random inputs for the other players (kept)
    bool displayEvents = true;       // the session-mode notice also goes on screen (kept)
    int32_t inputFrameDelay = -1;    // frames of input delay, -1 automatic (kept)
    int32_t extraNetworkLatency = 0; // extra latency in ms (kept)

    // ---- the rollback frame ----
    RandomState rollbackRandom = {}; // the generator as the rollback frames see it
    int64_t timeSyncWaitUntil = 0;   // no rollback work before this time (µs of the runner clock)
    bool userSyncRequest = false;    // the frame is to be rerun at the user's request
};
extern RollbackGlue g_RollbackGlue;

// Set while a rollback session owns the random generator (its seed is part of the synchronised
// state) and cleared by that session when it lets go; while set, scripts may not reseed it
// (random_set_seed and randomize refuse). False at start.
extern bool g_RandomSeedReadOnly;

// Fills the record from the value (its lone-value encoding). A value whose encoding does not fit the
// record raises "<builtin>: the preferences need %d bytes, at most 800 are allowed." and leaves the
// record as it was. True when the record was filled.
bool Rollback_EncodePrefs(const char* builtin, const RValue* value, RollbackPrefsRecord* record);
// Reads the record's value into out (undefined when the record holds none or cannot be read; out's old
// contents are not released). True when a value was read.
bool Rollback_DecodePrefs(const RollbackPrefsRecord& record, RValue* out);

// Registers the read-only builtin variables rollback_current_frame, rollback_confirmed_frame,
// rollback_event_id, rollback_event_param, rollback_game_running and rollback_api_server.
void Rollback_RegisterVariables();

// The text after the first "=" of the first command-line parameter (from index 1) that begins with
// the key and holds "="; "" when none. A new copy: free it with QxFree.
char* Rollback_GetCommandLineValue(const char* key);

bool GV_RollbackCurrentFrame(CInstance* self, int32_t arrayIndex, RValue* out);
bool GV_RollbackConfirmedFrame(CInstance* self, int32_t arrayIndex, RValue* out);
bool GV_RollbackEventId(CInstance* self, int32_t arrayIndex, RValue* out);
bool GV_RollbackEventParam(CInstance* self, int32_t arrayIndex, RValue* out);
bool GV_RollbackGameRunning(CInstance* self, int32_t arrayIndex, RValue* out);
bool GV_RollbackApiServer(CInstance* self, int32_t arrayIndex, RValue* out);
