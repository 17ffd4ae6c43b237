// The zip builtins over a temporary save area: unpacking python-made archives at once and in the
// background (where files land, what is refused and printed, the event), and building archives with
// zip_create, zip_add_file and zip_save (checks, the event, what python reads back, the object's life).
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Base/Console.h"
#include "Files/IO/Buffer_Async.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Value/Error.h"
#include "Files/Value/RValue.h"
#include "Files/Function/Function_Zip.h"
#include "Files/IO/AsyncRequest.h"
#include "Files/Option/CommandLineOptions.h"
#include "Files/IO/IO_Events.h"
#include "Files/Value/CWeakRef.h"
#include "Files/Value/GC.h"
#include "Files/Run/Run_Unzip.h"
#include "Files/Runner/ProjectName.h"
#include "Files/Runner/Runner.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Variable/Variable_Global.h"
#include "Platform/JobManager.h"
#include "Platform/PlatformPaths.h"
#include "Platform/PlatformServices.h"
#include "support/AliveWatch.h"
#include "support/AsyncMapReads.h"
#include "support/BuiltinCall.h"
#include "support/CaptureStdout.h"
#include "support/CollectorGame.h"
#include "support/ErrorStateFixture.h"
#include "support/PyZip.h"
#include "support/RecordingConsoles.h"
#include "support/ScriptErrors.h"
#include "support/TempDir.h"
#include "support/TempHome.h"
#include "support/ValueMakers.h"

namespace function_zip_test {

// One raised event reduced to plain numbers, so that a test can compare it after the pass has
// ended. The key count is kept because the tests expect exactly two keys, "id" and "status", and a
// further key in the map would show up in it.
struct ZipEvent {
    int32_t subtype;
    double id;
    double status;
    int32_t keys;
};
// Grows by one per raised event. SetUp and the background branch of Unzip clear it; a test that
// calls zip_save a second time has to clear it itself, or the first event would still be counted.
std::vector<ZipEvent> g_events;

// SetUp installs this as raiseEventInPass. The three numbers are read from the async map while the
// event is being raised. A null map fails the assertion and returns before the push, so the test's
// count of events then fails as well.
void RecordEvent(int64_t, int32_t, int32_t subtype) {
    DsMutexLock lock;
    CDS_Map* map = DsMap_Get(g_AsyncLoadMap);
    ASSERT_NE(map, nullptr);
    const int32_t keys = AsyncMapKeyCount(map);
    g_events.push_back({subtype, AsyncMapNumber(map, "id"), AsyncMapNumber(map, "status"), keys});
}

// Serves the builtins that answer with a number. zip_create returns an object, so the tests call
// CallBuiltin for it directly.
double Call(BuiltinFunction f, std::vector<RValue> args) {
    return TakeReal(CallBuiltin(f, std::move(args)));
}

// Every file and folder below root, as relative paths ("a/", "a/b.txt"), sorted.
void Walk(const std::string& root, const std::string& rel, std::vector<std::string>* out) {
    // A folder that cannot be opened adds nothing, so Tree gives the same empty list for a missing
    // root as for an empty one. Tests that care about the difference use access instead.
    DIR* d = opendir((root + "/" + rel).c_str());
    if (d == nullptr) return;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        // Following "." or ".." would send the recursion round in circles or up out of root.
        if (name == "." || name == "..") continue;
        const std::string path = rel.empty() ? name : rel + "/" + name;
        struct stat st {};
        // With lstat a symbolic link is judged as the link itself. A link to a folder is therefore
        // listed as a plain name and not walked into, which keeps files outside root out of the
        // list. Should lstat fail, the zeroed mode is not a directory and the name is listed as a
        // file.
        lstat((root + "/" + path).c_str(), &st);
        if (S_ISDIR(st.st_mode)) {
            out->push_back(path + "/");
            Walk(root, path, out);
        } else {
            out->push_back(path);
        }
    }
    closedir(d);
}
// readdir gives no fixed order, so the list is sorted before it is compared. A folder comes
// directly ahead of its contents, as "docs/" is a prefix of "docs/readme.txt".
std::vector<std::string> Tree(const std::string& root) {
    std::vector<std::string> out;
    Walk(root, "", &out);
    std::sort(out.begin(), out.end());
    return out;
}

// Selects which of the two unpacking builtins Unzip calls; the loops over kModes run the same
// expectations through both.
enum class Mode { kNow, kAsync };

// Gives each test its own job manager, event list, console recording and save directory. Globals
// replaced in SetUp have to be put back in TearDown, because other tests in the same process use
// them too.
class ZipBuiltinsTest : public ErrorStateFixture {
protected:
    void SetUp() override {
        ErrorStateFixture::SetUp();
        LoadedGame(true);
        CollectorGame_ForgetLeftovers();
        GC_SetEnabled(true);
        CollectorGame_Load(16, false);
        Async_FreeAll();
        Buffer_AsyncReset();
        g_events.clear();
        // The whole table of calls is copied before one entry is replaced, so TearDown can restore
        // it with a single assignment.
        m_savedEvents = g_IOEventCalls;
        g_IOEventCalls.raiseEventInPass = &RecordEvent;
        g_AsyncCalls.sequenceRoomEvent = nullptr;
        m_savedJobs = g_pJobManager;
        m_jobs = new JobManager();
        JobManagerTuning tuning;
        // A fixed number keeps the job manager's tuning independent of the machine that runs the
        // tests.
        tuning.hardwareThreads = 4;
        m_jobs->Init(tuning);
        g_pJobManager = m_jobs;
        // The project name and the game directory are set before the save directory is asked for,
        // with the remembered paths dropped in between, so that no path from an earlier test is
        // used.
        Game_SetProjectName("ZipDemo");
        Platform_ForgetPaths();
        m_bundle = m_bundleDir.Path() + "/";
        Platform_SetGameDirectory(m_bundle.c_str());
        // Stays in scope until SetUp returns, so whatever the two directory queries print does not
        // reach the test output.
        CaptureStdout quiet;
        m_save = Platform_GetSaveDirectory();
        Platform_GetProgramDirectory();
        ASSERT_FALSE(m_save.empty());
        // The tests build paths by plain joining, as in m_save + "pack.zip", and that works only
        // with the slash at the end.
        ASSERT_EQ(m_save.back(), '/');
        // Cleared as the last step, since several tests compare the complete console text and
        // would otherwise see output from the set-up.
        m_console.Clear();
    }
    // The order matters: the job manager is shut down before the requests and buffers its jobs may
    // use are freed. The object itself is deleted later, and the global pointer is then set back
    // to the earlier manager.
    void TearDown() override {
        m_jobs->Shutdown();
        Async_FreeAll();
        Buffer_AsyncReset();
        g_bHeadless = false;
        CollectorGame_Shutdown();
        Buffer_FreeAll();
        delete m_jobs;
        g_pJobManager = m_savedJobs;
        g_IOEventCalls = m_savedEvents;
        AsyncCalls_Reset();
        TempDirectory_Delete();
        CacheDirectory_Forget();
        // SetUp passed in characters owned by m_bundle, so the setting is cleared while that
        // string still exists.
        Platform_SetGameDirectory(nullptr);
        Game_SetProjectName(nullptr);
        Platform_ForgetPaths();
        ErrorStateFixture::TearDown();
    }

    // Runs the asynchronous pass and the main-thread jobs until count events came (bounded), then a
    // few more passes so that an extra event would show.
    void Pump(size_t count) {
        // The bound is 20000 rounds with a sleep of at least 1 ms each, so a lost event ends the
        // wait after 20 seconds or somewhat more. Running out is not reported here; the caller has
        // to check g_events.size(). With a count of 0 this loop is skipped and just the five
        // passes below run, which is how tests show that no event comes.
        for (int i = 0; i < 20000 && g_events.size() < count; ++i) {
            Http_ProcessCompleted();
            m_jobs->RunMainThreadJobs(1000000);
            // The size is tested again so that the round which delivered the last event does not
            // sleep.
            if (g_events.size() < count) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        for (int i = 0; i < 5; ++i) {
            Http_ProcessCompleted();
            m_jobs->RunMainThreadJobs(1000000);
        }
    }

    // zip_unzip, or zip_unzip_async and its event: the count, or for the async form the status.
    double Unzip(Mode mode, const char* zip, const char* target) {
        // The two forms answer differently: an archive of five entries gives 5 here, while the
        // background form gives status 0 for success and -1 for failure.
        if (mode == Mode::kNow) return Call(F_ZipUnzip, {Str(zip), Str(target)});
        // Without this the check for exactly one event would also count those of earlier calls.
        g_events.clear();
        const double id = Call(F_ZipUnzipAsync, {Str(zip), Str(target)});
        EXPECT_GE(id, 0);
        Pump(1);
        EXPECT_EQ(g_events.size(), 1u);
        // NAN is unequal to every number, so the caller's EXPECT_EQ fails too, and the reads of
        // g_events[0] below are not reached with an empty list.
        if (g_events.size() != 1) return NAN;
        EXPECT_EQ(g_events[0].subtype, ASYNC_EVENT_SAVE_LOAD);
        EXPECT_EQ(g_events[0].id, id);
        EXPECT_EQ(g_events[0].keys, 2);
        return g_events[0].status;
    }

    // The folder is created first because writing a file does not create its parents. m_save
    // contains a slash, so rfind always finds one: "src/one.txt" creates the folder src, and
    // "junk.zip" just names the save directory itself.
    void WriteSave(const std::string& name, const std::string& text) {
        const std::string path = m_save + name;
        const size_t slash = path.rfind('/');
        Directory_Create(path.substr(0, slash).c_str());
        WriteWholeFile(path, text);
    }

    // Members are constructed before SetUp runs, so the temporary directories already exist when
    // the paths are set up.
    TempHome m_home;
    TempDir m_bundleDir;
    std::string m_bundle;
    std::string m_save;
    RecordingSlot m_console{g_MainConsole};
    IOEventCalls m_savedEvents{};
    // Owned by the fixture, from the new in SetUp to the delete in TearDown. m_savedJobs is only
    // borrowed and is handed back to g_pJobManager.
    JobManager* m_jobs = nullptr;
    JobManager* m_savedJobs = nullptr;
};

const Mode kModes[] = {Mode::kNow, Mode::kAsync};
// Added to failure messages, since one expectation inside a loop serves both modes.
const char* ModeName(Mode m) {
    return m == Mode::kNow ? "zip_unzip" : "zip_unzip_async";
}

TEST_F(ZipBuiltinsTest, UnzippingPlacesEveryFileLowerCasedBelowTheTargetAndCountsEveryEntry) {
    // The binary member is built with an explicit length of 3, because a string made from the bare
    // literal would end at its leading zero byte.
    ASSERT_TRUE(PyZip_Write(m_save + "pack.zip", {{"Docs/", ""},
                                                 {"Docs/ReadMe.TXT", "read me"},
                                                 {"empty.txt", ""},
                                                 {"Sub/Deep/b.bin", std::string("\0\1\2", 3), false},
                                                 {"big.txt", std::string(100000, 'z')}}));
    for (Mode mode : kModes) {
        // Each mode unpacks into a folder of its own, so the second cannot pass on files left by
        // the first. The target is given with a capital letter and looked for in lower case: "Out"
        // becomes "out".
        const std::string target = mode == Mode::kNow ? "Out" : "Out2";
        EXPECT_EQ(Unzip(mode, "pack.zip", target.c_str()), mode == Mode::kNow ? 5 : 0) << ModeName(mode);
        const std::string root = m_save + (mode == Mode::kNow ? "out" : "out2");
        // Two of the five counted entries have no line of their own making here. "empty.txt" holds
        // no data and leaves no file, and "docs/" is there because docs/readme.txt needs it, not
        // because of the folder entry.
        EXPECT_EQ(Tree(root), (std::vector<std::string>{"big.txt", "docs/", "docs/readme.txt", "sub/", "sub/deep/",
                                                        "sub/deep/b.bin"}))
            << ModeName(mode);
        EXPECT_EQ(ReadWholeFile(root + "/docs/readme.txt"), "read me");
        EXPECT_EQ(ReadWholeFile(root + "/sub/deep/b.bin"), std::string("\0\1\2", 3));
        EXPECT_EQ(ReadWholeFile(root + "/big.txt"), std::string(100000, 'z'));
    }
    EXPECT_EQ(m_console.Text(), "");
}

TEST_F(ZipBuiltinsTest, AFolderOnlyArchiveCreatesNothingAndAMissingOneIsReported) {
    ASSERT_TRUE(PyZip_Write(m_save + "folders.zip", {{"a/", ""}, {"a/b/", ""}, {"c/", ""}}));
    for (Mode mode : kModes) {
        // Three folder entries are counted though nothing is written. Both modes can share the
        // target "dest" because neither creates it.
        EXPECT_EQ(Unzip(mode, "folders.zip", "dest"), mode == Mode::kNow ? 3 : 0) << ModeName(mode);
        EXPECT_NE(access((m_save + "dest").c_str(), F_OK), 0) << ModeName(mode);
    }
    // The immediate form reports a missing archive by a count of 0 and a console line. A count of
    // 0 is thus the sign of failure here, whereas in the background form status 0 means success.
    EXPECT_EQ(Call(F_ZipUnzip, {Str("missing.zip"), Str("dest")}), 0);
    EXPECT_EQ(m_console.Text(), "Unable to open " + m_save + "missing.zip for decompression\n");
    // The background form: a load that fails, and an archive that does not open.
    m_console.Clear();
    EXPECT_EQ(Unzip(Mode::kAsync, "missing.zip", "dest"), -1);
    EXPECT_EQ(m_console.Text(), "Couldn't load zip file: " + m_save + "missing.zip\n");
    WriteSave("junk.zip", "this is not an archive at all");
    m_console.Clear();
    EXPECT_EQ(Unzip(Mode::kAsync, "junk.zip", "dest"), -1);
    EXPECT_EQ(m_console.Text(), "Unable to open " + m_save + "junk.zip for decompression\n");
    // Checked after one success and two failures of the background form, so a buffer kept on
    // either failing path would be counted.
    EXPECT_EQ(Buffer_CountLive(nullptr, nullptr), 0) << "the pipeline's buffers are gone";
}

TEST_F(ZipBuiltinsTest, HostileNamesAreRefusedCountedAndCreateNothingOutsideTheTarget) {
    // This name has no parent step or drive letter; its 1104 characters alone make it refused.
    const std::string longName = std::string(1100, 'n') + ".txt";
    // The names cover parent steps with slashes, with backslashes and with both mixed, an absolute
    // path, a drive letter and excessive length. "a/../../x" first goes down one folder and then
    // up two, so looking at the start of the name would not be enough.
    const std::vector<std::string> hostile = {"../evil.txt", "a/../../x",  "..\\evil.txt", "a/..\\..\\x",
                                              "/abs",        "C:\\x",      longName};
    std::vector<PyZipMember> members = {{"good/inner.txt", "inside"}};
    for (const std::string& name : hostile) members.push_back({name, "payload"});
    ASSERT_TRUE(PyZip_Write(m_save + "hostile.zip", members));
    for (Mode mode : kModes) {
        m_console.Clear();
        // Refused entries count as well: one good member and seven hostile ones make 8.
        EXPECT_EQ(Unzip(mode, "hostile.zip", "deep/target"), mode == Mode::kNow ? 8 : 0) << ModeName(mode);
        std::string expected;
        // One line per refused name, in archive order, with the name shown as stored:
        // "../evil.txt" is printed as deep/target/../evil.txt below the save directory.
        for (const std::string& name : hostile)
            expected += "UNZIP: Suspicious zip entry file will be ignored: " + m_save + "deep/target/" + name + "\n";
        EXPECT_EQ(m_console.Text(), expected) << ModeName(mode);
        // The list covers the whole save directory and not just the target, so a file that climbed
        // to deep/ or to the top would appear in it.
        EXPECT_EQ(Tree(m_save), (std::vector<std::string>{"deep/", "deep/target/", "deep/target/good/",
                                                          "deep/target/good/inner.txt", "hostile.zip"}))
            << ModeName(mode);
        EXPECT_EQ(ReadWholeFile(m_save + "deep/target/good/inner.txt"), "inside");
    }
}

TEST_F(ZipBuiltinsTest, ALinkInsideTheTargetIsNeverWrittenThrough) {
    // Lies apart from the save directory and plays the place the links lead to; its one file must
    // keep both its name and its text.
    TempDir outside;
    WriteWholeFile(outside.File("victim.txt"), "original");
    ASSERT_TRUE(PyZip_Write(m_save + "links.zip",
                            {{"link/x.txt", "through a folder link"}, {"file-link", "over a file link"},
                             {"good/inner.txt", "inside"}}));
    for (Mode mode : kModes) {
        const std::string target = m_save + "linked";
        ASSERT_TRUE(Directory_Create(target.c_str()));
        // symlink fails when the name is already taken, so the links of the previous round are
        // removed first. In the first round there is nothing to remove and the result of unlink is
        // ignored.
        unlink((target + "/link").c_str());
        unlink((target + "/file-link").c_str());
        ASSERT_EQ(symlink(outside.Path().c_str(), (target + "/link").c_str()), 0);
        ASSERT_EQ(symlink(outside.File("victim.txt").c_str(), (target + "/file-link").c_str()), 0);
        m_console.Clear();
        // The count is 3 although only good/inner.txt is written, as the two entries refused
        // because of links are counted too.
        EXPECT_EQ(Unzip(mode, "links.zip", "linked"), mode == Mode::kNow ? 3 : 0) << ModeName(mode);
        EXPECT_EQ(m_console.Text(), "UNZIP: Suspicious zip entry file will be ignored: " + target +
                                        "/link/x.txt\nUNZIP: Suspicious zip entry file will be ignored: " + target +
                                        "/file-link\n")
            << ModeName(mode);
        // Two checks for two routes: writing through the folder link would add x.txt to this list,
        // and writing through the file link would leave the list alone but change the text of
        // victim.txt.
        EXPECT_EQ(Tree(outside.Path()), std::vector<std::string>{"victim.txt"}) << ModeName(mode);
        EXPECT_EQ(ReadWholeFile(outside.File("victim.txt")), "original") << ModeName(mode);
        EXPECT_EQ(ReadWholeFile(target + "/good/inner.txt"), "inside") << ModeName(mode);
    }
}

// The report counts what was not written: refused names and links apart from entries that could not be
// written, and an archive that does not open. A plain archive reports nothing.
TEST_F(ZipBuiltinsTest, TheUnpackReportCountsRefusedAndFailedEntries) {
    ASSERT_TRUE(PyZip_Write(m_save + "plain.zip", {{"a.txt", "a"}, {"b/c.txt", "c"}}));
    ASSERT_TRUE(PyZip_Write(m_save + "mixed.zip", {{"../up.txt", "x"}, {"/abs.txt", "x"}, {"ok.txt", "ok"}}));
    // An ordinary file under the name used as target in the last case. No folder can be made
    // there, so both entries of plain.zip are counted as failed: {true, 0, 2}. Their names are
    // fine, which is why refused stays 0.
    WriteSave("blocker", "a file where the folder should be");
    const struct {
        const char* zip;
        const char* target;
        UnzipReport expected;
    } cases[] = {
        {"plain.zip", "plain", {true, 0, 0}},
        {"mixed.zip", "mixed", {true, 2, 0}},
        {"missing.zip", "none", {false, 0, 0}},
        {"plain.zip", "blocker", {true, 0, 2}},
    };
    for (const auto& c : cases) {
        // No case expects 9, so a counter that the call left untouched would fail the comparison,
        // also where 0 is expected.
        UnzipReport report{false, 9, 9};
        Command_Unzip((m_save + c.zip).c_str(), (m_save + c.target).c_str(), nullptr, 0, 0, &report);
        EXPECT_EQ(report.opened, c.expected.opened) << c.zip << " into " << c.target;
        EXPECT_EQ(report.refused, c.expected.refused) << c.zip << " into " << c.target;
        EXPECT_EQ(report.failed, c.expected.failed) << c.zip << " into " << c.target;
    }
    EXPECT_EQ(ReadWholeFile(m_save + "mixed/ok.txt"), "ok");
}

TEST_F(ZipBuiltinsTest, TheNameTestRefusesEveryWayOut) {
    // All paths are tested against the folder "/s/t". Case is ignored, so "/S/T/a/b/c.txt" passes.
    // "/s/tx/a.txt" begins with the same characters but is another folder, so the match has to end
    // at a separator. The folder itself is refused, both as "/s/t" and as "/s/t/a/..", which leads
    // back to it.
    const struct {
        const char* path;
        bool safe;
    } cases[] = {
        {"/s/t/a.txt", true},     {"/S/T/a/b/c.txt", true}, {"/s/t\\a\\b.txt", true}, {"/s/t/a/./b", true},
        {"/s/t/../x", false},     {"/s/t/a/../../x", false}, {"/s/t/..\\x", false},   {"/s/t/a/..\\..\\x", false},
        {"/s/t//abs", false},     {"/s/t/C:\\x", false},    {"/s/t/c:x", false},      {"/s/t/..", false},
        {"/s/tx/a.txt", false},   {"/s/t", false},          {"/s/u/a.txt", false},    {"/s/t/a/..", false},
    };
    for (const auto& c : cases) EXPECT_EQ(Unzip_IsSafeEntryPath("/s/t", c.path), c.safe) << c.path;
    // "/s/t/" takes 5 characters, so the filler brings the path to exactly kUnzipPathMax, the
    // longest that is accepted. One more character makes it refused.
    const std::string atLimit = "/s/t/" + std::string(size_t(kUnzipPathMax) - 5, 'a');
    EXPECT_TRUE(Unzip_IsSafeEntryPath("/s/t", atLimit.c_str()));
    EXPECT_FALSE(Unzip_IsSafeEntryPath("/s/t", (atLimit + "a").c_str())) << "too long, not cut";
}

TEST_F(ZipBuiltinsTest, UnzipAsyncInsideABufferGroupIsRefused) {
    ASSERT_TRUE(PyZip_Write(m_save + "pack.zip", {{"a.txt", "a"}}));
    // The group stays open for the three calls below, until Buffer_AsyncReset.
    Buffer_AsyncGroupBegin("grp");
    EXPECT_EQ(CaptureScriptError([] { Call(F_ZipUnzipAsync, {Str("pack.zip"), Str("dest")}); }),
              "zip_unzip_async() not supported within buffer_async_group_begin()/buffer_async_group_end() block");
    {
        // The error is held back here so that the builtin's return value can be seen as well: it
        // must be -1, and Raised confirms that an error did occur.
        ScopedSuppressErrors quiet;
        EXPECT_EQ(Call(F_ZipUnzipAsync, {Str("pack.zip"), Str("dest")}), -1);
        EXPECT_TRUE(quiet.Raised());
    }
    // The first argument is not a zip file object, yet the message is the one about the group, so
    // the group is checked before the arguments.
    EXPECT_EQ(CaptureScriptError([] { Call(F_ZipSave, {Undefined(), Str("x.zip")}); }),
              "zip_save() not supported within buffer_async_group_begin()/buffer_async_group_end() block");
    Buffer_AsyncReset();
    // Zero expected events still means five passes, enough for a request queued by mistake to show
    // itself.
    Pump(0);
    EXPECT_TRUE(g_events.empty());
}

TEST_F(ZipBuiltinsTest, ZipCreateValidatesItsLevel) {
    // The arguments are a list because an empty one stands for a call without a level, which gives
    // 0 and prints nothing. A level outside 0 to 9 also gives 0, but with a message: 12 and -1 lie
    // on either side of the range.
    const struct {
        std::vector<double> args;
        int32_t level;
        const char* printed;
    } cases[] = {
        {{}, 0, ""},
        {{5}, 5, ""},
        {{12}, 0,
         "zip_create() - compression level must be between 0 and 9 but specified value was 12 - reverting to "
         "default\n"},
        {{-1}, 0,
         "zip_create() - compression level must be between 0 and 9 but specified value was -1 - reverting to "
         "default\n"},
    };
    for (const auto& c : cases) {
        m_console.Clear();
        std::vector<RValue> args;
        for (double a : c.args) args.push_back(Real(a));
        RValue made = CallBuiltin(F_ZipCreate, std::move(args));
        // Both kinds are asserted before the static_cast, which does no check of its own and would
        // give a wrong pointer for another kind of object.
        ASSERT_EQ(RValue_Kind(&made), VALUE_OBJECT);
        ASSERT_EQ(made.pObj->m_objectKind, OBJECT_KIND_ZIPFILE);
        auto* zip = static_cast<QxZipFile*>(made.pObj);
        EXPECT_EQ(zip->m_level, c.level);
        EXPECT_EQ(zip->m_asyncId, -1);
        EXPECT_EQ(zip->m_fileCount, 0);
        EXPECT_EQ(m_console.Text(), c.printed);
    }
}

TEST_F(ZipBuiltinsTest, ZipAddFileAndZipSaveCheckTheirArgumentsInOrder) {
    RValue zip = CallBuiltin(F_ZipCreate, {});
    // The arguments are made by a function because each call consumes its list; the lambdas copy
    // zip when they run. Each row is wrong in a single respect, and the message must name that
    // one.
    const struct {
        BuiltinFunction f;
        std::function<std::vector<RValue>()> args;
        const char* message;
    } cases[] = {
        {F_ZipAddFile, [&] { return std::vector<RValue>{zip, Str("a")}; },
         "zip_add_file() - wrong number of arguments passed to function"},
        {F_ZipAddFile, [&] { return std::vector<RValue>{Real(3), Str("a"), Str("b")}; },
         "zip_add_file() - first argument should be zip file object"},
        {F_ZipAddFile, [&] { return std::vector<RValue>{zip, Real(1), Str("b")}; },
         "zip_add_file() - second argument should be path to destination location in zip file"},
        {F_ZipAddFile, [&] { return std::vector<RValue>{zip, Str("a"), Real(2)}; },
         "zip_add_file() - third argument should be path to source file"},
        {F_ZipSave, [&] { return std::vector<RValue>{zip}; }, "zip_save() - wrong number of arguments passed to function"},
        {F_ZipSave, [&] { return std::vector<RValue>{Str("z"), Str("out.zip")}; },
         "zip_save() - first argument should be zip file object"},
        {F_ZipSave, [&] { return std::vector<RValue>{zip, Real(4)}; }, "zip_save() - second argument should be output path"},
    };
    for (const auto& c : cases) EXPECT_EQ(CaptureScriptError([&] { CallBuiltin(c.f, c.args()); }), c.message);
    // None of the refused calls may have added a file before it raised its error.
    EXPECT_EQ(static_cast<QxZipFile*>(zip.pObj)->m_fileCount, 0);
}

TEST_F(ZipBuiltinsTest, ZipSaveWritesAnArchivePythonReadsAndKeepsTheFirstOfTwoFilesUnderOnePath) {
    WriteSave("src/one.txt", "first file");
    WriteSave("src/two.bin", std::string(20000, 'q'));
    WriteSave("src/other.txt", "second under the same path");
    RValue zip = CallBuiltin(F_ZipCreate, {Real(3)});
    g_GlobalObject->AddRValue("tZip", &zip, 0); // held as a script variable would hold it
    // The path inside the archive comes first and the source, found below the save directory,
    // second. The third call reuses "docs/one.txt" with another source, and it returns 0 just like
    // the others.
    EXPECT_EQ(Call(F_ZipAddFile, {zip, Str("docs/one.txt"), Str("src/one.txt")}), 0);
    EXPECT_EQ(Call(F_ZipAddFile, {zip, Str("two.bin"), Str("src/two.bin"), Real(9)}), 0);
    EXPECT_EQ(Call(F_ZipAddFile, {zip, Str("docs/one.txt"), Str("src/other.txt")}), 0);
    const double id = Call(F_ZipSave, {zip, Str("Made/Out.zip")});
    ASSERT_GE(id, 0);
    // While it runs, the object can neither change nor be saved again.
    EXPECT_EQ(CaptureScriptError([&] { Call(F_ZipAddFile, {zip, Str("x"), Str("src/one.txt")}); }),
              "zip_add_file() - can't add new file as specified zip file is currently being saved");
    // Both refusals have to be tested before Pump, which runs the passes that deliver the
    // completion and end the save.
    EXPECT_EQ(CaptureScriptError([&] { Call(F_ZipSave, {zip, Str("again.zip")}); }),
              "zip_save() - can't trigger save as a save of the specified zip file is currently in progress");
    Pump(1);
    ASSERT_EQ(g_events.size(), 1u);
    EXPECT_EQ(g_events[0].subtype, ASYNC_EVENT_SAVE_LOAD);
    EXPECT_EQ(g_events[0].id, id);
    EXPECT_EQ(g_events[0].status, 0);
    EXPECT_EQ(g_events[0].keys, 2);
    const std::string out = m_save + "made/out.zip";
    EXPECT_TRUE(PyZip_TestPasses(out));
    const std::string described = PyZip_Describe(out);
    // Everything ahead of the first marker is the first entry's name, so this also shows that
    // docs/one.txt comes first in the archive.
    EXPECT_EQ(described.substr(0, described.find("|8|20|0|")), "docs/one.txt");
    // The newline and "two.bin" must follow directly after the first entry's contents. An
    // additional entry for the repeated path would stand between them and break the match.
    EXPECT_NE(described.find("|" + Hex("first file") + "\ntwo.bin|8|20|0|"), std::string::npos) << described;
    EXPECT_NE(described.find("|" + Hex(std::string(20000, 'q')) + "\ncomment|\ntest|OK\n"), std::string::npos);
    // Hex turns each byte into its own digits, so the hex of the opening words would be found
    // inside the hex of the whole second text if that text had been stored.
    EXPECT_EQ(described.find(Hex("second under")), std::string::npos);
    // Idle again: it may change and be saved once more.
    EXPECT_EQ(Call(F_ZipAddFile, {zip, Str("three.txt"), Str("src/other.txt")}), 0);
    g_events.clear();
    const double second = Call(F_ZipSave, {zip, Str("Made/Out.zip")});
    Pump(1);
    ASSERT_EQ(g_events.size(), 1u);
    EXPECT_EQ(g_events[0].id, second);
    EXPECT_EQ(g_events[0].status, 0);
    // The second save goes to the same path, so finding the new entry shows that the earlier
    // archive was replaced.
    EXPECT_NE(PyZip_Describe(out).find("three.txt|8|20|0|"), std::string::npos);
    // Dropping the repeated path and writing over an existing archive are both silent.
    EXPECT_EQ(m_console.Text(), "");
}

TEST_F(ZipBuiltinsTest, AMissingSourceFailsTheSaveAndNoFilesMeansNoSave) {
    WriteSave("src/one.txt", "first file");
    RValue zip = CallBuiltin(F_ZipCreate, {});
    g_GlobalObject->AddRValue("tZip", &zip, 0);
    Call(F_ZipAddFile, {zip, Str("one.txt"), Str("src/one.txt")});
    // Adding a source that does not exist is not where the failure shows. The save still starts
    // and returns a valid id, and the error arrives later as status -1 in the event.
    Call(F_ZipAddFile, {zip, Str("missing.txt"), Str("src/missing.txt")});
    const double id = Call(F_ZipSave, {zip, Str("out.zip")});
    ASSERT_GE(id, 0);
    Pump(1);
    ASSERT_EQ(g_events.size(), 1u);
    EXPECT_EQ(g_events[0].id, id);
    EXPECT_EQ(g_events[0].status, -1);
    // One of the two sources could be read, yet no partial archive is left behind.
    EXPECT_NE(access((m_save + "out.zip").c_str(), F_OK), 0);
    // The message shows both paths as the script gave them, without the save directory that the
    // unpacking messages include.
    EXPECT_EQ(m_console.Text(), "Couldn't load file: src/missing.txt to add to zip: out.zip\n");
    // The flag has to be cleared after a failure too, since zip_add_file and zip_save refuse an
    // object that is being saved.
    EXPECT_FALSE(static_cast<QxZipFile*>(zip.pObj)->m_saving.load());

    RValue empty = CallBuiltin(F_ZipCreate, {});
    g_GlobalObject->AddRValue("tEmpty", &empty, 0);
    g_events.clear();
    // With no files the answer is -1 at once: no event follows, the object is not left marked as
    // saving, and no empty archive appears.
    EXPECT_EQ(Call(F_ZipSave, {empty, Str("empty.zip")}), -1);
    Pump(0);
    EXPECT_TRUE(g_events.empty());
    EXPECT_FALSE(static_cast<QxZipFile*>(empty.pObj)->m_saving.load());
    EXPECT_NE(access((m_save + "empty.zip").c_str(), F_OK), 0);
}

TEST_F(ZipBuiltinsTest, ADroppedZipFileLivesUntilItsEventThenGoesWithItsBuffers) {
    WriteSave("src/one.txt", "first file");
    // A raw pointer on purpose: it identifies the object for AliveWatch without being a reference
    // that could keep it alive.
    QxObjectBase* object = nullptr;
    {
        RValue zip = CallBuiltin(F_ZipCreate, {});
        object = zip.pObj;
        Call(F_ZipAddFile, {zip, Str("one.txt"), Str("src/one.txt")});
        ASSERT_GE(Call(F_ZipSave, {zip, Str("dropped.zip")}), 0);
    } // no script holds it now
    AliveWatch watch(object);
    // The same pair of collections runs before and after the event, so the finished save is what
    // makes the difference between the two results.
    GC_Collect(4);
    GC_Collect(4);
    EXPECT_TRUE(watch.Alive()) << "rooted while saving";
    Pump(1);
    ASSERT_EQ(g_events.size(), 1u);
    EXPECT_EQ(g_events[0].status, 0);
    // The event alone does not free the buffers. They stay until the object is collected, and this
    // check makes the later count of 0 meaningful.
    EXPECT_GT(Buffer_CountLive(nullptr, nullptr), 0);
    GC_Collect(4);
    GC_Collect(4);
    EXPECT_FALSE(watch.Alive());
    EXPECT_EQ(Buffer_CountLive(nullptr, nullptr), 0) << "its buffers went with it";
    EXPECT_TRUE(PyZip_TestPasses(m_save + "dropped.zip"));
}

} // namespace function_zip_test
