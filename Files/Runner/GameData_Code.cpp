#include "Files/Runner/GameData_Code.h"

#include <cstring>

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Bytecode.h"
#include "Files/Runner/GameData.h"

namespace {

uint8_t* Image() {
    return GameData_ImageBase();
}

void Put(uint64_t at, uint32_t v) {
    memcpy(Image() + at, &v, 4);
}

// Walks a chain of count references from first: operand(at) gives the operand's offset, patch
// rewrites it and returns the distance to the next reference. Every operand must lie in the image; a
// chain can visit at most one reference per word of the image.
template <typename Operand, typename Patch>
bool WalkChain(const char* tag, const char* name, uint32_t count, int64_t first, Operand operand,
               Patch patch) {
    const GameDataReader r = GameData_Reader();
    if (count > r.size / 4) {
        GameData_SetError("Error on load\n%s chunk: %u references of %s exceed the game data\n", tag, count,
                          name);
        return false;
    }
    int64_t at = first;
    for (uint32_t k = 0; k < count; ++k) {
        const int64_t op = operand(at);
        uint32_t value = 0;
        if (at < 0 || op < 0 || !r.U32(uint64_t(op), &value)) {
            GameData_SetError(
                "Error on load\n%s chunk: reference %u of %s at %lld lies outside the game data\n", tag, k,
                name, static_cast<long long>(at));
            return false;
        }
        at += patch(uint64_t(op), value);
    }
    return true;
}

} // namespace

bool VARI_Load(uint32_t dataOffset, uint32_t size, bool* fault) {
    *fault = false;
    if (size <= 31) {
        Code_Variable_Init(0, 0, 0);
        return false;
    }
    const GameDataReader r = GameData_Reader();
    const bool newFormat = GameData_CurrentCodeLayout();
    uint64_t first = dataOffset, recordSize = 12;
    if (newFormat) {
        uint32_t globals = 0, instances = 0, third = 0;
        r.U32(dataOffset, &globals);
        r.U32(uint64_t(dataOffset) + 4, &instances);
        r.U32(uint64_t(dataOffset) + 8, &third);
        // The counts size the variable tables: none can exceed the records the chunk holds.
        const uint32_t records = (size - 12) / 20;
        if (globals > records || instances > records || third > records) {
            GameData_SetError(
                "Error on load\nVARI chunk at %u: variable counts %u, %u and %u exceed its %u records\n",
                dataOffset, globals, instances, third, records);
            *fault = true;
            return false;
        }
        Code_Variable_Init(int32_t(globals), int32_t((uint64_t(size) + 7) / 20), int32_t(third));
        first = uint64_t(dataOffset) + 12;
        recordSize = 20;
    } else {
        Code_Variable_Init(0, 0, 0);
    }
    const uint64_t end = uint64_t(dataOffset) + size;
    for (uint64_t record = first; record + recordSize <= end; record += recordSize) {
        uint32_t nameOffset = 0, count = 0, reference = 0;
        r.U32(record, &nameOffset);
        if (nameOffset == 0 && newFormat) break;
        const char* name = r.String(nameOffset);
        if (name == nullptr) {
            GameData_SetError(
                "Error on load\nVARI chunk at %u: the name of the record at %llu lies outside the game "
                "data\n",
                dataOffset, static_cast<unsigned long long>(record));
            *fault = true;
            return false;
        }
        int32_t id = 0;
        if (newFormat) {
            // A builtin record (id field -6) is looked up as a builtin whatever its instance type.
            id = Code_Variable_FindForLink(name);
            r.U32(record + 12, &count);
            r.U32(record + 16, &reference);
        } else {
            id = Code_Variable_FindOrAddGlobal(name);
            r.U32(record + 4, &count);
            r.U32(record + 8, &reference);
        }
        if (id < 0) {
            GameData_SetError("Error on load\nUnable to find variable %s\n", name);
            *fault = true;
            return false;
        }
        const uint32_t distanceMask = newFormat ? 0x0FFFFFFFu : 0x1FFFFFFFu;
        const int shift = newFormat ? 4 : 3;
        const bool ok = WalkChain(
            "VARI", name, count, reference, [](int64_t at) { return at + 4; },
            [&](uint64_t op, uint32_t operand) {
                Put(op, (operand & 0xF8000000u) | (uint32_t(id) & 0x07FFFFFFu));
                return int64_t(int32_t((operand & distanceMask) << shift) >> shift);
            });
        if (!ok) {
            *fault = true;
            return false;
        }
    }
    return true;
}

bool FUNC_Load(uint32_t dataOffset, uint32_t size) {
    const GameDataReader r = GameData_Reader();
    const bool newFormat = GameData_CurrentCodeLayout();
    uint64_t first = dataOffset;
    uint64_t end = uint64_t(dataOffset) + size;
    if (newFormat) {
        uint32_t count = 0;
        if (!r.RecordList(dataOffset, size, 12, &count)) {
            GameData_SetError("Error on load\nFUNC chunk at %u: its record list lies outside the chunk\n",
                              dataOffset);
            return false;
        }
        first = uint64_t(dataOffset) + 4;
        end = first + 12 * uint64_t(count);
    }
    for (uint64_t record = first; record + 12 <= end; record += 12) {
        uint32_t nameOffset = 0, count = 0, reference = 0;
        r.U32(record, &nameOffset);
        r.U32(record + 4, &count);
        r.U32(record + 8, &reference);
        const char* name = r.String(nameOffset);
        if (name == nullptr) {
            GameData_SetError(
                "Error on load\nFUNC chunk at %u: the name of the record at %llu lies outside the game "
                "data\n",
                dataOffset, static_cast<unsigned long long>(record));
            return false;
        }
        int32_t id = -1;
        if (!Code_Function_Find(name, &id) || id < 0) {
            GameData_SetError("Error on load\nUnable to find function %s\n", name);
            return false;
        }
        const bool ok = WalkChain(
            "FUNC", name, count, reference, [newFormat](int64_t at) { return newFormat ? at : at + 4; },
            [&](uint64_t op, uint32_t operand) {
                uint32_t value = uint32_t(id);
                uint32_t before = 0;
                // A reference pushed as a script reference (the instruction's low half 0xFFF5).
                if (newFormat && op >= 4 && r.U32(op - 4, &before) && (before & 0xFFFF) == 0xFFF5)
                    value |= 0x05000000u;
                Put(op, value);
                return int64_t(int32_t(operand));
            });
        if (!ok) return false;
    }
    return true;
}

bool Code_Load(uint32_t, uint32_t) {
    if (GameData_CurrentCodeLayout()) return true;
    static const uint8_t kConversion[32] = {0,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
                                            20, 21, 21, 21, 21, 21, 21, 22, 23, 24, 25, 26, 27, 28, 29, 31};
    // The header pass checked every record: its bytecode lies inside the image, in whole words.
    for (int32_t i = 0; i < GameData_CodeCount(); ++i) {
        int32_t length = 0;
        uint32_t* code = GameData_GetCodeBytecode(i, &length);
        for (int32_t pos = 0; pos < length;) {
            const uint32_t word = code[pos / 4];
            const uint32_t old = (word >> 24) & 0x1F;
            const uint32_t converted = kConversion[old];
            uint32_t next = (word & ~0x1F000000u) | (converted << 24);
            if (converted == 21) next = (next & ~0x0000FF00u) | (((old - 0x10) & 0xFF) << 8);
            code[pos / 4] = next;
            pos += 4 + ((word & 0x40000000u) != 0 ? VM_OperandSize((word >> 16) & 0xF) : 0);
        }
    }
    return true;
}
