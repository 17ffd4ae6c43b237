// The launcher's compiled object events run directly on an instance of its object, with its game data
// loaded and the recording process library (nothing is started): the Create event's start values,
// notices, stale version file and online check against a loopback server, the online check's alarm,
// the retry question of Alarm 0, the Async dialog event's answers as a table of synthetic async_load
// maps, user event 3's preparation of the installed program, with the files it must refuse, the Async
// HTTP event's reactions to synthetic results, the Step event's one action per step against a
// loopback server, and the signed install.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Files/IO/AsyncRequest.h"
#include "Files/IO/IO_Events.h"
#include "Files/IO/Linux/Http.h"
#include "Files/Instance/Instance.h"
#include "Files/Object/Object_Table.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Commands.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Value/Array.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/Conversions.h"
#include "Files/Value/QxObjectBase.h"
#include "Files/Value/RunnerState.h"
#include "LauncherGame.h"
#include "LauncherUpdate.h"
#include "Platform/PlatformPaths.h"
#include "Platform/Timing.h"
#include "compiled_game/CompiledCode.h"
#include "compiled_game/LauncherEvents.h"
#include "compiled_game/LauncherInstall.h"
#include "compiled_game/LauncherShared.h"
#include "support/LoopbackHttpServer.h"
#include "support/RecordingConsoles.h"
#include "support/TempHome.h"
#include "support/TextChecks.h"

namespace launcher_events_test {

using Event = void (*)(CInstance*, CInstance*);

// Gives each test a loaded game, a loopback server as the launcher's source, and one instance of
// the launcher object in a room. Events are plain functions called with that instance as both self
// and other. Much of what SetUp changes is process-wide, so TearDown has to undo it, or the next
// test would start from this one's hooks, room, speed or source.
class LauncherEventsTest : public LauncherGameTest {
protected:
    void SetUp() override {
        LauncherGameTest::SetUp();
        ASSERT_NE(m_server.Port(), 0) << "the loopback server could not start";
        // The root page answers the online check. Its address is installed as the source before
        // any event runs, because Create copies the source into a global that the later events
        // build their addresses from.
        m_server.Serve("/", {200, "", "online"});
        m_source = m_server.Url("/");
        ASSERT_TRUE(Launcher_UseTestSource(m_source.c_str()));
        Platform_ForgetPaths();
        Async_FreeAll();
        // The whole table is copied before one of its entries is cleared, since TearDown puts the
        // copy back. With the hooks cleared, the tests run the events themselves through Run and
        // Deliver.
        m_savedEvents = g_IOEventCalls;
        g_IOEventCalls.raiseEventInPass = nullptr;
        g_AsyncCalls.sequenceRoomEvent = nullptr;
        LoadAndPrepare();
        // A failed ASSERT inside LoadAndPrepare leaves only that function. Without this test SetUp
        // would go on and build an instance on game data that did not load.
        if (HasFatalFailure()) return;
        m_save = Platform_GetSaveDirectory();
        ASSERT_FALSE(m_save.empty());
        m_savedFps = GameSpeed_GetFPS();
        GameSpeed_SetFPS(60.0);
        m_room.m_width = 320;
        CurrentRoom = &m_room;
        // Owned by the fixture and deleted in TearDown. It takes object 0, so the launcher object
        // has to be the first in the game data.
        m_instance = new CInstance(160.0f, 32.0f, 100001, 0, false);
        m_instance->m_pObject = Object_Get(0);
        ASSERT_NE(m_instance->m_pObject, nullptr);
        m_room.AddInstance(m_instance);
        // Drops what loading printed, so that a test finds only the output of its own events.
        m_console.Clear();
    }
    void TearDown() override {
        // The HTTP side is shut down before the instance and the source go away. The id map and
        // CurrentRoom are emptied before the instance is deleted, so neither can lead to freed
        // memory.
        Http_Shutdown();
        Async_FreeAll();
        HttpInUse = false;
        InstanceIdMap_Clear();
        CurrentRoom = nullptr;
        delete m_instance;
        m_instance = nullptr;
        GameSpeed_SetFPS(m_savedFps);
        Command_GameEndReset();
        PendingRoom = ROOM_PENDING_NONE;
        g_IOEventCalls = m_savedEvents;
        AsyncCalls_Reset();
        Launcher_UseTestSource(nullptr);
        LauncherGameTest::TearDown();
        // Forgotten once more after the base class has cleaned up, so that the next test does not
        // get this one's folders.
        Platform_ForgetPaths();
    }

    void Run(Event event) { event(m_instance, m_instance); }
    // Runs the event with the map as async_load, then destroys the map.
    void Deliver(int32_t map, Event event) {
        // The map counts as async_load only while the event runs. The global goes back to -1
        // before the map is destroyed, so it does not name a dead map. The map belongs to this
        // call, and the caller must not use its id afterwards.
        g_AsyncLoadMap = map;
        Run(event);
        g_AsyncLoadMap = -1;
        DsMap_Destroy(map);
    }
    RValue* Self(LauncherVar var) {
        return Compiled_Object(m_instance)->GetVariableRef(g_LauncherVars[var].id);
    }
    RValue* Global(LauncherVar var) { return g_GlobalObject->GetVariableRef(g_LauncherVars[var].id); }
    double SelfReal(LauncherVar var) { return RValue_ToReal(Self(var)); }
    void SetSelf(LauncherVar var, double value) {
        RValue v;
        RValue_SetReal(&v, value);
        RValue_Assign(Compiled_Object(m_instance)->GetOwnVariableRef(g_LauncherVars[var].id), &v);
    }
    // Reads element 0 of the built-in alarm array through the engine's getter, as alarms are not
    // ordinary instance variables. The result is the number of steps left, or -1 when the alarm is
    // off.
    double Alarm0() {
        RValue out;
        RValue_SetUndefined(&out);
        Variable_BuiltIn_Get(m_instance, g_LauncherVars[LV_alarm].id, 0, &out);
        const double steps = RValue_ToReal(&out);
        RValue_Free(&out);
        return steps;
    }
    // Walks the list link by link under the HTTP lock, so the list cannot change in the middle of
    // the count.
    static size_t PendingRequests() {
        HttpMutexLock lock;
        size_t n = 0;
        for (HTTP_REQ_CONTEXT* r = HttpRequestList; r != nullptr; r = r->next) ++n;
        return n;
    }
    // Pumps as the frame does until the server has seen n requests; false after the limit.
    bool PumpUntilServed(size_t n) {
        // Waits at least 8 seconds in all before giving up. True means that the server has
        // received the requests, not that their answers have been handled; a test that needs the
        // answers must go on calling Http_ProcessCompleted until PendingRequests is 0.
        for (int i = 0; i < 8000; ++i) {
            Http_ProcessCompleted();
            if (m_server.RequestCount() >= n) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    std::vector<std::string> RequestLines() const {
        std::vector<std::string> lines;
        for (const HttpRecordedRequest& r : m_server.Requests()) lines.push_back(r.line);
        return lines;
    }
    // Judged by the line the runner prints, so it stays true until the console is cleared.
    bool GameEnded() const { return m_console.Count("###game_end###0") > 0; }

    // The name is appended straight to m_save, which therefore has to end in a separator. Missing
    // folders are created, and an existing file is replaced.
    void WriteSave(const std::string& name, const std::string& text) {
        std::filesystem::create_directories(std::filesystem::path(m_save + name).parent_path());
        std::ofstream(m_save + name) << text;
    }

    // Members are destroyed in reverse order, so the home folder outlives the server, the console
    // and the room declared after it.
    TempHome m_home;
    LoopbackHttpServer m_server;
    RecordingConsoles m_console;
    std::string m_source, m_save;
    IOEventCalls m_savedEvents{};
    double m_savedFps = 60.0;
    CRoom m_room;
    CInstance* m_instance = nullptr;
};

TEST_F(LauncherEventsTest, CreateSetsTheStartValuesPrintsTheNoticesDeletesTheVersionFileAndChecksOnce) {
    // A version file left by an earlier run, with a number no server gave. Create must delete it,
    // so that a later step cannot take the 9 for a fresh answer.
    WriteSave("version.ini", "[Version]\ncurrent_version=9\n");
    Run(mvl_Object_obj_launcher_Create_0);

    EXPECT_TRUE(InOrder(m_console.Text(), {"Warning! Building for Linux, known issues.",
                                           "Issue: Cannot display download status."}));
    EXPECT_FALSE(std::filesystem::exists(m_save + "version.ini"));
    ASSERT_TRUE(PumpUntilServed(1));
    EXPECT_EQ(RequestLines(), std::vector<std::string>{"GET / HTTP/1.1"});
    // Pumping handles requests but runs no steps, so the alarm still holds the full 120 that
    // Create set.
    EXPECT_DOUBLE_EQ(Alarm0(), 120.0);

    ASSERT_EQ(RValue_Kind(Global(LV_platform)), VALUE_STRING);
    EXPECT_STREQ(RValue_StringText(Global(LV_platform)), "linux");
    ASSERT_EQ(RValue_Kind(Global(LV_source)), VALUE_STRING);
    EXPECT_EQ(RValue_StringText(Global(LV_source)), m_source);
    EXPECT_EQ(RValue_Kind(Global(LV_online)), VALUE_BOOL);
    EXPECT_FALSE(RValue_ToBool(Global(LV_online)));
    ASSERT_EQ(RValue_Kind(Self(LV_notes)), VALUE_STRING);
    EXPECT_STREQ(RValue_StringText(Self(LV_notes)), "");
    // Ids start at 0, and -1 means no request. This is the one request variable that Create fills;
    // the others are among the -1 values below.
    EXPECT_GE(SelfReal(LV_h_online_check), 0.0) << "the online check's request id";
    const struct {
        LauncherVar var;
        double value;
    } numbers[] = {{LV_current_launcher_version, 1.01},
                   {LV_h_get_version, -1},
                   {LV_h_get_program_version, -1},
                   {LV_h_update_launcher, -1},
                   {LV_h_changelog, -1},
                   {LV_h_zip_download, -1},
                   {LV_latest_launcher_version, -1},
                   {LV_d_retry, -1},
                   {LV_d_update, -1},
                   {LV_current_program_version, -1},
                   {LV_latest_program_version, -1},
                   {LV_update_size, 0},
                   {LV_size_downloaded, 0}};
    for (const auto& n : numbers) {
        // The kind is checked besides the number, because RValue_ToReal would also turn another
        // kind, such as an integer, into an equal number.
        EXPECT_EQ(RValue_Kind(Self(n.var)), VALUE_REAL) << g_LauncherVars[n.var].name;
        EXPECT_DOUBLE_EQ(SelfReal(n.var), n.value) << g_LauncherVars[n.var].name;
    }
}

TEST_F(LauncherEventsTest, TheOnlineCheckWhileOnlineMakesNoRequestAndLeavesTheAlarm) {
    Run(mvl_Object_obj_launcher_Create_0);
    const double check = SelfReal(LV_h_online_check);
    const size_t pending = PendingRequests();
    RValue yes;
    // The same true serves as the online flag and as the new alarm value. The alarm is read back
    // afterwards, so the test compares with what was really stored, which differs from Create's
    // 120.
    RValue_SetBool(&yes, true);
    RValue_Assign(Global(LV_online), &yes);
    Variable_BuiltIn_Set(m_instance, g_LauncherVars[LV_alarm].id, 0, &yes);
    const double alarm = Alarm0();

    // User event 0, the online check. While the flag is true it must return early: no new request,
    // the old request id kept and the alarm not set again.
    Run(mvl_Object_obj_launcher_Other_10);
    EXPECT_EQ(PendingRequests(), pending);
    EXPECT_DOUBLE_EQ(SelfReal(LV_h_online_check), check);
    EXPECT_DOUBLE_EQ(Alarm0(), alarm);
}

TEST_F(LauncherEventsTest, EachAlarmAsksAgainAndOnlyTheLatestQuestionIsAnswered) {
    Run(mvl_Object_obj_launcher_Create_0);
    // Clears the questions logged so far. The recorder gives ids from 42 here, so the two alarms
    // get 42 and 43, and the second overwrites the first in LV_d_retry.
    RecorderReset();
    m_console.Clear();
    Run(mvl_Object_obj_launcher_Alarm_0);
    Run(mvl_Object_obj_launcher_Alarm_0);

    const std::string failed = "Error: Connection failed to " + m_source + " !";
    EXPECT_EQ(m_console.Count(failed), 2u) << m_console.Text();
    const std::string asked = "show_question_async|Cannot connect to source: " + m_source + "\nRetry?\n";
    EXPECT_EQ(RecorderLog(), asked + asked);
    EXPECT_DOUBLE_EQ(SelfReal(LV_d_retry), 43.0) << "the second question's id";

    // An answer to the first question finds it no longer pending.
    const size_t pending = PendingRequests();
    // A yes to question 42 would start a new check if it were still pending. As 43 has taken its
    // place, nothing may happen: no request, no game end, and 43 goes on waiting.
    const int32_t map = DsMap_CreateFromPairs(0);
    DsMap_AddReal(map, "id", 42.0);
    DsMap_AddBool(map, "status", true);
    Deliver(map, mvl_Object_obj_launcher_Other_63);
    EXPECT_DOUBLE_EQ(SelfReal(LV_d_retry), 43.0);
    EXPECT_EQ(PendingRequests(), pending);
    EXPECT_FALSE(GameEnded());
}

// A table case's name as a test name: letters and digits kept, anything else '_'.
template <typename Case> std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
    // The test framework accepts only letters, digits and underscores, and the names in a suite
    // must differ. "retry yes" becomes "retry_yes"; two cases that differ only in punctuation
    // would clash.
    std::string name;
    for (const char* p = info.param.name; *p != '\0'; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
}

// One answer map: its "id" (a number, a text or absent) and "status" (absent when not given).
struct DialogCase {
    const char* name;
    double retry, update; // the pending ids (-1: none)
    // The number and the text go under the same key "id", so a case gives at most one of them.
    // With neither, the map has no such key.
    std::optional<double> id;
    const char* idText;
    std::optional<bool> status;
    // What follows: a new online check (user event 0), the game's end (user event 3), the update
    // page and the change log (user events 1 and 2); the ids left pending.
    bool check, end, opens;
    double retryAfter, updateAfter;
};

// A missing status counts as no: "retry without status" ends the game like "retry no". An id of
// 42.000001 matches 42, but the text "42" does not match the number. A map with id -1 does nothing
// when no question is open, although both sides are then -1.
const DialogCase kDialogCases[] = {
    {"retry yes", 42, -1, 42.0, nullptr, true, true, false, false, -1, -1},
    {"retry no", 42, -1, 42.0, nullptr, false, false, true, false, -1, -1},
    {"retry without status", 42, -1, 42.0, nullptr, std::nullopt, false, true, false, -1, -1},
    {"update yes", -1, 43, 43.0, nullptr, true, false, false, true, -1, -1},
    {"update no", -1, 43, 43.0, nullptr, false, false, false, false, -1, -1},
    {"neither question", 42, 43, 7.0, nullptr, true, false, false, false, 42, 43},
    {"id within epsilon", 42, -1, 42.000001, nullptr, false, false, true, false, -1, -1},
    {"id as text", 42, 43, std::nullopt, "42", true, false, false, false, 42, 43},
    {"no id", 42, 43, std::nullopt, nullptr, true, false, false, false, 42, 43},
    {"id -1 with nothing pending", -1, -1, -1.0, nullptr, true, false, false, false, -1, -1},
};

class LauncherDialogTest : public LauncherEventsTest, public ::testing::WithParamInterface<DialogCase> {};

TEST_P(LauncherDialogTest, AnswersRunTheirUserEventsAndClearTheQuestion) {
    const DialogCase& c = GetParam();
    {
        Run(mvl_Object_obj_launcher_Create_0);
        // Waits for Create's own online check to reach the server first, so that served covers it
        // and any later request is due to the answer.
        ASSERT_TRUE(PumpUntilServed(1));
        Http_ProcessCompleted();
        const size_t served = m_server.RequestCount();
        RecorderReset();
        m_console.Clear();
        // The pending ids are set by hand, so a case can have both questions open, or none,
        // without running the events that ask them.
        SetSelf(LV_d_retry, c.retry);
        SetSelf(LV_d_update, c.update);
        const double check = SelfReal(LV_h_online_check);

        const int32_t map = DsMap_CreateFromPairs(0);
        if (c.id) DsMap_AddReal(map, "id", *c.id);
        if (c.idText != nullptr) DsMap_AddString(map, "id", c.idText);
        if (c.status) DsMap_AddBool(map, "status", *c.status);
        Deliver(map, mvl_Object_obj_launcher_Other_63);

        // A new check stores a new request id, so a changed value shows that user event 0 ran,
        // even before the request reaches the server.
        EXPECT_EQ(SelfReal(LV_h_online_check) != check, c.check);
        EXPECT_EQ(GameEnded(), c.end) << m_console.Text();
        const std::string opened = "linux_shell_execute|xdg-open|" + m_source + "\n";
        EXPECT_EQ(RecorderLog(), c.opens ? opened : "");
        // No case expects both a check and an opened page, so either way exactly one more request
        // is awaited.
        if (c.check) {
            ASSERT_TRUE(PumpUntilServed(served + 1));
            EXPECT_EQ(RequestLines().back(), "GET / HTTP/1.1");
        }
        if (c.opens) {
            EXPECT_GE(SelfReal(LV_h_changelog), 0.0);
            ASSERT_TRUE(PumpUntilServed(served + 1));
            // The double slash is expected: the source already ends in a slash and the change
            // log's path begins with one.
            EXPECT_EQ(RequestLines().back(), "GET //launcher/change_log.txt HTTP/1.1");
        } else {
            EXPECT_DOUBLE_EQ(SelfReal(LV_h_changelog), -1.0);
        }
        EXPECT_DOUBLE_EQ(SelfReal(LV_d_retry), c.retryAfter);
        EXPECT_DOUBLE_EQ(SelfReal(LV_d_update), c.updateAfter);
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, LauncherDialogTest, ::testing::ValuesIn(kDialogCases),
                         CaseName<DialogCase>);

// What lies at the program's place in the save area before user event 3.
enum class Program { Regular, Missing, Link, Folder, OtherUsers };

// One thing that may lie at the program's place, and whether user event 3 may start it. The game's
// end is not a field, because it must follow in every case.
struct ProgramCase {
    const char* name;
    Program program;
    bool starts;
};

const ProgramCase kProgramCases[] = {
    {"a regular file of this user", Program::Regular, true}, {"no file", Program::Missing, false},
    {"a link to a regular file", Program::Link, false},      {"a folder", Program::Folder, false},
    {"another user's file", Program::OtherUsers, false},
};

TEST_F(LauncherEventsTest, TheProgramStartsOnlyAsThisUsersRegularFileWithMode0700AndTheGameEndsAnyway) {
    const std::string program = "program/tarvo.appimage";
    // Lies outside the program folder, so it outlasts the cleaning at the start of each round. It
    // is the link's target, and its mode is set to 0644 each time so that a change made through
    // the link would show.
    const std::string target = m_save + "elsewhere";
    for (const ProgramCase& c : kProgramCases) {
        SCOPED_TRACE(c.name);
        // Giving a file to another user needs root, so without it the case is passed over instead
        // of failing.
        if (c.program == Program::OtherUsers && geteuid() != 0) {
            continue; // only root can give a file away
        }
        std::filesystem::remove_all(m_save + "program");
        std::filesystem::create_directories(m_save + "program");
        std::ofstream(target) << "#!/bin/sh\n";
        ASSERT_EQ(chmod(target.c_str(), 0644), 0);
        const std::string path = m_save + program;
        switch (c.program) {
        case Program::Regular:
        case Program::OtherUsers:
            std::ofstream(path) << "#!/bin/sh\n";
            // 0555 differs from the 0700 that the event sets, so the mode found later tells
            // whether the file was touched. A started program has 0700; another user's file must
            // still have 0555.
            ASSERT_EQ(chmod(path.c_str(), 0555), 0);
            if (c.program == Program::OtherUsers) {
                ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
            }
            break;
        case Program::Link:
            std::filesystem::create_symlink(target, path);
            break;
        case Program::Folder:
            std::filesystem::create_directories(path);
            break;
        case Program::Missing:
            break;
        }
        RecorderReset();
        m_console.Clear();
        // Clears the end requested in the round before, together with the emptied console, so each
        // round has to end the game itself.
        Command_GameEndReset();
        PendingRoom = ROOM_PENDING_NONE;
        // The event depends on the platform text. Create, which normally sets it, is not run in
        // this test.
        RValue linux;
        QxCreateString(&linux, "linux");
        RValue_Assign(Global(LV_platform), &linux);
        RValue_Free(&linux);

        Run(mvl_Object_obj_launcher_Other_13);

        // The log shows the full path and an empty argument text. Refused and missing programs
        // leave the log empty.
        EXPECT_EQ(RecorderLog(), c.starts ? "linux_shell_execute|" + path + "|\n" : "");
        EXPECT_TRUE(GameEnded()) << m_console.Text();
        struct stat info;
        if (c.program == Program::Regular || c.program == Program::OtherUsers) {
            // lstat looks at the entry itself. For the target below, stat is used to see whether a
            // mode change went through the link.
            ASSERT_EQ(lstat(path.c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 07777, c.starts ? 0700u : 0555u);
        }
        ASSERT_EQ(stat(target.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0644u) << "a link's target is never changed";
        // A folder is not found as a file at all; a link and another user's file are refused.
        if (c.program == Program::Link || c.program == Program::OtherUsers) {
            EXPECT_NE(m_console.Text().find("Launcher: not starting " + path), std::string::npos)
                << m_console.Text();
        }
    }
}

// The handles of the Async HTTP cases: each request variable holds an id of its own.
constexpr double kHttpIds[] = {10, 11, 12, 13, 14};
// Runs in parallel with kHttpIds: the variable at position i holds the id at position i, so an
// addition to one array needs its partner in the other. LV_h_zip_download, for example, gets 14.
const LauncherVar kHttpHandles[] = {LV_h_online_check, LV_h_get_version, LV_h_get_program_version,
                                    LV_h_changelog, LV_h_zip_download};

// One synthetic Async HTTP result and what follows it. handle LV_COUNT: an id that matches nothing.
// flags: 'A' alarm 0 turned off, 'R' the request asked again (its handle, or for the archive the
// program version's, back to -1), 'K' the file kept, 'O' the change log opened, 'E' the game ended.
struct HttpCase {
    // An absent status or http leaves its key out of the map, which differs from a value of 0.
    // Status 0 is a finished result, 1 is progress and -1 a failure. A finished result still needs
    // a good HTTP status: for the version file 200 passes, while 301, 404 and 500 are refused.
    const char* name;
    LauncherVar handle;
    std::optional<double> status, http;
    const char* file;               // a save-area file there before the result ("" none)
    std::vector<std::string> lines; // printed, in this order ('@' the source, '$' the save area)
    const char* question;           // asked ("" none)
    // Unchanged is judged against a start value of 0.5, which neither false nor true would leave
    // behind.
    int online;                     // -1 unchanged, 0 false, 1 true
    const char* flags;
    const char* notes; // "" unchanged

    bool Has(char flag) const { return std::strchr(flags, flag) != nullptr; }
};

const char* const kRetryVersion = "Cannot connect to get version, retry?";
const char* const kRetryDownload = "Cannot download update, retry?";
const char* const kFailed = "Download failed";
std::vector<std::string> OnlineFailedLines(const char* status, const char* http) {
    // The '@' is filled in later by Expand, and "page" is the result text that each test map
    // carries. Called with "0" and "404", this gives the connection line, "Status: 0", "HTTP
    // Status: 404" and "Result: page".
    return {"Error: Connection failed to @", std::string("Status: ") + status,
            std::string("HTTP Status: ") + http, "Result: page"};
}

// clang-format off
const HttpCase kHttpCases[] = {
    {"online 200", LV_h_online_check, 0, 200, "", {"Connected to source: @!"}, "", 1, "AK", ""},
    {"online 503", LV_h_online_check, 0, 503, "", {"Connected to source: @!"}, "", 1, "AK", ""},
    {"online 404", LV_h_online_check, 0, 404, "", OnlineFailedLines("0", "404"), "Cannot connect to source: @\nRetry?", 0, "AK", ""},
    {"online failed", LV_h_online_check, -1, 0, "", OnlineFailedLines("-1", "0"), "Cannot connect to source: @\nRetry?", 0, "AK", ""},
    {"online progress", LV_h_online_check, 1, std::nullopt, "", {}, "", -1, "AK", ""},
    {"online without status", LV_h_online_check, std::nullopt, 404, "", {}, "", -1, "K", ""},
    {"version -1", LV_h_get_version, -1, 0, "version.ini", {}, kRetryVersion, 0, "R", ""},
    {"version 404", LV_h_get_version, 0, 404, "version.ini", {}, kRetryVersion, 0, "R", ""},
    {"version 500", LV_h_get_version, 0, 500, "version.ini", {}, kRetryVersion, 0, "R", ""},
    {"version 301", LV_h_get_version, 0, 301, "version.ini", {}, kRetryVersion, 0, "R", ""},
    {"version 200", LV_h_get_version, 0, 200, "version.ini", {}, "", -1, "K", ""},
    {"version progress", LV_h_get_version, 1, std::nullopt, "version.ini", {}, "", -1, "K", ""},
    {"version without status", LV_h_get_version, std::nullopt, 404, "version.ini", {}, "", -1, "K", ""},
    {"program version 404", LV_h_get_program_version, 0, 404, "program/latest.ini", {}, kRetryVersion, 0, "R", ""},
    {"program version 200", LV_h_get_program_version, 0, 200, "program/latest.ini", {}, "", -1, "K", ""},
    {"change log 404", LV_h_changelog, 0, 404, "change_log.txt", {}, "", -1, "", ""},
    {"change log cut", LV_h_changelog, -1, 200, "change_log.txt", {}, "", -1, "", ""},
    {"change log 200", LV_h_changelog, 0, 200, "change_log.txt", {"Got update change log", "$change_log.txt"}, "", -1, "KOE", ""},
    {"archive progress", LV_h_zip_download, 1, std::nullopt, "program/tarvo.zip", {"h_zip_download", "Downloading zip"}, "", -1, "K", "Downloading Update..."},
    {"archive failed", LV_h_zip_download, -1, 0, "program/tarvo.zip", {"h_zip_download", kFailed}, kRetryDownload, 0, "R", kFailed},
    {"archive 404", LV_h_zip_download, 0, 404, "program/tarvo.zip", {"h_zip_download", kFailed}, kRetryDownload, 0, "R", kFailed},
    {"archive unsigned", LV_h_zip_download, 0, 200, "program/tarvo.zip", {"h_zip_download", "Launcher: update refused: the version file is missing", kFailed}, kRetryDownload, 0, "R", kFailed},
    {"archive missing", LV_h_zip_download, 0, 200, "", {"h_zip_download", kFailed}, kRetryDownload, 0, "R", kFailed},
    {"archive without status", LV_h_zip_download, std::nullopt, 200, "program/tarvo.zip", {}, "", -1, "K", ""},
    {"unknown id", LV_COUNT, 0, 200, "version.ini", {}, "", -1, "K", ""},
};
// clang-format on

class LauncherHttpTest : public LauncherEventsTest, public ::testing::WithParamInterface<HttpCase> {
protected:
    // text with "@" the source and "$" the save area.
    std::string Expand(const std::string& text) const {
        // Goes through the text once, character by character, so an '@' or '$' inside the inserted
        // source or folder is not replaced again. The case texts cannot contain either sign
        // literally.
        std::string out;
        for (char c : text) {
            if (c == '@')
                out += m_source;
            else if (c == '$')
                out += m_save;
            else
                out += c;
        }
        return out;
    }
};

TEST_P(LauncherHttpTest, ResultsMoveTheUpdateOnOnlyWhenGood) {
    const HttpCase& c = GetParam();
    // Create gives the variables the event reads their start values, including the empty notes
    // text that cases without new notes expect to find again.
    Run(mvl_Object_obj_launcher_Create_0);
    for (size_t i = 0; i < std::size(kHttpHandles); ++i) SetSelf(kHttpHandles[i], kHttpIds[i]);
    SetSelf(LV_update_size, 7);
    SetSelf(LV_size_downloaded, 8);
    SetSelf(LV_latest_program_version, 1.0203);
    // Alarm 0 takes the value of LV_update_size, which is 7. Later -1 means the event turned the
    // alarm off, and 7 that it left it alone.
    Variable_BuiltIn_Set(m_instance, g_LauncherVars[LV_alarm].id, 0, Self(LV_update_size));
    // A real 0.5 is neither of the booleans the event can store, so an untouched flag can be told
    // from one set to false or true.
    RValue sentinel;
    RValue_SetReal(&sentinel, 0.5);
    RValue_Assign(Global(LV_online), &sentinel);
    if (*c.file != '\0') WriteSave(c.file, "<html>page</html>");
    RecorderReset();
    m_console.Clear();

    const int32_t map = DsMap_CreateFromPairs(0);
    // LV_COUNT is not in the list, so the search ends at index 5, past the last id, and the map
    // gets 99, an id that no variable holds.
    const size_t which = size_t(std::find(std::begin(kHttpHandles), std::end(kHttpHandles), c.handle) -
                                std::begin(kHttpHandles));
    DsMap_AddReal(map, "id", which < std::size(kHttpIds) ? kHttpIds[which] : 99.0);
    if (c.status) DsMap_AddReal(map, "status", *c.status);
    if (c.http) DsMap_AddReal(map, "http_status", *c.http);
    DsMap_AddString(map, "result", "page");
    DsMap_AddString(map, "url", m_source.c_str());
    // Sizes that differ from the stored 7 and 8. If the event copied them on Linux, the last two
    // checks would fail.
    DsMap_AddReal(map, "contentLength", 100);
    DsMap_AddReal(map, "sizeDownloaded", 50);
    Deliver(map, mvl_Object_obj_launcher_Other_62);

    std::vector<std::string> lines;
    for (const std::string& line : c.lines) lines.push_back(Expand(line));
    EXPECT_TRUE(InOrder(m_console.Text(), lines)) << m_console.Text();
    std::string log = *c.question != '\0' ? "show_question_async|" + Expand(c.question) + "\n" : "";
    // Takes the place of the question's line, since no case both asks a question and opens the
    // change log.
    if (c.Has('O')) log = "linux_shell_execute|xdg-open|" + m_save + "change_log.txt\n";
    EXPECT_EQ(RecorderLog(), log);
    if (c.online < 0) {
        EXPECT_DOUBLE_EQ(RValue_ToReal(Global(LV_online)), 0.5);
    } else {
        EXPECT_EQ(RValue_Kind(Global(LV_online)), VALUE_BOOL);
        EXPECT_EQ(RValue_ToBool(Global(LV_online)), c.online == 1);
    }
    EXPECT_DOUBLE_EQ(Alarm0(), c.Has('A') ? -1.0 : 7.0);
    for (size_t i = 0; i < std::size(kHttpHandles); ++i) {
        // A failed archive asks for the program's version file again; its own handle stays.
        const LauncherVar reset = c.handle == LV_h_zip_download ? LV_h_get_program_version : c.handle;
        // Only the handle that has to be asked again drops to -1. After "version 404" that is
        // LV_h_get_version alone; the other four keep their ids.
        EXPECT_DOUBLE_EQ(SelfReal(kHttpHandles[i]),
                         c.Has('R') && kHttpHandles[i] == reset ? -1.0 : kHttpIds[i])
            << g_LauncherVars[kHttpHandles[i]].name;
    }
    // After a failed archive the known version goes back to -1 as well, so later steps fetch and
    // read the program's version file again before another download.
    EXPECT_DOUBLE_EQ(SelfReal(LV_latest_program_version),
                     c.Has('R') && c.handle == LV_h_zip_download ? -1.0 : 1.0203);
    if (*c.file != '\0') {
        // Cases without K expect the file gone: a refused page must not stay behind to be read as
        // a version file or an archive. Where the case names no file, there is nothing to look
        // for.
        EXPECT_EQ(std::filesystem::exists(m_save + c.file), c.Has('K')) << c.file;
    }
    // The only case that ends the game is the good change log, which is opened first.
    EXPECT_EQ(GameEnded(), c.Has('E')) << m_console.Text();
    EXPECT_STREQ(RValue_StringText(Self(LV_notes)), c.notes);
    EXPECT_DOUBLE_EQ(SelfReal(LV_update_size), 7.0) << "Linux shows no sizes";
    EXPECT_DOUBLE_EQ(SelfReal(LV_size_downloaded), 8.0);
}

INSTANTIATE_TEST_SUITE_P(Results, LauncherHttpTest, ::testing::ValuesIn(kHttpCases), CaseName<HttpCase>);

// The Step event from a fresh start with the server reachable: the files the server holds, the
// installed record, the steps run, and what they did. Each step's request is served and written
// before the next step, as the frames would.
struct StepCase {
    const char* name;
    const char* launcherVersion; // served at launcher/version.ini
    const char* programVersion;  // served at launcher/Tarvo/version.ini
    const char* record;          // program/version.ini before ("" none)
    // Chosen so that the last step does what the case is about. With equal launcher versions, step
    // 1 asks for the launcher's file, step 2 reads it and step 3 asks for the program's file. With
    // no installed record, step 5 asks for the archive.
    int steps;
    std::vector<std::string> requests; // after the online check
    std::vector<std::string> lines;
    const char* question;
    size_t ends; // game ends (user event 3)
};

// Paths as the server sees them, in the form that the request lines are cut down to before they
// are compared.
const char* const kLauncherFile = "/launcher/version.ini";
const char* const kProgramFile = "/launcher/Tarvo/version.ini";

// clang-format off
const StepCase kStepCases[] = {
    {"first step", "1.01", "1.0203", "", 1, {kLauncherFile}, {}, "", 0},
    {"equal launcher version", "1.01", "1.0203", "", 3, {kLauncherFile, kProgramFile},
     {"Current Version: 1.01.00", "Latest Version: 1.01.00"}, "", 0},
    {"lower launcher version", "1.00", "1.0203", "", 3, {kLauncherFile, kProgramFile},
     {"Latest Version: 1.00\n", "Caution! version.ini has not been updated!"}, "", 0},
    {"higher launcher version", "1.02", "1.0203", "", 4, {kLauncherFile},
     {"Latest Version: 1.02.00", "New version is available"}, "New Launcher is Available!\nWould you like to update?", 0},
    {"no installed record", "1.01", "1.0203", "", 5, {kLauncherFile, kProgramFile, "/launcher/Tarvo/Tarvo-linux.zip"},
     {"Program Current Version: 0.00", "Program Latest Version: 1.02.03", "New version is available"}, "", 0},
    {"equal program version", "1.01", "1.0203", "1.0203", 6, {kLauncherFile, kProgramFile},
     {"Program Current Version: 1.02.03", "Program Latest Version: 1.02.03"}, "", 1},
    {"launcher file says -1", "-1", "1.0203", "", 5, {kLauncherFile}, {"Latest Version: "}, "", 0},
    {"launcher file not ini", "<html>", "1.0203", "", 2, {kLauncherFile}, {"Latest Version: 0.00"}, "", 0},
    {"program file says -1", "1.01", "-1", "", 6, {kLauncherFile, kProgramFile}, {"Program Latest Version: "}, "", 0},
};
// clang-format on

class LauncherStepTest : public LauncherEventsTest, public ::testing::WithParamInterface<StepCase> {};

TEST_P(LauncherStepTest, EachStepDoesOneThing) {
    const StepCase& c = GetParam();
    const auto versionFile = [](const std::string& v) {
        // A text starting with '<' is served as it stands, as a page in place of a version file;
        // any other becomes a version file. front() needs a character, so the version text must
        // not be empty, and an empty record is skipped before this is called.
        return v.front() == '<' ? v : "[Version]\ncurrent_version=" + v + "\nnotes=Test notes\n";
    };
    m_server.Serve("/launcher/version.ini", {200, "", versionFile(c.launcherVersion)});
    m_server.Serve("/launcher/Tarvo/version.ini", {200, "", versionFile(c.programVersion)});
    m_server.Serve("/launcher/Tarvo/Tarvo-linux.zip", {200, "", "zip"});
    // Written before Create runs, which deletes the launcher's version.ini in the save area but
    // must leave this record in the program folder.
    if (*c.record != '\0') WriteSave("program/version.ini", versionFile(c.record));
    Run(mvl_Object_obj_launcher_Create_0);
    ASSERT_TRUE(PumpUntilServed(1));
    // The answer to the online check is not delivered as an event here, so the flag is set by
    // hand. Without it the steps would do nothing.
    RValue yes;
    RValue_SetBool(&yes, true);
    RValue_Assign(Global(LV_online), &yes);
    RecorderReset();
    m_console.Clear();

    for (int i = 0; i < c.steps; ++i) {
        const size_t before = m_server.RequestCount();
        Run(mvl_Object_obj_launcher_Step_0);
        // A step that asks for a file has to see it written before the next step runs. First the
        // server must receive the request, then the loop handles the answer until no request is
        // pending. A step that asks for nothing goes straight on.
        if (PendingRequests() > 0) {
            ASSERT_TRUE(PumpUntilServed(before + 1));
            for (int j = 0; j < 2000 && PendingRequests() > 0; ++j) {
                Http_ProcessCompleted();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    }

    std::vector<std::string> requests;
    // Cuts off "GET " at the front, 4 characters, and " HTTP/1.1" at the end, 9 characters, which
    // makes 13 in all. "GET /launcher/version.ini HTTP/1.1" has 34 characters and leaves the 21 of
    // its path. The online check's line is left out.
    for (const std::string& line : RequestLines())
        if (line != "GET / HTTP/1.1") requests.push_back(line.substr(4, line.size() - 13));
    EXPECT_EQ(requests, c.requests);
    EXPECT_TRUE(InOrder(m_console.Text(), c.lines)) << m_console.Text();
    EXPECT_EQ(RecorderLog(),
              *c.question != '\0' ? "show_question_async|" + std::string(c.question) + "\n" : "");
    EXPECT_EQ(m_console.Count("###game_end###0"), c.ends) << m_console.Text();
    if (std::string(c.launcherVersion) == "-1") {
        // -1 also means "not read yet", so a file that says -1 is read again on each later step.
        // Step 1 only asks for the file, which makes 4 printed lines out of 5 steps.
        EXPECT_EQ(m_console.Count("Latest Version: "), size_t(c.steps - 1)) << "read again every step";
    }
    if (std::string(c.launcherVersion) == "<html>") {
        // A file that is no ini file yields version 0.00 and this replacement for the notes.
        EXPECT_STREQ(RValue_StringText(Self(LV_notes)), "Failed to load patch notes");
    }
    // The installed record is never touched by the check itself.
    EXPECT_EQ(std::filesystem::exists(m_save + "program/version.ini"), *c.record != '\0');
}

INSTANTIATE_TEST_SUITE_P(Steps, LauncherStepTest, ::testing::ValuesIn(kStepCases), CaseName<StepCase>);

TEST_F(LauncherEventsTest, StepsWaitWhileAQuestionIsOpenOrTheServerIsUnreachable) {
    Run(mvl_Object_obj_launcher_Create_0);
    ASSERT_TRUE(PumpUntilServed(1));
    // Lets Create's online check finish, so that a pending request found below can only come from
    // a step.
    for (int i = 0; i < 2000 && PendingRequests() > 0; ++i) {
        Http_ProcessCompleted();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const struct {
        double retry, update;
        // Each row has exactly one reason to wait: an open retry question, an open update
        // question, or no connection. With none of them, the first step would ask for the
        // launcher's version file and store its request id.
        bool online;
    } cases[] = {{5, -1, true}, {-1, 5, true}, {-1, -1, false}};
    for (const auto& c : cases) {
        SetSelf(LV_d_retry, c.retry);
        SetSelf(LV_d_update, c.update);
        RValue online;
        RValue_SetBool(&online, c.online);
        RValue_Assign(Global(LV_online), &online);
        Run(mvl_Object_obj_launcher_Step_0);
        EXPECT_EQ(PendingRequests(), 0u);
        EXPECT_DOUBLE_EQ(SelfReal(LV_h_get_version), -1.0);
    }
}

// What lies in the save area before an install: the archive and the server's version file for it.
struct InstallCase {
    const char* name;
    std::vector<PyZipMember> extra; // beside the update's own files
    // Says how the archive or its version file departs from a properly signed pair. BuiltInKey
    // keeps a proper pair but checks it with the launcher's own key instead of the test key.
    enum { Signed, OtherSignature, OtherDigest, Unsigned, NotZip, Empty, BuiltInKey } kind;
    bool installed;
    std::vector<std::string> lines;
};

// Stands in the lists as an entry of its own, followed by the reason, and both are looked for in
// that order.
const char* const kRefused = "Launcher: update refused: ";
const char* const kSuspicious = "UNZIP: Suspicious zip entry file will be ignored: ";

// clang-format off
const InstallCase kInstallCases[] = {
    {"signed", {}, InstallCase::Signed, true, {}},
    {"signature of other bytes", {}, InstallCase::OtherSignature, false, {kRefused, "the signature does not verify"}},
    {"digest of another archive", {}, InstallCase::OtherDigest, false, {kRefused, "the archive does not match its digest"}},
    {"no digest or signature", {}, InstallCase::Unsigned, false, {kRefused, "the version file holds no SHA-256 digest"}},
    {"signed but not a zip", {}, InstallCase::NotZip, false, {"Unable to open", kRefused, "the archive cannot be opened"}},
    {"signed but empty", {}, InstallCase::Empty, false, {kRefused, "the archive holds no files"}},
    {"checked with the built-in key", {}, InstallCase::BuiltInKey, false, {kRefused, "the signature does not verify"}},
    {"escaping entries", {{"../escape.txt", "x"}, {"..\\escape2.txt", "x"}, {"/abs.txt", "x"}}, InstallCase::Signed, true,
     {kSuspicious, kSuspicious, kSuspicious}},
};
// clang-format on

// The working directory is the game's folder, as in the launcher: working_directory + "/program/" is
// the save area's program folder.
TEST_F(LauncherEventsTest, OnlyASignedArchiveIsUnpackedIntoTheSaveAreasProgramFolder) {
    // The target path is built from working_directory, so an earlier value is dropped first and
    // the variable is set from a file path in the game's folder.
    Variable_ForgetWorkingDirectory();
    Variable_InitWorkingDirectory((std::string(Platform_GetGameDirectory()) + "game.unx").c_str());
    for (const InstallCase& c : kInstallCases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(m_save + "program");
        // Set again in each round, because the end of the round and the BuiltInKey case both go
        // back to the built-in key.
        ASSERT_TRUE(Launcher_UseTestPublicKey(QX_LAUNCHER_TEST_PUBLIC_KEY));
        const std::string archive = c.kind == InstallCase::NotZip ? "not a zip"
                                    : c.kind == InstallCase::Empty
                                        ? ""
                                        : PyZip_Bytes(LauncherUpdate_Members(c.extra));
        std::string version = LauncherUpdate_VersionFile("1.0203", archive);
        if (c.kind == InstallCase::OtherSignature) {
            // Moves past "signature=", which is 10 characters long, and replaces the rest of that
            // line. The digest still fits the archive, so only the signature can cause the
            // refusal.
            const size_t at = version.find("signature=") + 10;
            version.replace(at, version.find('\n', at) - at, LauncherUpdate_Sign("other bytes"));
        }
        // The version file is made for the archive plus one blank, so its digest belongs to bytes
        // that are not on disk.
        if (c.kind == InstallCase::OtherDigest) version = LauncherUpdate_VersionFile("1.0203", archive + " ");
        if (c.kind == InstallCase::Unsigned) version = "[Version]\ncurrent_version=1.0203\n";
        if (c.kind == InstallCase::BuiltInKey) Launcher_UseTestPublicKey(nullptr);
        // Written with a lower-case name although the install below asks for a capital letter. The
        // signed case can succeed only if the call finds the lower-case file.
        WriteSave("program/tarvo.zip", archive);
        WriteSave("program/latest.ini", version);
        m_console.Clear();

        CompiledTemp target;
        Launcher_BuiltinJoin(m_instance, LV_working_directory, "/program/", target.Ptr());
        EXPECT_EQ(Launcher_InstallArchive("program/Tarvo.zip", "program/latest.ini",
                                          RValue_StringText(target.Ptr())),
                  c.installed);
        Launcher_UseTestPublicKey(nullptr);

        EXPECT_TRUE(InOrder(m_console.Text(), c.lines)) << m_console.Text();
        // All or nothing: after a refusal none of the update's files may exist, not even the
        // first. The escaping entries are skipped one by one, and the update's own files are still
        // unpacked.
        for (const char* file : {"program/tarvo.appimage", "program/readme.txt", "program/data/level1.dat"})
            EXPECT_EQ(std::filesystem::exists(m_save + file), c.installed) << file;
        // The places where the escaping entries would land: above the program folder by either
        // kind of slash, or an absolute name taken as a relative one. The next checks cover the
        // file system's root and the game's folder.
        for (const char* stray : {"escape.txt", "escape2.txt", "abs.txt", "program/abs.txt"})
            EXPECT_FALSE(std::filesystem::exists(m_save + stray)) << stray;
        EXPECT_FALSE(std::filesystem::exists("/abs.txt"));
        EXPECT_FALSE(std::filesystem::exists("/program"));
        EXPECT_FALSE(std::filesystem::exists(std::string(Platform_GetGameDirectory()) + "program"));
    }
    Variable_ForgetWorkingDirectory();
}

// The file swapped for another archive between the check and the unpacking: by a new file renamed over
// it, or by its own bytes rewritten in place. What is unpacked is still the archive that was checked.
std::string s_swapArchive;
// The install hook is a plain function that gets only a path, so what to write, how to write it
// and the call count are kept outside it.
bool s_swapInPlace = false;
int s_swapCalls = 0;

// The two ways reach different readers. A rename puts another file under the name, while one
// already opened keeps its old bytes. Rewriting in place changes the bytes of an open file too.
// Passing both means the unpacking depends on neither the name nor the file's later content.
void SwapArchive(const char* path) {
    ++s_swapCalls;
    if (s_swapInPlace) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << s_swapArchive;
        return;
    }
    const std::string other = std::string(path) + ".other";
    std::ofstream(other, std::ios::binary) << s_swapArchive;
    std::filesystem::rename(other, path);
}

TEST_F(LauncherEventsTest, AnArchiveSwappedAfterTheCheckDoesNotChangeWhatIsUnpacked) {
    Variable_ForgetWorkingDirectory();
    Variable_InitWorkingDirectory((std::string(Platform_GetGameDirectory()) + "game.unx").c_str());
    const std::string archive = PyZip_Bytes(LauncherUpdate_Members());
    // Holds the program under the same name with other content, plus one file the checked archive
    // lacks, so both a replaced file and an added one would show.
    s_swapArchive = PyZip_Bytes({{"tarvo.appimage", "#!/bin/sh\necho swapped\n"}, {"planted.txt", "x"}});
    for (const bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace ? "rewritten in place" : "renamed over");
        std::filesystem::remove_all(m_save + "program");
        ASSERT_TRUE(Launcher_UseTestPublicKey(QX_LAUNCHER_TEST_PUBLIC_KEY));
        WriteSave("program/tarvo.zip", archive);
        WriteSave("program/latest.ini", LauncherUpdate_VersionFile("1.0203", archive));
        s_swapInPlace = inPlace;
        s_swapCalls = 0;
        // Called between the check and the unpacking. It is removed right after the install,
        // before the expectations, so it cannot act on another install.
        Launcher_SetInstallCheckedHook(SwapArchive);
        CompiledTemp target;
        Launcher_BuiltinJoin(m_instance, LV_working_directory, "/program/", target.Ptr());
        const bool installed = Launcher_InstallArchive("program/Tarvo.zip", "program/latest.ini",
                                                       RValue_StringText(target.Ptr()));
        Launcher_SetInstallCheckedHook(nullptr);
        Launcher_UseTestPublicKey(nullptr);

        EXPECT_TRUE(installed);
        // A count of 0 would mean that no swap took place and the test proved nothing.
        EXPECT_EQ(s_swapCalls, 1);
        std::ifstream swapped(m_save + "program/tarvo.zip", std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(swapped), {}), s_swapArchive)
            << "the swap happened";
        std::ifstream program(m_save + "program/tarvo.appimage", std::ios::binary);
        // Compares with the first of the update's members, which must therefore stay the program
        // file.
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(program), {}), LauncherUpdate_Members()[0].data);
        EXPECT_TRUE(std::filesystem::exists(m_save + "program/data/level1.dat"));
        EXPECT_FALSE(std::filesystem::exists(m_save + "program/planted.txt"));
    }
    Variable_ForgetWorkingDirectory();
}

// A good archive result installs, replaces the record with the server's file and starts the program.
TEST_F(LauncherEventsTest, AVerifiedArchiveReplacesTheRecordAndStartsTheProgram) {
    ASSERT_TRUE(Launcher_UseTestPublicKey(QX_LAUNCHER_TEST_PUBLIC_KEY));
    Variable_ForgetWorkingDirectory();
    Variable_InitWorkingDirectory((std::string(Platform_GetGameDirectory()) + "game.unx").c_str());
    Run(mvl_Object_obj_launcher_Create_0);
    // Stands for a running download; the result delivered below carries the same id 14, so the
    // event takes it for the archive's.
    SetSelf(LV_h_zip_download, 14);
    const std::string archive = PyZip_Bytes(LauncherUpdate_Members());
    WriteSave("program/tarvo.zip", archive);
    WriteSave("program/latest.ini", LauncherUpdate_VersionFile("1.0203", archive));
    // An older installed record. It must end up holding 1.0203 from the server's file, which shows
    // that the record was replaced and not merely left in place.
    WriteSave("program/version.ini", "[Version]\ncurrent_version=1.01\n");
    RecorderReset();
    m_console.Clear();

    const int32_t map = DsMap_CreateFromPairs(0);
    DsMap_AddReal(map, "id", 14);
    DsMap_AddReal(map, "status", 0);
    DsMap_AddReal(map, "http_status", 200);
    Deliver(map, mvl_Object_obj_launcher_Other_62);
    // The key and the working directory are put back before the expectations, so a failed one
    // cannot carry them into the next test.
    Launcher_UseTestPublicKey(nullptr);
    Variable_ForgetWorkingDirectory();

    EXPECT_TRUE(InOrder(m_console.Text(), {"h_zip_download", "Files downloaded!", "###game_end###0"}))
        << m_console.Text();
    EXPECT_EQ(RecorderLog(), "linux_shell_execute|" + m_save + "program/tarvo.appimage|\n");
    // Both spellings are looked for, because the event may name the archive with a capital while
    // the save area holds it in lower case.
    EXPECT_FALSE(std::filesystem::exists(m_save + "program/Tarvo.zip"));
    EXPECT_FALSE(std::filesystem::exists(m_save + "program/tarvo.zip"));
    // Its text has become the installed record, so the downloaded copy must be gone.
    EXPECT_FALSE(std::filesystem::exists(m_save + "program/latest.ini"));
    std::ifstream in(m_save + "program/version.ini");
    std::stringstream record;
    record << in.rdbuf();
    EXPECT_NE(record.str().find("current_version=1.0203"), std::string::npos) << record.str();
    EXPECT_STREQ(RValue_StringText(Self(LV_notes)), "Download complete!");
}

// Shows what an accepted address needs: plain http, exactly the loopback host, a port of one to
// five digits, and a slash at the end. "123456" is a digit too long, a host that only begins like
// the loopback address is refused, and so are blanks and quotes in the path.
TEST(LauncherSource, OnlyLoopbackHttpAddressesEndingInASlashReplaceTheBuiltInOne) {
    const struct {
        const char* url;
        bool accepted;
    } cases[] = {
        {"http://127.0.0.1:8080/", true},
        {"http://127.0.0.1:1/updates/", true},
        {"http://127.0.0.1:8080", false},
        {"http://127.0.0.1/", false},
        {"http://127.0.0.1:/", false},
        {"http://127.0.0.1:123456/", false},
        {"https://127.0.0.1:8080/", false},
        {"http://example.com:80/", false},
        {"http://127.0.0.1.example.com:80/", false},
        {"http://127.0.0.1:80/a b/", false},
        {"http://127.0.0.1:80/\"/", false},
        {"", false},
    };
    const std::string builtIn = Launcher_Source();
    // rfind with start 0 can match only at the very front, so a result of 0 means the address
    // begins with that scheme.
    EXPECT_EQ(builtIn.rfind("https://", 0), 0u) << builtIn;
    EXPECT_EQ(builtIn.back(), '/');
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(Launcher_IsLoopbackSource(c.url), c.accepted) << c.url;
        // Returns whether the address was taken. A refused one must leave the built-in source in
        // force, which the next line confirms.
        EXPECT_EQ(Launcher_UseTestSource(c.url), c.accepted) << c.url;
        EXPECT_EQ(std::string(Launcher_Source()), c.accepted ? c.url : builtIn) << c.url;
        // Goes back to the built-in source after each case, so a refused address is compared with
        // that one and not with the address accepted before it.
        Launcher_UseTestSource(nullptr);
    }
    EXPECT_EQ(std::string(Launcher_Source()), builtIn);
}

} // namespace launcher_events_test
