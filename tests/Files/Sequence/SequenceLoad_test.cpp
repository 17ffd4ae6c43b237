// The sequence and animation-curve chunks read from an assembled game: every track model, tags, owned
// and embedded curves, each key type's channel record, message and moment keys, event bindings, empty
// record slots; damaged records as load errors; and a sprite's own sequence animating under the
// runner.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Files/Code/GameImage.h"
#include "Files/Sequence/AnimCurve.h"
#include "Files/Sequence/Sequence.h"
#include "Files/Sequence/Sequence_Manager.h"
#include "Files/Sequence/Sequence_Tracks.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Value/JS_Object.h"
#include "support/AssembledGameFixture.h"
#include "support/GameImage.h"
#include "support/GamePassesFixture.h"
#include "support/TextChecks.h"

namespace sequence_load_test {

namespace {

// @LINK is replaced by the id the "real" track gets (the fourth track constructed by the load).
const char* const kGame = R"(
.project "sequences"
.fps 30
.lastid 100001
.var steps global
.varcounts 1 0 0
.tpag 0

.code Moment
    exit.i
.script scr_moment Moment

.code Step
    push.v global.$steps$
    push.i.e 1
    conv.i.v
    add.v.v
    pop.v.v global.$steps$
    push.v self.$image_index$
    push.v global.$steps$
    push.s "step {0} image {1}"
    conv.s.v
    call.i show_debug_message 3
    popz.v
    exit.i

.code Create
    push.i.e 0
    conv.i.v
    pop.v.v global.$steps$
    exit.i

.animcurve curve_a
.curvechannel ch 0 16
.curvepoint 0 0
.curvepoint 1 1
.animcurveempty

.sequence seq_all length=60 mode=1 speed=15 speedtype=1 origin=3:4 volume=0.5 size=320:200
.seqmessage 59.9999 0 "near_end" "again"
.seqmessage 59.9 0 "kept"
.track GraphicTrack graphic
.key 0 1
.keychannel 0 3
.trackend
.track AudioTrack audio
.key 0 5
.keychannel 0 1 -1 2
.track AudioEffectTrack delay subtype=37 interpolation=1
.key 0 1
.keychannel 1 0.5 0 -1
.trackend
.trackend
.track RealTrack real interpolation=1
.tracktag 1
.tracktag 7
.trackresource Other
.trackresource MVAnimCurve
.curvechannel owned 0 16
.curvepoint 0 0
.curvepoint 1 2
.key 0 1
.keychannel 0 2.5 0 -1
.key 10 4
.keychannel 0 1.0 0 0
.trackend
.track ColourTrack colour
.key 0 1
.keychannel 0 0xFF102040 1 -1 curve
.curvechannel - 1 8
.curvepoint 0 0
.curvepoint 0.5 128
.curvepoint 1 255
.keychannel 1 0x80000000 0 -1
.trackend
.track BoolTrack bool
.key 0 1
.keychannel 0 0x100
.trackend
.track StringTrack string
.key 0 1
.keychannel 0 "hello"
.trackend
.track SequenceTrack nested
.key 0 1
.keychannel 0 1
.trackend
.track ClipMaskTrack clip
.track ClipMask_Mask mask
.trackend
.track ClipMask_Subject subject
.trackend
.trackend
.track GroupTrack group
.trackend
.track SpriteFramesTrack frames
.key 0 10
.keychannel 0 2
.key 10 10
.keychannel 0 6
.trackend
.track InstanceTrack inst
.key 0 1
.keychannel 0 0
.trackend
.track TextTrack text
.key 0 1
.keychannel 0 "words" 1 0x102 0
.trackend
.track ParticleTrack parts
.key 0 1
.keychannel 0 0
.trackend
.track AudioEffectTrack bus subtype=34
.trackend
.track RealTrack linked interpolation=0
.tracktag 0 @LINK
.key 20 1
.keychannel 0 9.0 0 -1
.trackend
.seqevent 3 scr_moment
.seqevent -1 scr_moment
.seqevent 4 -
.seqevent 5 ""
.seqmoment 59.9999 0 3 scr_moment
.sequenceempty

.sprite spr_seq 8 8 version=2 frames=0:0:0:0:0:0:0:0
.sequence - sprite length=20 speed=1 speedtype=1
.track SpriteFramesTrack frames
.key 0 10
.keychannel 0 2
.key 10 10
.keychannel 0 6
.trackend

.object obj_seq sprite=0
.event 0 0 Create
.event 3 0 Step
.room rm_main width=64 height=64 speed=30
.instance 8 8 0 100001
.rooms 0
)";

bool Has(const std::string& text, const std::string& piece) {
    return text.find(piece) != std::string::npos;
}

// Puts the wanted track id in place of the one @LINK mark. The id cannot be written into the text
// beforehand, because track ids come from a counter that runs on from one load to the next.
std::string Fixture(int32_t linkTarget) {
    std::string source = kGame;
    const size_t at = source.find("@LINK");
    source.replace(at, 5, std::to_string(linkTarget));
    return source;
}

// Looks along one level of the track list and does not go down into sub-tracks. Tracks without a
// name are passed over, and null is returned if none matches.
CSequenceBaseTrack* Named(CSequenceBaseTrack* first, const char* name) {
    for (CSequenceBaseTrack* t = first; t != nullptr; t = t->m_pNext)
        if (t->m_pName != nullptr && std::strcmp(t->m_pName, name) == 0) return t;
    return nullptr;
}

// The cast is unchecked, so K must be the key type of the track the store came from, and the key
// index must be in range. A channel the keyframe does not hold gives null.
template <class K> K* DataOf(IKeyframeStore* store, int32_t key, int32_t channel) {
    auto* typed = static_cast<CKeyFrameStore<K*>*>(store);
    K** found = typed->m_ppKeys[key]->m_pChannelMap->Find(channel);
    return found != nullptr ? *found : nullptr;
}

// The load lets go of the shared prototypes: the structs it makes get their own, forgotten again after
// it so that later tests make theirs anew.
class SequenceLoadTest : public GamePassesFixture {
protected:
    void SetUp() override {
        GamePassesFixture::SetUp();
        JS_ForgetSharedPrototypes();
    }
    // The loaded sprite holds a sequence of its own that is not in the sequence table, so the
    // sprites are freed as well as the tables being shut down.
    void TearDown() override {
        Sprite_FreeAll();
        Sequence_Shutdown();
        GamePassesFixture::TearDown();
        JS_ForgetSharedPrototypes();
    }
    bool LoadFixture() {
        // The counter holds the id of the next track to be made, so it has to be read before the
        // load moves it on. Tracks are built in file order with sub-tracks counted: graphic gets
        // base, audio base + 1, its delay base + 2 and real base + 3, which is the id put in for
        // @LINK.
        const int32_t base = g_SequenceTrackIdCounter;
        const std::string game = AssembledGameData(Fixture(base + 3));
        EXPECT_FALSE(game.empty());
        return Load(std::vector<uint8_t>(game.begin(), game.end()));
    }
};

TEST_F(SequenceLoadTest, EveryPartOfTheRecordsIsRead) {
    ASSERT_TRUE(LoadFixture()) << GameData_GetError();
    // The named sequence and the empty slot after it. The sprite's own sequence is not counted,
    // since it stays out of the table.
    ASSERT_EQ(g_SequenceManager.m_sequenceCount, 2);
    CSequence* s = Sequence_Get(0);
    ASSERT_NE(s, nullptr);
    ASSERT_NE(Sequence_Get(1), nullptr) << "an offset of 0 still takes its slot";
    EXPECT_EQ(Sequence_Get(1)->m_pFirstTrack, nullptr);
    EXPECT_TRUE(s->m_createdInIDE);

    struct Check {
        const char* what;
        bool ok;
    };
    // The fields are gathered in a table so that one wrong value is reported by name and the rest
    // are still checked. The name is tested for null first, because building a string from null is
    // not allowed.
    const std::vector<Check> head = {
        {"name", s->m_pName != nullptr && std::string(s->m_pName) == "seq_all"},
        {"mode", s->m_playbackMode == 1},
        {"speed", s->m_playbackSpeed == 15.0f && s->m_playbackSpeedType == 1},
        {"length", s->m_length == 60.0f},
        {"origin", s->m_xOrigin == 3.0f && s->m_yOrigin == 4.0f},
        {"volume", s->m_volume == 0.5f},
        {"size", s->m_width == 320.0f && s->m_height == 200.0f},
    };
    for (const Check& c : head) EXPECT_TRUE(c.ok) << c.what;

    // Messages: one just short of the end sits on it, the other keeps its frame; both have length 0.
    auto* messages = s->m_pMessageStore;
    // The file lists the message at 59.9999 first, but that one is moved to 60 while 59.9 is too
    // far from the end and stays. The store sorts by frame, so "kept" is index 0 and "near_end"
    // index 1.
    ASSERT_EQ(messages->m_keyCount, 2);
    EXPECT_FLOAT_EQ(messages->m_ppKeys[0]->m_frame, 59.9f);
    EXPECT_EQ(messages->m_ppKeys[1]->m_frame, 60.0f);
    EXPECT_EQ(messages->m_ppKeys[0]->m_length, 0.0f);
    EXPECT_EQ(messages->m_ppKeys[1]->m_length, 0.0f);
    CMessageEventKey* near = DataOf<CMessageEventKey>(messages, 1, 0);
    ASSERT_NE(near, nullptr);
    ASSERT_EQ(near->m_eventCount, 2);
    EXPECT_STREQ(near->m_ppEvents[1], "again");
    // A moment with count 3 holds one function name.
    ASSERT_EQ(s->m_pMomentStore->m_keyCount, 1);
    // A moment just short of the end is moved onto it in the same way as a message.
    EXPECT_EQ(s->m_pMomentStore->m_ppKeys[0]->m_frame, 60.0f);
    EXPECT_STREQ(DataOf<CMomentEventKey>(s->m_pMomentStore, 0, 0)->m_pEventName, "scr_moment");

    // Bindings: named functions count; only an id other than -1 whose function exists is entered.
    EXPECT_EQ(s->m_eventBindingCount, 2);
    EXPECT_EQ(s->m_pEventBindings->Count(), 1);
    EXPECT_NE(s->m_pEventBindings->Find(3), nullptr);

    // Tracks come out in reverse file order.
    std::vector<std::string> names;
    // Each track read is put in front of those before it, so the list starts with "linked", the
    // last in the file. Sub-tracks such as the delay are not part of this level.
    for (CSequenceBaseTrack* t = s->m_pFirstTrack; t != nullptr; t = t->m_pNext) names.push_back(t->m_pName);
    EXPECT_EQ(names,
              (std::vector<std::string>{"linked", "bus", "parts", "text", "inst", "frames", "group", "clip",
                                        "nested", "string", "bool", "colour", "real", "audio", "graphic"}));
    // The last pointer has to stay on the first track read, which is now the end of the chain.
    EXPECT_EQ(s->m_pLastTrack, Named(s->m_pFirstTrack, "graphic"));
}

TEST_F(SequenceLoadTest, EachTrackKindGetsItsFieldsTagsCurvesAndKeys) {
    ASSERT_TRUE(LoadFixture()) << GameData_GetError();
    CSequenceBaseTrack* first = Sequence_Get(0)->m_pFirstTrack;
    // Pairs of track name and expected type number, the number kept as text so that both fit one
    // array of strings. The types are compared before the casts below, which depend on them.
    const char* const kinds[][2] = {{"graphic", "1"}, {"audio", "2"},   {"real", "3"},   {"colour", "4"},
                                    {"bool", "5"},    {"string", "6"},  {"nested", "7"}, {"clip", "8"},
                                    {"group", "11"},  {"frames", "13"}, {"inst", "14"},  {"text", "17"},
                                    {"parts", "18"},  {"bus", "19"}};
    for (const auto& k : kinds) {
        CSequenceBaseTrack* t = Named(first, k[0]);
        ASSERT_NE(t, nullptr) << k[0];
        EXPECT_EQ(t->m_type, std::stoi(k[1])) << k[0];
    }
    EXPECT_EQ(DataOf<CGraphicTrackKey>(Named(first, "graphic")->GetKeyframeStore(), 0, 0)->m_spriteIndex, 3);

    CSequenceBaseTrack* audio = Named(first, "audio");
    // The channel record 0 1 -1 2 is the channel, the sound, the emitter, where -1 means none, and
    // the playback mode.
    CAudioTrackKey* sound = DataOf<CAudioTrackKey>(audio->GetKeyframeStore(), 0, 0);
    EXPECT_EQ(sound->m_soundIndex, 1);
    EXPECT_EQ(sound->m_emitterIndex, -1);
    EXPECT_EQ(sound->m_playbackMode, 2);
    // An effect nested under the audio track in the file hangs below it as a sub-track, with its
    // parent set, and does not show up in the top-level list.
    auto* delay = static_cast<CSequenceAudioEffectTrack*>(audio->m_pFirstSubTrack);
    ASSERT_NE(delay, nullptr);
    EXPECT_EQ(delay->m_type, TRACK_AUDIO_EFFECT);
    EXPECT_EQ(delay->m_pParent, audio);
    EXPECT_EQ(delay->m_subType, 37u);
    EXPECT_EQ(delay->m_interpolation, 1);
    // The record is for channel 1, so looking up channel 0 on this key would give null.
    EXPECT_EQ(DataOf<CAudioEffectTrackKey>(delay->GetKeyframeStore(), 0, 1)->m_value, 0.5f);

    // Tags: invisible kept, an unknown kind skipped; the curve resource read, the other one 4 bytes.
    auto* real = static_cast<CSequenceRealTrack*>(Named(first, "real"));
    // Tag 1 hides the track and tag 7 is skipped without upsetting what follows. Being hidden does
    // not disable the track.
    EXPECT_FALSE(real->IsVisible());
    EXPECT_TRUE(real->IsEnabled());
    // The track lists two resources, and only the curve is kept as owned.
    ASSERT_EQ(real->m_ownedCount, 1);
    auto* owned = static_cast<CAnimCurve*>(real->m_ppOwned[0]);
    EXPECT_TRUE(AnimCurve_ContainsObject(owned)) << "an owned curve also enters the table";
    ASSERT_EQ(owned->m_channelCount, 1);
    EXPECT_STREQ(owned->m_pChannels[0]->m_pName, "owned");
    EXPECT_EQ(owned->m_pChannels[0]->m_pPoints[1]->m_value, 2.0f);
    // The linked track's key went into the real track's store; each keeps its own interpolation.
    auto* linked = static_cast<CSequenceRealTrack*>(Named(first, "linked"));
    // Tag 0 carries the id of another track. LoadFixture worked out that id for "real", so this
    // also shows that the ids were given out in the expected order.
    EXPECT_EQ(SequenceTrack_GetLinkedTrack(linked), real);
    EXPECT_EQ(linked->Keys()->m_keyCount, 0);
    // Two keys of its own at 0 and 10 and the linked track's key at 20. The linked track's own
    // store stays empty, so code walking its keys has to follow the link.
    ASSERT_EQ(real->Keys()->m_keyCount, 3);
    EXPECT_EQ(real->Keys()->m_ppKeys[2]->m_frame, 20.0f);
    EXPECT_EQ(real->m_interpolation, 1);
    EXPECT_EQ(linked->m_interpolation, 0);
    // The key at frame 10 names curve 0 of the table, which is curve_a, whereas the key at 0 has
    // its plain value of 2.5.
    EXPECT_EQ(DataOf<CRealTrackKey>(real->GetKeyframeStore(), 1, 0)->m_curveIndex, 0);

    // The embedded curve follows its colour key, and the next channel record starts after it.
    auto* colour = static_cast<CSequenceColorTrack*>(Named(first, "colour"));
    CColorTrackKey* tinted = DataOf<CColorTrackKey>(colour->GetKeyframeStore(), 0, 0);
    EXPECT_EQ(tinted->m_colour, 0xFF102040u);
    ASSERT_NE(tinted->m_pEmbeddedCurve, nullptr);
    EXPECT_FALSE(AnimCurve_ContainsObject(tinted->m_pEmbeddedCurve))
        << "a key's curve stays out of the table";
    EXPECT_EQ(tinted->m_pEmbeddedCurve->m_pName, nullptr);
    ASSERT_EQ(tinted->m_pEmbeddedCurve->m_channelCount, 1);
    EXPECT_EQ(tinted->m_pEmbeddedCurve->m_pChannels[0]->m_type, 1);
    EXPECT_EQ(tinted->m_pEmbeddedCurve->m_pChannels[0]->m_pointCount, 3);
    // The second channel record can be read correctly only if the curve before it, with its three
    // points, was consumed to the exact byte.
    EXPECT_EQ(DataOf<CColorTrackKey>(colour->GetKeyframeStore(), 0, 1)->m_colour, 0x80000000u);

    // The file holds 0x100, which is not zero as a whole but has a lowest byte of 0, so it reads
    // as false.
    EXPECT_FALSE(DataOf<CBoolTrackKey>(Named(first, "bool")->GetKeyframeStore(), 0, 0)->m_value)
        << "only the lowest byte counts";
    EXPECT_STREQ(DataOf<CStringTrackKey>(Named(first, "string")->GetKeyframeStore(), 0, 0)->m_pValue,
                 "hello");
    // The key stores the number of a sequence, here the empty slot 1, and not a pointer to it.
    EXPECT_EQ(DataOf<CSequenceTrackKey>(Named(first, "nested")->GetKeyframeStore(), 0, 0)->m_sequence, 1);
    CTextTrackKey* text = DataOf<CTextTrackKey>(Named(first, "text")->GetKeyframeStore(), 0, 0);
    EXPECT_STREQ(text->m_pText, "words");
    EXPECT_TRUE(text->m_wrap);
    // Vertical 1 in the second byte and horizontal 2 in the low byte, taken from the file as one
    // packed number.
    EXPECT_EQ(text->m_alignment, 0x102);

    // Sub-tracks are put in front: the subject (read last) comes first.
    CSequenceBaseTrack* clip = Named(first, "clip");
    ASSERT_NE(clip->m_pFirstSubTrack, nullptr);
    EXPECT_STREQ(clip->m_pFirstSubTrack->m_pName, "subject");
    EXPECT_STREQ(clip->m_pFirstSubTrack->m_pNext->m_pName, "mask");
    // A group with nothing inside has a null list and takes in none of the tracks that follow it.
    EXPECT_EQ(Named(first, "group")->m_pFirstSubTrack, nullptr);

    auto* frames = static_cast<CSequenceSpriteFramesTrack*>(Named(first, "frames"));
    // The image goes from 2 at frame 0 to 6 at frame 10, so halfway, at frame 5, it is 2 + 4 * 0.5
    // = 4.
    EXPECT_FLOAT_EQ(frames->EvaluateFrame(5), 4.0f);

    // Curves: the named one and the empty slot.
    ASSERT_NE(AnimCurve_Get(0), nullptr);
    EXPECT_STREQ(AnimCurve_Get(0)->m_pName, "curve_a");
    ASSERT_NE(AnimCurve_Get(1), nullptr);
    EXPECT_EQ(AnimCurve_Get(1)->m_pName, nullptr);
    EXPECT_EQ(AnimCurve_Get(1)->m_channelCount, 0);
    // The curve chunk fills slots 0 and 1 first, its empty record included, and the track's own
    // curve then takes slot 2. Were the empty record to lose its slot, later curves would move
    // down and keys naming them by number would point at the wrong one.
    EXPECT_EQ(AnimCurve_Get(2), owned);
}

TEST_F(SequenceLoadTest, NothingReadRefersIntoTheImage) {
    ASSERT_TRUE(LoadFixture()) << GameData_GetError();
    // Overwrites the whole image after loading. A name or text that still pointed into it would
    // now read as 0xA5 bytes, so each string below can match only if the load made its own copy.
    std::fill(m_image.begin(), m_image.end(), uint8_t(0xA5));
    CSequence* s = Sequence_Get(0);
    EXPECT_STREQ(s->m_pName, "seq_all");
    EXPECT_STREQ(s->m_pFirstTrack->m_pName, "linked");
    // Index 0 is the message at 59.9, which sorts in front of the one moved to 60.
    EXPECT_STREQ(DataOf<CMessageEventKey>(s->m_pMessageStore, 0, 0)->m_ppEvents[0], "kept");
    CSequenceBaseTrack* text = Named(s->m_pFirstTrack, "text");
    EXPECT_STREQ(DataOf<CTextTrackKey>(text->GetKeyframeStore(), 0, 0)->m_pText, "words");
    // Names further down are checked too: this one belongs to a channel inside a curve.
    EXPECT_STREQ(AnimCurve_Get(0)->m_pChannels[0]->m_pName, "ch");
}

TEST_F(SequenceLoadTest, ASpritesOwnSequenceGetsItsTracks) {
    ASSERT_TRUE(LoadFixture()) << GameData_GetError();
    const CSprite* sprite = Sprite_Get(0);
    ASSERT_NE(sprite, nullptr);
    ASSERT_NE(sprite->m_pSequence, nullptr);
    // The sprite alone holds this sequence. It has no slot number, so it can be reached only
    // through the sprite.
    EXPECT_FALSE(Sequence_ContainsObject(sprite->m_pSequence));
    const CSequenceSpriteFramesTrack* frames = Sequence_GetSpriteFramesTrack(sprite->m_pSequence);
    ASSERT_NE(frames, nullptr);
    EXPECT_EQ(frames->GetKeyframeCount(), 2);
    // The same two keys as the "frames" track of seq_all, read by way of the sprite chunk, and
    // therefore the same 4 at frame 5.
    EXPECT_FLOAT_EQ(frames->EvaluateFrame(5), 4.0f);
}

// Damaged records: each a load error naming the chunk, never a read outside the image.
TEST_F(SequenceLoadTest, DamagedRecordsAreLoadErrors) {
    // The source is a piece of game text without its project line, and the tag is the chunk that
    // the error has to name. The .patch lines overwrite a number in the finished chunk, a count or
    // an offset, with one that points far beyond the image, which the assembler would not write by
    // itself.
    struct Case {
        const char* what;
        const char* source;
        const char* tag;
    } cases[] = {
        {"a track of no known model", ".sequence s\n.track Nonsense x raw\n.trackend\n", "SEQN"},
        {"a track without a model name", ".sequence s\n.track - x raw\n.trackend\n", "SEQN"},
        {"a model name too short for its prefix", ".sequence s\n.track M x raw\n.trackend\n", "SEQN"},
        {"a key count beyond the image",
         ".sequence s\n.track BoolTrack b\n.key 0 1\n.keychannel 0 1\n.trackend\n.patch chunk.SEQN+92 "
         "0x7fffffff\n",
         "SEQN"},
        {"a name outside the image", ".sequence s\n.patch chunk.SEQN+12 0xfffffff0\n", "SEQN"},
        {"a record outside the image", ".sequence s\n.patch chunk.SEQN+8 0xfffffff0\n", "SEQN"},
        {"a curve point count beyond the image",
         ".animcurve c\n.curvechannel x 0 16\n.patch chunk.ACRV+36 1000000\n", "ACRV"},
        {"a channel count beyond the image",
         ".animcurve c\n.curvechannel x 0 16\n.patch chunk.ACRV+20 0x10000000\n", "ACRV"},
    };
    // The cases share one test, so each ends by shutting down the sequences and freeing the game
    // data; a failed load may leave parts behind that the next case would otherwise meet.
    for (const Case& c : cases) {
        std::string source = std::string(".project \"bad\"\n") + c.source;
        const std::string game = AssembledGameData(source);
        // Empty data means the source did not assemble. That has to stop the test, since a load of
        // nothing would fail as well and look like the expected error.
        ASSERT_FALSE(game.empty()) << c.what;
        EXPECT_FALSE(Load(std::vector<uint8_t>(game.begin(), game.end()))) << c.what;
        // A failed load alone is not enough: the message has to name the chunk, which shows that
        // the damaged record caused it and not some other part of the game.
        EXPECT_TRUE(Has(GameData_GetError(), c.tag)) << c.what << ": " << GameData_GetError();
        Sequence_Shutdown();
        GameData_Free();
    }
}

class SequenceGameTest : public AssembledGameFixture {
protected:
    // The game is unloaded first, while the sequences and curves it uses still exist; the tables
    // are cleared after it and the base class finishes last.
    void TearDown() override {
        UnloadGame();
        Sequence_Shutdown();
        AssembledGameFixture::TearDown();
    }
};

TEST_F(SequenceGameTest, TheFixtureRunsAndASpritesSequenceDrivesItsImage) {
    // The track id is worked out from the counter as in LoadFixture, because tests run earlier in
    // the same process may have moved it on. The game runs for 60 steps and has to end with code
    // 0.
    EXPECT_EQ(RunGame(Fixture(g_SequenceTrackIdCounter + 3), 60), 0) << m_output;
    // The head moves one frame a step; between the keys at 0 (image 2) and 10 (image 6) the image runs
    // from 2 to 6.
    EXPECT_TRUE(Has(m_output, "step 5 image 4\n")) << m_output;
    // Step 60 lies well past the sprite sequence's length of 20, so this shows that the game keeps
    // running after the end of it. The image number is left open.
    EXPECT_TRUE(Has(m_output, "step 60 image")) << m_output;
    // Leaving out the first letter catches both "Error" and "error" in the output.
    EXPECT_FALSE(Has(m_output, "rror")) << m_output;
}

} // namespace

} // namespace sequence_load_test
