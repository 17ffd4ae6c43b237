// Parameter sub-tracks applied to evaluation nodes: later sub-tracks win, recordFlag holds a value
// until a sub-track without it drives the parameter (or the parent releases it), holds of the high
// sub-types do not survive, text spacing leaves the text effects alone, image speed becomes the frames
// a sprite advanced since its key, and disabled sub-tracks change nothing. Then the area under a real
// channel that image speed is built on.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Files/Sequence/Sequence_EvalNode.h"
#include "Files/Sequence/Sequence_Manager.h"
#include "Files/Sequence/Sequence_Parameters.h"
#include "Files/Sequence/Sequence_Tracks.h"
#include "support/SequenceTracks.h"

namespace sequence_parameters_test {

// Handed to both the parameter pass and Evaluate as the length. The heads and key frames used
// below stay between 0 and 25, well inside it, so no case depends on what happens at the end.
constexpr float kLength = 100.0f;

// One keyframe of a real track: channels[i] is the value of channel i. A position key {30, 40}
// therefore ends up as posx 30 and posy 40 on the node.
struct Key {
    float frame;
    std::vector<float> channels;
};

// A real sub-track of the sub-type holding the keys (length 1 each); interpolation 0.
CSequenceRealTrack* RealSub(uint32_t subType, bool record, const std::vector<Key>& keys) {
    // The cast relies on TRACK_REAL making a CSequenceRealTrack; another type constant here would
    // make the member writes below invalid.
    auto* track = static_cast<CSequenceRealTrack*>(SequenceTrack_Create(TRACK_REAL));
    track->m_subType = subType;
    track->m_recordFlag = record;
    for (const Key& k : keys) {
        std::vector<CRealTrackKey*> data;
        for (float v : k.channels) {
            // New data objects are made for each key and channel, so two keys never share one and
            // a change to one value cannot show up under another frame.
            auto* d = new CRealTrackKey();
            d->m_value = v;
            data.push_back(d);
        }
        AddChannelKeyframe(track->Keys(), k.frame, data);
    }
    return track;
}

// Puts the sub-tracks under the parent in the given order (insertion puts a track in front).
void Attach(CSequenceBaseTrack* parent, const std::vector<CSequenceBaseTrack*>& subs) {
    // Because insertion goes to the front, the vector is walked backwards: for {A, B} first B and
    // then A is inserted, which leaves the list A, B. Walking forwards would turn round which
    // sub-track counts as the later one, and so the winner.
    for (auto it = subs.rbegin(); it != subs.rend(); ++it) parent->InsertSubTrack(*it);
}

// The inherit mask has one bit per sub-type. The default, with all bits set, lets holds stand; a
// call that clears a bit tells the pass that the parent no longer keeps that parameter held.
void Apply(TrackEvalNode* node, CSequenceBaseTrack* track, float head, uint32_t inherit = 0xFFFFFFFFu) {
    SequenceTrack_ApplyParameterTracks(track, node, inherit, head, kLength);
}

// The manager is shut down both before and after a test, so tracks left by an earlier suite cannot
// reach these cases and tracks made here do not stay behind for the next one.
class SequenceParametersTest : public ::testing::Test {
protected:
    void SetUp() override {
        Sequence_Shutdown();
        m_node = new TrackEvalNode(); // the collector's, as every node
    }
    void TearDown() override { Sequence_Shutdown(); }

    TrackEvalNode* m_node = nullptr;
};

// The body is a function that gets the node, so an ASSERT inside it only returns from that case;
// the loop in the test still goes on to the next one.
struct ParameterCase {
    const char* name;
    std::function<void(TrackEvalNode&)> run;
};

bool HasBit(uint64_t flags, uint32_t subType) {
    return (flags & SequenceParamBit(subType)) != 0;
}

// Each case builds its own parent and sub-tracks, runs one or more passes at chosen heads and then
// looks at three things: the value, m_overrideFlags for what the pass wrote, and m_creationMask
// for what is held.
TEST_F(SequenceParametersTest, SubTracksWriteTheNodeByTheirHoldRules) {
    const std::vector<ParameterCase> cases = {
        {"the later of two position sub-tracks wins",
         [](TrackEvalNode& node) {
             CSequenceBaseTrack* parent = SequenceTrack_Create(TRACK_GROUP);
             Attach(parent, {RealSub(SEQUENCE_PARAM_POSITION, false, {{0, {10, 20}}}),
                             RealSub(SEQUENCE_PARAM_POSITION, false, {{0, {30, 40}}})});
             // Both sub-tracks have a value at head 0, so both write in list order and 30, 40
             // replaces 10, 20. The flags are compared whole, which also shows that no other
             // parameter was marked.
             Apply(&node, parent, 0.0f);
             EXPECT_EQ(node.m_posx, 30.0f);
             EXPECT_EQ(node.m_posy, 40.0f);
             EXPECT_EQ(node.m_overrideFlags, SequenceParamBit(SEQUENCE_PARAM_POSITION));
         }},
        {"a recorded gain holds until a gain sub-track without the flag is applied",
         [](TrackEvalNode& node) {
             CSequenceBaseTrack* parent = SequenceTrack_Create(TRACK_AUDIO);
             Attach(parent, {RealSub(SEQUENCE_PARAM_GAIN, true, {{0, {0.5f}}, {10, {0.25f}}})});
             Apply(&node, parent, 0.0f);
             EXPECT_EQ(node.m_gain, 0.5f);
             EXPECT_TRUE(HasBit(node.m_creationMask, SEQUENCE_PARAM_GAIN));
             // The key at frame 10 would give 0.25, but the bit set in m_creationMask by the first
             // pass keeps the gain at 0.5. A held parameter is not written, so its override bit is
             // clear after this pass.
             Apply(&node, parent, 10.0f);
             EXPECT_EQ(node.m_gain, 0.5f) << "held";
             EXPECT_FALSE(HasBit(node.m_overrideFlags, SEQUENCE_PARAM_GAIN));
             // Insertion puts this sub-track in front of the recorded one. The result 0.8 thus
             // also shows that the recorded sub-track does not write its 0.25 afterwards in the
             // same pass, although later ones normally win.
             parent->InsertSubTrack(RealSub(SEQUENCE_PARAM_GAIN, false, {{0, {0.8f}}}));
             Apply(&node, parent, 10.0f);
             EXPECT_EQ(node.m_gain, 0.8f);
             EXPECT_FALSE(HasBit(node.m_creationMask, SEQUENCE_PARAM_GAIN));
         }},
        {"a parent that sets gain without holding it releases the hold",
         [](TrackEvalNode& node) {
             CSequenceBaseTrack* parent = SequenceTrack_Create(TRACK_AUDIO);
             Attach(parent, {RealSub(SEQUENCE_PARAM_GAIN, true, {{0, {0.5f}}, {10, {0.25f}}})});
             Apply(&node, parent, 0.0f);
             // Only the gain bit is cleared in the inherit mask. The same second pass that kept
             // 0.5 in the case above now takes the value of the key at frame 10, 0.25.
             Apply(&node, parent, 10.0f, ~uint32_t(SequenceParamBit(SEQUENCE_PARAM_GAIN)));
             EXPECT_EQ(node.m_gain, 0.25f);
         }},
        {"a recorded shadow offset applies every time",
         [](TrackEvalNode& node) {
             CSequenceBaseTrack* parent = SequenceTrack_Create(TRACK_TEXT);
             // Recorded just like the gain above, but this sub-type's bit must not stay in the
             // mask. A hold would leave 1, 2 after the second pass; 3, 4 shows that the value was
             // written again.
             Attach(parent, {RealSub(SEQUENCE_PARAM_SHADOW_OFFSET, true, {{0, {1, 2}}, {10, {3, 4}}})});
             Apply(&node, parent, 0.0f);
             Apply(&node, parent, 10.0f);
             EXPECT_EQ(node.m_pTextEffect->shadowOffsetX, 3.0f);
             EXPECT_EQ(node.m_pTextEffect->shadowOffsetY, 4.0f);
             EXPECT_FALSE(HasBit(node.m_creationMask, SEQUENCE_PARAM_SHADOW_OFFSET));
         }},
        {"paragraph spacing leaves the thickness alone",
         [](TrackEvalNode& node) {
             CSequenceBaseTrack* parent = SequenceTrack_Create(TRACK_TEXT);
             Attach(parent, {RealSub(SEQUENCE_PARAM_PARAGRAPH_SPACING, false, {{0, {9}}})});
             // The thickness is given a value of its own first, so a pass that wrote the spacing
             // into the text effects would be seen as a 7 turned into 9.
             node.m_pTextEffect->thickness = 7.0f;
             Apply(&node, parent, 0.0f);
             EXPECT_EQ(node.m_paragraphSpacing, 9.0f);
             EXPECT_EQ(node.m_pTextEffect->thickness, 7.0f);
             EXPECT_EQ(node.m_overrideFlags, SequenceParamBit(SEQUENCE_PARAM_PARAGRAPH_SPACING));
         }},
        {"image speed 2 under a graphic key from frame 10 at head 13 has advanced 6 frames",
         [](TrackEvalNode& node) {
             // The graphic key starts at frame 10 and the head is at 13, so 3 frames have passed;
             // at a constant speed of 2 the area is 3 * 2 = 6. Counting from frame 0 would give 26
             // instead.
             auto* parent = static_cast<CSequenceGraphicTrack*>(SequenceTrack_Create(TRACK_GRAPHIC));
             KeyChannelMap<CGraphicTrackKey*>* map = KeyChannelMap_Create<CGraphicTrackKey*>();
             map->Insert(0, new CGraphicTrackKey());
             ASSERT_TRUE(KeyframeStore_AddKeyframe(parent->Keys(), false, false, map, 10.0f, 20.0f));
             Attach(parent, {RealSub(SEQUENCE_PARAM_IMAGE_SPEED, false, {{0, {2}}})});
             Apply(&node, parent, 13.0f);
             EXPECT_EQ(node.m_imagespeed, 2.0f);
             EXPECT_EQ(node.m_speedImagePosition, 6.0f);
             EXPECT_EQ(node.m_localFlags, EVAL_LOCAL_IMAGE_SPEED);
         }},
        {"a disabled sub-track changes nothing and sets no bit",
         [](TrackEvalNode& node) {
             CSequenceBaseTrack* parent = SequenceTrack_Create(TRACK_GROUP);
             CSequenceRealTrack* position = RealSub(SEQUENCE_PARAM_POSITION, false, {{0, {10, 20}}});
             // The value 5 set below differs from the sub-track's 10 and from a new node's 0, so
             // both a write and a reset would be noticed.
             position->AddTag(new TagDisable());
             Attach(parent, {position});
             node.m_posx = 5.0f;
             Apply(&node, parent, 0.0f);
             EXPECT_EQ(node.m_posx, 5.0f);
             EXPECT_EQ(node.m_overrideFlags, 0u);
             EXPECT_EQ(node.m_creationMask, 0u);
         }},
    };
    for (const ParameterCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new node for each case replaces the one from SetUp. Holds live in the node's masks, so
        // sharing one node would carry a recorded gain into later cases.
        m_node = new TrackEvalNode();
        c.run(*m_node);
    }
}

// The origin is reset to 0 in a pass before the sub-tracks add to it. If the record flag held it,
// the second pass would skip the write and leave 0; instead it gives 4, 6 again and the mask bit
// stays clear.
TEST_F(SequenceParametersTest, TheOriginIsNeverHeldAndRestartsFromZero) {
    CSequenceBaseTrack* parent = SequenceTrack_Create(TRACK_GROUP);
    Attach(parent, {RealSub(SEQUENCE_PARAM_ORIGIN, true, {{0, {4, 6}}})});
    Apply(m_node, parent, 0.0f);
    EXPECT_EQ(m_node->m_xorigin, 4.0f);
    EXPECT_FALSE(HasBit(m_node->m_creationMask, SEQUENCE_PARAM_ORIGIN));
    Apply(m_node, parent, 1.0f);
    EXPECT_EQ(m_node->m_yorigin, 6.0f) << "written again, not held at the reset 0";
}

// One area to compute: the keys, how the track runs between them, the range in frames, and the
// expected result. A range that is empty or runs backwards expects 0, not a negative area.
struct IntegrateCase {
    std::vector<Key> keys;
    int32_t interpolation;
    float from, to;
    float expected;
};

TEST_F(SequenceParametersTest, IntegrateGivesTheAreaUnderTheChannel) {
    // With keys 1 at frame 0 and 3 at frame 10, interpolation 1 runs linearly, so the mean 2 over
    // 10 frames gives 20. Interpolation 0 keeps the value 1 up to the second key and gives 10.
    // Past the last key, 2 held over frames 20 to 25 gives 10.
    const std::vector<IntegrateCase> cases = {
        {{{0, {1}}, {10, {3}}}, 1, 0.0f, 10.0f, 20.0f},
        {{{0, {1}}, {10, {3}}}, 0, 0.0f, 10.0f, 10.0f},
        {{{0, {5}}, {10, {2}}}, 1, 20.0f, 25.0f, 10.0f}, // after the last point its value holds
        {{{4, {2}}, {10, {2}}}, 1, 0.0f, 4.0f, 8.0f},    // before the first point its value holds
        {{{0, {1}}, {10, {3}}}, 1, 5.0f, 5.0f, 0.0f},
        {{{0, {1}}, {10, {3}}}, 1, 6.0f, 2.0f, 0.0f},
        {{{0, {3}}}, 1, 2.0f, 5.0f, 9.0f},
    };
    for (const IntegrateCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << ".." << c.to << " interpolation " << c.interpolation);
        CSequenceRealTrack* track = RealSub(SEQUENCE_PARAM_IMAGE_SPEED, false, c.keys);
        track->m_interpolation = c.interpolation;
        float value = 0.0f;
        // Integrate reads the points that Evaluate builds from the keys, so this call has to come
        // first; the value it returns is not used. The interpolation must also be set before it.
        ASSERT_TRUE(track->Evaluate(0, &value, 0.0f, kLength)) << "builds the points";
        // Starting from -1 makes the two cases with area 0 meaningful: they pass only if the call
        // really writes the 0.
        float area = -1.0f;
        ASSERT_TRUE(SequenceRealTrack_Integrate(track, 0, &area, c.from, c.to));
        EXPECT_FLOAT_EQ(area, c.expected);
    }
}

// The three tracks fail for different reasons: one has no keys, one has a key but was never
// evaluated, and one was evaluated before being disabled, so it has points and only the tag can
// cause the refusal.
TEST_F(SequenceParametersTest, IntegrateRefusesWhatHasNoPointsAndWritesNothing) {
    CSequenceRealTrack* keyless = RealSub(SEQUENCE_PARAM_IMAGE_SPEED, false, {});
    CSequenceRealTrack* unbuilt = RealSub(SEQUENCE_PARAM_IMAGE_SPEED, false, {{0, {1}}});
    CSequenceRealTrack* disabled = RealSub(SEQUENCE_PARAM_IMAGE_SPEED, false, {{0, {1}}});
    float value = 0.0f;
    ASSERT_TRUE(disabled->Evaluate(0, &value, 0.0f, kLength));
    disabled->AddTag(new TagDisable());
    for (CSequenceRealTrack* track : {keyless, unbuilt, disabled}) {
        float area = -1.0f;
        EXPECT_FALSE(SequenceRealTrack_Integrate(track, 0, &area, 0.0f, 5.0f));
        EXPECT_EQ(area, -1.0f);
    }
    // The refusal must come before the result is stored, since here there is nowhere to store it.
    EXPECT_FALSE(SequenceRealTrack_Integrate(unbuilt, 0, nullptr, 0.0f, 5.0f));
}

} // namespace sequence_parameters_test
