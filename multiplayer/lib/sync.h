// The synchroniser at the heart of rollback: it counts frames, saves the game's state after every
// frame through the session listener into a ring of the last kStateSlots frames, keeps one input
// queue per player, refuses local input that would run more than the prediction barrier ahead of the
// slowest confirmed player, and, when an arrived input contradicts its prediction, loads the state of
// the first wrong frame and has the listener run the frames up to the present again.
//
// SyncOnFrame is the agreement that every active player has confirmed input up to the current frame;
// with reset, the session then starts a new generation on the next frame.
//
// Every state buffer comes from the listener (SaveState, AllocateBuffer) and goes back through its
// FreeBuffer: when a slot is reused and when the Sync is destroyed. Invariants that only the library
// can break end the process through ROLLBACK_ASSERT (log.h); callers check outside input (a game's
// sizes and handles, a peer's data) before it reaches a Sync. Single-threaded: the game's thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "multiplayer/lib/connect_status.h"
#include "multiplayer/lib/game_input.h"
#include "multiplayer/lib/input_queue.h"
#include "multiplayer/lib/session_listener.h"

namespace rollback {

// The checksum of a saved or received state: a Fletcher-style 32-bit sum over the bytes read as
// signed little-endian 16-bit words, in blocks of 360 words, a trailing odd byte added unsigned.
// An empty state gives 0xFFFFFFFF.
uint32_t StateChecksum(const void* bytes, size_t size);

struct SyncConfig {
    SessionListener* listener = nullptr;
    int32_t max_prediction_frames = 0; // the prediction barrier
    int32_t num_players = 0;           // input queues (0: frame counting and the state ring only)
    int32_t input_size = 0;            // bytes of input per player
};

// One saved frame. state and aux are listener buffers, owned by the Sync that holds the slot.
struct StateSlot {
    uint8_t* state = nullptr;
    int32_t state_size = 0;
    uint8_t* aux = nullptr; // may stay empty
    int32_t aux_size = 0;
    int32_t frame = 0;
    int32_t generation = 0;
    uint32_t checksum = 0; // StateChecksum of state
};

class Sync {
public:
    static constexpr int32_t kStateSlots = 22; // slot of frame f: f mod kStateSlots
    static constexpr int32_t kDefaultPredictionFrames = 8;

    // connectStatus: the owning backend's per-player table (at least num_players records), read when
    // inputs are gathered; may be null for a Sync without queues.
    explicit Sync(const ConnectStatus* connectStatus);
    ~Sync();
    Sync(const Sync&) = delete;
    Sync& operator=(const Sync&) = delete;

    // Takes the configuration: frame 0, no statistics, the barrier, fresh queues.
    void Init(const SyncConfig& config);
    // Re-initialises one queue (a late join).
    void ResetQueue(int32_t queue);
    void StartQueueAtFrame(int32_t queue, int32_t frame);
    void RestampQueueGeneration(int32_t queue, int32_t frame, int32_t generation);
    void SetFrameDelay(int32_t queue, int32_t delay);
    void AdjustFrameDelay(int32_t queue, int32_t delay);
    int32_t GetFrameDelay(int32_t queue) const;

    int32_t GetFrameCount() const { return _framecount; }
    void SetFrameCount(int32_t frame) { _framecount = frame; }
    int32_t GetGeneration() const { return _generation; }
    void SetGeneration(int32_t generation) { _generation = generation; }
    int32_t GetLastConfirmedFrame() const { return _last_confirmed_frame; }
    void SetLastConfirmedFrame(int32_t frame) { _last_confirmed_frame = frame; }
    int32_t GetLastSavedFrame() const { return _last_saved_frame; }
    bool IsRollingBack() const { return _rolling_back; }
    // Statistics: frames resimulated, and local inputs refused at the barrier, since Init.
    int32_t RollbackFrames() const { return _rollback_frames; }
    int32_t BarrierRejects() const { return _barrier_rejects; }

    // Stamps the input with the current generation and frame and stores it in the queue: kOk with
    // every input stored (the delayed one and its padding, for the peers), or kErrPredictionThreshold
    // and nothing stored when the frame is the barrier or more ahead of the lowest confirmed frame.
    // Frame 0 is saved first, so that it can always be loaded.
    int32_t AddLocalInput(int32_t queue, GameInput& input, const std::vector<bool>& player_is_active,
                          std::vector<GameInput>* stored);
    // A peer's input; one of an older generation is dropped (and counts as taken). False, with a log line and
    // nothing stored, for an input that lies past the frame after the queue's last one: the frames between
    // would be missing for good.
    bool AddRemoteInput(int32_t queue, const GameInput& input);
    // A copy of the input the queue holds for the frame; false when it holds none.
    bool GetStoredInput(int32_t queue, int32_t frame, GameInput* out) const;
    // The last frame whose input the queue holds (-1 with none).
    int32_t GetLastStoredFrame(int32_t queue) const;
    // Every player's input of the current frame (confirmed or predicted) at offset i x input_size;
    // bit i of the result marks a disconnected player (or one whose queue does not answer yet),
    // whose bytes are zero. size is at least num_players x input_size.
    int32_t GetFrameInputs(void* buffer, int32_t size);
    // Every player's confirmed input of a frame, as GetFrameInputs; a player disconnected before the
    // frame, or whose queue does not hold it, gives zeros and its bit.
    int32_t GetConfirmedInputs(void* buffer, int32_t size, int32_t frame);
    // The lowest last stored frame over the active queues (-1 with none, or when one reports -1 and no
    // later active queue follows it).
    int32_t GetMinConfirmedFrame(const std::vector<bool>& player_is_active) const;
    // True when every active player has confirmed the current frame; with reset the next frame starts
    // a new generation. A failure remembers the frame, to be rerun by CheckPredictions.
    bool SyncOnFrame(bool reset, const std::vector<bool>& player_is_active);

    // The frame is done: count it and save the new frame's state.
    void AdvanceFrame();
    // Saves the current frame's state through the listener into its slot.
    void SaveFrame();
    // Restores a saved frame (it must still be in the ring) and makes it the current frame.
    void LoadFrame(int32_t frame);
    // Stores a received state (copied into a listener buffer) as the frame's slot.
    void LoadFrameFromBytes(int32_t generation, int32_t frame, const void* bytes, int32_t size);
    // Rolls back to the first wrong prediction (or a frame a failed SyncOnFrame left) and catches up.
    void CheckPredictions();
    // Loads seek_to and has the listener run every frame from there back to the current one.
    void Resimulate(int32_t seek_to);

    // The slot of a frame still in the ring.
    const StateSlot& GetSavedFrame(int32_t frame) const;
    // False when the frame is negative or no longer in the ring.
    bool GetSavedFrameChecksum(int32_t frame, uint32_t* checksum) const;
    const StateSlot& GetLastSavedState() const;

private:
    static int32_t SlotIndex(int32_t frame);
    void FreeSlot(StateSlot& slot);
    void BuildQueues();

    SessionListener* _listener = nullptr;
    StateSlot _states[kStateSlots]{};
    int32_t _last_saved_frame = -1;
    SyncConfig _config{};
    bool _rolling_back = false;
    int32_t _last_confirmed_frame = -1;
    int32_t _generation = 0;
    int32_t _reset_on_frame = -1;
    int32_t _rerun_frame = -1;
    int32_t _framecount = 0;
    int32_t _max_prediction_frames = 0;
    int32_t _rollback_frames = 0;
    int32_t _barrier_rejects = 0;
    std::vector<InputQueue> _queues;
    const ConnectStatus* _local_connect_status = nullptr;
};

} // namespace rollback
