// The runner executable's entry point.
#include "Linux/RunnerLoop.h"

int main(int argc, char** argv) {
    return Runner_Main(argc, argv);
}
