// The rollback inputs: the game's input definition (labels bound to key, mouse and gamepad codes), the
// fixed bit layout derived from it, the packing of this machine's devices into one record per frame,
// and the struct that rollback_get_input makes from a player's record. Every peer that runs the same
// definition reads the same bits the same way, because the layout depends on the definition alone.
//
// Codes and widths: 1 to 5 mouse buttons of device 0, 32769 to 32774 and 32777 to 32784 gamepad
// buttons of slot 0, 40964 and 40965 the wheel turned up or down, any other code a key held: one bit.
// 32775 and 32776 the pad's triggers (value x 250): kRollbackTriggerBits. 32785 to 32788 the pad's
// axes ((value + 1) x 250): kRollbackAxisBits. 40960 and 40961 the mouse in room coordinates: 32 bits.
// 40962 and 40963 the mouse in window coordinates, low 14 bits.
//
// Layout: the definitions in ascending code order take consecutive bit positions from 0; position p
// is bit p % 8 of byte p / 8 (least significant first); a value is written most significant bit
// first. A record is (sum of the widths + 7) / 8 bytes.
//
// The state lives in g_RollbackGlue (Rollback_Glue.h). Main thread only.
#pragma once

#include <cstdint>

class QxObjectBase;

constexpr int32_t kRollbackCodeGamepadFirst = 32769;
constexpr int32_t kRollbackCodeTriggerLeft = 32775;
constexpr int32_t kRollbackCodeTriggerRight = 32776;
constexpr int32_t kRollbackCodeAxisFirst = 32785;
constexpr int32_t kRollbackCodeAxisLast = 32788;
constexpr int32_t kRollbackCodeMouseRoomX = 40960;
constexpr int32_t kRollbackCodeMouseRoomY = 40961;
constexpr int32_t kRollbackCodeMouseWindowX = 40962;
constexpr int32_t kRollbackCodeMouseWindowY = 40963;
constexpr int32_t kRollbackCodeWheelUp = 40964;
constexpr int32_t kRollbackCodeWheelDown = 40965;

// How often a value can be halved before it reaches 0.
int32_t RollbackInput_BitsNeeded(int32_t value);
extern const int32_t kRollbackTriggerBits;     // bits for 250: 8
extern const int32_t kRollbackAxisBits;        // bits for 500: 9
extern const int32_t kRollbackWindowMouseBits; // bits for 16000: 14
// The width of a code in the record.
int32_t RollbackInput_BitWidth(int32_t code);

// Parses a definition struct or instance into g_RollbackGlue.definitions (sorted by code) and sets
// inputSize. Each variable is a number (one code) or an array of numbers (codes truncated to int32).
// Errors (through the error raiser; when it returns, parsing goes on): no variables "Empty input
// definition." (and nothing changes); a variable or element that is not a number "Input definition
// with label %s is not a real value or array of reals." (skipped); a code met twice "Input definition
// contains constant %d twice which is not allowed." (appended and counted again). Each code logs
// "Pushing '%s' with keycode '%d' to input definition, size %d bits.\n" with the running total.
void RollbackInput_Define(QxObjectBase* holder);
// Parses a mock definition for one player, replacing its entry of mockInputs. Errors: no variables
// "Empty mock input definition for player_id %d." (stop); a value that is not a number "Mock
// definition contains non-real value." (converted anyway). Logs "Pushing '%s' with keycode '%d' to
// mock input definition for player_id %d.\n" per variable.
void RollbackInput_DefineMock(int32_t player, QxObjectBase* holder);
// With no definition: w a s d z x c space up left down right, sorted by code; inputSize 2.
void RollbackInput_SetDefaultKeys();
// Sizes the local, per-player and combined buffers for that many players.
void RollbackInput_AllocateBuffers(int32_t players);
// Packs this machine's devices into localInput by the definition (pad entries stay 0 without a pad
// slot) and returns it.
const uint8_t* RollbackInput_GatherLocal();
// Spreads combinedPrevious and combinedCurrent over the per-player buffers, then copies
// combinedCurrent over combinedPrevious.
void RollbackInput_Distribute();
// A new plain struct (no class, no prototype) holding the player's inputs by label: one-bit codes give
// label, label_pressed and label_released (0 or 1); triggers value / 250; axes value / 500 x 2 - 1;
// mouse codes the coordinate (room ones signed). Several codes under one label: the first non-zero
// value in code order stays. withMocks: the player's mock definition then overwrites members from
// this machine's devices. A player outside 0 to bufferPlayers - 1: "Input player_id %d is out of
// range." and the empty struct.
QxObjectBase* Rollback_ApplyInputs(int32_t player, bool withMocks);
// Frees the mock definitions and the per-player buffers; bufferPlayers 0. The definition, inputSize,
// localInput and the combined buffers stay.
void RollbackInput_Release();

// Writes the value's low width bits into localInput from position, most significant first.
void RollbackInput_WriteBits(uint32_t value, int32_t width, int32_t position);
// Reads one entry of the code's width from the record at *position and advances it.
uint32_t RollbackInput_ReadBits(const uint8_t* record, int32_t code, int32_t* position);
void RollbackInput_SetBit(uint8_t* record, int32_t position, bool on);
bool RollbackInput_GetBit(const uint8_t* record, int32_t position);
