// The debugger link's inspection requests: status and profile (1), instances (7), structs (8), watches
// (10), game state (11), arrays (12), data-structure pages (13), the keep-alive's word (15), buffer pages
// (16), a data-structure entry (17), images (18), a batch of any of them (19) and, inside a batch only,
// flex panels (22). Each request gets one reply: the marker 0xBE11C0DE, the reply's total length, the
// command, then the payload.
//
// Every count and string of a request is read through the bounded request reader (DebugLink.h): a count
// that cannot fit the bytes left ends that command's reply with what was written. Watches are all read
// before any is answered: a code block that runs past the request makes the command write nothing, and
// no block runs. Addresses a debugger sends (structs, arrays) are looked up among the collector's live
// objects before anything is read through them; one that names none is answered as "not there".
//
// Main thread, or the debugger's thread while a modal dialog blocks the main thread.
#pragma once

#include <cstdint>

class DebugRequest;
class IBuffer;
class qxSocket;

constexpr uint32_t kDebugCommandStatus = 1;
constexpr uint32_t kDebugCommandGameData = 2;
constexpr uint32_t kDebugCommandInstances = 7;
constexpr uint32_t kDebugCommandStructs = 8;
constexpr uint32_t kDebugCommandWatches = 10;
constexpr uint32_t kDebugCommandGameState = 11;
constexpr uint32_t kDebugCommandArrays = 12;
constexpr uint32_t kDebugCommandPages = 13;
constexpr uint32_t kDebugCommandBufferPages = 16;
constexpr uint32_t kDebugCommandSetEntry = 17;
constexpr uint32_t kDebugCommandImages = 18;
constexpr uint32_t kDebugCommandBatch = 19;
constexpr uint32_t kDebugCommandStoredDebug = 21;
constexpr uint32_t kDebugCommandFlexPanels = 22;

// Buffer pages are this many bytes.
constexpr int32_t kDebugBufferPageBytes = 1024;

// Builds the reply to the request (length bytes from its 16-byte header on) in reply, rewound first,
// and sends its bytes to client (null: built only). A batch (19) reads s32 n and answers each of its n
// sub-commands (s32 each, echoed as u32) in turn.
void Debug_ReplyToRequest(uint32_t command, qxSocket* client, IBuffer* reply, const uint8_t* packet,
                          int32_t length);
// One command's payload: reads its request and writes its answer. An unknown command writes nothing
// and prints "Debug_ReadCommand: unknown command %d\n".
void Debug_ReadCommand(uint32_t command, IBuffer* reply, DebugRequest& request);

// The status figures: bytes in use by the runner (the memory manager's used figure, which also raises
// its peak, less the link's own buffers: the server's receive buffer, the client's reply buffer and the
// captured console output), and bytes free. reply: the client's reply buffer (may be null).
void Debug_StatusFigures(const IBuffer* reply, int64_t* inUse, int64_t* freeBytes);
