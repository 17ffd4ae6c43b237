// The runner's glue to rollback sessions: the process-wide state that the rollback builtins, the
// rollback frame and the rollback builtin variables share. One RollbackGlue lives for the process;
// leaving a game returns it to the values it starts with (no game, not running, frame 0).
#pragma once

#include <cstdint>

class CInstance;
class QxObjectBase;
struct RValue;

enum RollbackMode : int32_t {
    ROLLBACK_SINGLE = 0,
    ROLLBACK_SYNCTEST = 1,
    ROLLBACK_MULTIPLAYER = 2,
    ROLLBACK_NONE = 3,
};

struct RollbackGlue {
    int32_t mode = ROLLBACK_NONE;
    bool running = false;               // the game is running (rollback_game_running)
    int64_t currentFrame = 0;           // the rollback frame counter
    int64_t eventId = 0;                // id of the rollback event being run
    QxObjectBase* eventParam = nullptr; // its parameter struct, none outside an event
    const char* apiHost;                // host of the service's API; a literal or a copy owned by the glue
};
extern RollbackGlue g_RollbackGlue;

// Set while a rollback session owns the random generator (its seed is part of the synchronised
// state) and cleared by that session when it lets go; while set, scripts may not reseed it
// (random_set_seed and randomize refuse). False at start.
extern bool g_RandomSeedReadOnly;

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
