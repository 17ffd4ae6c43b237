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
#include "Files/Run/Run_Startup.h"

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

// The registered table in the golden list's form.
std::string RegisteredTable() {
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
    EXPECT_FALSE(boundaries.marks.empty());
    if (!boundaries.marks.empty()) {
        EXPECT_EQ(boundaries.marks.back().label, "Fini\n");
    }
    return out.str();
}

std::string GoldenTable() {
    const char* sources = std::getenv("QX_TEST_SOURCE_DIR");
    EXPECT_NE(sources, nullptr) << "QX_TEST_SOURCE_DIR names the tests' source folder";
    if (sources == nullptr) return "";
    std::ifstream in(std::string(sources) + "/Files/Run/golden/builtin_table.txt");
    EXPECT_TRUE(in.good()) << "golden/builtin_table.txt is missing";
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

} // namespace
