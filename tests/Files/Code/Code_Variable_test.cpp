#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Files/Code/Code_Variable.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Platform/MurmurHash3.h"
#include "support/BuiltinVariableRows.h"

namespace {

class CodeVariableTest : public ::testing::Test {
protected:
    void SetUp() override {
        TestBuiltinRows_Register();
        VariableNameTable_Release(&g_OldVariableNames);
        g_VariableNamesNewFormat = true;
        Code_Variable_Init(0, 0, 0);
    }
    void TearDown() override {
        g_VariableNamesNewFormat = true;
        VariableNameTable_Release(&g_OldVariableNames);
        Code_Variable_Init(0, 0, 0);
        Variable_BuiltIn_Clear(); // the test rows must not name builtins for the tests that follow
    }

    // What every table holds, to prove that a lookup changed nothing.
    struct Snapshot {
        int32_t names, link, old, map;
        bool operator==(const Snapshot&) const = default;
    };
    static Snapshot Take() {
        return {g_VariableNames.m_count, g_LinkGlobalNames.m_count, g_OldVariableNames.m_count,
                g_VariableNameMap->Count()};
    }
};

TEST_F(CodeVariableTest, NewNamesTakeConsecutiveIdsAndKeepThem) {
    EXPECT_EQ(Code_Variable_FindOrAdd("speedBonus"), 100000);
    EXPECT_EQ(Code_Variable_FindOrAdd("lifeCount"), 100001);
    EXPECT_EQ(Code_Variable_FindOrAdd("speedBonus"), 100000);
    EXPECT_EQ(Code_Variable_Find("lifeCount"), 100001);
    EXPECT_EQ(Code_Variable_Lookup("lifeCount"), 100001);
    EXPECT_STREQ(Code_Variable_GetName(100001), "lifeCount");
    EXPECT_EQ(g_VariableNames.m_count, 2);
}

TEST_F(CodeVariableTest, BuiltinNamesResolveToTheirIndexAndAddNothing) {
    Snapshot before = Take();
    EXPECT_EQ(Code_Variable_FindOrAdd("x"), 0);
    EXPECT_EQ(Code_Variable_FindOrAdd("room_width"), Variable_BuiltIn_Find("room_width"));
    EXPECT_EQ(Code_Variable_Find("score"), Variable_BuiltIn_Find("score"));
    EXPECT_EQ(Code_Variable_FindForLink("depth"), 2);
    EXPECT_EQ(Code_Variable_FindOrAddGlobal("fps"), Variable_BuiltIn_Find("fps"));
    EXPECT_EQ(Take(), before);
    // The name map alone does not know builtins.
    EXPECT_EQ(Code_Variable_Lookup("x"), -1);
}

TEST_F(CodeVariableTest, FindOfAnUnknownNameChangesNoTable) {
    Code_Variable_FindOrAdd("known");
    Snapshot before = Take();
    EXPECT_EQ(Code_Variable_Find("unknown"), -1);
    EXPECT_EQ(Code_Variable_Lookup("unknown"), -1);
    EXPECT_EQ(Code_Variable_OldFind("unknown"), -1);
    EXPECT_EQ(Code_Variable_FindGlobalName("unknown"), -1);
    EXPECT_EQ(Take(), before);
}

TEST_F(CodeVariableTest, LinkLookupKeepsGrowingPastTheReservedCapacity) {
    Code_Variable_Init(0, 2, 0);
    std::vector<std::string> names;
    for (int i = 0; i < 100; ++i) names.push_back("linked" + std::to_string(i));
    for (int i = 0; i < 100; ++i) EXPECT_EQ(Code_Variable_FindForLink(names[size_t(i)].c_str()), 100000 + i);
    EXPECT_GE(g_VariableNames.m_capacity, 100);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(names[size_t(i)], Code_Variable_GetName(100000 + i));
    // Known names come back through the map, not as new ones.
    EXPECT_EQ(Code_Variable_FindForLink("linked42"), 100042);
    EXPECT_EQ(g_VariableNames.m_count, 100);
}

TEST_F(CodeVariableTest, LinkLookupPrefersTheLinkGlobalTable) {
    VariableNameTable_Append(&g_LinkGlobalNames, "first");
    VariableNameTable_Append(&g_LinkGlobalNames, "x"); // shadows the builtin for the link
    EXPECT_EQ(Code_Variable_FindForLink("x"), 1);
    EXPECT_EQ(Code_Variable_FindForLink("first"), 0);
    EXPECT_EQ(Code_Variable_FindGlobalName("x"), 1);
    EXPECT_EQ(Code_Variable_FindForLink("other"), 100000);
}

TEST_F(CodeVariableTest, InitEmptiesTheTablesAndStartsIdsAgain) {
    Code_Variable_FindOrAdd("a");
    Code_Variable_FindOrAdd("b");
    VariableNameTable_Append(&g_LinkGlobalNames, "g");
    Code_Variable_Init(4, 16, 0);
    EXPECT_EQ(g_VariableNames.m_count, 0);
    EXPECT_EQ(g_LinkGlobalNames.m_count, 0);
    EXPECT_EQ(g_LinkGlobalNames.m_capacity, 4);
    EXPECT_EQ(g_VariableNames.m_capacity, 16);
    EXPECT_EQ(Code_Variable_Find("a"), -1);
    EXPECT_EQ(Code_Variable_FindOrAdd("b"), 100000);
}

TEST_F(CodeVariableTest, NamesOfIdsWithoutANameAreTheFixedTexts) {
    Code_Variable_FindOrAdd("only");
    EXPECT_STREQ(Code_Variable_GetName(99999), "<unknown built-in variable>");
    EXPECT_STREQ(Code_Variable_GetName(-1), "<unknown built-in variable>");
    EXPECT_STREQ(Code_Variable_GetName(g_BuiltinVariableCount), "<unknown built-in variable>");
    EXPECT_STREQ(Code_Variable_GetName(0), "x");
    EXPECT_STREQ(Code_Variable_GetName(100001), "<unknown variable>");
    EXPECT_STREQ(Code_Variable_GetName(2147483647), "<unknown variable>");
}

// The compiled-game link may leave positions of the table empty and name their ids through the map
// only; such a gap must not hand out a null name.
TEST_F(CodeVariableTest, AGapInTheNameTableIsNamedFromTheMap) {
    VariableNameTable_StoreAt(&g_VariableNames, 3, "third");
    VariableNames_AddGlobal("third", 100003);
    VariableNames_AddGlobal("gapName", 100001);
    EXPECT_EQ(g_VariableNames.m_count, 4);
    EXPECT_STREQ(Code_Variable_GetName(100003), "third");
    EXPECT_STREQ(Code_Variable_GetName(100001), "gapName");
    EXPECT_STREQ(Code_Variable_GetName(100000), "<unknown variable>");
    EXPECT_EQ(Code_Variable_Find("gapName"), 100001);
    // An id beyond the table named only through the map.
    VariableNames_AddGlobal("far", 100500);
    EXPECT_STREQ(Code_Variable_GetName(100500), "far");
}

TEST_F(CodeVariableTest, AddGlobalAgainRebindsTheName) {
    VariableNames_AddGlobal("twice", 100007);
    VariableNames_AddGlobal("twice", 100009);
    EXPECT_EQ(Code_Variable_Lookup("twice"), 100009);
    EXPECT_EQ(g_VariableNameMap->Count(), 1);
}

// FindOrAdd answers a text it was asked for lately without hashing it again: the answer must still be
// the one a full lookup gives whatever happened to the text's memory or the tables since.
TEST_F(CodeVariableTest, FindOrAddAnswersByTheTextNotByWhereItLies) {
    char buffer[64];
    struct Case {
        const char* text; // written into the same buffer, one after another
        int32_t id;
    } cases[] = {
        {"step", 100000},         // new
        {"step", 100000},         // the same text at the same place
        {"stem", 100001},         // another name at the same place: not the remembered one
        {"ste", 100002},          // a prefix of the remembered text
        {"stepping", 100003},     // the remembered text as a prefix
        {"x", 0},                 // a builtin
        {"step", 100000},         // back to the first
        {"a_name_much_longer_than_the_short_ones_remembered", 100004},
        {"a_name_much_longer_than_the_short_ones_remembered", 100004},
    };
    for (const Case& c : cases) {
        strcpy(buffer, c.text);
        EXPECT_EQ(Code_Variable_FindOrAdd(buffer), c.id) << c.text;
    }
    EXPECT_EQ(g_VariableNames.m_count, 5);

    // The tables made afresh: the same text at the same place is a new name again.
    strcpy(buffer, "stem");
    Code_Variable_Init(0, 0, 0);
    EXPECT_EQ(Code_Variable_FindOrAdd(buffer), 100000);
    // A name entered with an id of its own after it was answered takes that id.
    VariableNames_AddGlobal("stem", 100042);
    EXPECT_EQ(Code_Variable_FindOrAdd(buffer), 100042);
    // A name answered as a builtin is a script variable once the builtin table is emptied.
    strcpy(buffer, "x");
    EXPECT_EQ(Code_Variable_FindOrAdd(buffer), 0);
    Variable_BuiltIn_Clear();
    EXPECT_EQ(Code_Variable_FindOrAdd(buffer), 100001);
    EXPECT_EQ(Code_Variable_Lookup("x"), 100001);
}

TEST_F(CodeVariableTest, FindByKindServesOnlyTheVariableKinds) {
    int32_t id = Code_Variable_FindOrAdd("member");
    struct Case {
        const char* name;
        int32_t kind;
        int32_t expected;
    } cases[] = {
        {"member", 0, id}, {"member", 1, id},  {"member", 2, id}, {"member", 4, id}, {"member", 3, -1},
        {"member", 5, -1}, {"member", -1, -1}, {"absent", 0, -1}, {"y", 3, 1},       {"y", 0, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Code_Variable_FindByKind(c.name, c.kind), c.expected) << c.name << " kind " << c.kind;
}

TEST_F(CodeVariableTest, OldFormatListGivesOneIdPerName) {
    int32_t a = Code_Variable_FindOrAddGlobal("alpha");
    int32_t b = Code_Variable_FindOrAddGlobal("beta");
    EXPECT_EQ(a, 100000);
    EXPECT_EQ(b, 100001);
    EXPECT_EQ(Code_Variable_FindOrAddGlobal("alpha"), a);
    EXPECT_EQ(Code_Variable_OldFindOrAdd("beta"), b);
    EXPECT_EQ(Code_Variable_OldFind("beta"), b);
    // Without the builtin step a builtin's name is an ordinary entry.
    EXPECT_EQ(Code_Variable_OldFindOrAdd("x"), 100002);
    EXPECT_STREQ(Code_Variable_OldGetName(100001), "beta");
    EXPECT_STREQ(Code_Variable_OldGetName(99999), "<unknown variable>");
    EXPECT_STREQ(Code_Variable_OldGetName(100003), "<unknown variable>");
    // The format flag picks the list the names come from.
    g_VariableNamesNewFormat = false;
    EXPECT_STREQ(Code_Variable_GetName(100000), "alpha");
    EXPECT_STREQ(Code_Variable_GetName(100003), "<unknown variable>");
    g_VariableNamesNewFormat = true;
    EXPECT_STREQ(Code_Variable_GetName(100000), "<unknown variable>");
}

TEST_F(CodeVariableTest, OldFormatSearchSkipsNullEntries) {
    VariableNameTable_Resize(&g_OldVariableNames, 3);
    VariableNameTable_StoreAt(&g_OldVariableNames, 2, "linked");
    EXPECT_EQ(Code_Variable_OldFind("linked"), 100002);
    EXPECT_STREQ(Code_Variable_OldGetName(100001), "<unknown variable>");
    EXPECT_EQ(Code_Variable_OldFindOrAdd("next"), 100003);
}

// Two names whose 31-bit hashes are equal stay two variables.
TEST_F(CodeVariableTest, NamesSharingAHashStayApart) {
    auto hash = [](const char* s) { return MurmurHash3_x86_32(s, uint32_t(strlen(s)), 0) & 0x7FFFFFFFu; };
    ASSERT_EQ(hash("var_120"), hash("var_22307"));
    int32_t a = Code_Variable_FindOrAdd("var_120");
    EXPECT_EQ(Code_Variable_Find("var_22307"), -1);
    int32_t b = Code_Variable_FindOrAdd("var_22307");
    EXPECT_NE(a, b);
    EXPECT_STREQ(Code_Variable_GetName(a), "var_120");
    EXPECT_STREQ(Code_Variable_GetName(b), "var_22307");
}

} // namespace
