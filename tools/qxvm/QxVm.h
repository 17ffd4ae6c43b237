// qxvm: the headless harness of test games. `qxvm [--list] [--frames N] [--debugger PORT] game.unx` reads the
// game data image and the debug image beside it (game.qxdebug), loads them through the runner's own two
// passes (the header pass and the chunk pass, with the linking of variable and function references), builds a
// code entry per code record, checks each against the game's tables and prepares its bytecode. With
// --list it prints the game back as qxgame source (the string table, the variable records, each
// code's listing, the scripts and the global-initialisation list), which assembles again to the same
// code words; otherwise it runs the game (Run) and exits with the process's status. A load error
// prints its message and exits with status 1. With --debugger PORT (test tooling) a debugger link
// listens on the loopback port before the game runs, the game waits for a debugger to resume it, and
// the link is polled between frames; a paused game holds.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CCode;

namespace qxvm {

struct Script {
    const char* name;
    int32_t codeId; // bit 31: a constructor
};

struct Game {
    int32_t headerVersion = 0;
    const char* projectName = nullptr;
    std::vector<CCode*> codes; // by code index
    std::vector<Script> scripts;
    std::vector<int32_t> globs; // code indices of the global-initialisation list
};

// Loads an image (and the debug image, which may be empty); both must stay alive and unmoved until
// Unload. False with the message of the first fault; nothing stays loaded then.
bool Load(uint8_t* game, uint32_t gameSize, uint8_t* debug, uint32_t debugSize, std::string* error);
// The loaded game (empty when none).
const Game& Loaded();
// Deletes the code entries and forgets every table the load filled.
void Unload();

// Prints the loaded game as qxgame source on the main console.
void List();
// The collector's shutdown steps and the last reset: every object is collected and disposed, the
// global object and root container forgotten.
void FreeObjects();

// Runs the loaded game headless (the global object is the one the loading pass made): prepares the scripts
// (running the global initialisation list through the virtual machine) under the top-level guard, which
// reports a script exception that nothing catches and ends the process with status 1, then ends the frame
// (the frame's collection and the nursery reset). With frames 0 or more (--frames N) the game then starts in
// its first room and runs up to that many frames without drawing, each followed by the room change it asked
// for, until the game ends; then the game ends as at shutdown. Every object is freed last. A frame is the
// step and the collection; while a frame hook is installed (a rollback game) the hook runs the frame instead,
// as in the runner, its draw giving each visible instance its Draw event and drawing nothing. Returns the
// process's exit status (g_ExitCode).
int Run(int32_t frames = -1);

// A pause between frames: Run calls it after each frame (and the room change that frame asked for)
// with the number of frames run so far. Empty: none (the default).
void SetBetweenFrames(std::function<void(int32_t frame)> pause);

// The command line: returns the process's exit status.
int Main(int argc, char** argv);

} // namespace qxvm
