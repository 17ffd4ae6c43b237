// Particle-system assets read from a game's PSEM and PSYS chunks: the template and asset tables, the
// fields a record gives its template and particle type, systems made from an asset (emitter order,
// streams, bursts and delays), bursts into running systems, the struct describing an asset or a
// system, the room element hook, and records that lie outside the game data.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Particle/Particle_Asset.h"
#include "Files/Particle/Particle_Emitter.h"
#include "Files/Particle/Particle_System.h"
#include "Files/Particle/Particle_Type.h"
#include "Files/Particle/Particle_Update.h"
#include "Files/Room/Room_LayerOps.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Runner/GameData.h"
#include "Files/Support/Json.h"
#include "Files/Value/Array.h"
#include "Files/Value/QxObjectBase.h"
#include "Files/Value/RValue.h"
#include "Platform/MemoryManager.h"
#include "qxgame/QxGame.h"
#include "support/GameImage.h"
#include "support/GamePassesFixture.h"
#include "support/InstanceWorld.h"
#include "support/TempDir.h"

namespace particle_asset_test {

// Frame times the second-counting timers see.
int64_t s_frameMicros = 0;

// A test either calls LoadGame, or calls Assemble, changes bytes with Put and then calls
// LoadAssets or the load steps itself. Put, Word and Record work on m_file, so they are of use
// only between Assemble and the load.
class ParticleAssetTest : public GamePassesFixture {
protected:
    void SetUp() override {
        GamePassesFixture::SetUp();
        m_savedCalls = g_ParticleUpdateCalls;
        // The lambda reads s_frameMicros each time it is called, so a test sets its frame time by
        // assigning that variable, even after SetUp has run.
        g_ParticleUpdateCalls.frameMicros = [] { return s_frameMicros; };
        s_frameMicros = 0;
        ParticleTypes_Reset();
    }
    void TearDown() override {
        ParticleTypes_Reset();
        // Undone in the reverse order of SetUp: the saved calls go back before the base fixture is
        // torn down, so the fake frame time does not reach later tests.
        g_ParticleUpdateCalls = m_savedCalls;
        GamePassesFixture::TearDown();
    }
    // Assembles the game and runs both passes; the image can be changed before the tables are read.
    bool Assemble(const std::string& source) {
        // The project line is put in front here, so tests pass resource lines only. An assembler
        // error is recorded without stopping the test; the false returned for an empty image is
        // what lets the caller's ASSERT_TRUE end it.
        qxgame::Image image;
        std::string error;
        EXPECT_TRUE(qxgame::Assemble(".project \"ps\"\n" + source, &image, &error)) << error;
        m_file = image.game;
        return !m_file.empty();
    }
    // Copies the four bytes in the host's byte order, and memcpy lets the offset be unaligned.
    // There is no bounds check: at + 4 must not pass the end of m_file.
    void Put(uint32_t at, uint32_t value) { memcpy(m_file.data() + at, &value, 4); }
    uint32_t Word(uint32_t at) const {
        uint32_t v = 0;
        memcpy(&v, m_file.data() + at, 4);
        return v;
    }
    // The offset of record i of a particle chunk (after its version word and count).
    uint32_t Record(const char* tag, uint32_t i) const {
        // The chunk's data starts with the version word at +0 and the count at +4, so the list of
        // offsets begins at +8. Record("PSYS", 1) reads the word at +12. The result counts from
        // the start of the image, not of the chunk, and can be passed straight to Put or Word.
        return Word(GameImageChunk(m_file, tag) + 8 + 4 * i);
    }
    // Both passes, then the two readers.
    bool LoadAssets() {
        // Some tests load several images in a loop, so what the previous load left is dropped
        // first.
        GameData_Free();
        if (!Load(m_file)) {
            ADD_FAILURE() << GameData_GetError();
            return false;
        }
        // The templates are read before the assets that list them by index. When PSEM_Load fails,
        // the && keeps PSYS_Load from running at all.
        return PSEM_Load() && PSYS_Load();
    }
    bool LoadGame(const std::string& source) { return Assemble(source) && LoadAssets(); }

    InstanceWorld m_world;
    ParticleUpdateCalls m_savedCalls{};
    std::vector<uint8_t> m_file;
};

// A golden file of this folder.
std::string ReadGolden(const char* name) {
    // The folder comes from the environment. If it is unset the failure is recorded and an empty
    // text returned, because building a std::string from a null pointer would be undefined.
    const char* sources = std::getenv("QX_TEST_SOURCE_DIR");
    EXPECT_NE(sources, nullptr) << "QX_TEST_SOURCE_DIR is not set";
    return sources != nullptr ? ReadWholeFile(std::string(sources) + "/Files/Particle/golden/" + name) : "";
}

// The JSON text of a value.
std::string JsonOf(const RValue* value) {
    // The caller owns the returned text, so it is copied into a std::string before QX_FREE
    // releases it.
    char* text = Json_ValueToText(value, false);
    std::string out = text != nullptr ? text : "<null>";
    QX_FREE(text);
    return out;
}

// Member name of a struct value, null when missing.
RValue* MemberOf(RValue* value, const char* name) {
    // The mask removes flag bits from the kind before the comparison. The pointer returned belongs
    // to the struct, so it must not be used after RValue_Destroy on that struct.
    return (value->kind & KIND_MASK) == VALUE_OBJECT ? value->pObj->FindVariable(name) : nullptr;
}

// These three lists fix the order of the lines in the described text. Their lengths are compared
// with the struct's member count too, so a member added to a struct has to be added here and in
// the golden file.
const std::vector<const char*> kInfoMembers = {"name",     "xorigin",      "yorigin",
                                               "oldtonew", "global_space", "emitters"};
const std::vector<const char*> kEmitterMembers = {
    "ind",        "name",         "mode",         "number",        "relative", "delay_min", "delay_max",
    "delay_unit", "interval_min", "interval_max", "interval_unit", "xmin",     "xmax",      "ymin",
    "ymax",       "distribution", "shape",        "enabled",       "parttype"};
const std::vector<const char*> kTypeMembers = {
    "ind",        "sprite",       "frame",        "animate",   "stretch",     "random",
    "shape",      "size_xmin",    "size_xmax",    "size_ymin", "size_ymax",   "size_xincr",
    "size_yincr", "size_xwiggle", "size_ywiggle", "xscale",    "yscale",      "life_min",
    "life_max",   "death_type",   "death_number", "step_type", "step_number", "speed_min",
    "speed_max",  "speed_incr",   "speed_wiggle", "dir_min",   "dir_max",     "dir_incr",
    "dir_wiggle", "grav_amount",  "grav_dir",     "ang_min",   "ang_max",     "ang_incr",
    "ang_wiggle", "ang_relative", "color1",       "color2",    "color3",      "alpha1",
    "alpha2",     "alpha3",       "additive"};

// The struct's members named in that order as "name=json" lines, nested structs and arrays of structs
// indented under their member; a struct holding another number of members gets a line saying so.
std::string Describe(RValue* value, const std::vector<const char*>& names, const std::string& indent = "") {
    // Problems become lines of the text instead of test failures, so a comparison with the
    // expected text shows a missing or extra member at its place.
    std::string out;
    if ((value->kind & KIND_MASK) != VALUE_OBJECT) return indent + "<not a struct>\n";
    // Naming fewer members on purpose also gives this line: five names for a struct of six start
    // the text with "<6 members>". The count is skipped when the struct has no variable map.
    if (value->pObj->m_pVariables != nullptr && value->pObj->m_pVariables->Count() != int32_t(names.size()))
        out += indent + "<" + std::to_string(value->pObj->m_pVariables->Count()) + " members>\n";
    for (const char* name : names) {
        RValue* member = MemberOf(value, name);
        if (member == nullptr) {
            out += indent + name + " missing\n";
        } else if (std::string(name) == "emitters") {
            out += indent + "emitters:\n";
            // Each array entry is described with the emitter list, two spaces deeper. Its own
            // parttype member then recurses once more with the type list, so a type's lines stand
            // four spaces in from the outermost struct.
            for (int32_t i = 0; i < RValue_ArrayLength(member); ++i)
                out += Describe(&member->pArray->m_pItems[i], kEmitterMembers, indent + "  ");
        } else if (std::string(name) == "parttype") {
            out += indent + "parttype:\n" + Describe(member, kTypeMembers, indent + "  ");
        } else {
            out += indent + name + "=" + JsonOf(member) + "\n";
        }
    }
    return out;
}

TEST_F(ParticleAssetTest, AnEmptiedOffsetKeepsItsSlotSoAssetIndexesAreChunkPositions) {
    ASSERT_TRUE(Assemble(".psemitter e0\n.psystem first 0\n.psystem second 0\n.psystem - 0\n"));
    // Offset 12 is list entry 1 (8 + 4 * 1), the one for "second". Zeroing it empties the slot
    // while the count word still says three.
    Put(GameImageChunk(m_file, "PSYS") + 12, 0);
    ASSERT_TRUE(LoadAssets()) << GameData_GetError();
    // The emptied slot is counted; otherwise the third asset would move from index 2 to index 1.
    EXPECT_EQ(ParticleSystemAsset_Count(), 3);
    struct Case {
        int32_t index;
        bool exists;
        const char* name;
    };
    const Case cases[] = {{-1, false, nullptr},
                          {0, true, "first"},
                          {1, false, nullptr},
                          {2, true, nullptr},
                          {3, false, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(ParticleSystemAsset_Exists(c.index), c.exists);
        const char* name = ParticleSystemAsset_GetName(c.index);
        EXPECT_EQ(name != nullptr ? std::string(name) : "<none>", c.name != nullptr ? c.name : "<none>");
    }
    EXPECT_EQ(ParticleSystemAsset_FindByName("first"), 0);
    EXPECT_EQ(ParticleSystemAsset_FindByName("second"), -1);
}

TEST_F(ParticleAssetTest, ARecordFillsItsTemplateAndAThreeColourParticleType) {
    ASSERT_TRUE(
        LoadGame(".psemitter spray mode=1 number=12.5 relative delay=1:2:0 interval=3:4:1 distribution=2 "
                 "shape=1 region=100:50:40:20 sprite=-1 pshape=5 frame=2.7 animate random "
                 "colours=0x80FF0000:0xFF00FF00:0x000000FF additive life=10.9:20.2 scale=2:3 "
                 "size=0.1:0.2:0.3:0.4 sizeincr=0.5:0.6:0.7:0.8 speed=1:2:3:4 gravity=0.25:270 "
                 "direction=10:20:30:40 orientation=50:60:70:80 angrelative death=7:3 step=8:2\n"));
    ASSERT_EQ(ParticleEmitterTemplate_Count(), 1);
    const ParticleEmitter* e = ParticleEmitterTemplate_Get(0);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->name, "spray");
    EXPECT_TRUE(e->enabled);
    EXPECT_EQ(e->mode, 1);
    EXPECT_FLOAT_EQ(e->number, 12.5f);
    EXPECT_TRUE(e->relative);
    EXPECT_EQ(e->delay_min, 1.0);
    EXPECT_EQ(e->delay_max, 2.0);
    // The third part of delay and interval is the unit. The two differ here (0 and 1), so mixing
    // them up would show.
    EXPECT_EQ(e->delay_unit, 0);
    EXPECT_EQ(e->interval_min, 3.0);
    EXPECT_EQ(e->interval_unit, 1);
    EXPECT_EQ(e->distribution, 2);
    EXPECT_EQ(e->shape, 1);
    // Centre (100, 50), 40 x 20.
    EXPECT_FLOAT_EQ(e->xmin, 80.0f);
    EXPECT_FLOAT_EQ(e->xmax, 120.0f);
    EXPECT_FLOAT_EQ(e->ymin, 40.0f);
    EXPECT_FLOAT_EQ(e->ymax, 60.0f);
    // The template holds only the index of its particle type; the colour, size and motion fields
    // of the same record are found through that index.
    const ParticleType* t = ParticleType_Get(e->type);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->colour_mode, ParticleColour_Three);
    EXPECT_EQ(uint32_t(t->colour_params[0]), 0x80FF0000u); // the alpha byte stays in the word
    EXPECT_EQ(uint32_t(t->colour_params[1]), 0xFF00FF00u);
    EXPECT_EQ(uint32_t(t->colour_params[2]), 0x000000FFu);
    // Each alpha is the top byte of its colour word over 255: 0x80 gives 128/255, 0xFF gives 1 and
    // 0x00 gives 0.
    EXPECT_FLOAT_EQ(t->alpha1, 128.0f / 255.0f);
    EXPECT_FLOAT_EQ(t->alpha2, 1.0f);
    EXPECT_FLOAT_EQ(t->alpha3, 0.0f);
    EXPECT_EQ(t->sprite, -1);
    EXPECT_EQ(t->shape, 5);
    EXPECT_EQ(t->frame, 2); // truncated
    EXPECT_TRUE(t->animate);
    EXPECT_FALSE(t->stretch);
    EXPECT_TRUE(t->random);
    EXPECT_TRUE(t->additive);
    // The record's lifetimes are fractional but the type's are whole: 10.9 becomes 10 and 20.2
    // becomes 20, cut off rather than rounded.
    EXPECT_EQ(t->life_min, 10);
    EXPECT_EQ(t->life_max, 20);
    // Paired by position with the array below, 24 values each. The loop takes its length from got,
    // so a field added there needs its value here as well, or the loop reads past the end of
    // expected.
    const float expected[] = {2, 3, 0.1f,  0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 1,  2,
                              3, 4, 0.25f, 270,  10,   20,   30,   40,   50,   60,   70, 80};
    const float got[] = {t->xscale,    t->yscale,     t->size_xmin,  t->size_xmax,    t->size_ymin,
                         t->size_ymax, t->size_xincr, t->size_yincr, t->size_xwiggle, t->size_ywiggle,
                         t->speed_min, t->speed_max,  t->speed_incr, t->speed_wiggle, t->grav_amount,
                         t->grav_dir,  t->dir_min,    t->dir_max,    t->dir_incr,     t->dir_wiggle,
                         t->ang_min,   t->ang_max,    t->ang_incr,   t->ang_wiggle};
    for (size_t k = 0; k < sizeof(got) / sizeof(got[0]); ++k)
        EXPECT_FLOAT_EQ(got[k], expected[k]) << "field " << k;
    EXPECT_TRUE(t->ang_relative);
    EXPECT_EQ(t->death_type, 7);
    EXPECT_EQ(t->death_number, 3);
    EXPECT_EQ(t->step_type, 8);
    EXPECT_EQ(t->step_number, 2);
}

// Templates 0..7 named t0..t7; the asset lists 4, 7 (and indexes naming no template).
const char* const kEightTemplates = ".psemitter t0\n.psemitter t1\n.psemitter t2\n.psemitter t3\n"
                                    ".psemitter t4 region=10:10:4:4\n.psemitter t5\n.psemitter t6\n"
                                    ".psemitter t7 region=50:50:10:10 number=3\n";

TEST_F(ParticleAssetTest, TheLastListedTemplateBecomesEmitterZeroAndMissingOnesAreSkipped) {
    ASSERT_TRUE(
        LoadGame(std::string(kEightTemplates) + ".psystem pair x=30 y=40 neweston global 4 99 -5 7\n"));
    const int32_t s = ParticleSystemAsset_Instantiate(0, -1, true, nullptr);
    const ParticleSystem* system = ParticleSystem_Get(s);
    ASSERT_NE(system, nullptr);
    // The asset lists 4, 99, -5 and 7. Only 4 and 7 name one of the eight templates, so two
    // emitters are made and the bad indexes leave no empty slots.
    ASSERT_EQ(system->emitters.size(), 2u);
    EXPECT_STREQ(system->emitters[0]->name, "t7");
    EXPECT_STREQ(system->emitters[1]->name, "t4");
    // The emitter uses the template's own particle type, not a copy of it, so a change to that
    // type affects both.
    EXPECT_EQ(system->emitters[0]->type, ParticleEmitterTemplate_Get(7)->type);
    EXPECT_EQ(system->asset, 0);
    EXPECT_FALSE(system->oldtonew);
    EXPECT_TRUE(system->global_space);
    // The origin is not applied.
    EXPECT_EQ(system->x, 0.0f);
    EXPECT_EQ(system->y, 0.0f);
    EXPECT_FALSE(system->destroy_at_room_end);

    RValue info;
    // The second argument tells what the first one is: false for an asset index, true for a system
    // index.
    ASSERT_TRUE(ParticleSystem_GetInfo(0, false, &info));
    RValue* emitters = MemberOf(&info, "emitters");
    ASSERT_NE(emitters, nullptr);
    ASSERT_EQ(RValue_ArrayLength(emitters), 2);
    const std::string json = JsonOf(&info);
    // The order is checked by position in the text: the asset's info lists t7 before t4, the same
    // turned-round order as the emitters of a system made from it.
    EXPECT_LT(json.find("\"t7\""), json.find("\"t4\"")) << json;
    EXPECT_NE(json.find("\"xorigin\":30"), std::string::npos) << json;
    EXPECT_NE(json.find("\"oldtonew\":false"), std::string::npos) << json;
    // The value is released before info is passed again below; those calls return false and are
    // not followed by a destroy.
    RValue_Destroy(&info);
    EXPECT_FALSE(ParticleSystem_GetInfo(5, false, &info));
    EXPECT_FALSE(ParticleSystem_GetInfo(s + 1, true, &info));
    // The game has one asset, so index 1 is just past the end and the result is -1 instead of a
    // system index.
    EXPECT_EQ(ParticleSystemAsset_Instantiate(1, -1, true, nullptr), -1);
}

TEST_F(ParticleAssetTest, ABurstTemplateEmitsOnceWhenMadeOrWhenItsDelayEnds) {
    struct Case {
        const char* delay;
        int64_t frameMicros;
        int32_t atStart;
        std::vector<int32_t> afterSteps; // counts after steps 1, 2, ...
    };
    const Case cases[] = {
        {"0:0:1", 0, 5, {5, 5, 5}},
        // One second counted in frames of a quarter second.
        {"1:1:0", 250000, 0, {0, 0, 0, 5, 5, 5}},
        {"2:2:1", 0, 0, {0, 5, 5, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.delay);
        ParticleTypes_Reset();
        // Only the delay in seconds (unit 0) depends on this. With 250000 microseconds a frame,
        // one second takes four steps, so the five particles appear at step 4. A delay of 2 in
        // unit 1 ends at step 2 whatever the frame time.
        s_frameMicros = c.frameMicros;
        // The life of 1000 steps outlasts the few steps taken here, so no particle dies and the
        // counts show emission alone. The interval of 0 goes with a single burst: the count stays
        // at 5 afterwards.
        ASSERT_TRUE(LoadGame(std::string(".psemitter b mode=1 number=5 delay=") + c.delay +
                             " interval=0:0:1 life=1000:1000 region=0:0:10:10\n.psystem s 0\n"));
        const int32_t s = ParticleSystemAsset_Instantiate(0, -1, true, nullptr);
        ASSERT_GE(s, 0);
        EXPECT_EQ(ParticleSystem_CountParticles(s), c.atStart);
        for (size_t k = 0; k < c.afterSteps.size(); ++k) {
            ParticleSystem_Update(s);
            EXPECT_EQ(ParticleSystem_CountParticles(s), c.afterSteps[k]) << "step " << k + 1;
        }
    }
}

TEST_F(ParticleAssetTest, StreamTemplatesStreamAndDisabledOnesStayQuiet) {
    ASSERT_TRUE(LoadGame(".psemitter on number=2 life=1000:1000\n.psemitter off disabled number=2\n"
                         ".psystem s 0 1\n"));
    const int32_t s = ParticleSystemAsset_Instantiate(0, -1, true, nullptr);
    // A stream emits during updates, not when the system is made, unlike a burst template with no
    // delay.
    EXPECT_EQ(ParticleSystem_CountParticles(s), 0);
    for (int k = 0; k < 3; ++k) ParticleSystem_Update(s);
    // Two particles a step for three steps, all from "on"; the disabled emitter, with the same
    // number, would have made it 12.
    EXPECT_EQ(ParticleSystem_CountParticles(s), 6);
    EXPECT_FALSE(ParticleSystem_Get(s)->emitters[0]->enabled); // "off", listed last
}

TEST_F(ParticleAssetTest, ABurstFillsTheEnabledEmittersAndAddsTheMissingOnes) {
    ASSERT_TRUE(LoadGame(".psemitter a number=4 region=10:10:4:4\n.psemitter b number=3 region=10:10:4:4\n"
                         ".psemitter c number=2 region=10:10:4:4 disabled\n.psystem three 0 1 2\n"));
    const int32_t s = ParticleSystem_Create(-1, true);
    ASSERT_EQ(ParticleEmitter_Create(s), 0);
    ASSERT_EQ(ParticleEmitter_Create(s), 1);
    // Emitter 0 is disabled before the burst so that only emitter 1 can be taken for a template.
    ParticleEmitter_Enable(s, 0, false);
    ParticleSystemAsset_Burst(s, 0, 100.0f, 200.0f);
    const ParticleSystem* system = ParticleSystem_Get(s);
    // One enabled emitter for three templates: two are added. The last listed template (c, disabled)
    // goes to the first collected emitter, b to the second, a to the third.
    ASSERT_EQ(system->emitters.size(), 4u);
    // Slot 0 is disabled and passed over. Slot 1 takes c, which is disabled and emits nothing; the
    // added slots 2 and 3 take b with 3 particles and a with 4.
    const int32_t expected[] = {0, 0, 3, 4};
    for (size_t k = 0; k < 4; ++k) {
        const ParticleEmitter* e = system->emitters[k];
        EXPECT_EQ(e->count, expected[k]) << "emitter " << k;
        for (int32_t i = 0; i < e->count; ++i) {
            // The region 10:10:4:4 spans 8 to 12 on both axes, and the burst position is added to
            // it: 108 to 112 across, 208 to 212 down.
            EXPECT_GE(e->particles[i].x, 108.0f);
            EXPECT_LE(e->particles[i].x, 112.0f);
            EXPECT_GE(e->particles[i].y, 208.0f);
            EXPECT_LE(e->particles[i].y, 212.0f);
        }
    }
    // A second burst reuses the three enabled emitters.
    ParticleSystemAsset_Burst(s, 0, 0.0f, 0.0f);
    EXPECT_EQ(system->emitters.size(), 4u);
    // Each burst adds 0 + 3 + 4 = 7 particles, and those of the first are still there.
    EXPECT_EQ(ParticleSystem_CountParticles(s), 14);
}

TEST_F(ParticleAssetTest, AMissingSystemOrAssetIsReportedAndChangesNothing) {
    ASSERT_TRUE(LoadGame(".psemitter a\n.psystem s 0\n"));
    const int32_t s = ParticleSystem_Create(-1, true);
    // Clears whatever setting up has printed, since the whole console text is compared below. The
    // two messages follow each other with no line break between them.
    m_consoles.Clear();
    ParticleSystemAsset_Burst(s + 1, 0, 0, 0);
    ParticleSystemAsset_Burst(s, 3, 0, 0);
    EXPECT_EQ(m_consoles.Text(), "part_particles_burst :: particle system does not exist!"
                                 "part_particles_burst :: particle system asset does not exist!");
    EXPECT_TRUE(ParticleSystem_Get(s)->emitters.empty());
}

TEST_F(ParticleAssetTest, TheInfoOfAScriptMadeSystemHasEmptyNamesAndListsEverySlot) {
    const int32_t s = ParticleSystem_Create(-1, true);
    const int32_t type = ParticleType_Create();
    ASSERT_EQ(ParticleEmitter_Create(s), 0);
    ASSERT_EQ(ParticleEmitter_Create(s), 1);
    ParticleEmitter_SetStream(s, 1, type, 2.0f);
    ParticleEmitter_Destroy(s, 0); // destroyed emitters are listed too
    ParticleSystem_SetPosition(s, 5.0f, 6.0f);
    ParticleSystem_SetGlobalSpace(s, true);
    RValue info;
    ASSERT_TRUE(ParticleSystem_GetInfo(s, true, &info));
    // The emitters member is left out of the names on purpose, because it is checked separately
    // below. That is why the expected text starts with the line "<6 members>".
    const std::string text = Describe(&info, {"name", "xorigin", "yorigin", "oldtonew", "global_space"});
    RValue* emitters = MemberOf(&info, "emitters");
    ASSERT_NE(emitters, nullptr);
    ASSERT_EQ(RValue_ArrayLength(emitters), 2);
    std::string names;
    for (int32_t i = 0; i < 2; ++i) {
        RValue* e = &emitters->pArray->m_pItems[i];
        names += JsonOf(MemberOf(e, "ind")) + " " + JsonOf(MemberOf(e, "name")) + " " +
                 JsonOf(MemberOf(e, "number")) + "\n";
    }
    // The texts were copied into strings above. The emitters pointer leads into info and is of no
    // use from here on.
    RValue_Destroy(&info);
    EXPECT_EQ(text, "<6 members>\nname=\"\"\nxorigin=5.0\nyorigin=6.0\noldtonew=true\nglobal_space=true\n");
    // Slot 0 was destroyed but keeps its place with number 0.0, so the live emitter is still
    // listed under index 1, the index scripts know it by.
    EXPECT_EQ(names, "\"@ref particle_emitter(0)\" \"\" 0.0\n\"@ref particle_emitter(1)\" \"\" 2.0\n");
}

// The golden text: each member in the order the struct is described, with its value as JSON (handles
// carry their types, flags are booleans, everything else a number).
TEST_F(ParticleAssetTest, TheInfoStructHoldsItsMembersAsTheGoldenTextSays) {
    ASSERT_TRUE(
        LoadGame(".psemitter only mode=0 number=2 region=16:8:8:4 pshape=3 colours=0xFF0000FF:0x800000FF:0"
                 " life=20:30 speed=1:2:0:0 direction=0:360:0:0 death=-1:0 step=-1:0 relative animate\n"
                 ".psystem named x=3 y=4 0\n"));
    RValue info;
    // Asked of the asset itself; no system is made first.
    ASSERT_TRUE(ParticleSystem_GetInfo(0, false, &info));
    const std::string text = Describe(&info, kInfoMembers);
    RValue_Destroy(&info);
    EXPECT_EQ(text, ReadGolden("asset_info.txt"));
}

TEST_F(ParticleAssetTest, ARoomElementNamingAnAssetGetsASystemThatGoesWithTheRoom) {
    // The room code reaches the particle code only through this hook, so the steps below depend on
    // its being set.
    EXPECT_EQ(g_LayerElementCalls.createParticleSystem, &ParticleSystemAsset_CreateForElement);
    ASSERT_TRUE(LoadGame(".psemitter a\n.psemitter b\n.psystem zero 0\n.psystem one 1\n.psystem two 1 0\n"));
    CRoom* room = &m_world.m_room;
    CLayer* layer = Layer_Create(room, 10, "fx", LayerKind_Room);
    CLayerParticleElement* element = Layer_AllocParticleElement();
    // Asset "two" is the only one listing two templates, so the emitter count below also shows
    // that the right asset was taken.
    element->m_assetIndex = 2;
    ASSERT_NE(Layer_AddElement(room, layer, element), -1);
    room->InitLayerElements(); // what the room start does
    const int32_t s = element->m_systemId;
    const ParticleSystem* system = ParticleSystem_Get(s);
    ASSERT_NE(system, nullptr);
    EXPECT_EQ(system->asset, 2);
    // Systems made by Instantiate with true as its third argument have this flag off, as an
    // earlier test checks; one made for a room element has it on.
    EXPECT_TRUE(system->destroy_at_room_end);
    EXPECT_EQ(system->element, element->m_id);
    EXPECT_EQ(system->emitters.size(), 2u);
    EXPECT_EQ(ParticleSystem_GetLayer(s), layer->m_id);
    // An element naming no asset gets none.
    CLayerParticleElement* other = Layer_AllocParticleElement();
    // The game has three assets, so 7 names none. The element is still added to the layer but
    // keeps the system index -1.
    other->m_assetIndex = 7;
    ASSERT_NE(Layer_AddElement(room, layer, other), -1);
    // Runs over the same room again, now with both elements. The first already has its system and
    // must keep it; a second one would leave the first without an element.
    room->InitLayerElements();
    EXPECT_EQ(other->m_systemId, -1);
    EXPECT_EQ(element->m_systemId, s); // made once
}

// A byte range of the image made to point outside, as the corrupt or cut files do.
struct BadRecord {
    // The + 1 in field lets 0 stand for the list entry while byte 0 of the record can still be
    // chosen, as 1.
    const char* what;
    const char* tag;
    uint32_t field;  // 0: the list entry of record 0, else that byte offset in record 0 (+1)
    int64_t fromEnd; // the value written: image size + fromEnd
    const char* chunkTag;
};

TEST_F(ParticleAssetTest, RecordsOrTextsOutsideTheGameDataFailTheLoadAndLeaveNoTable) {
    const BadRecord cases[] = {
        {"emitter record cut by the end", "PSEM", 0, -8, "PSEM"},
        {"emitter name outside", "PSEM", 1, 10, "PSEM"},
        {"system record cut by the end", "PSYS", 0, -8, "PSYS"},
        {"system name outside", "PSYS", 1, 100, "PSYS"},
        {"system emitter list past the end", "PSYS", 0x15, 0x40000000 - int64_t(0), "PSYS"},
    };
    for (const BadRecord& c : cases) {
        SCOPED_TRACE(c.what);
        ParticleTypes_Reset();
        ASSERT_TRUE(Assemble(".psemitter a\n.psemitter b\n.psystem s 0 1\n"));
        const uint32_t size = uint32_t(m_file.size());
        const uint32_t list = GameImageChunk(m_file, c.tag);
        // Entry 0 is moved to 8 bytes before the end, so the record starts inside the data but
        // does not fit. For 0x15 the word at 0x14 gets 0x40000000 as it stands, without the image
        // size. In the remaining cases field 1 means byte 0 of the record, the name's offset,
        // which is set beyond the end.
        if (c.field == 0)
            Put(list + 8, uint32_t(int64_t(size) + c.fromEnd));
        else if (c.field == 0x15)
            Put(Record(c.tag, 0) + 0x14, uint32_t(c.fromEnd));
        else
            Put(Record(c.tag, 0) + c.field - 1, uint32_t(int64_t(size) + c.fromEnd));
        GameData_Free();
        // The chunk pass must accept these images: the damage is found only when the records are
        // read, so the failure has to come from the two readers below.
        ASSERT_TRUE(Load(m_file)) << GameData_GetError();
        const bool loaded = PSEM_Load() && PSYS_Load();
        EXPECT_FALSE(loaded);
        // The message gives the offset of the chunk's data, the same value GameImageChunk
        // returned, and names record 0 even when the bad part is its name or emitter list.
        EXPECT_EQ(std::string(GameData_GetError()), "Error on load\n" + std::string(c.chunkTag) +
                                                        " chunk at " + std::to_string(list) +
                                                        ": record 0 lies outside the game data\n");
        // Only the table of the damaged chunk is looked at. In the PSYS cases the templates were
        // read before the failure, so their table is no part of this check.
        EXPECT_EQ(
            std::string(c.tag) == "PSEM" ? ParticleEmitterTemplate_Count() : ParticleSystemAsset_Count(), 0);
    }
}

// The chunk pass checks the lists themselves, after the version word.
TEST_F(ParticleAssetTest, AListOutsideItsChunkFailsTheChunkPass) {
    struct Case {
        const char* tag;
        uint32_t at; // from the chunk's data
        uint32_t value;
        const char* tail; // the message after "<tag> chunk at <offset>: "
    };
    const Case cases[] = {
        {"PSEM", 4, 0x10000000, "its list of records lies outside the chunk\n"},
        {"PSYS", 4, 0x10000000, "its list of records lies outside the chunk\n"},
        {"PSYS", 8, 0x7FFFFFF0, "record 0 at 2147483632 lies outside the game data\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        ASSERT_TRUE(Assemble(".psemitter a\n.psystem s 0\n"));
        const uint32_t data = GameImageChunk(m_file, c.tag);
        // Offset 4 is the count: 0x10000000 entries of 4 bytes need far more room than the chunk
        // has. Offset 8 is list entry 0, and 0x7FFFFFF0 is the 2147483632 in the message.
        Put(data + c.at, c.value);
        GameData_Free();
        // Load itself has to fail here, so the two readers are not called, unlike in the test
        // before.
        EXPECT_FALSE(Load(m_file));
        EXPECT_EQ(std::string(GameData_GetError()), "Error on load\n" + std::string(c.tag) + " chunk at " +
                                                        std::to_string(data) + ": " + c.tail);
    }
}

TEST_F(ParticleAssetTest, EmptyChunksAndTheSmallestRecordsLoad) {
    // A count of 0 in both chunks.
    ASSERT_TRUE(Assemble(".psemitter a\n.psystem s 0\n"));
    // Only the count is set to 0. The records stay in the image, and the empty tables show that
    // the count alone decides how many are read.
    Put(GameImageChunk(m_file, "PSEM") + 4, 0);
    Put(GameImageChunk(m_file, "PSYS") + 4, 0);
    ASSERT_TRUE(LoadAssets()) << GameData_GetError();
    EXPECT_EQ(ParticleEmitterTemplate_Count(), 0);
    EXPECT_EQ(ParticleSystemAsset_Count(), 0);
    // A system of no emitters and no name; a template index far outside the table.
    ParticleTypes_Reset();
    ASSERT_TRUE(LoadGame(".psemitter a\n.psystem -\n.psystem far 2147483647\n"));
    EXPECT_TRUE(ParticleSystemAsset_Exists(0));
    // Asset 1 lists just the index 2147483647, which names no template. The system is still made,
    // with no emitters; -1 is kept for an asset that does not exist.
    const int32_t s = ParticleSystemAsset_Instantiate(1, -1, false, nullptr);
    ASSERT_GE(s, 0);
    EXPECT_TRUE(ParticleSystem_Get(s)->emitters.empty());
    // No chunks at all: empty tables.
    ParticleTypes_Reset();
    // An empty source leaves only the project line, so both readers have to succeed with no
    // particle resources in the game.
    ASSERT_TRUE(LoadGame(""));
    EXPECT_EQ(ParticleSystemAsset_Count(), 0);
}

} // namespace particle_asset_test
