// The convex hull of a sprite's opaque pixels, computed from drawn bitmaps and through the builtin
// with a sprite whose box a script may have set beyond its bitmap; and the debug references
// ref_create makes, with their names, their targets and the table that only grows.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Code/Code_Variable.h"
#include "Files/Code/RValue.h"
#include "Files/Debug/DbgRef.h"
#include "Files/Function/Function_SpriteHull.h"
#include "Files/Function/Function_TextureInfo.h"
#include "Files/Instance/CWeakRef.h"
#include "Files/Platform/TBitmap.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Platform/MemoryManager.h"
#include "support/BuiltinCall.h"
#include "support/ErrorStateFixture.h"
#include "support/RegisteredBuiltins.h"
#include "support/ScriptErrors.h"
#include "support/ValueFactory.h"
#include "support/ValueMakers.h"

namespace function_sprite_hull_test {

namespace {

// A bitmap drawn in text: '#' an opaque pixel, anything else a transparent one.
void Draw(CBitmap32* bitmap, const std::vector<std::string>& rows) {
    // The first row fixes the width, so a drawing needs at least one row and no later row may be
    // shorter than the first.
    const int32_t w = int32_t(rows[0].size()), h = int32_t(rows.size());
    // The whole bitmap starts in one colour, and the mask below clears just the top byte, the
    // alpha, of the other pixels. Their colour bits stay, so a hull that tested colour instead of
    // alpha would take in the transparent pixels too.
    bitmap->InitSolid(w, h, 0x336699);
    uint32_t* pixels = bitmap->GetPixelBuffer().pixels;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            if (rows[size_t(y)][size_t(x)] != '#') pixels[y * w + x] &= 0x00FFFFFFu;
}

// Lays the points out as x, y, x, y, so one vector comparison checks the coordinates, the number
// of points and their order. The points (2,2) and (2,0) become {2, 2, 2, 0}.
std::vector<double> Flat(const std::vector<HullPoint>& hull) {
    std::vector<double> out;
    for (const HullPoint& p : hull) {
        out.push_back(p.x);
        out.push_back(p.y);
    }
    return out;
}

// Takes over the result and frees it once its numbers are copied out, so the caller must not use
// the value again. An empty array gives an empty vector while a non-array gives {-999}, which
// keeps "no hull" distinct from "no array returned".
std::vector<double> Reals(RValue r) {
    std::vector<double> out;
    if (RValue_Kind(&r) == VALUE_ARRAY)
        for (int32_t i = 0; i < Array_GetLength(r.pArray); ++i)
            out.push_back(Array_GetElement(r.pArray, i)->val);
    else
        out.push_back(-999); // not an array
    RValue_Free(&r);
    return out;
}

TEST(SpriteHull, HullsOfDrawnBitmaps) {
    struct Case {
        const char* what;
        std::vector<std::string> rows;
        int32_t maxPoints;
        std::vector<double> expected;
    };
    // The opaque pixels are rows 0 and 3 plus (4,4) and (5,4), giving six hull points. The closing
    // edge from (4,4) to (5,4) is 1 long and the next shortest, (9,3) to (9,0), is 3, so a limit
    // of 5 has to merge the closing edge.
    const std::vector<std::string> wide = {"##########", "..........", "..........", "##########",
                                           "....##...."};
    // Limits of 0 and -1 both leave the hull unreduced. With a limit of 3 the rectangle's edges
    // are 3, 1, 3 and 1 long when the closing one comes first; the edge (3,1) to (3,0) is merged
    // into (3,0.5), leaving three points.
    const Case cases[] = {
        {"one opaque pixel", {"#"}, -1, {0, 0}},
        {"nothing opaque", {"..", ".."}, -1, {}},
        // The rightmost pixel of the lowest row first; the middles of the sides are dropped.
        {"a full square", {"###", "###", "###"}, -1, {2, 2, 2, 0, 0, 0, 0, 2}},
        {"a triangle", {"#..", "##.", "###"}, -1, {2, 2, 0, 0, 0, 2}},
        {"a rectangle unreduced", {"####", "####"}, 0, {3, 1, 3, 0, 0, 0, 0, 1}},
        {"a negative limit", {"####", "####"}, -1, {3, 1, 3, 0, 0, 0, 0, 1}},
        // The shortest edge (the first of two) becomes its midpoint.
        {"a rectangle to three", {"####", "####"}, 3, {3, 0.5, 0, 0, 0, 1}},
        {"a limit above the count", {"####", "####"}, 9, {3, 1, 3, 0, 0, 0, 0, 1}},
        // Here the closing edge, last point to first, is the shortest: the last point moves to its
        // midpoint and the first goes.
        {"the closing edge", wide, 5, {9, 3, 9, 0, 0, 0, 0, 3, 4.5, 4}},
        {"the closing edge kept", wide, 6, {5, 4, 9, 3, 9, 0, 0, 0, 0, 3, 4, 4}},
    };
    for (const Case& c : cases) {
        CBitmap32 bitmap;
        Draw(&bitmap, c.rows);
        // The box edges are inclusive pixel positions, so a bitmap three pixels wide has its right
        // edge at 2.
        const float right = float(c.rows[0].size() - 1), bottom = float(c.rows.size() - 1);
        EXPECT_EQ(Flat(SpriteHull_Compute(bitmap, 0, 0, right, bottom, c.maxPoints)), c.expected) << c.what;
    }
}

TEST(SpriteHull, TheBoxIsClippedToTheBitmap) {
    CBitmap32 bitmap;
    Draw(&bitmap, {"##", "##"});
    const std::vector<double> whole = {1, 1, 1, 0, 0, 0, 0, 1};
    struct Case {
        float left, top, right, bottom;
        std::vector<double> expected;
    };
    // Each box is cut down to the 2 by 2 bitmap. A NaN left or top acts like 0, and 1e30 does not
    // fit an int32_t, so such an edge must be limited before it is converted. A box wholly
    // outside, or one whose right lies left of its left, gives no points.
    const Case cases[] = {
        {0, 0, 1, 1, whole},
        {-5, -5, 100, 100, whole}, // a box set beyond the bitmap reads nothing outside it
        {-1e30f, -1e30f, 1e30f, 1e30f, whole},
        {NAN, NAN, 1, 1, whole},
        {1, 0, 1, 1, {1, 1, 1, 0}}, // only the right column
        {50, 50, 60, 60, {}},
        {0, 0, -1, 1, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Flat(SpriteHull_Compute(bitmap, c.left, c.top, c.right, c.bottom, -1)), c.expected)
            << c.left << " " << c.top << " " << c.right << " " << c.bottom;
}

// Runs the hull through the registered builtin on sprites placed in the global sprite table. The
// table is reset before and after each test, so no test sees another's sprites.
class SpriteHullBuiltinTest : public ErrorStateFixture {
protected:
    void SetUp() override {
        ErrorStateFixture::SetUp();
        Sprite_ResetTable();
    }
    // The table is emptied before the base fixture is torn down, the reverse of the order in
    // SetUp.
    void TearDown() override {
        Sprite_ResetTable();
        ErrorStateFixture::TearDown();
    }
    // A one-frame bitmap sprite holding the drawing, its box the whole bitmap.
    static int32_t SpriteOf(const std::vector<std::string>& rows) {
        const int32_t index = Sprite_AddEmpty();
        CSprite* sprite = Sprite_Get(index);
        sprite->m_kind = SPRITE_KIND_BITMAP;
        sprite->m_frameCount = 1;
        // The array of one bitmap pointer comes from QX_CALLOC but the bitmap itself from new, so
        // each has to be released in its own way.
        sprite->m_ppBitmaps = static_cast<CBitmap32**>(QX_CALLOC(sizeof(CBitmap32*)));
        sprite->m_ppBitmaps[0] = new CBitmap32();
        Draw(sprite->m_ppBitmaps[0], rows);
        sprite->m_bitmapCount = 1;
        sprite->m_bboxRight = float(rows[0].size() - 1);
        sprite->m_bboxBottom = float(rows.size() - 1);
        return index;
    }
    static RValue Call(std::vector<RValue> args) {
        return CallRegistered(Function_TextureInfo_Register, "sprite_get_convex_hull",
                              "sprite_get_convex_hull", std::move(args));
    }
    // Runs the call and returns the script error it raised. The result is freed inside the lambda
    // because a call that succeeds still hands back a value.
    static std::string ErrorOf(std::vector<RValue> args) {
        return CaptureScriptError([&] {
                   RValue r = Call(args);
                   RValue_Free(&r);
               })
            .value_or("");
    }
};

TEST_F(SpriteHullBuiltinTest, TheBuiltinReadsFrameZeroInsideTheSpritesBox) {
    // The sprite may be named by a reference or by a plain number. All edges of the square are 2
    // long, so a limit of 3 merges the first, (2,2) to (2,0), into (2,1).
    const int32_t square = SpriteOf({"###", "###", "###"});
    EXPECT_EQ(Reals(Call({Ref(REFTYPE_SPRITE, square)})), (std::vector<double>{2, 2, 2, 0, 0, 0, 0, 2}));
    EXPECT_EQ(Reals(Call({Real(square), Real(3)})), (std::vector<double>{2, 1, 0, 0, 0, 2}));
    // A script's manual box past the bitmap on every side.
    Sprite_Get(square)->m_bboxLeft = -40;
    Sprite_Get(square)->m_bboxTop = -40;
    Sprite_Get(square)->m_bboxRight = 4000;
    Sprite_Get(square)->m_bboxBottom = 4000;
    EXPECT_EQ(Reals(Call({Ref(REFTYPE_SPRITE, square)})), (std::vector<double>{2, 2, 2, 0, 0, 0, 0, 2}));

    const int32_t clear = SpriteOf({"...", "..."});
    EXPECT_EQ(Reals(Call({Ref(REFTYPE_SPRITE, clear)})), std::vector<double>{});
    // This sprite exists but was given no bitmap, so there is no frame zero to read; the result
    // must still be an empty array.
    const int32_t frameless = Sprite_AddEmpty();
    EXPECT_EQ(Reals(Call({Ref(REFTYPE_SPRITE, frameless)})), std::vector<double>{});
    EXPECT_EQ(Reals(Call({Real(frameless + 100)})), std::vector<double>{}) << "no such sprite";
}

TEST_F(SpriteHullBuiltinTest, OnlyOneOrTwoArgumentsAreTaken) {
    const int32_t dot = SpriteOf({"#"});
    for (int32_t count : {0, 3}) {
        // The arguments are all valid sprite numbers, so the count alone can cause the error.
        std::vector<RValue> args(size_t(count), Real(dot));
        EXPECT_EQ(ErrorOf(args), "sprite_get_convex_hull takes 1 or 2 parameters, called with " +
                                     std::to_string(count) + "\n");
    }
    // The surface reference carries the index of a real sprite, so this is refused for its type
    // and not for a missing sprite.
    EXPECT_NE(ErrorOf({Ref(REFTYPE_SURFACE, dot)}).find("incorrect type"), std::string::npos);
}

class RefCreateTest : public ErrorStateFixture {
protected:
    static RValue Call(std::vector<RValue> args) {
        return CallRegistered(Function_SpriteHull_RegisterReferences, "ref_create", "ref_create",
                              std::move(args));
    }
    static std::string ErrorOf(std::vector<RValue> args) {
        return CaptureScriptError([&] {
                   RValue r = Call(args);
                   RValue_Free(&r);
               })
            .value_or("");
    }
    // The new reference's index; -1 (with a failure) when the call gave no dbgref.
    static int32_t Made(std::vector<RValue> args) {
        // The checks here are EXPECT because gtest's ASSERT macros return without a value and
        // cannot be used in a function returning int32_t. A failed call is therefore reported and
        // execution goes on to the return.
        RValue r = Call(std::move(args));
        EXPECT_EQ(RValue_Kind(&r), VALUE_REF);
        EXPECT_EQ(RValue_RefType(&r), 0x4000002);
        const int32_t index = RValue_RefIndex(&r);
        EXPECT_NE(DbgRef_At(index), nullptr);
        return DbgRef_At(index) != nullptr ? index : -1;
    }
    // Gives a placeholder for an index without an entry, so a failed creation shows up as a name
    // mismatch instead of a null dereference.
    static std::string NameOf(int32_t index) {
        const DbgRef* ref = DbgRef_At(index);
        return ref != nullptr ? ref->name : "<none>";
    }
};

TEST_F(RefCreateTest, StructVariablesAndTheirPartsGetNamedReferences) {
    TestObject player;
    const int32_t hp = Made({player.Value(), Str("hp")});
    // Stops the test here if creation failed, since root is dereferenced straight after.
    ASSERT_GE(hp, 0);
    // The pointer is kept while more references are made and is compared with a parent pointer at
    // the end, so an entry must not move when others are added.
    const DbgRef* root = DbgRef_At(hp);
    EXPECT_EQ(root->name, "hp");
    EXPECT_EQ(root->variableId, Code_Variable_FindOrAdd("hp"));
    EXPECT_EQ(root->arrayIndex, kDbgRefNoElement);
    ASSERT_NE(root->object, nullptr);
    EXPECT_EQ(root->object->m_pTarget, player.Get()) << "a weak reference to the struct";
    EXPECT_EQ(root->parent, nullptr);

    struct Case {
        std::vector<RValue> args;
        std::string name;
        int32_t arrayIndex;
    };
    const int32_t slot = Code_Variable_FindOrAdd("slot");
    // A name is the base name, then "@" and the element if there is one. A third argument decides
    // the element over a numeric second one: 9 followed by -1 gives plain "hp". A reference used
    // as the element adds its own name, as in "hp@hp", and leaves arrayIndex at kDbgRefNoElement.
    const Case cases[] = {
        {{player.Value(), Str("hp"), Real(3)}, "hp@3", 3},
        {{player.Value(), Real(slot)}, "slot", kDbgRefNoElement},
        {{Ref(REFTYPE_DBGREF, hp)}, "hp", kDbgRefNoElement},
        {{Ref(REFTYPE_DBGREF, hp), Real(2)}, "hp@2", 2},
        {{Ref(REFTYPE_DBGREF, hp), Real(9), Real(-1)}, "hp", kDbgRefNoElement},
        {{Ref(REFTYPE_DBGREF, hp), Str("max"), Real(1)}, "hp@1", 1},
        {{Ref(REFTYPE_DBGREF, hp), Ref(REFTYPE_DBGREF, hp)}, "hp@hp", kDbgRefNoElement},
        {{player.Value(), Str("list"), Ref(REFTYPE_DBGREF, hp)}, "list@hp", kDbgRefNoElement},
    };
    for (const Case& c : cases) {
        const int32_t made = Made(c.args);
        EXPECT_EQ(NameOf(made), c.name);
        if (made >= 0) {
            EXPECT_EQ(DbgRef_At(made)->arrayIndex, c.arrayIndex) << c.name;
        }
    }
    // A member reference points to its parent's entry and holds the member's own variable id,
    // although its name is built from the parent's, as "hp@1" above shows.
    const int32_t member = Made({Ref(REFTYPE_DBGREF, hp), Str("max")});
    EXPECT_EQ(DbgRef_At(member)->parent, root);
    EXPECT_EQ(DbgRef_At(member)->variableId, Code_Variable_FindOrAdd("max"));
}

TEST_F(RefCreateTest, WrongTargetsAreRefusedWithTheirMessages) {
    TestObject holder;
    // The count is compared with its starting value because the table only grows and may already
    // hold entries from other tests.
    const int32_t before = DbgRef_Count();
    EXPECT_EQ(ErrorOf({Ref(REFTYPE_SPRITE, 0), Str("hp")}),
              "argument 0 invalid handle, expecting dbgref got sprite");
    EXPECT_EQ(ErrorOf({Real(123456), Str("hp")}), "Unable to create a ref") << "no live instance has that id";
    const int32_t parent = Made({holder.Value(), Str("hp")});
    // The first argument is valid here, so the message must name argument 1 as the wrong one.
    EXPECT_EQ(ErrorOf({Ref(REFTYPE_DBGREF, parent), Ref(REFTYPE_SPRITE, 1)}),
              "argument 1 invalid handle, expecting dbgref got sprite");
    EXPECT_EQ(DbgRef_Count(), before + 1) << "only the valid call made a reference";
}

TEST_F(RefCreateTest, TheTableGrowsByHalvesAndKeepsEveryReference) {
    TestObject holder;
    const int32_t first = Made({holder.Value(), Str("a")});
    ASSERT_GE(first, 0);
    EXPECT_GE(DbgRef_Capacity(), 15);
    int32_t grown = 0;
    // Each pass adds one reference, so the loop is sure to reach a full table and ends after two
    // growths.
    while (grown < 2) {
        const int32_t count = DbgRef_Count(), capacity = DbgRef_Capacity();
        // The current count serves as the element number, and the new entry must land at that same
        // index.
        const int32_t made = Made({Ref(REFTYPE_DBGREF, first), Real(count)});
        ASSERT_EQ(made, count) << "appended at the end";
        if (DbgRef_Capacity() != capacity) {
            EXPECT_EQ(count, capacity) << "grown only when full";
            // Integer arithmetic: a full table of 15 grows to 22, and one of 22 to 33. The floor
            // of 10 makes the smallest result 15, which is the capacity expected above after the
            // first reference.
            EXPECT_EQ(DbgRef_Capacity(), std::max(count, 10) * 3 / 2);
            ++grown;
        }
    }
    EXPECT_EQ(NameOf(first), "a") << "earlier references stay where they were";
}

} // namespace

} // namespace function_sprite_hull_test
