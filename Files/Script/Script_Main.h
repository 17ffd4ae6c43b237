// Scripts: the named, globally callable functions of the game, identified by 100000 + their index
// in the script table (Files/Code/ScriptTable.h, beside the virtual machine that calls them). The
// scripts chunk (SCPT) of the game data lists them; each becomes a CScript that runs either a
// bytecode code unit (CCode) or, in a runner with the game's scripts compiled in, a compiled
// function. Script_Prepare binds them to their code and runs the game's global initialisation code
// (the GLOB list).
//
// Main thread only.
#pragma once

#include <cstdint>

#include "Files/Code/ScriptTable.h"

class CCode;
class CInstance;
struct RValue;

// The argument record of Script_ExecuteWithArgs.
struct ScriptArgs {
    int32_t m_count;
    RValue* m_pValues;
};

// Prints "Script_Init called with Script_Main_number %d\n" when a table exists, then empties it.
void Script_Init();
// Loads the scripts chunk: its data (inside the loaded game data image) and size. Every offset, name
// and code index is checked against the image and the code records first; false with the load
// error (GameData_GetError) and nothing loaded when one is outside them.
bool SCPT_Load(const uint8_t* chunk, uint32_t size);
// Binds every script to its code (a new CCode, or the compiled function) and runs the global
// initialisation code with self and other the global object, until one ends the game. A script
// that cannot be bound raises "COMPILATION ERROR in Script: %s\n%s" and gives false.
bool Script_Prepare();
// Prints "Script_Free called with %d and global %d\n", deletes every script with its code, the name
// copies and the global initialisation code, and empties the lookup caches.
void Script_Free();
void Script_Shutdown();

// Runs the script (id of 100000 or more) or the builtin (index below 100000) with the arguments as
// the current ones; false, leaving result as it is, when the id names nothing. When a bytecode
// script returns or throws, the argument values are released (each becomes undefined). The current
// argument base and count come back however it ends.
bool Script_Execute(int32_t id, CInstance* self, CInstance* other, int32_t argc, RValue* result,
                    RValue* args);
// Script_Execute with the values of the record (none when it is null).
bool Script_ExecuteWithArgs(int32_t id, CInstance* self, CInstance* other, int32_t argc, RValue* result,
                            const ScriptArgs* record);

// The global initialisation code units Script_Prepare made (for the debugger and tests).
int32_t Script_GlobalCodeCount();
CCode* Script_GetGlobalCode(int32_t index);
