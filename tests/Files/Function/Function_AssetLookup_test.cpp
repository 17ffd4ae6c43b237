// Finding assets by name while the tables change under the lookup: the owners' name indexes and the
// cache of earlier answers must give the answer a walk over the tables in search order would give.
#include <gtest/gtest.h>

#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Asset.h"
#include "Files/Object/Object.h"
#include "Files/Object/Object_Table.h"
#include "Files/Path/Path.h"
#include "Files/Room/Room_Main.h"
#include "Files/Script/Script_Main.h"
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

} // namespace function_asset_lookup_test
