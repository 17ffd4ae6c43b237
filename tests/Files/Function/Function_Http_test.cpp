// The HTTP builtins against the loopback server: the ids they return, the result maps of the Async
// HTTP event (keys, order, values, the response-header map's life), what goes on the wire for
// http_request's headers and bodies, downloads into the save area and into buffers, and the settings.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Base/Console.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Code/IBuffer.h"
#include "Files/Function/Function_Http.h"
#include "Files/IO/AsyncRequest.h"
#include "Files/IO/IO_Events.h"
#include "Files/IO/Linux/Http.h"
#include "Files/Runner/ProjectName.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Value/Error.h"
#include "Files/Value/RValue.h"
#include "Platform/PlatformPaths.h"
#include "support/BuiltinCall.h"
#include "support/CaptureStdout.h"
#include "support/LoopbackHttpServer.h"
#include "support/RecordingConsoles.h"
#include "support/ScriptErrors.h"
#include "support/TempDir.h"
#include "support/TempHome.h"
#include "support/ValueMakers.h"

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// One delivered Async event: its subtype and async_load's entries in the map's order (numbers as
// integers when whole), with whether "response_headers" named a live map during the event.
struct SeenEvent {
    // The initial values are ones the tests don't expect from a delivered event, apart from the
    // subtype: -1 names no map, and -100 shows that no watched buffer was found.
    int32_t subtype = 0;
    Entries entries;
    bool headersLive = false;
    int32_t headersMap = -1;
    int32_t bufferRefCount = -100; // of the watched buffer, during the event

    std::string Get(const std::string& key) const {
        for (const auto& [k, v] : entries)
            if (k == key) return v;
        // A marker instead of an empty string, because an empty "result" is a legitimate value and
        // must be told apart from a missing key.
        return "<absent>";
    }
    // The keys, sorted: a map is walked in its hash order, not in the order its keys went in.
    std::vector<std::string> Keys() const {
        std::vector<std::string> keys;
        for (const auto& e : entries) keys.push_back(e.first);
        std::sort(keys.begin(), keys.end());
        return keys;
    }
};
std::vector<SeenEvent> g_events;
// Set by a test that wants the reference count noted during its event; -1 watches nothing.
int32_t g_watchedBuffer = -1;
bool g_raiseInEvent = false;

std::string TextOfValue(const RValue& v) {
    if (RValue_Kind(&v) == VALUE_STRING) {
        const char* t = RValue_StringText(&v);
        return t != nullptr ? t : "";
    }
    if (RValue_Kind(&v) == VALUE_REAL) {
        // Map numbers are reals, so a status of 200.0 becomes "200" and can be compared with
        // std::to_string of an integer.
        if (v.val == std::floor(v.val)) return std::to_string(int64_t(v.val));
        return std::to_string(v.val);
    }
    // Any other kind gives a visible marker, so an entry of an unexpected type fails the
    // comparison with its kind in the message.
    return "<kind " + std::to_string(RValue_Kind(&v)) + ">";
}

// Stands in for the event a game would run. All that lives just for the event's duration has to be
// copied here, because async_load and the header map are gone by the time the test looks.
void RecordEvent(int64_t, int32_t, int32_t subtype) {
    SeenEvent seen;
    seen.subtype = subtype;
    {
        // The lock covers just the walk over the map and is released at the end of this block,
        // before the lookups below and before any raised error.
        DsMutexLock lock;
        if (CDS_Map* map = DsMap_Get(g_AsyncLoadMap)) {
            for (RValue* key = map->FindFirst(); key != nullptr; key = map->FindNext(key))
                seen.entries.emplace_back(TextOfValue(*key), TextOfValue(map->Find(key)->value));
        }
    }
    const std::string headers = seen.Get("response_headers");
    if (headers != "<absent>") {
        // The header map's index was stored as a number and turned into whole-number text by
        // TextOfValue, which is what stoi needs.
        seen.headersMap = std::stoi(headers);
        seen.headersLive = DsMap_Get(seen.headersMap) != nullptr;
    }
    if (IBuffer* b = Buffer_Get(g_watchedBuffer)) seen.bufferRefCount = b->m_refCount;
    g_events.push_back(seen);
    // Raising comes last, after the event is recorded, since the error leaves this function; a
    // test can then still inspect what was delivered.
    if (g_raiseInEvent) QxError("raised in the event");
}

// Pumps as the frame does until n events have come; false after the limit.
bool PumpUntilEvents(size_t n, int limitMs = 8000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (std::chrono::steady_clock::now() < end) {
        // Events are delivered from inside this call, on the test's own thread, so g_events needs
        // no lock.
        Http_ProcessCompleted();
        // n counts all events since g_events was last cleared, so a loop over cases must clear it
        // before each request.
        if (g_events.size() >= n) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Unwraps a returned request id. NaN becomes -100, since converting NaN to an integer is
// undefined, and -100 stays distinct from the -1 that means a refused request.
int32_t Id(RValue result) {
    const double value = TakeReal(result);
    return std::isnan(value) ? -100 : int32_t(value);
}

bool IsDirectory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Compares whole lines, spelling and case included, so "Content-Length: 20" does not match
// "content-length: 20".
bool HasLine(const HttpRecordedRequest& r, const std::string& line) {
    for (const std::string& h : r.headers)
        if (h == line) return true;
    return false;
}

// Gives each test a home folder, a loopback server and a recorded console of its own. Requests go
// out through the real builtins, Http_ProcessCompleted finishes them, and the replaced event hook
// stores each event in g_events. Requests, buffers, hooks, the timeout and the project name are
// process-wide, so SetUp starts them fresh and TearDown puts them back.
class HttpBuiltinsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(m_server.Port(), 0) << "the loopback server could not start";
        Async_FreeAll();
        Buffer_FreeAll();
        g_events.clear();
        g_watchedBuffer = -1;
        g_raiseInEvent = false;
        // The whole table is saved before one hook is replaced, so TearDown can restore it with a
        // single assignment.
        m_savedEvents = g_IOEventCalls;
        g_IOEventCalls.raiseEventInPass = &RecordEvent;
        g_AsyncCalls.sequenceRoomEvent = nullptr;
        Game_SetProjectName("HttpDemo");
        // Has to follow the new project name and come before the directories are read, so that
        // paths remembered from an earlier test are not reused.
        Platform_ForgetPaths();
        CaptureStdout quiet; // the first use prints the save prefix
        m_save = Platform_GetSaveDirectory();
        Platform_GetProgramDirectory(); // read once, with its line
        ASSERT_FALSE(m_save.empty());
        m_console.Clear(); // the save prefix's line
    }
    void TearDown() override {
        // Requests are ended before the buffers are freed, because a pending request may still
        // hold a reference to its buffer.
        Http_Shutdown();
        Async_FreeAll();
        Buffer_FreeAll();
        g_IOEventCalls = m_savedEvents;
        AsyncCalls_Reset();
        // The timeout test leaves its last clamped value behind; the next test expects to start
        // from the default.
        Http_ConnectTimeoutMs = HTTP_CONNECT_TIMEOUT_DEFAULT_MS;
        HttpInUse = false;
        Game_SetProjectName(nullptr);
        Platform_ForgetPaths();
    }

    std::string Url(const std::string& path) const { return m_server.Url(path); }

    // Members are built in this order before SetUp and destroyed in reverse after TearDown, so the
    // server still exists while Http_Shutdown runs.
    TempHome m_home;
    LoopbackHttpServer m_server;
    RecordingSlot m_console{g_MainConsole};
    IOEventCalls m_savedEvents{};
    std::string m_save;
};

std::vector<std::string> Sorted(std::vector<std::string> keys) {
    std::sort(keys.begin(), keys.end());
    return keys;
}
// The keys of an event whose result is text. Sorted like SeenEvent::Keys(), so comparing the two
// checks which keys are present, not their order in the map.
const std::vector<std::string> kTextKeys = Sorted({"id", "url", "result", "http_status", "response_headers", "status"});

// Starts two requests before pumping, so that ids and events can be matched while both are
// outstanding.
TEST_F(HttpBuiltinsTest, GetReturnsTheIdItsEventCarriesWithTheKeysInOrderAndTheHeadersMapLiveOnlyDuringIt) {
    m_server.Serve("/one", {200, "X-Served: yes\r\n", "first body"});
    m_server.Serve("/two", {200, "", "second"});
    const int32_t first = Id(CallBuiltin(F_HttpGet, {Str(Url("/one").c_str())}));
    const int32_t second = Id(CallBuiltin(F_HttpGet, {Str(Url("/two").c_str())}));
    EXPECT_GE(first, 0);
    // Ids count up by one per request, and 0 is a valid id, which is why a refusal has to be
    // negative.
    EXPECT_EQ(second, first + 1);
    EXPECT_TRUE(HttpInUse);
    ASSERT_TRUE(PumpUntilEvents(2));

    ASSERT_EQ(g_events.size(), 2u);
    const SeenEvent& e = g_events[0];
    EXPECT_EQ(e.subtype, ASYNC_EVENT_HTTP);
    EXPECT_EQ(e.Keys(), kTextKeys);
    EXPECT_EQ(e.Get("id"), std::to_string(first));
    EXPECT_EQ(e.Get("url"), Url("/one"));
    EXPECT_EQ(e.Get("result"), "first body");
    EXPECT_EQ(e.Get("http_status"), "200");
    EXPECT_EQ(e.Get("status"), "0");
    EXPECT_TRUE(e.headersLive);
    // The index recorded during the event must name nothing afterwards; a script that wants the
    // headers later has to copy them inside the event.
    EXPECT_EQ(DsMap_Get(e.headersMap), nullptr) << "the header map goes with the request";
    EXPECT_EQ(g_events[1].Get("id"), std::to_string(second));
    EXPECT_EQ(g_events[1].Get("result"), "second");
}

TEST_F(HttpBuiltinsTest, AddressesWithoutAnHttpSchemeGiveMinusOneAndNoEvent) {
    // The scheme is matched in lower case at the very start of the address, so capitals and a
    // leading space are refused just like ftp or a relative name.
    const char* refused[] = {"ftp://127.0.0.1/x", "HTTP://127.0.0.1/x", "Https://127.0.0.1/x", "", "relative/name",
                             " http://127.0.0.1/"};
    for (const char* url : refused) {
        EXPECT_EQ(Id(CallBuiltin(F_HttpGet, {Str(url)})), -1) << url;
        EXPECT_EQ(Id(CallBuiltin(F_HttpPostString, {Str(url), Str("body")})), -1) << url;
        EXPECT_EQ(Id(CallBuiltin(F_HttpGetFile, {Str(url), Str("f.txt")})), -1) << url;
        EXPECT_EQ(Id(CallBuiltin(F_HttpRequest, {Str(url), Str("GET"), Real(-1), Str("")})), -1) << url;
    }
    EXPECT_EQ(HttpRequestList, nullptr);
    // A request queued by mistake would need pumping before its event appeared, so an empty
    // g_events proves something only after some passes.
    for (int i = 0; i < 20; ++i) Http_ProcessCompleted();
    EXPECT_TRUE(g_events.empty());
    EXPECT_EQ(m_server.RequestCount(), 0u);
    EXPECT_EQ(m_console.Text(), "");
}

// Separates two kinds of failure. "status" tells whether an answer arrived at all, and
// "http_status" what the answer said: a 404 is a completed request with status 0, while a refused
// connection gives status -1 and no HTTP code.
TEST_F(HttpBuiltinsTest, ARefusedConnectionAndAnErrorStatusAreReportedAsThemselves) {
    m_server.Serve("/page", {200, "", "unused"});
    const std::string closed = "http://127.0.0.1:" + std::to_string(ClosedLoopbackPort()) + "/";
    const struct {
        std::string url;
        const char* status;
        const char* httpStatus;
        const char* result;
        bool errorLine;
    } cases[] = {
        {closed, "-1", "0", "", true},
        {Url("/missing"), "0", "404", "not found", false},
    };
    for (const auto& c : cases) {
        g_events.clear();
        m_console.Clear();
        const int32_t id = Id(CallBuiltin(F_HttpGet, {Str(c.url.c_str())}));
        ASSERT_TRUE(PumpUntilEvents(1)) << c.url;
        const SeenEvent& e = g_events[0];
        EXPECT_EQ(e.Get("id"), std::to_string(id));
        EXPECT_EQ(e.Get("status"), c.status) << c.url;
        EXPECT_EQ(e.Get("http_status"), c.httpStatus) << c.url;
        EXPECT_EQ(e.Get("result"), c.result) << c.url;
        // Just the failed connection prints an error line; an error page is an ordinary answer and
        // prints none.
        EXPECT_EQ(m_console.Text().find("Http Error: ") != std::string::npos, c.errorLine) << m_console.Text();
    }
}

// A buffer holding n used bytes "0123456789..." cycled; its index.
int32_t FilledBuffer(int32_t n) {
    // The capacity is at least 1 even for n = 0, in which case nothing is written and the buffer
    // has no used bytes.
    const int32_t index = Buffer_Create(n > 0 ? n : 1, BUFFER_GROW, 1);
    std::string bytes;
    for (int32_t i = 0; i < n; ++i) bytes.push_back(char('0' + i % 10));
    if (n > 0) Buffer_WriteBytes(index, bytes.data(), n);
    return index;
}

// Each case posts to the same path and then compares the bytes and header lines the server
// received. The body length and the length line must agree: a usable smaller length cuts the body,
// a larger one is lowered to what there is.
TEST_F(HttpBuiltinsTest, RequestSendsTheBytesItsContentLengthLineStatesAndNoInjectedLines) {
    m_server.Serve("/r", {200, "", "ok"});
    const int32_t twenty = FilledBuffer(20);
    const int32_t empty = -1; // no map
    struct Case {
        const char* what;
        int32_t map; // -2: made below from the pairs
        std::vector<std::pair<const char*, const char*>> pairs;
        RValue body;
        size_t sent;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    std::vector<Case> cases;
    // The buffer has 20 bytes and the line says 10, so 10 are sent. The key keeps the lower-case
    // spelling the script gave it.
    cases.push_back({"a smaller lower-case length cuts the buffer body", -2, {{"content-length", "10"}},
                     Ref(REFTYPE_BUFFER, twenty), 10, {"content-length: 10"}, {}});
    // The smaller of 50 and 20 wins, and the line is rewritten to match; left at 50, it would
    // promise 30 bytes that never come.
    cases.push_back({"a larger length is lowered to the buffer's bytes", -2, {{"Content-Length", "50"}},
                     Ref(REFTYPE_BUFFER, twenty), 20, {"Content-Length: 20"}, {"Content-Length: 50"}});
    // The leading digits count, so "7 apples" reads as 7, and the line goes out as the bare
    // number.
    cases.push_back({"a text body is cut to its length line", -2, {{"Content-Length", "7 apples"}},
                     Str("abcdefghij"), 7, {"Content-Length: 7"}, {}});
    cases.push_back({"a text body larger than its line is sent no further than the text", -2,
                     {{"CONTENT-LENGTH", "99"}}, Str("abc"), 3, {"CONTENT-LENGTH: 3"}, {}});
    // Without a usable length the body's own four bytes decide, and the script's line is replaced
    // instead of being sent beside a second one.
    cases.push_back({"a negative length counts as absent", -2, {{"Content-Length", "-5"}}, Str("abcd"), 4,
                     {"Content-Length: 4"}, {"Content-Length: -5"}});
    cases.push_back({"a non-numeric length counts as absent", -2, {{"Content-Length", "lots"}}, Str("abcd"), 4,
                     {"Content-Length: 4"}, {"Content-Length: lots"}});
    // The entry is dropped whole, not cut at the break: even the harmless-looking "X-Bad: a" must
    // not appear. The good entry beside it still goes out.
    cases.push_back({"a line break in a value or key leaves the entry out", -2,
                     {{"X-Good", "1"}, {"X-Bad", "a\r\nX-Injected: 1"}, {"X-Evil\nX-Also: 2", "v"}}, Str("b"), 1,
                     {"X-Good: 1"}, {"X-Injected: 1", "X-Bad: a", "X-Also: 2"}});
    // Neither index names anything, yet the request is still made. It carries no body and no
    // length line, not even one of 0.
    cases.push_back({"an index naming no map sends no extra headers; a missing buffer no body", 9999, {},
                     Ref(REFTYPE_BUFFER, 77), 0, {}, {"Content-Length: 0"}});
    cases.push_back({"no map and a missing buffer", empty, {}, Real(55), 0, {}, {}});
    for (Case& c : cases) {
        // The server keeps the requests of earlier cases, so the check is for exactly one more
        // than before.
        const size_t before = m_server.RequestCount();
        int32_t map = c.map;
        // Cases marked -2 get a real map built from their pairs; 9999 and -1 are passed to the
        // builtin as they stand.
        if (map == -2) {
            map = DsMap_CreateFromPairs(0);
            for (const auto& [k, v] : c.pairs) DsMap_AddString(map, k, v);
        }
        g_events.clear();
        const int32_t id =
            Id(CallBuiltin(F_HttpRequest, {Str(Url("/r").c_str()), Str("POST"), Real(map), c.body}));
        ASSERT_GE(id, 0) << c.what;
        ASSERT_TRUE(PumpUntilEvents(1)) << c.what;
        if (c.map == -2) DsMap_Destroy(map);
        const std::vector<HttpRecordedRequest> seen = m_server.Requests();
        ASSERT_EQ(seen.size(), before + 1) << c.what;
        const HttpRecordedRequest& r = seen.back();
        EXPECT_EQ(r.line, "POST /r HTTP/1.1") << c.what;
        EXPECT_EQ(r.bodyLength, c.sent) << c.what;
        for (const std::string& line : c.present) EXPECT_TRUE(HasLine(r, line)) << c.what << ": " << line;
        for (const std::string& line : c.absent) EXPECT_FALSE(HasLine(r, line)) << c.what << ": " << line;
        // With no map the script contributed no headers, so these three names are the full set
        // allowed; any other line fails.
        if (c.map != -2) {
            for (const std::string& h : r.headers) {
                const std::string name = h.substr(0, h.find(':'));
                EXPECT_TRUE(name == "Host" || name == "User-Agent" || name == "Accept") << c.what << ": " << h;
            }
        }
        EXPECT_EQ(g_events[0].Keys(), kTextKeys) << c.what;
        EXPECT_EQ(g_events[0].Get("result"), "ok") << c.what;
    }
    // Two cases sent this buffer, one of them cut to 10 bytes, and its used size must still be 20.
    EXPECT_EQ(Buffer_Get(twenty)->m_usedSize, 20) << "a body buffer is read, not changed";
}

// A buffer with no used bytes is a place for the answer instead of a body to send. The event then
// reports sizes in place of the text, and the bytes are found in the buffer.
TEST_F(HttpBuiltinsTest, AnEmptyBufferBodyReceivesTheAnswerAtItsPosition) {
    const std::string body = "0123456789ABCDEFGHIJ-response";
    m_server.Serve("/into", {200, "", body});
    // Four bytes are far fewer than the 29 of the answer, so the buffer has to grow while it is
    // being filled.
    const int32_t buffer = Buffer_Create(4, BUFFER_GROW, 1);
    g_watchedBuffer = buffer;
    const int32_t id = Id(CallBuiltin(F_HttpRequest, {Str(Url("/into").c_str()), Str("GET"), Real(-1),
                                                      Ref(REFTYPE_BUFFER, buffer)}));
    ASSERT_GE(id, 0);
    EXPECT_EQ(Buffer_Get(buffer)->m_refCount, 1) << "pending until the answer is in";
    // The request's reference blocks resizing by a script while the answer is outstanding; the
    // same call shows the reference is counted as one.
    EXPECT_EQ(CaptureScriptError([&] { Buffer_ResizeByIndex(buffer, 8); }),
              "Cannot resize buffer, it's in use by 1 others");
    ASSERT_TRUE(PumpUntilEvents(1));
    const SeenEvent& e = g_events[0];
    EXPECT_EQ(e.Keys(), Sorted({"id", "url", "result", "http_status", "response_headers", "contentLength",
                                "sizeDownloaded", "status"}));
    EXPECT_EQ(e.Get("id"), std::to_string(id));
    // "result" holds the byte count, 29, not the text, and agrees with both size entries.
    EXPECT_EQ(e.Get("result"), std::to_string(body.size()));
    EXPECT_EQ(e.Get("contentLength"), std::to_string(body.size()));
    EXPECT_EQ(e.Get("sizeDownloaded"), std::to_string(body.size()));
    EXPECT_EQ(e.Get("status"), "0");
    EXPECT_EQ(e.bufferRefCount, 0) << "released before the event, so the event may delete it";
    IBuffer* b = Buffer_Get(buffer);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->m_refCount, 0);
    // Writing started at position 0 and moved it to the end of the answer, so a script must seek
    // back before reading.
    EXPECT_EQ(b->m_position, int32_t(body.size()));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b->m_pData), body.size()), body);
    EXPECT_EQ(m_server.Requests().back().bodyLength, 0u);
    // The message would show a second release of the same reference; a final count of 0 alone
    // could hide that.
    EXPECT_EQ(m_console.Count("Decrementing buffer ref count to less than zero\n"), 0u);
}

// An error raised inside the event leaves the pump early. The clean-up after the event must happen
// all the same, or the buffer would stay locked and the finished request would stay in the list.
TEST_F(HttpBuiltinsTest, AnEventThatRaisesStillReleasesTheBufferTheRequestAndTheMap) {
    m_server.Serve("/into", {200, "", "abc"});
    const int32_t buffer = Buffer_Create(1, BUFFER_GROW, 1);
    Id(CallBuiltin(F_HttpRequest, {Str(Url("/into").c_str()), Str("GET"), Real(-1), Ref(REFTYPE_BUFFER, buffer)}));
    g_raiseInEvent = true;
    // The pump's return value is not looked at, because the raised error ends it before it can
    // return.
    EXPECT_EQ(CaptureScriptError([] { PumpUntilEvents(1); }), "raised in the event");
    ASSERT_EQ(g_events.size(), 1u);
    EXPECT_EQ(Buffer_Get(buffer)->m_refCount, 0);
    EXPECT_EQ(HttpRequestList, nullptr);
    // -1 means no async_load is current, so code running after the failed event cannot reach its
    // entries.
    EXPECT_EQ(g_AsyncLoadMap, -1);
    EXPECT_EQ(DsMap_Get(g_events[0].headersMap), nullptr);
}

TEST_F(HttpBuiltinsTest, AnUndeliveredBufferRequestGivesItsBufferBackAtShutdown) {
    const int32_t buffer = Buffer_Create(1, BUFFER_GROW, 1);
    m_server.Serve("/slow", {200, "", "", true});
    Id(CallBuiltin(F_HttpRequest, {Str(Url("/slow").c_str()), Str("GET"), Real(-1), Ref(REFTYPE_BUFFER, buffer)}));
    // Nothing is pumped in this test, so the request is still undelivered and holds its reference
    // when shutdown begins.
    EXPECT_EQ(Buffer_Get(buffer)->m_refCount, 1);
    Http_Shutdown();
    Async_FreeAll();
    EXPECT_EQ(Buffer_Get(buffer)->m_refCount, 0);
}

TEST_F(HttpBuiltinsTest, GetFileMakesItsFolderFirstAndKeepsAGoodFileWhenNoAnswerCame) {
    m_server.Serve("/f", {200, "", "file body"});
    const std::string folder = m_save + "dl/sub";
    const std::string path = folder + "/f.txt";
    const int32_t id = Id(CallBuiltin(F_HttpGetFile, {Str(Url("/f").c_str()), Str("dl/sub/f.txt")}));
    ASSERT_GE(id, 0);
    // Checked before any pumping, so the folder must have been made by the builtin call itself and
    // not on completion.
    EXPECT_TRUE(IsDirectory(folder)) << "made before the transfer";
    ASSERT_TRUE(PumpUntilEvents(1));
    EXPECT_EQ(g_events[0].Keys(), kTextKeys);
    // For a download to a file, "result" carries the full path in the save area, not the contents.
    EXPECT_EQ(g_events[0].Get("result"), path);
    EXPECT_EQ(g_events[0].Get("status"), "0");
    EXPECT_EQ(ReadWholeFile(path), "file body");

    const std::string closed = "http://127.0.0.1:" + std::to_string(ClosedLoopbackPort()) + "/";
    const struct {
        std::string url;
        const char* status;
        const char* httpStatus;
        const char* contents;
    } cases[] = {
        {Url("/missing"), "0", "404", "not found"}, // the error page is written; the caller deletes it
        {closed, "-1", "0", "kept"},                // nothing arrived: the old file stays
    };
    for (const auto& c : cases) {
        // The known old contents are put back for each case, so that an overwritten file can be
        // told from an untouched one.
        WriteWholeFile(path, "kept");
        g_events.clear();
        Id(CallBuiltin(F_HttpGetFile, {Str(c.url.c_str()), Str("dl/sub/f.txt")}));
        ASSERT_TRUE(PumpUntilEvents(1)) << c.url;
        EXPECT_EQ(g_events[0].Get("status"), c.status) << c.url;
        EXPECT_EQ(g_events[0].Get("http_status"), c.httpStatus) << c.url;
        EXPECT_EQ(ReadWholeFile(path), c.contents) << c.url;
    }
    // A name that climbs out of the save area starts nothing.
    EXPECT_EQ(Id(CallBuiltin(F_HttpGetFile, {Str(Url("/f").c_str()), Str("../../escape.txt")})), -1);
}

TEST_F(HttpBuiltinsTest, ConnectTimeoutIsClampedAndCrossOriginKeepsNothing) {
    const struct {
        // Values are held between 1 and 600000 milliseconds: 0 and -5 become 1, 700000 becomes
        // 600000, and both limits themselves are accepted.
        double set;
        int32_t stored;
    } cases[] = {{0, 1}, {-5, 1}, {1, 1}, {2500, 2500}, {600000, 600000}, {700000, 600000}};
    // Read before anything is set, so this is the default; it comes back as a 32-bit integer, not
    // as a real.
    RValue start = CallBuiltin(F_HttpGetConnectTimeout, {});
    EXPECT_EQ(start.v32, 60000);
    for (const auto& c : cases) {
        CallBuiltin(F_HttpSetConnectTimeout, {Real(c.set)});
        EXPECT_EQ(Http_ConnectTimeoutMs, c.stored) << c.set;
        RValue got = CallBuiltin(F_HttpGetConnectTimeout, {});
        EXPECT_EQ(RValue_Kind(&got), VALUE_INT32);
        EXPECT_EQ(got.v32, c.stored) << c.set;
    }
    EXPECT_EQ(TakeText(CallBuiltin(F_HttpGetRequestCrossOrigin, {})), "");
    CallBuiltin(F_HttpSetRequestCrossOrigin, {Str("use-credentials")});
    // The setter accepts the text, but the getter still answers with an empty string.
    EXPECT_EQ(TakeText(CallBuiltin(F_HttpGetRequestCrossOrigin, {})), "");
}

} // namespace
