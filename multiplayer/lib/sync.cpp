#include "multiplayer/lib/sync.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

#include "multiplayer/lib/log.h"
#include "multiplayer/lib/scoped_flag.h"
#include "multiplayer/lib/types.h"

namespace rollback {

namespace {

constexpr size_t kChecksumBlockWords = 360;

// Folds the carries of a 32-bit sum back into its low half; the shift is arithmetic, so a negative
// sum stays negative. Unsigned arithmetic keeps the wrap-around of the 32-bit sums defined.
uint32_t Fold(uint32_t sum) {
    return (sum & 0xFFFFu) + uint32_t(int32_t(sum) >> 16);
}

// Adds n signed words to the running sums one at a time: sum1 takes each word, sum2 each new sum1.
void SumWords(const uint8_t* at, size_t n, uint32_t* sum1, uint32_t* sum2) {
    uint32_t s1 = *sum1, s2 = *sum2;
    for (size_t i = 0; i < n; i++, at += 2) {
        const int16_t word = int16_t(uint16_t(at[0] | (at[1] << 8)));
        s1 += uint32_t(int32_t(word));
        s2 += s1;
    }
    *sum1 = s1;
    *sum2 = s2;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
__attribute__((target("avx2"))) uint32_t LaneSum(__m256i v) {
    const __m128i half = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    __m128i folded = _mm_add_epi32(half, _mm_shuffle_epi32(half, _MM_SHUFFLE(1, 0, 3, 2)));
    folded = _mm_add_epi32(folded, _mm_shuffle_epi32(folded, _MM_SHUFFLE(2, 3, 0, 1)));
    return uint32_t(_mm_cvtsi128_si32(folded));
}

// The same sums sixteen words at a time, where the processor has 256-bit integer operations.
// Between two folds every sum is taken modulo 2^32, so the order of the additions is free: over n
// words, sum1 gains the words' total and sum2 gains n times the starting sum1 plus each word weighted
// by the number of sums it still enters (n for the first, 1 for the last). In each group of sixteen
// that weight is 16..1 within the group plus 16 for every later group; the later groups are counted
// by adding the running group totals once per group. The words are little-endian in memory, as the
// lanes of an x86 register are. What is left after the last whole group is summed word by word.
__attribute__((target("avx2"))) void SumBlockWide(const uint8_t* at, size_t n, uint32_t* sum1,
                                                   uint32_t* sum2) {
    const size_t groups = n / 16;
    const __m256i ones = _mm256_set1_epi16(1);
    const __m256i weights = _mm256_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
    __m256i totals = _mm256_setzero_si256();   // word totals of the groups so far
    __m256i earlier = _mm256_setzero_si256();  // the totals as they stood before each group
    __m256i weighted = _mm256_setzero_si256(); // each group's words weighted 16..1
    for (size_t g = 0; g < groups; g++, at += 32) {
        const __m256i words = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
        earlier = _mm256_add_epi32(earlier, totals);
        totals = _mm256_add_epi32(totals, _mm256_madd_epi16(words, ones));
        weighted = _mm256_add_epi32(weighted, _mm256_madd_epi16(words, weights));
    }
    const uint32_t grouped = uint32_t(groups * 16);
    *sum2 += grouped * *sum1 + 16u * LaneSum(earlier) + LaneSum(weighted);
    *sum1 += LaneSum(totals);
    SumWords(at, n - grouped, sum1, sum2);
}

using BlockSummer = void (*)(const uint8_t*, size_t, uint32_t*, uint32_t*);

BlockSummer ChooseBlockSummer() {
    return __builtin_cpu_supports("avx2") ? SumBlockWide : SumWords;
}
#else
using BlockSummer = void (*)(const uint8_t*, size_t, uint32_t*, uint32_t*);

BlockSummer ChooseBlockSummer() {
    return SumWords;
}
#endif

} // namespace

uint32_t StateChecksum(const void* bytes, size_t size) {
    const uint8_t* at = static_cast<const uint8_t*>(bytes);
    uint32_t sum1 = 0xFFFF;
    uint32_t sum2 = 0xFFFF;
    size_t words = size / 2;
    static const BlockSummer sumBlock = ChooseBlockSummer();
    while (words > 0) {
        const size_t block = std::min(words, kChecksumBlockWords);
        words -= block;
        sumBlock(at, block, &sum1, &sum2);
        at += 2 * block;
        sum1 = Fold(sum1);
        sum2 = Fold(sum2);
    }
    if ((size & 1) != 0) {
        sum1 += *at;
        sum2 += sum1;
    }
    sum1 = Fold(sum1);
    return ((sum2 * 65537u) & 0xFFFF0000u) | sum1;
}

Sync::Sync(const ConnectStatus* connectStatus) : _local_connect_status(connectStatus) {}

Sync::~Sync() {
    for (StateSlot& slot : _states) FreeSlot(slot);
}

int32_t Sync::SlotIndex(int32_t frame) {
    ROLLBACK_ASSERT(frame >= 0);
    return frame % kStateSlots;
}

void Sync::FreeSlot(StateSlot& slot) {
    if (slot.state != nullptr) _listener->FreeBuffer(slot.state);
    if (slot.aux != nullptr) _listener->FreeBuffer(slot.aux);
    slot.state = nullptr;
    slot.state_size = 0;
    slot.aux = nullptr;
    slot.aux_size = 0;
}

void Sync::Init(const SyncConfig& config) {
    ROLLBACK_ASSERT(config.listener != nullptr);
    // One disconnect bit per player in the flags of GetFrameInputs.
    ROLLBACK_ASSERT(config.num_players >= 0 && config.num_players < 32);
    ROLLBACK_ASSERT(config.num_players == 0 || _local_connect_status != nullptr);
    // The ring's buffers go back to the listener that made them.
    ROLLBACK_ASSERT(_listener == nullptr || _listener == config.listener);
    _listener = config.listener;
    _config = config;
    _framecount = 0;
    _rolling_back = false;
    _rollback_frames = 0;
    _barrier_rejects = 0;
    _max_prediction_frames = config.max_prediction_frames;
    BuildQueues();
}

void Sync::BuildQueues() {
    _queues.clear();
    _queues.reserve(size_t(_config.num_players));
    for (int32_t i = 0; i < _config.num_players; i++) {
        _queues.emplace_back(InputQueue::kDefaultInputSize);
        _queues.back().Init(i, _config.input_size);
    }
}

void Sync::ResetQueue(int32_t queue) {
    ROLLBACK_ASSERT(queue >= 0 && queue < _config.num_players);
    _queues[size_t(queue)].Init(queue, _config.input_size);
}

void Sync::StartQueueAtFrame(int32_t queue, int32_t frame) {
    ROLLBACK_ASSERT(queue >= 0 && queue < _config.num_players);
    _queues[size_t(queue)].StartAtFrame(frame);
}

void Sync::RestampQueueGeneration(int32_t queue, int32_t frame, int32_t generation) {
    ROLLBACK_ASSERT(queue >= 0 && queue < _config.num_players);
    _queues[size_t(queue)].RestampGeneration(frame, generation);
}

void Sync::SetFrameDelay(int32_t queue, int32_t delay) {
    ROLLBACK_ASSERT(queue >= 0 && queue < _config.num_players);
    _queues[size_t(queue)].SetFrameDelay(delay);
}

void Sync::AdjustFrameDelay(int32_t queue, int32_t delay) {
    ROLLBACK_ASSERT(queue >= 0 && queue < _config.num_players);
    _queues[size_t(queue)].AdjustFrameDelay(delay);
}

int32_t Sync::GetFrameDelay(int32_t queue) const {
    ROLLBACK_ASSERT(queue >= 0 && queue < _config.num_players);
    return _queues[size_t(queue)].FrameDelay();
}

int32_t Sync::AddLocalInput(int32_t queue, GameInput& input, const std::vector<bool>& player_is_active,
                            std::vector<GameInput>* stored) {
    ROLLBACK_ASSERT(queue >= 0 && queue < _config.num_players);
    if (stored != nullptr) stored->clear();
    const int32_t min_confirmed_frame = GetMinConfirmedFrame(player_is_active);
    if (_framecount >= _max_prediction_frames &&
        _framecount - min_confirmed_frame >= _max_prediction_frames) {
        _barrier_rejects++;
        Log("Rejecting input from emulator: reached prediction barrier.\n");
        return kErrPredictionThreshold;
    }
    if (_framecount == 0) SaveFrame();

    Log("Sending undelayed local frame (%d, %d) to queue %d.\n", _generation, _framecount, queue);
    input.generation = _generation;
    input.frame = _framecount;
    std::vector<GameInput> added = _queues[size_t(queue)].AddInput(input);
    if (stored != nullptr) *stored = std::move(added);
    return kOk;
}

bool Sync::AddRemoteInput(int32_t queue, const GameInput& input) {
    ROLLBACK_ASSERT(queue >= 0 && queue < _config.num_players);
    if (input.generation < _generation) {
        Log("Dropping received input from old generation frame (%d, %d).\n", input.generation, input.frame);
        return true;
    }
    InputQueue& target = _queues[size_t(queue)];
    // Frames come from the network: a peer that skips some is refused here, as the queue itself
    // would stop the process on it.
    if (input.frame > target.LastUserAddedFrame() + 1) {
        Log("Dropping received input (%d, %d) of queue %d: the frames after %d are missing.\n",
            input.generation, input.frame, queue, target.LastUserAddedFrame());
        return false;
    }
    target.AddInput(input);
    return true;
}

bool Sync::GetStoredInput(int32_t queue, int32_t frame, GameInput* out) const {
    ROLLBACK_ASSERT(queue >= 0 && queue < _config.num_players);
    return _queues[size_t(queue)].ReadConfirmedInput(frame, out);
}

int32_t Sync::GetLastStoredFrame(int32_t queue) const {
    ROLLBACK_ASSERT(queue >= 0 && queue < _config.num_players);
    return _queues[size_t(queue)].LastConfirmedFrame();
}

int32_t Sync::GetFrameInputs(void* buffer, int32_t size) {
    ROLLBACK_ASSERT(size >= _config.num_players * _config.input_size);
    uint8_t* out = static_cast<uint8_t*>(buffer);
    if (size > 0) memset(out, 0, size_t(size));
    int32_t disconnect_flags = 0;
    for (int32_t i = 0; i < _config.num_players; i++) {
        InputQueue& queue = _queues[size_t(i)];
        const ConnectStatus& status = _local_connect_status[i];
        if ((status.Disconnected() && status.last_frame < _framecount) ||
            _framecount < queue.FirstValidFrame()) {
            disconnect_flags |= 1 << i;
            continue;
        }
        GameInput input;
        queue.RequestInput(_generation, _framecount, &input);
        memcpy(out + i * _config.input_size, input.bits, size_t(_config.input_size));
    }
    return disconnect_flags;
}

int32_t Sync::GetConfirmedInputs(void* buffer, int32_t size, int32_t frame) {
    ROLLBACK_ASSERT(size >= _config.num_players * _config.input_size);
    uint8_t* out = static_cast<uint8_t*>(buffer);
    if (size > 0) memset(out, 0, size_t(size));
    int32_t disconnect_flags = 0;
    for (int32_t i = 0; i < _config.num_players; i++) {
        const ConnectStatus& status = _local_connect_status[i];
        GameInput input;
        // A queue that does not hold the frame has nothing confirmed to give: zeros and the player's
        // bit, never a stale record passed off as its input.
        if ((status.Disconnected() && status.last_frame < frame) ||
            !_queues[size_t(i)].ReadConfirmedInput(frame, &input)) {
            disconnect_flags |= 1 << i;
            continue;
        }
        memcpy(out + i * _config.input_size, input.bits, size_t(_config.input_size));
    }
    return disconnect_flags;
}

int32_t Sync::GetMinConfirmedFrame(const std::vector<bool>& player_is_active) const {
    ROLLBACK_ASSERT(player_is_active.size() == (size_t)_config.num_players);
    int32_t result = GameInput::NullFrame;
    for (int32_t i = 0; i < _config.num_players; i++) {
        if (!player_is_active[size_t(i)]) continue;
        const int32_t last = _queues[size_t(i)].LastConfirmedFrame();
        Log("considering last confirmed frame %d reported by queue %d.\n", last, i);
        result = result == GameInput::NullFrame ? last : std::min(result, last);
    }
    return result;
}

bool Sync::SyncOnFrame(bool reset, const std::vector<bool>& player_is_active) {
    const int32_t min_confirmed_frame = GetMinConfirmedFrame(player_is_active);
    Log("SyncOnFrame _framecount: %d, min_confirmed_frame: %d.\n", _framecount, min_confirmed_frame);
    if (min_confirmed_frame < _framecount) {
        // Rerun this frame once everyone has confirmed it.
        if (_rerun_frame == GameInput::NullFrame) _rerun_frame = _framecount;
        return false;
    }
    Log("SyncOnFrame sync succeeded!.\n");
    if (!reset) return true;

    _reset_on_frame = _framecount;
    _last_confirmed_frame = _framecount;
    _generation = _framecount + 1;
    for (InputQueue& queue : _queues) {
        queue.DiscardFrames(_generation, _generation);
        queue.ResetPredictionErrors(_framecount);
    }
    return true;
}

void Sync::AdvanceFrame() {
    _framecount++;
    SaveFrame();
}

void Sync::SaveFrame() {
    StateSlot& slot = _states[SlotIndex(_framecount)];
    FreeSlot(slot);
    slot.frame = _framecount;
    slot.generation = _generation;
    _listener->SaveState(&slot.state, &slot.state_size, &slot.aux, &slot.aux_size);
    // A listener that failed leaves an empty slot rather than a size without bytes.
    if (slot.state == nullptr || slot.state_size < 0) slot.state_size = 0;
    if (slot.aux == nullptr || slot.aux_size < 0) slot.aux_size = 0;
    slot.checksum = StateChecksum(slot.state, size_t(slot.state_size));
    Log("=== Saved frame info %d (size: %d  checksum: %08x).\n", slot.frame, slot.state_size, slot.checksum);
    _last_saved_frame = _framecount;
}

void Sync::LoadFrame(int32_t frame) {
    StateSlot* state = &_states[SlotIndex(frame)];
    ROLLBACK_ASSERT(state->frame == frame);
    Log("=== Loading frame info %d (size: %d  checksum: %08x).\n", state->frame, state->state_size,
        state->checksum);
    ROLLBACK_ASSERT(state->state && state->state_size);
    _listener->LoadState(state->state, state->state_size, state->aux, state->aux_size);
    _framecount = frame;
    _last_saved_frame = frame;
}

void Sync::LoadFrameFromBytes(int32_t generation, int32_t frame, const void* bytes, int32_t size) {
    ROLLBACK_ASSERT(bytes != nullptr && size > 0);
    StateSlot& slot = _states[SlotIndex(frame)];
    FreeSlot(slot);
    slot.state = _listener->AllocateBuffer(size);
    ROLLBACK_ASSERT(slot.state != nullptr);
    memcpy(slot.state, bytes, size_t(size));
    slot.state_size = size;
    slot.frame = frame;
    slot.generation = generation;
    slot.checksum = StateChecksum(slot.state, size_t(size));
}

void Sync::CheckPredictions() {
    int32_t first_incorrect = GameInput::NullFrame;
    for (int32_t i = 0; i < _config.num_players; i++) {
        const int32_t incorrect = _queues[size_t(i)].FirstIncorrectFrame();
        Log("considering incorrect frame %d reported by queue %d.\n", incorrect, i);
        if (incorrect != GameInput::NullFrame &&
            (first_incorrect == GameInput::NullFrame || incorrect < first_incorrect)) {
            first_incorrect = incorrect;
        }
    }
    int32_t seek_to;
    if (first_incorrect != GameInput::NullFrame) {
        Log("rerunning frame. first_incorrect: %d, _rerun_frame: %d.\n", first_incorrect, _rerun_frame);
        seek_to =
            _rerun_frame != GameInput::NullFrame ? std::min(first_incorrect, _rerun_frame) : first_incorrect;
    } else if (_rerun_frame == GameInput::NullFrame) {
        Log("prediction ok.  proceeding.\n");
        return;
    } else {
        Log("rerunning frame. first_incorrect: %d, _rerun_frame: %d.\n", GameInput::NullFrame, _rerun_frame);
        seek_to = _rerun_frame;
    }
    _rerun_frame = GameInput::NullFrame;
    Resimulate(seek_to);
}

void Sync::Resimulate(int32_t seek_to) {
    const int32_t framecount = _framecount;
    Log("Reset from: %d, to: %d. Now catching up one frame at the time!\n", framecount, seek_to);
    _rollback_frames += framecount - seek_to;
    {
        ScopedFlag rolling(&_rolling_back);
        LoadFrame(seek_to);
        ROLLBACK_ASSERT(_framecount == seek_to);
        for (InputQueue& queue : _queues) queue.ResetPredictionErrors(seek_to);
        _reset_on_frame = GameInput::NullFrame;

        // Each listener frame reads the inputs, simulates and advances this Sync, saving the next state.
        for (int32_t i = 0; i < framecount - seek_to; i++) {
            _listener->AdvanceFrame();
            if (_reset_on_frame != GameInput::NullFrame) {
                ROLLBACK_ASSERT(_reset_on_frame == _framecount - 1);
                break;
            }
        }
        ROLLBACK_ASSERT(_framecount <= framecount);
    }
    Log("---\n");
}

const StateSlot& Sync::GetSavedFrame(int32_t frame) const {
    const StateSlot& state = _states[SlotIndex(frame)];
    ROLLBACK_ASSERT(state.frame == frame);
    return state;
}

bool Sync::GetSavedFrameChecksum(int32_t frame, uint32_t* checksum) const {
    if (frame < 0) return false;
    const StateSlot& slot = _states[frame % kStateSlots];
    if (slot.frame != frame) return false;
    *checksum = slot.checksum;
    return true;
}

const StateSlot& Sync::GetLastSavedState() const {
    return _states[SlotIndex(_last_saved_frame)];
}

} // namespace rollback
