/*
 * Tests the session holder against a fake backend that writes each call into a Journal, then tests
 * the event and statistics records on their own. A test passes Start a factory from Make, drives
 * the session, and compares the returned numbers and the journal with what should have been
 * forwarded. The fake's int32_t answers differ from call to call, so a call sent to the wrong
 * method shows up as a wrong number. The backend writes to the journal even while being destroyed,
 * so the journal has to be declared before the session. The record tests need no session: they
 * look at cut texts, size limits and the values left by default-initialisation.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "multiplayer/lib/game_input.h"
#include "multiplayer/lib/rollback_session.h"
#include "multiplayer/lib/types.h"

namespace session_test {

using namespace rollback;

// What the counting backends did: every call with its backend's number, how many backends were
// alive when each was made, and the statistics record UpdateStats was handed.
struct Journal {
    std::vector<std::string> calls;
    int alive = 0;
    std::vector<int> aliveAtConstruction;
    const SessionStats* statsSeen = nullptr;
};

// Overrides a part of Backend. The calls left out, such as DisconnectPlayer and SetFrameDelay,
// fall through to the base class, and the forwarding test relies on that to see kErrUnsupported.
class CountingBackend : public Backend {
public:
    // The count is recorded before this backend adds itself, so 0 means that no other backend
    // existed at that moment. A backend made while an earlier one still lived would record 1.
    CountingBackend(Journal* journal, int number) : m_journal(journal), m_number(number) {
        m_journal->aliveAtConstruction.push_back(m_journal->alive);
        m_journal->alive++;
    }
    // Writes to the journal for the last time, so the journal must outlive whatever owns this
    // backend.
    ~CountingBackend() override {
        m_journal->alive--;
        Note("destroyed", 0);
    }
    int32_t Poll() override { return Note("Poll", 40); }
    // The handle is the player number less one: player 2 gets handle 1. That lets a test see that
    // the out parameter comes back through the holder as well as the result.
    int32_t AddPlayer(const PlayerInfo& info, int32_t* handle) override {
        *handle = info.player_num - 1;
        return Note("AddPlayer " + std::to_string(info.player_num), 41);
    }
    int32_t AddLocalInput(int32_t handle, const void*, int32_t size) override {
        return Note("AddLocalInput " + std::to_string(handle) + " " + std::to_string(size), 42);
    }
    // The buffer is left as it was; flags is written without a null check, so a test using this
    // backend must pass a real pointer.
    int32_t ReadInputs(void*, int32_t size, int32_t* flags) override {
        *flags = 2;
        return Note("ReadInputs " + std::to_string(size), 43);
    }
    int32_t AdvanceFrame() override { return Note("AdvanceFrame", 44); }
    // The record comes first and the handle second, the reverse of the session's own
    // GetEndpointStats, so the holder has to swap them when it forwards.
    int32_t GetEndpointStats(EndpointStats* out, int32_t handle) override {
        out->ping = 99;
        return Note("GetEndpointStats " + std::to_string(handle), 46);
    }
    int32_t SendChat(const char* text, int32_t to) override {
        return Note(std::string("SendChat ") + text + " " + std::to_string(to), 48);
    }
    int32_t SetPlayerPrefsFor(const void*, int32_t size, int32_t player) override {
        return Note("SetPlayerPrefsFor " + std::to_string(size) + " " + std::to_string(player), 49);
    }
    int32_t GetConfirmedFrame() override { return Note("GetConfirmedFrame", 50); }
    // Keeps the address it was given, so a test can tell the holder's own record from a copy, and
    // sets fps to a value the test can look for there.
    void UpdateStats(SessionStats* stats) override {
        Note("UpdateStats", 0);
        m_journal->statsSeen = stats;
        stats->fps = 60;
    }

private:
    // Logs and answers in one step, so an override can be a single return. Backend 1 noting "Poll"
    // with 40 adds "1: Poll" to the journal and returns 40.
    int32_t Note(const std::string& call, int32_t result) {
        m_journal->calls.push_back(std::to_string(m_number) + ": " + call);
        return result;
    }
    Journal* m_journal;
    int m_number;
};

// The backend is made when the session calls the factory, not when the test calls Make. That is
// what lets aliveAtConstruction show whether the old backend was already gone.
std::function<std::unique_ptr<Backend>()> Make(Journal* journal, int number) {
    return [journal, number] { return std::make_unique<CountingBackend>(journal, number); };
}

// Every pass-through of the holder, called with fixed arguments; the result.
struct PassThrough {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing; one
    // that captured would no longer convert.
    int32_t (*call)(RollbackSession&);
};
// The arguments are just enough to make each call compile and run, as the table is used on a
// session without a backend. A new pass-through that answers kErrNoSession belongs here.
// GetConfirmedFrame does not, since it answers -1 in that state.
const PassThrough kPassThroughs[] = {
    {"Idle", [](RollbackSession& s) { return s.Idle(); }},
    {"AddPlayer",
     [](RollbackSession& s) {
         int32_t h = -1;
         return s.AddPlayer(PlayerInfo{}, &h);
     }},
    {"AddLocalInput",
     [](RollbackSession& s) {
         uint8_t b[2] = {};
         return s.AddLocalInput(0, b, 2);
     }},
    {"ReadInputs",
     [](RollbackSession& s) {
         uint8_t b[4];
         int32_t f = 0;
         return s.ReadInputs(b, 4, &f);
     }},
    {"AdvanceFrame", [](RollbackSession& s) { return s.AdvanceFrame(); }},
    {"DisconnectPlayer", [](RollbackSession& s) { return s.DisconnectPlayer(0); }},
    {"GetEndpointStats",
     [](RollbackSession& s) {
         EndpointStats e;
         return s.GetEndpointStats(0, &e);
     }},
    {"SetFrameDelay", [](RollbackSession& s) { return s.SetFrameDelay(3); }},
    {"SetDisconnectTimeout", [](RollbackSession& s) { return s.SetDisconnectTimeout(5000); }},
    {"SetInterruptNotifyTime", [](RollbackSession& s) { return s.SetInterruptNotifyTime(1000); }},
    {"SetChecksumReports", [](RollbackSession& s) { return s.SetChecksumReports(true); }},
    {"SetRandomInput", [](RollbackSession& s) { return s.SetRandomInput(true); }},
    {"SyncOnFrame", [](RollbackSession& s) { return s.SyncOnFrame(true); }},
    {"StartGame", [](RollbackSession& s) { return s.StartGame(); }},
    {"SendChat", [](RollbackSession& s) { return s.SendChat("hi", 1); }},
    {"SetPlayerPrefs",
     [](RollbackSession& s) {
         uint8_t b[3] = {};
         return s.SetPlayerPrefs(b, 3);
     }},
    {"SetPlayerPrefsFor",
     [](RollbackSession& s) {
         uint8_t b[3] = {};
         return s.SetPlayerPrefsFor(b, 3, 1);
     }},
    {"SetExtraNetworkLatency", [](RollbackSession& s) { return s.SetExtraNetworkLatency(20); }},
};

TEST(RollbackSession, WithoutABackendEveryCallAnswersNoSession) {
    RollbackSession session;
    EXPECT_FALSE(session.HasBackend());
    for (const PassThrough& p : kPassThroughs) {
        EXPECT_EQ(p.call(session), kErrNoSession) << p.name;
    }
    EXPECT_EQ(session.GetConfirmedFrame(), -1);
    EXPECT_EQ(session.Close(), kErrNoSession);
}

TEST(RollbackSession, CallsReachTheBackendWithTheirArgumentsAndResults) {
    Journal journal;
    RollbackSession session;
    // An ASSERT, because without a backend every later line would fail for the same reason.
    ASSERT_EQ(session.Start(Make(&journal, 1)), kOk);
    PlayerInfo info;
    info.player_num = 2;
    int32_t handle = -1;
    EXPECT_EQ(session.AddPlayer(info, &handle), 41);
    EXPECT_EQ(handle, 1);
    uint8_t bytes[3] = {1, 2, 3};
    EXPECT_EQ(session.AddLocalInput(1, bytes, 3), 42);
    int32_t flags = 0;
    EXPECT_EQ(session.ReadInputs(bytes, 3, &flags), 43);
    EXPECT_EQ(flags, 2);
    EXPECT_EQ(session.AdvanceFrame(), 44);
    EndpointStats endpoint;
    EXPECT_EQ(session.GetEndpointStats(1, &endpoint), 46);
    EXPECT_EQ(endpoint.ping, 99);
    EXPECT_EQ(session.SendChat("gg", 3), 48);
    EXPECT_EQ(session.SetPlayerPrefsFor(bytes, 3, 2), 49);
    EXPECT_EQ(session.GetConfirmedFrame(), 50);
    // What the backend does not offer answers kErrUnsupported.
    EXPECT_EQ(session.DisconnectPlayer(0), kErrUnsupported);
    EXPECT_EQ(session.SetFrameDelay(2), kErrUnsupported);
    // The two unsupported calls leave no line, because the base class answered them. The session
    // is still open here, so there is no "destroyed" line either.
    EXPECT_EQ(journal.calls,
              (std::vector<std::string>{"1: AddPlayer 2", "1: AddLocalInput 1 3", "1: ReadInputs 3",
                                        "1: AdvanceFrame", "1: GetEndpointStats 1", "1: SendChat gg 3",
                                        "1: SetPlayerPrefsFor 3 2", "1: GetConfirmedFrame"}));
}

TEST(RollbackSession, CloseTwiceGivesOkThenNoSession) {
    Journal journal;
    RollbackSession session;
    session.Start(Make(&journal, 1));
    EXPECT_EQ(session.Close(), kOk);
    // Checked while the session object still exists: Close itself destroys the backend and does
    // not leave it to the session's destructor.
    EXPECT_EQ(journal.alive, 0);
    EXPECT_EQ(session.Close(), kErrNoSession);
    EXPECT_FALSE(session.HasBackend());
}

TEST(RollbackSession, StartingAgainDestroysTheFirstBackendBeforeTheNewOneIsMade) {
    Journal journal;
    {
        // The session lives in an inner block so that its destructor has run, and logged "2:
        // destroyed", before the whole journal is compared.
        RollbackSession session;
        session.Start(Make(&journal, 1));
        session.AdvanceFrame();
        session.Start(Make(&journal, 2));
        session.AdvanceFrame();
        // Had Start called the second factory before letting go of the first backend, this would
        // read {0, 1}.
        EXPECT_EQ(journal.aliveAtConstruction, (std::vector<int>{0, 0}));
        EXPECT_EQ(journal.alive, 1);
    }
    EXPECT_EQ(journal.calls, (std::vector<std::string>{"1: AdvanceFrame", "1: destroyed", "2: AdvanceFrame",
                                                       "2: destroyed"}));
    EXPECT_EQ(journal.alive, 0);
}

TEST(RollbackSession, IdlePollsThenUpdatesTheHoldersStatistics) {
    Journal journal;
    RollbackSession session;
    session.Start(Make(&journal, 1));
    // Read before Idle, so that the 60 found later can only have come from UpdateStats.
    EXPECT_EQ(session.Stats().fps, 0);
    EXPECT_EQ(session.Idle(), 40); // the result of Poll
    EXPECT_EQ(journal.calls, (std::vector<std::string>{"1: Poll", "1: UpdateStats"}));
    // Compares addresses: a holder that filled a temporary and copied it would fail here even with
    // the right fps.
    EXPECT_EQ(journal.statsSeen, &session.Stats());
    EXPECT_EQ(session.Stats().fps, 60);
}

TEST(RollbackSessionEvent, TextsAreCutToTheirFieldsWithATerminator) {
    // The text has to be longer than each field for anything to be cut. If a field grew past 400
    // bytes, substr would return the whole text and the comparison would pass without testing a
    // cut, so lengthen the text along with the fields.
    const std::string longText(400, 'x');
    const struct {
        const char* name;
        SessionEvent event;
        int32_t code;
        const char* field;
        size_t fieldBytes;
    } cases[] = {
        {"protocol", SessionEvent::ProtocolVersionUnsupported(7, longText.c_str()),
         kEventProtocolVersionUnsupported, nullptr, kEventTextBytes},
        {"ended", SessionEvent::GameEnded(longText.c_str()), kEventGameEnded, nullptr, kEventTextBytes},
        {"chat", SessionEvent::Chat(1, 2, longText.c_str()), kEventChat, nullptr, kChatTextBytes},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.event.code, c.code) << c.name;
        // The text lies in a different union member for each code, so the member is picked by the
        // code; the last branch stands for the protocol event.
        const char* text = c.code == kEventChat        ? c.event.u.chat.text
                           : c.code == kEventGameEnded ? c.event.u.game_ended.text
                                                       : c.event.u.protocol_unsupported.text;
        // Building a string from the field stops at the first zero byte. Equality with the first
        // fieldBytes - 1 characters therefore shows both that the field is filled and that its
        // last byte is the terminator.
        EXPECT_EQ(std::string(text), longText.substr(0, c.fieldBytes - 1)) << c.name;
    }
    const SessionEvent chat = SessionEvent::Chat(3, -1, "gg");
    EXPECT_EQ(chat.u.chat.from, 3);
    EXPECT_EQ(chat.u.chat.to, -1);
    EXPECT_STREQ(chat.u.chat.text, "gg");
    // A null text is accepted and leaves the other fields intact; in the next line it reads as an
    // empty string.
    EXPECT_EQ(SessionEvent::ProtocolVersionUnsupported(9, nullptr).u.protocol_unsupported.reason, 9);
    EXPECT_STREQ(SessionEvent::GameEnded(nullptr).u.game_ended.text, "");
    // The boundary case: kChatTextBytes - 1 characters and the terminator fill the field, so
    // nothing may be lost.
    const std::string exact(kChatTextBytes - 1, 'c'); // fits exactly
    EXPECT_EQ(std::string(SessionEvent::Chat(0, 0, exact.c_str()).u.chat.text), exact);
}

TEST(RollbackSessionEvent, PreferencesCarryTheirSizeAndBytes) {
    std::vector<uint8_t> prefs(kPlayerPrefsMaxBytes);
    // Neighbouring bytes differ, so data copied from a shifted position would not match. The
    // product wraps at 256: index 37 gives 259, stored as 3.
    for (size_t i = 0; i < prefs.size(); i++) prefs[i] = uint8_t(i * 7);
    const SessionEvent full = SessionEvent::PlayerPrefs(2, prefs.data(), kPlayerPrefsMaxBytes);
    EXPECT_EQ(full.code, kEventPlayerPrefs);
    EXPECT_EQ(full.u.player_prefs.player, 2);
    EXPECT_EQ(full.u.player_prefs.size, kPlayerPrefsMaxBytes);
    EXPECT_EQ(memcmp(full.u.player_prefs.data, prefs.data(), prefs.size()), 0);
    // Null data is allowed together with size 0, and the data bytes must then still start at zero.
    const SessionEvent empty = SessionEvent::PlayerPrefs(0, nullptr, 0);
    EXPECT_EQ(empty.u.player_prefs.size, 0);
    EXPECT_EQ(empty.u.player_prefs.data[0], 0);
}

TEST(RollbackSessionEventDeathTest, OverlongPreferencesAreTheLibrarysOwnFault) {
    // One byte above the limit, the smallest size that has to be refused.
    std::vector<uint8_t> prefs(kPlayerPrefsMaxBytes + 1);
    // The statement runs in a child process, which must exit with code 70 and print the message to
    // stderr; a crash by signal would not match. The pattern accepts any line number, so the
    // assertion may move within its file, but not change its wording.
    EXPECT_EXIT(SessionEvent::PlayerPrefs(0, prefs.data(), kPlayerPrefsMaxBytes + 1),
                ::testing::ExitedWithCode(70),
                "Assertion: size >= 0 && size <= kPlayerPrefsMaxBytes @ multiplayer/lib/types:[0-9]+");
}

// A record made in storage full of garbage by default-initialisation (as `new T` does): what its own
// definition does not set stays garbage, which a zero-filling allocator would hide.
template <typename T> T* MadeInGarbage(unsigned char (&storage)[sizeof(T)]) {
    memset(storage, 0xA5, sizeof storage);
    // Written without parentheses on purpose: T() would zero a type that has no constructor of its
    // own and so hide a missing initialiser. The caller supplies the alignment, while the
    // parameter type fixes the size.
    return new (storage) T;
}

TEST(RollbackRecords, EveryRecordInitialisesItselfWithoutAZeroingAllocator) {
    {
        alignas(PlayerInfo) unsigned char s[sizeof(PlayerInfo)];
        PlayerInfo* p = MadeInGarbage<PlayerInfo>(s);
        EXPECT_EQ(p->type, kPlayerLocal);
        EXPECT_EQ(p->player_num, 0);
        EXPECT_EQ(p->ip, 0u);
        EXPECT_EQ(p->port, 0);
    }
    {
        alignas(SessionEvent) unsigned char s[sizeof(SessionEvent)];
        SessionEvent* e = MadeInGarbage<SessionEvent>(s);
        EXPECT_EQ(e->code, 0);
        const unsigned char* u = reinterpret_cast<const unsigned char*>(&e->u);
        // Goes over the raw bytes of the whole union, as an initialiser that covers one small
        // member would leave the rest of a larger one as garbage.
        for (size_t i = 0; i < sizeof e->u; i++) ASSERT_EQ(u[i], 0) << "union byte " << i;
    }
    {
        alignas(EndpointStats) unsigned char s[sizeof(EndpointStats)];
        EndpointStats* e = MadeInGarbage<EndpointStats>(s);
        // The OR is 0 only if each field is 0, so one check covers all five, though a failure does
        // not say which field was set. A field added to the record has to be added here too.
        EXPECT_EQ(e->send_queue_len | e->reserved | e->ping | e->kbps_sent | e->local_frames_behind, 0);
    }
    {
        alignas(RemoteStats) unsigned char s[sizeof(RemoteStats)];
        RemoteStats* r = MadeInGarbage<RemoteStats>(s);
        EXPECT_EQ(r->player | r->frame_advantage | r->ping | r->remote_fps | r->remote_frame_delay, 0);
    }
    {
        alignas(SessionStats) unsigned char s[sizeof(SessionStats)];
        SessionStats* st = MadeInGarbage<SessionStats>(s);
        EXPECT_EQ(st->send_kbps | st->recv_kbps | st->packets_sent | st->packets_received | st->fps |
                      st->rollback_frames | st->frame_delay | st->timesync_frames | st->barrier_rejects |
                      st->relay_ping,
                  0);
        // Checked apart from the OR above because its starting value is -1, not 0.
        EXPECT_EQ(st->local_player, -1);
        EXPECT_EQ(st->remote_count(), 0);
        // An object made by placement new is not destroyed when its storage goes out of scope, so
        // the destructor is called by hand.
        st->~SessionStats();
    }
    {
        alignas(GameInput) unsigned char s[sizeof(GameInput)];
        GameInput* g = MadeInGarbage<GameInput>(s);
        EXPECT_EQ(g->generation, GameInput::NullFrame);
        EXPECT_EQ(g->frame, GameInput::NullFrame);
        EXPECT_EQ(g->size, 0);
        for (uint8_t b : g->bits) ASSERT_EQ(b, 0);
    }
}

} // namespace session_test
