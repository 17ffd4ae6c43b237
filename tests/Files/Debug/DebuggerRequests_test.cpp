// The debugger link's inspection requests, asked by a debugger logged in to a server in the test's own
// process: status and profile, instances, structs, arrays, data-structure pages and entries, buffer
// pages, flex panels inside a batch, watches and breakpoint conditions (bytecode assembled by qxgame,
// its patch tables written here), the refusals of requests and code blocks that do not hold up, and
// a second debugger refused while one is logged in.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Buffer/Buffer.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Code/CCode.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Error.h"
#include "Files/Code/IBuffer.h"
#include "Files/Code/RValue.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_Breakpoints.h"
#include "Files/Code/VM_DebuggerState.h"
#include "Files/Debug/DebugLink.h"
#include "Files/Debug/DebugLink_Evaluate.h"
#include "Files/Debug/DebugLink_Sections.h"
#include "Files/Debug/DebugMessages.h"
#include "Files/Debug/DebugServer.h"
#include "Files/Debug/Debug_NetworkInterface.h"
#include "Files/Debug/Profiler.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/QxObjectBase.h"
#include "Files/Networking/Netlink.h"
#include "Files/Networking/PacketProtocol.h"
#include "Files/Networking/qxSocket.h"
#include "Files/Runner/GameData_Header.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Variable/Variable_Global.h"
#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"
#include "qxgame/QxGame.h"
#include "qxvm/QxVm.h"
#include "support/AssembledGameFixture.h"
#include "support/CaptureStdout.h"
#include "support/DebuggerClient.h"
#include "support/DsBuiltins.h"
#include "support/GameImage.h"
#include "support/LoopbackServers.h"
#include "support/RecordingConsoles.h"
#include "support/ValueMakers.h"
#include "uilayer/FlexPanel.h"
#include "uilayer/FlexPanel_Description.h"

namespace debuggerrequests_test {

using Bytes = std::vector<uint8_t>;
using Block = DebuggerClient::CodeBlock;

// The instance's Create sets the global counter to 0 and its Step counts; "watch" and "cond" run only as the
// debugger's code blocks (their variable words are pre-bound to 0 and patched by the block's table).
const char* const kGame = R"(
.var counter global
.code Create
    push.i.e 0
    conv.i.v
    pop.v.v global.$counter$
    exit.i
.code Step
.text "counter += 1;\n"
.line 0
    push.v global.$counter$
    push.i.e 1
    add.i.v
    pop.v.v global.$counter$
    exit.i
.object obj_counter
.event 0 0 Create
.event 3 0 Step
.room rm_only
.instance 0 0 0 100001
.rooms 0
)";

// The debugger's compilations: "counter", "counter > 3", 1 + the block's first string (a script error
// for a text), "counter" beside a write to a second variable (to see whether a block ran), and the
// constants 0 and 1.
const char* const kBlocks = R"(
.code watch
    push.v global.$#0$
    ret.v
.code cond
    push.v global.$#0$
    push.i.e 3
    set.i.v gt
    conv.b.v
    ret.v
.code fails
    push.i.e 1
    conv.i.v
    push.s 0
    conv.s.v
    add.v.v
    ret.v
.code writes
    push.i.e 9
    conv.i.v
    pop.v.v global.$#0$
    push.v global.$#0$
    ret.v
.code zero
    push.i.e 0
    conv.i.v
    ret.v
.code one
    push.i.e 1
    conv.i.v
    ret.v
)";

// Packs one compiled block as a debugger would send it: the source text, the bytecode of the named
// code in kBlocks, and the variable patches. Its one string, "text", is what push.s 0 in fails
// loads.
Block Watch(const std::string& code, const std::vector<DebuggerClient::VariablePatch>& variables) {
    return Block{code, AssembledBytecode(kBlocks, code), variables, {}, {"text"}, {}};
}
Block CounterWatch() {
    // The second number of a place is the byte offset of the instruction to patch, not of its
    // operand word. In watch the push.v stands first, so the offset is 0.
    return Watch("watch", {{"counter", {{0, 0}}}});
}

// Reads past one value as the debugger's value writer lays it out (after its kind word).
void SkipValue(DebuggerReply& r, uint32_t kind) {
    // The widths must match the writer exactly, since a wrong one would shift each read that
    // follows. Integers and booleans travel as 8-byte doubles, and an object has a double after
    // its address.
    switch (kind) {
    case VALUE_STRING:
        r.String();
        break;
    case VALUE_ARRAY:
    case VALUE_PTR:
    case VALUE_INT64:
    case VALUE_REF:
        r.U64();
        break;
    case VALUE_OBJECT:
        r.U64();
        r.F64();
        break;
    case VALUE_REAL:
    case VALUE_BOOL:
    case VALUE_INT32:
        r.F64();
        break;
    // Other kinds are taken to carry nothing after their kind word.
    default:
        break;
    }
}

class DebuggerRequestsTest : public AssembledGameFixture {
protected:
    // Brings up a loaded game, a server on a free port and a logged-in client. A fatal failure
    // here keeps the test body from running, so the tests can rely on the connection.
    void SetUp() override {
        AssembledGameFixture::SetUp();
        m_savedCalls = g_DebuggerCalls;
        m_savedLinkCalls = g_DebugLinkCalls;
        m_savedPort = g_GameHeader.debuggerPort;
        m_limiter.clear();
        // The fourth hook supplies the frame rate, and 57 is the number that a status reply must
        // carry. The suspend and restart hooks stay null.
        g_DebugLinkCalls = {[](bool on) { Limiter().push_back(on); }, nullptr, nullptr, [] { return 57; }};
        g_DebugLinkState = DebugLinkState{false, false, false, 0};
        Debugger_ClearFrameRateSamples();
        Debug_ClearMessages();
        Debug_ResetSections();
        // A profiler left recording by an earlier test would answer a status with its frames.
        Profiler_SetEnabled(false);
        Profiler_Reset();
        Load(kGame);
        g_GameHeader.debuggerPort = 0;
        Netlink_Init();
        auto* record = new DebuggerServer();
        Debugger_ServerInit(record, false);
        ASSERT_TRUE(DbgServer(record));
        // The system picked the port, so it is taken from the listener and not from the header
        // value of 0.
        ASSERT_TRUE(m_client.Connect(g_DebuggerServer->server.m_listener->m_port));
        ASSERT_TRUE(Debugger_IsConnected());
    }
    void TearDown() override {
        // The client leaves first and the link is polled until it has noticed, so the disconnect
        // is handled while the server and the game still exist. The wait is bounded at 2000
        // rounds.
        m_client.Close();
        for (int i = 0; i < 2000 && Debugger_IsConnected(); ++i) {
            Debugger_Update();
            Thread_SleepMs(1);
        }
        Debugger_ClearBreakpoints();
        Debugger_ServerFree(g_DebuggerServer);
        VM_DebugClearStep();
        g_DebuggerState.attached = false;
        g_DebugLinkState = DebugLinkState{false, false, false, 0};
        // The hooks are put back only after the client has gone and the server is freed, because
        // that path switches the frame limiter on again through them.
        g_DebuggerCalls = m_savedCalls;
        g_DebugLinkCalls = m_savedLinkCalls;
        g_GameHeader.debuggerPort = m_savedPort;
        Profiler_SetEnabled(false);
        Profiler_Reset();
        Debug_ClearMessages();
        Debug_ResetSections();
        AssembledGameFixture::TearDown();
    }
    // Static, so that the limiter hook, a lambda without captures, can reach the list.
    static std::vector<bool>& Limiter() { return s_limiter; }

    void Load(const std::string& source) {
        std::string error;
        ASSERT_TRUE(qxgame::Assemble(source, &m_image, &error)) << error;
        CaptureStdout quiet;
        // No debug data is given to the loader, as these tests look at values and addresses and
        // not at source lines.
        ASSERT_TRUE(qxvm::Load(m_image.game.data(), uint32_t(m_image.game.size()), nullptr, 0, &error))
            << error;
    }
    void RunFrames(int32_t frames) {
        CaptureStdout output;
        EXPECT_EQ(qxvm::Run(frames), 0);
        m_output = output.Finish();
    }
    // Sends the request and reads its reply, checking the frame; the reader stands after the command.
    DebuggerReply Ask(uint32_t command, const Bytes& payload) {
        EXPECT_TRUE(m_client.Send(command, payload));
        Bytes reply = m_client.ReadReply(3000);
        // 12 bytes is the bare header, which is also the complete answer to a refused request.
        EXPECT_GE(reply.size(), 12u);
        DebuggerReply r(reply);
        EXPECT_EQ(r.U32(), kDebugPacketMarker);
        EXPECT_EQ(r.U32(), uint32_t(reply.size())) << "the length word is the reply's size";
        EXPECT_EQ(r.U32(), command);
        return r;
    }
    static Bytes U32s(std::initializer_list<uint32_t> words) { return Words(words); }
    // Joins the parts in order without padding, so 32-bit words and 64-bit addresses lie next to
    // each other as in a real packet.
    static Bytes Payload(std::initializer_list<Bytes> parts) {
        Bytes all;
        for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    }
    static Bytes U64(uint64_t v) {
        Bytes out;
        DebuggerClient::PutU64(&out, v);
        return out;
    }
    static uint64_t Address(const void* p) { return uint64_t(reinterpret_cast<uintptr_t>(p)); }
    // Looked up anew at each call, because loading the game again gives new bytecode. An address
    // kept from before UnloadGame must not be used.
    static uint32_t* StepWords() {
        for (CCode* code : qxvm::Loaded().codes)
            if (code != nullptr && code->m_pName != nullptr && std::string(code->m_pName) == "Step")
                return code->m_pVM->m_pCode;
        return nullptr;
    }
    // Writes the variable directly by its slot, so a test can choose the value without running
    // frames.
    static void SetCounter(double n) {
        const RValue value = Real(n);
        Variable_Global_Set(Code_Variable_FindByKind("counter", 0), ARRAY_INDEX_NONE, &value);
    }
    // Reads the variable through the debugger's own block reader and evaluator, without a round
    // trip over the socket. It does not change the counter, so it can be used between requests.
    static double Counter() {
        RValue value;
        // The value must be in a valid state before evaluation, as it is freed below even when the
        // evaluation fails.
        RValue_SetUndefined(&value);
        Block block = CounterWatch();
        const Bytes bytes = DebuggerClient::CodeBlockBytes(block);
        DebugRequest request(bytes.data(), bytes.size());
        DebugCodeBlock read;
        EXPECT_EQ(read.Read(request), DebugBlockRead::kReady);
        EXPECT_TRUE(read.Evaluate(&value));
        const double n = value.val;
        RValue_Free(&value);
        return n;
    }

    DebuggerClient m_client{[] { Debugger_Update(); }};
    DebuggerCalls m_savedCalls{};
    DebugLinkCalls m_savedLinkCalls{};
    int32_t m_savedPort = 0;
    std::vector<bool> m_limiter;
    static std::vector<bool> s_limiter;
};
std::vector<bool> DebuggerRequestsTest::s_limiter;

TEST_F(DebuggerRequestsTest, StatusCarriesTheQueueOnceAndAppliesItsFlagsBeforeTheProfile) {
    // Logging in during SetUp may already have called the hook, so the list is emptied to leave
    // just the calls made by this test's requests.
    s_limiter.clear();
    Debug_QueueMessage(3, "room %d", 7);
    Debug_CaptureConsoleText("said\n");
    // These polls take the frame-rate samples that the first status must deliver.
    Debugger_Update();
    Debugger_Update();
    const int32_t samples = Debugger_FrameRateSampleCount();
    ASSERT_GT(samples, 0);

    // A batch of two status requests: the first takes the messages, the samples and the output.
    DebuggerReply r = Ask(kDebugCommandBatch, U32s({2, 1, 0xAB, 0, 1, 0xCD, 2}));
    // The request held a count of 2 and then, for each status, the command 1, a token and its
    // flags: 0xAB with flags 0, and 0xCD with flags 2. The sub-replies follow one another, each
    // opened by its command and without a header of its own.
    EXPECT_EQ(r.U32(), 2u);
    EXPECT_EQ(r.U32(), 1u);
    EXPECT_EQ(r.U32(), 0u) << "not paused";
    EXPECT_EQ(r.U32(), 0xABu) << "the token comes back";
    const uint32_t n = r.U32();
    // The count is a range because waiting for the reply polls the link, which can add samples
    // after the number was noted.
    EXPECT_GE(n, uint32_t(samples));
    EXPECT_LE(n, uint32_t(kDebuggerFrameRateSamples));
    for (uint32_t i = 0; i < n; ++i) r.F32();
    EXPECT_EQ(r.S32(), 57) << "fps";
    EXPECT_GT(r.U32(), 0u) << "bytes in use";
    EXPECT_GT(r.U64(), 0u) << "bytes free";
    ASSERT_EQ(r.U16(), 1u);
    EXPECT_EQ(r.U16(), 3u);
    EXPECT_EQ(r.String(), "room 7");
    EXPECT_NE(r.String().find("said\n"), std::string::npos);
    EXPECT_EQ(r.S32(), 0) << "no frame recorded: the profile is its empty form";
    // The second finds everything collected; bit 1 turned the frame limiter off.
    EXPECT_EQ(r.U32(), 1u);
    EXPECT_EQ(r.U32(), 0u);
    EXPECT_EQ(r.U32(), 0xCDu);
    EXPECT_LE(r.U32(), 1u) << "at most the sample its own poll took";
    ASSERT_FALSE(r.Overran());
    // Each status applies its flags: 0 leaves the limiter on, and 2 switches it off. The order of
    // the entries shows that the batch was handled from front to back.
    EXPECT_EQ(s_limiter, (std::vector<bool>{true, false}));
    EXPECT_EQ(Debug_MessageCount(), 0);
}

TEST_F(DebuggerRequestsTest, FlagBitZeroTurnsTheProfilerOnForTheNextStatus) {
    // Reads past each field that comes before the profile and returns what is left, which is the
    // size of the profile in bytes. The request has token 1 and flag bit 0 set.
    const auto profileBytes = [&] {
        DebuggerReply r = Ask(kDebugCommandStatus, U32s({1, 1}));
        r.U32();
        r.U32();
        for (uint32_t i = 0, n = r.U32(); i < n; ++i) r.F32();
        r.S32();
        r.U32();
        r.U64();
        EXPECT_EQ(r.U16(), 0u);
        r.String();
        return r.Left();
    };
    Profiler_Start("", 0);
    // The flag is already set in this request, but no frame has been recorded yet, so the profile
    // is still the 4-byte empty form.
    EXPECT_EQ(profileBytes(), 4u) << "the profiler was off: an s32 0";
    // Plays two frames by hand. The state is applied before each frame begins, so the setting made
    // by the status request is in force when the frame is recorded.
    for (int i = 0; i < 2; ++i) {
        Profiler_ApplyState();
        Profiler_BeginFrame();
        Profiler_EndFrame();
        Profiler_RecordFrame();
    }
    EXPECT_GT(profileBytes(), 4u) << "frames recorded since the profiler went on";
    Profiler_Free();
}

TEST_F(DebuggerRequestsTest, InstancesAreAnsweredByIdAndUnknownOnesWithZero) {
    auto* instance = new CInstance(0.0f, 0.0f, 100007, -1, false);
    // The instance belongs to no room; the id map entry alone is what the request finds it by.
    InstanceIdMap_Add(instance);
    DebuggerReply r = Ask(kDebugCommandInstances, U32s({2, 100007, 4242}));
    // Unregistered and deleted before the checks, because the fatal assertion below would
    // otherwise leave a dangling entry in the map.
    InstanceIdMap_Remove(100007);
    delete instance;
    EXPECT_EQ(r.U32(), 2u);
    EXPECT_EQ(r.U32(), 100007u);
    EXPECT_EQ(r.U32(), 1u);
    // The record follows; the unknown id is the last 8 bytes.
    Bytes rest = r.Take(r.Left());
    ASSERT_GE(rest.size(), 8u);
    // 8 bytes are the id and a 0 for not found. Comparing from the end avoids depending on the
    // length of the first instance's record.
    EXPECT_EQ(Bytes(rest.end() - 8, rest.end()), U32s({4242, 0}));
}

TEST_F(DebuggerRequestsTest, StructsAndArraysAreReadOnlyAtLiveAddresses) {
    YGNodeRef node = FlexPanel_CreateNode(nullptr);
    FlexPanel_SetNodeName(node, "panel");
    RValue description;
    RValue_SetUndefined(&description);
    // A flex panel's description is a convenient live struct: it has a variable called "name"
    // whose value is known.
    FlexPanel_NodeToStructById(FlexPanel_GetNodeId(node), &description);
    ASSERT_EQ(RValue_Kind(&description), VALUE_OBJECT);
    // Borrowed from description, so it stays valid until that value is freed near the end of the
    // test.
    QxObjectBase* live = description.pObj;
    // A readable address that holds no object. Following it would return rubbish and perhaps not
    // crash, so the test must see it answered as unknown.
    int32_t notAnObject = 0;

    DebuggerReply r = Ask(kDebugCommandStructs,
                          Payload({U32s({3}), U64(Address(live)), U64(0), U64(Address(&notAnObject))}));
    EXPECT_EQ(r.U32(), 3u);
    EXPECT_EQ(r.U64(), Address(live));
    EXPECT_EQ(r.U32(), 1u);
    const uint32_t variables = r.U32();
    EXPECT_GE(variables, 1u);
    bool named = false;
    // The overrun check ends the loop early if a wrong count or width has carried the reader past
    // the reply.
    for (uint32_t i = 0; i < variables && !r.Overran(); ++i) {
        const std::string name = r.String();
        const uint32_t kind = r.U32();
        if (kind == VALUE_STRING) {
            const std::string text = r.String();
            named = named || (name == "name" && text == "panel");
        } else {
            SkipValue(r, kind);
        }
    }
    EXPECT_TRUE(named);
    EXPECT_EQ(r.U64(), 0u);
    EXPECT_EQ(r.U32(), 0u) << "null";
    EXPECT_EQ(r.U64(), Address(&notAnObject));
    EXPECT_EQ(r.U32(), 0u) << "an address that is no live object is never read";
    EXPECT_EQ(r.Left(), 0u);

    // A live object of a kind the debugger does not show.
    const int32_t kind = live->m_objectKind;
    live->m_objectKind = OBJECT_KIND_COUNT;
    DebuggerReply hidden = Ask(kDebugCommandStructs, Payload({U32s({1}), U64(Address(live))}));
    // The real kind goes back before anything is checked, since the object is used and freed later
    // on.
    live->m_objectKind = kind;
    hidden.U32();
    hidden.U64();
    EXPECT_EQ(hidden.U32(), 0u);

    RValue array = Undefined();
    array.pArray = Array_Create();
    array.kind = VALUE_ARRAY;
    array.flags = 0;
    RValue two = Real(2.5);
    // Writing index 1 of an empty array also creates item 0. The reply must therefore show a
    // length of 2 with the items 0.0 and 2.5.
    RValue_SetIndexed(&array, &two, nullptr, 1);
    DebuggerReply a =
        Ask(kDebugCommandArrays,
            Payload({U32s({2}), U64(Address(array.pArray)), U32s({0}), U64(Address(live)), U32s({0})}));
    EXPECT_EQ(a.U32(), 2u);
    EXPECT_EQ(a.U64(), Address(array.pArray));
    // Three words follow the address: the array's length, the start index and the number of items
    // sent, here 2, 0 and 2.
    EXPECT_EQ(a.U32(), 2u);
    EXPECT_EQ(a.U32(), 0u);
    EXPECT_EQ(a.U32(), 2u);
    EXPECT_EQ(a.U32(), uint32_t(VALUE_REAL));
    EXPECT_EQ(a.F64(), 0.0);
    EXPECT_EQ(a.U32(), uint32_t(VALUE_REAL));
    EXPECT_EQ(a.F64(), 2.5);
    EXPECT_EQ(a.U64(), Address(live));
    EXPECT_EQ(a.Take(12), U32s({0, 0, 0})) << "a struct is no live array: length 0, no items";
    EXPECT_EQ(a.Left(), 0u);
    RValue_Free(&array);
    RValue_Free(&description);
    FlexPanel_DeleteNode(node, true);
}

TEST_F(DebuggerRequestsTest, DataStructurePagesAndEntries) {
    const int32_t list = TakeHandle(CallDs("ds_list_create", {}), REFTYPE_DS_LIST);
    // 60 entries are more than one page, so the size and the number of entries sent must differ in
    // the reply.
    for (int i = 0; i < 60; ++i) CallDs("ds_list_add", {Real(list), Real(i)});
    DebuggerReply r =
        Ask(kDebugCommandPages, U32s({3, 0, uint32_t(list), 0, 0, uint32_t(list), 0xFFFFFFFFu, 6, 0, 0}));
    // The request held three triples of kind, id and start: the list from 0, the list from
    // 0xFFFFFFFF, which is -1 as a signed number, and kind 6. Each answer begins with its own
    // triple.
    EXPECT_EQ(r.U32(), 3u);
    EXPECT_EQ(r.Take(12), U32s({0, uint32_t(list), 0}));
    EXPECT_EQ(r.U32(), 60u) << "the size";
    EXPECT_EQ(r.U32(), 50u) << "a page of 50 entries";
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(r.U32(), uint32_t(VALUE_REAL));
        EXPECT_EQ(r.F64(), double(i));
    }
    EXPECT_EQ(r.Take(12), U32s({0, uint32_t(list), 0})) << "a negative start reads as 0";
    r.Take(8);
    EXPECT_EQ(r.Take(12), U32s({6, 0, 0})) << "kind 6: its header alone";
    EXPECT_EQ(r.Left(), 0u);

    const int32_t queue = TakeHandle(CallDs("ds_queue_create", {}), REFTYPE_DS_QUEUE);
    for (int i = 0; i < 3; ++i) CallDs("ds_queue_enqueue", {Real(queue), Real(i)});
    // Builds one change request, with the new value last as the raw bits of a double. The reply's
    // single word is 1 when the entry was written and 0 when it was refused.
    const auto set = [&](uint32_t kind, int32_t index, uint32_t position, double value) {
        Bytes payload = U32s({kind, uint32_t(index), position, 0, 0});
        DebuggerClient::PutU64(&payload, std::bit_cast<uint64_t>(value));
        DebuggerReply reply = Ask(kDebugCommandSetEntry, payload);
        return reply.U32();
    };
    // A queue of three has the positions 0 to 2, so 3 is the first one outside.
    EXPECT_EQ(set(3, queue, 3, 1.0), 0u) << "position 3 of a 3-element queue";
    EXPECT_EQ(set(0, list, 5, 77.0), 1u);
    RValue got = CallDs("ds_list_find_value", {Real(list), Real(5)});
    // Read back through the game's own function, which shows that the list itself changed and not
    // just the reply.
    EXPECT_EQ(got.val, 77.0);
    EXPECT_EQ(set(9, list, 5, 1.0), 0u) << "an unknown kind";
    CallDs("ds_list_destroy", {Real(list)});
    CallDs("ds_queue_destroy", {Real(queue)});
}

TEST_F(DebuggerRequestsTest, BufferPages) {
    const int32_t big = Buffer_Create(2500, BUFFER_FIXED, 1);
    const int32_t empty = Buffer_Create(0, BUFFER_GROW, 1);
    IBuffer* b = Buffer_Get(big);
    // Each byte is the low byte of its own offset, so the first byte of a page reveals where the
    // page was taken from.
    for (int32_t i = 0; i < 2500; ++i) b->Data()[i] = uint8_t(i);
    const struct {
        const char* name;
        int32_t id;
        uint32_t page;
        uint32_t offset;
        // A page has 1024 bytes. Page 2 of the 2500-byte buffer starts at 2048 and holds the
        // remaining 2500 - 2048 = 452. Page 9 is brought back to that one, with the same offset
        // and length.
        uint32_t length;
    } cases[] = {
        {"the first page", big, 0, 0, 1024},
        {"the last, short page", big, 2, 2048, 452},
        {"a page beyond the end gives the last", big, 9, 2048, 452},
        {"an empty buffer", empty, 3, 0, 0},
    };
    for (const auto& c : cases) {
        DebuggerReply r = Ask(kDebugCommandBufferPages, U32s({1, uint32_t(c.id), c.page}));
        EXPECT_EQ(r.U32(), 1u);
        EXPECT_EQ(r.U32(), uint32_t(c.id));
        const uint32_t size = r.U32();
        EXPECT_EQ(size, c.id == big ? 2500u : 0u) << c.name;
        r.Take(12); // type, alignment, position
        EXPECT_EQ(r.U32(), c.offset) << c.name;
        EXPECT_EQ(r.U32(), c.length) << c.name;
        const Bytes bytes = r.Take(c.length);
        // The empty buffer gives no bytes, and front() on an empty vector is undefined.
        if (c.length > 0) {
            EXPECT_EQ(bytes.front(), uint8_t(c.offset)) << c.name;
        }
        EXPECT_EQ(r.Left(), 0u) << c.name;
    }
    DebuggerReply missing = Ask(kDebugCommandBufferPages, U32s({1, 999, 0}));
    // An unknown buffer has -1 in the place of its size, and nothing after it.
    EXPECT_EQ(missing.Take(12), U32s({1, 999, 0xFFFFFFFFu}));

    // A request whose bytes lie in a buffer is not answered from that buffer.
    const Bytes packet = DebuggerClient::Packet(kDebugCommandBufferPages, U32s({1, uint32_t(big), 0}));
    // The packet is copied into the buffer it asks about and passed to the handler directly, since
    // a request sent over the socket would not lie in that buffer.
    memcpy(b->Data(), packet.data(), packet.size());
    Buffer_Standard reply(64, BUFFER_GROW, 1);
    ProcessDebugPacket(nullptr, &reply, b->Data(), int32_t(packet.size()));
    DebuggerReply self(Bytes(reply.Data(), reply.Data() + reply.Position()), 12);
    // The answer has the same form as for a missing buffer, although the buffer exists and the
    // request is valid.
    EXPECT_EQ(self.Take(12), U32s({1, uint32_t(big), 0xFFFFFFFFu}));
    Buffer_Free(big);
    Buffer_Free(empty);
}

TEST_F(DebuggerRequestsTest, FlexPanelsAreReadInsideABatchOnly) {
    YGNodeRef node = FlexPanel_CreateNode(nullptr);
    FlexPanel_SetNodeName(node, "menu");
    const int32_t id = FlexPanel_GetNodeId(node);
    YGNodeRef gone = FlexPanel_CreateNode(nullptr);
    const int32_t goneId = FlexPanel_GetNodeId(gone);
    // Deleting the node at once leaves an id that was valid a moment ago, the case of a debugger
    // asking about a panel that has since gone.
    FlexPanel_DeleteNode(gone, true);
    RecordingConsoles consoles;
    Bytes payload = U32s({3, 22, 3});
    // Three ids: a live node, a deleted one, and a number above both.
    for (uint64_t v : {uint64_t(id), uint64_t(goneId), uint64_t(std::max(id, goneId) + 1)})
        DebuggerClient::PutU64(&payload, v);
    // Two more commands complete the batch of three. 23 is unknown, and the keep-alive 15 after it
    // shows whether the batch goes on.
    payload = Payload({payload, U32s({23, 15})});
    DebuggerReply r = Ask(kDebugCommandBatch, payload);
    EXPECT_EQ(r.U32(), 3u);
    EXPECT_EQ(r.U32(), 22u);
    EXPECT_EQ(r.U32(), 3u);
    EXPECT_EQ(r.U64(), uint64_t(id));
    EXPECT_EQ(r.U32(), 1u);
    const uint32_t variables = r.U32();
    EXPECT_GE(variables, 1u);
    EXPECT_EQ(r.String(), "name");
    EXPECT_EQ(r.U32(), uint32_t(VALUE_STRING));
    EXPECT_EQ(r.String(), "menu");
    // Starts at 1 because the first variable, the name, has just been read. The others are
    // skipped, but must be walked to reach the next panel's answer.
    for (uint32_t i = 1; i < variables; ++i) {
        r.String();
        SkipValue(r, r.U32());
    }
    EXPECT_EQ(r.U64(), uint64_t(goneId));
    EXPECT_EQ(r.U32(), 0u) << "a deleted node";
    r.U64();
    EXPECT_EQ(r.U32(), 0u) << "one past the count";
    EXPECT_EQ(r.U32(), 23u) << "an unknown sub-command is echoed and answers nothing";
    EXPECT_EQ(r.Take(8), U32s({15, 0xFFFFFFFFu})) << "the rest of the batch is still answered";
    EXPECT_EQ(r.Left(), 0u);
    EXPECT_EQ(consoles.Count("Debug_ReadCommand: unknown command 23\n"), 1u);

    // The same request sent on its own, outside a batch, is reported as an unknown command and
    // gets no reply.
    ASSERT_TRUE(m_client.Send(kDebugCommandFlexPanels, Payload({U32s({1}), U64(uint64_t(id))})));
    for (int i = 0; i < 200 && consoles.Count("ProcessDebugPacket called with unknown command 22\n") == 0;
         ++i) {
        Debugger_Update();
        Thread_SleepMs(1);
    }
    EXPECT_EQ(consoles.Count("ProcessDebugPacket called with unknown command 22\n"), 1u);
    EXPECT_TRUE(m_client.Read(1, 50).empty());
    FlexPanel_DeleteNode(node, true);
}

TEST_F(DebuggerRequestsTest, ABatchCountBeyondItsBytesEndsTheReplyWithWhatWasWritten) {
    // 1000 ids are claimed while a single word follows. The count is refused before any of it is
    // echoed, so the reply is its bare header.
    DebuggerReply r = Ask(kDebugCommandInstances, U32s({1000, 1}));
    EXPECT_EQ(r.Left(), 0u) << "a count that cannot fit the bytes left writes nothing";
    DebuggerReply batch = Ask(kDebugCommandBatch, U32s({2, 15, 7, 500}));
    // The keep-alive in front is answered in full. Command 7 then claims 500 items with no bytes
    // behind it, so its echo is the last word of the reply.
    EXPECT_EQ(batch.Take(12), U32s({2, 15, 0xFFFFFFFFu}));
    EXPECT_EQ(batch.U32(), 7u);
    EXPECT_EQ(batch.Left(), 0u);
}

TEST_F(DebuggerRequestsTest, WatchesEvaluateOrAnswerUnableToEvaluate) {
    SetCounter(3);
    // The code writes 9 to the counter, and its instructions at offsets 8 and 16 are the two that
    // use a variable. One unknown name must stop the whole block from running, which the counter
    // still being 3 shows later.
    const Block unknown = Watch("writes", {{"counter", {{0, 8}, {0, 16}}}, {"no_such_variable", {{0, 16}}}});
    Block outside = CounterWatch();
    // The last word of the code is ret.v. An instruction patched there would have its operand word
    // just past the end.
    outside.variables[0].places[0].second = uint32_t(outside.bytecode.size()) - 4;
    Block misaligned = CounterWatch();
    // Instructions are 4-byte words, so offset 2 points into the middle of one.
    misaligned.variables[0].places[0].second = 2;
    Block marker = CounterWatch();
    marker.markers = {0};
    const struct {
        const char* name;
        Block block;
        bool evaluates;
    } cases[] = {
        {"a watch of counter", CounterWatch(), true},
        {"an unknown variable name", unknown, false},
        {"a script error inside the watch", Watch("fails", {}), false},
        {"a variable patch past the code", outside, false},
        {"a variable patch off a word", misaligned, false},
        {"a marker patch before the code", marker, false},
    };
    Bytes payload = U32s({uint32_t(std::size(cases))});
    uint32_t id = 40;
    for (const auto& c : cases) {
        // Each watch is an id, counting up from 40, followed by its block. The ids come back in
        // the answers, so a refused watch cannot be mistaken for its neighbour.
        DebuggerClient::PutU32(&payload, id++);
        const Bytes block = DebuggerClient::CodeBlockBytes(c.block);
        payload.insert(payload.end(), block.begin(), block.end());
    }
    // Raised beforehand, because one of the watches causes a script error. Evaluation must leave
    // this flag as it found it, neither clearing it nor depending on it.
    g_ErrorRaised = true;
    const bool suppressed = g_ErrorsSuppressed;
    DebuggerReply r = Ask(kDebugCommandWatches, payload);
    EXPECT_EQ(r.U32(), uint32_t(std::size(cases)));
    id = 40;
    for (const auto& c : cases) {
        EXPECT_EQ(r.U32(), id++) << c.name;
        const uint32_t kind = r.U32();
        if (c.evaluates) {
            EXPECT_EQ(kind, uint32_t(VALUE_REAL)) << c.name;
            EXPECT_EQ(r.F64(), 3.0) << c.name;
        } else {
            // A refused block and a failed run look alike to the debugger: both are answered with
            // the same fixed text.
            EXPECT_EQ(kind, uint32_t(VALUE_STRING)) << c.name;
            EXPECT_EQ(r.String(), kDebugUnableToEvaluate) << c.name;
        }
    }
    EXPECT_EQ(r.Left(), 0u);
    EXPECT_EQ(Counter(), 3.0) << "the block naming an unknown variable never ran (it writes counter)";
    EXPECT_TRUE(g_ErrorRaised) << "the error flag comes back as it was";
    EXPECT_EQ(g_ErrorsSuppressed, suppressed);
}

TEST_F(DebuggerRequestsTest, EvaluationRestoresTheStepWhateverTheRunDoes) {
    // Pretends that a step is pending. Evaluating a block runs the same machine, so without a save
    // and restore it could use up or move the user's step.
    g_DebuggerState.stepMode = 1;
    g_DebuggerState.stepLine = 12;
    const Block fails = Watch("fails", {});
    const Bytes bytes = DebuggerClient::CodeBlockBytes(fails);
    DebugRequest request(bytes.data(), bytes.size());
    DebugCodeBlock block;
    ASSERT_EQ(block.Read(request), DebugBlockRead::kReady);
    RValue value = Undefined();
    EXPECT_FALSE(block.Evaluate(&value));
    EXPECT_EQ(g_DebuggerState.stepMode, 1);
    EXPECT_EQ(g_DebuggerState.stepLine, 12);
    // The evaluation must not leave the machine ignoring bad references once the game runs again.
    EXPECT_FALSE(g_VMIgnoreBadRefs);
    RValue_Free(&value);
    VM_DebugClearStep();
}

// The machine's own evaluation of a condition, through the installed hook, with a recording stop.
int32_t g_stopsAt = 0;
// The counter's value at each stop, so both the number of stops and the moment of each can be
// checked.
std::vector<double> g_stopCounters;
// Reads the counter while the game is stopped and returns 0, which lets it run on without a step.
// It evaluates a block from inside a stop, so the evaluator must work in the middle of a script.
int32_t RecordStop() {
    RValue value = Undefined();
    Block block = CounterWatch();
    const Bytes bytes = DebuggerClient::CodeBlockBytes(block);
    DebugRequest request(bytes.data(), bytes.size());
    DebugCodeBlock read;
    // A stop whose counter cannot be read adds no entry, so an empty list means either no stop or
    // a failed read.
    if (read.Read(request) == DebugBlockRead::kReady && read.Evaluate(&value))
        g_stopCounters.push_back(value.val);
    RValue_Free(&value);
    return 0;
}

TEST_F(DebuggerRequestsTest, AConditionalBreakpointStopsOnlyOnceItsConditionHolds) {
    // The real evaluator is installed here, so the condition takes the full path from the packet
    // through the table to the machine.
    g_DebuggerCalls.readCodeBlock = &DebugLink_ReadCodeBlock;
    g_DebuggerCalls.breakLoop = &RecordStop;
    g_stopCounters.clear();
    const Bytes condition = DebuggerClient::CodeBlockBytes(Watch("cond", {{"counter", {{0, 0}}}}));
    uint32_t* step = StepWords();
    ASSERT_NE(step, nullptr);
    ASSERT_TRUE(m_client.Send(kDebugCommandBreakpoints,
                              DebuggerClient::BreakpointPayload({{Address(step), true, condition}})));
    ASSERT_TRUE(m_client.Send(kDebugCommandKeepAlive));
    ASSERT_EQ(m_client.ReadReply(3000).size(), 16u);
    ASSERT_EQ(VM_BreakpointCount(), 1);
    // Create sets the counter to 0 and the stop comes before the increment, so the five frames see
    // 0, 1, 2, 3 and 4. The condition counter > 3 holds in the fifth alone.
    RunFrames(5);
    // The breakpoint is on Step's first instruction: the counter it reads is the previous frames'.
    EXPECT_EQ(g_stopCounters, (std::vector<double>{4.0}))
        << "stopped at the frame where counter > 3 first held";
}

TEST_F(DebuggerRequestsTest, AConditionThatRunsPastItsBytesIsRefusedAndStopsTheGame) {
    g_DebuggerCalls.readCodeBlock = &DebugLink_ReadCodeBlock;
    g_DebuggerCalls.breakLoop = &RecordStop;
    g_stopCounters.clear();
    Bytes truncated = DebuggerClient::CodeBlockBytes(Watch("cond", {{"counter", {{0, 0}}}}));
    // Removing the last 3 bytes makes the block end before its contents do, so it cannot be read
    // whole.
    truncated.resize(truncated.size() - 3);
    ASSERT_TRUE(m_client.Send(kDebugCommandBreakpoints,
                              DebuggerClient::BreakpointPayload({{Address(StepWords()), true, truncated}})));
    ASSERT_TRUE(m_client.Send(kDebugCommandKeepAlive));
    ASSERT_EQ(m_client.ReadReply(3000).size(), 16u);
    RunFrames(1);
    // The counter is 0 here, so an evaluated counter > 3 would have let the game go on. The stop
    // can come only from the refusal.
    EXPECT_EQ(g_stopCounters, (std::vector<double>{0.0})) << "the first Step stops";
}

TEST_F(DebuggerRequestsTest, AConditionStopsTheGameWhenItHoldsOrCannotBeEvaluated) {
    g_DebuggerCalls.readCodeBlock = &DebugLink_ReadCodeBlock;
    g_DebuggerCalls.breakLoop = &RecordStop;
    Bytes truncated = DebuggerClient::CodeBlockBytes(Watch("one", {}));
    truncated.resize(truncated.size() - 3);
    const struct {
        const char* name;
        Bytes condition;
        // False for one case alone, a condition that was evaluated and found false. In doubt the
        // game stops, so a faulty condition does not hide a breakpoint.
        bool stops;
    } cases[] = {
        {"a condition that evaluates to 0", DebuggerClient::CodeBlockBytes(Watch("zero", {})), false},
        {"a condition that evaluates to 1", DebuggerClient::CodeBlockBytes(Watch("one", {})), true},
        {"no condition", {}, true},
        {"a script error in the condition", DebuggerClient::CodeBlockBytes(Watch("fails", {})), true},
        {"an unknown variable in the condition",
         DebuggerClient::CodeBlockBytes(Watch("watch", {{"no_such_variable", {{0, 0}}}})), true},
        {"a condition that runs past its bytes", truncated, true},
    };
    for (const auto& c : cases) {
        g_stopCounters.clear();
        // Cleared before the unload, because the breakpoint sits in the bytecode that is about to
        // go.
        Debugger_ClearBreakpoints();
        // Each case runs a freshly loaded game.
        UnloadGame();
        Load(kGame);
        // Built after the load, so that StepWords gives the address in the new bytecode.
        const Bytes breakpoint =
            DebuggerClient::BreakpointPayload({{Address(StepWords()), true, c.condition}});
        ASSERT_TRUE(m_client.Send(kDebugCommandBreakpoints, breakpoint)) << c.name;
        ASSERT_TRUE(m_client.Send(kDebugCommandKeepAlive));
        ASSERT_EQ(m_client.ReadReply(3000).size(), 16u) << c.name;
        ASSERT_EQ(VM_BreakpointCount(), 1) << c.name;
        RunFrames(2);
        // Two frames run Step twice, and the breakpoint is on its first instruction.
        EXPECT_EQ(g_stopCounters.size(), c.stops ? 2u : 0u) << c.name << ": once a frame, or never";
    }
}

TEST_F(DebuggerRequestsTest, AWatchRunningPastItsRequestIsRefusedWhole) {
    SetCounter(42);
    const Bytes good = DebuggerClient::CodeBlockBytes(CounterWatch());
    // The bytecode's length word says more bytes than the request holds.
    Bytes pastTheEnd = good;
    // A block begins with its expression: a 4-byte length, the characters and a NUL. For "watch"
    // that is 4 + 5 + 1, so the length word of the bytecode is at 10.
    const size_t lengthAt = 4 + CounterWatch().expression.size() + 1;
    // Together with the next line this sets the low bytes of a little-endian length to 0x10F0,
    // which is 4336 bytes and far more than the request has.
    pastTheEnd[lengthAt] = 0xF0;
    pastTheEnd[lengthAt + 1] = 0x10;
    const Bytes oneGood = Payload({U32s({1, 7}), good});
    const Bytes oneRefused = Payload({U32s({1, 7}), pastTheEnd});
    // The first watch is valid and could be answered. It stands before the bad one to show that
    // its result is dropped as well and does not go out as half a reply.
    const Bytes goodThenRefused = Payload({U32s({2, 7}), good, U32s({8}), pastTheEnd});

    // The valid edge: a block that ends exactly where the request ends is answered.
    DebuggerReply answered = Ask(kDebugCommandWatches, oneGood);
    EXPECT_EQ(answered.Take(12), U32s({1, 7, uint32_t(VALUE_REAL)}));
    EXPECT_EQ(answered.F64(), 42.0);
    EXPECT_EQ(answered.Left(), 0u);

    for (const Bytes& payload : {oneRefused, goodThenRefused}) {
        DebuggerReply refused = Ask(kDebugCommandWatches, payload);
        EXPECT_EQ(refused.Left(), 0u) << "nothing beyond the reply's header, no count of watches";
    }
    // Inside a batch the refused watches write nothing after their command's echo, and the batch
    // ends there (nothing is left to read the next command from).
    DebuggerReply batch =
        Ask(kDebugCommandBatch,
            Payload({U32s({2, kDebugCommandWatches}), oneRefused, U32s({kDebugCommandKeepAlive})}));
    EXPECT_EQ(batch.Take(8), U32s({2, kDebugCommandWatches}));
    EXPECT_EQ(batch.Left(), 0u);
    EXPECT_EQ(Counter(), 42.0);
}

TEST_F(DebuggerRequestsTest, TheServerTakesOneDebuggerAtATime) {
    g_DebuggerCalls.readCodeBlock = &DebugLink_ReadCodeBlock;
    g_DebuggerCalls.breakLoop = &RecordStop;
    g_stopCounters.clear();
    SetCounter(42);
    ASSERT_TRUE(m_client.Send(kDebugCommandBreakpoints,
                              DebuggerClient::BreakpointPayload({{Address(StepWords()), true, {}}})));
    ASSERT_TRUE(m_client.Send(kDebugCommandKeepAlive));
    ASSERT_EQ(m_client.ReadReply(3000).size(), 16u);
    // Noted now, because the second client and the later reconnection both use the same listener.
    const int32_t port = g_DebuggerServer->server.m_listener->m_port;

    RecordingConsoles consoles;
    {
        // A second debugger is refused before any greeting, and closed.
        DebuggerClient second([] { Debugger_Update(); });
        // Open and not Connect, since a login would wait for a greeting that a refused client does
        // not get.
        ASSERT_TRUE(second.Open(port));
        const Bytes bye = second.Read(6, 3000);
        EXPECT_EQ(std::string(bye.begin(), bye.end()), "MV:BYE");
        EXPECT_TRUE(second.WaitClosed(3000));
        // Whatever it sends after (a login, a pause) reaches nothing, nor does its leaving.
        second.SendRaw(kAnswerBytes);
        // The results of these two sends are ignored: the other end has closed the connection, so
        // they may fail or succeed.
        second.SendRaw(DebuggerClient::Packet(kDebugCommandPause, {}));
    }
    // Extra polls give any stray bytes, or the second client's departure, the chance to do harm
    // before the state is checked.
    for (int i = 0; i < 20; ++i) Debugger_Update();
    EXPECT_EQ(consoles.Count("Client Refused: "), 1u) << consoles.Text();
    EXPECT_EQ(consoles.Count("Debugger disconnected\n"), 0u) << consoles.Text();
    EXPECT_TRUE(Debugger_IsConnected());
    EXPECT_FALSE(g_DebugLinkState.paused);
    // A departing debugger takes its breakpoints along, so the one still here shows that the
    // second client's exit was not taken for the first one's.
    EXPECT_EQ(VM_BreakpointCount(), 1);

    // The first debugger's watch and breakpoint still work.
    const Bytes watch = Payload({U32s({1, 5}), DebuggerClient::CodeBlockBytes(CounterWatch())});
    DebuggerReply r = Ask(kDebugCommandWatches, watch);
    EXPECT_EQ(r.Take(12), U32s({1, 5, uint32_t(VALUE_REAL)}));
    EXPECT_EQ(r.F64(), 42.0);
    RunFrames(1);
    EXPECT_EQ(g_stopCounters.size(), 1u) << "the breakpoint stops the game";

    // Once the first has left, the next debugger is taken.
    m_client.Close();
    // The server must have seen the first client go before the next login, or that login would be
    // refused too.
    for (int i = 0; i < 2000 && Debugger_IsConnected(); ++i) {
        Debugger_Update();
        Thread_SleepMs(1);
    }
    ASSERT_FALSE(Debugger_IsConnected());
    ASSERT_TRUE(m_client.Connect(port));
    EXPECT_TRUE(Debugger_IsConnected());
}

TEST_F(DebuggerRequestsTest, CodeBlocksRunOnlyForALoggedInDebugger) {
    SetCounter(0);
    const Bytes bytes = DebuggerClient::CodeBlockBytes(CounterWatch());
    // -1 is a value the counter does not have here, so it shows whether the call wrote a result.
    double value = -1;
    EXPECT_TRUE(DebugLink_ReadCodeBlock(bytes.data(), int32_t(bytes.size()), &value));
    EXPECT_EQ(value, 0.0);
    g_DebuggerState.attached = false;
    value = -1;
    EXPECT_FALSE(DebugLink_ReadCodeBlock(bytes.data(), int32_t(bytes.size()), &value));
    // A refused call leaves the output untouched as well as returning false.
    EXPECT_EQ(value, -1.0);
    g_DebuggerState.attached = true;
}

} // namespace debuggerrequests_test
