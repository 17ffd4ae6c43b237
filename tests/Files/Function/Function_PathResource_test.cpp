// The path resource builtins, called through the Resource family's table over paths loaded from an
// assembled PATH chunk: queries of missing paths, clamped settings, point edits at the edges of the
// point list, whole-path moves and the errors of duplicate, assign, append and delete.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Function/Function_Resource.h"
#include "Files/Path/Path.h"
#include "Files/Value/RValue.h"
#include "support/ErrorStateFixture.h"
#include "support/GameImage.h"
#include "support/RegisteredBuiltins.h"
#include "support/ScriptErrors.h"
#include "support/ValueMakers.h"

namespace function_path_resource_test {

// Path 0: three straight points; path 1: (0, 0) and (10, 0), open; slot 2 empty (deleted).
class PathResourceTest : public ErrorStateFixture {
protected:
    // The paths are written as text, assembled into a game image and loaded from its PATH chunk,
    // so the tests work on paths that came through the real loader. The assertions stop the set-up
    // at the first failed step.
    void SetUp() override {
        ErrorStateFixture::SetUp();
        std::string error;
        ASSERT_TRUE(m_image.Load(".path three open\n.point 0 0 100\n.point 10 0 50\n.point 10 10 100\n"
                                 ".path two open\n.point 0 0 100\n.point 10 0 100\n"
                                 ".path gone\n.point 1 1 100\n",
                                 &error))
            << error;
        const uint32_t base = m_image.Chunk("PATH");
        ASSERT_NE(base, 0u);
        uint32_t size = 0;
        // A chunk's size is stored in the four bytes just before its data. memcpy reads it without
        // assuming that the offset is aligned for a 32-bit load.
        memcpy(&size, m_image.game.data() + base - 4, 4);
        ASSERT_TRUE(PATH_Load(base, size));
        // The third path is loaded and then deleted so that slot 2 lies inside the table but is
        // empty. That is a separate case from an index such as 3 or 99, which is past the end.
        ASSERT_TRUE(Path_Delete(2));
    }
    void TearDown() override {
        Path_FreeAll();
        ErrorStateFixture::TearDown();
    }
    static RValue Call(const char* name, std::vector<RValue> args) {
        return CallRegistered(Function_Resource_Register, "path_exists", name, std::move(args));
    }
    static double CallReal(const char* name, std::vector<RValue> args) {
        RValue r = Call(name, std::move(args));
        // NAN compares unequal to everything, so a result that is not a real fails any equality
        // check, even where the expected answer is 0 or -1.
        const double d = (r.kind & KIND_MASK) == VALUE_REAL ? r.val : NAN;
        RValue_Destroy(&r);
        return d;
    }
    // The control points of a path as "x,y,speed" texts.
    static std::vector<std::string> Points(int32_t index) {
        // A missing path gives an empty list, the same as a path without points; tests that need
        // to tell them apart also ask Path_Exists.
        std::vector<std::string> points;
        const CPath* path = Path_Get(index);
        for (int32_t i = 0; path != nullptr && i < path->GetNumber(); ++i) {
            const PathPoint p = path->GetPoint(i);
            char text[64];
            // Rounding to thousandths hides the small errors of a rotation. A tiny negative such
            // as -0.0000002 rounds to minus zero, and adding 0.0 makes that plain zero, so the
            // text reads "0" and not "-0".
            snprintf(text, sizeof text, "%g,%g,%g", std::round(p.x * 1000) / 1000 + 0.0,
                     std::round(p.y * 1000) / 1000 + 0.0, p.speed);
            points.push_back(text);
        }
        return points;
    }
    // The message the call raised, "" when none.
    static std::string ErrorOf(const char* name, std::vector<RValue> args) {
        return CaptureScriptError([&] {
                   RValue r = Call(name, args);
                   RValue_Destroy(&r);
               })
            .value_or("");
    }
    TestGameImage m_image;
};

TEST_F(PathResourceTest, QueriesAnswerForPathsAndTheirDefaultsForAMissingOne) {
    // Most queries answer -1 for the empty slot 2, but path_get_closed answers 0. A bad point
    // index on an existing path gives 0 instead of -1. The speed of 75 is interpolated: path 0 is
    // 20 long, so position 0.25 is 5 units along, halfway between the speeds 100 and 50.
    const struct {
        const char* name;
        std::vector<RValue> args;
        double want;
    } cases[] = {
        {"path_exists", {Real(0)}, 1},
        {"path_exists", {Ref(REFTYPE_PATH, 1)}, 1},
        {"path_exists", {Real(2)}, 0},
        {"path_exists", {Ref(REFTYPE_SPRITE, 0)}, 0},
        {"path_exists", {Real(99)}, 0},
        {"path_get_length", {Real(1)}, 10},
        {"path_get_length", {Real(2)}, -1},
        {"path_get_kind", {Real(0)}, 0},
        {"path_get_kind", {Real(2)}, -1},
        {"path_get_closed", {Real(0)}, 0},
        {"path_get_closed", {Real(2)}, 0},
        {"path_get_precision", {Real(0)}, 4},
        {"path_get_precision", {Real(2)}, -1},
        {"path_get_number", {Real(0)}, 3},
        {"path_get_number", {Real(2)}, -1},
        {"path_get_point_x", {Real(0), Real(1)}, 10},
        {"path_get_point_y", {Real(0), Real(2)}, 10},
        {"path_get_point_speed", {Real(0), Real(1)}, 50},
        {"path_get_point_x", {Real(0), Real(99)}, 0},
        {"path_get_point_speed", {Real(0), Real(-1)}, 0},
        {"path_get_point_x", {Real(2), Real(0)}, -1},
        {"path_get_x", {Real(1), Real(0.5)}, 5},
        {"path_get_y", {Real(0), Real(1)}, 10},
        {"path_get_speed", {Real(0), Real(0.25)}, 75},
        {"path_get_x", {Real(2), Real(0.5)}, -1},
    };
    for (const auto& c : cases) EXPECT_EQ(CallReal(c.name, c.args), c.want) << c.name << " " << c.args[0].val;
}

TEST_F(PathResourceTest, NamesComeFromTheTableAndAMissingPathIsUndefined) {
    EXPECT_EQ(TakeText(Call("path_get_name", {Real(1)})), "two");
    // Deleting the path took its name with it: slot 2 was loaded as "gone", yet the query no
    // longer finds that.
    EXPECT_EQ(TakeText(Call("path_get_name", {Real(2)})), "<undefined>");
    EXPECT_EQ(TakeText(Call("path_get_name", {Real(1000)})), "<undefined>") << "unbounded: no range error";
}

TEST_F(PathResourceTest, SettingsAreClampedAsThePathStoresThem) {
    // Precision is held between 0 and 8, so 12 becomes 8 and -3 becomes 0. Kind is not clamped
    // that way: 2 becomes 0, not 1. All cases edit path 0 in turn, and the order matters because
    // the length check below needs the kind left at 0 and the path closed.
    const struct {
        const char* setter;
        double value;
        const char* getter;
        double want;
    } cases[] = {
        {"path_set_precision", 12, "path_get_precision", 8},
        {"path_set_precision", -3, "path_get_precision", 0},
        {"path_set_precision", 6, "path_get_precision", 6},
        {"path_set_kind", 1, "path_get_kind", 1},
        {"path_set_kind", 2, "path_get_kind", 0},
        {"path_set_closed", 1, "path_get_closed", 1},
    };
    for (const auto& c : cases) {
        RValue r = Call(c.setter, {Real(0), Real(c.value)});
        EXPECT_EQ(r.kind & KIND_MASK, VALUE_UNDEFINED) << c.setter << " gives no result";
        EXPECT_EQ(CallReal(c.getter, {Real(0)}), c.want) << c.setter << " " << c.value;
    }
    // The straight sides are 10 and 10, and the way back from (10, 10) to (0, 0) is the square
    // root of 200, about 14.142, for 34.142 in all.
    EXPECT_NEAR(CallReal("path_get_length", {Real(0)}), 20 + std::sqrt(200.0), 1e-4)
        << "closing adds the way back from the last point to the first";
}

TEST_F(PathResourceTest, PointEditsReachOnlyIndicesInsideTheList) {
    const struct {
        const char* name;
        std::vector<RValue> args;
        std::vector<std::string> want;
    } cases[] = {
        {"path_insert_point",
         {Real(1), Real(2), Real(7), Real(8), Real(9)},
         {"0,0,100", "10,0,100", "7,8,9"}},
        {"path_insert_point", {Real(1), Real(3), Real(7), Real(8), Real(9)}, {"0,0,100", "10,0,100"}},
        {"path_insert_point",
         {Real(1), Real(0), Real(7), Real(8), Real(9)},
         {"7,8,9", "0,0,100", "10,0,100"}},
        {"path_insert_point", {Real(1), Real(-1), Real(7), Real(8), Real(9)}, {"0,0,100", "10,0,100"}},
        {"path_change_point", {Real(1), Real(1), Real(3), Real(4), Real(5)}, {"0,0,100", "3,4,5"}},
        {"path_change_point", {Real(1), Real(2), Real(3), Real(4), Real(5)}, {"0,0,100", "10,0,100"}},
        {"path_delete_point", {Real(1), Real(0)}, {"10,0,100"}},
        {"path_delete_point", {Real(1), Real(2)}, {"0,0,100", "10,0,100"}},
        {"path_add_point", {Real(1), Real(1), Real(2), Real(3)}, {"0,0,100", "10,0,100", "1,2,3"}},
        {"path_clear_points", {Real(1)}, {}},
        {"path_reverse", {Real(1)}, {"10,0,100", "0,0,100"}},
        {"path_mirror", {Real(0)}, {"10,0,100", "0,0,50", "0,10,100"}},
        {"path_flip", {Real(0)}, {"0,10,100", "10,10,50", "10,0,100"}},
        {"path_rotate", {Real(1), Real(90)}, {"5,5,100", "5,-5,100"}},
        {"path_rescale", {Real(1), Real(2), Real(3)}, {"-5,0,100", "15,0,100"}},
        {"path_shift", {Real(1), Real(-1), Real(2)}, {"-1,2,100", "9,2,100"}},
    };
    for (const auto& c : cases) {
        const int32_t path = int32_t(c.args[0].val);
        // The points are kept as text and parsed again below. That loses nothing here because the
        // loaded coordinates and speeds are whole numbers.
        const std::vector<std::string> before = Points(path);
        RValue r = Call(c.name, c.args);
        RValue_Destroy(&r);
        EXPECT_EQ(Points(path), c.want) << c.name << " " << c.args[1].val;
        // Each case starts from the loaded points again.
        Path_Get(path)->Clear();
        for (const std::string& p : before) {
            float x, y, s;
            ASSERT_EQ(sscanf(p.c_str(), "%f,%f,%f", &x, &y, &s), 3);
            Path_Get(path)->AddPoint(x, y, s);
        }
    }
    // The length is worked out from the points put back last, not left over from the edited ones.
    EXPECT_EQ(CallReal("path_get_length", {Real(1)}), 10) << "the length follows the points";
}

TEST_F(PathResourceTest, EditorsLeaveAMissingPathAlone) {
    // The same four arguments go to all five builtins, although path_reverse needs just the path.
    // None of them may raise an error or bring a path into being in the empty slot.
    for (const char* name :
         {"path_set_kind", "path_add_point", "path_clear_points", "path_reverse", "path_shift"}) {
        EXPECT_EQ(ErrorOf(name, {Real(2), Real(1), Real(1), Real(1)}), "") << name;
        EXPECT_FALSE(Path_Exists(2)) << name;
    }
    // The table has three slots, so 3 is the first index past it, and there the silence ends with
    // an error.
    EXPECT_NE(ErrorOf("path_reverse", {Real(3)}), "") << "past the table the bounded read reports";
}

TEST_F(PathResourceTest, AddAndDuplicateGiveNewPaths) {
    RValue added = Call("path_add", {});
    ASSERT_EQ(added.kind & KIND_MASK, VALUE_REF);
    EXPECT_EQ(RValue_RefType(&added), REFTYPE_PATH);
    // The new path goes to the end at index 3; the empty slot 2 is not filled again. The generated
    // name carries the same index.
    EXPECT_EQ(RValue_RefIndex(&added), 3);
    EXPECT_STREQ(Path_GetName(3), "__newpath3");
    EXPECT_EQ(Path_Get(3)->GetNumber(), 0);

    // path_duplicate answers with a plain real where path_add gives a path reference; a reference
    // here would come back from CallReal as NAN.
    EXPECT_EQ(CallReal("path_duplicate", {Ref(REFTYPE_PATH, 0)}), 4);
    EXPECT_EQ(Points(4), Points(0));
    EXPECT_STREQ(Path_GetName(4), "__newpath4");

    EXPECT_EQ(ErrorOf("path_duplicate", {Real(2)}), "Trying to duplicate non-existing path.");
    // Suppression lasts to the end of the test, so it starts only after ErrorOf has captured the
    // message. With the error ignored the call answers 0 and the table stays at 5: three loaded
    // slots and two new paths.
    ScopedSuppressErrors suppressed;
    EXPECT_EQ(CallReal("path_duplicate", {Real(2)}), 0);
    EXPECT_TRUE(suppressed.Raised());
    EXPECT_EQ(Path_Count(), 5) << "nothing was added";
}

TEST_F(PathResourceTest, AppendNamesWhichSideIsMissingAndChangesNothing) {
    const struct {
        double target, source;
        const char* error;
        // The target is checked before the source, so with both missing the message is about the
        // target. The case that succeeds comes last because it changes path 0 for good. Its points
        // are joined on unchanged, so (0, 0) appears a second time and is not moved to where path
        // 0 ended.
        std::vector<std::string> want0;
    } cases[] = {
        {0, 2, "Appending a non-existing path.", {"0,0,100", "10,0,50", "10,10,100"}},
        {2, 0, "Appending to non-existing path.", {"0,0,100", "10,0,50", "10,10,100"}},
        {2, 2, "Appending to non-existing path.", {"0,0,100", "10,0,50", "10,10,100"}},
        {0, 1, "", {"0,0,100", "10,0,50", "10,10,100", "0,0,100", "10,0,100"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ErrorOf("path_append", {Real(c.target), Real(c.source)}), c.error)
            << c.target << " " << c.source;
        EXPECT_EQ(Points(0), c.want0);
        EXPECT_FALSE(Path_Exists(2));
    }
}

TEST_F(PathResourceTest, AssignCopiesAndReportsARefusal) {
    EXPECT_EQ(ErrorOf("path_assign", {Real(0), Real(1)}), "");
    EXPECT_EQ(Points(0), Points(1));
    // An empty source is refused, and the final check shows that path 1 kept its points through
    // this refusal and the next.
    EXPECT_EQ(ErrorOf("path_assign", {Real(1), Real(2)}), "Error assigning a path.");

    // The table reports a path assigned to itself first; an error that unwinds ends the call there.
    EXPECT_EQ(ErrorOf("path_assign", {Real(1), Ref(REFTYPE_PATH, 1)}),
              "ERROR: Can not assign a path to itself!");
    EXPECT_EQ(Points(1), (std::vector<std::string>{"0,0,100", "10,0,100"}));
}

TEST_F(PathResourceTest, DeleteAnswersWhetherAPathWentAndReportsAMissingOne) {
    // The answer is 1 when a path was removed. Its neighbour keeps index 0, and slot 1 then counts
    // as missing, so deleting it again raises an error.
    EXPECT_EQ(CallReal("path_delete", {Ref(REFTYPE_PATH, 1)}), 1);
    EXPECT_FALSE(Path_Exists(1));
    EXPECT_TRUE(Path_Exists(0));
    EXPECT_EQ(ErrorOf("path_delete", {Real(1)}), "Trying to delete non-existing path.");
    ScopedSuppressErrors suppressed;
    // With the error ignored the second deletion answers 0, so a script can tell from the result
    // alone that nothing was removed.
    EXPECT_EQ(CallReal("path_delete", {Real(1)}), 0);
}

} // namespace function_path_resource_test
