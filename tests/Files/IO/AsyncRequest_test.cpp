// Asynchronous results reaching scripts: which requests the pump delivers, in which order, to which
// instances, with which async_load, and what is left afterwards.
#include <gtest/gtest.h>
#include <json-c/json.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Files/Code/CCode.h"
#include "Files/IO/AsyncRequest.h"
#include "Files/Object/Object.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Run/Run_Event.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Script/Script_Main.h"
#include "Files/Support/Json.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/Error.h"
#include "Files/Value/GC.h"
#include "Files/Variable/Variable_Global.h"
#include "support/CollectorGame.h"
#include "support/ErrorStateFixture.h"
#include "support/InstanceWorld.h"
#include "support/ScriptErrors.h"
#include "support/VMPrograms.h"

namespace async_request_test {

namespace {

using Strings = std::vector<std::string>;

// The pump's two visible steps, the sequence hook and each instance's event, append to this one
// log, so comparing it checks their order against each other as well as the order of requests and
// instances. A map n=3 delivered with subtype 62 to instance 100001 reads "seq 62", then "62
// 100001 n=3".
Strings g_seen;                                  // "<subtype> <id> n=<map's n>", or "seq <subtype>"
// Runs after OnEvent has written its log line, so an event that destroys its map or raises is
// still recorded. The fixture clears it before and after each test, because a lambda may hold
// pointers into that test's world.
std::function<void(CInstance*)> g_onEvent;       // extra work of the event, when set
// Points at the running fixture's m_world and owns nothing; it lets a g_onEvent lambda add
// instances without capturing the fixture.
InstanceWorld* g_world = nullptr;

// The number stored under "n" in the map, -1 when there is no such map or key.
int32_t MapNumber(int32_t map) {
    // Held until the number is copied out, because m and e point into map storage that other
    // threads can change.
    DsMutexLock lock;
    CDS_Map* m = DsMap_Get(map);
    if (m == nullptr) return -1;
    RValue key;
    QxCreateString(&key, "n");
    // Declared as soon as the key is filled, so the string is released whether or not the entry is
    // found.
    RValueRelease release(&key);
    DsMapElement* e = m->Find(&key);
    return e != nullptr ? int32_t(e->value.val) : -1;
}

// The single entry "n" identifies the map when it shows up as async_load. Whoever posts the map
// gives it up: the pump or Async_FreeAll destroys it, and tests that keep the index use it to
// check just that.
int32_t NumberedMap(int32_t n) {
    return DsMap_CreateFromPairs(1, "n", double(n), nullptr);
}

// Body of both Async events of every test object. Since they share one code object, the subtype
// has to come from g_EventContext.
void OnEvent(CInstance* self, CInstance* other) {
    EXPECT_EQ(self, other);
    g_seen.push_back(std::to_string(g_EventContext.subtype) + " " + std::to_string(self->m_id) +
                     " n=" + std::to_string(MapNumber(g_AsyncLoadMap)));
    if (g_onEvent) g_onEvent(self);
}

// Casting by way of void (*)() avoids the warning GCC can give for a direct cast between unlike
// function types.
ScriptFunction Body(void (*f)(CInstance*, CInstance*)) {
    return reinterpret_cast<ScriptFunction>(reinterpret_cast<void (*)()>(f));
}

// Installed as the sequenceRoomEvent hook. A "seq" line therefore shows that a broadcast began,
// even where no instance received it.
void RecordSequences(int32_t type, int32_t subtype) {
    EXPECT_EQ(type, EVENT_TYPE_OTHER);
    g_seen.push_back("seq " + std::to_string(subtype));
}

// A request made complete at the head of the list, whose completion posts map n with a subtype.
struct Completion {
    // Number put into the map that CompleteWithMap makes during the pump; before that the request
    // has no result map.
    int32_t n;
    int32_t subtype;
    // Null when a test does not count cleanups; otherwise a final value of 1 means the cleanup ran
    // exactly once.
    int* cleanups;
};
// The Completion usually lives on the test's stack and is reached through a raw pointer, so it
// must outlive the pump that completes the request.
int32_t CompleteWithMap(HTTP_REQ_CONTEXT*, void* userData, int32_t* map) {
    auto* c = static_cast<Completion*>(userData);
    EXPECT_EQ(g_AsyncLoadMap, -1) << "async_load is -1 until the completion stores its map";
    *map = NumberedMap(c->n);
    // The return value chooses the Async event that is broadcast; a value without a broadcast,
    // such as -1, runs none.
    return c->subtype;
}
// Reads userData from the request, so the Completion must still exist when the request is freed,
// delivered or not.
void CountCleanup(HTTP_REQ_CONTEXT* request) {
    auto* c = static_cast<Completion*>(request->userData);
    if (c->cleanups != nullptr) ++*c->cleanups;
}

// Walks the list under its mutex, counting requests in any state, complete or not.
int32_t RequestsInList() {
    HttpMutexLock lock;
    int32_t n = 0;
    for (HTTP_REQ_CONTEXT* r = HttpRequestList; r != nullptr; r = r->next) ++n;
    return n;
}

// True when another thread can take "HttpMutex" within a second.
bool HttpMutexIsFree() {
    // Shared with the thread because a blocked thread is detached below and may store its result
    // after this function has returned.
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread t([done] {
        HttpMutex_Lock();
        HttpMutex_Unlock();
        done->store(true);
    });
    // At most 100 waits of 10 ms each, which makes the one-second limit; a free mutex normally
    // ends the loop much sooner.
    for (int i = 0; i < 100 && !done->load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (done->load()) {
        t.join();
        return true;
    }
    // Joining a thread that still waits for the mutex would hang the test, and destroying a
    // joinable std::thread ends the process, so it is let go.
    t.detach();
    return false;
}

// Gives each test an empty request list, a world of its own and one compiled function, OnEvent,
// behind both Async events. A test adds objects with AsyncObject, queues requests and compares
// what Pump returns.
class AsyncDeliveryTest : public ErrorStateFixture {
protected:
    void SetUp() override {
        ErrorStateFixture::SetUp();
        // The list is global, so requests left by an earlier test would otherwise be delivered in
        // this one.
        Async_FreeAll();
        g_seen.clear();
        g_onEvent = nullptr;
        g_world = &m_world;
        g_AsyncCalls.sequenceRoomEvent = &RecordSequences;
        // In place before m_code is made and withdrawn only after it is deleted, so the code
        // object never exists without its table.
        Code_SetCompiledFunctions(m_table, 1);
        m_code = new CCode(0, 0);
    }
    void TearDown() override {
        // Test locals are gone by now, so a request whose cleanup reads a local Completion must be
        // finished within the test body.
        Async_FreeAll();
        AsyncCalls_Reset();
        g_onEvent = nullptr;
        delete m_code;
        Code_SetCompiledFunctions(nullptr, 0);
        g_world = nullptr;
        ErrorStateFixture::TearDown();
    }
    // An object with Async events 62 and 72 and one instance of it per id given.
    CObject* AsyncObject(int32_t index, std::initializer_list<int32_t> ids) {
        CObject* object = m_world.AddObject(index, ("obj_async" + std::to_string(index)).c_str());
        // Both events get the same m_code, and this happens before ObjectLists_Init and before any
        // instance exists.
        for (int32_t subtype : {ASYNC_EVENT_HTTP, ASYNC_EVENT_SAVE_LOAD}) object->SetEventCode(EVENT_TYPE_OTHER, subtype, m_code);
        ObjectLists_Init();
        for (int32_t id : ids) m_world.AddInstance(object, id, INSTANCE_FLAG_CREATED);
        return object;
    }
    // Clears the log first, so the result covers this pump alone. An empty result means that
    // neither the sequence hook nor an event ran.
    static Strings Pump() {
        g_seen.clear();
        Http_ProcessCompleted();
        return g_seen;
    }

    const CompiledFunctionRecord m_table[1] = {{"mvl_Object_obj_async", Body(OnEvent), nullptr}};
    // Owned by the fixture and shared by all objects a test makes; TearDown deletes it.
    CCode* m_code = nullptr;
    InstanceWorld m_world;
};

TEST_F(AsyncDeliveryTest, RequestsCompleteBeforeOnePumpArriveInListOrderAndTheirMapsGo) {
    AsyncObject(0, {100001});
    const int32_t first = NumberedMap(1);
    const int32_t second = NumberedMap(2);
    // Map 1 gets subtype 72 and map 2 gets 62, so delivery sorted by subtype would not match the
    // expected order.
    CreateAsyncEventWithDSMap(first, ASYNC_EVENT_SAVE_LOAD);
    CreateAsyncEventWithDSMap(second, ASYNC_EVENT_HTTP);
    // Linked at the head, as HTTP transfers are: before the maps appended at the tail.
    int cleanups = 0;
    Completion head{3, ASYNC_EVENT_HTTP, &cleanups};
    // The constructor links the request into the list by itself; there is no separate call to add
    // it.
    auto* request = new HTTP_REQ_CONTEXT("http://x/", 0, &CompleteWithMap, &CountCleanup, &head, false);
    request->SetStatus(HTTP_STATUS_COMPLETE);

    EXPECT_EQ(g_AsyncLoadMap, -1);
    // The list reads 3, 1, 2: the request made last stands at the head, and the two posted maps
    // follow in posting order. Each contributes its sequence line and then its instance line
    // before the next request starts.
    EXPECT_EQ(Pump(), (Strings{"seq 62", "62 100001 n=3", "seq 72", "72 100001 n=1", "seq 62", "62 100001 n=2"}));
    EXPECT_EQ(g_AsyncLoadMap, -1) << "async_load outside delivery";
    EXPECT_EQ(cleanups, 1);
    EXPECT_EQ(RequestsInList(), 0);
    EXPECT_EQ(DsMap_Get(first), nullptr);
    EXPECT_EQ(DsMap_Get(second), nullptr);
    EXPECT_EQ(Pump(), Strings{}) << "each request once";
}

TEST_F(AsyncDeliveryTest, RequestsNotCompleteStayForALaterPump) {
    AsyncObject(0, {100001});
    Completion c{4, ASYNC_EVENT_HTTP, nullptr};
    auto* request = new HTTP_REQ_CONTEXT(nullptr, 0, &CompleteWithMap, nullptr, &c, false);
    // None of these three states counts as finished, so the same request has to survive three
    // pumps untouched.
    for (int32_t status : {HTTP_STATUS_STARTED, HTTP_STATUS_WAITING, HTTP_STATUS_WAITING_BODY}) {
        request->SetStatus(status);
        EXPECT_EQ(Pump(), Strings{}) << status;
        EXPECT_EQ(RequestsInList(), 1) << status;
    }
    request->SetStatus(HTTP_STATUS_COMPLETE);
    EXPECT_EQ(Pump(), (Strings{"seq 62", "62 100001 n=4"}));
}

TEST_F(AsyncDeliveryTest, FlaggedInstancesAreSkipped) {
    CObject* object = AsyncObject(0, {100001});
    const struct {
        uint32_t flag;
        int32_t id;
    } flagged[] = {{INSTANCE_FLAG_DELETED, 100002}, {INSTANCE_FLAG_DEACTIVATED, 100003},
                   {INSTANCE_FLAG_DEFERRED_DESTROY, 100004}};
    // Each instance also carries the created flag, so the one extra flag is what keeps it out.
    for (const auto& f : flagged) m_world.AddInstance(object, f.id, INSTANCE_FLAG_CREATED | f.flag);
    // An ordinary instance behind the flagged ones shows that the walk passes over them and does
    // not stop there.
    m_world.AddInstance(object, 100005, INSTANCE_FLAG_CREATED);
    CreateAsyncEventWithDSMap(NumberedMap(5), ASYNC_EVENT_SAVE_LOAD);
    EXPECT_EQ(Pump(), (Strings{"seq 72", "72 100001 n=5", "72 100005 n=5"}));
}

TEST_F(AsyncDeliveryTest, AnInstanceMadeDuringTheBroadcastWaitsAndOneDestroyedInItsEventDoesNotStopTheWalk) {
    CObject* object = AsyncObject(0, {100001, 100002, 100003});
    g_onEvent = [object](CInstance* self) {
        if (self->m_id == 100001) g_world->AddInstance(object, 100900, INSTANCE_FLAG_CREATED);
        if (self->m_id == 100002) {
            // The instance is flagged and unlinked while the walk stands on it; 100003, next in
            // line, must still be reached.
            self->m_instanceFlags |= INSTANCE_FLAG_DELETED;
            object->RemoveInstance(self);
        }
    };
    CreateAsyncEventWithDSMap(NumberedMap(6), ASYNC_EVENT_HTTP);
    EXPECT_EQ(Pump(), (Strings{"seq 62", "62 100001 n=6", "62 100002 n=6", "62 100003 n=6"}));
    // Left in place, the hook would add a second 100900 when 100001 gets the next event.
    g_onEvent = nullptr;
    CreateAsyncEventWithDSMap(NumberedMap(7), ASYNC_EVENT_HTTP);
    // The second broadcast reflects both changes: 100002 is gone, and 100900 comes last as the
    // newest instance.
    EXPECT_EQ(Pump(), (Strings{"seq 62", "62 100001 n=7", "62 100003 n=7", "62 100900 n=7"}));
}

TEST_F(AsyncDeliveryTest, AMapPostedFromInsideAnAsyncEventArrivesInTheSamePump) {
    AsyncObject(0, {100001});
    g_onEvent = [](CInstance*) {
        // The check for 8 ends the chain. Without it the event for map 9 would post another map,
        // and as such maps arrive in the same pump, the pump would not finish.
        if (MapNumber(g_AsyncLoadMap) == 8) CreateAsyncEventWithDSMap(NumberedMap(9), ASYNC_EVENT_SAVE_LOAD);
    };
    CreateAsyncEventWithDSMap(NumberedMap(8), ASYNC_EVENT_HTTP);
    EXPECT_EQ(Pump(), (Strings{"seq 62", "62 100001 n=8", "seq 72", "72 100001 n=9"}));
    EXPECT_EQ(RequestsInList(), 0);
}

TEST_F(AsyncDeliveryTest, SubtypesWithoutABroadcastRunNoEventYetTheMapAndRequestGo) {
    AsyncObject(0, {100001});
    const struct {
        const char* what;
        int32_t subtype;
    } cases[] = {{"65", 65}, {"77", 77}, {"below 60", 59}, {"above 80", 81}, {"none", -1}};
    for (const auto& c : cases) {
        int cleanups = 0;
        Completion completion{10, c.subtype, &cleanups};
        // A request from Async_CreateRequest needs no SetStatus before the pump takes it. The
        // creating call takes no cleanup, so that is set afterwards.
        Async_CreateRequest(&CompleteWithMap, &completion)->onCleanup = &CountCleanup;
        int32_t posted = NumberedMap(11);
        // The same subtype is also posted as a ready-made map, so both ways of producing a result
        // are covered.
        CreateAsyncEventWithDSMap(posted, c.subtype);
        EXPECT_EQ(Pump(), Strings{}) << c.what;
        EXPECT_EQ(cleanups, 1) << c.what;
        EXPECT_EQ(RequestsInList(), 0) << c.what;
        EXPECT_EQ(DsMap_Get(posted), nullptr) << c.what;
        int32_t used = 0;
        DsMap_GetPool(&used);
        // The test never learns the index of the map CompleteWithMap made, so it searches every
        // slot; MapNumber gives -1 for an empty slot and for a map without "n".
        for (int32_t i = 0; i < used; ++i) EXPECT_EQ(MapNumber(i), -1) << c.what << ": map " << i << " left";
    }
}

TEST_F(AsyncDeliveryTest, AMapTheScriptDestroyedItselfIsIgnoredAtCleanup) {
    AsyncObject(0, {100001});
    // OnEvent has already logged the number, hence n=12 below; the pump's own cleanup then meets
    // an index that no longer names a map.
    g_onEvent = [](CInstance*) { DsMap_Destroy(g_AsyncLoadMap); };
    const int32_t map = NumberedMap(12);
    CreateAsyncEventWithDSMap(map, ASYNC_EVENT_HTTP);
    EXPECT_EQ(Pump(), (Strings{"seq 62", "62 100001 n=12"}));
    EXPECT_EQ(DsMap_Get(map), nullptr);
    EXPECT_EQ(RequestsInList(), 0);
}

TEST_F(AsyncDeliveryTest, AnAsyncEventThatRaisesLeavesNothingBehind) {
    AsyncObject(0, {100001});
    g_onEvent = [](CInstance*) { QxError("async event failed"); };
    int cleanups = 0;
    Completion c{13, ASYNC_EVENT_HTTP, &cleanups};
    new HTTP_REQ_CONTEXT(nullptr, 16, &CompleteWithMap, &CountCleanup, &c, false);
    // The request was linked at the head by its constructor, so the list's first entry is the one
    // just made.
    HttpRequestList->SetStatus(HTTP_STATUS_COMPLETE);
    const int32_t later = NumberedMap(14);
    CreateAsyncEventWithDSMap(later, ASYNC_EVENT_SAVE_LOAD);

    const auto error = CaptureScriptError([] { Http_ProcessCompleted(); });
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->find("async event failed"), std::string::npos) << *error;
    EXPECT_EQ(g_AsyncLoadMap, -1);
    EXPECT_EQ(cleanups, 1);
    EXPECT_EQ(RequestsInList(), 1) << "the next request waits for the next pump";
    int32_t used = 0;
    DsMap_GetPool(&used);
    // The map posted as later is still waiting for delivery and must survive; a map numbered 13 in
    // any slot would be a leak from the failed event.
    for (int32_t i = 0; i < used; ++i)
        if (i != later) {
            EXPECT_EQ(MapNumber(i), -1) << "map " << i << " left";
        }
    // Asked from another thread, which would block if the error had left the pump's lock held.
    EXPECT_TRUE(HttpMutexIsFree());
    g_onEvent = nullptr;
    EXPECT_EQ(Pump(), (Strings{"seq 72", "72 100001 n=14"}));
}

TEST_F(AsyncDeliveryTest, TheIdsComeFromOneCounter) {
    // Earlier tests have already drawn ids, so only the distances from this starting value are
    // checked.
    const int32_t next = g_AsyncRequestId;
    EXPECT_EQ(CreateAsyncEventWithDSMap(NumberedMap(1), ASYNC_EVENT_HTTP), next);
    // The null user data is never read, because this test does not pump and TearDown frees the
    // request uncompleted.
    EXPECT_EQ(Async_CreateRequest(&CompleteWithMap, nullptr)->id, next + 1);
    EXPECT_EQ(CreateAsyncEventWithDSMapAndBuffer(NumberedMap(2), -1, ASYNC_EVENT_HTTP), next + 2);
    EXPECT_EQ(g_AsyncRequestId, next + 3);
}

TEST_F(AsyncDeliveryTest, CompleteByIdCopiesTheTextWithItsZeroGrowingTheBlockWhenItMustNot) {
    const std::string longText(100, 'x');
    const struct {
        const char* what;
        int32_t dataSize;
        const char* text;
        // Text length plus the closing zero: "done" gives 5 and 100 letters give 101. Null text
        // gives 0, not 1.
        int32_t expectedReceived;
    } cases[] = {
        {"fits", 16, "done", 5},
        {"exactly fits", 5, "done", 5},
        {"longer than the block", 8, longText.c_str(), 101},
        {"no block", 0, "abc", 4},
        {"no text", 16, nullptr, 0},
    };
    for (const auto& c : cases) {
        auto* request = new HTTP_REQ_CONTEXT(nullptr, c.dataSize, nullptr, nullptr, nullptr, false);
        const int32_t id = request->id;
        new HTTP_REQ_CONTEXT(nullptr, 0, nullptr, nullptr, nullptr, false); // another id: untouched
        // The newer request stands at the head, so finding the first one by id means walking past
        // this one.
        HTTP_REQ_CONTEXT* other = HttpRequestList;
        Http_CompleteById(c.text, 404, id);
        EXPECT_EQ(request->Status(), HTTP_STATUS_COMPLETE) << c.what;
        EXPECT_EQ(request->httpStatus, 404) << c.what;
        EXPECT_EQ(request->received, c.expectedReceived) << c.what;
        EXPECT_GE(request->dataSize, c.expectedReceived) << c.what;
        if (c.text != nullptr) {
            // Building the string reads up to the first zero, so this also proves that the
            // terminator was copied.
            EXPECT_EQ(std::string(request->data), c.text) << c.what;
        }
        EXPECT_EQ(other->Status(), HTTP_STATUS_STARTED) << c.what;
        // 200 is the value a request starts with, so the 404 went to the matching id alone.
        EXPECT_EQ(other->httpStatus, 200) << c.what;
        Async_FreeAll();
    }
}

TEST_F(AsyncDeliveryTest, ANewRequestStartsAsSpecifiedAndShutdownFreesTheUndelivered) {
    int cleanups = 0;
    Completion c{1, ASYNC_EVENT_HTTP, &cleanups};
    auto* request = new HTTP_REQ_CONTEXT("http://host/a", 4, nullptr, &CountCleanup, &c, false);
    EXPECT_EQ(request->Status(), HTTP_STATUS_STARTED);
    EXPECT_EQ(request->dataSize, 4);
    // A new data block is filled with 0xFF bytes, not zeros, so it holds no terminated text until
    // something is written.
    EXPECT_EQ(memcmp(request->data, "\xFF\xFF\xFF\xFF", 4), 0);
    EXPECT_STREQ(request->url, "http://host/a");
    EXPECT_EQ(request->httpStatus, 200);
    EXPECT_EQ(request->received, 0);
    EXPECT_EQ(request->contentLength, -1);
    EXPECT_EQ(request->responded, 0);
    EXPECT_NE(DsMap_Get(request->headersMap), nullptr);
    // Copied out because the request is deleted below, while the check that its headers map went
    // with it needs the index.
    const int32_t headers = request->headersMap;
    const int32_t posted = NumberedMap(2);
    CreateAsyncEventWithDSMap(posted, ASYNC_EVENT_HTTP);
    // Cleanup runs here although the request never completed, which is how shutdown releases what
    // its user data stands for.
    Async_FreeAll();
    EXPECT_EQ(cleanups, 1);
    EXPECT_EQ(RequestsInList(), 0);
    EXPECT_EQ(DsMap_Get(headers), nullptr);
    EXPECT_EQ(DsMap_Get(posted), nullptr);
    EXPECT_EQ(Pump(), Strings{});
}

TEST_F(AsyncDeliveryTest, TheFrameDeliversInItsAsynchronousPhase) {
    // Compares the hook's pointer only; no frame is run here.
    EXPECT_EQ(g_FrameCalls.httpCompleted, &Http_ProcessCompleted);
}

// ---- Queued callables ----

struct CallSeen {
    int calls = 0;
    CInstance* self = nullptr;
    CInstance* other = nullptr;
    // Starts at -1 so that a call without arguments, which stores 0, differs from no call at all.
    int32_t argc = -1;
    std::string json;
    // Collects the argument of each call in order, whereas json keeps just the latest.
    Strings all;
};
CallSeen g_call;

void RecordCall(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
    ++g_call.calls;
    g_call.self = self;
    g_call.other = other;
    g_call.argc = argc;
    if (argc >= 1) {
        json_object* json = Json_FromRValue("", &args[0]);
        // The text belongs to the json object, so it is copied into g_call before json_object_put
        // releases it; that call accepts null as well.
        g_call.json = json != nullptr ? json_object_to_json_string_ext(json, JSON_C_TO_STRING_PLAIN) : "";
        json_object_put(json);
        g_call.all.push_back(g_call.json);
    }
    RValue_SetReal(&result, 1.0);
}

// Runs queued callables in a loaded game with the garbage collector on, because a parsed argument
// can be a struct that nothing but the queue refers to.
class QueuedCallbackTest : public ErrorStateFixture {
protected:
    void SetUp() override {
        ErrorStateFixture::SetUp();
        LoadedGame(true);
        CollectorGame_ForgetLeftovers();
        GC_SetEnabled(true);
        CollectorGame_Load(16, false);
        Async_FreeAll();
        g_call = CallSeen();
        // The callable is the plain number of a registered builtin, so a collection can endanger
        // only the queued argument.
        RValue_SetReal(&m_callable, vmprog::Builtin("test_async_record", RecordCall, 1));
    }
    void TearDown() override {
        // The queue is emptied before the collector shuts down, while the values it holds still
        // have their collector.
        Async_FreeAll();
        CollectorGame_Shutdown();
        ErrorStateFixture::TearDown();
    }
    RValue m_callable;
};

TEST_F(QueuedCallbackTest, TheNextPumpCallsItWithTheGlobalObjectAndTheParsedArgument) {
    const struct {
        const char* what;
        const char* text;
        std::string json;
    } cases[] = {{"a struct", "{\"a\":1}", "{\"a\":1.0}"}, {"no text", nullptr, "0.0"}, {"not JSON", "{a", "0.0"}};
    // Numbers come back as reals, so 1 is written as 1.0. Missing or unreadable text does not
    // cancel the call; the argument becomes 0.
    for (const auto& c : cases) {
        g_call = CallSeen();
        Async_QueueCallback(&m_callable, c.text);
        EXPECT_EQ(g_call.calls, 0) << c.what;
        // Whatever only the queue holds survives a full collection before the pump.
        GC_Collect(GC_NUM_GENERATIONS - 1);
        Http_ProcessCompleted();
        EXPECT_EQ(g_call.calls, 1) << c.what;
        EXPECT_EQ(g_call.self, reinterpret_cast<CInstance*>(g_GlobalObject)) << c.what;
        EXPECT_EQ(g_call.other, reinterpret_cast<CInstance*>(g_GlobalObject)) << c.what;
        EXPECT_EQ(g_call.argc, 1) << c.what;
        EXPECT_EQ(g_call.json, c.json) << c.what;
        Http_ProcessCompleted();
        EXPECT_EQ(g_call.calls, 1) << c.what << ": called once";
    }
}

TEST_F(QueuedCallbackTest, CallablesRunFirstInFirstOut) {
    for (const char* text : {"{\"k\":1}", "{\"k\":2}", "{\"k\":3}"}) Async_QueueCallback(&m_callable, text);
    Http_ProcessCompleted();
    // All three calls happen in one pump, in the order they were queued.
    EXPECT_EQ(g_call.all, (Strings{"{\"k\":1.0}", "{\"k\":2.0}", "{\"k\":3.0}"}));
}

} // namespace

} // namespace async_request_test
