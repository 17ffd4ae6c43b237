/*
 * Times a Lua chunk, or the function it returns, inside a state that lives for one call.
 */
#include "support/LuaTwin.h"

extern "C" {
#include <lauxlib.h>
#include <lualib.h>
}

void Lua_TimeTwin(benchmark::State& state, const LuaTwin& twin) {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    if (twin.global != nullptr) {
        lua_pushcfunction(L, twin.global);
        lua_setglobal(L, twin.globalName);
    }
    const char* source = twin.source.c_str();
    // On success either branch leaves the callable on top: dostring the chunk's last result,
    // loadstring the compiled chunk, not yet run.
    const bool ready =
        twin.functionArgument ? luaL_dostring(L, source) == LUA_OK : luaL_loadstring(L, source) == LUA_OK;
    if (!ready) {
        state.SkipWithError(lua_tostring(L, -1));
        lua_close(L);
        return;
    }
    const int timed = lua_gettop(L);
    const int argc = twin.functionArgument ? 1 : 0;
    for (auto _ : state) {
        // lua_pcall consumes the function and its argument, so a copy is called and the original
        // stays at timed.
        lua_pushvalue(L, timed);
        if (argc != 0) lua_pushinteger(L, *twin.functionArgument);
        if (lua_pcall(L, argc, 1, 0) != LUA_OK) {
            state.SkipWithError(lua_tostring(L, -1));
            break;
        }
        lua_pop(L, 1);
    }
    state.SetItemsProcessed(state.iterations() * twin.items);
    lua_close(L);
}
