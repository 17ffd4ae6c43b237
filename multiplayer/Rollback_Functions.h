// The rollback builtins: configuring a rollback game (manual start, preferences, the player object,
// the input definition and mock inputs, delays, random input), creating it (a single-player game or a
// local sync test; online games are refused on this platform) or trying to join one, starting and
// leaving it, and reading each player's inputs and information while it runs. Main thread only.
#pragma once

#include <cstdint>

class CInstance;
struct RValue;

// Registers the 20 builtins in their fixed order (they hold their indices in compiled code).
void Rollback_RegisterFunctions();

// The input record may be at most this many bytes: the session's input queue holds no more.
constexpr int32_t kRollbackMaxInputBytes = 30;

void F_RollbackUseManualStart(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_RollbackUseLateJoin(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_RollbackChat(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_RollbackUsePlayerPrefs(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_RollbackSetPlayerPrefs(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_RollbackGetPlayerPrefs(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_RollbackDefinePlayer(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_RollbackDefineInput(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_RollbackDefineMockInput(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_RollbackDefineInputFrameDelay(RValue& result, CInstance* self, CInstance* other, int32_t argc,
                                     RValue* args);
void F_RollbackDefineExtraNetworkLatency(RValue& result, CInstance* self, CInstance* other, int32_t argc,
                                         RValue* args);
void F_RollbackCreateGame(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_RollbackJoinGame(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_RollbackStartGame(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_RollbackLeaveGame(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_RollbackGetInput(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_RollbackGetInfo(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_RollbackUseRandomInput(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_RollbackDisplayEvents(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_RollbackSyncOnFrame(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
