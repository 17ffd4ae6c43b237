// Tracks: ids and the registry, construction by type, link tags, the clip mask's sub-tracks, and the
// parameter tracks' point cache with its evaluation.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "Files/Sequence/AnimCurve.h"
#include "Files/Sequence/Sequence_Manager.h"
#include "Files/Sequence/Sequence_Tracks.h"
#include "Files/Value/GC.h"
#include "Files/Sequence/Sequence.h"
#include "support/AliveWatch.h"
#include "support/SequenceCollectorFixture.h"
#include "support/RecordingConsoles.h"
#include "support/StructProperties.h"
#include "support/ValueMakers.h"

namespace sequence_tracks_test {

namespace {

// Serves both for points read out of a track's cache and for the expected (position, value) pairs
// of the test tables; position is a frame on the sequence's time line.
struct Point {
    float position, value;
};

// Reads the cached points as they stand and builds nothing, so a test has to evaluate the channel
// first. A channel at or past m_channelCount has no entry in the arrays and must not be indexed;
// it gives an empty list.
std::vector<Point> PointsOf(const CSequenceParameterTrack* track, int32_t channel) {
    std::vector<Point> points;
    if (channel >= track->m_channelCount) return points;
    for (int32_t i = 0; i < track->m_pPointCounts[channel]; ++i)
        points.push_back(
            {track->m_ppChannelPoints[channel][i].position, track->m_ppChannelPoints[channel][i].value});
    return points;
}

// One description serves real, audio-effect and colour keys. The tests fill it by position: {10,
// 20, false, 0, 0, RisingCurve(), -1} is frame 10, length 20, not stretched, value 0, colour 0, an
// embedded curve and no asset curve. Moving a field or putting one in between shifts the meaning
// of those braces.
struct KeySpec {
    float frame, length;
    bool stretch;
    float value;       // real and audio-effect keys
    uint32_t colour;   // colour keys
    CAnimCurve* curve; // an embedded curve, or null
    int32_t curveIndex;
};

template <class K> void SetValue(K* key, const KeySpec& s) {
    key->m_value = s.value;
}
// For a colour key this overload and the template match equally well, and C++ then prefers the
// non-template. The colour goes to m_colour and s.value is ignored.
void SetValue(CColorTrackKey* key, const KeySpec& s) {
    key->m_colour = s.colour;
}

// Adds one keyframe holding one key. K cannot be deduced from the arguments, so callers name the
// key class themselves. When the ASSERT_TRUE at the end fails it leaves just this function: the
// test is marked as failed but runs on.
template <class Track, class K> void AddKey(Track* track, const KeySpec& s, int32_t channel = 0) {
    auto* map = KeyChannelMap_Create<K*>();
    auto* key = new K();
    // The same channel number goes into the key and into the map's lookup below, so that the two
    // agree.
    key->m_channel = channel;
    SetValue(key, s);
    key->m_curveIndex = s.curveIndex;
    if (s.curve != nullptr) {
        // The flag and the pointer are set together. Without an embedded curve both stay as
        // constructed, and curveIndex alone can then name an asset curve.
        key->m_embeddedCurveFlag = 1;
        key->m_pEmbeddedCurve = s.curve;
    }
    map->Insert(channel, key);
    ASSERT_TRUE(KeyframeStore_AddKeyframe(track->Keys(), s.stretch, false, map, s.frame, s.length));
}

// A key with neither kind of curve: null for the embedded one and -1 for the asset index, so its
// points come from the value alone.
KeySpec Plain(float frame, float length, float value, bool stretch = false) {
    return {frame, length, stretch, value, 0, nullptr, -1};
}

// A curve of one linear channel through (0, 0) and (1, 1).
CAnimCurve* RisingCurve() {
    // A new curve is built on each call, so a test can bend the one it gives to a key without
    // changing another key's. The first point is left as constructed, which is the (0, 0) end; the
    // second gets both its fields written.
    auto* channel = new CAnimCurveChannel();
    CCurvePoint* points[2] = {new CCurvePoint(), new CCurvePoint()};
    points[1]->m_posx = 1.0f;
    points[1]->m_value = 1.0f;
    channel->SetPoints(points, 2);
    auto* curve = new CAnimCurve();
    channel->SetType(ANIMCURVE_LINEAR);
    curve->SetChannels(&channel, 1);
    return curve;
}

// Evaluating also brings the point cache up to date, which PointsOf relies on. The start value
// -999 is expected by no test, so a call that writes nothing also fails the caller's comparison.
// EXPECT_TRUE is used because gtest's ASSERT macros need a function that returns void.
float RealAt(CSequenceParameterTrack* track, float x, float length = 60.0f, int32_t channel = 0) {
    float out = -999.0f;
    EXPECT_TRUE(track->Evaluate(channel, &out, x, length));
    return out;
}

TEST(SequenceTrackTest, IdsRunInConstructionOrderWhateverTheTypeAndRefusedNumbersMakeNothing) {
    // The counter is shared by the whole process and other tests make tracks too, so the ids are
    // checked relative to its value at the start.
    const int32_t first = g_SequenceTrackIdCounter;
    CSequenceBaseTrack* a = SequenceTrack_Create(TRACK_TEXT);
    CSequenceBaseTrack* b = SequenceTrack_Create(TRACK_GROUP);
    CSequenceBaseTrack* c = SequenceTrack_Create(TRACK_REAL);
    EXPECT_EQ(a->m_id, first);
    EXPECT_EQ(b->m_id, first + 1);
    EXPECT_EQ(c->m_id, first + 2);
    EXPECT_EQ(*SequenceTrackRegistry()->Find(first + 1), b);
    for (int32_t refused : {0, 12, 15, 16, 20, -1})
        EXPECT_EQ(SequenceTrack_Create(refused), nullptr) << refused;
    // Three tracks were made and six numbers refused. The counter stands at first + 3, so a
    // refused call uses up no id.
    EXPECT_EQ(g_SequenceTrackIdCounter, first + 3);
}

TEST(SequenceTrackTest, EachTypeHasItsClassAndOnlyKeyedKindsHaveAStore) {
    // The numbers left out between 1 and 19 are 12, 15 and 16, which the test above expects to be
    // refused.
    for (int32_t type : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 14, 17, 18, 19}) {
        CSequenceBaseTrack* track = SequenceTrack_Create(type);
        ASSERT_NE(track, nullptr) << type;
        EXPECT_EQ(track->m_type, type);
        EXPECT_EQ(track->m_objectKind, OBJECT_KIND_SEQUENCE_TRACK);
        // The structural kinds form one unbroken run of numbers, so a range test picks them out.
        // Comparing the two bools below checks both directions: a structural track must have no
        // store and another kind must have one.
        const bool structural = type >= TRACK_CLIP_MASK && type <= TRACK_GROUP;
        EXPECT_EQ(track->GetKeyframeStore() == nullptr, structural) << type;
    }
}

TEST(SequenceTrackTest, LinksResolveThroughTheRegistryAndAMissingTargetLeavesTheTrackUnlinked) {
    CSequenceBaseTrack* target = SequenceTrack_Create(TRACK_REAL);
    CSequenceBaseTrack* linked = SequenceTrack_Create(TRACK_REAL);
    // The link holds the target's id and no pointer, so it is looked up in the registry when it is
    // followed.
    linked->AddTag(new TagLink(target->m_id));
    EXPECT_EQ(SequenceTrack_GetLinkedTrack(linked), target);
    EXPECT_EQ(SequenceTrack_GetLinkEnd(linked), target);

    CSequenceBaseTrack* dangling = SequenceTrack_Create(TRACK_REAL);
    // An id 1000 past the counter has not been handed out, so the lookup finds nothing. The linked
    // track is then null, while the link end falls back to the track itself; callers of the latter
    // get null just for a null start.
    dangling->AddTag(new TagLink(g_SequenceTrackIdCounter + 1000));
    EXPECT_EQ(SequenceTrack_GetLinkedTrack(dangling), nullptr);
    EXPECT_EQ(SequenceTrack_GetLinkEnd(dangling), dangling);
    EXPECT_EQ(SequenceTrack_GetLinkEnd(nullptr), nullptr);
}

TEST(SequenceTrackTest, ALinkChainThatComesBackStops) {
    CSequenceBaseTrack* a = SequenceTrack_Create(TRACK_BOOL);
    CSequenceBaseTrack* b = SequenceTrack_Create(TRACK_BOOL);
    CSequenceBaseTrack* c = SequenceTrack_Create(TRACK_BOOL);
    a->AddTag(new TagLink(b->m_id));
    b->AddTag(new TagLink(a->m_id));
    // The chain runs a -> b -> a, and the walk stops at b, the last track before it would return
    // to its start.
    EXPECT_EQ(SequenceTrack_GetLinkEnd(a), b);
    // A loop that the start is not part of: b -> c -> b.
    b->AddTag(new TagLink(c->m_id));
    c->AddTag(new TagLink(b->m_id));
    // From a the walk goes a -> b -> c -> b and never meets a again, so looking out for the start
    // alone would not end it. The check is that the call returns with some track; which one is
    // left open.
    EXPECT_NE(SequenceTrack_GetLinkEnd(a), nullptr);
    // A link to a track of another kind leaves the keys with the track.
    CSequenceBaseTrack* text = SequenceTrack_Create(TRACK_TEXT);
    CSequenceBaseTrack* toText = SequenceTrack_Create(TRACK_BOOL);
    toText->AddTag(new TagLink(text->m_id));
    EXPECT_EQ(SequenceTrack_GetLinkedTrack(toText), text);
    // The two lookups differ here. GetLinkedTrack returns the target whatever its kind, but
    // GetLinkEnd moves on just to a track of the same kind, because the keys of a text track are
    // no use to a bool track.
    EXPECT_EQ(SequenceTrack_GetLinkEnd(toText), toText);
    // A track linked to itself is its own end.
    c->AddTag(new TagLink(c->m_id));
    // The new link takes the place of c's link to b, since a track holds one tag per kind. The
    // chain is now c -> c.
    EXPECT_EQ(SequenceTrack_GetLinkEnd(c), c);
}

TEST(SequenceTrackTest, TagsSayVisibleAndEnabledAndOneTagPerKind) {
    CSequenceBaseTrack* track = SequenceTrack_Create(TRACK_GROUP);
    EXPECT_TRUE(track->IsVisible());
    EXPECT_TRUE(track->IsEnabled());
    track->AddTag(new TagInvisible());
    track->AddTag(new TagDisable());
    // The second disable tag must not pile up on the first: below, one removal is enough to enable
    // the track again, and a second removal finds nothing and returns false.
    track->AddTag(new TagDisable());
    EXPECT_FALSE(track->IsVisible());
    EXPECT_FALSE(track->IsEnabled());
    EXPECT_TRUE(track->RemoveTag(TAG_DISABLE));
    EXPECT_FALSE(track->RemoveTag(TAG_DISABLE));
    EXPECT_TRUE(track->IsEnabled());
}

TEST(SequenceTrackTest, ClipMaskSubTracksAreReplacedInPlace) {
    auto* clip = static_cast<CSequenceClipMaskTrack*>(SequenceTrack_Create(TRACK_CLIP_MASK));
    CSequenceBaseTrack* other = SequenceTrack_Create(TRACK_GROUP);
    clip->InsertSubTrack(other);
    CSequenceBaseTrack* mask = SequenceTrack_Create(TRACK_CLIP_MASK_MASK);
    // No mask is present yet, so there is nothing to replace and the list becomes mask, other.
    clip->SetSubTrack(mask, TRACK_CLIP_MASK_MASK);
    EXPECT_EQ(clip->m_pFirstSubTrack, mask) << "with none, the new one goes in front";
    EXPECT_EQ(mask->m_pNext, other);
    EXPECT_EQ(mask->m_pParent, clip);
    CSequenceBaseTrack* subject = SequenceTrack_Create(TRACK_CLIP_MASK_SUBJECT);
    clip->SetSubTrack(subject, TRACK_CLIP_MASK_SUBJECT); // order: subject, mask, other

    CSequenceBaseTrack* again = SequenceTrack_Create(TRACK_CLIP_MASK_MASK);
    // The list is subject, mask, other, so the mask being replaced sits in the middle. The new one
    // must take over its neighbours on both sides and not move to the front.
    clip->SetSubTrack(again, TRACK_CLIP_MASK_MASK);
    std::vector<CSequenceBaseTrack*> order;
    for (CSequenceBaseTrack* t = clip->m_pFirstSubTrack; t != nullptr; t = t->m_pNext) order.push_back(t);
    EXPECT_EQ(order, (std::vector<CSequenceBaseTrack*>{subject, again, other}));
    // The loop above follows m_pNext alone, so the backward links need checks of their own. The
    // replaced mask must end up with neither link, or a walk from it would still lead into the
    // list.
    EXPECT_EQ(again->m_pPrev, subject);
    EXPECT_EQ(other->m_pPrev, again);
    EXPECT_EQ(mask->m_pNext, nullptr);
    EXPECT_EQ(mask->m_pPrev, nullptr);

    // Null removes the sub-track of that type without a replacement. The subject was the head, so
    // the head moves to the next track, whose backward link has to be cleared.
    clip->SetSubTrack(nullptr, TRACK_CLIP_MASK_SUBJECT);
    EXPECT_EQ(clip->m_pFirstSubTrack, again);
    EXPECT_EQ(again->m_pPrev, nullptr);
}

TEST(SequenceTrackTest, AudioEffectSubTypesNameTheirEffects) {
    EXPECT_EQ(AudioEffectTrack_EffectType(35), 0);
    EXPECT_EQ(AudioEffectTrack_EffectType(36), 11);
    EXPECT_EQ(AudioEffectTrack_EffectType(37), 1);
    EXPECT_EQ(AudioEffectTrack_EffectType(45), 6);
    // 34 and 46 lie directly outside the sub-types 35 and 45 tested above. A number without an
    // effect gives -1, because 0 is itself an effect type.
    for (uint32_t other : {0u, 34u, 46u, 50u}) EXPECT_EQ(AudioEffectTrack_EffectType(other), -1) << other;
}

TEST(ParameterTrackTest, RealPointsAndValues) {
    // A key of length 1 gives one point, a longer or stretched one gives two with the same value.
    // In the second case the keys give (0, 2), (4, 2) and (10, 6), so position 7 is half way from
    // 4 to 10: 2 + 0.5 * 4 = 4. A stretched last key ends one frame past the sequence length: 60 +
    // 1 = 61.
    struct Case {
        const char* what;
        std::vector<KeySpec> keys;
        // With 0 a value holds until the next point, so position 7 gives 2 where 1 gives 4. The
        // points themselves are the same in both cases.
        int32_t interpolation;
        std::vector<Point> points;
        std::vector<Point> values; // position -> value
    } cases[] = {
        {"one key holds everywhere", {Plain(10, 1, 5)}, 1, {{10, 5}}, {{0, 5}, {10, 5}, {30, 5}}},
        {"two keys interpolate",
         {Plain(0, 4, 2), Plain(10, 1, 6)},
         1,
         {{0, 2}, {4, 2}, {10, 6}},
         {{2, 2}, {7, 4}, {20, 6}}},
        {"without interpolation a value holds",
         {Plain(0, 4, 2), Plain(10, 1, 6)},
         0,
         {{0, 2}, {4, 2}, {10, 6}},
         {{7, 2}}},
        {"a stretched last key runs past the end", {Plain(50, 1, 3, true)}, 1, {{50, 3}, {61, 3}}, {{55, 3}}},
        {"a stretched key runs to the next",
         {Plain(10, 1, 3, true), Plain(20, 1, 7)},
         1,
         {{10, 3}, {20, 3}, {20, 7}},
         {{15, 3}}},
    };
    for (const Case& c : cases) {
        auto* track = new CSequenceRealTrack();
        track->m_interpolation = c.interpolation;
        for (const KeySpec& k : c.keys) AddKey<CSequenceRealTrack, CRealTrackKey>(track, k);
        // The values are read before the points, because the first evaluation is what fills the
        // cache that PointsOf copies.
        for (const Point& v : c.values)
            EXPECT_FLOAT_EQ(RealAt(track, v.position), v.value) << c.what << " at " << v.position;
        const std::vector<Point> points = PointsOf(track, 0);
        // This has to be an ASSERT: the loop below indexes both lists with the same i.
        ASSERT_EQ(points.size(), c.points.size()) << c.what;
        for (size_t i = 0; i < points.size(); ++i) {
            EXPECT_FLOAT_EQ(points[i].position, c.points[i].position) << c.what << " point " << i;
            EXPECT_FLOAT_EQ(points[i].value, c.points[i].value) << c.what << " point " << i;
        }
    }
}

TEST(ParameterTrackTest, ColourKeysEndAFrameEarlyAndScaleCurves) {
    auto* colour = new CSequenceColorTrack();
    // The key is stretched up to the next one at 20. A real key in that place ends at 20, a colour
    // key at 20 - 1 = 19, so the points lie at 10, 19 and 20.
    AddKey<CSequenceColorTrack, CColorTrackKey>(colour, {10, 1, true, 0, 0xFF000000u, nullptr, -1});
    AddKey<CSequenceColorTrack, CColorTrackKey>(colour, {20, 1, false, 0, 0xFF000000u, nullptr, -1});
    uint32_t out = 0;
    ASSERT_TRUE(colour->Evaluate(0, &out, 10, 60));
    const std::vector<Point> points = PointsOf(colour, 0);
    ASSERT_EQ(points.size(), 3u);
    EXPECT_FLOAT_EQ(points[1].position, 19);

    auto* curved = new CSequenceColorTrack();
    // The curve's end at 1 maps to 10 + 1 * 20 = 30, with no frame taken off here. Its value is
    // divided by 255, so a colour curve counts in byte steps while the cached points run from 0 to
    // 1.
    AddKey<CSequenceColorTrack, CColorTrackKey>(curved, {10, 20, false, 0, 0, RisingCurve(), -1});
    ASSERT_TRUE(curved->Evaluate(0, &out, 10, 60));
    const std::vector<Point> scaled = PointsOf(curved, 0);
    ASSERT_EQ(scaled.size(), 2u);
    EXPECT_FLOAT_EQ(scaled[1].position, 30);
    EXPECT_FLOAT_EQ(scaled[1].value, 1.0f / 255.0f);
}

TEST(ParameterTrackTest, AColourComesBackAsItWasStored) {
    auto* track = new CSequenceColorTrack();
    // Four different bytes, so a component that is swapped, lost or rounded on the way to the
    // cached points and back shows up in the result.
    const uint32_t colour = 128u << 24 | 64u << 16 | 32u << 8 | 16u;
    AddKey<CSequenceColorTrack, CColorTrackKey>(track, {0, 1, false, 0, colour, nullptr, -1});
    uint32_t out = 0;
    ASSERT_TRUE(track->Evaluate(0, &out, 0, 60));
    EXPECT_EQ(out, colour);
}

TEST(ParameterTrackTest, AColourCurveBelowZeroGivesTheByteZero) {
    auto* track = new CSequenceColorTrack();
    CAnimCurve* curve = RisingCurve();
    curve->m_pChannels[0]->m_pPoints[0]->m_value = -100.0f; // runs from -100 up to 1
    // The line above writes the field directly, so the change has to be announced by hand.
    curve->m_pChannels[0]->m_pPoints[0]->MarkChanged();
    AddKey<CSequenceColorTrack, CColorTrackKey>(track, {0, 10, false, 0, 0, curve, -1});
    // Starting from all ones shows that the zero was written by the call. At position 0 the curve
    // gives -100, and C++ leaves the conversion of such a negative float to an unsigned type
    // undefined, so it has to be held at 0 first.
    uint32_t out = 0xFFFFFFFFu;
    ASSERT_TRUE(track->Evaluate(0, &out, 0, 60));
    EXPECT_EQ(out, 0u);
}

TEST(ParameterTrackTest, CurveKeysSpreadTheCurveOverTheKey) {
    auto* track = new CSequenceRealTrack();
    track->m_interpolation = 1;
    AddKey<CSequenceRealTrack, CRealTrackKey>(track, {10, 20, false, 0, 0, RisingCurve(), -1});
    // The key covers 10 to 30, so position 20 is half way along the curve: (20 - 10) / 20 = 0.5.
    EXPECT_FLOAT_EQ(RealAt(track, 20), 0.5f);
    const std::vector<Point> points = PointsOf(track, 0);
    ASSERT_EQ(points.size(), 2u);
    EXPECT_FLOAT_EQ(points[0].position, 10);
    EXPECT_FLOAT_EQ(points[0].value, 0);
    EXPECT_FLOAT_EQ(points[1].position, 30);
    EXPECT_FLOAT_EQ(points[1].value, 1);
}

TEST(ParameterTrackTest, AMissingCurveIsReportedAndAddsNothing) {
    RecordingConsoles consoles;
    auto* track = new CSequenceRealTrack();
    // An index past the table's capacity cannot belong to a curve, however many the other tests
    // have made.
    const int32_t beyond = g_AnimCurveTable.m_capacity + 5;
    AddKey<CSequenceRealTrack, CRealTrackKey>(track, {10, 20, false, 4, 0, nullptr, beyond});
    AddKey<CSequenceRealTrack, CRealTrackKey>(track, Plain(40, 1, 9));
    // The key at 10 adds no point, not even one from its own value 4. The key at 40 is then the
    // sole source, and its 9 holds at position 0 as well. The message appears once because the
    // points are built once.
    EXPECT_FLOAT_EQ(RealAt(track, 0), 9);
    EXPECT_EQ(consoles.Text(), "Could not find anim curve.\n");
    EXPECT_EQ(PointsOf(track, 0).size(), 1u);
}

TEST(ParameterTrackTest, AChannelBuildsTheChannelsBelowItAndTheCacheIsRebuiltOnlyOnAChange) {
    auto* track = new CSequenceRealTrack();
    // The key goes on channel 3 with nothing on 0 to 2, yet evaluating channel 3 builds all four:
    // both the channel count and the rebuild count become 4.
    AddKey<CSequenceRealTrack, CRealTrackKey>(track, Plain(0, 1, 1), 3);
    EXPECT_FLOAT_EQ(RealAt(track, 0, 60, 3), 1);
    EXPECT_EQ(track->m_channelCount, 4);
    EXPECT_EQ(track->RebuildCount(), 4);

    RealAt(track, 0, 60, 3);
    RealAt(track, 0, 60, 3);
    EXPECT_EQ(track->RebuildCount(), 4) << "no change, no rebuild";

    AddKey<CSequenceRealTrack, CRealTrackKey>(track, Plain(10, 1, 5), 3);
    EXPECT_FLOAT_EQ(RealAt(track, 10, 60, 3), 5);
    RealAt(track, 10, 60, 3);
    // Four channels were built at first and four again after the new key, which makes 8. The
    // second evaluation at 10 finds the cache current and adds nothing.
    EXPECT_EQ(track->RebuildCount(), 8) << "one key change rebuilds every built channel once";
}

// A script's write to a key's data after the track has built its points: the next evaluation must
// give what the written key gives (the points rebuilt), not what the points held before.
TEST(ParameterTrackTest, AKeyWrittenAfterItsTrackWasEvaluatedIsWhatTheTrackGivesNext) {
    // The asset curve a key may name: one linear channel from (0, 0) to (1, 1), made a table asset.
    CAnimCurve* asset = AnimCurve_Create();
    CAnimCurve* rising = RisingCurve();
    asset->SetChannels(rising->m_pChannels, 1);
    struct Case {
        const char* what;
        KeySpec key; // frame 0, length 20: position 10 is half way through it
        // Each write goes through StructWrite, as a script's would, and not to the C++ field. The
        // last one changes the asset curve and leaves the key itself untouched, so a track must
        // notice changes in a curve it merely names by index.
        std::function<void(CRealTrackKey*)> write;
        float before, after; // the value at position 10
    } cases[] = {
        {"a plain value", Plain(0, 20, 5), [](CRealTrackKey* k) { StructWrite(k, "value", Real(9)); }, 5, 9},
        {"an embedded curve given to a plain key", Plain(0, 20, 5),
         [](CRealTrackKey* k) { StructWrite(k, "curve", ObjectOf(RisingCurve())); }, 5, 0.5f},
        {"an asset curve given to a plain key", Plain(0, 20, 5),
         [asset](CRealTrackKey* k) { StructWrite(k, "curve", Real(asset->m_index)); }, 5, 0.5f},
        {"a plain value given to a curve key",
         {0, 20, false, 5, 0, RisingCurve(), -1},
         [](CRealTrackKey* k) { StructWrite(k, "value", Real(7)); },
         0.5f,
         7},
        {"its embedded curve's end point raised",
         {0, 20, false, 5, 0, RisingCurve(), -1},
         [](CRealTrackKey* k) {
             // With the end at 3, half way along the curve gives 0.5 * 3 = 1.5. In the asset case
             // below an end at 5 gives 2.5.
             StructWrite(k->m_pEmbeddedCurve->m_pChannels[0]->m_pPoints[1], "value", Real(3));
         },
         0.5f,
         1.5f},
        {"its asset curve's end point raised",
         {0, 20, false, 5, 0, nullptr, asset->m_index},
         [asset](CRealTrackKey*) { StructWrite(asset->m_pChannels[0]->m_pPoints[1], "value", Real(5)); },
         0.5f,
         2.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The asset is shared by the cases and one of them raises its end to 5, so the end is put
        // back to 1 before each case.
        StructWrite(asset->m_pChannels[0]->m_pPoints[1], "value", Real(1));
        auto* track = new CSequenceRealTrack();
        track->m_interpolation = 1;
        AddKey<CSequenceRealTrack, CRealTrackKey>(track, c.key);
        // This evaluation is more than a check of the start value: it fills the cache that the
        // write below has to make out of date.
        EXPECT_FLOAT_EQ(RealAt(track, 10), c.before);
        c.write(*track->Keys()->m_ppKeys[0]->m_pChannelMap->Find(0));
        EXPECT_FLOAT_EQ(RealAt(track, 10), c.after);
    }
    AnimCurve_Destroy(asset);

    auto* colour = new CSequenceColorTrack();
    AddKey<CSequenceColorTrack, CColorTrackKey>(colour, {0, 20, false, 0, 0xFF000000u, nullptr, -1});
    uint32_t out = 0;
    ASSERT_TRUE(colour->Evaluate(0, &out, 10, 60));
    EXPECT_EQ(out, 0xFF000000u);
    // The colour passes through a double, which holds every 32-bit integer exactly, so no bits are
    // lost.
    StructWrite(*colour->Keys()->m_ppKeys[0]->m_pChannelMap->Find(0), "colour", Real(double(0x11223344)));
    ASSERT_TRUE(colour->Evaluate(0, &out, 10, 60));
    EXPECT_EQ(out, 0x11223344u) << "a colour written";
}

TEST(ParameterTrackTest, ADisabledTrackGivesNothingUntilItIsEnabled) {
    auto* track = new CSequenceRealTrack();
    float out = -1.0f;
    EXPECT_FALSE(track->Evaluate(0, &out, 0, 60)) << "no keys";
    AddKey<CSequenceRealTrack, CRealTrackKey>(track, Plain(0, 1, 4));
    track->AddTag(new TagDisable());
    EXPECT_FALSE(track->Evaluate(0, &out, 0, 60));
    // A refused evaluation leaves the caller's output as it was.
    EXPECT_EQ(out, -1.0f);
    track->RemoveTag(TAG_DISABLE);
    EXPECT_FLOAT_EQ(RealAt(track, 0), 4);
    // The track is enabled and has a key by now, so it is the null output that makes this call
    // return false.
    EXPECT_FALSE(track->EvaluateChannel(0, nullptr, 0, 60));
}

TEST(ParameterTrackTest, AudioEffectChannelsStartFromTheParameterDefaults) {
    // A bitcrusher: row 0 bypass (default 0), row 1 gain (default 1), row 2 factor (default 20, an
    // integer parameter).
    struct Case {
        int32_t channel, interpolation;
        // The keys are 4 at 10 and 8 at 20, with the default standing at 0. Gain at 5 is half way
        // from 1 to 4, so 2.5. Bypass holds its value even with interpolation on: 0 at 5 and 4 at
        // 15. The integer factor at 13 would be 4 + 0.3 * 4 = 5.2 and comes out as 5.
        float x, expected;
    } cases[] = {
        {1, 1, 5, 2.5f}, {0, 1, 5, 0}, {0, 1, 15, 4}, {1, 1, 15, 6},
        {2, 1, 13, 5},   {1, 0, 5, 1}, {1, 0, 15, 4}, {1, 1, 25, 8},
    };
    for (const Case& c : cases) {
        auto* track = new CSequenceAudioEffectTrack();
        // The sub-type selects the effect whose parameters supply the defaults.
        track->m_subType = 35;
        track->m_interpolation = c.interpolation;
        AddKey<CSequenceAudioEffectTrack, CAudioEffectTrackKey>(track, Plain(10, 1, 4), c.channel);
        AddKey<CSequenceAudioEffectTrack, CAudioEffectTrackKey>(track, Plain(20, 1, 8), c.channel);
        EXPECT_FLOAT_EQ(RealAt(track, c.x, 60, c.channel), c.expected)
            << "channel " << c.channel << " interpolation " << c.interpolation << " at " << c.x;
    }
}

// The node fields of one sub-track are filled by evaluating its channels together: each output must be
// what that channel gives alone through Evaluate, bit for bit, and an output whose channel gives
// nothing keeps its value.
TEST(ParameterTrackTest, ChannelsEvaluatedTogetherGiveWhatEachGivesAlone) {
    struct Case {
        const char* name;
        // Called twice per case to get two equal tracks, so that the points built for one way of
        // evaluating cannot help the other. The lambdas capture nothing and so convert to a plain
        // function pointer, for which they must state the base class as their return type.
        CSequenceParameterTrack* (*make)();
        int32_t count;
    } cases[] = {
        {"two real channels with their own keys",
         []() -> CSequenceParameterTrack* {
             auto* t = new CSequenceRealTrack();
             t->m_interpolation = 1;
             AddKey<CSequenceRealTrack, CRealTrackKey>(t, Plain(0, 1, 4), 0);
             AddKey<CSequenceRealTrack, CRealTrackKey>(t, Plain(10, 1, 8), 0);
             AddKey<CSequenceRealTrack, CRealTrackKey>(t, Plain(5, 1, 2), 1);
             AddKey<CSequenceRealTrack, CRealTrackKey>(t, Plain(20, 1, 6), 1);
             return t;
         },
         2},
        {"a second channel without keys",
         []() -> CSequenceParameterTrack* {
             auto* t = new CSequenceRealTrack();
             AddKey<CSequenceRealTrack, CRealTrackKey>(t, Plain(0, 1, 4), 0);
             return t;
         },
         2},
        {"a disabled track",
         []() -> CSequenceParameterTrack* {
             auto* t = new CSequenceRealTrack();
             AddKey<CSequenceRealTrack, CRealTrackKey>(t, Plain(0, 1, 4), 0);
             t->AddTag(new TagDisable());
             return t;
         },
         2},
        {"audio-effect channels from their defaults",
         []() -> CSequenceParameterTrack* {
             auto* t = new CSequenceAudioEffectTrack();
             t->m_subType = 35;
             t->m_interpolation = 1;
             AddKey<CSequenceAudioEffectTrack, CAudioEffectTrackKey>(t, Plain(10, 1, 4), 1);
             AddKey<CSequenceAudioEffectTrack, CAudioEffectTrackKey>(t, Plain(12, 1, 5), 2);
             return t;
         },
         3},
        {"a colour track, packed",
         []() -> CSequenceParameterTrack* {
             auto* t = new CSequenceColorTrack();
             KeySpec s = Plain(0, 1, 0);
             s.colour = 0x80402010u;
             AddKey<CSequenceColorTrack, CColorTrackKey>(t, s, 0);
             return t;
         },
         2},
    };
    // The positions lie before the start, on keys, between keys and past the last key.
    const float kHeads[] = {-5.0f, 0.0f, 5.5f, 10.0f, 13.0f, 25.0f};
    for (const Case& c : cases) {
        CSequenceParameterTrack* alone = c.make();
        CSequenceParameterTrack* together = c.make();
        for (float x : kHeads) {
            // Each output starts with its own value, so one that was left alone can be told from
            // one that was written or mixed up with its neighbour. The results of Evaluate can be
            // ignored for the same reason.
            float expected[3] = {-7.0f, -8.0f, -9.0f}, got[3] = {-7.0f, -8.0f, -9.0f};
            for (int32_t ch = 0; ch < c.count; ++ch) alone->Evaluate(ch, &expected[ch], x, 60.0f);
            float* outputs[3] = {&got[0], &got[1], &got[2]};
            together->EvaluateChannels(c.count, outputs, x, 60.0f);
            // Goes over all three outputs even when the case asks for two: the third must still
            // hold -9.
            for (int32_t ch = 0; ch < 3; ++ch) {
                uint32_t want = 0, have = 0;
                // The raw bits are compared because the colour track puts a packed colour in the
                // float's place, and because float equality would take 0 and -0 for the same.
                std::memcpy(&want, &expected[ch], 4);
                std::memcpy(&have, &got[ch], 4);
                EXPECT_EQ(have, want) << c.name << ", channel " << ch << " at " << x;
            }
        }
    }
}

class TrackCollectorTest : public SequenceCollectorFixture {};

TEST_F(TrackCollectorTest, ASequenceKeepsItsTrackTreeAliveAndLetsItGoWithIt) {
    // The tree is built in steps with a collection after most of them, so that a new object must
    // be found through an owner that has already been through a collection. Each object is
    // attached before the next collection runs.
    CSequence* sequence = Sequence_Add();
    auto* group = SequenceTrack_Create(TRACK_GROUP);
    sequence->InsertTrack(group);
    GC_CollectAll();
    auto* real = new CSequenceRealTrack();
    real->m_interpolation = 1;
    group->InsertSubTrack(real);
    GC_CollectAll();
    AddKey<CSequenceRealTrack, CRealTrackKey>(real, {0, 10, false, 0, 0, RisingCurve(), -1});
    GC_CollectAll();
    auto* target = new CSequenceRealTrack();
    sequence->InsertTrack(target);
    auto* linked = new CSequenceRealTrack();
    linked->AddTag(new TagLink(target->m_id));
    group->InsertSubTrack(linked);
    CAnimCurve* owned = AnimCurve_Create();
    real->AddOwnedResource(owned);
    GC_CollectAll();
    Keyframe<CRealTrackKey*>* key = real->Keys()->m_ppKeys[0];
    CRealTrackKey* data = *key->m_pChannelMap->Find(0);
    // The watches follow the whole chain from the group through its sub-track, key store, keyframe
    // and key data down to the embedded curve, and add the linked pair and the owned curve. A link
    // the collector fails to follow shows up as the object that died.
    AliveWatch groupAlive(group), realAlive(real), storeAlive(real->m_pKeyframes), keyAlive(key),
        dataAlive(data), curveAlive(data->m_pEmbeddedCurve), targetAlive(target), linkedAlive(linked),
        ownedAlive(owned);
    const std::vector<const AliveWatch*> all = {&groupAlive,  &realAlive,   &storeAlive,
                                                &keyAlive,    &dataAlive,   &curveAlive,
                                                &targetAlive, &linkedAlive, &ownedAlive};
    GC_CollectAll();
    for (const AliveWatch* w : all) EXPECT_TRUE(w->Alive());
    EXPECT_FLOAT_EQ(RealAt(real, 5), 0.5f);

    // Saved now, because the track is gone by the time its id is looked up.
    const int32_t realId = real->m_id;
    Sequence_Destroy(sequence);
    GC_CollectAll();
    // The owned curve left the table's roots while its track was freed: the next collection takes it.
    GC_CollectAll();
    for (const AliveWatch* w : all) EXPECT_FALSE(w->Alive());
    EXPECT_EQ(SequenceTrackRegistry()->Find(realId), nullptr) << "a freed track leaves the registry";
    EXPECT_FALSE(AnimCurve_ContainsObject(owned)) << "and takes its owned curves out of the table";
}

} // namespace

} // namespace sequence_tracks_test
