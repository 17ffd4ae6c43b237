// The overlay's command line: a typed line names a builtin function, a script or a builtin variable;
// it runs against the global object and its result is printed on the main console. Main thread only.
#pragma once

#include <cstdint>

struct RValue;

// Runs one command (argv[0] the name, the rest its arguments). A function or script is called through
// the builtin script_execute with the global object as self and other; a builtin variable is read
// with the global object and element 0. Results and errors go to the main console unless quiet: an
// unknown name prints "ERROR : unknown command \"name\"\n"; a script error is caught and printed as
// "ERROR : ", its message and its stack lines, so the game goes on. Nothing for argc < 1.
void DebugConsole_Execute(int32_t argc, char** argv, bool quiet);

// Splits line in place at white space (a double quote toggles a state where white space does not
// split; the quotes stay in the argument; a quote left open runs to the line's end). *count receives
// the number of arguments and *args a new array of pointers into the line, which the caller frees
// with QX_FREE; with no argument the count is 0 and *args is null. capacity is the line buffer's size;
// the line must be zero-terminated within it.
void DebugConsole_SplitArgs(char* line, int32_t capacity, int32_t* count, char*** args);

// One argument as a value: null text undefined; "\"...\"" the text between the quotes; "global" the
// global object; an asset name a reference to it; "true"/"false" booleans; a number (decimal, 0x, 0b)
// that number; anything else the text itself. out must hold a valid value; it is released first.
void DebugConsole_ParseArg(RValue* out, const char* text);
