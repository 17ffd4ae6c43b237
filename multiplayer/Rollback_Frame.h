// The rollback frame: while a rollback game exists it takes the place of the ordinary frame. Each
// displayed frame polls the session, adds the local input, reads every player's input and simulates
// one frame, and draws; the session may load an earlier state and resimulate frames in between. Also
// here: the synchronised room change, the time-sync wait, the random generator the frames see, the
// rollback events scripts receive (Other 77 and 78), and the listener through which the session saves,
// loads, compares and reruns frames. Main thread only, inside the frame.
#pragma once

#include <cstdint>

#include "Files/Base/Random.h"
#include "multiplayer/lib/session_listener.h"

class QxObjectBase;

// Other-event subtypes of the rollback events.
constexpr int32_t kRollbackStartEventSubtype = 77;
constexpr int32_t kRollbackEventSubtype = 78;
// A compressed state never inflates past this: the largest state a room can hold, far below what a
// hostile peer could make a small stream expand to.
constexpr int32_t kRollbackMaxStateBytes = 16 * 1024 * 1024;

namespace Rollback {

// The runner's side of the session: one static instance serves every session.
class MVSessionListener : public rollback::SessionListener {
public:
    bool SaveState(uint8_t** state, int32_t* size, uint8_t** aux, int32_t* auxSize) override;
    bool CompressState(const uint8_t* bytes, int32_t size, uint8_t** out, int32_t* outSize) override;
    bool LoadState(const uint8_t* state, int32_t size, const uint8_t* aux, int32_t auxSize) override;
    // False, nothing handed out, for data that is not zlib or would inflate past kRollbackMaxStateBytes.
    bool DecompressState(const uint8_t* bytes, int32_t size, uint8_t** out, int32_t* outSize) override;
    void LogState(const char* fileName, const uint8_t* bytes, int32_t size) override;
    void CompareStates(const uint8_t* first, int32_t firstSize, const uint8_t* second,
                       int32_t secondSize) override;
    uint8_t* AllocateBuffer(int32_t size) override;
    void FreeBuffer(void* buffer) override;
    bool AdvanceFrame() override;
    bool OnEvent(const rollback::SessionEvent& event) override;
    // True while running; before, only when every player has an avatar sprite larger than 1 x 1.
    bool IsReadyToStart() override;
};

} // namespace Rollback

Rollback::MVSessionListener* Rollback_Listener();

// The frame hook installed by rollback_create_game.
void Rollback_FrameHook(void* context);
// The rollback part of one displayed frame: input, then a guarded step before the game runs, else
// the start event, the player objects, the local input and one simulated frame.
void Rollback_Step();
// Reads the inputs and simulates one frame (also the session's rerun). False when the frame was not
// simulated (inputs not ready, a leave, a refused or ending room change, a user rerun).
bool Rollback_AdvanceFrame();

// A new plain struct for an event's members.
QxObjectBase* Rollback_NewStruct();
// Sets rollback_event_id and rollback_event_param and runs Other 78 on every instance.
void Rollback_RaiseEvent(int64_t id, QxObjectBase* param);
// Sets rollback_event_id 0 and the param and runs Other 77 on every instance.
void Rollback_RaiseStartEvent(QxObjectBase* param);

// The generator swap: the game's own state is parked and the rollback one loaded (the seed then
// read-only), and back.
void Rollback_UseRollbackRandom(RandomState* parked);
void Rollback_UseGameRandom(RandomState* parked);

// The rollback generator for one scope, the game's own back however the scope ends.
class RollbackRandomScope {
public:
    RollbackRandomScope() { Rollback_UseRollbackRandom(&m_parked); }
    ~RollbackRandomScope() { Rollback_UseGameRandom(&m_parked); }
    RollbackRandomScope(const RollbackRandomScope&) = delete;
    RollbackRandomScope& operator=(const RollbackRandomScope&) = delete;

private:
    RandomState m_parked{};
};
