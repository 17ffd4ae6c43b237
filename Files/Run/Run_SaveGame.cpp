#include "Files/Run/Run_SaveGame.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Buffer/Buffer.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Code/IBuffer.h"
#include "Files/Code/IBuffer_Fields.h"
#include "Files/Debug/DebugMessages.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/IO/LoadSave.h"
#include "Files/IO/VirtualKey.h"
#include "Files/Instance/Collision_Trees.h"
#include "Files/Instance/Instance.h"
#include "Files/Object/Object_Table.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Camera.h"
#include "Files/Room/Room_Live.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_FramePacing.h"
#include "Files/Run/Run_GameState.h"
#include "Files/Run/Run_SaveGlobals.h"
#include "Files/Runner/GameData_Header.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/Error.h"
#include "Files/Value/GC.h"
#include "Files/Value/RValue.h"
#include "Files/Value/RunnerState.h"

namespace {

// The one load a frame may queue: the buffer's id, and whether the queue read it from a file and so
// frees it. The id, not the buffer, is kept: a script may delete its buffer before the next frame.
struct LoadQueue {
    int32_t bufferId = -1;
    bool owned = false;
};
LoadQueue s_queue;
int32_t s_lastVersion = 0;
// The room change a loaded save was waiting for, held back while the loading frame's Begin Step runs
// in the loaded room (ROOM_PENDING_NONE when there is none).
int32_t s_heldRoomChange = ROOM_PENDING_NONE;

constexpr int32_t kSaveFileBufferSize = 131072;
constexpr const char* kCorruptWarning = "WARNING: Game load failed, corrupt save data\n";
// A save made by another build of the game: its global count is not this game's.
constexpr const char* kFormatChanged = "Save game format has changed\n";
constexpr const char* kQueuedWarning = "WARNING: Load game being ignored due to load game already queued\n";

bool DebuggerEnabled() {
    return g_GameHeader.debugByte == 0;
}

const char* CaptionText(const RefString* caption) {
    return caption != nullptr && caption->m_text != nullptr ? caption->m_text : "";
}

// The game state ahead of the blocks, as the save holds it.
struct SaveHeader {
    SaveHeader() = default;
    SaveHeader(const SaveHeader&) = delete;
    SaveHeader& operator=(const SaveHeader&) = delete;
    ~SaveHeader() {
        for (char* caption : captions) QxFree(caption);
    }
    int32_t version = 0;
    int32_t gameId = 0;
    int32_t room = -1;
    int32_t pendingRoom = ROOM_PENDING_NONE;
    int32_t transitionKind = 0;
    int32_t score = 0;
    bool showScore = false;
    bool showScoreSetByGame = false;
    int32_t lives = 0;
    bool showLives = false;
    double health = 0.0;
    bool showHealth = false;
    char* captions[3] = {nullptr, nullptr, nullptr}; // score, lives, health
    int32_t cursorSprite = -1;
    int32_t drawnFrames = 0;
    bool drawEventsEnabled = true;
};

void WriteHeader(IBuffer* buffer) {
    const GameState& state = g_GameState;
    IBuffer_WriteS32(buffer, SAVE_GAME_VERSION);
    IBuffer_WriteS32(buffer, g_GameHeader.gameId);
    IBuffer_WriteS32(buffer, CurrentRoomIndex);
    // A change held back by the load that runs this frame is pending all the same.
    IBuffer_WriteS32(buffer, PendingRoom != ROOM_PENDING_NONE ? PendingRoom : s_heldRoomChange);
    IBuffer_WriteS32(buffer, state.transitionKind);
    IBuffer_WriteS32(buffer, state.score);
    IBuffer_WriteFlag(buffer, state.showScore);
    IBuffer_WriteFlag(buffer, state.showScoreSetByGame);
    buffer->WriteString(CaptionText(state.captionScore));
    IBuffer_WriteS32(buffer, state.lives);
    IBuffer_WriteFlag(buffer, state.showLives);
    buffer->WriteString(CaptionText(state.captionLives));
    IBuffer_WriteF64(buffer, state.health);
    IBuffer_WriteFlag(buffer, state.showHealth);
    buffer->WriteString(CaptionText(state.captionHealth));
    IBuffer_WriteS32(buffer, state.cursorSprite);
    IBuffer_WriteS32(buffer, g_DrawnFrameCount);
    IBuffer_WriteFlag(buffer, g_FramePacing.drawEventsEnabled);
}

// Reads the header; false when it ends early or its version is not this runner's (nothing further is
// read then).
bool ReadHeader(IBuffer* buffer, SaveHeader* header) {
    if (!IBuffer_ReadS32(buffer, &header->version)) return false;
    s_lastVersion = header->version;
    if (header->version != SAVE_GAME_VERSION) return false;
    return IBuffer_ReadS32(buffer, &header->gameId) && IBuffer_ReadS32(buffer, &header->room) &&
           IBuffer_ReadS32(buffer, &header->pendingRoom) &&
           IBuffer_ReadS32(buffer, &header->transitionKind) && IBuffer_ReadS32(buffer, &header->score) &&
           IBuffer_ReadFlag(buffer, &header->showScore) &&
           IBuffer_ReadFlag(buffer, &header->showScoreSetByGame) &&
           IBuffer_ReadText(buffer, &header->captions[0]) && IBuffer_ReadS32(buffer, &header->lives) &&
           IBuffer_ReadFlag(buffer, &header->showLives) && IBuffer_ReadText(buffer, &header->captions[1]) &&
           IBuffer_ReadF64(buffer, &header->health) && IBuffer_ReadFlag(buffer, &header->showHealth) &&
           IBuffer_ReadText(buffer, &header->captions[2]) && IBuffer_ReadS32(buffer, &header->cursorSprite) &&
           IBuffer_ReadS32(buffer, &header->drawnFrames) &&
           IBuffer_ReadFlag(buffer, &header->drawEventsEnabled);
}

// A pending value the runner can act on: none, one of the special requests, or a room that exists.
bool PendingRoomValid(int32_t pending) {
    switch (pending) {
    case ROOM_PENDING_NONE:
    case ROOM_PENDING_GAME_END:
    case ROOM_PENDING_RESTART:
    case ROOM_PENDING_LOAD_GAME:
    case ROOM_PENDING_FATAL_END:
        return true;
    default:
        return Room_Exists(pending);
    }
}

void SetCaption(RefString** caption, const char* text) {
    RValue value;
    value.kind = VALUE_UNDEFINED;
    QxCreateString(&value, text != nullptr ? text : "");
    GameState_SetCaption(caption, value.pRefString);
    RValue_Destroy(&value);
}

void ApplyHeader(const SaveHeader& header) {
    GameState& state = g_GameState;
    // The saved room change waits until the frame's Begin Step has run in the loaded room
    // (Run_ReleaseLoadedRoomChange); the step then ends and the change happens at the frame's end.
    PendingRoom = ROOM_PENDING_NONE;
    s_heldRoomChange = header.pendingRoom;
    state.transitionKind = header.transitionKind;
    state.score = header.score;
    state.showScore = header.showScore;
    state.showScoreSetByGame = header.showScoreSetByGame;
    SetCaption(&state.captionScore, header.captions[0]);
    state.lives = header.lives;
    state.showLives = header.showLives;
    SetCaption(&state.captionLives, header.captions[1]);
    state.health = header.health;
    state.showHealth = header.showHealth;
    SetCaption(&state.captionHealth, header.captions[2]);
    state.cursorSprite = header.cursorSprite;
    g_DrawnFrameCount = header.drawnFrames;
    g_FramePacing.drawEventsEnabled = header.drawEventsEnabled;
}

// Rooms read from a save, owned here until they replace the live rooms. Given up, their instances go
// without touching the id map: a staged instance may carry the id of a live one.
struct StagedRooms {
    StagedRooms() = default;
    StagedRooms(const StagedRooms&) = delete;
    StagedRooms& operator=(const StagedRooms&) = delete;
    ~StagedRooms() {
        for (CRoom* room : rooms) {
            if (room == nullptr) continue;
            room->DeleteUnlinkedInstances();
            delete room;
        }
    }
    std::vector<CRoom*> rooms;
};

// Deletes an instance no room list holds any more, leaving it to the collector while that runs.
void DiscardInstance(CInstance* instance) {
    instance->RemoveFromWorld();
    if (g_GCActive) {
        GC_RemoveRoot(instance);
    } else {
        delete instance;
    }
}

// The running game's rooms and instances go, without any event: the current room's instances, every
// live room with its instances, and whatever the id map still holds.
void DeleteRunningRooms() {
    if (CurrentRoom != nullptr) {
        CurrentRoom->DeleteActiveInstances();
        CurrentRoom->DeleteInactiveInstances();
    }
    Object_ResetAllAfterLoad();
    for (CRoom*& room : LiveRoomTable) {
        if (room == nullptr) continue;
        // The cameras were just replaced by the saved ones; the old views must not reach them.
        for (RoomView& view : room->m_views) view.cameraId = -1;
        room->DeleteActiveInstances();
        room->DeleteInactiveInstances();
        if (room == CurrentRoom) CurrentRoom = nullptr;
        delete room;
        room = nullptr;
    }
    std::vector<CInstance*> left;
    InstanceIdTable().ForEach([&](CHashMap<CInstance*>::Node& node) { left.push_back(node.value); });
    InstanceIdMap_Clear();
    for (CInstance* instance : left)
        if (instance != nullptr) DiscardInstance(instance);
}

// Why a load was refused.
enum class LoadRefusal { None, Damaged, FormatChanged };

// Reads and checks the whole save, then replaces the running game with it. Anything but None, with
// nothing of the running game changed, when any part of the save is damaged or was made for another
// global count.
LoadRefusal LoadGame(IBuffer* buffer) {
    constexpr LoadRefusal kDamaged = LoadRefusal::Damaged;
    if (buffer->UsedSize() > 0) buffer->Seek(0, 0);
    SaveHeader header;
    if (!ReadHeader(buffer, &header)) return kDamaged;
    const int32_t globalsAt = buffer->Position();
    bool formatChanged = false;
    if (!GlobalVars_Check(buffer, &formatChanged))
        return formatChanged ? LoadRefusal::FormatChanged : kDamaged;
    const int32_t camerasAt = buffer->Position();
    if (!g_CameraManager.LoadFromBuffer(buffer, true)) return kDamaged;
    int32_t roomCount = 0, lastInstanceId = 0, spareIdCounter = 0;
    if (!IBuffer_ReadS32(buffer, &roomCount) || !IBuffer_ReadS32(buffer, &lastInstanceId) ||
        !IBuffer_ReadS32(buffer, &spareIdCounter))
        return kDamaged;
    // Each entry takes at least its present flag.
    if (roomCount < 0 || roomCount > Room_Count() || int64_t(roomCount) * 4 > IBuffer_BytesLeft(buffer))
        return kDamaged;
    StagedRooms staged;
    staged.rooms.assign(size_t(roomCount), nullptr);
    for (CRoom*& room : staged.rooms) {
        bool present = false;
        if (!IBuffer_ReadFlag(buffer, &present)) return kDamaged;
        if (!present) continue;
        room = new CRoom();
        if (!room->LoadFromBuffer(buffer, false)) return kDamaged;
    }
    const int32_t keysAt = buffer->Position();
    if (!IO_CheckVirtualKeys(buffer)) return kDamaged;
    if (header.room < 0 || header.room >= roomCount || staged.rooms[size_t(header.room)] == nullptr)
        return kDamaged;
    if (!PendingRoomValid(header.pendingRoom)) return kDamaged;

    // Everything read cleanly: the swap. The blocks checked above are read again for real.
    buffer->Seek(0, globalsAt);
    if (!GlobalVars_Load(buffer)) return kDamaged;
    buffer->Seek(0, camerasAt);
    g_CameraManager.LoadFromBuffer(buffer, false);
    ApplyHeader(header);
    DeleteRunningRooms();
    LiveRoomTable.swap(staged.rooms);
    Room_SetLastInstanceId(lastInstanceId);
    Room_SetSpareIdCounter(spareIdCounter);
    // A kept room's instances wait on their layers, outside the id map and the object lists.
    for (CRoom* kept : LiveRoomTable)
        if (kept != nullptr && kept != LiveRoomTable[size_t(header.room)])
            kept->PlaceLoadedInstancesOnLayers();
    CRoom* room = LiveRoomTable[size_t(header.room)];
    Run_SetCurrentRoom(room, header.room);
    Room_UpdateWindowSize();
    room->LinkLoadedInstances();
    for (CInstance* instance = room->m_pActiveFirst; instance != nullptr; instance = instance->m_pRoomNext)
        Collision_QueueForEvents(instance);
    Collision_RebuildTrees(true);
    g_ActiveInstanceChanged = true;
    g_InactiveInstanceChanged = true;
    buffer->Seek(0, keysAt);
    return IO_LoadVirtualKeys(buffer) ? LoadRefusal::None : kDamaged;
}

// Frees the queue's own buffer when the load is done with it, however it ends.
struct OwnedBufferRelease {
    int32_t id;
    ~OwnedBufferRelease() {
        if (id >= 0) Buffer_Free(id);
    }
};

void QueueMessage(const char* what) {
    if (DebuggerEnabled()) Debug_QueueMessage(2, "%s", what);
}

} // namespace

bool Run_SaveGameToBuffer(int32_t bufferId) {
    IBuffer* buffer = Buffer_Get(bufferId);
    if (buffer == nullptr) return false;
    // Refused before anything is written, so that a save is never left half made.
    for (const CRoom* room : LiveRoomTable) {
        if (room != nullptr && room->m_pPhysicsWorld != nullptr) {
            QxError_NoArgs("ERROR: game_save unavailable for rooms using physics");
            return false;
        }
    }
    WriteHeader(buffer);
    GlobalVars_Save(buffer);
    g_CameraManager.SaveToBuffer(buffer);
    IBuffer_WriteS32(buffer, int32_t(LiveRoomTable.size()));
    IBuffer_WriteS32(buffer, Room_GetLastInstanceId());
    IBuffer_WriteS32(buffer, Room_GetSpareIdCounter());
    for (CRoom* room : LiveRoomTable) {
        IBuffer_WriteFlag(buffer, room != nullptr);
        if (room != nullptr) room->SaveToBuffer(buffer);
    }
    IO_SaveVirtualKeys(buffer);
    QueueMessage("Save game");
    return true;
}

bool Run_SaveGameToFile(const char* fileName) {
    if (fileName == nullptr) return false;
    const int32_t id = Buffer_Create(kSaveFileBufferSize, BUFFER_GROW, 1);
    if (id < 0) return false;
    const OwnedBufferRelease release{id};
    if (!Run_SaveGameToBuffer(id)) return false;
    const IBuffer* buffer = Buffer_Get(id);
    if (LoadSave_WriteSaveFile(fileName, buffer->Data(), buffer->UsedSize())) return true;
    // The write keeps any older save whole; the player is told that this one was not kept.
    char path[1024] = "";
    if (LoadSave_SavePath(path, sizeof path, fileName) != 0) std::snprintf(path, sizeof path, "%s", fileName);
    g_MainConsole->Output("WARNING: Game save failed, %s cannot be written\n", path);
    return false;
}

bool Run_LoadGameFromBuffer(int32_t bufferId) {
    if (s_queue.owned) {
        g_MainConsole->Output("%s", kQueuedWarning);
        return false;
    }
    if (Buffer_Get(bufferId) == nullptr) {
        g_MainConsole->Output("WARNING: No buffer available for %d\n", bufferId);
        return false;
    }
    s_queue = LoadQueue{bufferId, false};
    QueueMessage("Load game");
    return true;
}

bool Run_LoadGameFromFile(const char* fileName) {
    if (fileName == nullptr) {
        g_MainConsole->Output("WARNING: Game load failed, null filename passed\n");
        return false;
    }
    char path[1024] = "";
    uint8_t* data = nullptr;
    int32_t size = 0;
    if (LoadSave_SaveFileExists(fileName)) {
        LoadSave_SavePath(path, sizeof path, fileName);
        data = LoadSave_ReadFile(path, &size);
    } else if (LoadSave_BundleFileExists(fileName)) {
        LoadSave_BundlePath(path, sizeof path, fileName);
        data = LoadSave_ReadFile(path, &size);
    }
    if (data == nullptr) {
        g_MainConsole->Output("WARNING: Game load failed, %s not found\n", path);
        return false;
    }
    const int32_t id = Buffer_CreateFromMemory(data, size, true, BUFFER_GROW, 1);
    if (id < 0) {
        QxFree(data);
        g_MainConsole->Output("WARNING: No buffer available for %d\n", id);
        return false;
    }
    if (s_queue.owned) {
        g_MainConsole->Output("%s", kQueuedWarning);
        Buffer_Free(id);
        return false;
    }
    s_queue = LoadQueue{id, true};
    QueueMessage("Load game");
    return true;
}

bool Run_ApplyQueuedLoad() {
    if (s_queue.bufferId < 0) return false;
    const LoadQueue queued = s_queue;
    s_queue = LoadQueue{};
    const OwnedBufferRelease release{queued.owned ? queued.bufferId : -1};
    IBuffer* buffer = Buffer_Get(queued.bufferId);
    if (buffer == nullptr) {
        g_MainConsole->Output("WARNING: No buffer available for %d\n", queued.bufferId);
        return false;
    }
    switch (LoadGame(buffer)) {
    case LoadRefusal::None:
        return true;
    case LoadRefusal::FormatChanged:
        g_MainConsole->Output("%s", kFormatChanged);
        return false;
    case LoadRefusal::Damaged:
        break;
    }
    g_MainConsole->Output("%s", kCorruptWarning);
    return false;
}

void Run_ClearQueuedLoad() {
    if (s_queue.owned) Buffer_Free(s_queue.bufferId);
    s_queue = LoadQueue{};
    s_heldRoomChange = ROOM_PENDING_NONE;
}

void Run_ReleaseLoadedRoomChange() {
    if (s_heldRoomChange == ROOM_PENDING_NONE) return;
    // A change the Begin Step asked for itself is the later request, and stands.
    if (PendingRoom == ROOM_PENDING_NONE) PendingRoom = s_heldRoomChange;
    s_heldRoomChange = ROOM_PENDING_NONE;
}

int32_t Run_LastLoadedSaveVersion() {
    return s_lastVersion;
}
