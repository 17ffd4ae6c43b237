/*
 * Implements the rollback_* functions that scripts call, as a thin layer over the shared
 * g_RollbackGlue record. Calls made before creation store options, input definitions and
 * preferences there. rollback_create_game then picks a mode, hands the stored values to a new
 * session, installs the frame hook and adds the players. Later calls read the glue or go straight
 * to the live session, so most handlers test whether a session exists or the game is running.
 * Options the session takes only when it starts are refused once a game was created or joined.
 */
#include "multiplayer/Rollback_Functions.h"

#include <cstring>
#include <string>

#include "Files/Base/Console.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/IBuffer.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/InstanceCalls.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/Error.h"
#include "Files/Value/QxObjectBase.h"
#include "Files/Value/RValue.h"
#include "Files/Variable/Variable_Managed.h"
#include "multiplayer/RollbackInput.h"
#include "multiplayer/RollbackPlayers.h"
#include "multiplayer/RollbackStateWriter.h"
#include "multiplayer/Rollback_Frame.h"
#include "multiplayer/Rollback_Glue.h"
#include "multiplayer/Rollback_RunCalls.h"

namespace {

// The host named on the command line, kept for the glue's apiHost.
std::string s_commandLineApiHost;

// Writes the fields directly and releases nothing the slot held before, so the slot must own
// nothing when this is called. PlayerStruct meets that by setting it to undefined first.
void ResultObject(RValue& result, QxObjectBase* object) {
    result.pObj = object;
    result.flags = 0;
    result.kind = VALUE_OBJECT;
}

// The configuration calls refuse once a game was created or joined.
bool RefusedAfterCreation(const char* builtin) {
    // The flag is set by MarkCreated and no call in this file clears it, so these calls stay
    // refused after rollback_leave_game as well.
    if (!g_RollbackGlue.created) return false;
    QxError("%s must be called before rollback_create_game and rollback_join_game.", builtin);
    return true;
}

// A definition holder: a struct or other object itself, or the instance a number or an instance or
// object reference names; null for anything else.
QxObjectBase* ResolveHolder(const RValue* value) {
    // Kinds that carry a number leave the switch and share the lookup below. Strings, undefined
    // and other kinds end at null, which the define calls treat as nothing to define.
    switch (value->kind) {
    case VALUE_OBJECT:
        return value->pObj;
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL:
        break;
    case VALUE_REF: {
        // A reference packs its type into the upper 32 bits of the value. References to anything
        // but an instance or an object are turned away here, since their index would otherwise be
        // looked up as if it were one of those.
        const int32_t type = int32_t(uint64_t(value->v64) >> 32);
        if (type != REFTYPE_INSTANCE && type != REFTYPE_OBJECT) return nullptr;
        break;
    }
    default:
        return nullptr;
    }
    const int64_t index = value->kind == VALUE_REF ? RValue_RefIndex(value) : RValue_ToInt64(value);
    // Numbers from 100000 up are instance ids, smaller ones object indexes: 100005 is looked up as
    // an instance, while 3 gives the first active instance of object 3. Negative numbers name
    // nothing here.
    if (index >= 100000) return InstanceIdMap_Find(int32_t(index));
    if (index < 0) return nullptr;
    return Instance_FirstActiveOfObject(int32_t(index));
}

// The managed rule, the collision skip, creation and the read-only seed: what creating and joining
// both start with.
void MarkCreated() {
    // The managed check and the collision skip are switched on as a pair, and rollback_leave_game
    // switches the same pair off again.
    Variable_SetManagedObjectCheck(true);
    RollbackRun_SetManagedCollisionSkip(true);
    g_RollbackGlue.created = true;
    g_RandomSeedReadOnly = true;
}

// The player argument, else the calling instance's player_id (player 0, after the error, when it has
// none).
int32_t PlayerArgument(CInstance* self, int32_t argc, RValue* args, const char* what) {
    // An explicit argument wins, even when the instance has its own player_id. The number is not
    // checked against the player count, so the functions that receive it must cope with any value.
    if (argc >= 1) return QxGetInt32(args, 0);
    RValue* slot = self != nullptr ? self->FindVariable("player_id") : nullptr;
    if (slot != nullptr) {
        const int32_t kind = RValue_Kind(slot);
        // Only numeric kinds count: a player_id of 2.0 gives 2 and true gives 1, but the string
        // "2" is treated like a missing variable.
        if (kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64 || kind == VALUE_BOOL)
            return int32_t(RValue_ToReal(slot));
    }
    QxError("Could not find player_id on this instance, you need to pass it in to rollback_get_%s().", what);
    return 0;
}

// The text goes in as an argument rather than as the format, so a percent sign in it prints
// unchanged.
void LogSessionMode(const char* line) {
    g_MainConsole->Output("%s", line);
    // The on-screen notice this mode line would also go to does not exist on this platform.
}

// Sends the preferences stored before creation to the session, which must already exist. A
// negative player picks the session call that takes no player number. A record whose set field is
// 0 was never filled, and nothing is sent for it.
void SetOwnPrefsFor(int32_t player) {
    RollbackGlue& glue = g_RollbackGlue;
    if (glue.ownPrefs.set == 0) return;
    const int32_t status =
        player < 0
            ? glue.session->SetPlayerPrefs(glue.ownPrefs.bytes, int32_t(glue.ownPrefs.length))
            : glue.session->SetPlayerPrefsFor(glue.ownPrefs.bytes, int32_t(glue.ownPrefs.length), player);
    if (status != 0) QxError_NoArgs("rollback_create_game failed to set the default player preferences.");
}

// The number of players and the input size are passed to the session as it starts, so both must be
// final by now. F_RollbackCreateGame therefore installs default keys and checks the size before
// calling this.
void StartSyncTest() {
    RollbackGlue& glue = g_RollbackGlue;
    LogSessionMode("Starting in local synctest mode, all events will fire twice.\n");
    glue.session = std::make_unique<rollback::RollbackSession>();
    glue.session->StartSyncTest(Rollback_Listener(), "mavrel", glue.numPlayers, glue.inputSize,
                                glue.manualStart, glue.usePlayerPrefs);
    // Scripts may choose random input before any session exists. The glue kept the choice, and it
    // is handed over here.
    glue.session->SetRandomInput(glue.randomInput);
    RollbackRun_InstallFrameHook(&Rollback_FrameHook, true);
    glue.localPlayer = 0;
    // With two players, index 0 becomes the local player with player_num 1 and index 1 a remote
    // one with player_num 2. The glue counts players from 0, the session's player_num from 1.
    // Every player gets the same stored preferences, as there is no other machine to supply them.
    for (int32_t i = 0; i < glue.numPlayers; ++i) {
        Rollback_AddLocalPlayerInfo(i, i > 0);
        rollback::PlayerInfo info;
        info.type = i == 0 ? rollback::kPlayerLocal : rollback::kPlayerRemote;
        info.player_num = i + 1;
        int32_t handle = 0;
        glue.session->AddPlayer(info, &handle);
        SetOwnPrefsFor(i);
    }
}

// The one-player counterpart of StartSyncTest: a single local player, index 0 in the glue and
// player_num 1 in the session.
void StartSinglePlayer() {
    RollbackGlue& glue = g_RollbackGlue;
    LogSessionMode("Starting in single player mode.\n");
    glue.session = std::make_unique<rollback::RollbackSession>();
    glue.session->StartSinglePlayer(Rollback_Listener(), glue.manualStart, glue.usePlayerPrefs);
    RollbackRun_InstallFrameHook(&Rollback_FrameHook, false);
    glue.localPlayer = 0;
    Rollback_AddLocalPlayerInfo(0, false);
    rollback::PlayerInfo info;
    info.type = rollback::kPlayerLocal;
    info.player_num = 1;
    int32_t handle = 0;
    glue.session->AddPlayer(info, &handle);
    // With -1 the preferences go through the call without a player number.
    SetOwnPrefsFor(-1);
}

} // namespace

// Serialises the value into a growing buffer and copies the bytes to the record only if they fit.
// On false the caller's record is untouched, so preferences stored earlier survive a refused
// value.
bool Rollback_EncodePrefs(const char* builtin, const RValue* value, RollbackPrefsRecord* record) {
    IBuffer buffer(64, BUFFER_GROW, 1);
    RollbackStateWriter writer;
    writer.WriteValue(&buffer, nullptr, value);
    // The write position after the value is its encoded length. With the limit of 800, a value of
    // exactly 800 bytes passes and one of 801 is refused.
    const int32_t length = buffer.Position();
    // The record holds 800 bytes and the session sends no more: a larger value is refused whole
    // rather than cut into bytes that no longer decode.
    if (length > kRollbackPrefsBytes) {
        QxError("%s: the preferences need %d bytes, at most %d are allowed.", builtin, length,
                kRollbackPrefsBytes);
        return false;
    }
    // Filled separately and then assigned whole, so length, set and bytes change together. The set
    // field tells a stored record from one that was never given, whatever its length.
    RollbackPrefsRecord filled;
    filled.length = uint32_t(length);
    filled.set = 1;
    if (length > 0) memcpy(filled.bytes, buffer.Data(), size_t(length));
    *record = filled;
    return true;
}

void F_RollbackUseManualStart(RValue&, CInstance*, CInstance*, int32_t, RValue*) {
    if (RefusedAfterCreation("rollback_use_manual_start")) return;
    // The session takes this flag as an argument when it starts, so a change after that would not
    // reach it. That is why the call is refused after creation.
    g_RollbackGlue.manualStart = true;
}

void F_RollbackUseLateJoin(RValue&, CInstance*, CInstance*, int32_t, RValue*) {
    if (RefusedAfterCreation("rollback_use_late_join")) return;
    g_RollbackGlue.lateJoinOption = true;
}

// The message and its recipient are read and go nowhere: this platform makes no online game to
// carry them.
void F_RollbackChat(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const RollbackGlue& glue = g_RollbackGlue;
    // A refused multiplayer creation still leaves the mode at ROLLBACK_MULTIPLAYER, so this error
    // also appears after one. Sync test and single player pass without being connected.
    if (glue.mode == ROLLBACK_MULTIPLAYER && !glue.connected) {
        QxError_NoArgs("Could not call rollback_chat before fully connected to the game. Try waiting for the "
                       "rollback_game_info event.");
        return;
    }
    if (argc >= 1) (void)QxGetString(args, 0);
    if (argc >= 2) (void)QxGetInt32(args, 1);
}

void F_RollbackUsePlayerPrefs(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (RefusedAfterCreation("rollback_use_player_prefs")) return;
    // Set before the value is encoded: preferences are in use even when the value is too large or
    // absent, and ownPrefs then stays as it was.
    g_RollbackGlue.usePlayerPrefs = true;
    if (argc >= 1) Rollback_EncodePrefs("rollback_use_player_prefs", &args[0], &g_RollbackGlue.ownPrefs);
}

// The preferences go to one of two places: straight to a session that can take them, or into
// ownPrefs, from where SetOwnPrefsFor sends them at creation. Either way they must arrive before
// the game runs.
void F_RollbackSetPlayerPrefs(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RollbackGlue& glue = g_RollbackGlue;
    if (!glue.usePlayerPrefs)
        QxError_NoArgs("rollback_use_player_prefs must be called before rollback_set_player_prefs.");
    if (glue.running) {
        QxError_NoArgs("rollback_set_player_prefs has to be called before rollback_start_game.");
        return;
    }
    // A call without an argument encodes undefined as the preferences instead of failing.
    RValue undefined;
    RValue_SetUndefined(&undefined);
    RollbackPrefsRecord record;
    if (!Rollback_EncodePrefs("rollback_set_player_prefs", argc >= 1 ? &args[0] : &undefined, &record))
        return;
    // Outside multiplayer an existing session is enough; in multiplayer it must be connected too.
    // ownPrefs is not updated on this path.
    if (glue.session != nullptr && (glue.mode != ROLLBACK_MULTIPLAYER || glue.connected)) {
        if (glue.session->SetPlayerPrefs(record.bytes, int32_t(record.length)) != 0)
            QxError_NoArgs("rollback_set_player_prefs failed to set the preferences.");
        return;
    }
    glue.ownPrefs = record;
}

void F_RollbackGetPlayerPrefs(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const RollbackGlue& glue = g_RollbackGlue;
    // Stays the result when the player has no preferences, so scripts can tell that case by
    // testing for undefined.
    RValue_SetUndefined(&result);
    if (!glue.usePlayerPrefs)
        QxError_NoArgs("rollback_use_player_prefs must be called before rollback_get_player_prefs.");
    const int32_t player = argc >= 1 ? QxGetInt32(args, 0) : glue.localPlayer;
    // Before the connection is made, the local player's own preferences can be answered from the
    // stored record.
    if (glue.ownPrefs.set != 0 && glue.mode == ROLLBACK_MULTIPLAYER && !glue.connected &&
        player == glue.localPlayer) {
        Rollback_DecodePrefs(glue.ownPrefs, &result);
        return;
    }
    // Looked up with find, so asking about an unknown player adds no empty entry to the map.
    const auto found = glue.prefsByPlayer.find(player);
    if (found != glue.prefsByPlayer.end() && found->second.set != 0)
        Rollback_DecodePrefs(found->second, &result);
}

void F_RollbackDefinePlayer(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RollbackGlue& glue = g_RollbackGlue;
    const int32_t object = QxGetInt32(args, 0);
    // After creation a repeated call with the same object still passes: with object 5 defined, 5
    // is accepted and 6 refused. Such a repeat can still change the layer name.
    if (glue.created && object != glue.playerObject) {
        QxError_NoArgs(
            "rollback_define_player must be called before rollback_create_game and rollback_join_game.");
        return;
    }
    // A second argument that is not a string is ignored, and the layer name set earlier stays.
    if (argc >= 2 && RValue_Kind(&args[1]) == VALUE_STRING) glue.playersLayerName = QxGetString(args, 1);
    glue.playerObject = object;
}

void F_RollbackDefineInput(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (RefusedAfterCreation("rollback_define_input")) return;
    QxObjectBase* holder = argc >= 1 ? ResolveHolder(&args[0]) : nullptr;
    // A holder that cannot be resolved leaves the current definition unchanged, without an error.
    if (holder != nullptr) RollbackInput_Define(holder);
}

void F_RollbackDefineMockInput(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (RefusedAfterCreation("rollback_define_mock_input")) return;
    QxObjectBase* holder = argc >= 2 ? ResolveHolder(&args[1]) : nullptr;
    // The holder comes second here. The first argument is cut to a whole number, so 1.9 counts as
    // 1.
    if (holder != nullptr) RollbackInput_DefineMock(int32_t(QxGetReal(args, 0)), holder);
}

// Allowed both before and after creation: the value is kept in the glue and, when a session
// exists, applied to it at once.
void F_RollbackDefineInputFrameDelay(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    RollbackGlue& glue = g_RollbackGlue;
    glue.inputFrameDelay = QxGetInt32(args, 0);
    if (glue.session != nullptr) glue.session->SetFrameDelay(glue.inputFrameDelay);
}

// Works like the frame delay: stored first, then passed on to a session that already exists.
void F_RollbackDefineExtraNetworkLatency(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    RollbackGlue& glue = g_RollbackGlue;
    glue.extraNetworkLatency = QxGetInt32(args, 0);
    if (glue.session != nullptr) glue.session->SetExtraNetworkLatency(glue.extraNetworkLatency);
}

void F_RollbackCreateGame(RValue&, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    RollbackGlue& glue = g_RollbackGlue;
    // Comes before every check, so a creation refused further down also counts as created and the
    // configuration calls are refused from then on.
    MarkCreated();
    // Global code runs with a self that is no instance: only a real instance is checked.
    const QxObjectBase* caller = self;
    // The kind is tested before the flags are read, because m_instanceFlags belongs to instances
    // and self may be another kind of object.
    if (caller != nullptr && caller->m_objectKind == OBJECT_KIND_INSTANCE &&
        (self->m_instanceFlags & INSTANCE_FLAG_MANAGED) == 0)
        g_MainConsole->Output(
            "Warning: Function rollback_create_game is called from an unmanaged instance.\n");
    char* host = Rollback_GetCommandLineValue("api_env");
    if (host[0] != '\0') {
        // apiHost is a bare pointer and host is freed below, so the text is copied into a string
        // that lives as long as the program. Assigning that string again can move its text, so
        // apiHost is taken anew each time. An empty value leaves apiHost alone.
        s_commandLineApiHost = host;
        glue.apiHost = s_commandLineApiHost.c_str();
    }
    QxFree(host);
    glue.numPlayers = QxGetInt32(args, 0);
    if (glue.numPlayers < 1 || glue.numPlayers > 4)
        QxError("rollback_create_game, number of players set to %d but must be in the range 1 to 4.",
                glue.numPlayers);
    // The sync test is the default. Called with (2) or (2, true) the mode is sync test, with (1,
    // false) single player, and with (2, false) multiplayer, which is refused below.
    if (argc < 2 || QxGetBool(args, 1))
        glue.mode = ROLLBACK_SYNCTEST;
    else
        glue.mode = glue.numPlayers == 1 ? ROLLBACK_SINGLE : ROLLBACK_MULTIPLAYER;
    if (argc >= 3) (void)QxGetString(args, 2);
    // Must come before inputSize is checked and given to the session. Keys the script defined
    // itself are kept.
    if (glue.definitions.empty()) RollbackInput_SetDefaultKeys();
    if (glue.mode == ROLLBACK_MULTIPLAYER) {
        QxError_NoArgs("Multiplayer rollback is only supported in the kestrax target.");
        return;
    }
    // The session's input queue holds records of at most 30 bytes: a larger definition is refused
    // here, with no session made, rather than by the queue on the first frame.
    if (glue.inputSize > kRollbackMaxInputBytes) {
        QxError(
            "rollback_create_game: the input definition needs %d bytes per frame, at most %d are allowed.",
            glue.inputSize, kRollbackMaxInputBytes);
        return;
    }
    if (glue.mode == ROLLBACK_SYNCTEST)
        StartSyncTest();
    else
        StartSinglePlayer();
}

// Answers false without making a session, yet still counts as creation: later configuration calls
// are refused and the random seed is read-only.
void F_RollbackJoinGame(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetBool(&result, false);
    MarkCreated();
    g_MainConsole->Output("Warning: You can only join multiplayer games in the kestrax target.\n");
}

void F_RollbackStartGame(RValue&, CInstance*, CInstance*, int32_t, RValue*) {
    RollbackGlue& glue = g_RollbackGlue;
    // Does nothing without a session or when the game already runs. The running flag is not set
    // here, so player structs may still be unreadable right after this call.
    if (glue.session != nullptr && !glue.running) glue.session->StartGame();
}

// Only asks for the leave. The session object is kept, since this can be called from an event
// inside a frame the session itself is running. Clearing running takes effect at once: from here
// on, reading a player's input or info gives the error and undefined.
void F_RollbackLeaveGame(RValue&, CInstance*, CInstance*, int32_t, RValue*) {
    Variable_SetManagedObjectCheck(false);
    RollbackRun_SetManagedCollisionSkip(false);
    g_RollbackGlue.leaveRequested = true;
    g_RollbackGlue.running = false;
}

namespace {

// A player's struct while the game runs. Before, there is nothing to read: undefined after the
// error, never an object value without an object.
void PlayerStruct(RValue& result, CInstance* self, int32_t argc, RValue* args, const char* what,
                  QxObjectBase* (*build)(int32_t player)) {
    // Set first so that the early return leaves a valid value and ResultObject later overwrites
    // nothing that needs releasing.
    RValue_SetUndefined(&result);
    if (!g_RollbackGlue.running) {
        // The same word fills both places: "info" names the player info and completes
        // rollback_get_info.
        QxError("Do not read player %s before the game has started. Call to rollback_get_%s().", what, what);
        return;
    }
    const int32_t player = PlayerArgument(self, argc, args, what);
    ResultObject(result, build(player));
}

// Gives Rollback_ApplyInputs the one-argument shape PlayerStruct expects; its second argument is
// true only in the sync test.
QxObjectBase* PlayerInput(int32_t player) {
    return Rollback_ApplyInputs(player, g_RollbackGlue.mode == ROLLBACK_SYNCTEST);
}

} // namespace

void F_RollbackGetInput(RValue& result, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    PlayerStruct(result, self, argc, args, "input", &PlayerInput);
}

void F_RollbackGetInfo(RValue& result, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    PlayerStruct(result, self, argc, args, "info", &Rollback_BuildPlayerInfoStruct);
}

void F_RollbackUseRandomInput(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    RollbackGlue& glue = g_RollbackGlue;
    glue.randomInput = QxGetBool(args, 0);
    // Without a session the stored value waits for StartSyncTest to pass it on.
    if (glue.session != nullptr) glue.session->SetRandomInput(glue.randomInput);
}

void F_RollbackDisplayEvents(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    // No argument means on; only an explicit false turns the display off.
    g_RollbackGlue.displayEvents = argc < 1 || QxGetBool(args, 0);
}

void F_RollbackSyncOnFrame(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    RollbackGlue& glue = g_RollbackGlue;
    RValue_SetBool(&result, false);
    // Without a session the result is false and a pending userSyncRequest is left as it is.
    if (glue.session == nullptr) return;
    const int32_t status = glue.session->SyncOnFrame(false);
    // Cleared after the session call whatever its status, so a failed sync leaves no request
    // behind.
    glue.userSyncRequest = false;
    RValue_SetBool(&result, status == 0);
}

// Scripts reach a function only by the name given here, so a new handler needs its own line.
// Handlers with optional arguments test argc themselves, as F_RollbackCreateGame does for its
// second and third.
void Rollback_RegisterFunctions() {
    Function_Add("rollback_use_manual_start", F_RollbackUseManualStart, 0, true);
    Function_Add("rollback_use_late_join", F_RollbackUseLateJoin, 0, true);
    Function_Add("rollback_chat", F_RollbackChat, 2, true);
    Function_Add("rollback_use_player_prefs", F_RollbackUsePlayerPrefs, 1, true);
    Function_Add("rollback_set_player_prefs", F_RollbackSetPlayerPrefs, 1, true);
    Function_Add("rollback_get_player_prefs", F_RollbackGetPlayerPrefs, 1, true);
    Function_Add("rollback_define_player", F_RollbackDefinePlayer, 1, true);
    Function_Add("rollback_define_input", F_RollbackDefineInput, 1, true);
    Function_Add("rollback_define_mock_input", F_RollbackDefineMockInput, 1, true);
    Function_Add("rollback_define_input_frame_delay", F_RollbackDefineInputFrameDelay, 1, true);
    Function_Add("rollback_define_extra_network_latency", F_RollbackDefineExtraNetworkLatency, 1, true);
    Function_Add("rollback_create_game", F_RollbackCreateGame, 1, true);
    Function_Add("rollback_join_game", F_RollbackJoinGame, 1, true);
    Function_Add("rollback_start_game", F_RollbackStartGame, 1, true);
    Function_Add("rollback_leave_game", F_RollbackLeaveGame, 1, true);
    Function_Add("rollback_get_input", F_RollbackGetInput, 1, true);
    Function_Add("rollback_get_info", F_RollbackGetInfo, 1, true);
    Function_Add("rollback_use_random_input", F_RollbackUseRandomInput, 1, true);
    Function_Add("rollback_display_events", F_RollbackDisplayEvents, 1, true);
    Function_Add("rollback_sync_on_frame", F_RollbackSyncOnFrame, 1, true);
}
