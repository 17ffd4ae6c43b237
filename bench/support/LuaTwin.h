// The Lua 5.4 twin of a benchmark, timed in an embedded state in the same run as the virtual
// machine's program, so that their ratio can be read off one report.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <string>

extern "C" {
#include <lua.h>
}

struct LuaTwin {
    // The chunk, loaded once into a fresh state that has the standard libraries.
    std::string source;
    // Items one timed call processes (calls or loop iterations), for the items-per-second figure.
    int64_t items = 0;
    // Set: the chunk runs once, untimed, and returns the function that is timed, called with this
    // argument. Unset: the chunk itself is timed, called with no arguments.
    std::optional<lua_Integer> functionArgument;
    // A C function made a global of this name before the chunk loads (none when null).
    const char* globalName = nullptr;
    lua_CFunction global = nullptr;
};

// Times twin once per benchmark iteration (its result popped). A chunk that does not load, or a call
// that fails, skips the benchmark with Lua's message.
void Lua_TimeTwin(benchmark::State& state, const LuaTwin& twin);
