// Asynchronous buffer saves and loads through their builtins: what is written and read, where, when
// the event comes and what it carries, the groups and their errors, and the stored options.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Base/Console.h"
#include "Files/IO/Buffer_Async.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Value/Error.h"
#include "Files/Code/IBuffer.h"
#include "Files/Value/RValue.h"
#include "Files/Function/Function_Buffer.h"
#include "Files/IO/AsyncRequest.h"
#include "Files/IO/IO_Events.h"
#include "Files/IO/LoadSave.h"
#include "Files/Runner/ProjectName.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/PlatformPaths.h"
#include "Platform/PlatformServices.h"
#include "support/AsyncMapReads.h"
#include "support/BuiltinCall.h"
#include "support/CaptureStdout.h"
#include "support/RecordingConsoles.h"
#include "support/ScriptErrors.h"
#include "support/TempDir.h"
#include "support/TempHome.h"
#include "support/ValueMakers.h"

namespace function_buffer_async_test {

namespace {

// One Async event: its subtype, async_load's "id", "status" and "error", its key count.
struct SaveLoadEvent {
    int32_t subtype;
    double id;
    double status;
    double error;
    int32_t keys;
};
// Kept at namespace scope because the event hook is a plain function pointer and cannot carry a
// fixture with it.
std::vector<SaveLoadEvent> g_events;
bool g_raiseInEvent = false;

// Stands in for the event that Http_ProcessCompleted raises. It copies the values out at once,
// since the async_load map exists only around the event; afterwards g_AsyncLoadMap is -1 again.
void RecordEvent(int64_t, int32_t, int32_t subtype) {
    DsMutexLock lock;
    CDS_Map* map = DsMap_Get(g_AsyncLoadMap);
    ASSERT_NE(map, nullptr);
    const int32_t keys = AsyncMapKeyCount(map);
    g_events.push_back({subtype, AsyncMapNumber(map, "id"), AsyncMapNumber(map, "status"), AsyncMapNumber(map, "error"), keys});
    // Raised after the push, so the event is on record even when its handler fails.
    if (g_raiseInEvent) QxError("raised in the event");
}

RValue Handle(int32_t index) {
    return Ref(REFTYPE_BUFFER, index);
}

double Call(BuiltinFunction f, std::vector<RValue> args) {
    return TakeReal(CallBuiltin(f, std::move(args)));
}

// A grow buffer holding the text's bytes as its used bytes.
int32_t BufferOf(const std::string& text) {
    // The buffer is at least one byte long, even for an empty text. Writing the bytes is what sets
    // the used size: "first" gives five used bytes.
    const int32_t index = Buffer_Create(int32_t(std::max<size_t>(text.size(), 1)), BUFFER_GROW, 1);
    if (!text.empty()) Buffer_WriteBytes(index, text.data(), int32_t(text.size()));
    return index;
}

std::string Contents(int32_t index) {
    const IBuffer* b = Buffer_Get(index);
    if (b == nullptr) return "<no buffer>";
    // Only the used bytes count here; a grow buffer may have more allocated behind them.
    return std::string(reinterpret_cast<const char*>(b->m_pData), size_t(b->m_usedSize));
}

int32_t RefCount(int32_t index) {
    const IBuffer* b = Buffer_Get(index);
    // A missing buffer gives -100, which cannot be mistaken for a count of 0 or for one that
    // dropped just below it.
    return b != nullptr ? b->m_refCount : -100;
}

int32_t RequestsInList() {
    // The list is walked under its lock so that its links cannot change between one step and the
    // next.
    HttpMutexLock lock;
    int32_t n = 0;
    for (HTTP_REQ_CONTEXT* r = HttpRequestList; r != nullptr; r = r->next) ++n;
    return n;
}

class BufferAsyncTest : public ::testing::Test {
protected:
    // Requests go first, then the queued group, then the buffers. Pending loads hold a count on
    // their buffers and hand it back when dropped; with the buffers already gone, each would
    // report a missing buffer instead.
    void SetUp() override {
        Async_FreeAll();
        Buffer_AsyncReset();
        Buffer_FreeAll();
        g_events.clear();
        g_raiseInEvent = false;
        // The table of event calls is shared by the whole process, so it is saved here and put
        // back in TearDown.
        m_savedEvents = g_IOEventCalls;
        g_IOEventCalls.raiseEventInPass = &RecordEvent;
        g_AsyncCalls.sequenceRoomEvent = nullptr;
        Game_SetProjectName("AsyncDemo");
        // The paths are remembered once worked out. They are dropped after the project name is
        // set, so that the save directory read below is built for this test.
        Platform_ForgetPaths();
        // Ends in a slash, so that file names can be appended directly.
        m_bundle = m_bundleDir.Path() + "/";
        Platform_SetGameDirectory(m_bundle.c_str());
        // Swallows what working out the directories prints. The program directory is asked for
        // only to get its line out of the way now and not during a test.
        CaptureStdout quiet;
        m_save = Platform_GetSaveDirectory();
        Platform_GetProgramDirectory(); // read once, with its line
        ASSERT_FALSE(m_save.empty());
        // Tests compare the whole console text, so lines from the preparation must not stay in it.
        m_console.Clear();
    }
    // Same order as in SetUp: whatever holds buffers is dropped before the buffers. The rest
    // resets process-wide names, folders and hooks that the next test would otherwise inherit.
    void TearDown() override {
        Async_FreeAll();
        Buffer_AsyncReset();
        Buffer_FreeAll();
        g_IOEventCalls = m_savedEvents;
        AsyncCalls_Reset();
        TempDirectory_Delete();
        CacheDirectory_Forget();
        Platform_SetGameDirectory(nullptr);
        Game_SetProjectName(nullptr);
        Platform_ForgetPaths();
    }
    // The name is relative to the save area and may include a folder, as in "default/in.bin".
    void WriteSave(const std::string& name, const std::string& text) {
        ASSERT_TRUE(LoadSave_WriteSaveFile(name.c_str(), text.data(), int32_t(text.size())));
    }
    void WriteBundle(const std::string& name, const std::string& text) { WriteWholeFile(m_bundle + name, text); }

    TempHome m_home;
    TempDir m_bundleDir;
    std::string m_bundle;
    std::string m_save;
    // Records the main console for the fixture's whole life, so the tests can read lines printed
    // by calls made long before the check.
    RecordingSlot m_console{g_MainConsole};
    IOEventCalls m_savedEvents{};
};

TEST_F(BufferAsyncTest, ASaveOutsideAGroupWritesItsSnapshotIntoDefaultAndReportsInTheNextStep) {
    // The text has 11 bytes. A size of -1 runs to the end, and size 100 at offset 6 is cut to the
    // 5 bytes left. A negative offset counts as 0, so -3 with size 5 gives "hello". An offset past
    // the end still writes a file, an empty one, and reports success.
    const struct {
        double offset;
        double size;
        const char* written;
    } cases[] = {
        {0, -1, "hello world"}, {6, -1, "world"}, {6, 100, "world"}, {-3, 5, "hello"}, {2, 3, "llo"}, {20, 5, ""},
    };
    for (const auto& c : cases) {
        g_events.clear();
        // Removes the file of the case before; otherwise the check that nothing is written yet
        // would find it.
        unlink((m_save + "default/snap.bin").c_str());
        const int32_t buffer = BufferOf("hello world");
        const double id = Call(F_BufferSaveAsync, {Handle(buffer), Str("snap.bin"), Real(c.offset), Real(c.size)});
        ASSERT_GE(id, 0);
        // Changed after the call: the save keeps what the buffer held when it was made.
        Buffer_Get(buffer)->m_pData[0] = 'J';
        Buffer_Get(buffer)->m_pData[6] = 'W';
        EXPECT_NE(access((m_save + "default/snap.bin").c_str(), F_OK), 0) << "written in the next step";
        Http_ProcessCompleted();
        ASSERT_EQ(g_events.size(), 1u);
        EXPECT_EQ(g_events[0].subtype, ASYNC_EVENT_SAVE_LOAD);
        EXPECT_EQ(g_events[0].id, id);
        EXPECT_EQ(g_events[0].status, 1);
        EXPECT_EQ(g_events[0].error, 0);
        // The three keys are id, status and error; a further key added to the event would show up
        // here.
        EXPECT_EQ(g_events[0].keys, 3);
        EXPECT_EQ(ReadWholeFile(m_save + "default/snap.bin"), c.written) << c.offset << " " << c.size;
        Buffer_Free(buffer);
    }
    // Delivered requests are unlinked, so six saves leave nothing waiting.
    EXPECT_EQ(RequestsInList(), 0);
}

TEST_F(BufferAsyncTest, AGroupOfSavesWritesIntoItsFolderAndReportsOnce) {
    const int32_t a = BufferOf("first");
    const int32_t b = BufferOf("second");
    CallBuiltin(F_BufferAsyncGroupBegin, {Str("slot1")});
    EXPECT_TRUE(Buffer_AsyncGroupOpen());
    // Inside a group a save is only queued. It gets -1 instead of an id, and no request exists
    // until the group ends, which is why the pass below raises no event.
    EXPECT_EQ(Call(F_BufferSaveAsync, {Handle(a), Str("a.bin"), Real(0), Real(-1)}), -1);
    EXPECT_EQ(Call(F_BufferSaveAsync, {Handle(b), Str("b.bin"), Real(0), Real(-1)}), -1);
    EXPECT_EQ(RequestsInList(), 0);
    Http_ProcessCompleted();
    EXPECT_TRUE(g_events.empty());
    // The end turns everything queued into one request, whose id is the one that the single event
    // carries.
    const double id = Call(F_BufferAsyncGroupEnd, {});
    ASSERT_GE(id, 0);
    EXPECT_FALSE(Buffer_AsyncGroupOpen());
    Http_ProcessCompleted();
    ASSERT_EQ(g_events.size(), 1u);
    EXPECT_EQ(g_events[0].id, id);
    EXPECT_EQ(g_events[0].status, 1);
    EXPECT_EQ(ReadWholeFile(m_save + "slot1/a.bin"), "first");
    EXPECT_EQ(ReadWholeFile(m_save + "slot1/b.bin"), "second");
    // A further pass finds nothing left to deliver, so the event does not come twice.
    Http_ProcessCompleted();
    EXPECT_EQ(g_events.size(), 1u);
}

TEST_F(BufferAsyncTest, ALoadReadsDefaultThenThePlainNameThenTheBundleAndHoldsItsBufferUntilTheEvent) {
    // "in.bin" exists twice in the save area with different text, so the loaded bytes tell which
    // copy was read: the one in "default". The next two names exist in one place each and show the
    // later steps of the search.
    WriteSave("default/in.bin", "from default");
    WriteSave("in.bin", "plain save");
    WriteSave("plain.bin", "plain only");
    WriteBundle("bundled.bin", "from bundle");
    const struct {
        const char* name;
        double status;
        const char* loaded;
    } cases[] = {
        {"in.bin", 1, "from default"},
        {"plain.bin", 1, "plain only"},
        {"bundled.bin", 1, "from bundle"},
        {"nowhere.bin", 0, ""},
    };
    for (const auto& c : cases) {
        g_events.clear();
        // One byte is enough to start with, as the load enlarges a grow buffer to fit: "from
        // default" needs 12.
        const int32_t buffer = Buffer_Create(1, BUFFER_GROW, 1);
        const double id = Call(F_BufferLoadAsync, {Handle(buffer), Str(c.name), Real(0), Real(-1)});
        // A load of a file found nowhere is accepted as well and gets an id. Its failure is
        // reported by the event, with status 0.
        ASSERT_GE(id, 0) << c.name;
        // The hold is taken as soon as the load is asked for, and it makes buffer_delete refuse
        // until the event has come.
        EXPECT_EQ(RefCount(buffer), 1) << c.name;
        EXPECT_EQ(CaptureScriptError([&] { CallBuiltin(F_BufferDelete, {Handle(buffer)}); }),
                  "Cannot delete buffer, it's in use by 1 others");
        Http_ProcessCompleted();
        ASSERT_EQ(g_events.size(), 1u) << c.name;
        EXPECT_EQ(g_events[0].id, id);
        EXPECT_EQ(g_events[0].status, c.status) << c.name;
        // The hold is returned after a failed load too; otherwise the buffer could never be
        // deleted.
        EXPECT_EQ(RefCount(buffer), 0) << c.name;
        if (c.status == 1) {
            EXPECT_EQ(Contents(buffer), c.loaded) << c.name;
        }
        CallBuiltin(F_BufferDelete, {Handle(buffer)});
        EXPECT_EQ(Buffer_Get(buffer), nullptr);
    }
    EXPECT_EQ(m_console.Count("Decrementing buffer ref count to less than zero\n"), 0u);
}

TEST_F(BufferAsyncTest, ALoadAtAnOffsetKeepsTheBytesBefore) {
    WriteSave("default/tail.bin", "XYZ");
    const int32_t buffer = BufferOf("abcdef");
    // The offset applies to the buffer, not to the file. Two bytes are asked for, so "XY" lands on
    // positions 2 and 3, "Z" is left out, and "ef" behind them stays as it was.
    Call(F_BufferLoadAsync, {Handle(buffer), Str("tail.bin"), Real(2), Real(2)});
    Http_ProcessCompleted();
    EXPECT_EQ(Contents(buffer), "abXYef");
}

TEST_F(BufferAsyncTest, GroupMisuseRaisesItsMessageAndLeavesTheStateAsItSays) {
    const int32_t buffer = BufferOf("data");
    struct Case {
        const char* what;
        // The steps are stored as functions because each case is set up twice, once for the
        // captured error and once for the suppressed one.
        std::vector<std::function<void()>> before;
        std::function<double()> call;
        const char* message;
        // Not the same for every error: mixing, a second begin and an empty group leave the group
        // open, so the script can still add to it or end it.
        bool groupOpenAfter;
    };
    // Makes a step that opens a group; it can be run any number of times.
    auto begin = [](const char* name) { return [name] { CallBuiltin(F_BufferAsyncGroupBegin, {Str(name)}); }; };
    const Case cases[] = {
        {"a load into a group holding a save",
         {begin("g"), [&] { CallBuiltin(F_BufferSaveAsync, {Handle(buffer), Str("s.bin"), Real(0), Real(-1)}); }},
         [&] { return Call(F_BufferLoadAsync, {Handle(buffer), Str("l.bin"), Real(0), Real(-1)}); },
         "mixing async save and loads in the same group", true},
        {"a save into a group holding a load",
         {begin("g"), [&] { CallBuiltin(F_BufferLoadAsync, {Handle(buffer), Str("l.bin"), Real(0), Real(-1)}); }},
         [&] { return Call(F_BufferSaveAsync, {Handle(buffer), Str("s.bin"), Real(0), Real(-1)}); },
         "mixing async save and loads in the same group", true},
        {"a second group", {begin("g")}, [] { return Call(F_BufferAsyncGroupBegin, {Str("h")}); },
         "only one buffer group at a time", true},
        {"a blank in the name", {}, [] { return Call(F_BufferAsyncGroupBegin, {Str("my slot")}); },
         "Group name should not contain whitespace or slash characters.", false},
        {"a slash in the name", {}, [] { return Call(F_BufferAsyncGroupBegin, {Str("../up")}); },
         "Group name should not contain whitespace or slash characters.", false},
        {"an end without a begin", {}, [] { return Call(F_BufferAsyncGroupEnd, {}); },
         "no matching buffer_group_begin", false},
        {"an empty group", {begin("g")}, [] { return Call(F_BufferAsyncGroupEnd, {}); }, "no content in group to save",
         true},
        {"a save to a buffer that does not exist", {}, [] {
             return Call(F_BufferSaveAsync, {Handle(40), Str("s.bin"), Real(0), Real(-1)});
         }, "Illegal Buffer Index 40", false},
    };
    for (const Case& c : cases) {
        // Drops the group of the case before, which would otherwise turn the next begin into a
        // "second group" error.
        Buffer_AsyncReset();
        for (const auto& step : c.before) step();
        double result = 0;
        EXPECT_EQ(CaptureScriptError([&] { result = c.call(); }), std::string(c.message)) << c.what;
        {
            // With errors suppressed the raise returns, so the value left behind can be read. It
            // has to be -1 where it is a number; a NaN is let through.
            ScopedSuppressErrors suppress;
            Buffer_AsyncReset();
            for (const auto& step : c.before) step();
            const double value = c.call();
            EXPECT_TRUE(suppress.Raised()) << c.what;
            if (!std::isnan(value)) {
                EXPECT_EQ(value, -1) << c.what;
            }
        }
        EXPECT_EQ(Buffer_AsyncGroupOpen(), c.groupOpenAfter) << c.what;
    }
    Buffer_AsyncReset();
    EXPECT_EQ(RefCount(buffer), 0) << "queued loads hand their buffers back when dropped";
    EXPECT_EQ(RequestsInList(), 0);
}

TEST_F(BufferAsyncTest, LoadsFromTheBundleAndTheSaveAreaDoNotMixInOneGroup) {
    WriteSave("pair/saved.bin", "s");
    WriteBundle("bundled.bin", "b");
    const int32_t one = Buffer_Create(1, BUFFER_GROW, 1);
    const int32_t two = Buffer_Create(1, BUFFER_GROW, 1);
    // The group's name is also the folder its loads look in, which is why the file was saved as
    // "pair/saved.bin".
    CallBuiltin(F_BufferAsyncGroupBegin, {Str("pair")});
    Call(F_BufferLoadAsync, {Handle(one), Str("saved.bin"), Real(0), Real(-1)});
    Call(F_BufferLoadAsync, {Handle(two), Str("bundled.bin"), Real(0), Real(-1)});
    // A load in a group holds its buffer from the moment it is queued, before the group has ended.
    EXPECT_EQ(RefCount(one), 1);
    // Both loads were accepted; the mix is found only when the end checks where each file lies.
    EXPECT_EQ(CaptureScriptError([] { CallBuiltin(F_BufferAsyncGroupEnd, {}); }),
              "Do not mix buffer loads from bundle and savedata in one group.");
    // Queued at the head, so the later load is checked first and is the bundle's.
    EXPECT_EQ(m_console.Text(), "LOAD: checking file bundled.bin\nLOAD: numFiles 2, numBundleFiles 1\n");
    // Unlike an empty group, this failure closes the group. It drops the queued loads, hands both
    // buffers back and starts no request.
    EXPECT_FALSE(Buffer_AsyncGroupOpen());
    EXPECT_EQ(RefCount(one), 0);
    EXPECT_EQ(RefCount(two), 0);
    EXPECT_EQ(RequestsInList(), 0);

    // Two save-area loads go through, each name checked.
    m_console.Clear();
    WriteSave("pair/other.bin", "o");
    // Using the same group name and buffers again shows that the failed group left nothing behind.
    CallBuiltin(F_BufferAsyncGroupBegin, {Str("pair")});
    Call(F_BufferLoadAsync, {Handle(one), Str("saved.bin"), Real(0), Real(-1)});
    Call(F_BufferLoadAsync, {Handle(two), Str("other.bin"), Real(0), Real(-1)});
    const double id = Call(F_BufferAsyncGroupEnd, {});
    EXPECT_EQ(m_console.Text(),
              "LOAD: checking file other.bin\nLOAD: checking file saved.bin\nLOAD: numFiles 2, numBundleFiles 0\n");
    Http_ProcessCompleted();
    ASSERT_EQ(g_events.size(), 1u);
    EXPECT_EQ(g_events[0].id, id);
    EXPECT_EQ(g_events[0].status, 1);
    EXPECT_EQ(Contents(one), "s");
    EXPECT_EQ(Contents(two), "o");
}

TEST_F(BufferAsyncTest, AnEventThatRaisesStillHandsTheBufferBackAndARequestNeverDeliveredToo) {
    WriteSave("default/x.bin", "x");
    const int32_t buffer = Buffer_Create(1, BUFFER_GROW, 1);
    Call(F_BufferLoadAsync, {Handle(buffer), Str("x.bin"), Real(0), Real(-1)});
    // The error leaves through Http_ProcessCompleted, yet the buffer's hold, the request and the
    // async_load map must all be gone afterwards, as the next three checks show.
    g_raiseInEvent = true;
    EXPECT_EQ(CaptureScriptError([] { Http_ProcessCompleted(); }), "raised in the event");
    EXPECT_EQ(RefCount(buffer), 0);
    EXPECT_EQ(RequestsInList(), 0);
    EXPECT_EQ(g_AsyncLoadMap, -1);

    Call(F_BufferLoadAsync, {Handle(buffer), Str("x.bin"), Real(0), Real(-1)});
    EXPECT_EQ(RefCount(buffer), 1);
    // No pass runs for this second load, so freeing the pending requests is the only thing that
    // can return its hold.
    Async_FreeAll();
    EXPECT_EQ(RefCount(buffer), 0);
}

TEST_F(BufferAsyncTest, ABufferFreedBeforeItsLoadIsSkippedWithTheMissingBufferLine) {
    WriteSave("default/x.bin", "x");
    const int32_t buffer = Buffer_Create(1, BUFFER_GROW, 1);
    Call(F_BufferLoadAsync, {Handle(buffer), Str("x.bin"), Real(0), Real(-1)});
    // Buffer_Free does not refuse a buffer in use the way buffer_delete does, so the request is
    // left with an index that names nothing. The event still comes, and returning the hold prints
    // one line.
    Buffer_Free(buffer);
    Http_ProcessCompleted();
    ASSERT_EQ(g_events.size(), 1u);
    EXPECT_EQ(m_console.Count("Attempting to dec buffer ref count on buffer that doesn't exist index: " +
                              std::to_string(buffer) + "\n"),
              1u);
}

TEST_F(BufferAsyncTest, OptionsAreStoredAndTemprlocAllowsOnlyTheTemporaryOrCacheFolders) {
    TempDirectory_Create();
    ASSERT_NE(TempDirectory_Get(), nullptr);
    const std::string temp = TempDirectory_Get();
    ASSERT_EQ(mkdir((temp + "sub").c_str(), 0700), 0);
    // A link that lies inside the temporary folder but leads out of it: its path looks acceptable
    // until the link is followed.
    ASSERT_EQ(symlink("/etc", (temp + "out").c_str()), 0);
    // The result alone does not tell whether an option was taken: savepadindex and an accepted
    // temprloc both give 0. The console line does, and a refused temprloc prints the same line as
    // an option that does not exist. A path with dots is accepted if it ends up inside, as
    // "sub/../sub" does.
    const struct {
        const char* option;
        RValue value;
        double result;
        bool unknownLine;
    } cases[] = {
        {"subtitle", Str("My save"), 1, false},
        {"slottitle", Str("Slot"), 1, false},
        {"ps5_titleid", Str("ID"), 1, false},
        {"showdialog", Real(1), 1, false},
        {"savepadindex", Real(2), 0, false},
        {"ps5_nospace_dialog", Real(1), 0, false},
        {"temprloc", Str((temp + "sub").c_str()), 0, false},
        {"temprloc", Str((temp + "sub/../sub").c_str()), 0, false},
        {"temprloc", Str("/"), 0, true},
        {"temprloc", Str((temp + "out").c_str()), 0, true},   // a link out of it
        {"temprloc", Str((temp + "../..").c_str()), 0, true}, // dots out of it
        {"temprloc", Str((temp + "missing").c_str()), 0, true},
        {"bogus", Real(0), 0, true},
    };
    for (const auto& c : cases) {
        m_console.Clear();
        EXPECT_EQ(Call(F_BufferAsyncGroupOption, {Str(c.option), c.value}), c.result) << c.option;
        const std::string line = "unknown option " + std::string(c.option) + " passed to F_BUFFER_Async_Group_Option\n";
        EXPECT_EQ(m_console.Count(line), c.unknownLine ? 1u : 0u) << c.option << " " << m_console.Text();
    }
    char mapped[kLoadSavePathMax];
    ASSERT_EQ(LoadSave_SavePath(mapped, sizeof mapped, "/etc/hostname"), 0);
    // A search limited to position 0 that returns 0 means "starts with": an absolute path
    // elsewhere is mapped below the save directory.
    EXPECT_EQ(std::string(mapped).rfind(m_save, 0), 0u) << "the sandbox still holds: " << mapped;
    // The folder accepted earlier still counts after the refused ones: a file in it keeps its own
    // path.
    ASSERT_EQ(LoadSave_SavePath(mapped, sizeof mapped, (temp + "sub/f.txt").c_str()), 0);
    EXPECT_EQ(std::string(mapped), temp + "sub/f.txt");

    // The account index holds for one group only: it is 5 until the group ends and -1 after that.
    Call(F_BufferAsyncGroupOption, {Str("accountindex"), Real(5)});
    EXPECT_EQ(Buffer_AsyncAccountIndex(), 5);
    const int32_t buffer = BufferOf("d");
    CallBuiltin(F_BufferAsyncGroupBegin, {Str("acct")});
    CallBuiltin(F_BufferSaveAsync, {Handle(buffer), Str("d.bin"), Real(0), Real(-1)});
    CallBuiltin(F_BufferAsyncGroupEnd, {});
    EXPECT_EQ(Buffer_AsyncAccountIndex(), -1);
}

} // namespace

} // namespace function_buffer_async_test
