/*
 * Creates the player instances of a multiplayer game, describes players to scripts and clears the
 * game's rollback state. The keys of playerInstances say which players get an object; each object
 * is placed on the players layer, given its player variables and only then sent its creation
 * events. Names, avatars and user ids come from playerInfo, with defaults for a player without a
 * record. The instances and the info struct share the same helpers, so both show the same members
 * for those values. The reset ends the session and deletes the avatar sprites named by the
 * records.
 */
#include "multiplayer/RollbackPlayers.h"

#include <string>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Code/Code_String.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Error.h"
#include "Files/Code/RValue.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/JS_Object.h"
#include "Files/Instance/QxObjectBase.h"
#include "Files/Object/CEvent.h"
#include "Files/Object/Object.h"
#include "Files/Object/Object_Table.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Calls.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_LayerOps.h"
#include "Files/Sprite/Sprite_Main.h"
#include "multiplayer/RollbackInput.h"
#include "multiplayer/Rollback_Glue.h"
#include "multiplayer/Rollback_RunCalls.h"

namespace {

void PlayerSetString(QxObjectBase* object, const char* name, const std::string& text) {
    object->SetStringById(Code_Variable_FindOrAdd(name), text.c_str(), PROPERTY_DEFAULT);
}

void PlayerSetValue(QxObjectBase* object, const char* name, const RValue& value) {
    object->SetRValueById(Code_Variable_FindOrAdd(name), &value, PROPERTY_DEFAULT);
}

// "player_name": the record's name; without one the local fallback where every player is local, else
// the error (and no name).
void PlayerSetPlayerName(QxObjectBase* object, int32_t player) {
    const RollbackGlue& glue = g_RollbackGlue;
    const auto found = glue.playerInfo.find(player);
    // A record's name is used as it stands, even when it is empty; the fallback is only for a
    // missing record.
    if (found != glue.playerInfo.end()) {
        PlayerSetString(object, "player_name", found->second.name);
    } else if (glue.numPlayers == 1 || glue.mode == ROLLBACK_SYNCTEST) {
        PlayerSetString(object, "player_name", "local player " + std::to_string(player));
    } else {
        QxError("Failed to get user info for player_id %d.", player);
    }
}

// The record's avatar, type and user id; a player without a record reads as one made with defaults.
void PlayerSetPlayerRecord(QxObjectBase* object, int32_t player) {
    const auto found = g_RollbackGlue.playerInfo.find(player);
    // Works on a copy, so the member writes below do not depend on the map entry staying in place.
    const RollbackPlayerInfo info =
        found != g_RollbackGlue.playerInfo.end() ? found->second : RollbackPlayerInfo{};
    PlayerSetString(object, "player_avatar_url", info.avatarUrl);
    RValue sprite;
    RValue_SetReal(&sprite, info.avatarSprite);
    PlayerSetValue(object, "player_avatar_sprite", sprite);
    PlayerSetString(object, "player_type", info.guest ? "Guest" : "User");
    PlayerSetString(object, "player_user_id", info.userId);
}

void PlayerRunEvent(CInstance* instance, int32_t type) {
    // The event hook is optional. Without it no event runs, and the instance is still created and
    // returned.
    if (g_RoomCalls.performEvent != nullptr) g_RoomCalls.performEvent(instance, type, 0);
}

} // namespace

// Replaces any record the player already had. The sprite made here belongs to the record until
// Rollback_ResetGameState deletes it.
void Rollback_AddLocalPlayerInfo(int32_t player, bool guest) {
    RollbackPlayerInfo info;
    info.name = "player " + std::to_string(player);
    info.guest = guest;
    info.avatarSprite = Sprite_AddEmpty();
    // Without a drawing surface the avatar stays an empty sprite; the game still has one to draw.
    Sprite_SetFallbackCircle(info.avatarSprite);
    g_RollbackGlue.playerInfo[player] = std::move(info);
}

CLayer* Rollback_FindPlayersLayer() {
    const std::string& name = g_RollbackGlue.playersLayerName;
    // An empty configured name means the layer called "Instances". Having no current room ends in
    // the same error as having no such layer.
    CLayer* layer = CurrentRoom != nullptr
                        ? Layer_FindByName(CurrentRoom, name.empty() ? "Instances" : name.c_str())
                        : nullptr;
    if (layer == nullptr)
        QxError_NoArgs("Could not get the layer to create players. You should pass layer name to the "
                       "rollback_define_player function or create Instances layer.");
    return layer;
}

CInstance* Rollback_CreatePlayerObject(CLayer* layer, int32_t player) {
    RollbackGlue& glue = g_RollbackGlue;
    g_MainConsole->Output("Creating player object for player %d.\n", player);
    // -1 means that no player object was given, so the game makes its own; the message only
    // reminds it of the condition, and no instance is registered.
    if (glue.playerObject == -1) {
        g_MainConsole->Output(
            "If player objects are created manually, make sure they are managed or multiplayer may not work "
            "correctly.\n");
        return nullptr;
    }
    if (!Object_Exists(glue.playerObject)) {
        g_MainConsole->Output("Could not find the provided player object: %d.\n", glue.playerObject);
        return nullptr;
    }
    if (CurrentRoom == nullptr) return nullptr;
    CInstance* instance = CurrentRoom->CreateInstanceOnLayer(layer, glue.playerObject, 0.0f, 0.0f);
    if (instance == nullptr) return nullptr;
    // The error does not end the function by itself: if it returns, the instance is still
    // registered and set up.
    if ((instance->m_instanceFlags & INSTANCE_FLAG_MANAGED) == 0)
        QxError_NoArgs("Player objects must be managed when running multiplayer games.");
    // Stored before any event runs, so code in the events can already find this player's instance
    // id.
    glue.playerInstances[player] = instance->m_id;

    // All player variables are written before the pre-create event, so that both creation events
    // can read player_id, player_local and the rest.
    PlayerSetPlayerName(instance, player);
    RValue value;
    RValue_SetReal(&value, player);
    PlayerSetValue(instance, "player_id", value);
    RValue_SetBool(&value, player == glue.localPlayer);
    PlayerSetValue(instance, "player_local", value);
    PlayerSetPlayerRecord(instance, player);
    RValue prefs;
    // Starts undefined, so a player without stored preferences still gets a player_prefs member,
    // holding undefined.
    RValue_SetUndefined(&prefs);
    RValueRelease releasePrefs(&prefs);
    const auto stored = glue.prefsByPlayer.find(player);
    if (stored != glue.prefsByPlayer.end()) Rollback_DecodePrefs(stored->second, &prefs);
    PlayerSetValue(instance, "player_prefs", prefs);

    PlayerRunEvent(instance, EVENT_TYPE_PRE_CREATE);
    // Set between the two events: the pre-create event sees the instance as not yet created, the
    // create event sees it as created.
    instance->m_instanceFlags |= INSTANCE_FLAG_CREATED;
    PlayerRunEvent(instance, EVENT_TYPE_CREATE);
    return instance;
}

void Rollback_CreatePlayerObjects() {
    RollbackGlue& glue = g_RollbackGlue;
    g_MainConsole->Output("Creating %d player objects in room.\n", int32_t(glue.playerInstances.size()));
    // Looked up once for all players; without a layer none is created, and the error has already
    // been raised by the lookup.
    CLayer* layer = Rollback_FindPlayersLayer();
    if (layer == nullptr) return;
    // The players are taken first: creating an instance runs events that may change the map.
    std::vector<int32_t> players;
    for (const auto& entry : glue.playerInstances) players.push_back(entry.first);
    // The result is ignored, so a player whose object cannot be made does not stop the others.
    for (int32_t player : players) Rollback_CreatePlayerObject(layer, player);
}

QxObjectBase* Rollback_BuildPlayerInfoStruct(int32_t player) {
    QxObjectBase* result = QxObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
    // The range is checked against numPlayers, not against the records: with two players, 0 and 1
    // pass. One in range without a record still gets the default avatar, type and user id.
    if (player < 0 || player >= g_RollbackGlue.numPlayers) {
        QxError("Info player_id %d is out of range.", player);
        return result;
    }
    PlayerSetPlayerName(result, player);
    PlayerSetPlayerRecord(result, player);
    return result;
}

// Returns the per-game fields to their starting values. The input definition, the mocks, the
// player object and the layer name are not touched, so they carry over to the next game.
void Rollback_ResetGameState() {
    RollbackGlue& glue = g_RollbackGlue;
    g_MainConsole->Output("Resetting the game state\n");
    glue.session.reset();
    glue.firstStartPending = true;
    // From here until a new count is set, Rollback_BuildPlayerInfoStruct refuses every player.
    glue.numPlayers = 0;
    glue.running = glue.lateJoin = glue.startEventSent = glue.created = glue.leaveRequested = glue.connected =
        false;
    // Only the id map is emptied; the instances themselves are not destroyed here.
    glue.playerInstances.clear();
    // The avatars were made for this game alone. The records go first, so that nothing of the glue names
    // a sprite being deleted; an instance still showing one keeps the index of a slot that stays empty
    // for the run (as after sprite_delete), so it draws nothing rather than another sprite.
    std::vector<int32_t> avatars;
    for (const auto& entry : glue.playerInfo)
        if (entry.second.avatarSprite >= 0) avatars.push_back(entry.second.avatarSprite);
    glue.playerInfo.clear();
    for (int32_t sprite : avatars) Sprite_Delete(sprite);
    glue.localPlayer = -1;
    glue.mode = ROLLBACK_NONE;
    glue.usePlayerPrefs = false;
    glue.currentFrame = 0;
    glue.eventId = 0;
    glue.eventParam = nullptr;
    glue.ownPrefs = RollbackPrefsRecord{};
    glue.prefsByPlayer.clear();
    RollbackRun_RemoveFrameHook();
}
