// The parts of sequences that sprites use: which image a sprite-frames track shows at a head
// position, and how each playback mode brings a head back into the sequence.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Files/Sequence/Sequence.h"
#include "support/SequenceTracks.h"

namespace {

TEST(SequenceSpriteFramesTest, EvaluateFrame) {
    // The index runs evenly over a key towards the next key's image: 2 at 0 and 6 at 10 give 2 +
    // 0.5 * 4 = 4 at 5. The last key runs to its own image plus one, so 3 frames into a length of
    // 4 gives 1 + 0.75 = 1.75. Stretched to 8, image 0 reaches 0 + 6 / 8 * 4 = 3 at 6.
    struct Case {
        const char* what;
        std::vector<SpriteFrameKeySpec> keys;
        // An image of -1 means that no key covers x. The fraction is kept in the result, so
        // turning it into a whole image is left to the caller.
        float x, image;
    } cases[] = {
        {"between two keys the index runs from one to the next",
         {{0, 10, false, 2}, {10, 10, false, 6}},
         5,
         4},
        {"a stretched last key without length runs over one frame", {{5, 0, true, 3}}, 5.5f, 3.5f},
        {"on the last key the index runs to one more", {{0, 4, false, 1}}, 3, 1.75f},
        {"past the last key there is no image", {{0, 1, false, 0}}, 5, -1},
        {"before the first key there is no image", {{2, 1, false, 0}}, 1, -1},
        {"a stretched key lasts until the next", {{0, 1, true, 0}, {8, 1, false, 4}}, 6, 3},
        {"a gap between keys has no image", {{0, 1, false, 0}, {8, 1, false, 4}}, 6, -1},
        {"no keys", {}, 0, -1},
    };
    for (const Case& c : cases) {
        CSequenceSpriteFramesTrack* track = MakeSpriteFramesTrack(c.keys);
        EXPECT_FLOAT_EQ(track->EvaluateFrame(c.x), c.image) << c.what;
    }
}

TEST(SequenceSpriteFramesTest, AKeyWithoutDataCountsAsNoKey) {
    auto* track = new CSequenceSpriteFramesTrack();
    // The keyframe covers 0 to 10 but its channel map is empty, so it has a place in time and no
    // image.
    ASSERT_TRUE(KeyframeStore_AddKeyframe(track->Keys(), false, false,
                                          KeyChannelMap_Create<CSpriteFramesTrackKey*>(), 0.0f, 10.0f));
    AddSpriteFrameKey(track, {10, 10, false, 6});
    // Only the second key is usable: its index, wherever the head is in the first.
    EXPECT_FLOAT_EQ(track->EvaluateFrame(5), 6);
    EXPECT_FLOAT_EQ(SpriteFramesKey_ImageIndex(track->GetKey(0)), -1);
}

TEST(SequenceSpriteFramesTest, TheFirstTopLevelTrackOfTheSpriteFramesKindCounts) {
    CSequence sequence;
    EXPECT_EQ(Sequence_GetSpriteFramesTrack(&sequence), nullptr);
    sequence.InsertTrack(SequenceTrack_Create(TRACK_SEQUENCE));
    EXPECT_EQ(Sequence_GetSpriteFramesTrack(&sequence), nullptr);
    auto* track = new CSequenceSpriteFramesTrack();
    sequence.InsertTrack(SequenceTrack_Create(TRACK_REAL));
    // The last track is the real track inserted just above, so this sprite-frames track is nested
    // in it. It comes earlier than the top-level one and would be found first by a search that
    // went into sub-tracks.
    sequence.m_pLastTrack->InsertSubTrack(SequenceTrack_Create(TRACK_SPRITE_FRAMES)); // not top level
    sequence.InsertTrack(track);
    sequence.InsertTrack(SequenceTrack_Create(TRACK_GROUP));
    EXPECT_EQ(Sequence_GetSpriteFramesTrack(&sequence), track);
    EXPECT_EQ(Sequence_GetSpriteFramesTrack(nullptr), nullptr);
}

TEST(SequenceWrapTest, EachPlaybackMode) {
    struct Case {
        const char* what;
        int32_t mode;
        // A loop adds or takes off whole lengths: 23 becomes 3 and -3 becomes 7. Ping-pong repeats
        // after two lengths: 13 is reflected to 20 - 13 = 7 and turns back, while 24 is 4 into the
        // next round and goes forward.
        float head, direction;
        float headAfter, directionAfter;
        // Just a one shot finishes, and then only when it moves out past the end it is heading
        // for: at 12 moving back it is set to 10 and goes on playing. Loops and ping-pong report
        // wrapped instead.
        bool finished, wrapped;
        // Cases that name no length run over 10 frames; the ones for 60 give it as their last
        // value.
        float length = 10.0f;
    } cases[] = {
        {"one shot inside", SEQUENCE_PLAYBACK_ONE_SHOT, 4, 1, 4, 1, false, false},
        {"one shot past the end", SEQUENCE_PLAYBACK_ONE_SHOT, 12, 1, 10, 1, true, true},
        {"one shot held at the end moving back", SEQUENCE_PLAYBACK_ONE_SHOT, 12, -1, 10, -1, false, false},
        {"one shot before the start moving back", SEQUENCE_PLAYBACK_ONE_SHOT, -2, -1, 0, -1, true, true},
        {"one shot at 0 moving forward", SEQUENCE_PLAYBACK_ONE_SHOT, 0, 1, 0, 1, false, false},
        {"loop inside", SEQUENCE_PLAYBACK_LOOP, 9.5f, 1, 9.5f, 1, false, false},
        {"loop at the length", SEQUENCE_PLAYBACK_LOOP, 10, 1, 0, 1, false, true},
        {"loop past the end", SEQUENCE_PLAYBACK_LOOP, 23, 1, 3, 1, false, true},
        {"loop before the start", SEQUENCE_PLAYBACK_LOOP, -3, -1, 7, -1, false, true},
        {"ping-pong past the end turns back", SEQUENCE_PLAYBACK_PING_PONG, 13, 1, 7, -1, false, true},
        {"ping-pong past the start turns forward", SEQUENCE_PLAYBACK_PING_PONG, -3, -1, 3, 1, false, true},
        {"ping-pong two lengths on goes forward", SEQUENCE_PLAYBACK_PING_PONG, 24, 1, 4, 1, false, true},
        {"an unknown mode changes nothing", 9, 13, 1, 13, 1, false, false},
        {"one shot of 60 forwards stops at 60", SEQUENCE_PLAYBACK_ONE_SHOT, 61.5f, 1, 60, 1, true, true, 60},
        {"one shot of 60 backwards stops at 0", SEQUENCE_PLAYBACK_ONE_SHOT, -0.25f, -1, 0, -1, true, true,
         60},
        {"ping-pong 12 turns back to 8", SEQUENCE_PLAYBACK_PING_PONG, 12, 1, 8, -1, false, true},
        {"ping-pong -2 turns forward to 2", SEQUENCE_PLAYBACK_PING_PONG, -2, -1, 2, 1, false, true},
        {"ping-pong 25 goes forward from 5", SEQUENCE_PLAYBACK_PING_PONG, 25, 1, 5, 1, false, true},
        {"loop -0.5 wraps to 9.5", SEQUENCE_PLAYBACK_LOOP, -0.5f, -1, 9.5f, -1, false, true},
    };
    for (const Case& c : cases) {
        CSequence sequence;
        sequence.m_length = c.length;
        sequence.m_playbackMode = c.mode;
        float head = c.head, direction = c.direction;
        // Starting from true means that a case expecting false passes only if the call clears the
        // flag, which holds for an unknown mode too.
        bool finished = true, wrapped = false;
        Sequence_WrapHeadPosition(&sequence, &head, &direction, &finished, &wrapped);
        EXPECT_FLOAT_EQ(head, c.headAfter) << c.what;
        EXPECT_FLOAT_EQ(direction, c.directionAfter) << c.what;
        EXPECT_EQ(finished, c.finished) << c.what;
        EXPECT_EQ(wrapped, c.wrapped) << c.what;
    }
}

TEST(SequenceWrapTest, ASequenceWithoutLengthOrANullOneLeavesTheHeadAlone) {
    // A sequence made by a script starts with length 0: a ping-pong head must not turn into NaN.
    for (float length : {0.0f, -4.0f}) {
        for (int32_t mode :
             {SEQUENCE_PLAYBACK_ONE_SHOT, SEQUENCE_PLAYBACK_LOOP, SEQUENCE_PLAYBACK_PING_PONG}) {
            CSequence sequence;
            sequence.m_playbackMode = mode;
            sequence.m_length = length;
            // The head lies past both lengths and differs from 0, so clamping, wrapping or
            // reflecting it would show. The exact comparison also catches NaN, which is equal to
            // nothing.
            float head = 12.0f, direction = 1.0f;
            bool finished = true, wrapped = false;
            Sequence_WrapHeadPosition(&sequence, &head, &direction, &finished, &wrapped);
            EXPECT_EQ(head, 12.0f) << mode << " " << length;
            EXPECT_EQ(direction, 1.0f) << mode << " " << length;
            EXPECT_FALSE(finished) << mode << " " << length;
            EXPECT_FALSE(wrapped) << mode << " " << length;
        }
    }
    float head = 5.0f, direction = 1.0f;
    bool finished = true, wrapped = false;
    // Without a sequence the head stays put, but the finished flag is still written: it goes in as
    // true and must come back false.
    Sequence_WrapHeadPosition(nullptr, &head, &direction, &finished, &wrapped);
    EXPECT_EQ(head, 5.0f);
    EXPECT_FALSE(finished);
    EXPECT_FALSE(wrapped);
}

} // namespace
