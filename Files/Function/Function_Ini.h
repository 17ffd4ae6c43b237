// The ini builtins: one current ini file (or none) that ini_open or ini_open_from_string makes and
// ini_close (or the next open, or the end of the pass) writes back when changed and ends. Main thread
// only.
#pragma once

#include <cstdint>

class CInstance;
class IniFile;
struct RValue;

// Opens the named ini as the current one, the previous one written back first; an empty name keeps
// the current ini. Compiled game code calls it directly.
void Ini_Open(const char* name);
// The value of the key as a real (atof), or fallback when the key is absent. Without a current ini
// raises "Trying to read from undefined INI file" and gives fallback.
double Ini_ReadReal(const char* section, const char* key, double fallback);
// The current ini, or null.
IniFile* Ini_Current();
// Ends the current ini without writing it (tests).
void Ini_Discard();
// Writes the current ini back when changed, as ini_close does, and ends it: the end of a pass (the
// game's end, a relaunch) calls it, so that what a game wrote without ini_close is not lost and the
// next game does not find it open.
void Ini_CloseCurrent();
// Writes the current ini back when changed, as ini_close does; it stays current. The game's end
// calls it, before a restart too.
void Ini_FlushCurrent();

#define QX_INI_BUILTIN(name) void name(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
QX_INI_BUILTIN(F_IniOpenFromString);
QX_INI_BUILTIN(F_IniOpen);
QX_INI_BUILTIN(F_IniClose);
QX_INI_BUILTIN(F_IniReadString);
QX_INI_BUILTIN(F_IniReadReal);
QX_INI_BUILTIN(F_IniWriteString);
QX_INI_BUILTIN(F_IniWriteReal);
QX_INI_BUILTIN(F_IniKeyExists);
QX_INI_BUILTIN(F_IniSectionExists);
QX_INI_BUILTIN(F_IniKeyDelete);
QX_INI_BUILTIN(F_IniSectionDelete);
#undef QX_INI_BUILTIN
