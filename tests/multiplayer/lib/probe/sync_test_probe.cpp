// A program made of the rollback library alone, for the end-to-end test of the sync test: it plays
// the non-deterministic toy game for the number of frames given (default 300) in a two-player sync
// test and prints what the game was asked to do. The mismatch lines are the library's, on standard
// error.
#include <cstdio>
#include <cstdlib>

#include "multiplayer/lib/rollback_session.h"
#include "tests/multiplayer/lib/toy_listener.h"

int main(int argc, char** argv) {
    const int frames = argc > 1 ? atoi(argv[1]) : 300;
    toy::ToyListener game(8, /*nondeterministic=*/true);
    rollback::RollbackSession session;
    game.Bind(&session);
    if (session.StartSyncTest(&game, "toy", 2, 4, false, false) != rollback::kOk) return 2;
    rollback::PlayerInfo info;
    int32_t handle = -1;
    for (int32_t player = 1; player <= 2; player++) {
        info.player_num = player;
        if (session.AddPlayer(info, &handle) != rollback::kOk) return 2;
    }
    for (int frame = 0; frame < frames; frame++) {
        session.Idle();
        const uint8_t input[1] = {uint8_t(frame)};
        if (session.AddLocalInput(0, input, 1) != rollback::kOk) return 3;
        if (!game.RunFrame()) return 4;
    }
    session.Close();
    printf("frames %d, simulations %d, states logged %zu, comparisons %d, buffers left %d\n",
           int(game.state.frame), game.simulations, game.loggedStates.size(), game.comparisons,
           game.liveBuffers);
    return 0;
}
