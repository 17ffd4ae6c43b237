// The launcher executables' entry point: the runner with the launcher's compiled code linked in. Its
// game data is assets/game.unx beside the executable, and its process extension libxprocess.so.
#include "Linux/RunnerLoop.h"
#include "compiled_game/LinkTables.h"

int main(int argc, char** argv) {
    return Runner_MainCompiled(argc, argv, &CompiledGame_InstallLinkTables);
}
