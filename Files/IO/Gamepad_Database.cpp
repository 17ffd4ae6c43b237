// The mapping lines built into the runner: the community list of pad mappings that the system's
// game-controller library carries inside itself (Debian's libSDL2 2.26: some three hundred Linux
// lines), read at run time through its documented calls, and one line of the runner's own.
#include <dlfcn.h>

#include <SDL2/SDL.h>

#include <string>

#include "Files/Base/Console.h"
#include "Files/IO/Gamepad_Mapping.h"

const char kGamepadBuiltinDatabase[] =
    "# Linux\n"
    "030000005e0400008e02000020010000,8BitDo Adapter,a:b0,b:b1,back:b6,dpdown:h0.4,dpleft:h0.8,dpright:h0.2,"
    "dpup:h0.1,guide:b8,leftshoulder:b4,leftstick:b9,lefttrigger:a2,leftx:a0,lefty:a1,rightshoulder:b5,"
    "rightstick:b10,righttrigger:a5,rightx:a3,righty:a4,start:b7,x:b2,y:b3,platform:Linux,\n";

const size_t kGamepadBuiltinDatabaseLength = sizeof kGamepadBuiltinDatabase - 1;

const char kGamepadLibraryFile[] = "libSDL2-2.0.so.0";

namespace {

// The library's calls this reader makes, found by name.
struct GamepadLibraryCalls {
    decltype(&SDL_SetHintWithPriority) setHint;
    decltype(&SDL_InitSubSystem) initSubSystem;
    decltype(&SDL_QuitSubSystem) quitSubSystem;
    decltype(&SDL_Quit) quit;
    decltype(&SDL_GetError) getError;
    decltype(&SDL_GameControllerNumMappings) numMappings;
    decltype(&SDL_GameControllerMappingForIndex) mappingForIndex;
    decltype(&SDL_free) free;
};

template <typename Fn> bool GamepadLibraryFind(void* handle, const char* name, Fn* out) {
    *out = reinterpret_cast<Fn>(dlsym(handle, name));
    return *out != nullptr;
}

bool GamepadLibraryFindAll(void* handle, GamepadLibraryCalls* c) {
    return GamepadLibraryFind(handle, "SDL_SetHintWithPriority", &c->setHint) &&
           GamepadLibraryFind(handle, "SDL_InitSubSystem", &c->initSubSystem) &&
           GamepadLibraryFind(handle, "SDL_QuitSubSystem", &c->quitSubSystem) &&
           GamepadLibraryFind(handle, "SDL_Quit", &c->quit) &&
           GamepadLibraryFind(handle, "SDL_GetError", &c->getError) &&
           GamepadLibraryFind(handle, "SDL_GameControllerNumMappings", &c->numMappings) &&
           GamepadLibraryFind(handle, "SDL_GameControllerMappingForIndex", &c->mappingForIndex) &&
           GamepadLibraryFind(handle, "SDL_free", &c->free);
}

// Starts the library's game-controller part only as far as its mapping list needs: no signal handlers
// of its own; the environment's and a file's mappings left out (the runner reads those itself, after
// the built-in lines); no HID devices; and the classic joystick nodes in place of the event devices,
// so that what it probes is never one of the event devices the runner's own gamepad code reads.
void GamepadLibrarySetHints(const GamepadLibraryCalls& c) {
    static constexpr const char* kHints[][2] = {
        {SDL_HINT_NO_SIGNAL_HANDLERS, "1"},       {SDL_HINT_GAMECONTROLLERCONFIG, ""},
        {SDL_HINT_GAMECONTROLLERCONFIG_FILE, ""}, {SDL_HINT_JOYSTICK_HIDAPI, "0"},
        {SDL_HINT_LINUX_JOYSTICK_CLASSIC, "1"},
    };
    // Above the environment's settings too: a player's SDL variables must not open devices here.
    for (const auto& hint : kHints) c.setHint(hint[0], hint[1], SDL_HINT_OVERRIDE);
}

} // namespace

std::string GamepadMapping_ReadLibraryLines(const char* libraryFile) {
    void* handle = dlopen(libraryFile, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        g_MainConsole->Output(
            "Gamepad mappings: %s is not installed; only the runner's own mapping is built in\n",
            libraryFile);
        return "";
    }
    GamepadLibraryCalls c{};
    if (!GamepadLibraryFindAll(handle, &c)) {
        g_MainConsole->Output("Gamepad mappings: %s lacks the game-controller calls; only the runner's own "
                              "mapping is built in\n",
                              libraryFile);
        dlclose(handle);
        return "";
    }
    GamepadLibrarySetHints(c);
    std::string lines;
    if (c.initSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
        g_MainConsole->Output(
            "Gamepad mappings: %s did not start (%s); only the runner's own mapping is built in\n",
            libraryFile, c.getError());
    } else {
        const int count = c.numMappings();
        for (int i = 0; i < count; ++i) {
            char* line = c.mappingForIndex(i);
            if (line == nullptr) continue;
            lines += line;
            lines += '\n';
            c.free(line);
        }
        c.quitSubSystem(SDL_INIT_GAMECONTROLLER);
    }
    c.quit();
    // The library stays loaded: it may keep per-thread data whose clean-up lives in its code.
    return lines;
}
