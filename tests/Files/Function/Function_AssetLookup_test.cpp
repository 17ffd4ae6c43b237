// Finding assets by name while the tables change under the lookup: the owners' name indexes and the
// directory of every name (built once the tables have been quiet for a while) must give the answer a
// walk over the tables in search order would give.
#include <gtest/gtest.h>

#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Asset.h"
#include "Files/Object/Object.h"
#include "Files/Object/Object_Table.h"
#include "Files/Path/Path.h"
#include "Files/Room/Room_Main.h"
#include "Files/Script/Script_Main.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/TimeLine/TimeLine_Table.h"
#include "support/FunctionTables.h"

namespace function_asset_lookup_test {

struct Found {
    int32_t index;
    int32_t kind;
    bool operator==(const Found&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Found& f) {
    return out << "{index " << f.index << ", kind " << f.kind << "}";
}

Found Lookup(const char* name) {
    int32_t kind = -1;
    const int32_t index = Asset_FindByName(name, &kind);
    return {index, index >= 0 ? kind : -1};
}

// Enough lookups of one name with the tables unchanged for the later ones to come from the directory,
// whose build waits for as many quiet lookups as its last build held names (the whole builtin table,
// when an earlier test registered it).
constexpr int kQuietLookups = 20000;

// The answer for name, asked kQuietLookups times: every answer must be the first one.
Found Settled(const char* name) {
    const Found first = Lookup(name);
    for (int i = 1; i < kQuietLookups; ++i) {
        const Found again = Lookup(name);
        if (!(again == first)) {
            ADD_FAILURE() << name << ": lookup " << i << " gave " << again << ", the first " << first;
            break;
        }
    }
    return first;
}

void NoBuiltin(RValue&, CInstance*, CInstance*, int32_t, RValue*) {}

class AssetLookupTest : public ::testing::Test {
protected:
    void SetUp() override {
        Function_FreeAll();
        Object_InitTable();
        Path_InitTable();
        TimeLine_InitTable();
        Room_FreeAll();
        TestFunctionTables_Clear();
    }
    void TearDown() override {
        Sprite_FreeAll();
        TestFunctionTables_Clear();
        Room_FreeAll();
        TimeLine_FreeTable();
        Path_FreeAll();
        Object_Shutdown();
        Function_FreeAll();
    }
};

TEST_F(AssetLookupTest, AnswersFollowEveryChangeOfTheTables) {
    const int32_t path = Path_Add();
    ASSERT_EQ(Lookup("__newpath0"), (Found{path, ASSET_PATH}));
    // Asked again (from the cache) it is the same answer.
    EXPECT_EQ(Lookup("__newpath0"), (Found{path, ASSET_PATH}));

    // An object of the same name comes first in the search order, and gives way again when deleted.
    Object_AddOwned(new CObject(7, "__newpath0"));
    EXPECT_EQ(Lookup("__newpath0"), (Found{7, ASSET_OBJECT}));
    Object_Delete(7);
    EXPECT_EQ(Lookup("__newpath0"), (Found{path, ASSET_PATH}));
    EXPECT_TRUE(Path_Delete(path));
    EXPECT_EQ(Lookup("__newpath0"), (Found{-1, -1}));

    // Deleting a time line moves the later ones down a slot.
    TimeLine_Add();
    TimeLine_Add();
    ASSERT_EQ(Lookup("__newtimeline1"), (Found{1, ASSET_TIMELINE}));
    EXPECT_TRUE(TimeLine_Delete(0));
    EXPECT_EQ(Lookup("__newtimeline1"), (Found{0, ASSET_TIMELINE}));
    EXPECT_EQ(Lookup("__newtimeline0"), (Found{-1, -1}));

    const int32_t room = Room_Add();
    EXPECT_EQ(Lookup(Room_GetName(room)), (Found{room, ASSET_ROOM}));
}

TEST_F(AssetLookupTest, ScriptsShadowEarlierScriptsAndBuiltinsOfTheirName) {
    Function_Add("jump", NoBuiltin, 0, false);
    Function_Add("jump", NoBuiltin, 1, false);
    EXPECT_EQ(Lookup("jump"), (Found{0, ASSET_SCRIPT}));
    EXPECT_EQ(Function_FindBuiltin("jump"), 0);

    const int32_t prefixed = TestScripts_Add("mvl_Script_jump");
    EXPECT_EQ(Lookup("jump"), (Found{SCRIPT_ID_BASE + prefixed, ASSET_SCRIPT}));
    EXPECT_EQ(Lookup("mvl_Script_jump"), (Found{SCRIPT_ID_BASE + prefixed, ASSET_SCRIPT}));
    const int32_t plain = TestScripts_Add("jump");
    EXPECT_EQ(Lookup("jump"), (Found{SCRIPT_ID_BASE + plain, ASSET_SCRIPT}));
    EXPECT_EQ(Lookup("mvl_Script_jump"), (Found{SCRIPT_ID_BASE + prefixed, ASSET_SCRIPT}));

    // A builtin table registered afresh in the same storage answers with its own names.
    TestFunctionTables_Clear();
    Function_FreeAll();
    Function_Add("land", NoBuiltin, 0, false);
    Function_Add("fall", NoBuiltin, 0, false);
    EXPECT_EQ(Lookup("fall"), (Found{1, ASSET_SCRIPT}));
    EXPECT_EQ(Lookup("jump"), (Found{-1, -1}));
}

TEST_F(AssetLookupTest, ATableSwappedInWholeIsSearchedAsItNowStands) {
    CRoom* slots[3] = {nullptr, nullptr, nullptr};
    CRoom* placeholder = reinterpret_cast<CRoom*>(&slots); // only compared with null, never used
    const char* names[3] = {"rm_title", "rm_level", "rm_end"};
    slots[1] = slots[2] = placeholder;
    const RoomTable saved = g_Rooms;
    g_Rooms = RoomTable{3, slots, names};
    EXPECT_EQ(Lookup("rm_level"), (Found{1, ASSET_ROOM}));
    EXPECT_EQ(Lookup("rm_title"), (Found{-1, -1})); // an empty slot keeps no name

    CRoom* others[2] = {placeholder, placeholder};
    const char* otherNames[2] = {"rm_level", "rm_title"};
    g_Rooms = RoomTable{2, others, otherNames};
    EXPECT_EQ(Lookup("rm_level"), (Found{0, ASSET_ROOM}));
    EXPECT_EQ(Lookup("rm_title"), (Found{1, ASSET_ROOM}));
    g_Rooms = saved;
}

// Each step changes the tables through their own functions after the answers have settled, then asks
// again until they settle anew.
TEST_F(AssetLookupTest, SettledAnswersFollowEveryChangeOfTheTables) {
    Function_Add("jump", NoBuiltin, 0, false);
    const int32_t path = Path_Add();
    const int32_t room = Room_Add();
    ASSERT_EQ(Settled("__newpath0"), (Found{path, ASSET_PATH}));
    ASSERT_EQ(Settled(Room_GetName(room)), (Found{room, ASSET_ROOM}));
    EXPECT_EQ(Settled("jump"), (Found{0, ASSET_SCRIPT}));
    EXPECT_EQ(Settled("__newsprite0"), (Found{-1, -1}));

    // Assets added at run time are found, an earlier kind of the same name wins and gives way again.
    const int32_t sprite = Sprite_AddEmpty();
    EXPECT_EQ(Settled("__newsprite0"), (Found{sprite, ASSET_SPRITE}));
    Object_AddOwned(new CObject(3, "__newpath0"));
    EXPECT_EQ(Settled("__newpath0"), (Found{3, ASSET_OBJECT}));
    Object_Delete(3);
    EXPECT_EQ(Settled("__newpath0"), (Found{path, ASSET_PATH}));
    EXPECT_TRUE(Sprite_Delete(sprite));
    EXPECT_EQ(Settled("__newsprite0"), (Found{-1, -1}));

    // Scripts by either name, shadowing the builtin.
    const int32_t script = TestScripts_Add("mvl_Script_jump");
    EXPECT_EQ(Settled("jump"), (Found{SCRIPT_ID_BASE + script, ASSET_SCRIPT}));
    EXPECT_EQ(Settled("mvl_Script_jump"), (Found{SCRIPT_ID_BASE + script, ASSET_SCRIPT}));
    EXPECT_EQ(Settled("mvl_Script_"), (Found{-1, -1}));

    // Names compare exactly: case and length count.
    EXPECT_EQ(Settled("__NEWPATH0"), (Found{-1, -1}));
    EXPECT_EQ(Settled("__newpath"), (Found{-1, -1}));
    EXPECT_EQ(Settled(""), (Found{-1, -1}));

    // A deleted time line moves the later ones down a slot.
    TimeLine_Add();
    TimeLine_Add();
    EXPECT_EQ(Settled("__newtimeline1"), (Found{1, ASSET_TIMELINE}));
    EXPECT_TRUE(TimeLine_Delete(0));
    EXPECT_EQ(Settled("__newtimeline1"), (Found{0, ASSET_TIMELINE}));
    EXPECT_EQ(Settled("__newtimeline0"), (Found{-1, -1}));
}

// A table swapped in whole says nothing to the lookup: its new names are found, its old ones no more.
TEST_F(AssetLookupTest, ASettledTableSwappedInWholeIsSearchedAsItNowStands) {
    CRoom* slots[2] = {nullptr, nullptr};
    CRoom* placeholder = reinterpret_cast<CRoom*>(&slots); // only compared with null, never used
    slots[0] = slots[1] = placeholder;
    const char* names[2] = {"rm_title", "rm_level"};
    const RoomTable saved = g_Rooms;
    g_Rooms = RoomTable{2, slots, names};
    EXPECT_EQ(Settled("rm_level"), (Found{1, ASSET_ROOM}));
    EXPECT_EQ(Settled("rm_end"), (Found{-1, -1}));

    const char* otherNames[2] = {"rm_end", "rm_title"};
    g_Rooms = RoomTable{2, slots, otherNames};
    EXPECT_EQ(Settled("rm_level"), (Found{-1, -1}));
    EXPECT_EQ(Settled("rm_end"), (Found{0, ASSET_ROOM}));
    EXPECT_EQ(Settled("rm_title"), (Found{1, ASSET_ROOM}));
    // A name changed in place: the old name is gone, the new one found.
    otherNames[0] = "rm_start";
    EXPECT_EQ(Settled("rm_end"), (Found{-1, -1}));
    EXPECT_EQ(Settled("rm_start"), (Found{0, ASSET_ROOM}));
    g_Rooms = saved;
}

} // namespace function_asset_lookup_test
