/*
 * Builds two debugger replies, the code map and the debug-symbol file, in a buffer the caller
 * supplies, and hands them to a socket. Both replies start at position 0 with a marker and a
 * length placeholder, which Send fills from the final write position just before the bytes go out.
 * The code map is a run of tagged sections with no table of offsets, so a reader finds its place
 * by counts and placeholder words alone. The order of the sections matters: Debug_WriteRoomCodes
 * returns how many instance codes it wrote, and the UI layer codes are numbered on from there.
 */
#include "Files/Debug/Debug_GameData.h"

#include <cstring>

#include "Files/Base/Console.h"
#include "Files/Code/CCode.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/GameImage.h"
#include "Files/Code/IBuffer.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_Debug.h"
#include "Files/Code/VM_DebugWrite.h"
#include "Files/Debug/Debug_NetworkInterface.h"
#include "Files/Networking/PacketProtocol.h"
#include "Files/Networking/qxSocket.h"
#include "Files/Object/CEvent.h"
#include "Files/Object/Object.h"
#include "Files/Object/Object_Table.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Script/Script_Main.h"
#include "Files/TimeLine/TimeLine.h"
#include "Files/TimeLine/TimeLine_Table.h"
#include "uilayer/UILayer_DebugData.h"

namespace {

constexpr uint32_t kNoCode = 0xFFFFFFFFu;
// Event types the code map lists, 0 to 14.
constexpr int32_t kEventTypes = 15;
// What the code map keeps of an object's flags: solid, visible, persistent and managed as loaded.
constexpr uint32_t kListedObjectFlags = 0x87;
// Longest text Debug_WriteStringTruncated writes whole.
constexpr size_t kTruncatedTextLimit = 255;

// Follows both pointers unchecked, so HasBytecode must have accepted the code first. The result is
// 64 bits wide whatever the pointer size, which keeps the packet layout fixed.
uint64_t BytecodeAddress(const CCode* code) {
    return uint64_t(reinterpret_cast<uintptr_t>(code->m_pVM->m_pCode));
}

bool HasBytecode(const CCode* code) {
    return code != nullptr && code->m_pVM != nullptr && code->m_pVM->m_pCode != nullptr;
}

// The name of code record index: the record's own, or the compiled function's.
const char* CodeRecordName(int32_t index) {
    // A compiled function record wins. Without one, the first word of the code entry is resolved
    // to a string, and an index with neither gives null, which is sent as "<null>".
    if (const CompiledFunctionRecord* compiled = Code_GetCompiledFunction(index)) return compiled->m_pName;
    const uint32_t* record = GameData_GetCodeEntry(index);
    return record != nullptr ? GameData_Reader().String(record[0]) : nullptr;
}

// The upper half of the key is the event type, which the enclosing group already tells, so the
// lower half alone is sent: key 0x0000000300000002 belongs to type 3 and writes 2.
void WriteEvent(IBuffer* buffer, uint64_t key, const CEvent* event) {
    VMDebug_WriteU32(buffer, uint32_t(key));
    const CCode* code = event != nullptr ? event->m_pCode : nullptr;
    if (!HasBytecode(code)) {
        // An event without code keeps the entry's layout: no index, no address, no name.
        VMDebug_WriteU32(buffer, kNoCode);
        VMDebug_WriteU64(buffer, 0);
        Debug_WriteString(buffer, nullptr);
        return;
    }
    VMDebug_WriteU32(buffer, uint32_t(code->m_index));
    VMDebug_WriteU64(buffer, BytecodeAddress(code));
    Debug_WriteString(buffer, code->m_pName);
}

void WriteObject(IBuffer* buffer, CObject* object) {
    VMDebug_WriteU32(buffer, uint32_t(object->m_index));
    // Other flag bits are masked off: flags of 0x1F3 go out as 0x83.
    VMDebug_WriteU32(buffer, object->m_flags & kListedObjectFlags);
    // Negative indices keep their bits through the cast, so -1 arrives as 0xFFFFFFFF.
    VMDebug_WriteU32(buffer, uint32_t(object->m_spriteIndex));
    VMDebug_WriteU32(buffer, uint32_t(object->m_maskIndex));
    VMDebug_WriteU32(buffer, uint32_t(object->m_depth));
    VMDebug_WriteU32(buffer, uint32_t(object->m_parentIndex));
    Debug_WriteString(buffer, object->m_pName);
    // The reader knows a group's type by its position alone, so a type without events still writes
    // its zero count. The map is walked once per type, which groups the events without relying on
    // the map's own order.
    for (int32_t type = 0; type < kEventTypes; ++type) {
        VMDebugCount count(buffer);
        uint32_t n = 0;
        if (object->m_pOwnEvents != nullptr) {
            object->m_pOwnEvents->ForEach([&](CEventMap::Entry& entry) {
                // This return leaves the lambda, not WriteObject, so it skips one entry. The
                // patched count covers the entries that passed.
                if (int32_t(entry.key >> 32) != type) return;
                WriteEvent(buffer, entry.key, entry.value);
                ++n;
            });
        }
        count.Patch(n);
    }
}

// Sends the reply's bytes, its length word filled in first.
void Send(qxSocket* client, IBuffer* reply, VMDebugCount* total) {
    // The write position counts from the start of the buffer, so the length includes the marker
    // and the length word itself. It must be patched before the bytes are sent.
    const int32_t size = reply->Position();
    total->Patch(uint32_t(size));
    if (client != nullptr) qxSocket_SendAll(client, reply->Data(), size);
}

} // namespace

void Debug_WriteString(IBuffer* buffer, const char* text) {
    VMDebug_WriteText(buffer, text);
}

void Debug_WriteStringTruncated(IBuffer* buffer, const char* text) {
    if (text == nullptr || strlen(text) <= kTruncatedTextLimit) {
        Debug_WriteString(buffer, text);
        return;
    }
    // A text of 300 characters takes 260 bytes here: the length word, 255 characters and the NUL.
    VMDebug_WriteU32(buffer, uint32_t(kTruncatedTextLimit + 1));
    buffer->WriteRaw(BUFFER_U8, text, int32_t(kTruncatedTextLimit));
    const uint8_t nul = 0;
    buffer->WriteRaw(BUFFER_U8, &nul, 1);
}

void Debug_WritePaddedBytes(IBuffer* buffer, const uint8_t* bytes, uint32_t n) {
    // The length word leaves the padding out: n = 5 is followed by 5 bytes and 3 zeros, n = 8 by
    // no zeros. The remainder is at most 3, so the padding never exceeds the zeros array.
    VMDebug_WriteU32(buffer, n);
    if (n > 0 && bytes != nullptr) buffer->WriteRaw(BUFFER_U8, bytes, int32_t(n));
    const uint8_t zeros[3] = {0, 0, 0};
    if (n % 4 != 0) buffer->WriteRaw(BUFFER_U8, zeros, int32_t(4 - n % 4));
}

void Debug_WriteCodeReference(IBuffer* buffer, const CCode* code) {
    // An index of -1 would look like the no-code word yet be followed by an address, and the
    // reader would lose its place. It therefore takes the short form.
    if (!HasBytecode(code) || code->m_index == -1) {
        VMDebug_WriteU32(buffer, kNoCode);
        return;
    }
    VMDebug_WriteU32(buffer, uint32_t(code->m_index));
    VMDebug_WriteU64(buffer, BytecodeAddress(code));
}

void Debug_WriteCodeNames(IBuffer* buffer) {
    // The count comes from the same source that CodeRecordName tries first, and it is known up
    // front, so no placeholder is needed.
    const int32_t count = Code_HasCompiledFunctions() ? Code_CompiledFunctionCount() : GameData_CodeCount();
    VMDebug_WriteU32(buffer, kDebugTagCode);
    VMDebug_WriteU32(buffer, uint32_t(count));
    for (int32_t i = 0; i < count; ++i) {
        VMDebug_WriteU32(buffer, uint32_t(i));
        Debug_WriteString(buffer, CodeRecordName(i));
    }
    // The second figure is the position in the whole reply, not the size of this section.
    g_MainConsole->Output("%d code buffers added (%d)\n", count, buffer->Position());
}

void Debug_WriteObjects(IBuffer* buffer) {
    VMDebug_WriteU32(buffer, kDebugTagObjects);
    VMDebugCount count(buffer);
    uint32_t n = 0;
    Object_ForEach([&](CObject* object) {
        if (object == nullptr) return;
        WriteObject(buffer, object);
        ++n;
    });
    count.Patch(n);
}

void Debug_WriteScripts(IBuffer* buffer) {
    VMDebug_WriteU32(buffer, kDebugTagScripts);
    VMDebugCount count(buffer);
    uint32_t n = 0;
    // Counting in the loop header means that an empty slot, which leaves through continue, is
    // counted too. An entry's position is thus the script's slot number.
    for (int32_t i = 0; i < Script_Count(); ++i, ++n) {
        const CScript* script = Script_Get(i);
        if (script == nullptr) {
            VMDebug_WriteU32(buffer, kNoCode);
            Debug_WriteString(buffer, "<unused>");
            continue;
        }
        const CCode* code = script->m_pCode;
        if (!HasBytecode(code)) {
            VMDebug_WriteU32(buffer, kNoCode);
        } else {
            // Clearing the top bit keeps a real index from ever equalling the no-code word:
            // 0x80000005 goes out as 5.
            VMDebug_WriteU32(buffer, uint32_t(script->m_codeIndex) & 0x7FFFFFFFu);
            VMDebug_WriteU64(buffer, BytecodeAddress(code));
            // The second address is where this script starts inside the bytecode: a base of 0x1000
            // and an offset of 0x40 give 0x1040.
            VMDebug_WriteU64(buffer, BytecodeAddress(code) + uint64_t(int64_t(code->m_offset)));
        }
        Debug_WriteString(buffer, script->m_pName);
    }
    count.Patch(n);
}

void Debug_WriteFunctions(IBuffer* buffer) {
    VMDebug_WriteU32(buffer, kDebugTagFunctions);
    const int32_t builtins = g_BuiltinFunctionTable.m_count;
    VMDebug_WriteU32(buffer, uint32_t(builtins));
    for (int32_t i = 0; i < builtins; ++i)
        Debug_WriteString(buffer, g_BuiltinFunctionTable.m_entries[i].m_name);
    VMDebugCount count(buffer);
    uint32_t n = 0;
    for (int32_t i = 0; i < Script_Count(); ++i) {
        const CScript* script = Script_Get(i);
        // Unlike in Debug_WriteScripts, empty slots are left out, so position no longer tells the
        // slot and each entry carries its id. A skipped slot leaves a gap in the ids.
        if (script == nullptr || script->m_pName == nullptr) continue;
        VMDebug_WriteS32(buffer, SCRIPT_ID_BASE + i);
        Debug_WriteString(buffer, script->m_pName);
        ++n;
    }
    count.Patch(n);
}

int32_t Debug_WriteRoomCodes(IBuffer* buffer) {
    VMDebug_WriteU32(buffer, kDebugTagRoomCodes);
    VMDebug_WriteU32(buffer, uint32_t(Room_Count()));
    int32_t running = 0;
    for (int32_t i = 0; i < Room_Count(); ++i) {
        const CRoom* room = Room_Get(i);
        // A missing room still writes a name, a no-code word and a zero count, so that later rooms
        // keep their numbers.
        Debug_WriteString(buffer, room != nullptr ? room->m_pName : nullptr);
        Debug_WriteCodeReference(buffer, room != nullptr ? room->m_pCode : nullptr);
        VMDebugCount count(buffer);
        uint32_t n = 0;
        const int64_t records = room != nullptr ? room->InstanceRecordCount() : 0;
        for (int64_t k = 0; k < records; ++k) {
            const RoomInstanceRecord* record = room->InstanceRecord(k);
            if (record == nullptr || record->id < 0 || record->creationCode == -1) continue;
            const CCode* code = Code_Get(record->creationCode);
            // This repeats the test in Debug_WriteCodeReference, so the reference written next has
            // its long form, with an address.
            if (!HasBytecode(code) || code->m_index == -1) continue;
            Debug_WriteCodeReference(buffer, code);
            // The name is looked up by a position that runs across rooms and counts written
            // records alone. If room 0 wrote 3, the first one written for room 1 uses position 3.
            Debug_WriteString(buffer, GameData_DebugInstanceName(running));
            VMDebug_WriteU32(buffer, uint32_t(record->id));
            ++running;
            ++n;
        }
        count.Patch(n);
    }
    return running;
}

void Debug_WriteTimelines(IBuffer* buffer) {
    VMDebug_WriteU32(buffer, kDebugTagTimelines);
    VMDebug_WriteU32(buffer, uint32_t(TimeLine_Count()));
    for (int32_t i = 0; i < TimeLine_Count(); ++i) {
        const CTimeLine* timeline = TimeLine_Get(i);
        Debug_WriteString(buffer, timeline != nullptr ? TimeLine_GetName(i) : nullptr);
        const int32_t moments = timeline != nullptr ? timeline->GetMomentCount() : 0;
        VMDebug_WriteU32(buffer, uint32_t(moments));
        for (int32_t m = 0; m < moments; ++m) {
            VMDebug_WriteU32(buffer, uint32_t(timeline->GetMomentTime(m)));
            const uintptr_t action = timeline->GetMomentEvent(m);
            // An action word with its low bit clear is an event the time line owns; else a script.
            const auto* event =
                action != 0 && (action & 1) == 0 ? reinterpret_cast<const CEvent*>(action) : nullptr;
            // A moment that runs a script and a moment with no action both give the no-code word.
            Debug_WriteCodeReference(buffer, event != nullptr ? event->m_pCode : nullptr);
        }
    }
}

void Debug_SendGameData(qxSocket* client, IBuffer* reply) {
    if (reply == nullptr) return;
    // Rewinding lets the buffer be reused and makes its final position the size of this reply.
    reply->Seek(0, 0);
    VMDebug_WriteU32(reply, kDebugPacketMarker);
    VMDebugCount total(reply);
    VMDebug_WriteU32(reply, kDebugCommandGameData);
    VMDebug_WriteU32(reply, kDebugTagVersion);
    VMDebug_WriteU32(reply, kDebugProtocolVersion);
    VMDebug_WriteU32(reply, kDebugOsType);
    Debug_WriteCodeNames(reply);
    Debug_WriteObjects(reply);
    Debug_WriteScripts(reply);
    Debug_WriteFunctions(reply);
    const int32_t running = Debug_WriteRoomCodes(reply);
    VMDebug_WriteU32(reply, kDebugTagUICodes);
    UILayer_WriteAllDebugData(reply, running);
    Debug_WriteTimelines(reply);
    Send(client, reply, &total);
    // This is done for a null client as well, once the whole map has been built.
    g_VMDebugKnownIdLimit = VARIABLE_ID_BASE + g_VariableNames.m_count;
}

void Debug_SendQxDebug(qxSocket* client, IBuffer* reply) {
    if (reply == nullptr) return;
    reply->Seek(0, 0);
    VMDebug_WriteU32(reply, kDebugPacketMarker);
    VMDebugCount total(reply);
    uint32_t size = 0;
    // The 8 bytes taken off the packet limit below are the marker and the length word in front of
    // the image.
    const uint8_t* image = GameData_DebugImage(&size);
    // A file too large for one packet is not sent: the debugger would refuse the reply.
    if (image != nullptr && size > 0 && int64_t(size) <= kMaxPacketSize - 8)
        reply->WriteRaw(BUFFER_U8, image, int32_t(size));
    else
        VMDebug_WriteU32(reply, 0);
    g_MainConsole->Output("Debug_SendQxDebug: packet size %d\n", reply->Position());
    Send(client, reply, &total);
}
