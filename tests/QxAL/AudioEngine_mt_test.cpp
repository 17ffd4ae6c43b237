/*
 * Checks that suspending the engine pauses its four decode workers once and that unsuspending
 * resumes them once, however often either call is repeated.
 */
#include <gtest/gtest.h>

#include "QxAL/src/AudioEngine.h"
#include "support/QxALHost.h"

namespace {

class AudioEngineMtTest : public QxALHostTest {
protected:
    // The engine has to go before the base fixture does. The test has destroyed it already, so
    // this second destroy must do nothing.
    void TearDown() override {
        AudioEngine_Destroy();
        QxALHostTest::TearDown();
    }
};

} // namespace

TEST_F(AudioEngineMtTest, SuspendingPausesTheDecoderOnceAndUnsuspendingARunningEngineDoesNothing) {
    AudioEngine* engine = AudioEngine_Create();
    DecodeTaskManager* decoder = AudioEngine_GetDecoder();
    ASSERT_EQ(decoder, engine->decoder.get());

    AudioEngine_Unsuspend();
    EXPECT_EQ(decoder->ResumeCount(), 0) << "a running engine is left alone";
    for (int round = 1; round <= 3; ++round) {
        AudioEngine_Suspend();
        EXPECT_TRUE(AudioEngine_IsSuspended());
        // Read straight after the call, so Suspend may return only when the four workers have
        // stopped. This number starts afresh with each pause, while the pause count adds up.
        EXPECT_EQ(decoder->PauseAcknowledgements(), 4) << "every worker waits";
        AudioEngine_Suspend();
        EXPECT_EQ(decoder->PauseCount(), round) << "the second suspend pauses nothing";
        AudioEngine_Unsuspend();
        EXPECT_FALSE(AudioEngine_IsSuspended());
        EXPECT_EQ(decoder->ResumeCount(), round);
        AudioEngine_Unsuspend();
        EXPECT_EQ(decoder->ResumeCount(), round);
    }
    // A suspended engine still goes down whole.
    AudioEngine_Suspend();
    AudioEngine_Destroy();
    EXPECT_EQ(AudioEngine_Get(), nullptr);
}
