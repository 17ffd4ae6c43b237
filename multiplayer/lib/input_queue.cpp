/*
 * Keeps one player's inputs in a ring and guesses the ones that have not arrived. AddInput shifts
 * an input by the frame delay, fills any gap before it and stores through StoreInput. RequestInput
 * hands out the stored input or a guess, which it keeps in _prediction; StoreInput later compares
 * arrivals with that guess and notes the first wrong frame in _first_incorrect_frame. Once that is
 * set, ResetPredictionErrors has to be called before RequestInput may be used again.
 */
#include "multiplayer/lib/input_queue.h"

#include <cstdlib>
#include <string>

#include "multiplayer/lib/log.h"

namespace rollback {

namespace {

// Room for the description of a full input (30 bytes of bits) and its slot markers.
constexpr size_t kDescriptionBytes = 512;

int32_t ClampFrameDelay(int32_t delay) {
    if (delay < 0) return InputQueue::kDefaultFrameDelay;
    // Zero is raised to 1 here, although Init starts a queue at 0 without coming through this
    // function.
    if (delay == 0) return 1;
    if (delay > InputQueue::kMaxFrameDelay) return InputQueue::kMaxFrameDelay;
    return delay;
}

} // namespace

int32_t InputQueue::Index(int32_t frame) {
    ROLLBACK_ASSERT(frame >= 0);
    // Frames kLength apart share a slot, which is why RequestInput and ReadConfirmedInput compare
    // the slot's frame number before using it.
    return frame % kLength;
}

InputQueue::InputQueue(int32_t inputSize) {
    Init(-1, inputSize);
}

void InputQueue::Init(int32_t queueId, int32_t inputSize) {
    id = queueId;
    _first_frame = true;
    _first_valid_frame = GameInput::NullFrame;
    _last_user_added_frame = GameInput::NullFrame;
    _last_user_added_generation = GameInput::NullFrame;
    _last_added_frame = GameInput::NullFrame;
    _last_added_frame_generation = GameInput::NullFrame;
    _first_incorrect_frame = GameInput::NullFrame;
    _last_requested_frame = GameInput::NullFrame;
    frame_delay = 0;
    // Every slot gets the size, because padding is copied from slots and StoreInput insists that
    // sizes agree.
    for (GameInput& slot : _inputs) slot.Init(nullptr, inputSize);
    _prediction.Init(nullptr, inputSize);
}

// Makes an unused queue look as if the given frame had been added. After StartAtFrame(99) the
// first valid frame is 100, and the stamp on slot 99 satisfies the checks for an unbroken sequence
// when 100 is stored. The frame must not be negative, since Index asserts that.
void InputQueue::StartAtFrame(int32_t frame) {
    ROLLBACK_ASSERT(_first_frame);
    _last_user_added_frame = frame;
    _last_added_frame = frame;
    _inputs[Index(frame)].frame = frame;
    _first_valid_frame = frame + 1;
}

void InputQueue::RestampGeneration(int32_t frame, int32_t generation) {
    // The second argument is matched against the last added frame, and the first becomes the
    // generation of that frame's slot and of both counters. After StartAtFrame(99), the arguments
    // (100, 99) stamp slot 99 with generation 100; if another frame was added last, nothing
    // changes.
    if (_last_added_frame != generation) return;
    _last_user_added_generation = frame;
    _last_added_frame_generation = frame;
    _inputs[Index(generation)].generation = frame;
}

int32_t InputQueue::LastConfirmedFrame() const {
    Log("returning last confirmed frame %d.\n", _last_added_frame);
    return _last_added_frame;
}

std::vector<GameInput> InputQueue::AddInput(const GameInput& input) {
    Log("adding input frame number (%d, %d) to queue.\n", input.generation, input.frame);
    // An input may not skip ahead: after frame 7 the next may be at most 8. The two fields below
    // are updated even if the input is then dropped, so the following frames still pass.
    ROLLBACK_ASSERT(input.frame <= _last_user_added_frame + 1);
    _last_user_added_frame = input.frame;
    _last_user_added_generation = input.generation;

    // Where the input goes after the delay, and the frames to pad before it.
    Log("Prepare queue for frame (%d, %d).\n", input.generation, input.frame);
    const bool is_new_generation = input.generation != _last_added_frame_generation;
    // A generation is numbered by its first frame, so a new one is expected to begin there. With
    // delay 3, the first input (100, 100) belongs at 103: frames 100 to 102 are padded, and input
    // 101 then lands on 104 with no gap.
    const int32_t expected = is_new_generation ? input.generation : _last_added_frame + 1;
    const int32_t frame = input.frame + frame_delay;
    std::vector<GameInput> stored;
    // Happens after the delay shrinks. If input 15 was stored at 20 with delay 5 and the delay
    // becomes 2, inputs 16 to 18 map to 18 to 20 and are dropped; input 19 maps to 21 and is
    // stored.
    if (frame < expected) {
        Log("Dropping input frame %d (expected next frame to be %d).\n", frame, expected);
        return stored;
    }
    for (int32_t p = expected; p < frame; p++) {
        Log("Adding padding frame (%d, %d), is_new_generation: %d.\n", input.generation, p,
            int(is_new_generation));
        GameInput padding;
        // A new generation is padded with empty inputs, because what was held before belongs to
        // another stretch of play. Within a generation, a grown delay repeats the previous frame's
        // input.
        if (is_new_generation) {
            padding = _inputs[Index(p)];
            padding.Erase();
            padding.generation = input.generation;
        } else {
            padding = _inputs[Index(p - 1)];
        }
        padding.frame = p;
        StoreInput(padding, p);
        stored.push_back(padding);
    }
    // Frame 0 has no predecessor; the last slot only keeps the index in range, and the assertion
    // exempts that case.
    const int32_t last_index = frame > 0 ? Index(frame - 1) : kLength - 1;
    ROLLBACK_ASSERT(frame == 0 || frame == _inputs[last_index].frame + 1);

    StoreInput(input, frame);
    stored.push_back(input);
    // The input still carries its undelayed number, so the returned copy is stamped with the frame
    // it was stored under. The list holds every frame filled by this call, padding first.
    stored.back().frame = frame;
    return stored;
}

void InputQueue::StoreInput(const GameInput& input, int32_t frame_number) {
    Log("adding delayed input frame number (%d, %d) to queue.\n", input.generation, frame_number);
    ROLLBACK_ASSERT(input.size == _prediction.size);
    // Within a generation frames must follow each other without a gap. A new generation may start
    // elsewhere, even on frames already stored.
    ROLLBACK_ASSERT(input.generation != _last_added_frame_generation ||
                    frame_number == _last_added_frame + 1);
    const int32_t index_last_frame = frame_number > 0 ? Index(frame_number - 1) : kLength - 1;
    ROLLBACK_ASSERT(frame_number == 0 || _inputs[index_last_frame].generation != input.generation ||
                    _inputs[index_last_frame].frame == frame_number - 1);

    GameInput& slot = _inputs[Index(frame_number)];
    slot = input;
    slot.frame = frame_number;
    _first_frame = false;
    _last_added_frame = frame_number;
    _last_added_frame_generation = input.generation;

    if (_prediction.frame == GameInput::NullFrame || _prediction.generation != input.generation) return;
    ROLLBACK_ASSERT(frame_number <= _prediction.frame);
    // A frame before the first predicted one was never predicted: padding that opens a new generation
    // from its first frame (a late joiner's queue, started just before the join frame) stores such
    // frames. They neither confirm nor refute the prediction, and taking one as confirming it would end
    // prediction mode before the predicted frame itself arrived, so a wrong guess would never be rolled
    // back.
    if (frame_number < _prediction.frame) return;
    // Only the bits are compared, since input.frame may still be the undelayed number. The first
    // mismatch is kept and later ones ignored, because a correction has to start from the earliest
    // wrong frame.
    if (_first_incorrect_frame == GameInput::NullFrame && !_prediction.Equals(input, true)) {
        Log("frame %d does not match prediction.  marking error.\n", frame_number);
        _first_incorrect_frame = frame_number;
    }
    // Prediction ends only when the last frame handed out is confirmed. If 10 to 12 were guessed,
    // correct inputs for 10 and 11 move _prediction.frame to 11 and then 12, and a correct 12 ends
    // it. If 11 is wrong, prediction stays on until ResetPredictionErrors.
    if (_prediction.frame == _last_requested_frame && _first_incorrect_frame == GameInput::NullFrame) {
        Log("prediction is correct!  dumping out of prediction mode.\n");
        _prediction.frame = GameInput::NullFrame;
    } else if (frame_number == _prediction.frame) {
        _prediction.frame = frame_number + 1;
    }
}

bool InputQueue::RequestInput(int32_t generation, int32_t frame, GameInput* out) {
    Log("requesting input frame (%d, %d).\n", generation, frame);
    // False here means that *out was not written, unlike the false at the end, which comes with a
    // guess.
    if (frame < _first_valid_frame) return false;
    ROLLBACK_ASSERT(_first_incorrect_frame == GameInput::NullFrame);
    _last_requested_frame = frame;

    // Once a prediction is running the slots are not looked at; further requests repeat the same
    // guess until it is confirmed or reset.
    if (_prediction.frame == GameInput::NullFrame) {
        const GameInput& slot = _inputs[Index(frame)];
        if (slot.frame == frame && slot.generation == generation) {
            *out = slot;
            Log("returning confirmed frame number (%d, %d).\n", slot.generation, slot.frame);
            return true;
        }
        // Not here yet: predict that the player keeps doing what they did last in this generation,
        // or nothing when this generation has no input yet.
        if (generation == _last_added_frame_generation) {
            const int32_t index = Index(_last_added_frame);
            _prediction = _inputs[index];
            Log("basing new prediction frame from previously added frame (index: %d, frame: (%d, %d)).\n",
                index, _prediction.generation, _prediction.frame);
        } else {
            _prediction.Erase();
            _prediction.generation = generation;
            Log("basing new prediction frame from nothing, since we have no frames yet for generation: %d.\n",
                generation);
        }
        // Replaces the copied frame number with the first guessed frame, the one StoreInput waits
        // for next.
        _prediction.frame = frame;
    }
    ROLLBACK_ASSERT(_prediction.frame >= 0);
    *out = _prediction;
    // Only the copy gets the requested number: requests for 10, 11 and 12 return the same bytes
    // stamped 10, 11 and 12, while _prediction.frame stays 10.
    out->frame = frame;
    Log("returning prediction frame number %d (%d, %d).\n", frame, _prediction.generation, _prediction.frame);
    return false;
}

bool InputQueue::ReadConfirmedInput(int32_t requested_frame, GameInput* out) const {
    ROLLBACK_ASSERT(_first_incorrect_frame == GameInput::NullFrame ||
                    requested_frame < _first_incorrect_frame);
    if (requested_frame < 0) return false;
    const GameInput& slot = _inputs[Index(requested_frame)];
    // The slot may hold a frame from another lap of the ring, or none. The generation is not
    // compared here, so the caller gets whichever one is stored.
    if (slot.frame != requested_frame) return false;
    *out = slot;
    return true;
}

void InputQueue::SetFrameDelay(int32_t delay) {
    if (delay == frame_delay) return;
    // Takes effect with the next AddInput, which pads the gap of a longer delay or drops inputs
    // for a shorter one.
    frame_delay = ClampFrameDelay(delay);
    Log("frame delay set to %d.\n", frame_delay);
}

void InputQueue::AdjustFrameDelay(int32_t target) {
    if (target == frame_delay) return;
    int32_t next = target;
    // Limits one call to a step of 5: from 4 towards 12 the delay goes to 9 and, on another call,
    // to 12, as far as kMaxFrameDelay allows. Towards 11 it stays at 9, the remaining 2 being too
    // small a change.
    if (next < frame_delay - 5) next = frame_delay - 5;
    if (next > frame_delay + 5) next = frame_delay + 5;
    // Small changes are not worth the dropped or padded frames they cost.
    if (abs(next - frame_delay) < 3) return;
    frame_delay = ClampFrameDelay(next);
    Log("frame delay set to %d.\n", frame_delay);
}

void InputQueue::ResetPredictionErrors(int32_t frame) {
    ROLLBACK_ASSERT(_first_incorrect_frame == GameInput::NullFrame || frame <= _first_incorrect_frame);
    Log("resetting all prediction errors back to frame %d.\n", frame);
    // Guesses that began before the given frame stay in force. A recorded error is always cleared:
    // StoreInput has by then moved _prediction.frame past the wrong frame, and the assertion keeps
    // the given frame at or before it.
    if (_prediction.frame == GameInput::NullFrame || _prediction.frame >= frame) {
        _prediction.frame = GameInput::NullFrame;
        _first_incorrect_frame = GameInput::NullFrame;
        _last_requested_frame = GameInput::NullFrame;
    }
}

// Prepares the ring for a generation that begins at start. With start 100 and delay 3, slots 100
// to 102 become empty inputs of that generation, which RequestInput returns as confirmed; from 103
// on, inputs of other generations are removed. At most one lap of the ring is visited.
void InputQueue::DiscardFrames(int32_t start, int32_t generation) {
    Log("Discard frame in queue %d, start_frame: %d, current_generation: %d.\n", id, start, generation);
    for (int32_t p = start; p < start + kLength; p++) {
        GameInput& slot = _inputs[Index(p)];
        if (p < start + frame_delay) {
            Log("Reset input before frame_delay offset in queue: %d, %d.\n", id, p);
            slot.Erase();
            slot.frame = p;
            slot.generation = generation;
            continue;
        }
        // Stops at the first slot that does not hold its expected frame or already belongs to this
        // generation.
        if (slot.frame != p || slot.generation == generation) break;
        char description[kDescriptionBytes];
        slot.Describe(description, sizeof description, true);
        Log("Discarding input in queue: %d, %s.\n", id, description);
        slot.Erase();
        // Without a frame number the slot no longer matches a request, so RequestInput predicts
        // this frame until a new input arrives.
        slot.frame = GameInput::NullFrame;
    }
}

void InputQueue::Dump() const {
    Log("------------------\n");
    Log("InputQueue content id: %d.\n", id);
    for (int32_t i = 0; i < kLength; i++) {
        const GameInput& slot = _inputs[i];
        char description[kDescriptionBytes];
        slot.Describe(description, sizeof description, true);
        std::string line = description;
        // Unset markers are NullFrame as well, so without this test an empty slot would be tagged
        // with each of them.
        if (slot.frame != GameInput::NullFrame) {
            if (slot.frame == _last_added_frame) line += " +";
            if (slot.frame == _last_user_added_frame) line += " u";
            if (slot.frame == _first_incorrect_frame) line += " x";
            if (slot.frame == _last_requested_frame) line += " ->";
        }
        Log("%3d: %s\n", i, line.c_str());
    }
    char prediction[kDescriptionBytes];
    _prediction.Describe(prediction, sizeof prediction, true);
    Log("prediction: %s\n", prediction);
    Log("------------------\n");
}

} // namespace rollback
