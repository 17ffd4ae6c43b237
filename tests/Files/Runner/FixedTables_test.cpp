/*
 * Compares the runtime's constant tables with values written out by hand, so an accidental change
 * to a name, range, default or position fails a test. Audio parameter tables are first flattened
 * into vectors of rows, which lets one equality check cover the count, the order and the fields
 * together. The remaining constants are checked entry by entry, and a second test runs BitLength
 * over its edge values.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Runner/FixedTables.h"

namespace {

struct Row {
    std::string name;
    double minimum;
    double maximum;
    double defaultValue;
    bool isInteger;
    // Compares the doubles exactly, with no tolerance: an expected 0.35 matches only if the
    // runtime's table holds the very same double.
    bool operator==(const Row&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// Row. Without it, a failed comparison would print the rows as raw bytes.
void PrintTo(const Row& r, std::ostream* os) {
    *os << "{" << r.name << ", " << r.minimum << ", " << r.maximum << ", " << r.defaultValue << ", "
        << r.isInteger << "}";
}

// Keeps the table's order, and a count of 0 gives an empty vector without touching params. That is
// how the out-of-range effect types can be compared with an empty list.
std::vector<Row> Rows(const AudioParamTable& table) {
    std::vector<Row> rows;
    for (int32_t i = 0; i < table.count; ++i) {
        const AudioParamDescriptor& d = table.params[i];
        rows.push_back({d.name, d.minimum, d.maximum, d.defaultValue, d.isInteger});
    }
    return rows;
}

// The upper bound of the parameters that have none: the largest finite double, written out so that
// the rows check the runtime's tables against the value itself.
constexpr double MAX = 1.7976931348623157e308;
// First row of each non-empty table expected below, so an effect's own parameters start at index
// 1.
const Row kBypass{"bypass", 0, 1, 0, true};

} // namespace

TEST(FixedTables, AnchorNamesAudioParametersAndRollbackConstants) {
    const char* anchors[] = {"TopLeft",     "TopCentre",  "TopRight",     "MiddleLeft",  "MiddleCentre",
                             "MiddleRight", "BottomLeft", "BottomCentre", "BottomRight", "Custom"};
    // An ASSERT, because the loop below is bounded by the runtime's count: a larger count would
    // index past the ten expected names.
    ASSERT_EQ(kAnchorNameCount, 10);
    for (int32_t i = 0; i < kAnchorNameCount; ++i) {
        EXPECT_STREQ(kAnchorNames[i].name, anchors[i]);
        // An anchor's value must equal its position, from TopLeft at 0 to Custom at 9.
        EXPECT_EQ(kAnchorNames[i].value, i);
    }

    struct Case {
        const char* what;
        const AudioParamTable& table;
        std::vector<Row> rows;
    } cases[] = {
        {"Bitcrusher",
         AudioEffect_GetParamTable(AudioEffect_Bitcrusher),
         {kBypass,
          {"gain", 0, MAX, 1.0, false},
          {"factor", 1, 100, 20, true},
          {"resolution", 2, 16, 8, true},
          {"mix", 0, 1, 0.8, false}}},
        {"Delay",
         AudioEffect_GetParamTable(AudioEffect_Delay),
         {kBypass, {"time", 0, 5, 0.2, false}, {"feedback", 0, 1, 0.5, false}, {"mix", 0, 1, 0.35, false}}},
        {"Gain", AudioEffect_GetParamTable(AudioEffect_Gain), {kBypass, {"gain", 0, MAX, 0.5, false}}},
        {"HPF2",
         AudioEffect_GetParamTable(AudioEffect_HPF2),
         {kBypass, {"cutoff", 10, 21600, 1500, false}, {"q", 1, 100, 1.5, false}}},
        {"LPF2",
         AudioEffect_GetParamTable(AudioEffect_LPF2),
         {kBypass, {"cutoff", 10, 21600, 500, false}, {"q", 1, 100, 1.5, false}}},
        {"Reverb1",
         AudioEffect_GetParamTable(AudioEffect_Reverb1),
         {kBypass, {"size", 0, 1, 0.7, false}, {"damp", 0, 1, 0.1, false}, {"mix", 0, 1, 0.35, false}}},
        {"Tremolo",
         AudioEffect_GetParamTable(AudioEffect_Tremolo),
         {kBypass,
          {"rate", 0, 20, 5, false},
          {"intensity", 0, 1, 1, false},
          {"offset", 0, 1, 0, false},
          {"shape", 0, 4, 0, true}}},
        {"PeakEQ",
         AudioEffect_GetParamTable(AudioEffect_PeakEQ),
         {kBypass,
          {"freq", 10, 21600, 1500, false},
          {"q", 1, 100, 1, false},
          {"gain", 0.000001, MAX, 0.01, false}}},
        {"HiShelf",
         AudioEffect_GetParamTable(AudioEffect_HiShelf),
         {kBypass,
          {"freq", 10, 21600, 5000, false},
          {"q", 1, 100, 1, false},
          {"gain", 0.000001, MAX, 0.01, false}}},
        {"LoShelf",
         AudioEffect_GetParamTable(AudioEffect_LoShelf),
         {kBypass,
          {"freq", 10, 21600, 500, false},
          {"q", 1, 100, 1, false},
          {"gain", 0.000001, MAX, 0.01, false}}},
        {"EQ", AudioEffect_GetParamTable(10), {kBypass}},
        {"Compressor",
         AudioEffect_GetParamTable(11),
         {kBypass,
          {"ingain", 0, MAX, 1, false},
          {"threshold", 0.001, 1, 0.125, false},
          {"ratio", 1, MAX, 4, false},
          {"attack", 0.001, 0.1, 0.05, false},
          {"release", 0.01, 1, 0.25, false},
          {"outgain", 0, MAX, 1, false}}},
        {"audio bus", AudioBus_GetParamTable(), {kBypass, {"gain", 0, MAX, 1.0, false}}},
        {"below the effect types", AudioEffect_GetParamTable(-1), {}},
        {"past the effect types", AudioEffect_GetParamTable(12), {}},
    };
    // A mismatch doesn't stop the loop, so one run reports each differing table by its label.
    // Types -1 and 12 lie just outside the tested range of 0 to 11 and must give no rows.
    for (const Case& c : cases) EXPECT_EQ(Rows(c.table), c.rows) << c.what;
    EXPECT_EQ(kAudioParamMax, MAX) << "the runtime's bound for unbounded parameters";

    // Each width is tied to its index, so swapping two entries fails even though the set of values
    // stays the same.
    EXPECT_EQ(kRollbackInputBitWidths[0], 9);
    EXPECT_EQ(kRollbackInputBitWidths[1], 8);
    EXPECT_EQ(kRollbackInputBitWidths[2], 14);
    EXPECT_STREQ(kRollbackConnectionEventNames[0], "INTERRUPTED");
    EXPECT_STREQ(kRollbackConnectionEventNames[1], "RESUMED");
    EXPECT_STREQ(kRollbackConnectionEventNames[2], "DISCONNECTED");

    // The service hosts resolve nowhere, and the default pair is production's.
    for (const MultiplayerServiceHostPair& pair : kMultiplayerServiceHosts) {
        // The top-level domain .invalid is reserved and never resolves, so the suffix alone
        // settles the matter. Copying into std::string provides ends_with.
        for (std::string host : {pair.api, pair.frontEnd}) {
            EXPECT_TRUE(host.ends_with(".invalid")) << host;
        }
    }
    // Compares the text, not the pointers, so the default entry may hold its own copy of the
    // strings.
    EXPECT_STREQ(kMultiplayerServiceHosts[MultiplayerService_Default].api,
                 kMultiplayerServiceHosts[MultiplayerService_Production].api);
    EXPECT_STREQ(kMultiplayerServiceHosts[MultiplayerService_Default].frontEnd,
                 kMultiplayerServiceHosts[MultiplayerService_Production].frontEnd);
}

// The result is the position of the highest set bit plus one, not the number of set bits: 2 is
// binary 10 and gives 2. 255 still fits in 8 bits while 256 needs 9, zero gives 0, and the largest
// 32-bit value gives 32.
TEST(FixedTables, BitLengthCountsSignificantBits) {
    struct Case {
        uint32_t n;
        int32_t bits;
    } cases[] = {{0, 0}, {1, 1}, {2, 2}, {255, 8}, {256, 9}, {0xFFFFFFFFu, 32}};
    for (const Case& c : cases) EXPECT_EQ(BitLength(c.n), c.bits) << c.n;
}
