/*
 * Answers debugger requests by parsing a packet, writing the reply into the caller's buffer and
 * sending it. Debug_ReplyToRequest steps over the request header, opens the reply and passes the
 * payload to Debug_ReadCommand, which picks the writer for the command. A batch runs several
 * commands against one shared DebugRequest, whose read position carries on from one to the next,
 * so a writer must consume exactly its own arguments. Some commands also change the game: a status
 * request clears what it has reported and sets the profiler and frame limiter, watches run code,
 * and a set-entry request alters a data structure.
 */
#include "Files/Debug/Debug_NetworkInterface.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Value/Code_String.h"
#include "Files/Code/IBuffer.h"
#include "Files/Value/RValue.h"
#include "Files/Code/VM_Debug.h"
#include "Files/Debug/DebugLink.h"
#include "Files/Debug/DebugLink_Evaluate.h"
#include "Files/Debug/DebugLink_GameState.h"
#include "Files/Debug/DebugLink_Sections.h"
#include "Files/Debug/DebugMessages.h"
#include "Files/Debug/DebugServer.h"
#include "Files/Debug/Debug_Memory.h"
#include "Files/Debug/Debug_Structures.h"
#include "Files/Debug/Profiler.h"
#include "Files/Graphics/Surface.h"
#include "Files/Graphics/TextureTable.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Graphics_API/CommonOpenGL/GLTarget.h"
#include "Files/Graphics_API/CommonOpenGL/GLTexture.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics.h"
#include "Files/Value/GCArrayThing.h"
#include "Files/Instance/Instance.h"
#include "Files/Value/QxObjectBase.h"
#include "Files/Networking/PacketProtocol.h"
#include "Files/Networking/qxSocket.h"
#include "uilayer/FlexPanel_Description.h"
#include "Platform/MemoryManager.h"

namespace {

constexpr int32_t kRequestHeaderBytes = 16;
constexpr uint32_t kNotAvailable = 0xFFFFFFFFu;
// Data-structure kinds of pages and entries.
enum DsKind : uint32_t { DS_LIST = 0, DS_MAP = 1, DS_STACK = 2, DS_QUEUE = 3, DS_PRIORITY = 4, DS_GRID = 5 };

// The buffer takes its input as an RValue, so the number travels as a double, which holds every
// 16-bit integer exactly.
void WriteU16(IBuffer* reply, uint16_t value) {
    RValue v;
    RValue_SetReal(&v, double(value));
    reply->Write(BUFFER_U16, &v);
}

// The live object at that address, null when the collector holds none there (the address is only
// compared, never followed, until it is found).
QxObjectBase* LiveObjectAt(uint64_t address) {
    if (address == 0) return nullptr;
    // Used slots can lie between null ones, so the scan runs to the table's capacity. Its cost is
    // paid again for each address a request names.
    for (int32_t i = 0; i < g_ObjectTable.m_capacity; ++i) {
        QxObjectBase* object = g_ObjectTable.m_pObjects[i];
        if (object != nullptr && uint64_t(reinterpret_cast<uintptr_t>(object)) == address) return object;
    }
    return nullptr;
}

// The live array record at that address, found through the holders the collector keeps.
RValueArray* LiveArrayAt(uint64_t address) {
    if (address == 0) return nullptr;
    for (int32_t i = 0; i < g_ObjectTable.m_capacity; ++i) {
        QxObjectBase* object = g_ObjectTable.m_pObjects[i];
        // The kind must be checked before the cast below, which holds for array holders alone.
        if (object == nullptr || object->m_objectKind != OBJECT_KIND_ARRAY) continue;
        RValueArray* array = static_cast<GCArrayThing*>(object)->m_pArray;
        // The address compared is that of the array record, not of its holder, so the address of a
        // GCArrayThing finds nothing here.
        if (array != nullptr && uint64_t(reinterpret_cast<uintptr_t>(array)) == address) return array;
    }
    return nullptr;
}

void WriteStatus(IBuffer* reply, DebugRequest& request) {
    uint32_t token = 0, flags = 0;
    // Both words are read before anything is written or cleared, so a request that is too short
    // leaves the samples and messages for the next one.
    if (!request.ReadU32(&token) || !request.ReadU32(&flags)) return;
    VMDebug_WriteU32(reply, g_DebugLinkState.paused ? 1 : 0);
    VMDebug_WriteU32(reply, token);
    // The capped number is also the one written, so the count matches the samples that follow it.
    const int32_t samples = std::min(Debugger_FrameRateSampleCount(), kDebuggerFrameRateSamples);
    VMDebug_WriteU32(reply, uint32_t(samples));
    for (int32_t i = 0; i < samples; ++i) VMDebug_WriteF32(reply, Debugger_FrameRateSamples()[i]);
    VMDebug_WriteS32(reply, g_DebugLinkCalls.fps != nullptr ? g_DebugLinkCalls.fps() : 0);
    int64_t inUse = 0, freeBytes = 0;
    Debug_StatusFigures(reply, &inUse, &freeBytes);
    // Taking off the debugger's own buffers can push the figure below zero, which is sent as 0. A
    // figure above 32 bits is held at the maximum, where a plain cast would turn 5 GiB into 1 GiB.
    VMDebug_WriteU32(reply, uint32_t(std::clamp<int64_t>(inUse, 0, 0xFFFFFFFFll)));
    VMDebug_WriteU64(reply, uint64_t(std::max<int64_t>(freeBytes, 0)));
    // The count field has 16 bits. Without the cap, 70000 messages would be announced as 4464 and
    // the reader would lose its place.
    const int32_t messages = std::min(Debug_MessageCount(), 0xFFFF);
    WriteU16(reply, uint16_t(messages));
    for (int32_t i = 0; i < messages; ++i) {
        int32_t type = 0;
        const char* text = Debug_MessageAt(i, &type);
        WriteU16(reply, uint16_t(type));
        VMDebug_WriteText(reply, text != nullptr ? text : "");
    }
    Debug_WriteOutputText(reply);
    // Clearing comes after the samples and messages have been written, so the next status reply
    // starts from fresh ones.
    Debugger_ClearFrameRateSamples();
    Debug_ClearMessages();
    // Bit 0 turns the profiler on, while bit 1 turns the frame limiter off. Flags of 3 give
    // profiler on and limiter off; flags of 0 give the reverse. Both are applied before the
    // profiler writes its part of the reply.
    Profiler_SetEnabled((flags & 1) != 0);
    Debugger_SetFrameLimiter((flags & 2) == 0);
    Profiler_WriteToBuffer(reply);
}

void WriteInstances(IBuffer* reply, DebugRequest& request) {
    uint32_t n = 0;
    // The first argument is the number of request bytes an entry takes, here one 4-byte id. It
    // must change along with the reads in the loop.
    if (!request.ReadCount(4, &n)) return;
    VMDebug_WriteU32(reply, n);
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t id = 0;
        if (!request.ReadU32(&id)) return;
        VMDebug_WriteU32(reply, id);
        CInstance* instance = InstanceIdMap_Find(int32_t(id));
        // The id is echoed before this flag, so an instance that no longer exists takes just 8
        // bytes: its id and a 0.
        VMDebug_WriteU32(reply, instance != nullptr ? 1 : 0);
        if (instance != nullptr) VMDebug_WriteInstance(reply, instance);
    }
}

void WriteStructs(IBuffer* reply, DebugRequest& request) {
    uint32_t n = 0;
    if (!request.ReadCount(8, &n)) return;
    VMDebug_WriteU32(reply, n);
    for (uint32_t i = 0; i < n; ++i) {
        uint64_t address = 0;
        if (!request.ReadU64(&address)) return;
        VMDebug_WriteU64(reply, address);
        // A debugger may ask with an address it was given earlier, whose object is gone by now.
        // Such an address is answered with a 0 and no variables.
        QxObjectBase* object = LiveObjectAt(address);
        // An object whose kind lies outside the known range is reported as absent instead of being
        // described.
        const bool shown = object != nullptr && object->m_objectKind < OBJECT_KIND_COUNT;
        VMDebug_WriteU32(reply, shown ? 1 : 0);
        if (shown) VMDebug_WriteObjectVariables(reply, object, true);
    }
}

void WriteWatches(IBuffer* reply, DebugRequest& request) {
    uint32_t n = 0;
    if (!request.ReadCount(4, &n)) return;
    // Every watch is read before any is answered: a block that runs past the request refuses the
    // whole request, which then writes nothing (a count the watches did not follow would send a
    // debugger reading past the reply) and runs no block.
    struct Watch {
        uint32_t id = 0;
        DebugCodeBlock block;
    };
    // Each watch has its own allocation, so its code block stays at one address while the vector
    // is filled.
    std::vector<std::unique_ptr<Watch>> watches;
    watches.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
        auto watch = std::make_unique<Watch>();
        if (!request.ReadU32(&watch->id)) return;
        watch->block.Read(request);
        // Reading a block reports failure through the request, not through a return value, so this
        // test must follow each read.
        if (request.Failed()) return;
        watches.push_back(std::move(watch));
    }
    VMDebug_WriteU32(reply, n);
    for (const std::unique_ptr<Watch>& watch : watches) {
        RValue value;
        // The value has to be valid before Evaluate runs; if a block leaves it untouched,
        // undefined is what gets sent.
        RValue_SetUndefined(&value);
        watch->block.Evaluate(&value);
        VMDebug_WriteU32(reply, watch->id);
        VMDebug_WriteValue(&value, reply);
        // A result may hold a string or another reference, so it is released before the next watch
        // runs.
        RValue_Free(&value);
    }
}

// The reply has two shapes, and its first word tells which. While the game runs, 0 is followed by
// the globals. While it is paused, 1 is followed by the two memory figures and the fuller state.
// The request's flags go to either writer.
void WriteGameState(IBuffer* reply, DebugRequest& request) {
    uint32_t flags = 0;
    if (!request.ReadU32(&flags)) return;
    VMDebug_WriteU32(reply, g_DebugLinkState.paused ? 1 : 0);
    if (!g_DebugLinkState.paused) {
        VMDebug_WriteGlobals(reply, flags);
        return;
    }
    int64_t inUse = 0, freeBytes = 0;
    Debug_StatusFigures(reply, &inUse, &freeBytes);
    VMDebug_WriteU32(reply, uint32_t(std::clamp<int64_t>(inUse, 0, 0xFFFFFFFFll)));
    VMDebug_WriteU64(reply, uint64_t(std::max<int64_t>(freeBytes, 0)));
    VMDebug_WriteGameState(reply, flags);
}

void WriteArrays(IBuffer* reply, DebugRequest& request) {
    uint32_t n = 0;
    if (!request.ReadCount(12, &n)) return;
    VMDebug_WriteU32(reply, n);
    for (uint32_t i = 0; i < n; ++i) {
        uint64_t address = 0;
        uint32_t unused = 0;
        // The third word has no effect on the answer, but it must be read to bring the next
        // entry's address into place.
        if (!request.ReadU64(&address) || !request.ReadU32(&unused)) return;
        VMDebug_WriteU64(reply, address);
        const RValueArray* array = LiveArrayAt(address);
        // A missing array, one without items and a negative length all come out as 0, which also
        // keeps the loop below from touching a null pointer.
        const int32_t length =
            array != nullptr && array->m_pItems != nullptr ? std::max(array->m_length, 0) : 0;
        // The whole array is sent at once, so the first and third words are equal, with a 0
        // between them. An array of 5 items gives 5, 0, 5 and then five values; one that was not
        // found gives three zeros.
        VMDebug_WriteU32(reply, uint32_t(length));
        VMDebug_WriteU32(reply, 0);
        VMDebug_WriteU32(reply, uint32_t(length));
        for (int32_t k = 0; k < length; ++k) VMDebug_WriteValue(&array->m_pItems[k], reply);
    }
}

void WritePages(IBuffer* reply, DebugRequest& request) {
    uint32_t n = 0;
    if (!request.ReadCount(12, &n)) return;
    VMDebug_WriteU32(reply, n);
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t kind = 0, index = 0, start = 0;
        if (!request.ReadU32(&kind) || !request.ReadU32(&index) || !request.ReadU32(&start)) return;
        VMDebug_WriteU32(reply, kind);
        VMDebug_WriteU32(reply, index);
        // The start is signed: 0xFFFFFFFF means -1 and is echoed as 0.
        VMDebug_WriteU32(reply, int32_t(start) < 0 ? 0 : start);
        switch (kind) {
        case DS_LIST:
            VMDebug_WriteListPage(reply, int32_t(index), int32_t(start));
            break;
        case DS_MAP:
            VMDebug_WriteMapPage(reply, int32_t(index), int32_t(start));
            break;
        case DS_STACK:
            VMDebug_WriteStackPage(reply, int32_t(index), int32_t(start));
            break;
        case DS_QUEUE:
            VMDebug_WriteQueuePage(reply, int32_t(index), int32_t(start));
            break;
        case DS_PRIORITY:
            VMDebug_WritePriorityPage(reply, int32_t(index), int32_t(start));
            break;
        case DS_GRID:
            VMDebug_WriteGridPage(reply, int32_t(index), int32_t(start));
            break;
        // An unknown kind gets the three echoed words and no page. Request entries have one size
        // for every kind, so the next one is still read correctly.
        default:
            break;
        }
    }
}

// Whether the buffer's block holds any of the request's bytes.
bool HoldsRequest(const IBuffer* buffer, const DebugRequest& request) {
    const uint8_t* start = buffer->Data();
    if (start == nullptr || request.Begin() == nullptr) return false;
    // The addresses are compared as integers because pointers into separate blocks have no defined
    // order. Both ranges exclude their end: a buffer at 100 to 200 overlaps a request at 150 to
    // 250, but not one that starts at 200.
    const uintptr_t a = reinterpret_cast<uintptr_t>(start), b = a + uintptr_t(std::max(buffer->Size(), 0));
    const uintptr_t r = reinterpret_cast<uintptr_t>(request.Begin()), e = r + request.Extent();
    return r < b && a < e;
}

void WriteBufferPages(IBuffer* reply, DebugRequest& request) {
    uint32_t n = 0;
    if (!request.ReadCount(8, &n)) return;
    VMDebug_WriteU32(reply, n);
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t id = 0, page = 0;
        if (!request.ReadU32(&id) || !request.ReadU32(&page)) return;
        VMDebug_WriteU32(reply, id);
        const IBuffer* buffer = Buffer_Get(int32_t(id));
        // The not-available word stands where the size would be, and the entry ends there. A
        // buffer that holds this very request is treated like a missing one.
        if (buffer == nullptr || HoldsRequest(buffer, request)) {
            VMDebug_WriteU32(reply, kNotAvailable);
            continue;
        }
        const int64_t size = std::max(buffer->Size(), 0);
        int64_t offset = int64_t(page) * kDebugBufferPageBytes;
        // A page past the end falls back to the last page. With a page of P bytes and a size of
        // 2P, (2P - 1) / P * P gives offset P and a full page; without the - 1 the page would be
        // empty. An empty buffer gives offset 0, length 0 and no bytes.
        if (offset >= size)
            offset = size > 0 ? (size - 1) / kDebugBufferPageBytes * kDebugBufferPageBytes : 0;
        const int64_t length = std::min<int64_t>(size - offset, kDebugBufferPageBytes);
        VMDebug_WriteU32(reply, uint32_t(size));
        VMDebug_WriteU32(reply, uint32_t(buffer->m_type));
        VMDebug_WriteU32(reply, uint32_t(buffer->Alignment()));
        VMDebug_WriteU32(reply, uint32_t(buffer->Position()));
        VMDebug_WriteU32(reply, uint32_t(offset));
        VMDebug_WriteU32(reply, uint32_t(length));
        if (length > 0) reply->WriteRaw(BUFFER_U8, buffer->Data() + offset, int32_t(length));
    }
}

void WriteSetEntry(IBuffer* reply, DebugRequest& request) {
    // Both positions are read for every kind, which keeps the request layout fixed, although
    // second matters for grids alone.
    uint32_t kind = 0, index = 0, first = 0, second = 0, valueType = 0;
    if (!request.ReadU32(&kind) || !request.ReadU32(&index) || !request.ReadU32(&first) ||
        !request.ReadU32(&second) || !request.ReadU32(&valueType))
        return;
    // Nothing that needs releasing is in value at the early returns below, so the one RValue_Free
    // at the end is enough.
    RValue value;
    // Type 1 is followed by a string; every other type is followed by the 8 bytes of a double.
    if (valueType == 1) {
        const char* text = nullptr;
        if (!request.ReadString(&text)) return;
        QxCreateString(&value, text);
    } else {
        uint64_t bits = 0;
        if (!request.ReadU64(&bits)) return;
        double number = 0.0;
        // The bits are copied, not converted: 0x3FF0000000000000 becomes 1.0.
        memcpy(&number, &bits, sizeof number);
        RValue_SetReal(&value, number);
    }
    const auto at = int32_t(first);
    bool done = false;
    switch (kind) {
    case DS_LIST:
        done = VMDebug_SetListValue(int32_t(index), at, &value);
        break;
    case DS_MAP:
        done = VMDebug_SetMapValue(int32_t(index), at, &value);
        break;
    case DS_STACK:
        done = VMDebug_SetStackValue(int32_t(index), at, &value);
        break;
    case DS_QUEUE:
        done = VMDebug_SetQueueValue(int32_t(index), at, &value);
        break;
    case DS_PRIORITY:
        done = VMDebug_SetPriorityValue(int32_t(index), at, &value);
        break;
    case DS_GRID:
        done = VMDebug_SetGridValue(int32_t(index), at, int32_t(second), &value);
        break;
    // An unknown kind changes nothing and is answered with 0, like a setter that returned false.
    default:
        break;
    }
    // The value is released whether or not it was stored, so a setter that keeps it must hold its
    // own reference.
    RValue_Free(&value);
    VMDebug_WriteU32(reply, done ? 1 : 0);
}

// The texture (or surface) whose pixels an image request reads, null when it is not on the device.
GLTexture* ImageSource(uint32_t id, bool isTexture, int32_t* width, int32_t* height) {
    if (!g_GraphicsDevice.deviceReady) return nullptr;
    int32_t textureIndex = int32_t(id);
    if (!isTexture) {
        const Surface* surface = GR_Surface_Get(int32_t(id));
        // A surface is reached through its texture index, so from here on both sorts of id share
        // the same checks.
        if (surface == nullptr || surface->texture < 0) return nullptr;
        textureIndex = surface->texture;
    }
    const TextureEntry* entry = GR_Texture_GetEntry(textureIndex);
    if (entry == nullptr || entry->borrowed != 0 || entry->native == nullptr) return nullptr;
    GLTexture* native = entry->native;
    // WriteImages reckons 4 bytes per pixel, so a texture in another format would not match the
    // announced size.
    if (native->texture < 0 || native->format != GLFORMAT_RGBA8) return nullptr;
    // A surface is read back through its framebuffer, so a texture without one cannot serve as a
    // surface.
    if (!isTexture && native->framebuffer < 0) return nullptr;
    *width = native->width;
    *height = native->height;
    return *width > 0 && *height > 0 ? native : nullptr;
}

void WriteImages(IBuffer* reply, DebugRequest& request) {
    uint32_t n = 0;
    if (!request.ReadCount(8, &n)) return;
    VMDebug_WriteU32(reply, n);
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t id = 0, isTexture = 0;
        if (!request.ReadU32(&id) || !request.ReadU32(&isTexture)) return;
        // These stay 0 when ImageSource fails early, which makes the byte count below 0 as well.
        int32_t width = 0, height = 0;
        GLTexture* source = ImageSource(id, isTexture != 0, &width, &height);
        // Sizes in 64 bits: the pixels and the reply so far stay within one packet's limit.
        const int64_t bytes = int64_t(width) * int64_t(height) * 4;
        uint8_t* pixels = nullptr;
        // An image of 1024 by 512 needs 2097152 bytes. The 24 covers the five 4-byte words written
        // ahead of the pixels, with 4 to spare. Earlier images in the reply count too, so a later
        // one can be left out for lack of room.
        if (source != nullptr && bytes <= kMaxPacketSize &&
            int64_t(reply->Position()) + bytes + 24 <= kMaxPacketSize) {
            // Drawing that is still batched has to reach the device first, or the pixels read back
            // would lack it.
            Graphics::FlushBatch();
            pixels = isTexture != 0 ? Graphics::ReadTextureRect(source, 0, 0, width, height)
                                    : Graphics::ReadSurfaceRect(source, 0, 0, width, height);
        }
        // No source, no room and a failed read all end the entry with a single -1. A real entry
        // starts with a texture index, which is not negative, so the two cannot be confused.
        if (pixels == nullptr) {
            VMDebug_WriteS32(reply, -1);
            continue;
        }
        // The surface was found by ImageSource a moment ago, so this second lookup needs no null
        // check.
        VMDebug_WriteS32(reply, isTexture != 0 ? int32_t(id) : GR_Surface_Get(int32_t(id))->texture);
        VMDebug_WriteS32(reply, isTexture != 0 ? -1 : int32_t(id));
        VMDebug_WriteU32(reply, uint32_t(width));
        VMDebug_WriteU32(reply, uint32_t(height));
        VMDebug_WriteU32(reply, uint32_t(bytes));
        reply->WriteRaw(BUFFER_U8, pixels, int32_t(bytes));
        // The pixel block belongs to this function once it has been read back, and WriteRaw has
        // already put the bytes into the reply.
        QxFree(pixels);
    }
}

void WriteFlexPanels(IBuffer* reply, DebugRequest& request) {
    uint32_t n = 0;
    if (!request.ReadCount(8, &n)) return;
    VMDebug_WriteU32(reply, n);
    for (uint32_t i = 0; i < n; ++i) {
        uint64_t id = 0;
        if (!request.ReadU64(&id)) return;
        VMDebug_WriteU64(reply, id);
        RValue description;
        RValue_SetUndefined(&description);
        // A larger id would be cut by the cast, so that 0x100000005 would describe node 5. It is
        // left undefined instead and answered with 0.
        if (id <= uint64_t(INT32_MAX)) FlexPanel_NodeToStructById(int32_t(id), &description);
        const bool shown = RValue_Kind(&description) == VALUE_OBJECT && description.pObj != nullptr &&
                           description.pObj->m_objectKind < OBJECT_KIND_COUNT;
        VMDebug_WriteU32(reply, shown ? 1 : 0);
        if (shown) VMDebug_WriteObjectVariables(reply, description.pObj, true);
        // The description holds the struct that was just written, so it is released last.
        RValue_Free(&description);
    }
}

} // namespace

void Debug_StatusFigures(const IBuffer* reply, int64_t* inUse, int64_t* freeBytes) {
    int64_t used = 0, peak = 0;
    Debug_GetMemoryUsage(&used, freeBytes, &peak);
    // What the debugger link itself occupies is taken off, so that being watched does not inflate
    // the game's figure: 1000 used, with 100 of output text, a reply of 200 and a server buffer of
    // 50, gives 650. The free figure is passed on unadjusted.
    int64_t own = Debug_OutputBufferBytes();
    if (reply != nullptr) own += std::max(reply->Size(), 0);
    if (g_DebuggerServer != nullptr && g_DebuggerServer->server.m_buffer != nullptr)
        own += std::max(g_DebuggerServer->server.m_bufferSize, 0);
    *inUse = used - own;
}

void Debug_ReadCommand(uint32_t command, IBuffer* reply, DebugRequest& request) {
    switch (command) {
    case kDebugCommandStatus:
        WriteStatus(reply, request);
        return;
    case kDebugCommandInstances:
        WriteInstances(reply, request);
        return;
    case kDebugCommandStructs:
        WriteStructs(reply, request);
        return;
    case kDebugCommandWatches:
        WriteWatches(reply, request);
        return;
    case kDebugCommandGameState:
        WriteGameState(reply, request);
        return;
    case kDebugCommandArrays:
        WriteArrays(reply, request);
        return;
    case kDebugCommandPages:
        WritePages(reply, request);
        return;
    case kDebugCommandKeepAlive:
        // The keep-alive answer is this one word, and it reads no arguments.
        VMDebug_WriteU32(reply, kNotAvailable);
        return;
    case kDebugCommandBufferPages:
        WriteBufferPages(reply, request);
        return;
    case kDebugCommandSetEntry:
        WriteSetEntry(reply, request);
        return;
    case kDebugCommandImages:
        WriteImages(reply, request);
        return;
    case kDebugCommandFlexPanels:
        WriteFlexPanels(reply, request);
        return;
    // The batch command has no case above, so a batch inside a batch ends up here and batches
    // cannot nest.
    default:
        g_MainConsole->Output("Debug_ReadCommand: unknown command %d\n", int32_t(command));
        return;
    }
}

void Debug_ReplyToRequest(uint32_t command, qxSocket* client, IBuffer* reply, const uint8_t* packet,
                          int32_t length) {
    // The length must be checked before the header is subtracted: a length of 10 would give -6,
    // which as a size_t is enormous. A length of exactly 16 is accepted and gives an empty
    // payload.
    if (reply == nullptr || packet == nullptr || length < kRequestHeaderBytes) return;
    reply->Seek(0, 0);
    VMDebug_WriteU32(reply, kDebugPacketMarker);
    VMDebugCount total(reply);
    VMDebug_WriteU32(reply, command);
    DebugRequest request(packet + kRequestHeaderBytes, size_t(length - kRequestHeaderBytes));
    if (command == kDebugCommandBatch) {
        uint32_t n = 0;
        // If the count cannot be read, the reply ends after the command word and is still sent, 12
        // bytes long, so the debugger gets an answer either way.
        if (request.ReadCount(4, &n)) {
            VMDebug_WriteU32(reply, n);
            for (uint32_t i = 0; i < n; ++i) {
                uint32_t sub = 0;
                if (!request.ReadU32(&sub)) break;
                // Repeating the sub-command ahead of its answer tells the reader which layout
                // comes next.
                VMDebug_WriteU32(reply, sub);
                Debug_ReadCommand(sub, reply, request);
            }
        }
    } else {
        Debug_ReadCommand(command, reply, request);
    }
    // As the reply began at position 0, this size includes the marker and the length word.
    const int32_t size = reply->Position();
    total.Patch(uint32_t(size));
    if (client != nullptr) qxSocket_SendAll(client, reply->Data(), size);
}
