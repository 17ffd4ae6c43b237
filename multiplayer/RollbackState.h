// Saving and restoring the managed part of the game for a rollback session: what a saved frame holds
// (the frame number, the room, the records of the live managed instances of the current room, the
// input record of the frame and the random generator), how a load maps the saved records back onto the
// room's instances (reusing, recreating and removing them), the readable summary of a saved frame, and
// the check that warns about references a saved frame cannot keep. Everything else in the runner is
// left alone by a load.
//
// A saved state is the pair handed to the session: the state blob (u64 frame, s32 room index, s32
// instance count and the instance records of RollbackStateWriter.h, the bytes of combinedPrevious,
// the 72-byte random record) and the instance-id list (s32 count, the ids in capture order). Both are
// blocks of RollbackState_AllocateBuffer, released with RollbackState_FreeBuffer.
//
// Captured instances: those of the current room's active list, in list order, whose flags masked with
// 0x300001 are 0x200000 (managed, not deleted, destroy not deferred).
//
// Main thread only; saves and loads run inside the session's calls during the rollback frame.
#pragma once

#include <cstdint>
#include <vector>

class CInstance;
class IBuffer;
class RollbackStateReader;

// Size of the random generator's record in a saved state.
constexpr int32_t kRollbackRandomRecordBytes = 72;

uint8_t* RollbackState_AllocateBuffer(int32_t size);
void RollbackState_FreeBuffer(void* buffer);

// The captured instances of the current room (none without a room).
void Rollback_CollectCapturedInstances(std::vector<CInstance*>* out);

// Writes the current frame: true with the state and the id list (each a new buffer the caller frees
// with RollbackState_FreeBuffer); false, nothing handed out, when an instance record cannot be
// written.
bool SaveState(uint8_t** state, int32_t* size, uint8_t** idList, int32_t* idListSize);
// Loads a saved frame. With an id list (a state this process saved) the room is not looked at; with
// none (a complete state from elsewhere, idList null or idListSize 0) the room switches to the saved
// one when it differs and every managed instance of the room is deleted first. False for a damaged,
// truncated or unreadable blob or id list: the instances read before the problem stay restored and the
// rest of the game state as it was; nothing is read past the blob.
bool LoadState(const uint8_t* state, int32_t size, const uint8_t* idList, int32_t idListSize);

// Writes count and each captured instance's record into the buffer, and hands out the id list (a new
// buffer) with its size and the count. False when a record cannot be written (nothing handed out).
bool Rollback_CaptureInstances(IBuffer* buffer, uint8_t** idList, int32_t* idListSize, int32_t* count);
// Reads the instance block at the buffer's position onto the room. ids: the saved id list, null when
// there is none. Managed instances that the list does not hold are removed at once without their
// Destroy event (CleanUp runs), except those whose deferred destroy was stamped at or before the
// current rollback frame, which keep waiting for it. Listed instances that still exist take their
// record; the others are made again from the internal object with the saved object and fields under a
// new id. False when a record cannot be read.
bool Rollback_RestoreInstances(IBuffer* buffer, const std::vector<int32_t>* ids);
// When the instance's layer id names a layer of the room and the room lists the instance on another
// layer, the instance moves back onto the layer of its id.
void Rollback_RestoreLayer(CInstance* instance);
// A new instance of the internal object at (0, 0) in the current room with the next instance id,
// given the next record (its object and fields). Null without a room; an instance whose record cannot
// be read is removed again and null returned.
CInstance* Rollback_CreateRestoredInstance(IBuffer* buffer, RollbackStateReader* reader);
// Reads the instance block into detached instances (id 0, in no room) appended to out, which the
// caller frees with Rollback_FreeSummaryInstances (also after a false return, for those read).
bool Rollback_ReadSummaryInstances(IBuffer* buffer, std::vector<CInstance*>* out);
void Rollback_FreeSummaryInstances(std::vector<CInstance*>* instances);
// Prints the state on the main console: frame, room, size, each instance's object and position, the
// input record in hex and the random state.
void Rollback_LogStateSummary(const uint8_t* bytes, int32_t size);
// Warns once per variable of a persistent captured instance (and of the structs and arrays it
// reaches, each walked once) that refers to an instance that is not captured: "Warning! Object
// referenced in variable '%s' does not exist in the current room. ...". Changes nothing: the state
// writes such references as undefined.
void Rollback_CheckPersistentReferences();
