#include "multiplayer/lib/timesync.h"

#include <cmath>
#include <cstring>

#include "multiplayer/lib/log.h"

namespace rollback {

namespace {

// The bit equality of two recorded inputs; a slot never recorded (size 0) equals only another such
// slot, without reaching the equality's check that both have a size.
bool SameBits(const GameInput& a, const GameInput& b) {
    if (a.size == 0 || b.size == 0) return a.size == b.size;
    return a.Equals(b, true);
}

} // namespace

void AdvantageWindow::RecordFrame(const GameInput& input, int32_t localAdvantage) {
    ROLLBACK_ASSERT(input.frame >= 0);
    m_lastInputs[input.frame % kInputWindow] = input;
    m_local[input.frame % kFrameWindow] = localAdvantage;
}

int32_t AdvantageWindow::RecommendWait(bool requireIdleInput) const {
    int64_t sum = 0;
    for (int32_t advantage : m_local) sum += advantage;
    const int32_t average = int32_t(lroundf(float(sum) / float(kFrameWindow)));
    if (average < kMinWait) return 0;
    if (requireIdleInput) {
        for (int32_t i = 1; i < kInputWindow; i++) {
            if (!SameBits(m_lastInputs[i], m_lastInputs[0])) {
                Log("iteration %d:  rejecting due to input stuff at position %d...!!!\n", average, i);
                return 0;
            }
        }
    }
    return average < kMaxWait ? average : kMaxWait;
}

} // namespace rollback
