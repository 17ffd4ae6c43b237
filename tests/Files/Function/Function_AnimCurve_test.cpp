// The animation-curve builtins over the curves of an assembled game (channels named "x", "y" and "x"
// again, and a curve whose one channel has no name) and over curves, channels and points the builtins
// make, with collections between the calls where the curve table's ownership matters.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Files/Value/Array.h"
#include "Files/Value/GC.h"
#include "Files/Function/Function_AnimCurve.h"
#include "Files/Sequence/AnimCurve.h"
#include "Files/Sequence/Sequence_Manager.h"
#include "support/AliveWatch.h"
#include "support/BuiltinCall.h"
#include "support/ScriptErrors.h"
#include "support/SequenceCollectorFixture.h"
#include "support/SequenceTablesFixture.h"
#include "support/StructProperties.h"
#include "support/ValueMakers.h"

namespace function_anim_curve_test {

namespace {

// The tests depend on this layout. Curve 0 is curve_a: its first x channel rises from 0 to 10, y
// stays at 5, and a second x holds the single value 7. Curve 1 is curve_b, whose only channel is
// written with a dash and ends up without a name. Because x occurs twice, a search by name that
// returned the last match instead of the first would be noticed.
const char* const kGame = R"(
.project "curves"
.animcurve curve_a
.curvechannel x 0 16
.curvepoint 0 0
.curvepoint 1 10
.curvechannel y 0 16
.curvepoint 0 5
.curvepoint 1 5
.curvechannel x 0 16
.curvepoint 0 7
.animcurve curve_b
.curvechannel - 0 16
)";

// The curves of the game are loaded into the table.
class AnimCurveBuiltinTest : public SequenceTablesFixture {
protected:
    // The base fixture has to be set up before the game can be loaded into its table. Each check
    // is fatal, and googletest skips the test body after a fatal failure in SetUp, so the tests
    // can dereference m_a and m_b without testing them again. The channel count is read last
    // because it needs a curve that is not null.
    void SetUp() override {
        SequenceTablesFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(LoadAssembled(kGame));
        m_a = AnimCurve_Get(0);
        m_b = AnimCurve_Get(1);
        ASSERT_NE(m_a, nullptr);
        ASSERT_NE(m_b, nullptr);
        ASSERT_EQ(m_a->m_channelCount, 3);
    }
    // Both pointers are borrowed from the curve table and this fixture never releases them. They
    // double as the expected identities: the builtins must hand back these very objects, not
    // copies.
    CAnimCurve* m_a = nullptr;
    CAnimCurve* m_b = nullptr;
};

// A missing curve and a missing name quietly give -1, while an index outside 0 to 2, an object of
// the wrong type or a wrong argument count raises. The rows keep these two kinds of failure apart,
// so a change from one to the other fails here.
TEST_F(AnimCurveBuiltinTest, GetChannelByNameOrIndex) {
    // expected: the channel of curve_a with that index, -1 for the result -1, else no channel at all.
    struct Case {
        const char* what;
        std::vector<RValue> args;
        int32_t channel;
        const char* error;
    };
    // The table is built inside the test body because its rows hold objects of the loaded curves,
    // which exist only after SetUp.
    const Case cases[] = {
        {"the first of two channels named x", {ObjectOf(m_a), Str("x")}, 0, nullptr},
        {"a name by index argument", {Real(0), Str("y")}, 1, nullptr},
        {"a curve reference", {Ref(REFTYPE_ANIMCURVE, 0), Str("x")}, 0, nullptr},
        {"no channel of that name", {Real(0), Str("z")}, -1, nullptr},
        {"a nameless channel never matches", {Real(1), Str("")}, -1, nullptr},
        {"an index", {Real(0), Real(2)}, 2, nullptr},
        {"an index past the channels",
         {Real(0), Real(5)},
         -1,
         "animcurve_get_channel() - specified channel index out of range"},
        {"a negative index",
         {Real(0), Real(-1)},
         -1,
         "animcurve_get_channel() - specified channel index out of range"},
        {"no curve 99 is quiet", {Real(99), Real(0)}, -1, nullptr},
        {"a channel is no curve",
         {ObjectOf(m_a->m_pChannels[1]), Real(0)},
         -1,
         "animcurve_get_channel() - invalid object specified as curve object (either null or wrong type)"},
        {"one argument", {Real(0)}, -1, "animcurve_get_channel() - wrong number of arguments"},
    };
    for (const Case& c : cases) {
        CaughtCall o = CallCatching(F_AnimCurveGetChannel, c.args);
        EXPECT_EQ(o.error, c.error != nullptr ? std::optional<std::string>(c.error) : std::nullopt) << c.what;
        // For a row that raises, the message is the whole expectation. The result is neither read
        // nor released.
        if (c.error != nullptr) continue;
        // Channels are compared by address. For the row {0, 2} the second x channel is expected,
        // which only its index can reach, since the name x stops at channel 0.
        if (c.channel >= 0)
            EXPECT_EQ(SequenceProperty_Object(&o.result), m_a->m_pChannels[c.channel]) << c.what;
        else
            EXPECT_EQ(DescribeResult(o.result), "-1") << c.what;
        RValue_Destroy(&o.result);
    }
}

// A null entry inside the counted range is a case of its own. The index passes the range check,
// since m_channelCount is still 3, and must then be refused before the channel is touched.
TEST_F(AnimCurveBuiltinTest, AnEmptyChannelEntryIsInvalidAndNotRead) {
    // The pointer is kept so that the slot can be refilled at the end. The checks in between are
    // EXPECTs, which carry on after a failure; an ASSERT would return early and leave the hole in
    // the loaded curve.
    CAnimCurveChannel* kept = m_a->m_pChannels[1];
    m_a->m_pChannels[1] = nullptr;
    const CaughtCall o = CallCatching(F_AnimCurveGetChannel, {Real(0), Real(1)});
    EXPECT_EQ(o.error, "animcurve_get_channel() - specified channel is invalid");
    // A search by name passes the empty entry over.
    CaughtCall byName = CallCatching(F_AnimCurveGetChannel, {Real(0), Str("x")});
    EXPECT_EQ(SequenceProperty_Object(&byName.result), m_a->m_pChannels[0]);
    // The only channel named y sat in the emptied slot, so the search has to step over the null,
    // compare the remaining x and run out with -1.
    EXPECT_EQ(DescribeResult(CallCatching(F_AnimCurveGetChannelIndex, {Real(0), Str("y")}).result), "-1");
    m_a->m_pChannels[1] = kept;
}

// Three ways of naming a curve, by index, by reference and by the struct itself, must end at the
// same object. Unlike animcurve_get_channel, which stays quiet for curve 99, this builtin raises
// when the curve does not exist.
TEST_F(AnimCurveBuiltinTest, GetTheCurveStruct) {
    struct Case {
        const char* what;
        std::vector<RValue> args;
        CAnimCurve* curve;
        const char* error; // a part of the message
    };
    // The "max is 2" in the expected text is the number of curves in the table, so adding a curve
    // to kGame changes that message.
    const Case cases[] = {
        {"an index", {Real(1)}, m_b, nullptr},
        {"a reference", {Ref(REFTYPE_ANIMCURVE, 0)}, m_a, nullptr},
        {"the struct itself", {ObjectOf(m_b)}, m_b, nullptr},
        {"no curve 99",
         {Real(99)},
         nullptr,
         "argument 1 invalid reference to (animcurve) - requested 99 max is 2"},
        {"a reference of another kind",
         {Ref(REFTYPE_SEQUENCE, 0)},
         nullptr,
         "argument 1 incorrect type (sequence) expecting a animcurve"},
        {"a channel struct",
         {ObjectOf(m_a->m_pChannels[0])},
         nullptr,
         "animcurve_get() - specified curve not valid"},
        {"two arguments", {Real(0), Real(1)}, nullptr, "animcurve_get() - requires a curve ID"},
    };
    for (const Case& c : cases) {
        CaughtCall o = CallCatching(F_AnimCurveGet, c.args);
        if (c.error != nullptr) {
            // This check is fatal because the next line dereferences the optional, which would be
            // undefined behaviour if nothing was raised. The message is searched for a part, so
            // any text around it may vary.
            ASSERT_TRUE(o.error.has_value()) << c.what;
            EXPECT_NE(o.error->find(c.error), std::string::npos) << c.what << ": " << *o.error;
            continue;
        }
        EXPECT_EQ(o.error, std::nullopt) << c.what;
        EXPECT_EQ(SequenceProperty_Object(&o.result), c.curve) << c.what;
        RValue_Destroy(&o.result);
    }
}

// The second argument must be a string here. Real(0) is refused, although animcurve_get_channel
// would accept the same number as a channel index.
TEST_F(AnimCurveBuiltinTest, ChannelIndexByName) {
    struct Case {
        const char* what;
        std::vector<RValue> args;
        const char* result;
        const char* error;
    };
    const Case cases[] = {
        {"the first x", {Real(0), Str("x")}, "0", nullptr},
        {"y", {ObjectOf(m_a), Str("y")}, "1", nullptr},
        {"none", {Real(0), Str("z")}, "-1", nullptr},
        {"a number is no name",
         {Real(0), Real(0)},
         nullptr,
         "animcurve_get_channel_index() - second parameter must be a channel name"},
        {"a channel is no curve",
         {ObjectOf(m_a->m_pChannels[0]), Str("x")},
         nullptr,
         "animcurve_get_channel_index() - specified curve not valid"},
        {"three arguments",
         {Real(0), Str("x"), Real(0)},
         nullptr,
         "animcurve_get_channel_index() - wrong number of arguments"},
    };
    for (const Case& c : cases) {
        CaughtCall o = CallCatching(F_AnimCurveGetChannelIndex, c.args);
        EXPECT_EQ(o.error, c.error != nullptr ? std::optional<std::string>(c.error) : std::nullopt) << c.what;
        // A row with no result text expects an error, and its result is left unread.
        if (c.result != nullptr) {
            EXPECT_EQ(DescribeResult(o.result), c.result) << c.what;
        }
    }
}

// The expected values follow from linear interpolation between the points (0, 0) and (1, 10): at
// 0.25 the result is 0 + 0.25 * 10 = 2.5. The end of the range belongs to the channel as well and
// gives 10.
TEST_F(AnimCurveBuiltinTest, EvaluateAChannel) {
    CAnimCurveChannel* x = m_a->m_pChannels[0];
    struct Case {
        const char* what;
        std::vector<RValue> args;
        double result;
        const char* error;
    };
    const Case cases[] = {
        {"halfway along (0, 0) to (1, 10)", {ObjectOf(x), Real(0.5)}, 5.0, nullptr},
        {"a quarter", {ObjectOf(x), Real(0.25)}, 2.5, nullptr},
        {"the end", {ObjectOf(x), Real(1)}, 10.0, nullptr},
        {"a curve is no channel",
         {ObjectOf(m_a), Real(0.5)},
         0.0,
         "animcurve_channel_evaluate() - first parameter is not valid animation curve channel"},
        {"a channel index is no channel",
         {Real(0), Real(0.5)},
         0.0,
         "animcurve_channel_evaluate() - first parameter is not valid animation curve channel"},
        {"one argument", {ObjectOf(x)}, 0.0, "animcurve_channel_evaluate() - wrong number of arguments"},
    };
    for (const Case& c : cases) {
        // Rows that raise are run twice. The first run lets the error pass and checks the default
        // result of 0, and the second catches the error and checks its text. The suppression ends
        // with this block, before the catching call starts.
        if (c.error != nullptr) {
            ScopedSuppressErrors suppressed;
            EXPECT_EQ(TakeReal(CallBuiltin(F_AnimCurveChannelEvaluate, c.args)), c.result) << c.what;
            EXPECT_TRUE(suppressed.Raised()) << c.what;
        }
        CaughtCall o = CallCatching(F_AnimCurveChannelEvaluate, c.args);
        EXPECT_EQ(o.error, c.error != nullptr ? std::optional<std::string>(c.error) : std::nullopt) << c.what;
        if (c.error == nullptr) {
            EXPECT_NEAR(TakeReal(o.result), c.result, 1e-5) << c.what;
        }
    }
}

// A test for existence must be usable on anything, so with one argument of whatever kind in these
// rows it answers 0 or 1 and raises nothing. Strings are not looked up, neither as a curve name
// nor as a number: "0" gives 0 although curve 0 exists.
TEST_F(AnimCurveBuiltinTest, ExistsTakesIdsAndStructsButNoNames) {
    struct Case {
        const char* what;
        std::vector<RValue> args;
        const char* result;
    };
    const Case cases[] = {
        {"an index", {Real(1)}, "1"},
        {"a reference", {Ref(REFTYPE_ANIMCURVE, 0)}, "1"},
        {"the struct", {ObjectOf(m_a)}, "1"},
        {"an index past the table", {Real(5)}, "0"},
        {"a negative index", {Real(-1)}, "0"},
        {"a name", {Str("curve_a")}, "0"},
        {"a name that reads as an index", {Str("0")}, "0"},
        {"a reference of another kind, quietly", {Ref(REFTYPE_SEQUENCE, 0)}, "0"},
        {"a channel struct", {ObjectOf(m_a->m_pChannels[0])}, "0"},
    };
    for (const Case& c : cases) {
        CaughtCall o = CallCatching(F_AnimCurveExists, c.args);
        EXPECT_EQ(o.error, std::nullopt) << c.what;
        EXPECT_EQ(DescribeResult(o.result), c.result) << c.what;
    }
    // Leaving the argument out is the one use in this test that raises.
    EXPECT_EQ(CallCatching(F_AnimCurveExists, {}).error,
              "animcurve_exists() - requires an animcurve ID or struct");
}

// A curve loaded with the game is refused, and the refusal must change nothing: slot 0 still holds
// the same object and the table still counts two curves. A channel struct fails earlier, with
// another message, because it is no curve at all.
TEST_F(AnimCurveBuiltinTest, ACurveOfTheGameDataCannotBeDestroyed) {
    const CaughtCall o = CallCatching(F_AnimCurveDestroy, {ObjectOf(m_a)});
    EXPECT_EQ(o.error, "animcurve_destroy() - can't delete a curve created in the IDE");
    EXPECT_EQ(AnimCurve_Get(0), m_a);
    const CaughtCall missing = CallCatching(F_AnimCurveDestroy, {ObjectOf(m_a->m_pChannels[0])});
    EXPECT_EQ(missing.error, "animcurve_destroy() - specified curve not valid");
    EXPECT_EQ(g_AnimCurveTable.m_count, 2);
}

// Errors the user lets pass: the builtin gives its default and reads none of the arguments it was not
// given (no arguments at all: any read would find nothing there).
TEST_F(AnimCurveBuiltinTest, ASuppressedCountErrorReadsNoArgument) {
    // The default depends on the builtin. Evaluation falls back to 0 and the others to -1,
    // including animcurve_exists, whose ordinary answer for a missing curve is 0.
    const struct {
        const char* name;
        BuiltinFunction f;
        double result;
    } builtins[] = {
        {"animcurve_get", F_AnimCurveGet, -1},
        {"animcurve_get_channel", F_AnimCurveGetChannel, -1},
        {"animcurve_get_channel_index", F_AnimCurveGetChannelIndex, -1},
        {"animcurve_channel_evaluate", F_AnimCurveChannelEvaluate, 0},
        {"animcurve_destroy", F_AnimCurveDestroy, -1},
        {"animcurve_exists", F_AnimCurveExists, -1},
    };
    for (const auto& b : builtins) {
        const SuppressedCall call = CallSuppressedWithNoArguments(b.f);
        EXPECT_TRUE(call.raised) << b.name;
        // Both sides go through DescribeResult, so the kind of value as shown in the text is
        // compared along with the number.
        EXPECT_EQ(call.result, DescribeResult(Real(b.result))) << b.name;
    }
    EXPECT_EQ(g_AnimCurveTable.m_count, 2);
}

// Script code sees these defaults by field name, so they are read through StructRead and not from
// the C++ members. A new channel gets type 0, 16 iterations and an empty array of points; a new
// point lies at (0, 0).
TEST_F(AnimCurveBuiltinTest, NewChannelsAndPointsHaveTheirDefaults) {
    RValue channel = CallBuiltin(F_AnimCurveChannelNew, {});
    QxObjectBase* c = SequenceProperty_Object(&channel);
    // The pointer is dereferenced from here on, hence the fatal check.
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c->m_pClassName, "AnimationCurveChannel");
    EXPECT_EQ(c->m_objectKind, OBJECT_KIND_ANIMCURVE_CHANNEL);
    EXPECT_EQ(DescribeResult(StructRead(c, "type")), "0");
    EXPECT_EQ(DescribeResult(StructRead(c, "iterations")), "16");
    RValue points = StructRead(c, "points");
    EXPECT_EQ(RValue_ArrayLength(&points), 0);
    RValue_Destroy(&points);

    RValue point = CallBuiltin(F_AnimCurvePointNew, {});
    QxObjectBase* p = SequenceProperty_Object(&point);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->m_pClassName, "CurvePoint");
    EXPECT_EQ(DescribeResult(StructRead(p, "posx")), "0");
    EXPECT_EQ(DescribeResult(StructRead(p, "value")), "0");
    // Neither is in a curve: the table is as the game left it.
    EXPECT_EQ(g_AnimCurveTable.m_count, 2);
}

// ---- Curves the builtins make, with the collector on ----

class AnimCurveBuiltinCollectorTest : public SequenceCollectorFixture {};

// Only the table keeps a created curve alive. The local value named made still points at the curve
// during the last collection, yet the curve is expected to go, so a C++ local does not count as a
// holder.
TEST_F(AnimCurveBuiltinCollectorTest, ACreatedCurveLivesInTheTableUntilDestroyed) {
    RValue made = CallBuiltin(F_AnimCurveCreate, {});
    auto* curve = static_cast<CAnimCurve*>(SequenceProperty_Object(&made));
    ASSERT_NE(curve, nullptr);
    EXPECT_EQ(curve->m_objectKind, OBJECT_KIND_ANIMCURVE);
    EXPECT_EQ(curve->m_channelCount, 0);
    // The index is copied while the curve is certain to exist. It is used again after the destroy
    // call to check that the slot no longer answers.
    const int32_t index = curve->m_index;
    AliveWatch alive(curve);
    GC_CollectAll();
    ASSERT_TRUE(alive.Alive()) << "the table holds it";
    EXPECT_EQ(TakeReal(CallBuiltin(F_AnimCurveExists, {ObjectOf(curve)})), 1.0);
    EXPECT_EQ(TakeReal(CallBuiltin(F_AnimCurveExists, {Real(index)})), 1.0);

    // Destroying takes the curve out of the table but does not free it at once. The next line may
    // therefore still pass the object to animcurve_exists; after the following collection that
    // would no longer be allowed.
    EXPECT_EQ(TakeReal(CallBuiltin(F_AnimCurveDestroy, {ObjectOf(curve)})), -1.0);
    EXPECT_EQ(TakeReal(CallBuiltin(F_AnimCurveExists, {ObjectOf(curve)})), 0.0);
    EXPECT_EQ(TakeReal(CallBuiltin(F_AnimCurveExists, {Real(index)})), 0.0);
    GC_CollectAll();
    EXPECT_FALSE(alive.Alive()) << "nothing holds it once it left the table";
}

// The chain under test runs from the table to the curve, through its channels array to the
// channel, and through the points array to the points. If one link were not followed by the
// collector, the channel or the point would be gone after the first collection.
TEST_F(AnimCurveBuiltinCollectorTest, ChannelsAndPointsMadeByTheBuiltinsLiveInTheirCurve) {
    RValue madeCurve = CallBuiltin(F_AnimCurveCreate, {});
    QxObjectBase* curve = SequenceProperty_Object(&madeCurve);
    RValue channel = CallBuiltin(F_AnimCurveChannelNew, {});
    RValue first = CallBuiltin(F_AnimCurvePointNew, {});
    RValue second = CallBuiltin(F_AnimCurvePointNew, {});
    // The first point keeps its defaults, so the channel runs from (0, 0) to (1, 8), and
    // evaluating it at 0.25 must give 2.
    StructWrite(SequenceProperty_Object(&second), "posx", Real(1));
    StructWrite(SequenceProperty_Object(&second), "value", Real(8));
    StructWriteOwned(SequenceProperty_Object(&channel), "points", ArrayOfValues({first, second}));
    StructWriteOwned(SequenceProperty_Object(&channel), "name", Str("made"));
    // From this write on the channel can be reached from the table. The first forced collection
    // comes only afterwards, since the locals alone would not keep the channel and its points.
    StructWriteOwned(curve, "channels", ArrayOfValues({channel}));
    AliveWatch channelAlive(SequenceProperty_Object(&channel)), pointAlive(SequenceProperty_Object(&second));
    GC_CollectAll();
    ASSERT_TRUE(channelAlive.Alive());
    ASSERT_TRUE(pointAlive.Alive());

    RValue found = CallBuiltin(F_AnimCurveGetChannel, {ObjectOf(curve), Str("made")});
    EXPECT_EQ(SequenceProperty_Object(&found), SequenceProperty_Object(&channel));
    EXPECT_NEAR(TakeReal(CallBuiltin(F_AnimCurveChannelEvaluate, {found, Real(0.25)})), 2.0, 1e-5);

    // Cutting the chain at its top is enough. The channel and the point were never destroyed
    // themselves, and both must disappear with the next collection.
    CallBuiltin(F_AnimCurveDestroy, {ObjectOf(curve)});
    GC_CollectAll();
    EXPECT_FALSE(channelAlive.Alive());
    EXPECT_FALSE(pointAlive.Alive());
}

} // namespace

} // namespace function_anim_curve_test
