/*
 * Drives a rollback session: the frame hook lets the session idle, runs one game step, then draws.
 * Rollback_Step gathers local input and goes on to Rollback_AdvanceFrame, which the session can
 * also call through the listener, so both routes simulate a frame with the same code. The listener
 * turns session events into script events and into fields of g_RollbackGlue, the state shared by
 * everything here. Requests to leave, pending rooms and time-sync waits are recorded there first
 * and acted on at fixed points of a later step or frame.
 */
#include "multiplayer/Rollback_Frame.h"

#include <cstring>
#include <vector>

#include "Files/Base/Console.h"
#include "Platform/MemoryManager.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/IBuffer.h"
#include "Files/Code/RValue.h"
#include "Files/Instance/GC.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/JS_Object.h"
#include "Files/Instance/QxObjectBase.h"
#include "Files/Object/CEvent.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Variable/Variable_Managed.h"
#include "Platform/Timing.h"
#include "multiplayer/RollbackDiff.h"
#include "multiplayer/RollbackInput.h"
#include "multiplayer/RollbackPlayers.h"
#include "multiplayer/RollbackState.h"
#include "multiplayer/Rollback_Glue.h"
#include "multiplayer/Rollback_RunCalls.h"

namespace {

// One listener serves the whole program; it lives in static storage, so the pointer
// Rollback_Listener hands out stays valid and must not be deleted.
Rollback::MVSessionListener s_listener;

void SetMember(QxObjectBase* object, const char* name, double number) {
    object->SetRealById(Code_Variable_FindOrAdd(name), number, PROPERTY_DEFAULT);
}

void SetMemberBool(QxObjectBase* object, const char* name, bool on) {
    object->SetBoolById(Code_Variable_FindOrAdd(name), on, PROPERTY_DEFAULT);
}

// The param stays alive while scripts can read it through rollback_event_param.
void SetEventParam(QxObjectBase* param) {
    RollbackGlue& glue = g_RollbackGlue;
    // At most one param is held at a time: the previous one loses its root before the new one
    // takes its place, and null just drops the old one.
    if (glue.eventParam == param) return;
    if (glue.eventParam != nullptr && g_GCActive) GC_RemoveRoot(glue.eventParam);
    glue.eventParam = param;
    if (param != nullptr && g_GCActive) GC_AddRoot(param);
}

// player_id and num_players come from the glue, so both must be set before the start event is
// raised.
void RaiseStart(bool firstStart, bool lateJoin) {
    const RollbackGlue& glue = g_RollbackGlue;
    QxObjectBase* param = Rollback_NewStruct();
    SetMember(param, "num_players", glue.numPlayers);
    SetMember(param, "player_id", glue.localPlayer);
    SetMemberBool(param, "first_start", firstStart);
    SetMemberBool(param, "late_join", lateJoin);
    Rollback_RaiseStartEvent(param);
}

// Only sets flags. The teardown waits for the top of the next Rollback_FrameHook, because this
// runs inside a session callback, and Rollback_AdvanceFrame stops early once it sees the flag.
void Leave() {
    g_RollbackGlue.leaveRequested = true;
    g_RollbackGlue.running = false;
}

void OnRunning() {
    RollbackGlue& glue = g_RollbackGlue;
    g_MainConsole->Output("Game is running! You are player %u.\n", uint32_t(glue.localPlayer));
    // An entry of -1 means a known player with no instance yet; OnDisconnected then has nothing to
    // destroy. The sync test plays all seats on this machine, so each seat gets such an entry.
    if (!glue.lateJoin) glue.playerInstances[glue.localPlayer] = -1;
    if (glue.mode == ROLLBACK_SYNCTEST)
        for (int32_t i = 0; i < glue.numPlayers; ++i) glue.playerInstances[i] = -1;
    // These two modes get their input buffers here, sized by numPlayers; OnPlayerAssigned does the
    // same when the session assigns a seat.
    if (glue.mode == ROLLBACK_SINGLE || glue.mode == ROLLBACK_SYNCTEST)
        RollbackInput_AllocateBuffers(glue.numPlayers);
    glue.running = true;
    RollbackRun_SetFrame(glue.currentFrame);
    // A late joiner keeps its random state and image indices. For the others the fixed seed and
    // image index 0 give each machine the same starting point, without which their simulations
    // would drift apart.
    if (glue.lateJoin) return;
    Random_SetSeed(0);
    std::vector<CInstance*> managed;
    Rollback_CollectCapturedInstances(&managed);
    for (CInstance* instance : managed) instance->SetImageIndex(0.0f);
}

void OnPlayerAssigned(const rollback::SessionEvent& event, QxObjectBase* param) {
    RollbackGlue& glue = g_RollbackGlue;
    const auto& assigned = event.u.player_assigned;
    g_MainConsole->Output("Server says you are player %d of total %d players.\n", assigned.player,
                          assigned.num_players);
    SetMember(param, "player_id", assigned.player);
    SetMember(param, "num_players", assigned.num_players);
    Random_SetSeed(0);
    glue.currentFrame = 0;
    // A start frame of 0 or more marks a late join, a negative one a normal start from frame 0.
    // With start_frame 240, currentFrame becomes 240, and OnRunning later passes 240 to
    // RollbackRun_SetFrame.
    if (assigned.start_frame >= 0) {
        glue.lateJoin = true;
        glue.currentFrame = assigned.start_frame;
    }
    glue.localPlayer = assigned.player;
    glue.numPlayers = assigned.num_players;
    glue.connected = true;
    // Delay, latency and preferences chosen before the seat was known are handed to the session
    // now; preferences go only if some were set.
    if (glue.session != nullptr) {
        glue.session->SetFrameDelay(glue.inputFrameDelay);
        glue.session->SetExtraNetworkLatency(glue.extraNetworkLatency);
        if (glue.usePlayerPrefs && glue.ownPrefs.set != 0)
            glue.session->SetPlayerPrefs(glue.ownPrefs.bytes, int32_t(glue.ownPrefs.length));
    }
    // Must follow the assignment of numPlayers above, which gives the buffers their player count.
    RollbackInput_AllocateBuffers(glue.numPlayers);
}

// False when the preferences were refused (no rollback event follows).
bool OnPlayerPrefs(const rollback::SessionEvent& event, QxObjectBase* param) {
    const auto& prefs = event.u.player_prefs;
    // The record holds 800 bytes; a larger size from the session is refused, never copied.
    if (prefs.size < 0 || prefs.size > kRollbackPrefsBytes) {
        g_MainConsole->Output("Preferences of player %d refused: %d bytes, at most %d are allowed.\n",
                              prefs.player, prefs.size, kRollbackPrefsBytes);
        return false;
    }
    g_MainConsole->Output("Preferences set for player %d.\n", prefs.player);
    RollbackPrefsRecord record;
    record.length = uint32_t(prefs.size);
    record.set = 1;
    // Size 0 is accepted and leaves a record of length 0 that still counts as set; the copy is
    // skipped because data need not point anywhere then.
    if (prefs.size > 0) memcpy(record.bytes, prefs.data, size_t(prefs.size));
    RValue value;
    Rollback_DecodePrefs(record, &value);
    param->SetRValueById(Code_Variable_FindOrAdd("preferences"), &value, PROPERTY_DEFAULT);
    RValue_Free(&value);
    SetMember(param, "player_id", prefs.player);
    // Keeps the encoded bytes rather than the decoded value, replacing what this player sent
    // before.
    g_RollbackGlue.prefsByPlayer[prefs.player] = record;
    return true;
}

void OnDisconnected(int32_t player) {
    RollbackGlue& glue = g_RollbackGlue;
    // A player without an entry is ignored, so a repeated disconnect does nothing.
    const auto found = glue.playerInstances.find(player);
    if (found == glue.playerInstances.end()) return;
    if (found->second != -1) {
        // The map holds an instance id, not a pointer, and the instance may already be gone, hence
        // the lookup before destroying it.
        if (CInstance* instance = InstanceIdMap_Find(found->second)) Instance_Destroy(instance, true, false);
    }
    // Dropping the entry also stops IsReadyToStart from waiting for this player's avatar.
    glue.playerInstances.erase(found);
}

} // namespace

Rollback::MVSessionListener* Rollback_Listener() {
    return &s_listener;
}

QxObjectBase* Rollback_NewStruct() {
    return QxObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
}

// The id and param are set before the handlers run, since scripts read them from the glue during
// the event; they stay in place until the next event replaces them.
void Rollback_RaiseEvent(int64_t id, QxObjectBase* param) {
    g_RollbackGlue.eventId = id;
    SetEventParam(param);
    RollbackRun_PerformEventOnAll(EVENT_TYPE_OTHER, kRollbackEventSubtype);
}

void Rollback_RaiseStartEvent(QxObjectBase* param) {
    // Start events carry id 0 and are told apart by their own subtype.
    g_RollbackGlue.eventId = 0;
    SetEventParam(param);
    RollbackRun_PerformEventOnAll(EVENT_TYPE_OTHER, kRollbackStartEventSubtype);
}

// Parks the game's random state and brings in the rollback one. Pair each call with
// Rollback_UseGameRandom and do not nest them: a second call would reload the stored rollback
// state and repeat numbers already drawn.
void Rollback_UseRollbackRandom(RandomState* parked) {
    Random_SaveState(parked);
    Random_RestoreState(&g_RollbackGlue.rollbackRandom);
    g_RandomSeedReadOnly = true;
}

void Rollback_UseGameRandom(RandomState* parked) {
    g_RandomSeedReadOnly = false;
    // The advanced rollback state must be stored before the parked one overwrites the generator,
    // or the next frame would draw the same numbers again.
    Random_SaveState(&g_RollbackGlue.rollbackRandom);
    Random_RestoreState(parked);
}

void Rollback_FrameHook(void*) {
    RollbackGlue& glue = g_RollbackGlue;
    // Handles a leave asked for during an earlier frame, when no session callback or script event
    // is on the stack any more.
    if (glue.leaveRequested) {
        Rollback_ResetGameState();
        RollbackInput_Release();
        return;
    }
    if (glue.session == nullptr) return;
    {
        RollbackRandomScope rollbackRandom;
        RollbackRun_FramePrologue();
        glue.session->Idle();
        // The session may have been dropped during Idle, so the pointer is read again before it is
        // used further.
        if (glue.session == nullptr) return;
        if (glue.timeSyncWaitUntil > 0) {
            // While ahead of the other players, the frame runs its epilogue but neither steps nor
            // draws; Idle above still runs, so the session is kept going during the wait.
            if (Timing_NowMicros() < glue.timeSyncWaitUntil) {
                RollbackRun_FrameEpilogue();
                return;
            }
            glue.timeSyncWaitUntil = 0;
        }
        Rollback_Step();
    }
    {
        // The random scope above has closed, so drawing uses the game's own random state and
        // cannot disturb the simulation; a second scope opens for the epilogue.
        ManagedReadOnlyScope guard("Managed object can't be changed during the draw event");
        RollbackRun_DrawFrame();
    }
    RollbackRandomScope rollbackRandom;
    RollbackRun_FrameEpilogue();
}

void Rollback_Step() {
    RollbackGlue& glue = g_RollbackGlue;
    RollbackRun_InputAndPause();
    if (!glue.running) {
        // Before the session reports running, the game still steps, but without inputs or a frame
        // count, and managed objects are read-only.
        ManagedReadOnlyScope guard("Managed object can't be changed before the game has started");
        RollbackRun_StepFrame();
        return;
    }
    if (!glue.startEventSent) {
        // Set before the event is raised, so that the early return below cannot cause a second
        // start event.
        glue.startEventSent = true;
        RaiseStart(true, glue.lateJoin);
        // If a start handler asked for another room, this step ends here; firstStartPending is
        // still set, so a later step does the work below.
        if (RollbackRun_PendingRoom() != -1) return;
    }
    if (glue.firstStartPending) {
        glue.firstStartPending = false;
        Rollback_CheckPersistentReferences();
        if (!glue.lateJoin) Rollback_CreatePlayerObjects();
    }
    // With no local player (-1), nothing is submitted and the frame still advances. When the
    // session refuses the input, the frame does not advance and a later step tries again.
    if (glue.localPlayer != -1 && glue.session != nullptr) {
        const uint8_t* local = RollbackInput_GatherLocal();
        if (glue.session->AddLocalInput(glue.localPlayer, local, glue.inputSize) != 0) return;
    }
    Rollback_AdvanceFrame();
}

// Simulates one frame with the inputs the session supplies. Returns true only after telling the
// session the frame is complete; the early exits before the increment leave currentFrame
// unchanged, so the same frame can run again.
bool Rollback_AdvanceFrame() {
    RollbackGlue& glue = g_RollbackGlue;
    if (glue.session == nullptr) return false;
    int32_t disconnectFlags = 0;
    if (glue.session->ReadInputs(glue.combinedCurrent.Data(), glue.combinedCurrent.Length(),
                                 &disconnectFlags) != 0)
        return false;
    // Inputs must be spread to the players before the step, whose scripts read them.
    RollbackInput_Distribute();
    RollbackRun_StepFrame();
    if (glue.leaveRequested) return false;
    if (glue.userSyncRequest) {
        g_MainConsole->Output("sync_on_frame called from user, so rerun frame: %d.\n",
                              int32_t(glue.currentFrame));
        glue.userSyncRequest = false;
        // The frame will be rerun and may ask for the room again, so a change requested by this
        // run is dropped.
        RollbackRun_CancelRoomChange();
        return false;
    }
    const int32_t room = RollbackRun_PendingRoom();
    if (room != -1) {
        // A room change needs the session to sync on this frame first. On failure the change is
        // cancelled and the frame number stays, so the rerun can request it again.
        if (glue.session->SyncOnFrame(true) != 0) {
            g_MainConsole->Output(
                "Failed sync_on_frame: %ld, skip changing rooms to %d and rerun the frame.\n",
                long(glue.currentFrame), room);
            RollbackRun_CancelRoomChange();
            return false;
        }
        g_MainConsole->Output("Success sync_on_frame: %ld, change room to %d.\n", long(glue.currentFrame),
                              room);
    }
    // The counter moves before the room changes, so the new room's start event and player objects
    // belong to the next frame. A change requested at frame 300 starts its room as frame 301.
    glue.currentFrame += 1;
    RollbackRun_SetFrame(glue.currentFrame);
    RollbackRun_SetSyncedFrame(glue.session->GetConfirmedFrame());
    if (RollbackRun_PendingRoom() != -1) {
        if (RollbackRun_ProcessRoomChange()) return false;
        Rollback_CheckPersistentReferences();
        Rollback_CreatePlayerObjects();
        RaiseStart(false, false);
    }
    // Room change and start event run game code that may end the session, so it is checked again
    // before use.
    if (glue.session == nullptr) return false;
    glue.session->AdvanceFrame();
    return true;
}

namespace Rollback {

bool MVSessionListener::SaveState(uint8_t** state, int32_t* size, uint8_t** aux, int32_t* auxSize) {
    // The leading :: picks the free function; without it the method would call itself.
    return ::SaveState(state, size, aux, auxSize);
}

bool MVSessionListener::CompressState(const uint8_t* bytes, int32_t size, uint8_t** out, int32_t* outSize) {
    *out = nullptr;
    *outSize = 0;
    // Both outputs are cleared first, so every false return leaves null and 0.
    if (bytes == nullptr || size <= 0) return false;
    // Alignment 1 and a fixed size put the input at offsets 0 to size - 1, exactly the range
    // compressed below.
    IBuffer buffer(size, BUFFER_FIXED, 1);
    buffer.WriteMemory(bytes, 1, size);
    int32_t length = 0;
    uint8_t* compressed = buffer.Compress(0, size, &length);
    if (compressed == nullptr || length <= 0) {
        QX_FREE(compressed);
        return false;
    }
    *out = AllocateBuffer(length);
    // The compressed block is freed with QX_FREE, while the result must suit FreeBuffer, so the
    // bytes move into a block from AllocateBuffer.
    memcpy(*out, compressed, size_t(length));
    *outSize = length;
    QX_FREE(compressed);
    return true;
}

bool MVSessionListener::LoadState(const uint8_t* state, int32_t size, const uint8_t* aux, int32_t auxSize) {
    return ::LoadState(state, size, aux, auxSize);
}

bool MVSessionListener::DecompressState(const uint8_t* bytes, int32_t size, uint8_t** out, int32_t* outSize) {
    *out = nullptr;
    *outSize = 0;
    if (bytes == nullptr || size <= 0) return false;
    int32_t length = 0;
    // Mirrors CompressState, with kRollbackMaxStateBytes passed as the bound on the inflated size;
    // an empty result counts as failure.
    uint8_t* inflated = Buffer_Inflate(bytes, size, kRollbackMaxStateBytes, &length);
    if (inflated == nullptr) return false;
    if (length <= 0) {
        QX_FREE(inflated);
        return false;
    }
    *out = AllocateBuffer(length);
    memcpy(*out, inflated, size_t(length));
    *outSize = length;
    QX_FREE(inflated);
    return true;
}

void MVSessionListener::LogState(const char*, const uint8_t* bytes, int32_t size) {
    g_MainConsole->Output("--------------------------\n");
    Rollback_LogStateSummary(bytes, size);
    g_MainConsole->Output("\n");
    for (int32_t i = 0; i < size; ++i) {
        g_MainConsole->Output("%02x ", bytes[i]);
        // Breaks the dump after 32 bytes: 40 bytes print as a row of 32 and a row of 8.
        if ((i + 1) % 32 == 0) g_MainConsole->Output("\n");
    }
    g_MainConsole->Output("\n--------------------------\n");
}

void MVSessionListener::CompareStates(const uint8_t* first, int32_t firstSize, const uint8_t* second,
                                      int32_t secondSize) {
    RollbackDiff context;
    RollbackState_Diff(&context, first, firstSize, second, secondSize);
}

uint8_t* MVSessionListener::AllocateBuffer(int32_t size) {
    return RollbackState_AllocateBuffer(size);
}

void MVSessionListener::FreeBuffer(void* buffer) {
    if (buffer != nullptr) RollbackState_FreeBuffer(buffer);
}

bool MVSessionListener::AdvanceFrame() {
    return Rollback_AdvanceFrame();
}

// Each event gets a fresh param struct, filled by its case and then passed to scripts, unless the
// case clears raise. Cases that call Leave still raise their event, so scripts hear of it before
// the teardown at the next frame hook.
bool MVSessionListener::OnEvent(const rollback::SessionEvent& event) {
    QxObjectBase* param = Rollback_NewStruct();
    bool raise = true;
    switch (event.code) {
    case rollback::kEventConnectedToPeer:
        g_MainConsole->Output("Connected to player %d.\n", event.u.connected.player);
        SetMember(param, "player_id", event.u.connected.player);
        // From here on IsReadyToStart waits for this player's info and avatar.
        g_RollbackGlue.playerInstances[event.u.connected.player] = -1;
        break;
    case rollback::kEventSynchronizingWithPeer: {
        const auto& sync = event.u.synchronizing;
        // Logged for the first step alone, so the progress is one step's share: a total of 5
        // prints 20%. The test for 0 avoids a division by zero.
        if (sync.count == 1)
            g_MainConsole->Output("Synchronizing with player %d, progress: %d%%\n", sync.player,
                                  sync.total != 0 ? 100 / sync.total : 0);
        SetMember(param, "player_id", sync.player);
        SetMember(param, "count", sync.count);
        SetMember(param, "total", sync.total);
        break;
    }
    case rollback::kEventSynchronizedWithPeer:
        g_MainConsole->Output("Synchronized with player %d.\n", event.u.synchronized.player);
        SetMember(param, "player_id", event.u.synchronized.player);
        break;
    case rollback::kEventRunning:
        OnRunning();
        raise = false;
        break;
    case rollback::kEventDisconnectedFromPeer:
        g_MainConsole->Output("Disconnected from player %u.\n", uint32_t(event.u.disconnected.player));
        SetMember(param, "player_id", event.u.disconnected.player);
        OnDisconnected(event.u.disconnected.player);
        break;
    case rollback::kEventTimeSync: {
        const double fps = RollbackRun_GameSpeedFps();
        // Turns a lead in frames into a deadline in microseconds: 3 frames at 60 fps is 3 *
        // 1000000 / 60 = 50000. Rollback_FrameHook holds the game until then; a speed of 0 would
        // divide by zero and sets no wait.
        if (fps > 0.0)
            g_RollbackGlue.timeSyncWaitUntil =
                Timing_NowMicros() + int64_t(double(event.u.timesync.frames_ahead) * 1000000.0 / fps);
        raise = false;
        break;
    }
    case rollback::kEventConnectionInterrupted:
        g_MainConsole->Output("Connection to player %u interrupted, timeout: %d\n",
                              uint32_t(event.u.connection_interrupted.player),
                              event.u.connection_interrupted.disconnect_timeout);
        SetMember(param, "player_id", event.u.connection_interrupted.player);
        SetMember(param, "timeout", event.u.connection_interrupted.disconnect_timeout);
        break;
    case rollback::kEventConnectionResumed:
        g_MainConsole->Output("Connection to player %u resumed.\n",
                              uint32_t(event.u.connection_resumed.player));
        SetMember(param, "player_id", event.u.connection_resumed.player);
        break;
    case rollback::kEventGameFull:
        g_MainConsole->Output("Game is full!\n");
        Leave();
        break;
    case rollback::kEventPlayerAssigned:
        OnPlayerAssigned(event, param);
        break;
    case rollback::kEventClientVersionUnsupported:
        g_MainConsole->Output("Client version unsupported\n");
        Leave();
        break;
    case rollback::kEventProtocolVersionUnsupported:
        g_MainConsole->Output("Unsupported protocol version. Error: %s\n", event.u.protocol_unsupported.text);
        Leave();
        break;
    case rollback::kEventGameEnded:
        g_MainConsole->Output("The game has ended. Error: %s\n", event.u.game_ended.text);
        Variable_SetManagedObjectCheck(false);
        RollbackRun_SetManagedCollisionSkip(false);
        Leave();
        break;
    case rollback::kEventChat: {
        const auto& chat = event.u.chat;
        if (chat.to == -1)
            g_MainConsole->Output("Received chat message from player %d to everyone: \"%s\".\n", chat.from,
                                  chat.text);
        else
            g_MainConsole->Output("Received chat message from player %d to %d: \"%s\".\n", chat.from, chat.to,
                                  chat.text);
        param->SetStringById(Code_Variable_FindOrAdd("message"), chat.text, PROPERTY_DEFAULT);
        SetMember(param, "from", chat.from);
        SetMember(param, "to", chat.to);
        break;
    }
    case rollback::kEventPlayerPrefs:
        raise = OnPlayerPrefs(event, param);
        break;
    case rollback::kEventLatencyTooHigh:
        g_MainConsole->Output("Latency too high, not allowed to join game.\n");
        Leave();
        break;
    case rollback::kEventPlayerJoined:
        g_MainConsole->Output("Player %d joined the game.\n", event.u.player_joined.player);
        // Created before the event is raised, so handlers can already find the object; without a
        // players layer none is made.
        if (CLayer* layer = Rollback_FindPlayersLayer())
            Rollback_CreatePlayerObject(layer, event.u.player_joined.player);
        break;
    // An unknown code still reaches scripts, with an empty param.
    default:
        break;
    }
    if (raise) Rollback_RaiseEvent(event.code, param);
    return true;
}

// True once each known player has info and a loaded avatar; a 1 by 1 sprite counts as not loaded.
// With no players listed it is true, and a running game is not checked again.
bool MVSessionListener::IsReadyToStart() {
    const RollbackGlue& glue = g_RollbackGlue;
    if (glue.running) return true;
    for (const auto& entry : glue.playerInstances) {
        const auto info = glue.playerInfo.find(entry.first);
        if (info == glue.playerInfo.end()) return false;
        CSprite* sprite = Sprite_Get(info->second.avatarSprite);
        if (sprite == nullptr || (sprite->m_width == 1 && sprite->m_height == 1)) return false;
    }
    return true;
}

} // namespace Rollback
