// The state diff: two saved frames read back side by side and every difference printed by its path.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RollbackRoomFixture.h"
#include "multiplayer/RollbackDiff.h"
#include "support/ScriptErrors.h"
#include "support/ValueMakers.h"

namespace rollback_diff_test {

using rollback_room_fixture::RollbackRoomTest;

// Saves the fixture's room as frames and checks the text the diff prints for a pair of them. A
// test usually makes an instance, calls Save(), changes that same instance and saves again, so the
// two states differ only where the test touched them. Diff() hands both byte blocks to
// RollbackState_Diff and returns what m_consoles recorded, base value before rollback value. Most
// checks look for whole lines, newline included, so a change in path or number format fails here.
class RollbackDiffTest : public RollbackRoomTest {
protected:
    // The report for two frames, with what was printed before it forgotten.
    std::string Diff(const Saved& base, const Saved& rollback, bool verbose = false) {
        // The recorder adds up over calls; without this a second Diff in one test would return the
        // first report in front of its own.
        m_consoles.Clear();
        RollbackDiff context;
        context.verbose = verbose;
        RollbackState_Diff(&context, base.state.data(), int32_t(base.state.size()), rollback.state.data(),
                           int32_t(rollback.state.size()));
        // Returned by value, so a report stays intact when the next Diff clears the recorder.
        return m_consoles.Text();
    }
    // The last line gets its newline too, so the result can be compared for equality with a
    // complete report.
    static std::string Lines(std::vector<std::string> lines) {
        std::string text;
        for (const std::string& line : lines) text += line + "\n";
        return text;
    }
};

// Equality, not a search: one extra line would fail it. The byte position must equal the state's
// size, which shows that reading reached the end.
TEST_F(RollbackDiffTest, IdenticalStatesPrintOnlyTheFrame) {
    CInstance* a = Make(kManaged, 1, 2);
    Set(a, "hp", Real(3));
    Set(a, "name", Str("a"));
    const Saved saved = Save();
    EXPECT_EQ(Diff(saved, saved), Lines({"============= Diff =============",
                                         "Diff at byte position " + std::to_string(saved.state.size()),
                                         "=========== End Diff ==========="}));
}

// The frame numbers and lengths are reported as well, but the differing counts, 1 and 2, end the
// report before any instance is compared.
TEST_F(RollbackDiffTest, DifferentInstanceCountsStopAtTheCount) {
    Make(kManaged, 1, 2);
    g_RollbackGlue.currentFrame = 3;
    const Saved one = Save();
    Make(kManaged, 5, 5);
    g_RollbackGlue.currentFrame = 4;
    const Saved two = Save();
    const std::string report = Diff(one, two);
    EXPECT_NE(report.find("Diff in current frame: base: 3 rollback: 4\n"), std::string::npos) << report;
    EXPECT_NE(report.find("Diff in state len: base: " + std::to_string(one.state.size()) +
                          " rollback: " + std::to_string(two.state.size()) + "\n"),
              std::string::npos);
    EXPECT_NE(report.find("Diff in number of instances: 1 != 2\n"), std::string::npos);
    // Searched with a capital and a trailing space, so the "number of instances:" line above
    // doesn't match.
    EXPECT_EQ(report.find("Instance "), std::string::npos) << report;
}

// One variable for each kind is changed between two saves of one instance. Both states therefore
// hold it at index 0, and the paths line up.
TEST_F(RollbackDiffTest, EachDifferingItemIsNamedByItsPathInItsKindsFormat) {
    CInstance* a = Make(kManaged, 1, 2);
    Set(a, "myvar", Real(1));
    Set(a, "label", Str("left"));
    Set(a, "count", Int32(4));
    Set(a, "big", Int64(10));
    Set(a, "flag", Bool(true));
    Set(a, "list", ArrayOf({Real(1), Real(2)}));
    Set(a, "nothing", Undefined());
    Set(a, "empty", OfKind(VALUE_NULL));
    Set(a, "mixed", Str("text"));
    const Saved base = Save();
    a->m_y = 7;
    // The alarm's index isn't printed: the line reads timer[] with -1, the alarm's value in the
    // base, against 12.
    a->m_alarms[3] = 12;
    Set(a, "myvar", Real(2));
    Set(a, "label", Str("right"));
    Set(a, "count", Int32(5));
    Set(a, "big", Int64(11));
    Set(a, "flag", Bool(false));
    // Only element 1 changes, so the path must end in list[1].
    Set(a, "list", ArrayOf({Real(1), Real(3)}));
    Set(a, "mixed", Real(9));
    const Saved rollback = Save();
    const std::string report = Diff(base, rollback);
    for (const char* line : {
             "Instance 0 (obj_mover) diff in i_y: 2.000000 7.000000\n",
             "Instance 0 (obj_mover) diff in timer[]: -1 12\n",
             "Instance 0 (obj_mover) diff in varMap.myvar: 1.000000 2.000000\n",
             "Instance 0 (obj_mover) diff in varMap.label: left right\n",
             "Instance 0 (obj_mover) diff in varMap.count: 4 5\n",
             "Instance 0 (obj_mover) diff in varMap.big: 10 11\n",
             "Instance 0 (obj_mover) diff in varMap.flag: 1 0\n",
             "Instance 0 (obj_mover) diff in varMap.list[1]: 2.000000 3.000000\n",
             "Instance 0 (obj_mover) diff in kind of rvalues of varMap.mixed: 1 0\n",
             // A text compared with a value of another kind has no text on that side.
             "Instance 0 (obj_mover) diff in varMap.mixed: text <none>\n",
         })
        EXPECT_NE(report.find(line), std::string::npos) << line << report;
    // Undefined and null on both sides print nothing.
    EXPECT_EQ(report.find("varMap.nothing"), std::string::npos);
    EXPECT_EQ(report.find("varMap.empty"), std::string::npos);
}

TEST_F(RollbackDiffTest, SharedAndCyclicStructsAreComparedOnce) {
    CInstance* a = Make(kManaged);
    QxObjectBase* shared = Struct();
    Set(shared, "hp", Real(10));
    // The struct holds itself, so a comparison that didn't remember the structs already visited
    // would never end.
    Set(shared, "me", ObjectOf(shared));
    Set(a, "first", ObjectOf(shared));
    Set(a, "second", ObjectOf(shared));
    const Saved base = Save();
    Set(shared, "hp", Real(9));
    const Saved rollback = Save();
    const std::string report = Diff(base, rollback);
    // Reached first through whichever variable comes first in id order.
    EXPECT_EQ(m_consoles.Count(".varMap.hp: 10.000000 9.000000\n"), 1u) << report;
    size_t count = 0;
    // Counts every difference in the report. A total of one shows that neither the second variable
    // nor the "me" member printed hp again under another path.
    for (size_t at = report.find("diff in"); at != std::string::npos; at = report.find("diff in", at + 1))
        ++count;
    EXPECT_EQ(count, 1u) << report;
}

TEST_F(RollbackDiffTest, VerbosePrintsEveryFieldOnce) {
    Make(kManaged, 1, 2);
    const Saved saved = Save();
    m_consoles.Clear();
    RollbackDiff context;
    // The dump takes one state and prints it on both sides, which is why i_x reads 1.000000 twice.
    // The caller's verbose flag must still be false afterwards.
    RollbackState_Dump(&context, saved.state.data(), int32_t(saved.state.size()));
    EXPECT_FALSE(context.verbose);
    const std::string& report = m_consoles.Text();
    for (const char* field :
         {"diff in m_Instflags: ", "diff in i_x: 1.000000 1.000000\n", "diff in i_bbox.bottom: ",
          "diff in persistent: ", "diff in m_nMouseOver: ", "diff in i_lastImageNumber: "})
        EXPECT_EQ(m_consoles.Count(field), 1u) << field << report;
    // One instance prints twelve timer lines, all under the same path.
    EXPECT_EQ(m_consoles.Count("diff in timer[]: "), 12u);
}

TEST_F(RollbackDiffTest, AnUnreadableStateIsNamedAndWhatWasReadCompared) {
    Make(kManaged, 1, 2);
    Make(kManaged, 3, 4);
    const Saved saved = Save();
    Saved cut = saved;
    // Half the bytes are cut off, so reading the second state fails partway while the first still
    // reads whole.
    cut.state.resize(saved.state.size() / 2);
    std::string report;
    {
        ScopedSuppressErrors quiet;
        report = Diff(saved, cut);
    }
    EXPECT_NE(report.find("Couldn't deserialize rollback instances\n"), std::string::npos) << report;
    EXPECT_EQ(report.find("Couldn't deserialize orig instances"), std::string::npos);
    EXPECT_NE(report.find("=========== End Diff ===========\n"), std::string::npos);
    // No bytes at all: the base side counts as 0 instances at position 0, and the comparison still
    // goes on to print 0 != 2.
    Saved empty;
    {
        ScopedSuppressErrors quiet;
        report = Diff(empty, saved);
    }
    EXPECT_NE(report.find("Couldn't deserialize orig instances\n"), std::string::npos) << report;
    EXPECT_NE(report.find("Diff at byte position 0\n"), std::string::npos);
    EXPECT_NE(report.find("Diff in number of instances: 0 != 2\n"), std::string::npos);
}

} // namespace rollback_diff_test
