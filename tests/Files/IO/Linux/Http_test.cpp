// HTTP transfers against servers on the loopback interface: what is sent, what comes back in the
// finished request, the order in which queued requests run, and how failures end.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Extension/Extension_Interface.h"
#include "Files/Extension/QxRunnerInterface.h"
#include "Files/IO/AsyncRequest.h"
#include "Files/IO/Linux/Http.h"
#include "Files/Support/Support_Data_Structures.h"
#include "support/LoopbackHttpServer.h"
#include "support/LoopbackTlsServer.h"
#include "support/RecordingConsoles.h"

namespace {

using Headers = std::map<std::string, std::string>;

// What a finished request held when its completion ran.
struct Finished {
    int32_t status = 0;
    // The -1 defaults differ from the 0 that a failed request reports for responded and
    // httpStatus.
    int32_t responded = -1;
    int32_t httpStatus = -1;
    int32_t received = -1;
    std::string body;
    Headers headers;
};
// Keyed by request id. PumpUntilFinished takes the presence of an id as the sign of delivery, so
// the map must be cleared between tests.
std::map<int32_t, Finished> g_finished;

// Copies the header map into a standard map under the data structure lock. An index without a map
// gives an empty result.
Headers ReadHeaders(int32_t index) {
    Headers out;
    DsMutexLock lock;
    CDS_Map* map = DsMap_Get(index);
    if (map == nullptr) return out;
    for (RValue* key = map->FindFirst(); key != nullptr; key = map->FindNext(key)) {
        DsMapElement* e = map->Find(key);
        // A key or value that is not a string becomes "<not text>", so it fails a comparison
        // instead of being read through the wrong union member.
        auto text = [](const RValue& v) {
            return RValue_Kind(&v) == VALUE_STRING && v.pRefString != nullptr && v.pRefString->m_text != nullptr
                       ? std::string(v.pRefString->m_text)
                       : std::string("<not text>");
        };
        out[text(*key)] = text(e->value);
    }
    return out;
}

// The completion used by the tests. It copies body and headers out while the request is at hand,
// so a test can check them after the engine is done with it. It creates no map of its own and
// reports -1 both through the pointer and as its result.
int32_t RecordFinished(HTTP_REQ_CONTEXT* request, void*, int32_t* map) {
    Finished f;
    f.status = request->Status();
    f.responded = request->responded;
    f.httpStatus = request->httpStatus;
    f.received = request->received;
    // The length is given explicitly because test bodies contain zero bytes, at which a C string
    // copy would stop.
    if (request->data != nullptr && request->received > 0) f.body.assign(request->data, size_t(request->received));
    f.headers = ReadHeaders(request->headersMap);
    g_finished[request->id] = f;
    *map = -1;
    return -1;
}

// The lock covers only the walk along the list. StatusOf reads the request after the lock is
// released, so nothing may free requests in between.
HTTP_REQ_CONTEXT* FindRequest(int32_t id) {
    HttpMutexLock lock;
    for (HTTP_REQ_CONTEXT* r = HttpRequestList; r != nullptr; r = r->next)
        if (r->id == id) return r;
    return nullptr;
}

// Gives -1 for an id that is not on the list.
int32_t StatusOf(int32_t id) {
    HTTP_REQ_CONTEXT* r = FindRequest(id);
    return r != nullptr ? r->Status() : -1;
}

// Pumps (as the frame does, once per step) until the request has been delivered; false after the
// limit (the loopback server drops a silent client after 10 s).
bool PumpUntilFinished(int32_t id, int limitMs = 8000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (std::chrono::steady_clock::now() < end) {
        // The check follows each single step, so the loop stops in the very step that delivered
        // the request. Tests rely on this when they look at the state of the next request right
        // afterwards.
        Http_ProcessCompleted();
        if (g_finished.count(id) != 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Builds a repeatable pattern: with seed 1 it starts 1, 132, 12. As 251 is prime, the pattern
// repeats only every 251 bytes, which does not divide a power of two, so a block put at the wrong
// offset is noticed.
std::string Bytes(size_t n, unsigned seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = char((i * 131 + seed) % 251); // zero bytes included
    return s;
}

class HttpTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed assertion in SetUp skips the test body, so no test runs against a missing
        // server.
        ASSERT_NE(m_server.Port(), 0) << "the loopback server could not start";
        Async_FreeAll();
        g_finished.clear();
        HttpInUse = false;
        // Short, so a stalled server fails its request within the test's time.
        Http_SetLowSpeed(1, 1);
    }
    void TearDown() override {
        // The engine is shut down before the requests are freed, so that no transfer is left
        // working on a freed request. The low-speed limits and HttpInUse are global and are put
        // back for the next test.
        Http_Shutdown();
        Async_FreeAll();
        Http_ResetLowSpeed();
        HttpInUse = false;
    }
    int32_t Get(const std::string& path) {
        return Http_Get(m_server.Url(path).c_str(), &RecordFinished, nullptr, nullptr, 5000);
    }

    LoopbackHttpServer m_server;
    RecordingSlot m_console{g_MainConsole};
};

TEST_F(HttpTest, GetsInOneStepStartOneAtATimeOldestFirstEachInTheStepItsPredecessorEnds) {
    // A reply is given as status, extra header lines and body.
    for (const char* path : {"/a", "/b", "/c"}) m_server.Serve(path, {200, "", std::string("body of ") + path});
    const int32_t a = Get("/a");
    const int32_t b = Get("/b");
    const int32_t c = Get("/c");
    // The first request starts inside the Http_Get call itself, with no step needed. The other two
    // wait because one transfer runs at a time.
    EXPECT_EQ(StatusOf(a), HTTP_STATUS_STARTED);
    EXPECT_EQ(StatusOf(b), HTTP_STATUS_WAITING);
    EXPECT_EQ(StatusOf(c), HTTP_STATUS_WAITING);

    ASSERT_TRUE(PumpUntilFinished(a));
    EXPECT_EQ(StatusOf(b), HTTP_STATUS_STARTED) << "started in the step a completed in";
    EXPECT_EQ(StatusOf(c), HTTP_STATUS_WAITING);
    ASSERT_TRUE(PumpUntilFinished(b));
    EXPECT_EQ(StatusOf(c), HTTP_STATUS_STARTED);
    ASSERT_TRUE(PumpUntilFinished(c));

    // The server lists requests in the order they arrived, so the indices below also check the
    // order of the queue.
    const std::vector<HttpRecordedRequest> seen = m_server.Requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].line, "GET /a HTTP/1.1");
    EXPECT_EQ(seen[1].line, "GET /b HTTP/1.1");
    EXPECT_EQ(seen[2].line, "GET /c HTTP/1.1");
    EXPECT_EQ(seen[0].Header("User-Agent"), "libcurl-agent/1.0");
    for (int32_t id : {a, b, c}) {
        EXPECT_EQ(g_finished[id].status, HTTP_STATUS_COMPLETE);
        EXPECT_EQ(g_finished[id].responded, 1);
        EXPECT_EQ(g_finished[id].httpStatus, 200);
    }
    EXPECT_EQ(g_finished[b].body, "body of /b");
    EXPECT_EQ(m_console.Count("done 1\n"), 1u) << "the engine went idle once, after the last";
    EXPECT_EQ(Http_CurrentRequest(), nullptr);
}

TEST_F(HttpTest, ResponseHeadersKeepTheFirstOfEqualNamesAndOnlyLinesWithColonBlank) {
    m_server.Serve("/h", {200, "X-Twice: first\r\nX-Twice: second\r\nNoBlank:value\r\nX-Spaced:   padded  \r\n", "ok"});
    const int32_t id = Get("/h");
    ASSERT_TRUE(PumpUntilFinished(id));
    const Headers& h = g_finished[id].headers;
    EXPECT_EQ(h.count("X-Twice"), 1u);
    // The count guards at(), which throws for a missing key. A missing header thus fails the
    // expectation and does not end the test with an exception.
    EXPECT_EQ(h.count("X-Twice") ? h.at("X-Twice") : "", "first");
    EXPECT_EQ(h.count("NoBlank:value"), 0u);
    EXPECT_EQ(h.count("NoBlank"), 0u);
    // Only the colon and one blank are taken as the separator. Of the three blanks sent, two stay
    // in front of the value, and the trailing ones are kept as well.
    EXPECT_EQ(h.count("X-Spaced") ? h.at("X-Spaced") : "", "  padded  ");
    EXPECT_EQ(h.count("Content-Length") ? h.at("Content-Length") : "", "2");
    for (const auto& [key, value] : h) EXPECT_EQ(key.find("HTTP/1.1"), std::string::npos) << "the status line";
}

TEST_F(HttpTest, StatusesAndFailuresEndAsTheyShould) {
    m_server.Serve("/moved", {301, "Location: /elsewhere\r\n", "gone"});
    // The fourth member of a reply makes the server stall and the fifth resets the connection
    // within the body. The headers get through before the reset, which is why the row below
    // expects status 200 with responded 0.
    m_server.Serve("/broken", {200, "", Bytes(200000, 1), false, true});
    m_server.Serve("/stall", {200, "", "", true});
    const std::string closed = "http://127.0.0.1:" + std::to_string(ClosedLoopbackPort()) + "/";
    const struct {
        const char* what;
        std::string url;
        // responded tells whether the transfer completed, not whether the server was content: 404
        // and 301 count as responded, while a reset after a 200 does not.
        int32_t responded;
        int32_t httpStatus;
        bool error;
    } cases[] = {
        {"a redirect is delivered, not followed", m_server.Url("/moved"), 1, 301, false},
        {"not found", m_server.Url("/missing"), 1, 404, false},
        {"a closed port", closed, 0, 0, true},
        {"a reset in the body keeps its status but has not responded", m_server.Url("/broken"), 0, 200, true},
        {"a server that stalls after accepting", m_server.Url("/stall"), 0, 0, true},
    };
    for (const auto& c : cases) {
        m_console.Clear();
        const int32_t id = Http_Get(c.url.c_str(), &RecordFinished, nullptr, nullptr, 5000);
        // The stall ends by the low-speed abort (1 s here), long before the server gives up.
        ASSERT_TRUE(PumpUntilFinished(id, 4000)) << c.what;
        EXPECT_EQ(g_finished[id].responded, c.responded) << c.what;
        EXPECT_EQ(g_finished[id].httpStatus, c.httpStatus) << c.what;
        // Both sides are booleans, so a row without an error also fails if an error line is
        // printed.
        EXPECT_EQ(m_console.Text().find("Http Error: ") != std::string::npos, c.error) << c.what << ": "
                                                                                      << m_console.Text();
    }
    for (const HttpRecordedRequest& r : m_server.Requests()) EXPECT_NE(r.line, "GET /elsewhere HTTP/1.1");
}

TEST_F(HttpTest, AClosedPortPrintsLibcurlsText) {
    const std::string url = "http://127.0.0.1:" + std::to_string(ClosedLoopbackPort()) + "/";
    const int32_t id = Http_Get(url.c_str(), &RecordFinished, nullptr, nullptr, 5000);
    ASSERT_TRUE(PumpUntilFinished(id));
    const std::string& text = m_console.Text();
    const size_t at = text.find("Http Error: ");
    ASSERT_NE(at, std::string::npos) << text;
    // Cuts out the one line that holds the error. Without a line break, the length is so large
    // that substr takes the rest of the text.
    const std::string line = text.substr(at, text.find('\n', at) - at);
    // Leaving out the first letter accepts both "connect" and "Connect" in libcurl's message.
    EXPECT_NE(line.find("onnect"), std::string::npos) << line;
}

TEST_F(HttpTest, ResponseBodiesArriveWholeGrowingTheBlockInSteps) {
    // 0x20000 is 131,072 bytes, which the block reaches exactly and which already makes it grow to
    // 262,144. 300 KB is 307,200 bytes, more than that, so "/large" needs a second growth.
    const std::string exact = Bytes(0x20000, 2);
    const std::string large = Bytes(300 * 1024, 3);
    m_server.Serve("/exact", {200, "", exact});
    m_server.Serve("/large", {200, "", large});
    const struct {
        const char* what;
        const char* path;
        const std::string* body;
        bool inUse;
        size_t growths;
    } cases[] = {
        {"131,072 bytes grow the block once", "/exact", &exact, true, 1},
        {"the same, quiet while the flag is clear", "/exact", &exact, false, 0},
        {"300 KB", "/large", &large, true, 2},
    };
    for (const auto& c : cases) {
        m_console.Clear();
        // HttpInUse only decides whether growth is reported. With it clear the same body must
        // still arrive whole, but without the message.
        HttpInUse = c.inUse;
        const int32_t id = Get(c.path);
        ASSERT_TRUE(PumpUntilFinished(id)) << c.what;
        EXPECT_EQ(g_finished[id].responded, 1) << c.what;
        EXPECT_EQ(g_finished[id].received, int32_t(c.body->size())) << c.what;
        // The strings are compared inside EXPECT_TRUE so that a mismatch does not print hundreds
        // of kilobytes.
        EXPECT_TRUE(g_finished[id].body == *c.body) << c.what << ": the bytes differ";
        EXPECT_EQ(m_console.Count("Growing http buffer to "), c.growths) << c.what << ": " << m_console.Text();
    }
    m_console.Clear();
    HttpInUse = true;
    const int32_t id = Get("/exact");
    ASSERT_TRUE(PumpUntilFinished(id));
    EXPECT_EQ(m_console.Count("Growing http buffer to 262144 bytes\n"), 1u) << m_console.Text();
}

TEST_F(HttpTest, ABodyOverTheMaximumFailsItsTransfer) {
    m_server.Serve("/over", {200, "", Bytes(50000, 5)});
    m_server.Serve("/at", {200, "", Bytes(40000, 6)});
    Http_SetMaxBody(40000);
    const int32_t over = Get("/over");
    ASSERT_TRUE(PumpUntilFinished(over));
    EXPECT_EQ(g_finished[over].responded, 0);
    EXPECT_EQ(g_finished[over].httpStatus, 200);
    // The transfer is broken off when the next piece would exceed the limit, so the count may end
    // anywhere up to 40,000. The status is 200 because the headers came before the body.
    EXPECT_LE(g_finished[over].received, 40000);
    EXPECT_NE(m_console.Text().find("Http Error: "), std::string::npos) << m_console.Text();
    m_console.Clear();
    const int32_t at = Get("/at");
    ASSERT_TRUE(PumpUntilFinished(at));
    EXPECT_EQ(g_finished[at].responded, 1) << "exactly the maximum is allowed";
    EXPECT_EQ(g_finished[at].received, 40000);
    EXPECT_EQ(m_console.Text().find("Http Error: "), std::string::npos) << m_console.Text();
}

TEST_F(HttpTest, RequestBodiesAndHeadersReachTheServerExactly) {
    m_server.Serve("/in", {200, "", "thanks"});
    const std::string binary = Bytes(300000, 4);
    const std::string longText(200000, 't');
    const struct {
        const char* what;
        // std::function is needed because some rows capture longText or binary by reference. Both
        // are declared before the table and outlive it.
        std::function<int32_t(const std::string& url)> send;
        std::string method;
        std::string body;
    } cases[] = {
        {"a POST body",
         [](const std::string& url) {
             return Http_Post(url.c_str(), "name=value&x=1", &RecordFinished, nullptr, nullptr, 5000);
         },
         "POST", "name=value&x=1"},
        {"a POST text longer than the block",
         [&](const std::string& url) {
             return Http_Post(url.c_str(), longText.c_str(), &RecordFinished, nullptr, nullptr, 5000);
         },
         "POST", longText},
        {"300,000 bytes of explicit length",
         [&](const std::string& url) {
             // The last argument is the body's length. It has to be explicit here, since the
             // binary data contains zero bytes.
             return Http_Request(url.c_str(), "PUT", nullptr, binary.data(), &RecordFinished, nullptr, nullptr, 5000,
                                 int32_t(binary.size()));
         },
         "PUT", binary},
        {"a text body of a general request",
         [&](const std::string& url) {
             // A length of -1 means that the body is text and ends at its zero byte.
             return Http_Request(url.c_str(), "PATCH", nullptr, longText.c_str(), &RecordFinished, nullptr, nullptr,
                                 5000, -1);
         },
         "PATCH", longText},
        {"an explicit length shorter than the text",
         [](const std::string& url) {
             // The explicit length wins over the text's own: 3 of the six characters are sent.
             return Http_Request(url.c_str(), "POST", nullptr, "abcdef", &RecordFinished, nullptr, nullptr, 5000, 3);
         },
         "POST", "abc"},
        {"an empty POST",
         [](const std::string& url) {
             return Http_Post(url.c_str(), "", &RecordFinished, nullptr, nullptr, 5000);
         },
         "POST", ""},
    };
    size_t n = 0;
    for (const auto& c : cases) {
        const int32_t id = c.send(m_server.Url("/in"));
        ASSERT_TRUE(PumpUntilFinished(id)) << c.what;
        EXPECT_EQ(g_finished[id].body, "thanks") << c.what << ": the response replaces the body";
        const std::vector<HttpRecordedRequest> seen = m_server.Requests();
        // n goes up once per row, so the check also fails if a request is sent twice or not at
        // all.
        ASSERT_EQ(seen.size(), ++n) << c.what;
        EXPECT_EQ(seen.back().line, c.method + " /in HTTP/1.1") << c.what;
        EXPECT_EQ(seen.back().bodyLength, c.body.size()) << c.what;
        EXPECT_TRUE(seen.back().body == c.body) << c.what << ": the bytes differ";
    }
}

TEST_F(HttpTest, HeaderTextIsSplitIntoRequestHeadersAtLineBreaks) {
    m_server.Serve("/h", {200, "", ""});
    // The text mixes CR LF, a lone LF and an empty line, and its last header has no line break.
    // None of this may lose a header or add to a value.
    const int32_t id = Http_Request(m_server.Url("/h").c_str(), "GET", "A: 1\r\nB: 2\n\r\nC: three words", nullptr,
                                    &RecordFinished, nullptr, nullptr, 5000, -1);
    ASSERT_TRUE(PumpUntilFinished(id));
    const std::vector<HttpRecordedRequest> seen = m_server.Requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].Header("A"), "1");
    EXPECT_EQ(seen[0].Header("B"), "2");
    EXPECT_EQ(seen[0].Header("C"), "three words");
}

TEST_F(HttpTest, RequestsMadeWhileATransferRunsWaitByWhetherTheyHaveABody) {
    m_server.Serve("/slow", {200, "", "s"});
    m_server.Serve("/p", {200, "", "p"});
    // This transfer keeps the engine busy, so the three posts below have to queue and their
    // waiting states can be seen.
    const int32_t first = Get("/slow");
    const int32_t empty = Http_Post(m_server.Url("/p").c_str(), "", &RecordFinished, nullptr, nullptr, 5000);
    const int32_t body = Http_Post(m_server.Url("/p").c_str(), "x", &RecordFinished, nullptr, nullptr, 5000);
    // A null body waits like an empty one; only the request with at least one byte gets
    // HTTP_STATUS_WAITING_BODY.
    const int32_t none = Http_Post(m_server.Url("/p").c_str(), nullptr, &RecordFinished, nullptr, nullptr, 5000);
    EXPECT_EQ(StatusOf(empty), HTTP_STATUS_WAITING);
    EXPECT_EQ(StatusOf(body), HTTP_STATUS_WAITING_BODY);
    EXPECT_EQ(StatusOf(none), HTTP_STATUS_WAITING);
    for (int32_t id : {first, empty, body, none}) ASSERT_TRUE(PumpUntilFinished(id));
    const std::vector<HttpRecordedRequest> seen = m_server.Requests();
    ASSERT_EQ(seen.size(), 4u);
    // Index 1 is the empty post and index 2 the one with "x", so the two kinds of waiting do not
    // change the order of sending.
    EXPECT_EQ(seen[1].bodyLength, 0u);
    EXPECT_EQ(seen[2].body, "x");
}

TEST_F(HttpTest, CertificatesAreChecked) {
    LoopbackTlsServer tls;
    ASSERT_NE(tls.Port(), 0) << tls.Error();
    const int32_t id = Http_Get(tls.Url("/").c_str(), &RecordFinished, nullptr, nullptr, 5000);
    ASSERT_TRUE(PumpUntilFinished(id));
    // The transfer fails during the handshake, before any HTTP is exchanged, so there is no status
    // to report.
    EXPECT_EQ(g_finished[id].responded, 0);
    EXPECT_EQ(g_finished[id].httpStatus, 0);
    EXPECT_NE(m_console.Text().find("Http Error: "), std::string::npos) << m_console.Text();
    // Without this check, a server that was not reached at all would look the same as a refused
    // certificate.
    EXPECT_GE(tls.Accepted(), 1) << "the handshake was tried";
}

TEST_F(HttpTest, ShutdownInTheMiddleOfATransferLeavesNoHandleAndTheRequestsGoWithTheirCleanup) {
    m_server.Serve("/stall", {200, "", "", true});
    // The counter is static because the cleanup lambda must convert to a plain function pointer
    // and so cannot capture. It is set to 0 separately, as a static keeps its value when the test
    // is repeated in one process.
    static int cleanups;
    cleanups = 0;
    auto cleanup = [](HTTP_REQ_CONTEXT*) { ++cleanups; };
    Http_Get(m_server.Url("/stall").c_str(), &RecordFinished, cleanup, nullptr, 5000);
    Http_Get(m_server.Url("/stall").c_str(), &RecordFinished, cleanup, nullptr, 5000);
    // A few steps get the first transfer under way. The server does not answer, so the shutdown
    // meets one running and one waiting request.
    for (int i = 0; i < 20; ++i) Http_ProcessCompleted();
    Http_Shutdown();
    EXPECT_EQ(Http_CurrentRequest(), nullptr);
    EXPECT_EQ(m_console.Count("done 1\n"), 1u);
    // The requests remain after the shutdown and are released here. Both cleanups must have run by
    // then, also that of the request which was still waiting.
    Async_FreeAll();
    EXPECT_EQ(cleanups, 2);
    EXPECT_TRUE(g_finished.empty()) << "nothing delivered";
    // The engine starts again from nothing.
    m_server.Serve("/again", {200, "", "again"});
    const int32_t id = Get("/again");
    ASSERT_TRUE(PumpUntilFinished(id));
    EXPECT_EQ(g_finished[id].body, "again");
}

// ---- The native-extension interface ----

struct ExtensionSeen {
    int completions = 0;
    int cleanups = 0;
    void* userData = nullptr;
    void* cleanedUp = nullptr;
};
// The extension callbacks are plain functions, so what they see is kept in a global that the test
// resets for each row.
ExtensionSeen g_extension;

// Passes the request on to RecordFinished, so that PumpUntilFinished works for extension requests
// too. The engine's map pointer goes along and is filled there.
int32_t ExtensionCompletion(void* request, void* userData, int32_t* map) {
    ++g_extension.completions;
    g_extension.userData = userData;
    RecordFinished(static_cast<HTTP_REQ_CONTEXT*>(request), nullptr, map);
    return -1;
}
// Unlike the cleanup of Http_Get, this one receives the user data and not the request.
void ExtensionCleanup(void* userData) {
    ++g_extension.cleanups;
    g_extension.cleanedUp = userData;
}

TEST_F(HttpTest, TheExtensionSlotsStartRequestsAndHandBackTheLibrarysUserData) {
    m_server.Serve("/ext", {200, "", "ext"});
    QxRunnerInterface table{};
    Extension_FillRunnerInterface(&table);
    // Only the address of marker matters: the same pointer must come back in both callbacks.
    int marker = 0;
    const std::string url = m_server.Url("/ext");
    const struct {
        const char* what;
        std::function<int32_t()> call;
    } cases[] = {
        {"get", [&] { return table.HttpGet(url.c_str(), &ExtensionCompletion, &ExtensionCleanup, &marker); }},
        {"post",
         [&] { return table.HttpPost(url.c_str(), "b", &ExtensionCompletion, &ExtensionCleanup, &marker); }},
        {"request", [&] {
             return table.HttpRequest(url.c_str(), "DELETE", "X: y", nullptr, &ExtensionCompletion, &ExtensionCleanup,
                                      &marker, -1);
         }},
    };
    for (const auto& c : cases) {
        g_extension = ExtensionSeen();
        // The flag is cleared first so that the check below proves the extension call itself sets
        // it.
        HttpInUse = false;
        // A new request takes the current value of g_AsyncRequestId, so it has to be read before
        // the call.
        const int32_t expected = g_AsyncRequestId;
        const int32_t id = c.call();
        EXPECT_EQ(id, expected) << c.what << ": the request id";
        EXPECT_TRUE(HttpInUse) << c.what;
        ASSERT_TRUE(PumpUntilFinished(id)) << c.what;
        EXPECT_EQ(g_finished[id].body, "ext") << c.what;
        EXPECT_EQ(g_extension.completions, 1) << c.what;
        EXPECT_EQ(g_extension.userData, &marker) << c.what;
        // Pumping stops in the step that ran the completion, so the cleanup must have run in that
        // same step to be counted here.
        EXPECT_EQ(g_extension.cleanups, 1) << c.what;
        EXPECT_EQ(g_extension.cleanedUp, &marker) << c.what;
    }
    const std::vector<HttpRecordedRequest> seen = m_server.Requests();
    ASSERT_EQ(seen.size(), 3u);
    // The third row sends its own method and header text, which shows that the general slot passes
    // both on.
    EXPECT_EQ(seen[2].line, "DELETE /ext HTTP/1.1");
    EXPECT_EQ(seen[2].Header("X"), "y");
}

} // namespace
