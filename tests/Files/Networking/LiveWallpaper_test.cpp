// The live-wallpaper link against a host of the test (a loopback listener) on the runner clock the
// test moves, its builtins and variables, and the configuration helpers.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Networking/LiveWallpaper.h"
#include "Files/Networking/qxSocket.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Support/Json.h"
#include "Files/Value/RValue.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "support/BuiltinCall.h"
#include "support/CaptureStdout.h"
#include "support/LoopbackServers.h"
#include "support/LoopbackSockets.h"
#include "support/RecordingConsoles.h"
#include "support/ScriptErrors.h"
#include "support/TestClock.h"
#include "support/ValueMakers.h"

namespace {

// Empties the table of built-in variables and registers just the wallpaper rows, so the tests can
// rely on exact counts and indices.
class WallpaperVariablesTest : public ::testing::Test {
protected:
    void SetUp() override {
        Variable_BuiltIn_Clear();
        Wallpaper_Variables_Register();
    }
    void TearDown() override { GlobalVars_Free(); }
};

TEST_F(WallpaperVariablesTest, BothRowsAreReadOnlyNoticesThatLeaveTheValueUnset) {
    ASSERT_EQ(g_BuiltinVariableCount, 2);
    for (const char* name : {"wallpaper_config", "wallpaper_subscription_data"}) {
        int32_t index = Variable_BuiltIn_Find(name);
        ASSERT_GE(index, 0) << name;
        RValue out;
        // Starts as a real, so finding VALUE_UNSET afterwards proves that the getter wrote to it.
        // The getter still returns true, although it has no value to give.
        RValue_SetReal(&out, 1.0);
        CaptureStdout capture;
        EXPECT_TRUE(Variable_BuiltIn_Get(nullptr, index, ARRAY_INDEX_NONE, &out)) << name;
        // Finish ends the capture before the later checks run, so that what gtest prints about
        // them isn't swallowed.
        EXPECT_EQ(capture.Finish(), "LiveWallpaper is not supported on the current platform!\n") << name;
        EXPECT_EQ(out.kind, VALUE_UNSET) << name;
        EXPECT_FALSE(g_BuiltinVariables[index].m_settable) << name;
        EXPECT_FALSE(Variable_BuiltIn_Set(nullptr, index, ARRAY_INDEX_NONE, &out)) << name;
    }
    // Holds because the table was emptied first: the first row registered gets index 0.
    EXPECT_EQ(Variable_BuiltIn_Find("wallpaper_config"), 0);
}

// ---- the link to the wallpaper host ----

int64_t g_clockMicros = 0;
// The clock is installed as a plain function pointer, which can't carry state, so the time lives
// in a global that the tests move.
int64_t TestMicros() {
    return g_clockMicros;
}

// Builds a frame as it travels on the link: the text's length as four bytes, lowest first, then
// the text. The length doesn't count its own four bytes: the 16 characters of the ping give 10 00
// 00 00 in hex, and a frame of 20 bytes.
Bytes Frame(const std::string& text) {
    const uint32_t n = uint32_t(text.size());
    Bytes bytes(4 + text.size());
    for (int i = 0; i < 4; ++i) bytes[size_t(i)] = uint8_t(n >> (8 * i));
    std::copy(text.begin(), text.end(), bytes.begin() + 4);
    return bytes;
}

// Puts several frames into one run of bytes, so a test can send them in one write or cut them
// wherever it likes.
Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Compared byte for byte with what the manager sends, so even the space after the colon matters.
const Bytes kPingFrame = Frame("{\"type\": \"ping\"}");

// Counts the bytes that could be read now, without taking them. The result is 0 both for a quiet
// connection and for one the other side has closed, so tests that need to tell these apart call
// recv as well.
int Waiting(int fd) {
    int n = 0;
    ioctl(fd, FIONREAD, &n);
    return n;
}

// The lines the console got that name processed messages, in order.
std::vector<std::string> ProcessedLines(const RecordingConsole& console) {
    std::vector<std::string> lines;
    for (const std::string& w : console.Writes())
        if (w.rfind("NetworkManager::Process, processing message", 0) == 0) lines.push_back(w);
    return lines;
}

// The size printed is that of the text alone, without the four length bytes.
std::string Processed(const std::string& text) {
    return "NetworkManager::Process, processing message of " + std::to_string(text.size()) + " bytes: " + text + ".\n";
}

// A manager made as start-up makes one, then pointed at a listener of the test on the runner clock the
// test moves.
class WallpaperLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before the clock is installed, because runner time counts from this start: one
        // period later the tests find lastPing equal to a single period, not to the start plus a
        // period.
        g_clockMicros = 1000000000;
        TestClock_Install(&TestMicros);
        m_manager = NetworkManager_Create();
        // Whatever the default port held, the test's host is the listener.
        m_manager->Disconnect();
        m_manager->port = m_listener.port;
        // Makes the first ping due exactly one period after runner time 0, whatever the manager
        // did while it was being created.
        m_manager->lastPing = 0;
    }
    void TearDown() override {
        // The fixture owns the manager it got from NetworkManager_Create. The listener is a
        // member, so it is still open at this point.
        delete m_manager;
        TestClock_Remove();
    }
    static void Advance(int64_t micros) { g_clockMicros += micros; }
    // The host's end of the connection the manager made.
    ScopedFd Accept() {
        // Waits two seconds at most. Calling accept directly would hang the test if the manager
        // never connected; this way the caller gets an empty descriptor and fails its check.
        pollfd p{m_listener.fd.Get(), POLLIN, 0};
        if (poll(&p, 1, 2000) != 1) return ScopedFd();
        return ScopedFd(accept(m_listener.fd.Get(), nullptr, nullptr));
    }
    // Connects through the first ping and returns the host's end, the ping read.
    ScopedFd Connected() {
        // A whole period makes a ping due, and sending it is what opens the connection. Reading
        // the ping here leaves the host's end empty, and as Deliver doesn't move the clock, no
        // other ping gets mixed into a test's bytes.
        Advance(kWallpaperPingPeriod);
        m_manager->Process();
        ScopedFd host = Accept();
        EXPECT_GE(host.Get(), 0);
        EXPECT_EQ(ReadFor(host.Get(), kPingFrame.size(), 2000), kPingFrame);
        return host;
    }
    // Writes the bytes as the host and steps once they have all arrived.
    void Deliver(int host, const Bytes& bytes) {
        // A fatal assertion here leaves only Deliver, not the test that called it.
        ASSERT_NE(m_manager->socket, nullptr);
        const int32_t before = m_manager->socket->BytesAvailable();
        ASSERT_TRUE(WriteAll(host, bytes));
        // Loopback may hand over a write in parts. Waiting for the old count plus the new bytes
        // makes sure the single step below finds them all, so a test knows what each step had to
        // work with.
        ASSERT_TRUE(WaitReadable(m_manager->socket->m_socket, before + int32_t(bytes.size()), 2000));
        m_manager->Process();
    }

    LoopbackListener m_listener{false};
    NetworkManager* m_manager = nullptr;
};

TEST_F(WallpaperLinkTest, TheManagerStartsWithItsDefaults) {
    // Constructed directly, not through NetworkManager_Create, so these are the constructor's own
    // values, without the fixture's changes to port and lastPing.
    NetworkManager fresh;
    EXPECT_EQ(fresh.socket, nullptr);
    EXPECT_EQ(fresh.bufferSize, 65536);
    EXPECT_EQ(fresh.lastPing, 0);
    EXPECT_EQ(fresh.host, "127.0.0.1");
    EXPECT_EQ(fresh.port, 38183);
    EXPECT_EQ(fresh.pingPeriod, 10000000);
}

TEST_F(WallpaperLinkTest, TheHostGetsOnePingAPeriodOnTheRunnerClock) {
    m_manager->Process();
    EXPECT_EQ(m_manager->socket, nullptr) << "no period has passed since time 0";
    // One microsecond short of the period. With the single one added below, this pins the limit: a
    // ping is due when exactly one period has passed, and until then there isn't even a
    // connection.
    Advance(kWallpaperPingPeriod - 1);
    m_manager->Process();
    EXPECT_EQ(m_manager->socket, nullptr);

    Advance(1);
    m_manager->Process();
    ScopedFd host = Accept();
    ASSERT_GE(host.Get(), 0);
    EXPECT_EQ(ReadFor(host.Get(), kPingFrame.size(), 2000), kPingFrame);
    EXPECT_EQ(m_manager->lastPing, kWallpaperPingPeriod);

    Advance(kWallpaperPingPeriod / 2);
    // The next ping arrives at the same host end, so the connection is kept between pings and not
    // made anew.
    m_manager->Process();
    EXPECT_EQ(Waiting(host.Get()), 0) << "half a period sends nothing";
    Advance(kWallpaperPingPeriod / 2);
    m_manager->Process();
    EXPECT_EQ(ReadFor(host.Get(), kPingFrame.size(), 2000), kPingFrame);
    EXPECT_EQ(Waiting(host.Get()), 0) << "one ping a period";
    EXPECT_EQ(m_manager->lastPing, 2 * kWallpaperPingPeriod);
}

TEST_F(WallpaperLinkTest, FramesOfOneWriteAreProcessedInOrderAndAnUnfinishedLastOneWaitsForItsRest) {
    ScopedFd host = Connected();
    const std::string first = "{\"type\": \"first\"}";
    const std::string second = "{\"type\": \"second\", \"value\": 2}";
    const std::string third = "{\"type\": \"third\"}";
    const Bytes last = Frame(third);
    RecordingSlot main(g_MainConsole);
    // The cut at 7 leaves the third frame with its four length bytes and three characters of its
    // text.
    Deliver(host.Get(), Join({Frame(first), Frame(second), Bytes(last.begin(), last.begin() + 7)}));
    EXPECT_EQ(ProcessedLines(main), std::vector<std::string>({Processed(first), Processed(second)}));
    // The count is of raw bytes, taken before they are split into frames: two length words (8),
    // texts of 17 and 30, and the 7 of the unfinished frame give 62.
    const std::string read = "NetworkManager::Process, read " + std::to_string(8 + first.size() + second.size() + 7) +
                             " bytes.\n";
    EXPECT_EQ(main.Writes().front(), read);

    // The kept bytes lead the next step's: the frame is whole then.
    main.Clear();
    // Sends the other 14 of the frame's 21 bytes. The line expected below holds the whole text, so
    // the three characters from the step before must have been kept.
    Deliver(host.Get(), Bytes(last.begin() + 7, last.end()));
    EXPECT_EQ(ProcessedLines(main), std::vector<std::string>({Processed(third)}));
    EXPECT_EQ(Waiting(host.Get()), 0);
    EXPECT_NE(m_manager->socket, nullptr);
}

// However the host's bytes are cut into steps (inside a length word, at its end, inside a text, at a
// frame's end), every frame is taken whole, once, in order.
TEST_F(WallpaperLinkTest, AFrameSplitAcrossStepsIsAssembled) {
    const std::string first = "{\"type\": \"first\", \"value\": \"one\"}";
    const std::string second = "{\"type\": \"second\"}";
    const Bytes stream = Join({Frame(first), Frame(second)});
    // The first text has 33 characters, so its frame ends at byte 37 of a stream of 59.
    const size_t firstEnd = 4 + first.size();
    const struct {
        const char* name;
        std::vector<size_t> cuts; // offsets into the stream where a step's bytes end
    } cases[] = {
        {"inside the first length word", {1}},
        {"after each byte of the length word", {1, 2, 3}},
        {"at the end of the length word", {4}},
        {"inside the first text", {10}},
        {"inside the length word, then inside the text", {2, 9, firstEnd - 1}},
        {"at the frame's end, then inside the second length word", {firstEnd, firstEnd + 3}},
        {"inside the first text, then inside the second length word", {12, firstEnd + 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs its own connection. With the old one still open, Connected would send
        // its ping there and Accept would find nobody.
        m_manager->Disconnect();
        ScopedFd host = Connected();
        ASSERT_GE(host.Get(), 0);
        RecordingSlot main(g_MainConsole);
        size_t from = 0;
        std::vector<size_t> ends = c.cuts;
        // The last step takes the rest of the stream. For the cuts 37 and 40 the steps end at 37,
        // 40 and 59: the first message appears after step one, nothing new after step two, the
        // second message after step three.
        ends.push_back(stream.size());
        for (size_t end : ends) {
            const std::vector<std::string> before = ProcessedLines(main);
            Deliver(host.Get(), Bytes(stream.begin() + std::ptrdiff_t(from), stream.begin() + std::ptrdiff_t(end)));
            // A frame is processed in the step that completes it, not before.
            std::vector<std::string> expected;
            // The recorder isn't cleared between steps, so the expected list is everything
            // processed so far, which also catches a frame that is processed twice.
            if (end >= firstEnd) expected.push_back(Processed(first));
            if (end == stream.size()) expected.push_back(Processed(second));
            EXPECT_EQ(ProcessedLines(main), expected) << "after the step ending at byte " << end;
            from = end;
        }
        EXPECT_NE(m_manager->socket, nullptr);
    }
}

// A connection made again starts at a frame's start: what the old one left unfinished goes with it.
TEST_F(WallpaperLinkTest, AnUnfinishedFrameGoesWithItsConnection) {
    ScopedFd host = Connected();
    // Announces 100 bytes and brings three. Had these been kept, the 21 bytes of the next frame
    // would count towards the missing 97, and nothing would be processed below.
    const Bytes unfinished = {100, 0, 0, 0, '{', '"', 't'};
    Deliver(host.Get(), unfinished);
    m_manager->Disconnect();
    ScopedFd again = Connected();
    ASSERT_GE(again.Get(), 0);
    const std::string text = "{\"type\": \"fresh\"}";
    RecordingSlot main(g_MainConsole);
    Deliver(again.Get(), Frame(text));
    EXPECT_EQ(ProcessedLines(main), std::vector<std::string>({Processed(text)}));
}

// The largest frame the format allows, sent in pieces over many steps, is processed whole; a length
// word announcing one byte more disconnects, even when it arrives in two steps, before any of its text
// is kept.
TEST_F(WallpaperLinkTest, TheLargestFrameIsAssembledAndALargerOneDisconnects) {
    ScopedFd host = Connected();
    const std::string head = "{\"type\": \"large\", \"value\": \"";
    // The 2 leaves room for the closing quote and brace, so the text is exactly as long as the
    // limit. The limit is on the text; the frame is four bytes longer.
    std::string text = head + std::string(kWallpaperMaxFrame - head.size() - 2, 'x') + "\"}";
    ASSERT_EQ(text.size(), size_t(kWallpaperMaxFrame));
    const Bytes frame = Frame(text);
    RecordingSlot main(g_MainConsole);
    // The frame of 1048580 bytes goes out in 27 pieces, the last one shorter.
    constexpr size_t kPiece = 40000;
    size_t steps = 0;
    for (size_t at = 0; at < frame.size(); at += kPiece, ++steps) {
        // Checked before each piece goes out, so it covers every step except the last, the one
        // that completes the frame.
        EXPECT_EQ(main.Count("NetworkManager::Process, processing message"), 0u) << "at byte " << at;
        const size_t end = std::min(frame.size(), at + kPiece);
        Deliver(host.Get(), Bytes(frame.begin() + std::ptrdiff_t(at), frame.begin() + std::ptrdiff_t(end)));
    }
    EXPECT_GT(steps, 2u);
    EXPECT_EQ(main.Count("NetworkManager::Process, processing message of " + std::to_string(kWallpaperMaxFrame) +
                         " bytes: {\"type\": \"large\""),
              1u);
    EXPECT_NE(m_manager->socket, nullptr);

    main.Clear();
    // The two low bytes of the length. With the next two they read 0x00100001, which is 1048577,
    // one more than the limit.
    Deliver(host.Get(), {0x01, 0x00});
    EXPECT_NE(m_manager->socket, nullptr) << "half a length word says nothing yet";
    Deliver(host.Get(), {0x10, 0x00, '{'});
    EXPECT_EQ(m_manager->socket, nullptr);
    EXPECT_EQ(main.Count("NetworkManager::Process, message of 1048577 bytes is too large, disconnecting.\n"), 1u)
        << main.Text();
    uint8_t byte = 0;
    EXPECT_EQ(ReadFor(host.Get(), 1, 2000).size(), 0u);
    // A return of 0 means the stream has ended. On an open connection without data, MSG_DONTWAIT
    // would make recv return -1.
    EXPECT_EQ(recv(host.Get(), &byte, 1, MSG_DONTWAIT), 0) << "the host sees the connection end";
}

TEST_F(WallpaperLinkTest, TheHostsMessageTypesChangeNothingAndSendNothing) {
    ScopedFd host = Connected();
    // Besides the types with a known name, the list has an unknown type, a message without a type
    // and one whose type is a number.
    const std::vector<std::string> messages = {
        "{\"type\": \"config_update\", \"value\": {\"speed\": 3}}",
        "{\"type\": \"config_reset\"}",
        "{\"type\": \"connected\", \"value\": {\"speed\": 4}}",
        "{\"type\": \"subscription_data\", \"value\": {\"cpu\": 0.5}}",
        "{\"type\": \"no_such_type\", \"value\": 1}",
        "{\"value\": 1}",
        "{\"type\": 7}",
    };
    Bytes all;
    std::vector<std::string> expected;
    for (const std::string& m : messages) {
        const Bytes frame = Frame(m);
        all.insert(all.end(), frame.begin(), frame.end());
        expected.push_back(Processed(m));
    }
    RecordingSlot main(g_MainConsole);
    // Delivered inside the capture, so an error raised while a message is processed shows up as a
    // value here; nullopt means there was none.
    std::optional<std::string> error = CaptureScriptError([&] { Deliver(host.Get(), all); });
    EXPECT_EQ(error, std::nullopt);
    EXPECT_EQ(ProcessedLines(main), expected);
    for (const std::string& w : main.Writes())
        EXPECT_EQ(w.rfind("NetworkManager::Process, ", 0), 0u) << "nothing else is printed: " << w;
    EXPECT_EQ(Waiting(host.Get()), 0) << "nothing goes back to the host";
    EXPECT_NE(m_manager->socket, nullptr);
}

TEST_F(WallpaperLinkTest, MessagesThatAreNotJsonObjectsArePrintedAndDropped) {
    ScopedFd host = Connected();
    const std::string valid = "{\"type\": \"config_update\"}";
    RecordingSlot main(g_MainConsole);
    std::optional<std::string> error = CaptureScriptError([&] {
        // The empty text is a complete frame too, just four zero bytes, and it reaches the parser
        // like the others.
        Deliver(host.Get(), Join({Frame("not json"), Frame("[1, 2, 3]"), Frame("\"text\""), Frame(""), Frame(valid)}));
    });
    EXPECT_EQ(error, std::nullopt) << "the host's data never raises";
    // "not json" and the empty text fail to parse. The array and the string are valid JSON but not
    // objects, so they get the other message, two of each.
    EXPECT_EQ(main.Count("JSON parse error of packet.\n"), 2u) << main.Text();
    EXPECT_EQ(main.Count("Unsupported structure of packet.\n"), 2u) << main.Text();
    // The valid frame comes last, so it shows that a dropped message costs only its own bytes and
    // the next frame is still found.
    EXPECT_EQ(ProcessedLines(main).back(), Processed(valid));
    EXPECT_NE(m_manager->socket, nullptr);
}

TEST_F(WallpaperLinkTest, ALengthAboveOneMebibyteDisconnects) {
    ScopedFd host = Connected();
    RecordingSlot main(g_MainConsole);
    // Announcing exactly the most is allowed (the frame is unfinished, so its bytes wait for the rest).
    Deliver(host.Get(), {0x00, 0x00, 0x10, 0x00, '{'});
    EXPECT_NE(m_manager->socket, nullptr);
    EXPECT_EQ(ProcessedLines(main).size(), 0u);
    m_manager->Disconnect();
    host = Connected();
    Deliver(host.Get(), {0x01, 0x00, 0x10, 0x00, '{'});
    EXPECT_EQ(m_manager->socket, nullptr);
    EXPECT_EQ(ReadFor(host.Get(), 1, 2000).size(), 0u);
    EXPECT_EQ(Waiting(host.Get()), 0);
    uint8_t byte = 0;
    EXPECT_EQ(recv(host.Get(), &byte, 1, MSG_DONTWAIT), 0) << "the host sees the connection end";
    // A huge word (the top bit set) is the same.
    ScopedFd again = Connected();
    // Read as a signed number this word is -1, which would slip under a plain comparison with the
    // limit, so it gets a case of its own.
    Deliver(again.Get(), {0xFF, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ(m_manager->socket, nullptr);
}

// Room for more than two steps' worth of bytes on both ends, so the flood is there to be read at once.
void WidenBuffers(int receiving, int sending) {
    const int size = 4 * kWallpaperMaxStepRead;
    // The FORCE options can go beyond the system's maximum buffer size but need a privilege.
    // Without it the plain options are used, which the system caps, so the wanted room isn't
    // certain and the test checks that the flood really arrived.
    if (setsockopt(receiving, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
        setsockopt(receiving, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    if (setsockopt(sending, SOL_SOCKET, SO_SNDBUFFORCE, &size, sizeof size) != 0)
        setsockopt(sending, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
}

TEST_F(WallpaperLinkTest, AFloodingHostCannotHoldTheStep) {
    ScopedFd host = Connected();
    WidenBuffers(m_manager->socket->m_socket, host.Get());
    // Small complete frames, far more than a step takes, written while the step reads.
    const Bytes frame = Frame("{\"type\": \"flood\"}");
    Bytes flood;
    while (flood.size() < size_t(3 * kWallpaperMaxStepRead)) flood.insert(flood.end(), frame.begin(), frame.end());
    std::atomic<bool> stop{false};
    // The flood is sent from a second thread because the buffers may not hold all of it, and a
    // write that waits for room would hold up the very thread that has to read.
    std::thread writer([&] {
        size_t done = 0;
        while (!stop && done < flood.size()) {
            // MSG_DONTWAIT returns at once when the buffer is full, so the loop gets to look at
            // stop. MSG_NOSIGNAL makes a send after Disconnect fail with an error instead of
            // killing the process with SIGPIPE.
            const ssize_t n = send(host.Get(), flood.data() + done, flood.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                done += size_t(n);
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                break;
            } else {
                // Waits for room for 10 ms at most, so the thread soon notices stop even if nobody
                // reads any more.
                pollfd p{host.Get(), POLLOUT, 0};
                poll(&p, 1, 10);
            }
        }
    });
    // With two steps' worth waiting before the step begins, it can't end because the socket ran
    // dry; what stops it has to be its own limit.
    const bool flooded = WaitReadable(m_manager->socket->m_socket, 2 * kWallpaperMaxStepRead, 5000);
    RecordingSlot main(g_MainConsole);
    if (flooded) m_manager->Process();
    int64_t total = 0;
    // Adds up all the read lines, since one step may read in several goes and print a line for
    // each.
    for (const std::string& w : main.Writes()) {
        int n = 0;
        if (sscanf(w.c_str(), "NetworkManager::Process, read %d bytes.", &n) == 1 && n > 0) total += n;
    }
    // The thread has to be joined before the first fatal assertion: if the test returned with it
    // still joinable, the std::thread destructor would end the whole process. Stopping it and
    // disconnecting make the join quick.
    stop = true;
    m_manager->Disconnect();
    writer.join();
    ASSERT_TRUE(flooded) << "two steps' worth of bytes never waited at once";
    EXPECT_EQ(total, int64_t(kWallpaperMaxStepRead)) << "the step stops at its limit with more waiting";
    EXPECT_GT(ProcessedLines(main).size(), 0u);
}

TEST_F(WallpaperLinkTest, AMessageLongerThanTheBufferGoesInOneFrame) {
    ScopedFd host = Connected();
    // Ten bytes more than the manager's buffer. Send isn't given JSON here, so the text goes out
    // as it is.
    const std::string text(m_manager->bufferSize + 10, 'x');
    const Bytes expected = Frame(text);
    std::vector<uint8_t> got;
    // Reads at the same time as Send writes, so a message too big for the socket buffers can't
    // block it. The result may be looked at only after the join.
    std::thread reader([&] { got = ReadFor(host.Get(), expected.size(), 5000); });
    // The value returned counts the whole frame, so it is four more than the length passed in.
    EXPECT_EQ(m_manager->Send(text.c_str(), int32_t(text.size())), int32_t(expected.size()));
    reader.join();
    EXPECT_EQ(got, expected);
}

TEST_F(WallpaperLinkTest, WithoutAHostEachPeriodPrintsTheAttemptAndItsFailure) {
    int32_t closed = 0;
    {
        // The listener lives only inside this block. Closing it leaves a port number that was
        // valid a moment ago and has nobody listening.
        LoopbackListener gone(false);
        closed = gone.port;
    }
    m_manager->port = closed;
    RecordingSlot main(g_MainConsole);
    for (int period = 1; period <= 2; ++period) {
        SCOPED_TRACE(period);
        Advance(kWallpaperPingPeriod);
        m_manager->Process();
        EXPECT_EQ(m_manager->socket, nullptr);
        EXPECT_EQ(main.Count("Connecting to 127.0.0.1:" + std::to_string(closed) + "...\n"), size_t(period));
        // The failure may show up while connecting or while sending the ping, each with its own
        // message. The sum has to grow by exactly one per period, whichever it is.
        EXPECT_EQ(main.Count("Error sending packet. Error code: -1!\n") +
                      main.Count("Error connecting socket to 127.0.0.1:" + std::to_string(closed)),
                  size_t(period))
            << main.Text();
        // A second step at the same time tries nothing, so a failed attempt uses up its period
        // just as a ping that was sent does.
        m_manager->Process();
        EXPECT_EQ(main.Count("Connecting to"), size_t(period)) << "one attempt a period";
    }
}

TEST_F(WallpaperLinkTest, TheFrameCallsTheGlobalManagersStep) {
    NetworkManager_CreateGlobal();
    NetworkManager* global = NetworkManager_Get();
    ASSERT_NE(global, nullptr);
    NetworkManager_CreateGlobal();
    EXPECT_EQ(NetworkManager_Get(), global) << "made once";
    // The global manager may have connected or pinged by itself, so it gets the same treatment as
    // the fixture's own: disconnected, pointed at the listener, counting from 0.
    global->Disconnect();
    global->port = m_listener.port;
    global->lastPing = 0;
    Frame_ResetCalls();
    ASSERT_NE(g_FrameCalls.wallpaperNetwork, nullptr);
    Advance(kWallpaperPingPeriod);
    // Called through the frame's table, not on the manager. The fixture's own manager isn't
    // stepped in this test, so the connection accepted below is the global one's.
    g_FrameCalls.wallpaperNetwork();
    ScopedFd host = Accept();
    ASSERT_GE(host.Get(), 0);
    EXPECT_EQ(ReadFor(host.Get(), kPingFrame.size(), 2000), kPingFrame);
    global->Disconnect();
    // The global manager outlives the test. Its lastPing gets the raw clock value, far ahead of
    // the runner time reached here, because runner time leaves out the start value.
    global->lastPing = g_clockMicros;
}

TEST(WallpaperBuiltins, BothPrintTheNoticeAndGiveUndefined) {
    for (const char* name : {"wallpaper_set_config", "wallpaper_set_subscriptions"}) {
        SCOPED_TRACE(name);
        const BuiltinFunctionEntry* entry = RegisteredEntry(name, Wallpaper_Functions_Register);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->m_argCount, 1);
        RecordingSlot main(g_MainConsole);
        RValue result = CallBuiltin(entry->m_function, {Real(0)});
        EXPECT_EQ(RValue_Kind(&result), VALUE_UNDEFINED);
        // Here the notice is caught from the main console, whereas the test of the variables
        // catches it from standard output.
        EXPECT_EQ(main.Text(), "LiveWallpaper is not supported on the current platform!\n");
    }
}

// ---- configuration values ----

RValue Parsed(const char* json) {
    // Made undefined first, so the value is well formed even if parsing fails. The caller has to
    // free what it gets.
    RValue v;
    RValue_SetUndefined(&v);
    EXPECT_TRUE(Json_Parse(&v, json)) << json;
    return v;
}

double MemberReal(const RValue& s, const char* name) {
    const RValue* m = s.pObj->FindVariable(name);
    // NAN stands for a member that is missing or not a real. It equals nothing, itself included,
    // so the caller's comparison fails instead of matching by chance.
    return m != nullptr && RValue_Kind(m) == VALUE_REAL ? m->val : NAN;
}

TEST(WallpaperConfig, ADefinitionBecomesNestedStructsAndUpdatesReachOnlyKnownMembers) {
    RValue definition = Parsed(
        "[{\"type\": \"range\", \"name\": \"speed\", \"value\": 3},"
        " {\"type\": \"section\", \"name\": \"colours\", \"children\": ["
        "   {\"type\": \"colour\", \"name\": \"sky\", \"value\": 255},"
        "   {\"type\": \"string\", \"name\": \"title\", \"value\": \"Night\"}]}]");
    RValue config;
    // Each entry becomes a member called by its name: "speed" holds 3, and the section "colours"
    // becomes a struct made from its children.
    Wallpaper_ConfigFromDefinition(&config, &definition);
    ASSERT_EQ(RValue_Kind(&config), VALUE_OBJECT);
    EXPECT_EQ(MemberReal(config, "speed"), 3.0);
    const RValue* colours = config.pObj->FindVariable("colours");
    ASSERT_NE(colours, nullptr);
    // Has to be fatal, as MemberReal goes straight to the object without checking the kind.
    ASSERT_EQ(RValue_Kind(colours), VALUE_OBJECT);
    EXPECT_EQ(MemberReal(*colours, "sky"), 255.0);

    RValue update;
    // An update has a plainer form than the definition: members with their new values, nested like
    // the sections, without types or lists of children.
    ASSERT_TRUE(Wallpaper_ParseConfigUpdate("{\"speed\": 5, \"unknown\": 1, \"colours\": {\"sky\": 7}}", &update));
    // Changes config in place: speed goes from 3 to 5 and sky, one level down, from 255 to 7.
    // "unknown" has no member to land on and isn't added.
    Wallpaper_ApplyUpdate(&config, &update);
    EXPECT_EQ(MemberReal(config, "speed"), 5.0);
    EXPECT_EQ(MemberReal(*config.pObj->FindVariable("colours"), "sky"), 7.0);
    EXPECT_EQ(config.pObj->FindVariable("unknown"), nullptr);
    RValue_Free(&update);
    RValue_Free(&config);
    RValue_Free(&definition);
}

TEST(WallpaperConfig, BadDefinitionsRaiseAndBadUpdatesArePrinted) {
    // The first case has children that aren't an array, the second an array holding a number, the
    // third a value that is itself an array, reported with its member's name and kind number.
    const struct {
        const char* json;
        const char* error;
    } cases[] = {
        {"[{\"type\": \"section\", \"name\": \"s\", \"children\": 3}]",
         "Error in LiveWallpaper config definition. Expected array in children property in section."},
        {"[{\"type\": \"section\", \"name\": \"s\", \"children\": [1]}]",
         "Error in LiveWallpaper config definition. Array members should be objects."},
        {"[{\"type\": \"list\", \"name\": \"n\", \"value\": [1]}]",
         "Error in LiveWallpaper config definition. Unsupported value of property 'n' of kind '2'."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        RValue definition = Parsed(c.json);
        RValue config;
        // Set before the call because the error may cut it short, and config is freed afterwards
        // either way.
        RValue_SetUndefined(&config);
        EXPECT_EQ(CaptureScriptError([&] { Wallpaper_ConfigFromDefinition(&config, &definition); }), c.error);
        RValue_Free(&config);
        RValue_Free(&definition);
    }
    RecordingSlot main(g_MainConsole);
    RValue out;
    EXPECT_FALSE(Wallpaper_ParseConfigUpdate("{", &out));
    EXPECT_FALSE(Wallpaper_ParseConfigUpdate("[1]", &out));
    EXPECT_FALSE(Wallpaper_ParseSubscriptionData("nope", &out));
    // One line for each failed call, in order: "{" doesn't parse, "[1]" parses but isn't an
    // object, and "nope" doesn't parse as subscription data.
    EXPECT_EQ(main.Text(),
              "JSON parse error of LiveWallpaper config update.\n"
              "Error in LiveWallpaper config update. Expected object as argument.\n"
              "JSON parse error of LiveWallpaper update subscription data.\n");
    // Subscription data may be an array, the very shape that a config update was refused for
    // above.
    ASSERT_TRUE(Wallpaper_ParseSubscriptionData("[1, 2]", &out));
    EXPECT_EQ(RValue_Kind(&out), VALUE_ARRAY);
    RValue_Free(&out);
}

} // namespace
