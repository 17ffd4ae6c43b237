// The builtin table the runner registers, family by family, against the checked-in golden list
// (golden/builtin_table.txt): each entry's place within its family, name and argument count. Scripts
// and compiled code call builtins by index, so an entry that moves, appears or disappears changes
// what every game calls; a family that gains builtins updates its block of the golden list.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_FunctionRows.h"
#include "Files/Function/Function_Builtins.h"
#include "Files/Option/CommandLineOptions.h"
#include "Files/Run/Run_Startup.h"
#include "Files/Runner/GameData_Header.h"
#include "support/GameForm.h"
#include "support/ScriptErrors.h"
#include "support/GamePassesFixture.h"

namespace {

// Notes where the table stands at every label the registration prints (one label per family, then
// "Fini\n").
class FamilyBoundaries : public tagIConsole {
public:
    void Output(const char* format, ...) override {
        va_list args;
        va_start(args, format);
        char text[256];
        vsnprintf(text, sizeof text, format, args);
        va_end(args);
        marks.push_back({text, g_BuiltinFunctionTable.m_count});
    }
    struct Mark {
        std::string label;
        int32_t count;
    };
    std::vector<Mark> marks;
};

// The registered table in the golden list's form; labels (when given) receives the family labels as
// the registration printed them, joined.
std::string RegisteredTable(std::string* labels = nullptr) {
    Function_FreeAll();
    FamilyBoundaries boundaries;
    tagIConsole* saved = g_DebugConsole.Get();
    g_DebugConsole.Set(&boundaries);
    InitMVLFunctions();
    g_DebugConsole.Set(saved);
    std::ostringstream out;
    for (size_t f = 0; f + 1 < boundaries.marks.size(); ++f) {
        out << boundaries.marks[f].label << "\n";
        const int32_t first = boundaries.marks[f].count;
        for (int32_t i = first; i < boundaries.marks[f + 1].count; ++i) {
            const BuiltinFunctionEntry& e = g_BuiltinFunctionTable.m_entries[i];
            out << (i - first) << " " << e.m_name << " " << e.m_argCount << "\n";
        }
    }
    if (labels != nullptr) {
        labels->clear();
        for (const FamilyBoundaries::Mark& mark : boundaries.marks) *labels += mark.label;
    }
    EXPECT_FALSE(boundaries.marks.empty());
    if (!boundaries.marks.empty()) {
        EXPECT_EQ(boundaries.marks.back().label, "Fini\n");
    }
    return out.str();
}

std::string GoldenTable(const std::string& file = "builtin_table.txt") {
    const char* sources = std::getenv("QX_TEST_SOURCE_DIR");
    EXPECT_NE(sources, nullptr) << "QX_TEST_SOURCE_DIR names the tests' source folder";
    if (sources == nullptr) return "";
    std::ifstream in(std::string(sources) + "/Files/Run/golden/" + file);
    EXPECT_TRUE(in.good()) << "golden/" << file << " is missing";
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The lines of one family's block (its label line excluded).
std::vector<std::string> Block(const std::string& table, const std::string& label) {
    std::vector<std::string> lines;
    std::istringstream in(table);
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '.' && line.find(' ') == std::string::npos) {
            inside = line == label;
            continue;
        }
        if (inside) lines.push_back(line);
    }
    return lines;
}

TEST(BuiltinTable, TheRegisteredTableEqualsTheGoldenList) {
    const std::string golden = GoldenTable();
    const std::string registered = RegisteredTable();
    EXPECT_EQ(registered, golden);
}

TEST(BuiltinTable, TheMathFamilyHoldsItsWholeTable) {
    const std::vector<std::string> math = Block(RegisteredTable(), "Math..");
    ASSERT_EQ(math.size(), 178u);
    EXPECT_EQ(math.front(), "0 is_bool 1");
    EXPECT_EQ(math[12], "12 method 2");
    EXPECT_EQ(math[115], "115 real 1");
    EXPECT_EQ(math[174], "174 angle_difference 1");
    EXPECT_EQ(math.back(), "177 weak_ref_any_alive -1");
    EXPECT_EQ(math, Block(GoldenTable(), "Math.."));
}

// The Misc block as the golden list writes it, cut out of the live table by its first and last names
// (for a table registered by a game load, whose labels went to the loader's console).
std::vector<std::string> MiscBlockOfTheTable() {
    int32_t first = -1, end = -1;
    EXPECT_TRUE(Code_Function_Find("flexpanel_create_node", &first));
    EXPECT_TRUE(Code_Function_Find("time_source_create", &end));
    std::vector<std::string> lines;
    for (int32_t i = first; i >= 0 && i < end; ++i) {
        const BuiltinFunctionEntry& e = g_BuiltinFunctionTable.m_entries[i];
        lines.push_back(std::to_string(i - first) + " " + e.m_name + " " + std::to_string(e.m_argCount));
    }
    return lines;
}

// The names of a block's lines, each with its offset.
std::vector<std::pair<std::string, int>> Offsets(const std::vector<std::string>& block) {
    std::vector<std::pair<std::string, int>> named;
    for (const std::string& line : block) {
        std::istringstream in(line);
        int offset = 0;
        std::string name;
        in >> offset >> name;
        named.push_back({name, offset});
    }
    return named;
}

TEST(BuiltinTable, TheMiscTimeAndQuonFamiliesHoldTheirWholeTables) {
    const std::string registered = RegisteredTable();
    const std::string golden = GoldenTable();

    const std::vector<std::string> misc = Block(registered, "Misc..");
    ASSERT_EQ(misc.size(), 66u + 115u);
    EXPECT_EQ(misc[0], "0 flexpanel_create_node -1");
    EXPECT_EQ(misc[65], "65 flexpanel_node_style_set_height 3");
    EXPECT_EQ(misc[66], "66 event_inherited 0");
    EXPECT_EQ(misc[75], "75 window_device 0");
    EXPECT_EQ(misc[83], "83 debug_get_callstack 0");
    EXPECT_EQ(misc.back(), "180 extension_get_option_value 2");
    EXPECT_EQ(misc, Block(golden, "Misc.."));

    const std::vector<std::string> time = Block(registered, "Time..");
    ASSERT_EQ(time.size(), 21u);
    EXPECT_EQ(time.back(), "20 call_cancel 1");
    EXPECT_EQ(time, Block(golden, "Time.."));

    const std::vector<std::string> quon = Block(registered, "Quon..");
    ASSERT_EQ(quon.size(), 534u + 28u + 54u + 226u);
    EXPECT_EQ(quon[0], "0 virtual_key_add 5");
    EXPECT_EQ(quon[533], "533 switch_mask_profanity 1");
    EXPECT_EQ(quon[534], "534 @@NewMVLObject@@ 0");
    EXPECT_EQ(quon[561], "561 @@SetStatic@@ 1");
    EXPECT_EQ(quon[562], "562 win8_livetile_tile_notification 4");
    EXPECT_EQ(quon[615], "615 uwp_device_touchscreen_available 0");
    // The layer family closes the row.
    EXPECT_EQ(quon[616], "616 layer_get_id 1");
    EXPECT_EQ(quon.back(), "841 layer_text_get_wrap 1");
    EXPECT_EQ(quon, Block(golden, "Quon.."));
}

// A relaunch empties the table and registers it again: the same table, the same labels.
TEST(BuiltinTable, ASecondRegistrationAfterFreeingGivesTheSameTable) {
    std::string firstLabels, secondLabels;
    const std::string first = RegisteredTable(&firstLabels);
    const std::string second = RegisteredTable(&secondLabels);
    EXPECT_EQ(second, first);
    EXPECT_EQ(firstLabels, "Game..Math..Graphic..File..Resource..Interaction..3D..Particle..Misc..Time..DS..Sound.."
                           "Physics..Gamepad..Buffers..Networking..Shaders..Quon..Multiplayer..Fini\n");
    EXPECT_EQ(secondLabels, firstLabels);
}

// A game for a store that forbids native libraries (-steam) has no external functions: the Misc
// family's later builtins sit three places earlier, as the variant golden block lists them.
TEST(BuiltinTable, WithoutExternalsTheMiscFamilyClosesUpByThree) {
    const std::vector<std::string> usual = Block(RegisteredTable(), "Misc..");
    g_bSteam = true;
    const std::string registered = RegisteredTable();
    int32_t id = 0;
    for (const char* name : {"external_define", "external_call", "external_free"}) {
        EXPECT_FALSE(Code_Function_Find(name, &id)) << name;
        EXPECT_EQ(id, -1) << name;
    }
    g_bSteam = false;
    const std::vector<std::string> steam = Block(registered, "Misc..");
    EXPECT_EQ(steam, Block(GoldenTable("builtin_table_misc_steam.txt"), "Misc.."));
    ASSERT_EQ(steam.size() + 3, usual.size());
    const auto usualOffsets = Offsets(usual);
    const auto steamOffsets = Offsets(steam);
    for (size_t i = 0; i < steamOffsets.size(); ++i) {
        const size_t at = i < 71 ? i : i + 3; // external_define is the family's offset 71
        EXPECT_EQ(steamOffsets[i].first, usualOffsets[at].first);
        EXPECT_EQ(steamOffsets[i].second, usualOffsets[at].second - (i < 71 ? 0 : 3)) << steamOffsets[i].first;
    }
    // Every other family is unchanged.
    for (const char* label : {"Math..", "Time..", "DS..", "Quon.."})
        EXPECT_EQ(Block(registered, label), Block(GoldenTable(), label)) << label;
    Function_FreeAll();
}

class BuiltinTableLoadTest : public GamePassesFixture {
protected:
    void TearDown() override {
        GamePassesFixture::TearDown();
        g_bSteam = false;
    }
};

// The game header's no-externals flag does what -steam does, before the header pass registers the
// builtins.
TEST_F(BuiltinTableLoadTest, TheHeadersNoExternalsFlagLeavesTheExternalFunctionsOut) {
    for (uint32_t flags : {0u, kHeaderInfoNoExternals}) {
        Function_FreeAll();
        g_bSteam = false;
        gameform::Form f;
        gameform::HeaderSpec h;
        h.flags = flags;
        f.Words("GEN8", gameform::HeaderWords(h));
        ASSERT_TRUE(Load(f.Finish()));
        int32_t id = 0;
        EXPECT_EQ(Code_Function_Find("external_define", &id), flags == 0) << flags;
        EXPECT_EQ(MiscBlockOfTheTable(),
                  Block(GoldenTable(flags == 0 ? "builtin_table.txt" : "builtin_table_misc_steam.txt"), "Misc.."))
            << flags;
        GameData_Free();
    }
}

TEST(BuiltinTable, TheNetworkingFamilyHoldsItsSeventeenBuiltinsInTheirOrder) {
    const std::vector<std::string> expected = {
        "0 network_create_socket 1",     "1 network_create_socket_ext 2", "2 network_create_server 3",
        "3 network_create_server_raw 3", "4 network_connect 3",           "5 network_connect_raw 3",
        "6 network_connect_async 3",     "7 network_connect_raw_async 3", "8 network_send_packet 3",
        "9 network_send_raw 3",          "10 network_send_broadcast 3",   "11 network_send_udp 5",
        "12 network_send_udp_raw 5",     "13 network_resolve 1",          "14 network_destroy 1",
        "15 network_set_timeout 3",      "16 network_set_config -1",
    };
    const std::string registered = RegisteredTable();
    EXPECT_EQ(Block(registered, "Networking.."), expected);
    EXPECT_EQ(Block(GoldenTable(), "Networking.."), expected);
    const std::vector<std::string> multiplayer = Block(registered, "Multiplayer..");
    ASSERT_GE(multiplayer.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(multiplayer.end() - 2, multiplayer.end()),
              std::vector<std::string>({std::to_string(multiplayer.size() - 2) + " wallpaper_set_config 1",
                                        std::to_string(multiplayer.size() - 1) + " wallpaper_set_subscriptions 1"}));
}

// The graphics family in its final order: its runs in place, the colour and color spellings (and the
// two spellings of window_minimise) on one routine each, and the places whose builtins have not
// arrived raising their own name.
TEST(BuiltinTable, TheGraphicFamilyHoldsItsThreeHundredAndFourteenPlaces) {
    const std::vector<std::string> graphic = Block(RegisteredTable(), "Graphic..");
    ASSERT_EQ(graphic.size(), 314u);
    const std::pair<size_t, const char*> places[] = {
        {0, "0 display_get_width 0"},
        {67, "67 screen_save 1"},
        {99, "99 draw_clear_ext -1"},
        {100, "100 draw_point 2"},
        {141, "141 draw_vertex_texture_colour 6"},
        {142, "142 sprite_get_uvs 2"},
        {148, "148 sprite_get_convex_hull -1"},
        {160, "160 texture_get_uvs 1"},
        {161, "161 draw_get_font 0"},
        {183, "183 draw_self 0"},
        {194, "194 shader_enable_corner_id 1"},
        {230, "230 skeleton_animation_set 1"},
        {283, "283 skeleton_find_slot 3"},
        {290, "290 ref_create -1"},
        {313, "313 is_keyboard_used_debug_overlay -1"},
    };
    for (const auto& [at, line] : places) EXPECT_EQ(graphic[at], line);
    EXPECT_EQ(graphic, Block(GoldenTable(), "Graphic.."));

    auto routine = [](const std::string& name) {
        int32_t id = -1;
        EXPECT_TRUE(Code_Function_Find(name.c_str(), &id)) << name;
        return id >= 0 ? g_BuiltinFunctionTable.m_entries[id].m_function : nullptr;
    };
    int32_t pairs = 0;
    for (const std::string& line : graphic) {
        std::istringstream in(line);
        int offset = 0;
        std::string name;
        in >> offset >> name;
        const size_t at = name.find("colour");
        if (at == std::string::npos || name.rfind("skeleton_", 0) == 0) continue;
        std::string american = name;
        american.replace(at, 6, "color");
        EXPECT_EQ(routine(name), routine(american)) << name;
        EXPECT_NE(routine(name), nullptr) << name;
        ++pairs;
    }
    EXPECT_EQ(pairs, 29) << "dbg_colour and dbg_color too";
    EXPECT_EQ(routine("window_minimise"), routine("window_minimize"));

    for (const char* name : {"dbg_view"}) {
        int32_t id = -1;
        ASSERT_TRUE(Code_Function_Find(name, &id)) << name;
        const BuiltinFunctionEntry& entry = g_BuiltinFunctionTable.m_entries[id];
        CurrentBuiltinScope scope(&entry);
        RValue result;
        RValue_SetUndefined(&result);
        EXPECT_EQ(CaptureScriptError([&] { entry.m_function(result, nullptr, nullptr, 0, nullptr); }),
                  std::string(name) + "() - wrong number of arguments");
        EXPECT_EQ(RValue_Kind(&result), VALUE_UNDEFINED) << name;
    }
    for (const char* name : {"draw_rectangle", "make_colour_rgb", "texture_get_width", "draw_text",
                             "draw_sprite", "skeleton_animation_set", "texture_get_uvs", "display_get_width",
                             "surface_create", "draw_enable_swf_aa", "sprite_get_convex_hull", "ref_create",
                             "dbg_view", "dbg_sprite_button", "is_keyboard_used_debug_overlay"})
        EXPECT_NE(routine(name), &F_NotAvailableYet) << name;
}

} // namespace
