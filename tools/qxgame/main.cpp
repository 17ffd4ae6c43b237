// qxgame in.qxs -o out.unx: assembles a test game; writes out.qxdebug beside it when any code has a
// text or a line table (and removes a stale one otherwise).
#include <cstdio>
#include <cstring>
#include <string>

#include "Files/Base/Console.h"
#include "Platform/MemoryManager.h"
#include "qxgame/QxGame.h"

int main(int argc, char** argv) {
    Console_InstallPlatformOutput();
    MemoryManager_Start();
    const char* input = nullptr;
    const char* output = nullptr;
    bool usage = false;
    for (int i = 1; i < argc; ++i) {
        // A trailing "-o" with no value fails this test and is taken as a positional argument, so
        // "in.qxs -o" ends in the usage message; a repeated "-o" keeps the last path.
        if (strcmp(argv[i], "-o") == 0 && i + 1 < argc)
            output = argv[++i];
        else if (input == nullptr)
            input = argv[i];
        else
            usage = true;
    }
    if (usage || input == nullptr || output == nullptr) {
        g_MainConsole->Output("usage: qxgame in.qxs -o out.unx\n");
        return 2;
    }
    std::vector<uint8_t> text;
    std::string error;
    if (!qxgame::ReadFile(input, &text, &error)) {
        g_MainConsole->Output("qxgame: %s\n", error.c_str());
        return 1;
    }
    qxgame::Image image;
    if (!qxgame::Assemble(std::string(text.begin(), text.end()), &image, &error)) {
        g_MainConsole->Output("%s:%s\n", input, error.c_str() + strlen("line "));
        return 1;
    }
    const std::string debugPath = qxgame::DebugFileName(output);
    // The debug image is tried only once the game is written, so error describes whichever write
    // failed first.
    if (!qxgame::WriteFile(output, image.game, &error) ||
        (!image.debug.empty() && !qxgame::WriteFile(debugPath, image.debug, &error))) {
        g_MainConsole->Output("qxgame: %s\n", error.c_str());
        return 1;
    }
    // qxvm loads whatever debug file sits beside the game, so a leftover one would be paired with
    // this new image. The result is ignored because usually there is nothing to remove.
    if (image.debug.empty()) std::remove(debugPath.c_str());
    return 0;
}
