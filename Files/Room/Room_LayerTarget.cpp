// The two rules every layer builtin starts with: which room it acts on, and which layer of that room
// an argument names.
#include "Files/Code/Code_Main.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_LayerOps.h"
#include "Files/Room/Room_Live.h"
#include "Files/Room/Room_Main.h"
#include "Files/Value/RValue.h"

int32_t g_LayerTargetRoom = -1;

CRoom* Layer_GetTargetRoom() {
    if (g_LayerTargetRoom == -1) return CurrentRoom;
    // Both lookups check the index: a script may store any number.
    CRoom* kept = LiveRoomTable_Get(g_LayerTargetRoom);
    if (kept != nullptr && kept->m_persistent) return kept;
    CRoom* asset = Room_Get(g_LayerTargetRoom);
    return asset != nullptr ? asset : CurrentRoom;
}

CLayer* Layer_FromArgument(CRoom* room, const RValue* args, int32_t i) {
    if (RValue_Kind(&args[i]) == VALUE_STRING) return Layer_FindByName(room, QxGetString(args, i));
    const int32_t id = QxGetRefBounded(args, i, REFTYPE_LAYER, 0, nullptr, true, false);
    return room != nullptr ? Layer_FindByID(room, id) : nullptr;
}
