// One player's inputs by frame: local input delayed by a number of frames, padding where frames were
// skipped, predictions for frames whose input has not arrived, and the first frame whose arrived
// input contradicted its prediction (where the synchroniser must roll back to). Generations: inputs
// of an older generation for the same frame number are stale and are discarded or ignored.
//
// Every violated invariant ends the process through ROLLBACK_ASSERT (log.h); the queue's diagnostic
// lines go to the library log. No allocation per stored input but AddInput's result list.
#pragma once

#include <cstdint>
#include <vector>

#include "multiplayer/lib/game_input.h"

namespace rollback {

class InputQueue {
public:
    static constexpr int32_t kLength = 128; // the ring; frame f lives in slot f mod 128
    static constexpr int32_t kDefaultInputSize = 4;
    static constexpr int32_t kDefaultFrameDelay = 5; // what a negative delay asks for
    static constexpr int32_t kMaxFrameDelay = 20;

    explicit InputQueue(int32_t inputSize = kDefaultInputSize);

    // Resets every field: no input stored, no prediction, no delay; every slot an input of the size.
    void Init(int32_t id, int32_t inputSize);
    // For a queue that has stored nothing: the queue answers from frame + 1 on.
    void StartAtFrame(int32_t frame);
    // After a received state is loaded: when the last stored frame equals generation, the stored
    // generations become frame and the slot of generation is stamped with it.
    void RestampGeneration(int32_t frame, int32_t generation);

    // Stores one user input (its generation and frame set by the caller, frames in order) at its
    // delayed frame, padding the frames before it; returns every input stored, in order (the caller
    // sends them to the peers), or none when the delayed frame lies before the next expected one.
    std::vector<GameInput> AddInput(const GameInput& input);
    // The input of the frame: true with the stored input, false with a prediction (or false without
    // writing out for a frame before the first the queue can answer).
    bool RequestInput(int32_t generation, int32_t frame, GameInput* out);
    // True with a copy when the frame's input is stored.
    bool ReadConfirmedInput(int32_t frame, GameInput* out) const;
    int32_t LastConfirmedFrame() const;
    int32_t FirstIncorrectFrame() const { return _first_incorrect_frame; }
    // The first frame the queue can answer for (-1 until StartAtFrame); earlier frames count as a
    // disconnected player's.
    int32_t FirstValidFrame() const { return _first_valid_frame; }
    // The frame of the last input given to AddInput (-1 before any, or the frame StartAtFrame named):
    // the next input must not lie past the frame after it.
    int32_t LastUserAddedFrame() const { return _last_user_added_frame; }

    // Sets the delay: a negative one asks for kDefaultFrameDelay, 0 becomes 1, above kMaxFrameDelay
    // becomes kMaxFrameDelay.
    void SetFrameDelay(int32_t delay);
    // Moves the delay toward the target by at most 5 frames, and not at all for a change of fewer
    // than 3; clamped as SetFrameDelay.
    void AdjustFrameDelay(int32_t target);
    int32_t FrameDelay() const { return frame_delay; }
    int32_t Id() const { return id; }

    // Forgets the prediction state after a rollback to frame; a prediction that started before the
    // frame survives.
    void ResetPredictionErrors(int32_t frame);
    // From start on: zero inputs of generation inside the delay, then clears the older-generation
    // inputs up to the first slot that is not one.
    void DiscardFrames(int32_t start, int32_t generation);
    // Logs the whole ring and the prediction.
    void Dump() const;

private:
    // The ring slot of a frame; frames are never negative here.
    static int32_t Index(int32_t frame);
    void StoreInput(const GameInput& input, int32_t frame_number);

    int32_t id = -1;
    bool _first_frame = true;
    int32_t _first_valid_frame = GameInput::NullFrame;
    int32_t _last_user_added_frame = GameInput::NullFrame;
    int32_t _last_user_added_generation = GameInput::NullFrame;
    int32_t _last_added_frame = GameInput::NullFrame;
    int32_t _last_added_frame_generation = GameInput::NullFrame;
    int32_t _first_incorrect_frame = GameInput::NullFrame;
    int32_t _last_requested_frame = GameInput::NullFrame;
    int32_t frame_delay = 0;
    GameInput _inputs[kLength]{};
    GameInput _prediction{};
};

} // namespace rollback
