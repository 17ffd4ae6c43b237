// A program made of the rollback library alone, for its end-to-end test: prints its process id,
// logs two lines through the library and, when asked with "break", stores an input that skips a
// frame, which the input queue's check refuses.
#include <cstdio>
#include <cstring>

#include "multiplayer/lib/input_queue.h"
#include "multiplayer/lib/log.h"
#include "multiplayer/lib/platform.h"

int main(int argc, char** argv) {
    printf("%d\n", int(rollback::ProcessId()));
    fflush(stdout);
    rollback::Log("probe started\n");
    rollback::InputQueue queue;
    queue.Init(0, 1);
    rollback::GameInput input;
    const unsigned char bits = 1;
    input.Init(&bits, 1);
    input.generation = 0;
    input.frame = 0;
    queue.AddInput(input);
    if (argc > 1 && strcmp(argv[1], "break") == 0) {
        input.frame = 2;
        queue.AddInput(input);
    }
    rollback::Log("probe done\n");
    return 0;
}
