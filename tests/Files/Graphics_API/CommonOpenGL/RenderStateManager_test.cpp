/*
 * Tests the manager that holds requested and applied render and sampler states, marks differences
 * with dirty bits, and sends the marked ones on a flush. Most tests need no device: the fixture
 * swaps the outgoing calls for recorders, so what a flush sends can be compared as a list. They
 * cover dirty tracking, sending order, defaults, and a bounded stack of saved states. The last
 * group starts a real device and checks texture restores, the state reset and a flush that reaches
 * GL. All work on one global manager, which is why the first fixture replaces it before and after
 * a test.
 */
#include "Files/Graphics_API/CommonOpenGL/RenderStateManager.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Graphics_API/CommonOpenGL/GL.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Graphics_API/CommonOpenGL/GLTexture.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics.h"
#include "GraphicsFixture.h"
#include "support/CaptureStdout.h"

namespace render_state_manager_test {

namespace {

// What ApplyDirty sent, in order: render states as (index, value), sampler states as
// (sampler x 10 + state, value).
struct Sent {
    // Static because the recorders are free functions with no object to write to, so the lists
    // outlive a test and need clearing.
    static inline std::vector<std::pair<int, uint32_t>> render;
    static inline std::vector<std::pair<int, uint32_t>> sampler;
    static void Clear() {
        render.clear();
        sampler.clear();
    }
};

void RecordRender(int state, uint32_t value) {
    Sent::render.emplace_back(state, value);
}
// The packed number equals the state's dirty bit position, so sampler 3 state 2 is recorded as 32
// and lists can be compared with the bits directly.
void RecordSampler(int sampler, int state, uint32_t value) {
    Sent::sampler.emplace_back(sampler * 10 + state, value);
}

using Pairs = std::vector<std::pair<int, uint32_t>>;

// A fresh manager whose states go to the recorder; the first ApplyDirty (everything is dirty after
// construction) is already done, so each test starts with nothing pending.
class RenderStateManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_RenderStateManager = RenderStateManager();
        // Installed before the flush below, so the first full send goes to the lists and not to
        // GL. The lists are then emptied to leave a clean start.
        g_RenderStateCalls = {RecordRender, RecordSampler};
        m.ApplyDirty();
        Sent::Clear();
    }
    void TearDown() override {
        // Both globals are put back, since a recorder or a saved level left behind would carry
        // over into later tests.
        RenderStateManager_ResetCalls();
        g_RenderStateManager = RenderStateManager();
    }
    // Stays valid when SetUp assigns a new manager, because assignment replaces the contents of
    // the same global object.
    RenderStateManager& m = g_RenderStateManager;
};

uint32_t FloatBits(float f) {
    uint32_t v;
    std::memcpy(&v, &f, sizeof v);
    return v;
}

} // namespace

// A value set and set back before the flush sends nothing, whichever kind of state it is.
TEST_F(RenderStateManagerTest, AStateSetAndSetBackBeforeAFlushSendsNothing) {
    struct Case {
        int sampler; // -1: a render state
        int state;
        uint32_t other;
    };
    // Each value differs from the default, otherwise no bit would be set in between. The sampler
    // cases sit at bits 32, 79 and 64, the last being the first bit of the second dirty word.
    for (const Case& c : {Case{-1, 12, 0}, Case{-1, 17, FloatBits(3.5f)}, Case{-1, 31, 7}, Case{3, 2, 0},
                          Case{7, 9, 1}, Case{6, 4, 0}}) {
        if (c.sampler < 0) {
            // Reads the value in force instead of naming the default, so the case table needs just
            // the state and a different value.
            uint32_t was = m.GetRenderState(c.state);
            m.SetRenderState(c.state, c.other);
            EXPECT_NE(m.AnyDirty(), 0u) << c.state;
            m.SetRenderState(c.state, was);
        } else {
            uint32_t was = m.GetSamplerState(c.sampler, c.state);
            m.SetSamplerState(c.sampler, c.state, c.other);
            EXPECT_NE(m.AnyDirty(), 0u) << c.sampler << "/" << c.state;
            m.SetSamplerState(c.sampler, c.state, was);
        }
        EXPECT_EQ(m.AnyDirty(), 0u) << c.sampler << "/" << c.state;
        // A flush right after the round trip confirms that the cleared bits really mean nothing
        // goes out.
        m.ApplyDirty();
        EXPECT_TRUE(Sent::render.empty()) << c.state;
        EXPECT_TRUE(Sent::sampler.empty()) << c.sampler << "/" << c.state;
    }
}

// Sampler 3 state 2 is bit 32: the second word's neighbour bits and the first word stay as they are.
TEST_F(RenderStateManagerTest, SettingASamplerStateBackClearsExactlyItsOwnBit) {
    // The four bits are 0, 31, 33 and 32. Bits 31 and 33 surround the one cleared later, and bit
    // 31 to 32 crosses the middle of the 64-bit word, where a shift done in 32 bits would go
    // wrong.
    m.SetSamplerState(0, 0, 0);
    m.SetSamplerState(3, 1, 0);
    m.SetSamplerState(3, 3, 0);
    m.SetSamplerState(3, 2, 0);
    EXPECT_EQ(m.SamplerDirty(0),
              (uint64_t{1} << 0) | (uint64_t{1} << 31) | (uint64_t{1} << 32) | (uint64_t{1} << 33));
    // 1 is the applied default of this state, so the request no longer differs and bit 32 alone is
    // cleared.
    m.SetSamplerState(3, 2, 1);
    EXPECT_EQ(m.SamplerDirty(0), (uint64_t{1} << 0) | (uint64_t{1} << 31) | (uint64_t{1} << 33));
    EXPECT_NE(m.AnyDirty(), 0u);
    m.ApplyDirty();
    EXPECT_EQ(Sent::sampler, (Pairs{{0, 0}, {31, 0}, {33, 0}}));
    // The flush copies the sent value into the applied table, which later changes are measured
    // against.
    EXPECT_EQ(m.GetAppliedSamplerState(0, 0), 0u);
}

TEST_F(RenderStateManagerTest, ApplySendsRenderStatesAscendingThenSamplerStatesSamplerMajor) {
    // Requests are made out of order and with both kinds mixed, so the sorted lists below can come
    // only from the way the flush walks the bits.
    m.SetRenderState(30, 9);
    m.SetSamplerState(7, 9, 0);
    m.SetRenderState(5, 1);
    m.SetSamplerState(0, 3, 0);
    m.SetRenderState(21, 1);
    m.SetSamplerState(2, 0, 0);
    m.SetSamplerState(6, 8, 4); // bit 68: the second word
    // The second word starts at position 64: sampler 6 state 8 is 68 and gives bit 4, sampler 7
    // state 9 is 79 and gives bit 15.
    EXPECT_EQ(m.SamplerDirty(1), (uint64_t{1} << 4) | (uint64_t{1} << 15));
    m.ApplyDirty();
    EXPECT_EQ(Sent::render, (Pairs{{5, 1}, {21, 1}, {30, 9}}));
    EXPECT_EQ(Sent::sampler, (Pairs{{3, 0}, {20, 0}, {68, 4}, {79, 0}}));
    EXPECT_EQ(m.AnyDirty(), 0u);
    EXPECT_EQ(m.RenderDirty(), 0u);
    EXPECT_EQ(m.SamplerDirty(0) | m.SamplerDirty(1), 0u);
    EXPECT_EQ(m.GetAppliedRenderState(30), 9u);
    // Applied now: setting the same values again is no change at all.
    m.SetRenderState(30, 9);
    m.SetSamplerState(6, 8, 4);
    EXPECT_EQ(m.AnyDirty(), 0u);
}

// A value that differs from the request but equals the applied one clears the bit (and the reverse).
TEST_F(RenderStateManagerTest, ADirtyBitFollowsTheDifferenceFromTheAppliedValue) {
    // The applied value stays 4 throughout, as there is no flush. Requests of 7 and then 6 keep
    // the bit set, because the comparison is with the applied value and not with the previous
    // request.
    m.SetRenderState(9, 7);
    EXPECT_EQ(m.RenderDirty(), uint64_t{1} << 9);
    m.SetRenderState(9, 6);
    EXPECT_EQ(m.RenderDirty(), uint64_t{1} << 9);
    m.SetRenderState(9, 4); // the applied default
    EXPECT_EQ(m.RenderDirty(), 0u);
    EXPECT_EQ(m.AnyDirty(), 0u);
}

TEST_F(RenderStateManagerTest, InitGivesTheDefaultsWithEverythingDirtyButKeepsStatesZeroAndTheEquations) {
    // Gives each entry its own number, so an entry that Init leaves alone can be told from one it
    // resets.
    for (int i = 0; i < kRenderStateCount; ++i) m.SetRenderState(i, 100 + i);
    for (int d = 0; d < kSamplerStateTotal; ++d) m.SetSamplerState(d / 10, d % 10, 200 + d);
    // Flushing copies the numbers into the applied table too, so the checks after Init show what
    // happens to both tables.
    m.ApplyDirty();
    Sent::Clear();
    m.Init();
    // Whole words are filled, including bits that stand for no state: there are 38 render states
    // and 80 sampler states, fewer than the 64 and 128 bits.
    EXPECT_EQ(m.RenderDirty(), ~uint64_t{0});
    EXPECT_EQ(m.SamplerDirty(0), ~uint64_t{0});
    EXPECT_EQ(m.SamplerDirty(1), ~uint64_t{0});
    EXPECT_NE(m.AnyDirty(), 0u);
    // Entries 0, 36 and 37 hold 100, 136 and 137, the numbers written by the loop above, because
    // Init does not touch them. The rest are the defaults.
    const uint32_t renderDefaults[kRenderStateCount] = {100,
                                                        0,
                                                        3,
                                                        2,
                                                        1,
                                                        0,
                                                        5,
                                                        6,
                                                        0,
                                                        4,
                                                        0,
                                                        5,
                                                        1,
                                                        0,
                                                        0,
                                                        0,
                                                        1,
                                                        FloatBits(0.0f),
                                                        FloatBits(1.0f),
                                                        0,
                                                        0,
                                                        0,
                                                        0,
                                                        3,
                                                        15,
                                                        0,
                                                        1,
                                                        1,
                                                        1,
                                                        8,
                                                        0,
                                                        0xFFFFFFFF,
                                                        0xFFFFFFFF,
                                                        0,
                                                        5,
                                                        6,
                                                        136,
                                                        137};
    for (int i = 0; i < kRenderStateCount; ++i) {
        EXPECT_EQ(m.GetRenderState(i), renderDefaults[i]) << i;
        // Applied and requested values are equal here although all bits are set. Init marks the
        // states by force, so the usual rule that a bit means a difference does not hold until the
        // next flush.
        EXPECT_EQ(m.GetAppliedRenderState(i), renderDefaults[i]) << i;
    }
    const uint32_t samplerDefaults[kSamplerStateCount] = {
        1, 1, 1, 1, 1, FloatBits(0.0f), FloatBits(16.0f), FloatBits(0.0f), 16, 2};
    for (int d = 0; d < kSamplerStateTotal; ++d) {
        EXPECT_EQ(m.GetSamplerState(d / 10, d % 10), samplerDefaults[d % 10]) << d;
        EXPECT_EQ(m.GetAppliedSamplerState(d / 10, d % 10), samplerDefaults[d % 10]) << d;
    }
    // Everything is sent at the next flush, each state once.
    m.ApplyDirty();
    // The unused high bits set by Init must not lead to extra sends, so the counts equal the table
    // sizes.
    EXPECT_EQ(Sent::render.size(), static_cast<size_t>(kRenderStateCount));
    EXPECT_EQ(Sent::sampler.size(), static_cast<size_t>(kSamplerStateTotal));
}

TEST_F(RenderStateManagerTest, IndicesOutsideTheTablesReadZeroAndChangeNothing) {
    EXPECT_EQ(m.GetRenderState(38), 0u);
    EXPECT_EQ(m.GetRenderState(-1), 0u);
    EXPECT_EQ(m.GetAppliedRenderState(38), 0u);
    // Sampler and state have to be checked separately. Sampler 0 state 10 would pack to 10, which
    // is a valid position belonging to sampler 1 state 0.
    for (auto [sampler, state] : {std::pair{8, 0}, std::pair{-1, 0}, std::pair{0, 10}, std::pair{0, -1}}) {
        m.SetSamplerState(sampler, state, 1);
        EXPECT_EQ(m.GetSamplerState(sampler, state), 0u);
        EXPECT_EQ(m.GetAppliedSamplerState(sampler, state), 0u);
    }
    EXPECT_EQ(m.AnyDirty(), 0u);
    EXPECT_EQ(m.SamplerDirty(0) | m.SamplerDirty(1), 0u);
    // The address is made up and must not be followed; the manager is expected to reject stage 8
    // before storing it.
    m.SetTextureRecord(8, reinterpret_cast<GLTexture*>(0x10));
    EXPECT_EQ(m.GetTextureRecord(8), nullptr);
    EXPECT_EQ(m.GetTextureRecord(-1), nullptr);
}

// Level k holds state 30 = k; the 32nd save is reported and never restored.
TEST_F(RenderStateManagerTest, ThirtyOneLevelsAreSavedAndTheThirtySecondIsReportedAndLost) {
    for (uint32_t k = 1; k <= 31; ++k) {
        m.SetRenderState(30, k);
        // A new capture for each level shows that none of the first 31 saves prints anything.
        CaptureStdout capture;
        m.PushState();
        EXPECT_EQ(capture.Finish(), "") << k;
        EXPECT_EQ(m.StackCount(), static_cast<int>(k));
    }
    // This value exists only as the current one, because the save that follows is refused.
    m.SetRenderState(30, 32);
    {
        CaptureStdout capture;
        m.PushState();
        EXPECT_EQ(capture.Finish(), "GPU state stack has run out of space\n");
    }
    EXPECT_EQ(m.StackCount(), 31);
    m.SetRenderState(30, 99);
    // Brings back 31, the last level that was stored; neither 99 nor the refused 32 returns. These
    // tests without a device pass false, while the GL tests further down pass true where textures
    // must be bound again.
    m.PopState(false);
    EXPECT_EQ(m.GetRenderState(30), 31u);
    EXPECT_EQ(m.StackCount(), 30);
    m.PopState(false);
    EXPECT_EQ(m.GetRenderState(30), 30u);
}

TEST_F(RenderStateManagerTest, APopWithNothingSavedIsReportedAndRestoresTheBottomLevel) {
    m.SetRenderState(24, 3);
    m.SetSamplerState(5, 2, 0);
    // Fills the bottom level with 3 and 0. The matching pop lowers the count but leaves the stored
    // values in place, which the second pop relies on.
    m.PushState();
    m.PopState(false);
    // Moves both states away from the saved values, so the checks at the end show that the extra
    // pop really restored them.
    m.SetRenderState(24, 7);
    m.SetSamplerState(5, 2, 1);
    CaptureStdout capture;
    m.PopState(false);
    EXPECT_EQ(capture.Finish(), "Attempting to drop below bottom of GPU state stack\n");
    // The count stays at 0 instead of going negative, so the next save uses the bottom level
    // again.
    EXPECT_EQ(m.StackCount(), 0);
    EXPECT_EQ(m.GetRenderState(24), 3u);
    EXPECT_EQ(m.GetSamplerState(5, 2), 0u);
}

// A restore sets values as a setter would: a value equal to the applied one is not sent.
TEST_F(RenderStateManagerTest, ARestoreSendsOnlyWhatDiffersFromTheAppliedValues) {
    m.PushState();
    // The saved and applied value is 1, so this sets a bit, and the restore must clear it without
    // a flush in between.
    m.SetRenderState(4, 0);
    m.SetSamplerState(1, 0, 0);
    m.PopState(false);
    EXPECT_EQ(m.AnyDirty(), 0u);
    // The second half uses an applied value that is not the default. State 4 is flushed as 0,
    // saved, changed to 1 and restored to 0, which again matches what was applied.
    m.SetRenderState(4, 0);
    m.ApplyDirty();
    m.PushState();
    m.SetRenderState(4, 1);
    m.PopState(false);
    EXPECT_EQ(m.AnyDirty(), 0u);
    // Removes the record of the earlier flush, so the list checked below holds only what the
    // restore caused.
    Sent::Clear();
    m.ApplyDirty();
    EXPECT_TRUE(Sent::render.empty());
}

TEST_F(RenderStateManagerTest, PeekReadsTheLevelOfTheMostRecentSave) {
    m.SetRenderState(10, 128);
    m.SetSamplerState(4, 6, FloatBits(2.0f));
    m.PushState();
    m.SetRenderState(10, 3);
    m.SetSamplerState(4, 6, FloatBits(5.0f));
    // Starts before the peeks to show that bad indices read zero silently once a level is saved;
    // the message belongs to the empty stack alone.
    CaptureStdout capture;
    EXPECT_EQ(m.PeekPrevState(10), 128u);
    EXPECT_EQ(m.PeekPrevSamplerState(4, 6), FloatBits(2.0f));
    EXPECT_EQ(m.PeekPrevState(38), 0u);
    EXPECT_EQ(m.PeekPrevSamplerState(8, 6), 0u);
    EXPECT_EQ(m.PeekPrevSamplerState(4, 10), 0u);
    EXPECT_EQ(capture.Finish(), "");
    // A peek only reads: the current value is still the one set after the save.
    EXPECT_EQ(m.GetRenderState(10), 3u);
}

TEST_F(RenderStateManagerTest, PeekWithNothingSavedIsReportedAndReadsZero) {
    struct Case {
        bool sampler;
        std::string message;
    };
    for (const Case& c :
         {Case{false, "RenderStateManager::PeekPrevState() - state stack is empty so nothing to read\n"},
          Case{true,
               "RenderStateManager::PeekPrevSamplerState() - state stack is empty so nothing to read\n"}}) {
        CaptureStdout capture;
        uint32_t v = c.sampler ? m.PeekPrevSamplerState(0, 0) : m.PeekPrevState(4);
        // The current value of either state is 1 by default, so a zero cannot come from reading
        // the current table by mistake.
        EXPECT_EQ(v, 0u);
        EXPECT_EQ(capture.Finish(), c.message);
    }
}

// A freed texture must not come back from a saved level, on any stage or level.
TEST_F(RenderStateManagerTest, AForgottenTextureIsDroppedFromTheCurrentAndEverySavedLevel) {
    // Made-up addresses are enough, since the records are compared as pointers here and not
    // followed.
    auto* a = reinterpret_cast<GLTexture*>(0x1000);
    auto* b = reinterpret_cast<GLTexture*>(0x2000);
    m.SetTextureRecord(0, a);
    m.SetTextureRecord(3, b);
    m.PushState();
    m.SetTextureRecord(5, a);
    m.PushState();
    m.SetTextureRecord(0, b);
    // Forgetting null must leave real records alone; stage 5 still names a afterwards.
    m.ForgetTexture(nullptr);
    EXPECT_EQ(m.GetTextureRecord(5), a);
    m.ForgetTexture(a);
    EXPECT_EQ(m.GetTextureRecord(5), nullptr);
    // Stages 0 and 3 hold b, so removing a must not disturb them.
    EXPECT_EQ(m.GetTextureRecord(0), b);
    EXPECT_EQ(m.GetTextureRecord(3), b);
}

TEST_F(RenderStateManagerTest, ParticleBlendKindsSetTheColourAndAlphaFactors) {
    struct Case {
        int32_t kind;
        uint32_t source, destination;
    };
    // Kinds 1 to 3 have their own factor pairs. 0 and 7 are outside that range and get the
    // fallback pair 5 and 6.
    for (const Case& c : {Case{1, 5, 2}, Case{2, 5, 4}, Case{3, 1, 4}, Case{0, 5, 6}, Case{7, 5, 6}}) {
        // Writes a pair that no case expects, so factors left by the previous kind cannot satisfy
        // the checks.
        GR_SetBlendFactors(9, 9);
        GR_SetParticleBlend(c.kind);
        // The source factor goes to states 6 and 34 and the destination to 7 and 35, so colour and
        // alpha blend the same way.
        EXPECT_EQ(m.GetRenderState(6), c.source) << c.kind;
        EXPECT_EQ(m.GetRenderState(34), c.source) << c.kind;
        EXPECT_EQ(m.GetRenderState(7), c.destination) << c.kind;
        EXPECT_EQ(m.GetRenderState(35), c.destination) << c.kind;
    }
}

TEST_F(RenderStateManagerTest, LightingAndSamplerFilterSwitches) {
    GR_SetLightingEnable(true);
    EXPECT_EQ(m.GetRenderState(21), 1u);
    GR_SetLightingEnable(false);
    EXPECT_EQ(m.GetRenderState(21), 0u);
    m.SetAllSamplerFilters(false);
    for (int s = 0; s < kSamplerCount; ++s) {
        EXPECT_EQ(m.GetSamplerState(s, 0), 0u) << s;
        EXPECT_EQ(m.GetSamplerState(s, 1), 0u) << s;
        // State 2 keeps its default of 1: the switch changes states 0 and 1 and leaves the third
        // one alone.
        EXPECT_EQ(m.GetSamplerState(s, 2), 1u) << s;
    }
    m.ApplyDirty();
    // Eight samplers with two changed states each make 16. State 2 adds nothing, as it never
    // differed.
    EXPECT_EQ(Sent::sampler.size(), 16u);
    m.SetAllSamplerFilters(true);
    EXPECT_EQ(m.GetSamplerState(7, 1), 1u);
}

TEST_F(RenderStateManagerTest, TheDumpWritesStatesOneToThirtySevenInOrder) {
    for (int i = 0; i < kRenderStateCount; ++i) m.SetRenderState(i, 1000 + i);
    uint32_t out[40];
    // A marker fills the buffer first, so a write past the last state would show up in slot 37.
    for (uint32_t& v : out) v = 0xDEADBEEF;
    EXPECT_EQ(m.WriteToBuffer(out), 37);
    // State 0 is left out, which shifts the rest down by one: slot 0 holds state 1 (1001) and slot
    // 36 holds state 37 (1037).
    for (int i = 0; i < 37; ++i) EXPECT_EQ(out[i], 1001u + i) << i;
    EXPECT_EQ(out[37], 0xDEADBEEF);
}

TEST_F(RenderStateManagerTest, ForceApplyAllSendsEveryStateOnceInOrder) {
    m.SetRenderState(12, 0);
    // Only state 12 is pending, yet all 38 render and 80 sampler states are sent, so the dirty
    // bits do not limit this call.
    m.ForceApplyAll();
    ASSERT_EQ(Sent::render.size(), static_cast<size_t>(kRenderStateCount));
    ASSERT_EQ(Sent::sampler.size(), static_cast<size_t>(kSamplerStateTotal));
    for (int i = 0; i < kRenderStateCount; ++i) EXPECT_EQ(Sent::render[i].first, i);
    for (int d = 0; d < kSamplerStateTotal; ++d) EXPECT_EQ(Sent::sampler[d].first, d);
    // The pending request goes out with its new value, and sending it also settles it, so nothing
    // is left dirty.
    EXPECT_EQ(Sent::render[12].second, 0u);
    EXPECT_EQ(m.AnyDirty(), 0u);
}

// With a device: the manager's restore binds through the texture stages.
class RenderStateManagerGLTest : public GraphicsTest {
protected:
    void SetUp() override {
        GraphicsTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(StartDevice());
    }

    // Reads the binding of the active unit, so tests select stage 0 first wherever another stage
    // may have been left active.
    static GLuint Bound() {
        GLint name = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &name);
        return static_cast<GLuint>(name);
    }
};

TEST_F(RenderStateManagerGLTest, ATextureFreedWhileSavedComesBackAsTheWhiteTexture) {
    GLTexture* t = Graphics::AllocTexture(4, 4, 1, 0, GLFORMAT_RGBA8);
    std::vector<uint8_t> pixels(4 * 4 * 4, 0x40);
    ASSERT_TRUE(
        Graphics::CopySurface(t, 4, 4, pixels.data(), static_cast<uint32_t>(pixels.size()), GLFORMAT_RGBA8));
    Graphics::SetTexture(0, t);
    EXPECT_EQ(g_RenderStateManager.GetTextureRecord(0), t);
    // Stores the record of stage 0 while it names t; the restores below depend on this level.
    g_RenderStateManager.PushState();
    GLTexture* other = Graphics::AllocTexture(4, 4, 1, 0, GLFORMAT_RGBA8);
    ASSERT_TRUE(Graphics::CopySurface(other, 4, 4, pixels.data(), static_cast<uint32_t>(pixels.size()),
                                      GLFORMAT_RGBA8));
    Graphics::SetTexture(0, other);
    EXPECT_EQ(Bound(), static_cast<GLuint>(other->texture));

    // Saved while bound, restored: the saved texture is bound again.
    g_RenderStateManager.PopState(true);
    // The restore can bind several stages and end on another one, so stage 0 is selected before
    // its binding is read.
    GLTexture_SelectStage(0);
    EXPECT_EQ(Bound(), static_cast<GLuint>(t->texture));

    g_RenderStateManager.PushState();
    Graphics::SetTexture(0, other);
    // Freed while a saved level still names it. The manager has to drop the pointer there, or the
    // next restore would bind a texture that no longer exists.
    GLTexture::Free(t);
    g_RenderStateManager.PopState(true);
    GLTexture_SelectStage(0);
    // The saved record is now null, and a stage with no texture shows the white texture instead of
    // keeping the one bound after the save.
    EXPECT_EQ(Bound(), static_cast<GLuint>(g_GraphicsDevice.whiteTexture->texture));
    EXPECT_EQ(g_RenderStateManager.GetTextureRecord(0), nullptr);
    GLTexture::Free(other);
}

// A restore binds a stage again only when it does not show its saved texture any more: one that
// still does keeps its binding (no texture swap), one something else was bound over (the stage
// marked disturbed) gets it back, though its record already names it.
TEST_F(RenderStateManagerGLTest, ARestoreBindsAgainOnlyAStageThatNoLongerShowsItsTexture) {
    GLTexture* t = Graphics::AllocTexture(4, 4, 1, 0, GLFORMAT_RGBA8);
    GLTexture* other = Graphics::AllocTexture(4, 4, 1, 0, GLFORMAT_RGBA8);
    std::vector<uint8_t> pixels(4 * 4 * 4, 0x40);
    for (GLTexture* x : {t, other}) {
        ASSERT_TRUE(Graphics::CopySurface(x, 4, 4, pixels.data(), static_cast<uint32_t>(pixels.size()),
                                          GLFORMAT_RGBA8));
    }
    // Every other stage is made to show its record (the white texture for none) first.
    Graphics::SetTexture(0, t);
    // This round trip may bind the other stages, so it is done before the swap counter is read.
    // Otherwise those binds would be counted in the first case.
    g_RenderStateManager.PushState();
    g_RenderStateManager.PopState(true);
    for (const bool disturbed : {false, true}) {
        SCOPED_TRACE(disturbed ? "disturbed" : "still shown");
        g_RenderStateManager.PushState();
        if (disturbed) {
            // Binds directly through GL, past SetTexture, so the record still names t while GL
            // shows the other texture. The disturbed flag is what tells the restore about the
            // mismatch.
            GLTexture_SelectStage(0);
            glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(other->texture));
            g_TextureStages.disturbed[0] = true;
        }
        // The counter is global and keeps running, so only its change across the restore is
        // compared.
        const int32_t swaps = DebugOverlay_TextureSwaps;
        g_RenderStateManager.PopState(true);
        GLTexture_SelectStage(0);
        EXPECT_EQ(Bound(), static_cast<GLuint>(t->texture));
        EXPECT_EQ(g_RenderStateManager.GetTextureRecord(0), t);
        // The flag must be cleared by the rebind, or later restores would bind the stage again for
        // no reason.
        EXPECT_FALSE(g_TextureStages.disturbed[0]);
        EXPECT_EQ(DebugOverlay_TextureSwaps - swaps, disturbed ? 1 : 0);
    }
    GLTexture::Free(t);
    GLTexture::Free(other);
}

// The reset waits for the device, then sends everything with blending on and the game's filtering.
TEST_F(RenderStateManagerGLTest, TheStateResetSendsEveryStateOnceTheDeviceIsReady) {
    g_RenderStateCalls = {RecordRender, RecordSampler};
    // Settles the pending states into the recorder, so the later lists contain only what the reset
    // sends.
    g_RenderStateManager.ApplyDirty();
    // Leaves a request of 0 against an applied value of 1, which the check after the first reset
    // uses to show that the request was not touched.
    g_RenderStateManager.SetRenderState(12, 0);
    g_GraphicsDevice.deviceReady = false;
    Sent::Clear();
    GR_D3D_ResetStates();
    EXPECT_TRUE(Sent::render.empty());
    EXPECT_EQ(g_RenderStateManager.GetRenderState(12), 0u);

    g_GraphicsDevice.deviceReady = true;
    // With pixel interpolation off, the reset asks for filter value 0, which differs from the
    // applied default of 1 and so gives the first flush something to send.
    g_GraphicsDevice.interpolatePixels = false;
    GR_D3D_ResetStates();
    // The flush sends what the reset changed (blending, the filters); then everything goes again.
    // Blending was requested off but is applied on: the reset's request to turn it on leaves
    // nothing for the flush to send there.
    ASSERT_EQ(Sent::render.size(), static_cast<size_t>(kRenderStateCount));
    // The first 16 entries come from the flush: two filter states on each of eight samplers. The
    // full send of 80 follows, which is why the loop below reads from position 16.
    ASSERT_EQ(Sent::sampler.size(), static_cast<size_t>(16 + kSamplerStateTotal));
    for (int i = 0; i < kRenderStateCount; ++i) EXPECT_EQ(Sent::render[i].first, i);
    for (int d = 0; d < kSamplerStateTotal; ++d) {
        EXPECT_EQ(Sent::sampler[16 + d].first, d);
        // States 0 and 1 are the two filters the reset turned off; the full send must carry the
        // new value and not the default.
        if (d % 10 < 2) {
            EXPECT_EQ(Sent::sampler[16 + d].second, 0u) << d;
        }
    }
    EXPECT_EQ(Sent::render[12].second, 1u);
    EXPECT_EQ(g_RenderStateManager.GetTextureRecord(0), nullptr);
    // This fixture has no teardown of its own, so the recorders are taken out here.
    RenderStateManager_ResetCalls();
}

// The flush sends the pending states to GL itself.
TEST_F(RenderStateManagerGLTest, AFlushSendsPendingStatesToTheContext) {
    // Clears what is still pending from the start, so the flush below has just the two states set
    // here to send.
    g_RenderStateManager.ApplyDirty();
    g_RenderStateManager.SetRenderState(RS_DEPTH_TEST, 1);
    g_RenderStateManager.SetRenderState(RS_DEPTH_FUNC, 3);
    // Setting a state only records the request; GL must not change before the flush.
    EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
    Graphics::FlushBatch();
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    GLint func = 0;
    glGetIntegerv(GL_DEPTH_FUNC, &func);
    // Value 3 passes through the same translation as a direct ApplyRenderState call and arrives as
    // GL_EQUAL.
    EXPECT_EQ(func, GL_EQUAL);
    EXPECT_EQ(g_RenderStateManager.AnyDirty(), 0u);
}

} // namespace render_state_manager_test
