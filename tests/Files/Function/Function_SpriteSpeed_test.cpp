// Sprite speed and nine-slice builtins over run-time sprites: the speed of a sprite driven by a
// sequence, the nine-slice struct made once and attached or detached, and the argument errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Function/Function_SpriteSpeed.h"
#include "Files/Sequence/Sequence.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Sprite/Sprite_NineSlice.h"
#include "Files/Value/RValue.h"
#include "support/BuiltinCall.h"
#include "support/ErrorStateFixture.h"
#include "support/RecordingConsoles.h"
#include "support/RunTimeSprites.h"
#include "support/ScriptErrors.h"
#include "support/ValueFactory.h"
#include "support/ValueMakers.h"

namespace function_sprite_speed_test {

// Each test runs with one empty sprite registered at run time. The base SetUp runs first, then the
// sprite is added and its pointer is looked up from the index. Tests pass Spr() to the builtins
// and read m_sprite directly, so a builtin's effect on the sprite is checked apart from its return
// value.
class SpriteSpeedTest : public ErrorStateFixture {
protected:
    void SetUp() override {
        ErrorStateFixture::SetUp();
        m_index = Sprite_AddEmpty();
        m_sprite = Sprite_Get(m_index);
    }
    // Builds a new reference value per call, so no argument value is shared between two calls.
    RValue Spr() const { return Ref(REFTYPE_SPRITE, m_index); }

    // Being a member, this is constructed before SetUp adds the sprite and lives until the test
    // body has finished.
    RunTimeSpriteTables m_tables;
    int32_t m_index = -1;
    CSprite* m_sprite = nullptr;
};

TEST_F(SpriteSpeedTest, ASequenceDrivenSpriteReportsAndTakesTheSequencesSpeed) {
    // Without a sequence the speed comes from the sprite, and an empty sprite starts at 30. The 12
    // set below differs from it, so a later 12 can only have come from the sequence.
    EXPECT_EQ(TakeReal(CallBuiltin(F_SpriteGetSpeed, {Spr()})), 30.0);
    m_sprite->m_pSequence = new CSequence();
    m_sprite->m_pSequence->m_playbackSpeed = 12.0f;
    m_sprite->m_pSequence->m_playbackSpeedType = 1;
    EXPECT_EQ(TakeReal(CallBuiltin(F_SpriteGetSpeed, {Spr()})), 12.0);
    EXPECT_EQ(TakeReal(CallBuiltin(F_SpriteGetSpeedType, {Spr()})), 1.0);
    // The setter must write speed and type to both the sprite and its sequence. 0.5 has an exact
    // float form, so the equality checks below need no tolerance.
    EXPECT_EQ(DescribeResult(CallBuiltin(F_SpriteSetSpeed, {Spr(), Real(0.5), Real(0)})), "undefined");
    EXPECT_EQ(m_sprite->m_playbackSpeed, 0.5f);
    EXPECT_EQ(m_sprite->m_pSequence->m_playbackSpeed, 0.5f);
    EXPECT_EQ(m_sprite->m_playbackSpeedType, 0);
    EXPECT_EQ(m_sprite->m_pSequence->m_playbackSpeedType, 0);
}

TEST_F(SpriteSpeedTest, TheNineSliceStructIsMadeOnceAttachedAndDetached) {
    EXPECT_EQ(m_sprite->m_pNineSlice, nullptr);
    // The first get creates the struct and stores it on the sprite. The second must find the
    // stored one and return the same pointer.
    RValue first = CallBuiltin(F_SpriteGetNineSlice, {Spr()});
    RValue second = CallBuiltin(F_SpriteGetNineSlice, {Spr()});
    ASSERT_EQ(RValue_Kind(&first), VALUE_OBJECT);
    EXPECT_EQ(first.pObj, m_sprite->m_pNineSlice);
    EXPECT_EQ(second.pObj, first.pObj);

    RecordingSlot console(g_MainConsole);
    TestObject plain;
    // Neither a number other than -1 nor an object of another kind is accepted. The setter returns
    // -1 on success too, so the refusal shows only in the two console messages and in the
    // unchanged pointer.
    for (RValue wrong : {Real(0), plain.Value()})
        EXPECT_EQ(TakeReal(CallBuiltin(F_SpriteSetNineSlice, {Spr(), wrong})), -1.0);
    EXPECT_EQ(
        console.Count(
            "Invalid second argument passed to sprite_set_nineslice() - should be a nineslice object\n"),
        2u);
    EXPECT_EQ(m_sprite->m_pNineSlice, first.pObj);

    // -1 is the one number that has a meaning here: it detaches the struct.
    EXPECT_EQ(TakeReal(CallBuiltin(F_SpriteSetNineSlice, {Spr(), Real(-1)})), -1.0);
    EXPECT_EQ(m_sprite->m_pNineSlice, nullptr);
    RValue made = CallBuiltin(F_SpriteNineSliceCreate, {});
    ASSERT_EQ(RValue_Kind(&made), VALUE_OBJECT);
    EXPECT_EQ(made.pObj->m_objectKind, OBJECT_KIND_NINESLICE);
    EXPECT_EQ(TakeReal(CallBuiltin(F_SpriteSetNineSlice, {Spr(), made})), -1.0);
    EXPECT_EQ(m_sprite->m_pNineSlice, made.pObj);
}

TEST_F(SpriteSpeedTest, ArgumentErrorsStopBeforeReadingWhatWasNotPassed) {
    const struct {
        BuiltinFunction function;
        // A function rather than a stored list, because each case is called twice and needs fresh
        // arguments both times.
        std::vector<RValue> (*args)(int32_t sprite);
        std::string message;
        double fallback;
    } cases[] = {
        {F_SpriteGetNineSlice, [](int32_t) { return std::vector<RValue>{}; },
         "Invalid number of arguments to sprite_get_nineslice() - should be 1 argument", -1},
        {F_SpriteSetNineSlice, [](int32_t s) { return std::vector<RValue>{Real(s)}; },
         "Invalid number of arguments passed to sprite_set_nineslice() - should be 2 arguments", -1},
        {F_SpriteGetTPE,
         [](int32_t s) {
             return std::vector<RValue>{Real(s), Str("0")};
         },
         "sprite_get_tpe argument 1 should be a Real!", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(CaptureScriptError([&] { DescribeResult(CallBuiltin(c.function, c.args(m_index))); }),
                  c.message);
        // The second call runs with errors suppressed, which lets the builtin return and shows its
        // fallback value.
        ScopedSuppressErrors suppressed;
        EXPECT_EQ(TakeReal(CallBuiltin(c.function, c.args(m_index))), c.fallback);
        EXPECT_TRUE(suppressed.Raised());
    }
    // The failed get and set calls above must not have created or attached a struct.
    EXPECT_EQ(m_sprite->m_pNineSlice, nullptr);
    EXPECT_EQ(TakeReal(CallBuiltin(F_SpriteGetTPE, {Spr(), Real(0)})), 0.0);

    RecordingSlot console(g_MainConsole);
    ScopedSuppressErrors suppressed;
    // An unknown id is reported on the console, and the call still returns -1.
    EXPECT_EQ(TakeReal(CallBuiltin(F_SpriteGetSpeed, {Real(9)})), -1.0);
    EXPECT_EQ(console.Text(), "Sprite id 9 not found\n");
}

} // namespace function_sprite_speed_test
