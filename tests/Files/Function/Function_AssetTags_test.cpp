// Asset lookup and tag builtins over a loaded qxgame game: names shared by several kinds, builtins and
// scripts by name, handles of every kind, the id lists, and tags read from the game's TAGS chunk and
// changed by the builtins, with their errors and console lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Asset.h"
#include "Files/Function/Function_AssetTags.h"
#include "Files/Value/Array.h"
#include "Files/Value/ArrayLength.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/RValue.h"
#include "support/AssembledGameFixture.h"
#include "support/BuiltinCall.h"
#include "support/RecordingConsoles.h"
#include "support/ScriptErrors.h"
#include "support/ValueFactory.h"
#include "support/ValueMakers.h"

namespace function_asset_tags_test {

// Objects 0 obj_a, 1 shared, 2 the runner's internal object; rooms 0 shared, 1 rm_main; sprite 0 spr;
// one script; tags on the sprite and on object 0.
const char kGame[] = ".project \"assets\"\n"
                     ".object obj_a\n.object shared\n.object __QxInternalObject__2\n"
                     ".room shared\n.room rm_main\n.rooms 1\n"
                     ".sprite spr 16 16\n"
                     ".tag sprite 0 \"enemy\" \"big\"\n.tag object 0 \"enemy\"\n"
                     ".code Helper\n exit.i\n.script Helper Helper\n";

// "kind:index" of a reference, "real:x" of a number, else the kind's name.
std::string Handle(RValue value) {
    // The value is passed by copy and used up here. A reference is released below once its text is
    // built, while other kinds are left to DescribeResult.
    std::string text;
    // Only the low byte of the reference type is printed, so that sprite 0 reads "1:0" whatever
    // the higher bits hold.
    if (value.kind == VALUE_REF)
        text = std::to_string(RValue_RefType(&value) & 0xFF) + ":" + std::to_string(RValue_RefIndex(&value));
    else
        text = DescribeResult(value);
    if (value.kind == VALUE_REF) RValue_Free(&value);
    return text;
}

// The elements of an array of handles, each as Handle gives it.
std::vector<std::string> Handles(RValue value) {
    std::vector<std::string> out;
    // A result that is no array gives one marker entry rather than an empty list, so that a
    // comparison with an empty list fails instead of passing by accident.
    if (RValue_Kind(&value) == VALUE_ARRAY)
        for (int32_t i = 0; i < value.pArray->m_length; ++i) out.push_back(Handle(value.pArray->m_pItems[i]));
    else
        out.push_back("<not an array>");
    RValue_Free(&value);
    return out;
}

class AssetTagsTest : public AssembledGameFixture {
protected:
    // gtest makes a new fixture for each test, so the game runs again every time. The tests rely
    // on this to meet the tags as the game declares them, since one of them clears the sprite's. A
    // failed assertion here also keeps the test body from running.
    void SetUp() override {
        AssembledGameFixture::SetUp();
        ASSERT_EQ(RunGame(kGame, -1), 0) << m_output;
    }

    // Scans the table by text and gives the position of the first match, or -1 when the name is
    // not registered; callers have to check for that.
    static int32_t BuiltinIndex(const char* name) {
        for (int32_t i = 0; i < g_BuiltinFunctionTable.m_count; ++i)
            if (std::string(g_BuiltinFunctionTable.m_entries[i].m_name) == name) return i;
        return -1;
    }
};

TEST_F(AssetTagsTest, NamesResolveInTheFixedOrderAndHandlesGiveTheirIndex) {
    // Looked up instead of written as a number because the position depends on how many builtins
    // were registered before it.
    const int32_t builtin = BuiltinIndex("show_debug_message");
    ASSERT_GE(builtin, 0);
    // Object 1 and room 0 are both called "shared". The object is found first, giving "0:1" and
    // not "3:0".
    EXPECT_EQ(Handle(CallBuiltin(F_AssetGetIndex, {Str("shared")})), "0:1");
    EXPECT_EQ(Handle(CallBuiltin(F_AssetGetIndex, {Str("rm_main")})), "3:1");
    EXPECT_EQ(Handle(CallBuiltin(F_AssetGetIndex, {Str("spr")})), "1:0");
    // Scripts and builtins share kind 5. The game's first script is numbered from 100000, whereas
    // a builtin keeps its table position, which is what tells the two apart.
    EXPECT_EQ(Handle(CallBuiltin(F_AssetGetIndex, {Str("Helper")})), "5:100000");
    EXPECT_EQ(Handle(CallBuiltin(F_AssetGetIndex, {Str("show_debug_message")})),
              "5:" + std::to_string(builtin));
    EXPECT_EQ(Handle(CallBuiltin(F_AssetGetIndex, {Str("nothing_like_it")})), "-1");
    // Given a reference instead of a name, the call returns the bare index as a number, and -1
    // when the reference is not to an asset.
    EXPECT_EQ(Handle(CallBuiltin(F_AssetGetIndex, {Ref(REFTYPE_SPRITE, 0)})), "0");
    EXPECT_EQ(Handle(CallBuiltin(F_AssetGetIndex, {Ref(REFTYPE_DS_LIST, 0)})), "-1");
    EXPECT_EQ(TakeReal(CallBuiltin(F_AssetGetType, {Str("nothing_like_it")})), -1.0);
    EXPECT_EQ(TakeReal(CallBuiltin(F_AssetGetType, {Str("shared")})), 0.0);
    // The game declares neither a tilemap nor a layer, so the answer comes from the kind in the
    // reference alone.
    EXPECT_EQ(TakeReal(CallBuiltin(F_AssetGetType, {Ref(REFTYPE_TILEMAP, 3)})), 12.0);
    EXPECT_EQ(TakeReal(CallBuiltin(F_AssetGetType, {Ref(REFTYPE_LAYER, 3)})), -1.0);
    EXPECT_STREQ(Asset_GetName(builtin, ASSET_SCRIPT), "show_debug_message");
    EXPECT_STREQ(Asset_GetName(1, ASSET_ROOM), "rm_main");
    // An index past the last sprite and a kind without names both give null, so a caller must test
    // the result before using it as text.
    EXPECT_EQ(Asset_GetName(7, ASSET_SPRITE), nullptr);
    EXPECT_EQ(Asset_GetName(0, ASSET_TILEMAP), nullptr);
}

TEST_F(AssetTagsTest, IdListsHoldHandlesOfTheKindAndLeaveOutTheInternalObject) {
    // Object 2 is missing from the first list and builtins from the list for kind 5. Kinds with no
    // assets in this game and numbers that are no kind at all give an empty array, not an error.
    const struct {
        int32_t kind;
        std::vector<std::string> handles;
    } cases[] = {
        {0, {"0:0", "0:1"}},
        {1, {"1:0"}},
        {3, {"3:0", "3:1"}},
        {5, {"5:100000"}},
        {2, {}},
        {12, {}},
        {99, {}},
        {-1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        EXPECT_EQ(Handles(CallBuiltin(F_AssetGetIds, {Real(c.kind)})), c.handles);
    }
}

TEST_F(AssetTagsTest, TagsAreReadAddedTestedAndFoundByTag) {
    EXPECT_EQ(TakeTexts(CallBuiltin(F_AssetGetTags, {Str("spr")})).size(), 2u);
    // The result says whether anything changed: the sprite already has "enemy", so adding it again
    // gives 0. The index -1 below also gives 0, without raising.
    EXPECT_EQ(TakeReal(CallBuiltin(F_AssetAddTags, {Str("spr"), Str("enemy")})), 0.0);
    EXPECT_EQ(TakeReal(CallBuiltin(F_AssetAddTags, {Real(-1), Str("a"), Real(1)})), 0.0);
    // Index 0 with kind 1 designates the sprite. The next two checks see the tag through the
    // sprite's reference and not on obj_a, which has index 0 too but is another kind.
    EXPECT_EQ(TakeReal(CallBuiltin(F_AssetAddTags, {Real(0), Str("fast"), Real(1)})), 1.0);
    EXPECT_EQ(TakeReal(CallBuiltin(F_AssetHasTags, {Ref(REFTYPE_SPRITE, 0), Str("fast")})), 1.0);
    EXPECT_EQ(TakeReal(CallBuiltin(F_AssetHasAnyTag, {Str("obj_a"), Str("fast")})), 0.0);

    // Strings among numbers are used; numbers alone make an empty request.
    TestArray mixed;
    ASSERT_TRUE(Array_Resize(mixed.Get(), 3));
    RValue_SetReal(&mixed.Get()->m_pItems[0], 4.0);
    QxCreateString(&mixed.Get()->m_pItems[1], "big");
    RValue_SetReal(&mixed.Get()->m_pItems[2], 5.0);
    EXPECT_EQ(TakeReal(CallBuiltin(F_AssetHasTags, {Str("spr"), mixed.Value()})), 1.0);
    EXPECT_EQ(TakeReal(CallBuiltin(F_AssetHasTags, {Str("obj_a"), mixed.Value()})), 0.0);
    TestArray numbers;
    // With no string in the array nothing is asked for: "has all of them" then holds, giving 1,
    // and "has any of them" does not, giving 0.
    ASSERT_TRUE(Array_Resize(numbers.Get(), 2));
    EXPECT_EQ(TakeReal(CallBuiltin(F_AssetHasTags, {Str("spr"), numbers.Value()})), 1.0);
    EXPECT_EQ(TakeReal(CallBuiltin(F_AssetHasAnyTag, {Str("spr"), numbers.Value()})), 0.0);
    // An array of length zero is answered differently from one holding only numbers:
    // asset_has_tags gives 0 here and not 1.
    TestArray empty;
    EXPECT_EQ(TakeReal(CallBuiltin(F_AssetHasTags, {Str("spr"), empty.Value()})), 0.0);

    // Every handle carries its own asset's kind, also when all kinds are asked for.
    std::vector<std::string> found = Handles(CallBuiltin(F_TagGetAssetIds, {Str("enemy"), Real(-1)}));
    // Sorted because the test does not depend on the order in which tagged assets are found.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"0:0", "1:0"}));
    EXPECT_EQ(Handles(CallBuiltin(F_TagGetAssetIds, {Str("enemy"), Real(1)})),
              (std::vector<std::string>{"1:0"}));
    std::vector<std::string> names = TakeTexts(CallBuiltin(F_TagGetAssets, {Str("enemy")}));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"obj_a", "spr"}));

    // At this point the sprite has "enemy", "big" and "fast". Removing one gives 1, clearing the
    // other two gives 1, and clearing a room that never had a tag gives 0.
    EXPECT_EQ(TakeReal(CallBuiltin(F_AssetRemoveTags, {Str("spr"), Str("big")})), 1.0);
    EXPECT_EQ(TakeReal(CallBuiltin(F_AssetClearTags, {Str("spr")})), 1.0);
    EXPECT_EQ(TakeTexts(CallBuiltin(F_AssetGetTags, {Str("spr")})), std::vector<std::string>{});
    EXPECT_EQ(TakeReal(CallBuiltin(F_AssetClearTags, {Str("rm_main")})), 0.0);
}

TEST_F(AssetTagsTest, DesignationErrorsRaiseAndLeaveTheDefaultWithTheTagsUntouched) {
    const struct {
        BuiltinFunction function;
        const char* message;
        bool sprite; // Str("spr") then the kind 0, else the number 5 alone
    } cases[] = {
        {F_AssetGetTags, "asset_get_tags() - asset type argument is required for numeric asset indexes",
         false},
        {F_AssetClearTags, "asset_clear_tags() - asset type argument is required for numeric asset indexes",
         false},
        {F_AssetGetTags,
         "asset_get_tags() - asset 'spr' is a sprite, but optional asset type argument specified a object",
         true},
        {F_AssetClearTags,
         "asset_clear_tags() - asset 'spr' is a sprite, but optional asset type argument specified a object",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // Builds new arguments for each call, because a call releases the strings it is given and
        // every case runs twice.
        auto args = [&] {
            return c.sprite ? std::vector<RValue>{Str("spr"), Real(0)} : std::vector<RValue>{Real(5)};
        };
        EXPECT_EQ(CaptureScriptError([&] { DescribeResult(CallBuiltin(c.function, args())); }),
                  std::string(c.message));
        // The second run lets the raise return to the builtin, which makes the default result
        // visible: an empty array from asset_get_tags and 0 from asset_clear_tags.
        ScopedSuppressErrors suppressed;
        RValue result = CallBuiltin(c.function, args());
        EXPECT_TRUE(suppressed.Raised());
        EXPECT_TRUE(RValue_Kind(&result) == VALUE_ARRAY ? RValue_ArrayLength(&result) == 0
                                                        : result.val == 0.0);
        RValue_Free(&result);
    }
    // The refused clears have run by now, two of them naming "spr", and both of its tags are still
    // there.
    EXPECT_EQ(TakeTexts(CallBuiltin(F_AssetGetTags, {Str("spr")})).size(), 2u);
    EXPECT_EQ(CaptureScriptError([] { DescribeResult(CallBuiltin(F_TagGetAssetIds, {Str("enemy")})); }),
              std::string("tag_get_asset_ids() - wrong number of arguments"));
    EXPECT_EQ(CaptureScriptError([] { DescribeResult(CallBuiltin(F_AssetAddTags, {Str("spr")})); }),
              std::string("asset_add_tags() - wrong number of arguments"));

    // Created only now, so that the text compared at the end holds just the lines of the two calls
    // below. A bad second parameter prints a line and gives 0 instead of raising.
    RecordingConsoles consoles;
    EXPECT_EQ(TakeReal(CallBuiltin(F_AssetAddTags, {Str("spr"), Real(3)})), 0.0);
    RValue noStorage = OfKind(VALUE_ARRAY);
    EXPECT_EQ(TakeReal(CallBuiltin(F_AssetAddTags, {Str("spr"), noStorage})), 0.0);
    EXPECT_EQ(consoles.Text(), "asset_add_tags: parameter 2 should be string or array of strings\n"
                               "asset_add_tags: array parameter 2 invalid\n");
}

} // namespace function_asset_tags_test
