// The profiler's run state on a test clock: frames and their totals, the text report (exact lines,
// names, sorting, paths, periodic rewrites, unwritable files), the tree handed to the debugger link
// and the requests that stop the recording.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/IBuffer.h"
#include "Files/Debug/Profiler.h"
#include "Files/Option/CommandLineOptions.h"
#include "Files/Value/Code_String.h"
#include "tests/support/ByteFields.h"
#include "tests/support/FileAreas.h"
#include "tests/support/MemoryBuffer.h"
#include "tests/support/RecordingConsoles.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestClock.h"
#include "tests/support/VMPrograms.h"

namespace profiler_test {

// A clock that moves only when the test moves it.
struct Clock {
    static inline int64_t now = 0;
    static int64_t Read() { return now; }
};

void NoBuiltin(RValue&, CInstance*, CInstance*, int32_t, RValue*) {}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}
bool Contains(const std::string& text, const std::string& piece) {
    return text.find(piece) != std::string::npos;
}

std::string Pad(const std::string& text, size_t width) {
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}
std::string HeaderLine(const std::string& label, const std::string& value) {
    return Pad(label, 30) + " " + value;
}
std::string EntryLine(const std::string& name, const char* perFrame, const char* perCall,
                      const char* callsPerFrame) {
    return Pad(name, 50) + " " + Pad(perFrame, 12) + " " + Pad(perCall, 12) + " " + callsPerFrame;
}

class ProfilerTest : public ::testing::Test {
protected:
    void SetUp() override {
        Clock::now = 5000000;
        TestClock_Install(&Clock::Read);
        m_builtin = vmprog::Builtin("profiled_builtin", &NoBuiltin, 0);
        m_savedGame = g_pGameFileName;
        g_pGameFileName = QxStrDup("/games/profiled/game.unx");
    }
    void TearDown() override {
        Profiler_Free();
        QxFree(g_pGameFileName);
        g_pGameFileName = m_savedGame;
        TestClock_Remove();
    }
    // Starts the profiler and runs the first recording pass's ApplyState.
    void Start(const std::string& path, int32_t interval) {
        Profiler_Start(path.empty() ? nullptr : path.c_str(), interval);
        Profiler_ApplyState();
    }
    // One timed bracket.
    static void Timed(int32_t category, int32_t id, int64_t micros) {
        Profiler_Begin(category, id);
        Clock::now += micros;
        Profiler_End();
    }
    // A whole frame as frame pacing runs it: ApplyState (but for the first), 100 us before the frame,
    // body, 350 us after it, then RecordFrame.
    template <class Body> void Frame(bool first, Body body) {
        if (!first) Profiler_ApplyState();
        Clock::now += 100;
        Profiler_BeginFrame();
        body();
        Profiler_EndFrame();
        Clock::now += 350;
        Profiler_RecordFrame();
    }
    // Two frames: the builtin under HandleStep twice, then once under HandleStep and once under
    // DrawRoom.
    void TwoFrames() {
        const int32_t b = m_builtin;
        Frame(true, [b] {
            Profiler_Begin(PROFILER_FRAME_PHASES, PROFILER_PHASE_HANDLE_STEP);
            Clock::now += 50;
            Timed(PROFILER_BUILTIN, b, 300);
            Timed(PROFILER_BUILTIN, b, 300);
            Profiler_End();
            Timed(PROFILER_FRAME_PHASES, PROFILER_PHASE_DRAW_ROOM, 1000);
        });
        Frame(false, [b] {
            Profiler_Begin(PROFILER_FRAME_PHASES, PROFILER_PHASE_HANDLE_STEP);
            Clock::now += 50;
            Timed(PROFILER_BUILTIN, b, 300);
            Profiler_End();
            Profiler_Begin(PROFILER_FRAME_PHASES, PROFILER_PHASE_DRAW_ROOM);
            Timed(PROFILER_BUILTIN, b, 200);
            Clock::now += 800;
            Profiler_End();
        });
    }

    int32_t m_builtin = -1;
    char* m_savedGame = nullptr;
    TempDir m_dir;
};

TEST_F(ProfilerTest, TwoFramesGiveTheReportLineForLine) {
    const std::string path = m_dir.File("prof.txt");
    Start(path, 0);
    TwoFrames();
    const ProfilerFrameTotals totals = Profiler_GetFrameTotals();
    EXPECT_EQ(totals.frames, 2);
    EXPECT_EQ(totals.frameMicros, 2100 + 1800);
    EXPECT_EQ(totals.stepMicros, 1650 + 1350);
    EXPECT_EQ(totals.wallMicros, 2100);

    RecordingSlot console(g_MainConsole);
    Profiler_FinishDump();
    EXPECT_EQ(console.Text(), "Dumping profile data to " + path + "\n");
    // The builtin's two nodes make one line, with the calls and times of both.
    const std::string expected = "/games/profiled/game.unx (Linux)\n\n" + HeaderLine("Frame Count:", "2") +
                                 "\n" + HeaderLine("Frame total ms:", "3") + "\n" +
                                 HeaderLine("Average frame time(ms):", "1.95") + "\n" +
                                 HeaderLine("Average step time(ms):", "1.50") + "\n\n" +
                                 EntryLine("CALL", "MS/FRAME", "MS/CALL", "CALLS/FRAME") + "\n" +
                                 EntryLine("[DoAStep]", "1.500", "1.500", "1.000") + "\n" +
                                 EntryLine("[DrawRoom]", "1.000", "1.000", "1.000") + "\n" +
                                 EntryLine("profiled_builtin", "0.550", "0.275", "2.000") + "\n" +
                                 EntryLine("[HandleStep]", "0.500", "0.500", "1.000") + "\n";
    EXPECT_EQ(ReadWholeFile(path), expected);
}

TEST_F(ProfilerTest, MarkersWithoutANameReportAQuestionMark) {
    const std::string path = m_dir.File("names.txt");
    Start(path, 0);
    Frame(true, [] {});
    struct Case {
        int32_t category, id;
        const char* name;
    };
    const int32_t builtins = g_BuiltinFunctionTable.m_count;
    // Each gets a different time, so the report's order is the table's.
    const Case cases[] = {
        {PROFILER_BUILTIN, m_builtin, "profiled_builtin"},
        {PROFILER_BUILTIN, builtins, "<?>"},
        {PROFILER_SCRIPT, 0, "<?>"}, // no game: the code count is 0
        {PROFILER_FRAME_PHASES, PROFILER_PHASE_END_FRAME, "[End_Frame]"},
        {PROFILER_FRAME_PHASES, PROFILER_PHASE_COUNT, "<?>"},
        {7, 1, "<?>"},
        {15, 0x0FFFFFFF, "<?>"},
    };
    int64_t micros = 1000000;
    for (const Case& c : cases) Profiler_AddSample(c.category, c.id, micros -= 1000);
    RecordingSlot quiet(g_MainConsole);
    Profiler_Dump();
    const std::vector<std::string> lines = SplitLines(ReadWholeFile(path));
    // Eight lines before the entries, and [DoAStep] after them: it took no time.
    ASSERT_EQ(lines.size(), 8 + std::size(cases) + 1);
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(lines[8 + i].substr(0, 51), Pad(cases[i].name, 50) + " ") << i;
    }
}

TEST_F(ProfilerTest, ABareNameLandsInTheSaveAreaAndAPathWithADirectoryStays) {
    FileAreas areas;
    struct Case {
        std::string given;
        std::string used;
    };
    const Case cases[] = {
        {"Prof.txt", areas.Save() + "prof.txt"},
        {m_dir.File("Kept.txt"), m_dir.File("Kept.txt")},
        {"sub/p.txt", "sub/p.txt"},
    };
    for (const Case& c : cases) {
        Profiler_Start(c.given.c_str(), 0);
        EXPECT_TRUE(Profiler_GetRunState().dumpPathUsable) << c.given;
        EXPECT_EQ(std::string(Profiler_GetRunState().dumpPath), c.used);
    }
    Start("Prof.txt", 0);
    Frame(true, [] {});
    RecordingSlot quiet(g_MainConsole);
    Profiler_FinishDump();
    EXPECT_EQ(areas.ReadSave("prof.txt").rfind("/games/profiled/game.unx (Linux)\n", 0), 0u);
}

// A save-area path that does not fit 1,024 bytes, and a folder that does not exist: the report fails
// with its message, the name is never cut to another file's, and the profiler goes on recording.
TEST_F(ProfilerTest, AFileThatCannotBeWrittenFailsAndProfilingGoesOn) {
    FileAreas areas;
    const std::string longName(1100, 'p');
    const std::string fitting(200, 'q');
    struct Case {
        std::string given;
        bool written;
    };
    const Case cases[] = {
        {longName, false},
        {m_dir.File("missing/folder/prof.txt"), false},
        {fitting, true}, // the edge that must still be written
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given.size());
        Start(c.given, 0);
        Frame(true, [] {});
        RecordingSlot console(g_MainConsole);
        Profiler_Dump();
        const std::string announced =
            "Dumping profile data to " + std::string(Profiler_GetRunState().dumpPath) + "\n";
        EXPECT_EQ(console.Text(), c.written ? announced : announced + "...FAILED to open file\n");
        Frame(false, [] {});
        EXPECT_TRUE(g_ProfilerEnabled);
        EXPECT_EQ(Profiler_GetFrameTotals().frames, 2);
    }
    EXPECT_NE(areas.ReadSave(fitting), "<missing>");
    // Nothing but the fitting report reached the save area.
    EXPECT_EQ(areas.ReadSave(longName.substr(0, 200)), "<missing>");
}

TEST_F(ProfilerTest, ReportLinesAreCutAt1022Characters) {
    const std::string path = m_dir.File("long.txt");
    // A builtin of a 5,000-character name (the table keeps the text it is given).
    static const std::string longName(5000, 'n');
    const int32_t id = vmprog::Builtin(longName.c_str(), &NoBuiltin, 0);
    Start(path, 0);
    Frame(true, [id] { Timed(PROFILER_BUILTIN, id, 10); });
    RecordingSlot quiet(g_MainConsole);
    Profiler_Dump();
    // [DoAStep] and the builtin after the eight lines before the entries.
    const std::vector<std::string> lines = SplitLines(ReadWholeFile(path));
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[8].rfind("[DoAStep] ", 0), 0u);
    EXPECT_EQ(lines[9], std::string(1022, 'n'));
}

TEST_F(ProfilerTest, AnIntervalRewritesTheReportOnceMoreThanItHasPassed) {
    struct Case {
        int32_t interval;
        std::vector<int> dumpedAt; // frames (from 1) whose RecordFrame wrote the report
    };
    // Frames 0.5 s apart: the first recorded frame starts the count; 2 s later is not yet more than 2 s.
    const Case cases[] = {{0, {}}, {2, {6, 11}}, {-1, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.interval);
        const std::string path = m_dir.File("interval.txt");
        std::remove(path.c_str());
        Start(path, c.interval);
        RecordingSlot console(g_MainConsole);
        std::vector<int> dumped;
        for (int frame = 1; frame <= 12; ++frame) {
            const size_t before = console.Count("Dumping profile data");
            Frame(frame == 1, [] { Clock::now += 499550; });
            if (console.Count("Dumping profile data") > before) dumped.push_back(frame);
        }
        EXPECT_EQ(dumped, c.dumpedAt);
        if (!c.dumpedAt.empty()) {
            EXPECT_TRUE(Contains(ReadWholeFile(path), HeaderLine("Frame Count:", "11") + "\n"));
        } else {
            EXPECT_EQ(ReadWholeFile(path), "");
        }
        Profiler_FinishDump();
        EXPECT_TRUE(Contains(ReadWholeFile(path), HeaderLine("Frame Count:", "12") + "\n"));
    }
}

TEST_F(ProfilerTest, TheTreeGoesToTheDebuggerLinkAndANewPeriodStarts) {
    Start("", 0);
    EXPECT_FALSE(g_ProfilerEnabled) << "without a dump path the profiler waits to be enabled";
    Profiler_SetEnabled(true);
    Profiler_ApplyState();
    ASSERT_TRUE(g_ProfilerEnabled);
    TestMemoryBuffer buffer(16, BUFFER_GROW, 1);
    // During the frame, and with no frame recorded, only an s32 0; the period goes on.
    Profiler_WriteToBuffer(&buffer);
    Frame(true, [this] {
        Timed(PROFILER_BUILTIN, m_builtin, 40);
        Profiler_WriteToBuffer(nullptr);
    });
    Profiler_WriteToBuffer(&buffer);
    Profiler_WriteToBuffer(&buffer);
    const std::vector<uint8_t> bytes = buffer.Bytes();

    std::vector<uint8_t> expected;
    auto put = [&expected](auto v) {
        const auto* p = reinterpret_cast<const uint8_t*>(&v);
        expected.insert(expected.end(), p, p + sizeof v);
    };
    put(int32_t(0));
    put(int32_t(1));  // frames
    put(float(490));  // frame time: 100 + 40 + 350
    put(float(40));   // step time
    put(float(0));    // wall time: one pass start so far
    put(int32_t(3));  // nodes
    put(uint32_t(0)); // the root
    put(uint32_t(0));
    put(uint32_t(0));
    put(int32_t(1));
    put(int32_t(-1));
    put(uint32_t(21 + 6 * 100000)); // DoAStep
    put(uint32_t(1));
    put(uint32_t(40));
    put(int32_t(2));
    put(int32_t(-1));
    put(uint32_t(m_builtin)); // the builtin, category 0
    put(uint32_t(1));
    put(uint32_t(40));
    put(int32_t(-1));
    put(int32_t(-1));
    put(uint32_t(0)); // no samples follow
    put(int32_t(0));  // right after: a new period with no frames
    EXPECT_EQ(bytes, expected);
    int32_t count = 0;
    Profiler_Nodes(&count);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(Profiler_GetFrameTotals().frames, 0);
}

TEST_F(ProfilerTest, PausingOrDisablingStopsTheRecordingAtOnceAndTheNextPassAppliesTheState) {
    struct Case {
        const char* what;
        void (*request)();
        bool recordsAfterNextPass;
    };
    const Case cases[] = {
        {"pause", [] { Profiler_RequestState(true); }, false},
        {"disable", [] { Profiler_SetEnabled(false); }, false},
        {"resume", [] { Profiler_RequestState(false); }, true},
        {"enable", [] { Profiler_SetEnabled(true); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Start(m_dir.File("state.txt"), 0);
        ASSERT_TRUE(g_ProfilerEnabled);
        c.request();
        if (!c.recordsAfterNextPass) {
            EXPECT_FALSE(g_ProfilerEnabled);
        }
        Profiler_ApplyState();
        EXPECT_EQ(g_ProfilerEnabled, c.recordsAfterNextPass);
        Profiler_RecordFrame();
        EXPECT_EQ(Profiler_GetFrameTotals().frames, c.recordsAfterNextPass ? 1 : 0);
    }
}

TEST_F(ProfilerTest, ASampleIsOneCallUnderTheCurrentNodeAndResetLeavesOnlyTheRoot) {
    Start(m_dir.File("reset.txt"), 0);
    Frame(true, [] {
        Profiler_AddSample(PROFILER_BUILTIN, 3, 7);
        Profiler_AddSample(PROFILER_BUILTIN, 3, 8);
    });
    int32_t count = 0;
    const ProfilerNode* nodes = Profiler_Nodes(&count);
    ASSERT_EQ(count, 3);
    EXPECT_EQ(nodes[2].key, Profiler_Key(PROFILER_BUILTIN, 3));
    EXPECT_EQ(nodes[1].firstChild, 2) << "under DoAStep, the frame's open marker";
    EXPECT_EQ(nodes[2].calls, 2u);
    EXPECT_EQ(nodes[2].micros, 15u);
    Profiler_Reset();
    Profiler_Nodes(&count);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(Profiler_GetFrameTotals().frames, 0);
    EXPECT_EQ(Profiler_GetFrameTotals().frameMicros, 0);
}

TEST(ProfilerPlatformNames, ThisRunnerIsLinuxAndUnknownTypesAreAQuestionMark) {
    struct Case {
        int32_t type;
        const char* name;
    };
    const Case cases[] = {{6, "Linux"}, {0, "Win32"}, {18, "Windows UWP"}, {19, "?"}, {-1, "?"}};
    for (const Case& c : cases) EXPECT_STREQ(Profiler_PlatformName(c.type), c.name) << c.type;
}

} // namespace profiler_test
