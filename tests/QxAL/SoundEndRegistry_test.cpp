#include <gtest/gtest.h>

#include <vector>

#include "QxAL/src/SoundEndRegistry.h"
#include "support/QxALHost.h"
#include "support/QxALLibrary.h"

using namespace QxOpenAL;

namespace {

class SoundEndRegistryTest : public QxALHostTest {
protected:
    void SetUp() override {
        QxALHostTest::SetUp();
        m_table = GenSources(4);
        m_registry = new SoundEndRegistry(&m_table);
        std::vector<uint8_t>(64).swap(m_samples);
        m_buffer = GenBuffers(1)[0];
        alBufferData(m_buffer, AL_FORMAT_MONO8, m_samples.data(), 64, 64);
    }
    void TearDown() override {
        delete m_registry;
        QxALHostTest::TearDown();
    }

    // A play on the voice's source, recorded as the library's interface does after a successful play.
    void Play(int index, int soundId, int assetId) {
        alSourcei(m_table[index], AL_BUFFER, m_buffer);
        alSourcePlay(m_table[index]);
        m_registry->AddPlayRecord(index, soundId, assetId);
    }
    // The device's advance: sources that ran out stop, and the finished list goes to the registry with
    // the context still locked.
    void DeviceAdvance(const std::vector<int>& runOut) {
        QxALLockGuard hold(m_context->lock);
        for (int index : runOut) StopSource(m_context, Source(m_table[index]));
        m_registry->AddFinishedSources(&m_context->finished);
        EXPECT_TRUE(m_context->finished.empty());
    }
    std::vector<SoundEndRecord> Drain() {
        std::vector<SoundEndRecord> records;
        SoundEndRecord record;
        while (m_registry->PopFinished(&record)) records.push_back(record);
        return records;
    }

    std::vector<int> m_table;
    SoundEndRegistry* m_registry = nullptr;
    std::vector<uint8_t> m_samples;
    int m_buffer = 0;
};

} // namespace

TEST_F(SoundEndRegistryTest, ASoundThatPlaysToItsEndIsReportedOnceAtTheNextPublish) {
    Play(0, 400001, 3);
    DeviceAdvance({0});
    EXPECT_TRUE(Drain().empty()) << "published only by the tick";
    m_registry->PublishFinished();
    EXPECT_EQ(Drain(), (std::vector<SoundEndRecord>{{400001, 3, false}}));
    m_registry->PublishFinished();
    DeviceAdvance({});
    m_registry->PublishFinished();
    EXPECT_TRUE(Drain().empty());
}

TEST_F(SoundEndRegistryTest, ASoundTheGameStopsIsReportedOnceAsStoppedThoughItsSourceReportsItToo) {
    Play(1, 400002, 7);
    m_registry->MarkStopped(1);
    m_registry->MarkStopped(1); // a second stop of the same sound marks nothing more
    alSourceStop(m_table[1]);
    DeviceAdvance({}); // the stop's finished id reaches the registry
    m_registry->PublishFinished();
    DeviceAdvance({}); // and after the publish there is no record left to match
    m_registry->PublishFinished();
    EXPECT_EQ(Drain(), (std::vector<SoundEndRecord>{{400002, 7, true}}));
}

TEST_F(SoundEndRegistryTest, TwoPlaysOnOneSourceAreReportedInPlayOrder) {
    Play(2, 400003, 1);
    DeviceAdvance({2});
    Play(2, 400004, 2); // played again before the first end was published
    m_registry->MarkStopped(2);
    alSourceStop(m_table[2]);
    DeviceAdvance({});
    m_registry->PublishFinished();
    EXPECT_EQ(Drain(), (std::vector<SoundEndRecord>{{400003, 1, false}, {400004, 2, true}}));
}

TEST_F(SoundEndRegistryTest, FlushAllEndsEveryOpenPlayAsStoppedByAscendingSourceId) {
    Play(3, 400010, 1);
    Play(0, 400011, 2);
    Play(2, 400012, 3);
    DeviceAdvance({2});
    Play(2, 400013, 4);
    Play(0, 400014, 5);
    m_registry->FlushAll();
    const std::vector<SoundEndRecord> expected = {
        {400011, 2, true}, {400014, 5, true}, // source of index 0 has the lowest id
        {400012, 3, true}, {400013, 4, true}, {400010, 1, true},
    };
    EXPECT_EQ(Drain(), expected);
    // Nothing is recorded or due any more.
    DeviceAdvance({0, 3});
    m_registry->PublishFinished();
    EXPECT_TRUE(Drain().empty());
}

TEST_F(SoundEndRegistryTest, IdsNeverRecordedAndIndicesOutsideTheTableAreIgnored) {
    std::vector<int> unknown = {9999, m_table[3]};
    m_registry->AddFinishedSources(&unknown);
    EXPECT_TRUE(unknown.empty());
    m_registry->AddPlayRecord(-1, 1, 1);
    m_registry->AddPlayRecord(4, 2, 2);
    m_registry->MarkStopped(4);
    m_registry->MarkStopped(-7);
    m_registry->PublishFinished();
    m_registry->FlushAll();
    EXPECT_TRUE(Drain().empty());

    Play(3, 400020, 9); // the last index of the table still counts
    DeviceAdvance({3});
    m_registry->PublishFinished();
    EXPECT_EQ(Drain(), (std::vector<SoundEndRecord>{{400020, 9, false}}));
}
