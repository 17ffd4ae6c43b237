#include "fuzz/SaveGameFuzzInput.h"

#include <cstdlib>

#include "Files/Buffer/Buffer.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/IO/VirtualKey.h"
#include "Files/Instance/Instance.h"
#include "Files/Object/Object.h"
#include "Files/Object/Object_Table.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_LayerOps.h"
#include "Files/Room/Room_Live.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_GameState.h"
#include "Files/Run/Run_SaveGame.h"

namespace {

bool s_prepared = false;

// Two live rooms of three entries: the current one with a layer of every saved element kind, two
// active instances (one on the layer) and a deactivated one; a kept one with one instance.
void MakeRooms() {
    for (int32_t i = 0; i < 3; ++i) Room_Add();
    LiveRoomTable.assign(3, nullptr);
    CRoom* room = LiveRoomTable[0] = new CRoom();
    CRoom* kept = LiveRoomTable[2] = new CRoom();
    kept->m_persistent = true;
    Run_SetCurrentRoom(room, 0);
    room->SetCaption("Fuzzed");
    room->m_viewsEnabled = true;
    room->m_views[1].visible = true;
    CLayer* layer = Layer_CreateAtDepth(room, 100);
    Layer_SetName(layer, "Ground");
    Layer_AddElement(room, layer, Layer_AllocBackgroundElement());
    Layer_AddElement(room, layer, Layer_AllocTilemapElement());
    Layer_AddElement(room, layer, Layer_AllocSpriteElement());
    Layer_AddElement(room, layer, Layer_AllocTileElement());
    room->CreateInstanceOnLayer(layer, 0, 10.0f, 20.0f);
    room->CreateInstance(1, 30.0f, 40.0f);
    room->CreateInstance(0, 50.0f, 60.0f)->Deactivate();
    room->UpdateActiveLists();
    CInstance* away = kept->CreateInstance(1, 70.0f, 80.0f);
    // A kept room's instances wait outside the id map and the object lists.
    InstanceIdMap_Remove(away->m_id);
    if (away->m_pObject != nullptr) away->m_pObject->RemoveInstance(away);
}

// Frees the game at exit, before the tables holding it are destroyed, so that the leak check at the
// process's end finds only what an input lost.
void FreeGame() {
    LiveRoomTable_Free();
    Run_SetCurrentRoom(nullptr, -1);
    Instance_FreeIdMap();
    Room_FreeAll();
    Object_Shutdown();
    VirtualKey_FreeAll();
    GameGlobals_Free();
    Layer_FreePools();
}

} // namespace

void SaveGameFuzz_Prepare() {
    if (s_prepared) return;
    s_prepared = true;
    std::atexit(FreeGame);
    GameGlobals_Init();
    Object_InitTable();
    Object_AddOwned(new CObject(0, "obj_a"));
    Object_AddOwned(new CObject(1, "obj_b"));
    Layer_InitPools();
    Room_SetLastInstanceId(100000);
    VirtualKey_InitAll();
    VirtualKey_GetTable()[0].flags = VIRTUAL_KEY_IN_USE;
    MakeRooms();
}

bool SaveGameFuzz_OneInput(const uint8_t* data, size_t size) {
    SaveGameFuzz_Prepare();
    if (size > size_t(kBufferMaxSize)) return false;
    const int32_t id = Buffer_Create(int32_t(size > 0 ? size : 1), BUFFER_GROW, 1);
    if (size > 0) Buffer_WriteBytes(id, data, int32_t(size));
    const bool queued = Run_LoadGameFromBuffer(id);
    const bool loaded = queued && Run_ApplyQueuedLoad();
    Buffer_Free(id);
    return loaded;
}

std::vector<uint8_t> SaveGameFuzz_Seed() {
    SaveGameFuzz_Prepare();
    const int32_t id = Buffer_Create(1024, BUFFER_GROW, 1);
    std::vector<uint8_t> bytes;
    if (Run_SaveGameToBuffer(id)) {
        const IBuffer* buffer = Buffer_Get(id);
        bytes.assign(buffer->Data(), buffer->Data() + buffer->UsedSize());
    }
    Buffer_Free(id);
    return bytes;
}
