// The game's code map for a debugger (command 2) and the debug-symbol file it was loaded with (command
// 21). The code map names every code entry, object event, script, builtin and script function, room and
// instance creation code, UI layer creation code and time-line moment, each with the address of its
// bytecode in the running game, so that the debugger can show source and place breakpoints.
//
// Sections open with a tag written as a little-endian u32 (so the first byte on the wire is the tag's
// last character); counts "filled in afterwards" are a u32 placeholder patched once the entries are
// written. A code reference is {u32 code index, u64 bytecode address}, or a single u32 0xFFFFFFFF for
// no code. Texts are debugger strings: u32 length + 1, the text and its NUL, "<null>" for none.
//
// Main thread, or the debugger's thread while a modal dialog blocks the main thread.
#pragma once

#include <cstdint>

class CCode;
class IBuffer;
class qxSocket;

constexpr uint32_t kDebugTagVersion = 0x5645525Fu;   // VER_
constexpr uint32_t kDebugTagCode = 0x434F4445u;      // CODE
constexpr uint32_t kDebugTagObjects = 0x4F424A5Fu;   // OBJ_
constexpr uint32_t kDebugTagScripts = 0x53435254u;   // SCRT
constexpr uint32_t kDebugTagFunctions = 0x46554E43u; // FUNC
constexpr uint32_t kDebugTagRoomCodes = 0x43434F44u; // CCOD
constexpr uint32_t kDebugTagUICodes = 0x55494343u;   // UICC
constexpr uint32_t kDebugTagTimelines = 0x544D4C4Eu; // TMLN

// The protocol version and the operating-system type the code map announces.
constexpr uint32_t kDebugProtocolVersion = 21;
constexpr uint32_t kDebugOsType = 6;

// Command 2: 0xBE11C0DE, the reply's length, 2, then VER_ (21, 6), CODE, OBJ_ (each object's events
// grouped by type 0 to 14), SCRT (an empty slot as 0xFFFFFFFF, 9 and "<unused>"), FUNC, CCOD, UICC
// (numbered on from where CCOD's instance codes stopped) and TMLN, sent to client (null: built in
// reply only). Afterwards the debugger knows the game's global variable ids
// (g_VMDebugKnownIdLimit = 100000 + the global name count).
void Debug_SendGameData(qxSocket* client, IBuffer* reply);
// Command 21: 0xBE11C0DE, the total length, then the debug-symbol file whole, or a u32 0 without one
// (no command word). "Debug_SendQxDebug: packet size %d\n" on the console.
void Debug_SendQxDebug(qxSocket* client, IBuffer* reply);

// The section writers, in the reply's order.
void Debug_WriteCodeNames(IBuffer* buffer);
void Debug_WriteObjects(IBuffer* buffer);
void Debug_WriteScripts(IBuffer* buffer);
void Debug_WriteFunctions(IBuffer* buffer);
// Returns the running position of instance creation codes, where the UI layers' codes go on from.
int32_t Debug_WriteRoomCodes(IBuffer* buffer);
void Debug_WriteTimelines(IBuffer* buffer);

// A code reference: u32 the code's index and u64 its bytecode's address, or u32 0xFFFFFFFF for no code
// (null, no bytecode, or index -1).
void Debug_WriteCodeReference(IBuffer* buffer, const CCode* code);
// A debugger string; "<null>" for null.
void Debug_WriteString(IBuffer* buffer, const char* text);
// As Debug_WriteString for a text under 256 characters; a longer one is cut to 255 characters and
// written with the length word 256.
void Debug_WriteStringTruncated(IBuffer* buffer, const char* text);
// u32 n, the n bytes, then zero bytes up to a multiple of 4.
void Debug_WritePaddedBytes(IBuffer* buffer, const uint8_t* bytes, uint32_t n);
