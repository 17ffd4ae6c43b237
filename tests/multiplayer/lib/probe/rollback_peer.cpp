// A program made of the rollback library alone, for the end-to-end tests of networked sessions: one
// player of a peer-to-peer session through the relay at the address and port given, playing a toy
// deterministic game whose state is the frame, a running hash of every player's inputs and the last
// inputs. Its local inputs come from a generator seeded with the seed given, and it reports checksums
// to the relay. Its relay session value is the seed unless given; with a spectator port it admits a
// spectator at 127.0.0.1 and that port before the game starts (its session value must then be 0).
//
//   rollback_peer <relay address> <relay port> <frames> <seed> [frame ms] [disconnect timeout ms]
//                 [session value] [spectator port]
//
// It plays until its game reached the frame count and every player confirmed it, polls a second
// longer so that its last inputs reach the others, then prints its confirmed frames' checksums and
// its statistics and exits 0. It prints "assigned", "running", "at <frame>" every 100 frames,
// "joined" and "disconnected" as they happen. Status 2: the session did not start; 3: the frames
// were not reached within two minutes; 4: another player was disconnected before the game started,
// so it never can: the relay starts a game only once every player it admitted asked, and a joiner
// needs every player it joins (waiting out the two minutes would only hide why).
//
// As a spectator it watches a two-player host of one-byte inputs and runs the same game on the
// frames the host confirmed, until it ran the frame count; then it polls a second longer, prints the
// checksum of every frame it ran and exits 0 (2 and 3 as above). It prints "running" and "at <frame>".
//
//   rollback_peer spectate <host address> <host port> <local port> <frames> [frame ms]
#include <arpa/inet.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <thread>
#include <vector>

#include "multiplayer/lib/rollback_session.h"
#include "multiplayer/lib/session_listener.h"
#include "multiplayer/lib/sync.h"

namespace {

// The last inputs are kept as well, so that a state is a few kilobytes and travels to a late joiner
// in several slices.
constexpr size_t kRecentInputs = 2500;

struct PeerState {
    int32_t frame = 0;
    uint32_t hash = 0;
    uint8_t recent[kRecentInputs] = {};
};

class PeerGame : public rollback::SessionListener {
public:
    explicit PeerGame(rollback::RollbackSession* session) : m_session(session) {}

    // Read, simulate and advance one frame; false when the inputs were refused.
    bool RunFrame() {
        uint8_t inputs[4]{};
        int32_t flags = 0;
        if (m_session->ReadInputs(inputs, sizeof inputs, &flags) != rollback::kOk) return false;
        state.frame++;
        for (uint8_t b : inputs) state.hash = state.hash * 16777619u ^ b;
        memcpy(&state.recent[size_t(state.frame) * 4 % kRecentInputs], inputs, sizeof inputs);
        state.hash = state.hash * 16777619u ^ uint32_t(flags);
        checksums[state.frame] = rollback::StateChecksum(&state, sizeof state);
        m_session->AdvanceFrame();
        return true;
    }

    bool SaveState(uint8_t** out, int32_t* size, uint8_t** aux, int32_t* auxSize) override {
        *out = AllocateBuffer(int32_t(sizeof state));
        memcpy(*out, &state, sizeof state);
        *size = int32_t(sizeof state);
        *aux = nullptr;
        *auxSize = 0;
        return true;
    }
    bool LoadState(const uint8_t* bytes, int32_t size, const uint8_t*, int32_t) override {
        if (bytes == nullptr || size != int32_t(sizeof state)) return false; // a state of another game
        memcpy(&state, bytes, sizeof state);
        return true;
    }
    bool CompressState(const uint8_t* bytes, int32_t size, uint8_t** out, int32_t* outSize) override {
        if (bytes == nullptr || size != int32_t(sizeof state)) return false;
        *out = AllocateBuffer(size);
        memcpy(*out, bytes, size_t(size));
        *outSize = size;
        return true;
    }
    bool DecompressState(const uint8_t* bytes, int32_t size, uint8_t** out, int32_t* outSize) override {
        return CompressState(bytes, size, out, outSize);
    }
    void LogState(const char*, const uint8_t*, int32_t) override {}
    void CompareStates(const uint8_t*, int32_t, const uint8_t*, int32_t) override {}
    uint8_t* AllocateBuffer(int32_t size) override {
        return static_cast<uint8_t*>(malloc(size_t(size > 0 ? size : 1)));
    }
    void FreeBuffer(void* buffer) override { free(buffer); }
    bool AdvanceFrame() override { return RunFrame(); }
    bool OnEvent(const rollback::SessionEvent& event) override {
        events.push_back(event);
        return true;
    }
    bool IsReadyToStart() override { return true; }

    PeerState state;
    std::map<int32_t, uint32_t> checksums; // the state each frame reached, as last simulated
    std::vector<rollback::SessionEvent> events;

private:
    rollback::RollbackSession* m_session;
};

using Clock = std::chrono::steady_clock;

// Prints the event lines both roles share; true for kEventRunning.
bool PrintEvent(const rollback::SessionEvent& e) {
    switch (e.code) {
    case rollback::kEventRunning:
        printf("running\n");
        break;
    case rollback::kEventDisconnectedFromPeer:
        printf("disconnected %d\n", e.u.disconnected.player);
        break;
    default:
        break;
    }
    fflush(stdout);
    return e.code == rollback::kEventRunning;
}

int Spectate(int argc, char** argv) {
    if (argc < 6) {
        fprintf(
            stderr,
            "usage: rollback_peer spectate <host address> <host port> <local port> <frames> [frame ms]\n");
        return 2;
    }
    const int32_t frames = atoi(argv[5]);
    const int frameMs = argc > 6 ? atoi(argv[6]) : 16;
    rollback::RollbackSession session;
    PeerGame game(&session);
    if (session.StartSpectating(&game, "toy", 2, 1, uint16_t(atoi(argv[4])), argv[2],
                                uint16_t(atoi(argv[3]))) != rollback::kOk) {
        return 2;
    }
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    bool running = false;
    size_t seen = 0;
    while (game.state.frame < frames) {
        if (Clock::now() > deadline) {
            printf("timeout at %d\n", game.state.frame);
            return 3;
        }
        session.Idle();
        for (; seen < game.events.size(); seen++) running = PrintEvent(game.events[seen]) || running;
        // Frames arrive in bursts as the host confirms them: run what is here, then wait for more.
        while (running && game.state.frame < frames && game.RunFrame()) {
            if (game.state.frame % 100 == 0) {
                printf("at %d\n", game.state.frame);
                fflush(stdout);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(frameMs));
    }
    // The host resends what is not acknowledged: answer it a while longer.
    const auto linger = Clock::now() + std::chrono::seconds(1);
    while (Clock::now() < linger) {
        session.Idle();
        std::this_thread::sleep_for(std::chrono::milliseconds(frameMs));
    }
    for (const auto& [frame, checksum] : game.checksums) printf("checksum %d %u\n", frame, checksum);
    session.Close();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && strcmp(argv[1], "spectate") == 0) return Spectate(argc, argv);
    if (argc < 5) {
        fprintf(stderr,
                "usage: rollback_peer <relay address> <relay port> <frames> <seed> [frame ms] [timeout ms] "
                "[session value] [spectator port]\n");
        return 2;
    }
    const int32_t frames = atoi(argv[3]);
    const uint32_t seed = uint32_t(strtoul(argv[4], nullptr, 10));
    const int frameMs = argc > 5 ? atoi(argv[5]) : 16;
    const int32_t disconnectTimeout = argc > 6 ? atoi(argv[6]) : 5000;
    const uint32_t sessionValue = argc > 7 ? uint32_t(strtoul(argv[7], nullptr, 10)) : seed;
    const int spectatorPort = argc > 8 ? atoi(argv[8]) : 0;
    srand(seed);
    std::mt19937 random(seed);

    rollback::RollbackSession session;
    PeerGame game(&session);
    if (session.StartPeerToPeer(&game, "toy", 1, sessionValue, argv[1], uint16_t(atoi(argv[2])), 1,
                                "123e4567-e89b-12d3-a456-426614174000", false, false) != rollback::kOk) {
        return 2;
    }
    session.SetChecksumReports(true);
    session.SetDisconnectTimeout(disconnectTimeout);
    if (spectatorPort != 0) {
        rollback::PlayerInfo spectator;
        spectator.type = rollback::kPlayerSpectator;
        spectator.ip = htonl(INADDR_LOOPBACK);
        spectator.port = uint16_t(spectatorPort);
        int32_t handle = -1;
        if (session.AddPlayer(spectator, &handle) != rollback::kOk) return 2;
    }

    const auto deadline = Clock::now() + std::chrono::seconds(120);
    bool running = false;
    int32_t local = -1;
    int32_t nextProgress = 100;
    size_t seen = 0;
    int skipFrames = 0;
    for (;;) {
        if (Clock::now() > deadline) {
            printf("timeout at %d\n", game.state.frame);
            return 3;
        }
        session.Idle();
        for (; seen < game.events.size(); seen++) {
            const rollback::SessionEvent& e = game.events[seen];
            switch (e.code) {
            case rollback::kEventPlayerAssigned:
                local = e.u.player_assigned.player;
                printf("assigned %d %d %d\n", local, e.u.player_assigned.num_players,
                       e.u.player_assigned.start_frame);
                break;
            case rollback::kEventPlayerJoined:
                printf("joined %d %d\n", e.u.player_joined.player, e.u.player_joined.frame);
                break;
            case rollback::kEventTimeSync:
                skipFrames += e.u.timesync.frames_ahead; // let the others catch up
                break;
            default:
                running = PrintEvent(e) || running;
                if (!running && e.code == rollback::kEventDisconnectedFromPeer) {
                    printf("player %d left before the start\n", e.u.disconnected.player);
                    return 4;
                }
                break;
            }
            fflush(stdout);
        }
        if (game.state.frame >= frames && session.GetConfirmedFrame() >= frames) break;
        if (running && skipFrames > 0) {
            skipFrames--;
        } else if (running && game.state.frame < frames + 30) {
            const uint8_t input = uint8_t(random());
            if (session.AddLocalInput(local, &input, 1) == rollback::kOk) game.RunFrame();
        }
        if (nextProgress <= game.state.frame - 100)
            nextProgress = game.state.frame / 100 * 100 + 100; // a late joiner
        if (game.state.frame >= nextProgress) {
            printf("at %d\n", nextProgress);
            fflush(stdout);
            nextProgress += 100;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(frameMs));
    }
    // The others may still wait for our last inputs: answer them a while longer.
    const auto linger = Clock::now() + std::chrono::seconds(1);
    while (Clock::now() < linger) {
        session.Idle();
        std::this_thread::sleep_for(std::chrono::milliseconds(frameMs));
    }
    const int32_t confirmed = session.GetConfirmedFrame();
    for (const auto& [frame, checksum] : game.checksums) {
        if (frame <= confirmed) printf("checksum %d %u\n", frame, checksum);
    }
    const rollback::SessionStats& stats = session.Stats();
    printf("stats rollback_frames=%d fps=%d frame_delay=%d relay_ping=%d remotes=%d barrier_rejects=%d "
           "timesync_frames=%d\n",
           stats.rollback_frames, stats.fps, stats.frame_delay, stats.relay_ping, stats.remote_count(),
           stats.barrier_rejects, stats.timesync_frames);
    session.Close();
    return 0;
}
