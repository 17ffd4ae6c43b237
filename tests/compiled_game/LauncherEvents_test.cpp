// The launcher's compiled object events run directly on an instance of its object, with its game data
// loaded and the recording process library (nothing is started): the Create event's start values,
// notices, stale version file and online check against a loopback server, the online check's alarm,
// the retry question of Alarm 0, the Async dialog event's answers as a table of synthetic async_load
// maps, and user event 3's preparation of the installed program, with the files it must refuse.
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Files/Code/Array.h"
#include "Files/Code/Code_String.h"
#include "Files/Code/Conversions.h"
#include "Files/Code/RunnerState.h"
#include "Files/IO/AsyncRequest.h"
#include "Files/IO/IO_Events.h"
#include "Files/IO/Linux/Http.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/QxObjectBase.h"
#include "Files/Object/Object_Table.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Commands.h"
#include "Files/Support/Support_Data_Structures.h"
#include "LauncherGame.h"
#include "Platform/PlatformPaths.h"
#include "Platform/Timing.h"
#include "compiled_game/CompiledCode.h"
#include "compiled_game/LauncherEvents.h"
#include "support/LoopbackHttpServer.h"
#include "support/RecordingConsoles.h"
#include "support/TempHome.h"
#include "support/TextChecks.h"

namespace launcher_events_test {

using Event = void (*)(CInstance*, CInstance*);

class LauncherEventsTest : public LauncherGameTest {
protected:
    void SetUp() override {
        LauncherGameTest::SetUp();
        ASSERT_NE(m_server.Port(), 0) << "the loopback server could not start";
        m_server.Serve("/", {200, "", "online"});
        m_source = m_server.Url("/");
        ASSERT_TRUE(Launcher_UseTestSource(m_source.c_str()));
        Platform_ForgetPaths();
        Async_FreeAll();
        m_savedEvents = g_IOEventCalls;
        g_IOEventCalls.raiseEventInPass = nullptr;
        g_AsyncCalls.sequenceRoomEvent = nullptr;
        LoadAndPrepare();
        if (HasFatalFailure()) return;
        m_save = Platform_GetSaveDirectory();
        ASSERT_FALSE(m_save.empty());
        m_savedFps = GameSpeed_GetFPS();
        GameSpeed_SetFPS(60.0);
        m_room.m_width = 320;
        CurrentRoom = &m_room;
        m_instance = new CInstance(160.0f, 32.0f, 100001, 0, false);
        m_instance->m_pObject = Object_Get(0);
        ASSERT_NE(m_instance->m_pObject, nullptr);
        m_room.AddInstance(m_instance);
        m_console.Clear();
    }
    void TearDown() override {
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
        Platform_ForgetPaths();
    }

    void Run(Event event) { event(m_instance, m_instance); }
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
    double Alarm0() {
        RValue out;
        RValue_SetUndefined(&out);
        Variable_BuiltIn_Get(m_instance, g_LauncherVars[LV_alarm].id, 0, &out);
        const double steps = RValue_ToReal(&out);
        RValue_Free(&out);
        return steps;
    }
    static size_t PendingRequests() {
        HttpMutexLock lock;
        size_t n = 0;
        for (HTTP_REQ_CONTEXT* r = HttpRequestList; r != nullptr; r = r->next) ++n;
        return n;
    }
    // Pumps as the frame does until the server has seen n requests; false after the limit.
    bool PumpUntilServed(size_t n) {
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
    bool GameEnded() const { return m_console.Count("###game_end###0") > 0; }

    void WriteSave(const std::string& name, const std::string& text) {
        std::filesystem::create_directories(std::filesystem::path(m_save + name).parent_path());
        std::ofstream(m_save + name) << text;
    }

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
    WriteSave("version.ini", "[Version]\ncurrent_version=9\n");
    Run(mvl_Object_obj_launcher_Create_0);

    EXPECT_TRUE(InOrder(m_console.Text(), {"Warning! Building for Linux, known issues.",
                                           "Issue: Cannot display download status."}));
    EXPECT_FALSE(std::filesystem::exists(m_save + "version.ini"));
    ASSERT_TRUE(PumpUntilServed(1));
    EXPECT_EQ(RequestLines(), std::vector<std::string>{"GET / HTTP/1.1"});
    EXPECT_DOUBLE_EQ(Alarm0(), 120.0);

    ASSERT_EQ(RValue_Kind(Global(LV_platform)), VALUE_STRING);
    EXPECT_STREQ(RValue_StringText(Global(LV_platform)), "linux");
    ASSERT_EQ(RValue_Kind(Global(LV_source)), VALUE_STRING);
    EXPECT_EQ(RValue_StringText(Global(LV_source)), m_source);
    EXPECT_EQ(RValue_Kind(Global(LV_online)), VALUE_BOOL);
    EXPECT_FALSE(RValue_ToBool(Global(LV_online)));
    ASSERT_EQ(RValue_Kind(Self(LV_notes)), VALUE_STRING);
    EXPECT_STREQ(RValue_StringText(Self(LV_notes)), "");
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
        EXPECT_EQ(RValue_Kind(Self(n.var)), VALUE_REAL) << g_LauncherVars[n.var].name;
        EXPECT_DOUBLE_EQ(SelfReal(n.var), n.value) << g_LauncherVars[n.var].name;
    }
}

TEST_F(LauncherEventsTest, TheOnlineCheckWhileOnlineMakesNoRequestAndLeavesTheAlarm) {
    Run(mvl_Object_obj_launcher_Create_0);
    const double check = SelfReal(LV_h_online_check);
    const size_t pending = PendingRequests();
    RValue yes;
    RValue_SetBool(&yes, true);
    RValue_Assign(Global(LV_online), &yes);
    Variable_BuiltIn_Set(m_instance, g_LauncherVars[LV_alarm].id, 0, &yes);
    const double alarm = Alarm0();

    Run(mvl_Object_obj_launcher_Other_10);
    EXPECT_EQ(PendingRequests(), pending);
    EXPECT_DOUBLE_EQ(SelfReal(LV_h_online_check), check);
    EXPECT_DOUBLE_EQ(Alarm0(), alarm);
}

TEST_F(LauncherEventsTest, EachAlarmAsksAgainAndOnlyTheLatestQuestionIsAnswered) {
    Run(mvl_Object_obj_launcher_Create_0);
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
    const int32_t map = DsMap_CreateFromPairs(0);
    DsMap_AddReal(map, "id", 42.0);
    DsMap_AddBool(map, "status", true);
    g_AsyncLoadMap = map;
    Run(mvl_Object_obj_launcher_Other_63);
    g_AsyncLoadMap = -1;
    DsMap_Destroy(map);
    EXPECT_DOUBLE_EQ(SelfReal(LV_d_retry), 43.0);
    EXPECT_EQ(PendingRequests(), pending);
    EXPECT_FALSE(GameEnded());
}

// One answer map: its "id" (a number, a text or absent) and "status" (absent when not given).
struct DialogCase {
    const char* name;
    double retry, update; // the pending ids (-1: none)
    std::optional<double> id;
    const char* idText;
    std::optional<bool> status;
    // What follows: a new online check (user event 0), the game's end (user event 3), the update
    // page and the change log (user events 1 and 2); the ids left pending.
    bool check, end, opens;
    double retryAfter, updateAfter;
};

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
        ASSERT_TRUE(PumpUntilServed(1));
        Http_ProcessCompleted();
        const size_t served = m_server.RequestCount();
        RecorderReset();
        m_console.Clear();
        SetSelf(LV_d_retry, c.retry);
        SetSelf(LV_d_update, c.update);
        const double check = SelfReal(LV_h_online_check);

        const int32_t map = DsMap_CreateFromPairs(0);
        if (c.id) DsMap_AddReal(map, "id", *c.id);
        if (c.idText != nullptr) DsMap_AddString(map, "id", c.idText);
        if (c.status) DsMap_AddBool(map, "status", *c.status);
        g_AsyncLoadMap = map;
        Run(mvl_Object_obj_launcher_Other_63);
        g_AsyncLoadMap = -1;
        DsMap_Destroy(map);

        EXPECT_EQ(SelfReal(LV_h_online_check) != check, c.check);
        EXPECT_EQ(GameEnded(), c.end) << m_console.Text();
        const std::string opened = "linux_shell_execute|xdg-open|" + m_source + "\n";
        EXPECT_EQ(RecorderLog(), c.opens ? opened : "");
        if (c.check) {
            ASSERT_TRUE(PumpUntilServed(served + 1));
            EXPECT_EQ(RequestLines().back(), "GET / HTTP/1.1");
        }
        if (c.opens) {
            EXPECT_GE(SelfReal(LV_h_changelog), 0.0);
            ASSERT_TRUE(PumpUntilServed(served + 1));
            EXPECT_EQ(RequestLines().back(), "GET //launcher/change_log.txt HTTP/1.1");
        } else {
            EXPECT_DOUBLE_EQ(SelfReal(LV_h_changelog), -1.0);
        }
        EXPECT_DOUBLE_EQ(SelfReal(LV_d_retry), c.retryAfter);
        EXPECT_DOUBLE_EQ(SelfReal(LV_d_update), c.updateAfter);
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, LauncherDialogTest, ::testing::ValuesIn(kDialogCases),
                         [](const ::testing::TestParamInfo<DialogCase>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p != '\0'; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

// What lies at the program's place in the save area before user event 3.
enum class Program { Regular, Missing, Link, Folder, OtherUsers };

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
    const std::string target = m_save + "elsewhere";
    for (const ProgramCase& c : kProgramCases) {
        SCOPED_TRACE(c.name);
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
        Command_GameEndReset();
        PendingRoom = ROOM_PENDING_NONE;
        RValue linux;
        QxCreateString(&linux, "linux");
        RValue_Assign(Global(LV_platform), &linux);
        RValue_Free(&linux);

        Run(mvl_Object_obj_launcher_Other_13);

        EXPECT_EQ(RecorderLog(), c.starts ? "linux_shell_execute|" + path + "|\n" : "");
        EXPECT_TRUE(GameEnded()) << m_console.Text();
        struct stat info;
        if (c.program == Program::Regular || c.program == Program::OtherUsers) {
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
    EXPECT_EQ(builtIn.rfind("https://", 0), 0u) << builtIn;
    EXPECT_EQ(builtIn.back(), '/');
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(Launcher_IsLoopbackSource(c.url), c.accepted) << c.url;
        EXPECT_EQ(Launcher_UseTestSource(c.url), c.accepted) << c.url;
        EXPECT_EQ(std::string(Launcher_Source()), c.accepted ? c.url : builtIn) << c.url;
        Launcher_UseTestSource(nullptr);
    }
    EXPECT_EQ(std::string(Launcher_Source()), builtIn);
}

} // namespace launcher_events_test
