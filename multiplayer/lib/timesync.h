// The time-sync window of one peer endpoint: the local frame advantage measured at each of the last
// 40 frames and the local inputs of the last 10, turned into a recommendation to wait a few frames so
// that a peer that has fallen behind can catch up.
#pragma once

#include <cstdint>

#include "multiplayer/lib/game_input.h"

namespace rollback {

class AdvantageWindow {
public:
    static constexpr int32_t kFrameWindow = 40;
    static constexpr int32_t kInputWindow = 10;
    static constexpr int32_t kMinWait = 3; // averages below this recommend no wait
    static constexpr int32_t kMaxWait = 9;

    // Keeps the input (by its frame, which must not be negative) and the advantage measured at it.
    void RecordFrame(const GameInput& input, int32_t localAdvantage);
    // Frames to wait: 0, or the rounded average of the 40 advantages (frames not yet recorded count as
    // 0) from 3 up to at most 9. With requireIdleInput the last 10 inputs must also all have the bits
    // of the one in slot 0, else the window logs the first that differs and answers 0.
    int32_t RecommendWait(bool requireIdleInput) const;

private:
    int32_t m_local[kFrameWindow]{};
    GameInput m_lastInputs[kInputWindow];
};

} // namespace rollback
