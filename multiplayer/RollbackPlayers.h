// The players of a rollback game as the runner sees them: each player's identity record, the player
// object made for every player with the player's identity in its variables, the struct that
// rollback_get_info returns, and the reset that clears the glue when a game is left. The records live
// in g_RollbackGlue (Rollback_Glue.h). Main thread only.
#pragma once

#include <cstdint>

class CLayer;
class CInstance;
class QxObjectBase;

// The record of a local player: "player <n>", no avatar address or user id, the given guest flag, and
// a new sprite holding a 64 x 64 circle as its avatar.
void Rollback_AddLocalPlayerInfo(int32_t player, bool guest);
// The current room's layer named playersLayerName ("Instances" when empty); none raises "Could not get
// the layer to create players. You should pass layer name to the rollback_define_player function or
// create Instances layer." and gives null.
CLayer* Rollback_FindPlayersLayer();
// Makes the player's instance of playerObject on the layer at (0, 0), sets its player_* variables and
// runs its Pre-Create event, marks it created, then runs its Create event. With playerObject -1 (the
// game makes its own) or an object that does not exist only a line is logged; an object that is not
// managed raises "Player objects must be managed when running multiplayer games." and is made anyway.
// The instance, or null when none was made.
CInstance* Rollback_CreatePlayerObject(CLayer* layer, int32_t player);
// One player object for every player of playerInstances, in ascending order, on the players' layer.
void Rollback_CreatePlayerObjects();
// A new plain struct with the player's player_name, player_avatar_url, player_avatar_sprite,
// player_type and player_user_id. A player outside 0 to numPlayers - 1 raises "Info player_id %d is
// out of range." and gives the empty struct.
QxObjectBase* Rollback_BuildPlayerInfoStruct(int32_t player);
// Ends the game: deletes the session, deletes the players' avatar sprites, returns every per-game field
// to its start value (the kept configuration, the input definition and the player object stay), removes
// the rollback frame and the deferred-destroy flag.
void Rollback_ResetGameState();
