#include "multiplayer/RollbackStateWriter.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <utility>
#include <vector>

#include "Files/Code/Code_Variable.h"
#include "Files/Code/Error.h"
#include "Files/Code/IBuffer.h"
#include "Files/Code/RValue.h"
#include "Files/Instance/CScriptRef.h"
#include "Files/Instance/GCArrayThing.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/QxObjectBase.h"
#include "Files/Instance/ScriptMethod.h"
#include "Files/Sequence/AnimCurve.h"
#include "Files/Sequence/Sequence_Object.h"
#include "multiplayer/RollbackStateItems.h"

namespace {

// Flags that describe where the instance sits in this process (its layer, its collision tree), not
// the game state: a loaded state must not carry them from one instance to another.
constexpr uint32_t kUnsavedInstanceFlags = INSTANCE_FLAG_ON_LAYER | INSTANCE_FLAG_IN_COLLISION_TREE;

void WriteCurvePoint(IBuffer* buffer, const CCurvePoint* point) {
    for (float f : {point->m_posx, point->m_value, point->m_inHandleX, point->m_inHandleY,
                    point->m_outHandleX, point->m_outHandleY})
        RollbackItem_WriteF32(buffer, f);
}

void WriteCurveChannel(IBuffer* buffer, const CAnimCurveChannel* channel) {
    RollbackItem_WriteString(buffer, channel->m_pName);
    RollbackItem_WriteS32(buffer, channel->m_type);
    RollbackItem_WriteS32(buffer, channel->m_iterations);
    RollbackItem_WriteS32(buffer, channel->m_pointCount);
    for (int32_t i = 0; i < channel->m_pointCount; ++i) WriteCurvePoint(buffer, channel->m_pPoints[i]);
}

void WriteAnimCurve(IBuffer* buffer, const CAnimCurve* curve) {
    RollbackItem_WriteString(buffer, curve->m_pName);
    RollbackItem_WriteS32(buffer, curve->m_channelCount);
    RollbackItem_WriteS32(buffer, curve->m_createdInIDE ? 1 : 0);
    for (int32_t i = 0; i < curve->m_channelCount; ++i) WriteCurveChannel(buffer, curve->m_pChannels[i]);
}

// Whether the object's set variables may all lie in its map: a map, and no set slot.
bool VariablesAllInMap(const QxObjectBase* object) {
    if (object == nullptr || object->m_pVariables == nullptr) return false;
    if (object->m_pSlots != nullptr)
        for (uint32_t id = 0; id < object->m_numSlots; ++id)
            if (object->m_pSlots[id].kind != VALUE_UNSET) return false;
    return true;
}

// Items copied one after another into room taken in a state buffer (RollbackItem_Room).
class RawItems {
public:
    explicit RawItems(uint8_t* at) : m_at(at) {}
    template <typename T> void Put(T v) {
        memcpy(m_at, &v, sizeof v);
        m_at += sizeof v;
    }
    // The text and its NUL. Names and most strings are a few bytes, copied here in two overlapping
    // fixed-size pieces rather than through a call.
    __attribute__((always_inline)) void PutText(const char* text, size_t length) {
        const size_t n = length + 1;
        if (n >= 8 && n <= 16) {
            memcpy(m_at, text, 8);
            memcpy(m_at + n - 8, text + n - 8, 8);
        } else if (n >= 4 && n < 8) {
            memcpy(m_at, text, 4);
            memcpy(m_at + n - 4, text + n - 4, 4);
        } else if (n < 4) {
            for (size_t i = 0; i < n; ++i) m_at[i] = uint8_t(text[i]);
        } else {
            memcpy(m_at, text, n);
        }
        m_at += n;
    }
    uint8_t* At() const { return m_at; }

private:
    uint8_t* m_at;
};

// The same items through the buffer's typed writes, for a buffer that is not a state buffer.
class TypedItems {
public:
    explicit TypedItems(IBuffer* buffer) : m_buffer(buffer) {}
    template <typename T> void Put(T v) { RollbackItem_Write(m_buffer, v); }

private:
    IBuffer* m_buffer;
};

// Items 1 to 61 of an instance record: at most 242 bytes.
constexpr int32_t kInstanceHeadMaxBytes = 256;

// Each field is put on its own, as the item type the format gives it (no loop over a list of them):
// the compiler then reads each field once straight into its place, where a list is first built on
// the stack and copied out item by item.
template <typename Items> void PutInstanceHead(Items& out, const CInstance& in) {
    in.SettleMotion();
    out.Put(uint32_t(in.m_instanceFlags & ~kUnsavedInstanceFlags));
    out.Put(int32_t(in.m_objectIndex));
    out.Put(int32_t(in.m_spriteIndex));
    out.Put(float(in.m_sequenceTime));
    out.Put(float(in.m_sequenceTimePrevious));
    out.Put(float(in.m_animationSpeedFactor));
    out.Put(float(in.m_imageIndex));
    out.Put(float(in.m_imageSpeed));
    out.Put(float(in.m_imageXScale));
    out.Put(float(in.m_imageYScale));
    out.Put(float(in.m_imageAngle));
    out.Put(float(in.m_imageAlpha));
    out.Put(uint32_t(in.m_imageBlend));
    out.Put(int32_t(in.m_maskIndex));
    out.Put(float(in.m_depth));
    out.Put(float(in.m_x));
    out.Put(float(in.m_y));
    out.Put(float(in.m_xstart));
    out.Put(float(in.m_ystart));
    out.Put(float(in.m_xprevious));
    out.Put(float(in.m_yprevious));
    out.Put(float(in.m_direction));
    out.Put(float(in.m_speed));
    out.Put(float(in.m_friction));
    out.Put(float(in.m_gravityDirection));
    out.Put(float(in.m_gravity));
    out.Put(float(in.m_hspeed));
    out.Put(float(in.m_vspeed));
    out.Put(float(in.m_bboxLeft));
    out.Put(float(in.m_bboxRight));
    out.Put(float(in.m_bboxTop));
    out.Put(float(in.m_bboxBottom));
    out.Put(int32_t((in.m_instanceFlags & INSTANCE_FLAG_PERSISTENT) != 0 ? 1 : 0));
    for (int32_t alarm : in.m_alarms) out.Put(int32_t(alarm));
    const CInstancePathTimeline* p = in.m_pPathTimeline;
    out.Put(int32_t(p != nullptr ? 1 : 0));
    if (p != nullptr) {
        out.Put(int32_t(p->pathIndex));
        out.Put(float(p->pathPosition));
        out.Put(float(p->pathPositionPrevious));
        out.Put(float(p->pathSpeed));
        out.Put(float(p->pathScale));
        out.Put(float(p->pathOrientation));
        out.Put(int32_t(p->pathEndAction));
        out.Put(float(p->pathOriginX));
        out.Put(float(p->pathOriginY));
        out.Put(int32_t(p->timelineIndex));
        out.Put(float(p->timelinePositionPrevious));
        out.Put(float(p->timelinePosition));
        out.Put(float(p->timelineSpeed));
    }
    out.Put(int16_t(in.m_mouseOverState));
    out.Put(float(in.m_frameCountSeen));
}

// The record's head copied to at, its length returned. The block written is the buffer's own and no
// instance field lies in it: said so (restrict), the fields are read without being read again after
// every copy, as they would be for a byte that could be any object's.
__attribute__((noinline)) int32_t PutInstanceHeadAt(uint8_t* __restrict at, const CInstance& in) {
    RawItems out(at);
    PutInstanceHead(out, in);
    return int32_t(out.At() - at);
}

// Appends the object's set variables as {id, value}, the appended ones in ascending id order: the
// slot array is already in id order; the map's entries are sorted and merged in.
void AppendSetVariables(QxObjectBase* object, std::vector<std::pair<int32_t, RValue*>>* out) {
    if (object == nullptr) return;
    const size_t start = out->size();
    if (object->m_pSlots != nullptr) {
        for (uint32_t id = 0; id < object->m_numSlots; ++id)
            if (object->m_pSlots[id].kind != VALUE_UNSET)
                out->emplace_back(int32_t(id), &object->m_pSlots[id]);
    }
    const size_t mapped = out->size();
    if (object->m_pVariables != nullptr) {
        object->m_pVariables->ForEach([out](auto& entry) {
            if (entry.value->kind != VALUE_UNSET) out->emplace_back(entry.key, entry.value);
        });
    }
    const auto byId = [](const auto& a, const auto& b) { return a.first < b.first; };
    const auto first = out->begin() + std::ptrdiff_t(start), middle = out->begin() + std::ptrdiff_t(mapped);
    // Ids made one after another lie in the map's cells one after another, in their order or turned
    // about once where the cells wrap round: put right by a rotation rather than a sort.
    const auto turn = std::is_sorted_until(middle, out->end(), byId);
    if (turn != out->end()) {
        if (std::is_sorted(turn, out->end(), byId) && byId(out->back(), *middle))
            std::rotate(middle, turn, out->end());
        else
            std::sort(middle, out->end(), byId);
    }
    if (first != middle && middle != out->end()) std::inplace_merge(first, middle, out->end(), byId);
}

} // namespace

void RollbackState_SetVariables(QxObjectBase* object, std::vector<std::pair<int32_t, RValue*>>* out) {
    out->clear();
    AppendSetVariables(object, out);
}

RollbackStateWriter::RollbackStateWriter(CInstance* const* instances, int32_t count)
    : m_instances(instances), m_instanceCount(instances != nullptr && count > 0 ? count : 0),
      // Room for an object or array of each instance's own without growing.
      m_seen(std::min(2 * m_instanceCount + 8, 1 << 20)) {}

const int32_t* RollbackStateWriter::InstancePosition(int32_t id) {
    // Made on the first reference written: most frames hold none.
    if (m_instancePositions.empty()) {
        m_instancePositions.reserve(size_t(m_instanceCount));
        for (int32_t i = 0; i < m_instanceCount; ++i) m_instancePositions.emplace(m_instances[i]->m_id, i);
    }
    const auto found = m_instancePositions.find(id);
    return found != m_instancePositions.end() ? &found->second : nullptr;
}

const RollbackStateWriter::NameText& RollbackStateWriter::VariableName(int32_t id) {
    const int64_t index = int64_t(id) - VARIABLE_ID_BASE;
    if (index >= 0 && index < int64_t(m_names.size()) && m_names[size_t(index)].text != nullptr)
        return m_names[size_t(index)];
    return LookUpVariableName(id);
}

const RollbackStateWriter::NameText& RollbackStateWriter::LookUpVariableName(int32_t id) {
    const int64_t index = int64_t(id) - VARIABLE_ID_BASE;
    NameText* name = &m_nameScratch;
    if (index >= 0 && index < kCachedNames) {
        if (size_t(index) >= m_names.size()) m_names.resize(size_t(index) + 1);
        name = &m_names[size_t(index)];
        if (name->text != nullptr) return *name;
    }
    // A missing name takes a field, as the buffer's own string write gives it.
    const char* text = Code_Variable_GetName(id);
    name->text = text != nullptr ? text : "\x04";
    name->length = strlen(name->text);
    memset(name->padded, 0, sizeof name->padded);
    if (name->length < sizeof name->padded) memcpy(name->padded, name->text, name->length);
    return *name;
}

void RollbackStateWriter::WriteInstanceIdList(IBuffer* buffer, CInstance* const* instances, int32_t count) {
    RollbackItem_WriteS32(buffer, count);
    for (int32_t i = 0; i < count; ++i) RollbackItem_WriteS32(buffer, instances[i]->m_id);
}

bool RollbackStateWriter::WriteInstance(IBuffer* buffer, CInstance* instance) {
    if ((instance->m_instanceFlags & INSTANCE_FLAG_BBOX_DIRTY) != 0) instance->ComputeBoundingBox(true);
    if (uint8_t* room = RollbackItem_Room(buffer, kInstanceHeadMaxBytes)) {
        RollbackItem_Advance(buffer, PutInstanceHeadAt(room, *instance));
    } else {
        TypedItems out(buffer);
        PutInstanceHead(out, *instance);
    }
    // Instances of one object mostly have the same variables in the same cells: an instance whose
    // map has the cells planned from an instance before is written by the plan, its count put in
    // after its entries, without the steps of an object's block in general. A plan is made from the
    // first record walked, and again from one walked after two records in a row that did not fit.
    if (m_planCapacity != 0 && RollbackItem_IsStateBuffer(buffer) && VariablesAllInMap(instance) &&
        int64_t(buffer->m_position) + 4 <= buffer->m_size) {
        const int32_t countAt = buffer->m_position;
        int32_t written = 0;
        bool ok = true;
        if (WritePlannedCells(buffer, instance, instance, 4, &written, &ok)) {
            memcpy(buffer->m_pData + countAt, &written, 4);
            m_planMisses = 0;
            return true;
        }
    }
    ++m_planMisses;
    WriteVariables(buffer, instance, instance, true);
    return true;
}

namespace {

// Payload bytes of the kinds that hold no reference (number, string, int32, int64, ptr, undefined,
// null, bool), by kind; -1 for a string (its text and NUL), -2 for every other kind.
constexpr int8_t kPlainPayload[16] = {8, -1, -2, 8, -2, 0, -2, 4, -2, -2, 8, -2, 0, 8, -2, -2};

// Whether a value's kind word is exactly a number's or a bool's: their payload is the eight bytes of
// the number. A kind word with other bits set takes the general road, which writes it as it is.
inline bool IsPlainNumber(const RValue* value) {
    return value->kind == VALUE_REAL || value->kind == VALUE_BOOL;
}

} // namespace

__attribute__((always_inline)) inline bool
RollbackStateWriter::WriteNumberEntry(IBuffer* buffer, const NameText& name, const RValue* value) {
    if (!IsPlainNumber(value) || name.length >= sizeof name.padded) return false;
    // Room for the whole padded name: what it writes past the name's NUL lies where the kind word
    // and the number go next, or past the entry, where nothing is kept.
    constexpr int32_t kMostBytes = int32_t(sizeof name.padded) + 12;
    uint8_t* room = RollbackItem_Room(buffer, kMostBytes);
    if (room == nullptr) return false;
    memcpy(room, name.padded, sizeof name.padded);
    uint8_t* at = room + name.length + 1;
    memcpy(at, &value->kind, 4);
    memcpy(at + 4, &value->v64, 8);
    RollbackItem_Advance(buffer, int32_t(name.length) + 13);
    return true;
}

__attribute__((always_inline)) inline bool
RollbackStateWriter::WritePlain(IBuffer* buffer, const NameText* name, const RValue* value) {
    const int32_t kind = RValue_Kind(value);
    if (uint32_t(kind) >= std::size(kPlainPayload)) return false;
    const int32_t payload = kPlainPayload[kind];
    if (payload == -2) return false;
    const char* text = nullptr;
    size_t textLength = 0;
    if (payload == -1) {
        text = RValue_StringText(value);
        if (text == nullptr) text = "\x04"; // as the buffer's own string write gives a missing text
        textLength = strlen(text);
    }
    const size_t nameBytes = name != nullptr ? name->length + 1 : 0;
    const size_t size = nameBytes + 4 + (payload == -1 ? textLength + 1 : size_t(payload));
    if (size > size_t(INT32_MAX)) return false;
    uint8_t* room = RollbackItem_Room(buffer, int32_t(size));
    if (room == nullptr) return false;
    uint8_t* at = room;
    if (name != nullptr) {
        // A short name goes in as one fixed-size piece of its padded copy; what that writes past the
        // name lies inside this entry and is overwritten by the kind word and payload next.
        if (nameBytes <= 8 && size >= 8) {
            memcpy(at, name->padded, 8);
        } else if (nameBytes <= 16 && size >= 16) {
            memcpy(at, name->padded, 16);
        } else {
            RawItems out(at);
            out.PutText(name->text, name->length);
        }
        at += nameBytes;
    }
    memcpy(at, &value->kind, 4);
    at += 4;
    // The payloads are the value's own bytes: the number's (number, bool), the 64-bit integer's
    // (int64, ptr), the low 32 bits (int32).
    if (payload == 8) {
        memcpy(at, &value->v64, 8);
    } else if (payload == 4) {
        memcpy(at, &value->v32, 4);
    } else if (payload == -1) {
        RawItems out(at);
        out.PutText(text, textLength);
    }
    RollbackItem_Advance(buffer, int32_t(size));
    return true;
}

namespace {

// Whether the set variables in the map's cells from cell to end have ids above last, ascending;
// filled is how many of those cells hold an entry, set or not (the walk ends after the last).
template <typename Cell>
bool CellsAscendFrom(const Cell* cell, const Cell* end, int32_t filled, int32_t last) {
    for (; filled > 0 && cell != end; ++cell) {
        if (cell->hash == 0) continue;
        --filled;
        if (cell->value->kind == VALUE_UNSET) continue;
        if (cell->key <= last) return false;
        last = cell->key;
    }
    return true;
}

} // namespace

__attribute__((always_inline)) inline bool
RollbackStateWriter::WriteEntry(IBuffer* buffer, QxObjectBase* self, int32_t id, const RValue* value) {
    const NameText& name = VariableName(id);
    if (WriteNumberEntry(buffer, name, value)) return true;
    if (WritePlain(buffer, &name, value)) return true;
    // The name's length is known: its bytes and NUL go straight in where there is room.
    if (uint8_t* room = RollbackItem_Room(buffer, int32_t(name.length) + 1)) {
        memcpy(room, name.text, name.length + 1);
        RollbackItem_Advance(buffer, int32_t(name.length) + 1);
    } else {
        RollbackItem_WriteString(buffer, name.text);
    }
    return WriteValue(buffer, self, value);
}

namespace {

// Whether the text's first NUL is at length (what strlen would give), for a length of at most 15,
// reading only the bytes up to that NUL: its words are looked at whole instead of byte by byte.
inline bool TextEndsAt(const char* text, size_t length) {
    if (text[length] != 0) return false;
    // A zero byte in a word: the word less one in every byte borrows into the high bit of that byte.
    const auto hasZero8 = [](uint64_t w) {
        return ((w - 0x0101010101010101ull) & ~w & 0x8080808080808080ull) != 0;
    };
    const auto hasZero4 = [](uint32_t w) { return ((w - 0x01010101u) & ~w & 0x80808080u) != 0; };
    if (length >= 8) {
        uint64_t head, tail;
        memcpy(&head, text, 8);
        memcpy(&tail, text + length - 8, 8);
        return !hasZero8(head) && !hasZero8(tail);
    }
    if (length >= 4) {
        uint32_t head, tail;
        memcpy(&head, text, 4);
        memcpy(&tail, text + length - 4, 4);
        return !hasZero4(head) && !hasZero4(tail);
    }
    for (size_t i = 0; i < length; ++i)
        if (text[i] == 0) return false;
    return true;
}

} // namespace

__attribute__((always_inline)) inline uint8_t*
RollbackStateWriter::PutShortEntry(uint8_t* at, const uint8_t* end, const char* padded, size_t nameLength,
                                   const RValue* value, const QxObjectBase* self) const {
    // The whole padded name goes in as one copy: what it writes past the name's NUL lies where the
    // kind word and the payload go next, or past the entry, where nothing is kept.
    constexpr std::ptrdiff_t kPadded = 16;
    const std::ptrdiff_t room = end - at;
    const int32_t kindWord = value->kind;
    if (kindWord == VALUE_REAL || kindWord == VALUE_BOOL) {
        if (room < kPadded + 12) return nullptr;
        memcpy(at, padded, kPadded);
        uint8_t* const entry = at + nameLength + 1;
        memcpy(entry, &value->kind, 4);
        memcpy(entry + 4, &value->v64, 8);
        return entry + 12;
    }
    if ((kindWord & KIND_MASK) == VALUE_STRING) {
        // The record's length, when it is where the text's NUL lies: else measured.
        const RefString* const record = value->pRefString;
        const char* text = record != nullptr ? record->m_text : nullptr;
        size_t length;
        if (text == nullptr) {
            text = "\x04"; // as the buffer's own string write gives a missing text
            length = 1;
        } else {
            length = size_t(record->Length());
            if (length > 15 || !TextEndsAt(text, length)) length = strlen(text);
        }
        if (length >= size_t(INT32_MAX / 2) || room < kPadded + 4 + std::ptrdiff_t(length) + 1)
            return nullptr;
        memcpy(at, padded, kPadded);
        uint8_t* const entry = at + nameLength + 1;
        memcpy(entry, &value->kind, 4);
        RawItems out(entry + 4);
        out.PutText(text, length);
        return out.At();
    }
    if ((kindWord & KIND_MASK) == VALUE_OBJECT && value->pObj == m_lastObject && m_lastObject != nullptr &&
        value->pObj != self && room >= kPadded + 17) {
        // The struct met last (one that many instances share): its back reference. Bytes: name,
        // kind word, s32 0 (an object), s32 object kind, reference byte, s32 id.
        memcpy(at, padded, kPadded);
        uint8_t* const entry = at + nameLength + 1;
        const int32_t head[3] = {value->kind, 0, value->pObj->m_objectKind};
        memcpy(entry, head, sizeof head);
        entry[12] = REFERENCE_BACK;
        memcpy(entry + 13, &m_lastObjectId, 4);
        return entry + 17;
    }
    return nullptr;
}

namespace {

using VariableCell = VariableMap::Entry;
static_assert(offsetof(VariableCell, hash) == offsetof(VariableCell, key) + 4,
              "a cell's key and hash are one word");

// A cell's key and stored hash as one word, compared with a planned cell's in one test.
inline uint64_t KeyAndHash(const VariableCell& cell) {
    uint64_t word;
    memcpy(&word, reinterpret_cast<const char*>(&cell) + offsetof(VariableCell, key), sizeof word);
    return word;
}

inline const VariableCell& CellAt(const VariableCell* cells, uint32_t offset) {
    return *reinterpret_cast<const VariableCell*>(reinterpret_cast<const char*>(cells) + offset);
}

} // namespace

void RollbackStateWriter::MakeCellPlan(const QxObjectBase* object) {
    m_plan.clear();
    m_planCapacity = 0;
    m_planMisses = 0;
    const VariableMap* map = object->m_pVariables;
    const VariableCell* const cells = map->Entries();
    int64_t last = INT64_MIN;
    for (int32_t i = 0; i < map->Capacity(); ++i) {
        const VariableCell& cell = cells[i];
        if (cell.hash == 0) continue;
        // Only maps whose entries are all set, in ascending id order, under short names known.
        const uint64_t index = uint64_t(int64_t(cell.key) - VARIABLE_ID_BASE);
        if (cell.value->kind == VALUE_UNSET || cell.key <= last || index >= m_names.size() ||
            m_names[index].length >= sizeof m_names[index].padded) {
            m_plan.clear();
            return;
        }
        last = cell.key;
        PlannedCell planned;
        memcpy(planned.padded, m_names[index].padded, sizeof planned.padded);
        planned.keyAndHash = KeyAndHash(cell);
        planned.offset = uint32_t(i) * uint32_t(sizeof(VariableCell));
        planned.nameLength = uint32_t(m_names[index].length);
        m_plan.push_back(planned);
    }
    if (int32_t(m_plan.size()) == map->Count())
        m_planCapacity = map->Capacity();
    else
        m_plan.clear();
}

bool RollbackStateWriter::WritePlannedCells(IBuffer* buffer, QxObjectBase* self, const QxObjectBase* object,
                                            int32_t skip, int32_t* written, bool* ok) {
    const VariableMap* map = object->m_pVariables;
    const size_t count = m_plan.size();
    if (map->Capacity() != m_planCapacity || size_t(map->Count()) != count) return false;
    // The map has the plan's shape when every planned cell holds its planned key: the map then has no
    // other entry (it has as many as planned), and they lie in ascending id order. The cells are
    // checked as they are written, and before the first entry that is not copied at the cursor the
    // cells not written yet are checked in full: that entry may number arrays and structs (or raise
    // an error), which could not be taken back, while the bytes copied at the cursor are kept only
    // when the buffer's position is moved past them at the end.
    const VariableCell* const cells = map->Entries();
    const PlannedCell* const plan = m_plan.data();
    const PlannedCell* const planEnd = plan + count;
    bool restChecked = false;
    uint8_t* at = buffer->m_pData + buffer->m_position + skip;
    uint8_t* end = buffer->m_pData + buffer->m_size;
    int32_t unset = 0;
    for (const PlannedCell* planned = plan; planned != planEnd; ++planned) {
        const VariableCell& cell = CellAt(cells, planned->offset);
        if (KeyAndHash(cell) != planned->keyAndHash) return false;
        const RValue* const value = cell.value;
        if (uint8_t* next = PutShortEntry(at, end, planned->padded, planned->nameLength, value, self)) {
            at = next;
            continue;
        }
        if (value->kind == VALUE_UNSET) {
            ++unset;
            continue;
        }
        if (!restChecked) {
            for (const PlannedCell* rest = planned + 1; rest != planEnd; ++rest)
                if (KeyAndHash(CellAt(cells, rest->offset)) != rest->keyAndHash) return false;
            restChecked = true;
        }
        CellCursor cursor{at, end};
        *ok = WriteCellArrayOrOther(buffer, self, &cursor, cell.key, value) && *ok;
        at = cursor.at;
        end = cursor.end;
    }
    RollbackItem_Advance(buffer, int32_t(at - (buffer->m_pData + buffer->m_position)));
    *written = int32_t(count) - unset;
    return true;
}

bool RollbackStateWriter::WriteCellsInOrder(IBuffer* buffer, QxObjectBase* self, const QxObjectBase* object,
                                            int32_t* written, bool* ok) {
    // Writing a value changes no object's variables, so the cells stay as they are here.
    const auto* const cells = object->m_pVariables->Entries();
    const auto* const cellsEnd = cells + object->m_pVariables->Capacity();
    // The walk ends at the cell of the map's last entry: the empty cells after it need no look.
    int32_t filledLeft = object->m_pVariables->Count();
    const auto* stop = filledLeft > 0 ? cellsEnd : cells;
    // The cursor, its end and the names cached are kept in locals: a byte copied through the cursor
    // could be any object's as far as the compiler knows, and the buffer's and the writer's fields
    // would otherwise be read again after every copy. The buffer's position stays where the entries
    // start until an entry goes through the buffer, so that entries copied before the cells turn
    // out not to be in order are simply not kept.
    uint8_t* at = buffer->m_pData + buffer->m_position;
    uint8_t* end = buffer->m_pData + buffer->m_size;
    const NameText* names = m_names.data();
    size_t nameCount = m_names.size();
    // The order is checked entry by entry as the cells are walked; before the first entry that is
    // not copied at the cursor, the cells not walked yet are checked in full, since that entry may
    // number arrays and structs (or raise an error), which could not be taken back. The entries
    // copied at the cursor (numbers, strings, the struct met last) change nothing but the bytes past
    // the buffer's position. Once the rest is known to be in order the check on the way holds.
    bool restInOrder = false;
    int64_t last = INT64_MIN;
    // Entries whose value is unset are left out: the count written is the map's less those.
    int32_t unset = 0;
    for (const auto* cell = cells; cell != stop; ++cell) {
        if (cell->hash == 0) continue;
        if (--filledLeft == 0) stop = cell + 1;
        const RValue* const value = cell->value;
        const int32_t kindWord = value->kind;
        if (kindWord == VALUE_UNSET) {
            ++unset;
            continue;
        }
        const int32_t id = cell->key;
        if (id <= last) return false;
        last = id;
        // Most entries are numbers, strings and a shared struct under short names known already.
        // (An unknown name's length is above 15.)
        const uint64_t index = uint64_t(int64_t(id) - VARIABLE_ID_BASE);
        if (index < nameCount && names[index].length < sizeof names[index].padded) {
            if (uint8_t* next =
                    PutShortEntry(at, end, names[index].padded, names[index].length, value, self)) {
                at = next;
                continue;
            }
        }
        if (!restInOrder) {
            if (!CellsAscendFrom(cell + 1, cellsEnd, filledLeft, id)) return false;
            restInOrder = true;
        }
        CellCursor cursor{at, end};
        *ok = WriteCellArrayOrOther(buffer, self, &cursor, id, value) && *ok;
        at = cursor.at;
        end = cursor.end;
        // Writing through the buffer may have looked names up, and so moved the list.
        names = m_names.data();
        nameCount = m_names.size();
    }
    RollbackItem_Advance(buffer, int32_t(at - (buffer->m_pData + buffer->m_position)));
    *written = object->m_pVariables->Count() - filledLeft - unset;
    return true;
}

__attribute__((noinline)) bool RollbackStateWriter::WriteCellArrayOrOther(IBuffer* buffer, QxObjectBase* self,
                                                                          CellCursor* cursor, int32_t id,
                                                                          const RValue* value) {
    uint8_t* at = cursor->at;
    const std::ptrdiff_t room = cursor->end - at;
    const uint64_t index = uint64_t(int64_t(id) - VARIABLE_ID_BASE);
    const NameText* name =
        index < m_names.size() && m_names[index].text != nullptr ? &m_names[index] : nullptr;
    if (name != nullptr && name->length < sizeof name->padded) {
        // An array with room for all of its items as numbers. Bytes: name, kind word, reference
        // byte, s32 id, then for a first meeting s32 length and the items.
        const RValueArray* array = value->pArray;
        if (RValue_Kind(value) == VALUE_ARRAY && array != nullptr &&
            uint32_t(array->m_length) < uint32_t(INT32_MAX / 16) &&
            room >= std::ptrdiff_t(sizeof name->padded) + 13 + 12 * std::ptrdiff_t(array->m_length)) {
            const void* identity =
                array->m_pOwner != nullptr ? static_cast<const void*>(array->m_pOwner) : array;
            if (identity != self) {
                bool added = false;
                const int32_t reference = *m_seen.FindOrAdd(identity, m_nextReferenceId, &added);
                memcpy(at, name->padded, sizeof name->padded);
                at += name->length + 1;
                memcpy(at, &value->kind, 4);
                at[4] = added ? REFERENCE_FIRST : REFERENCE_BACK;
                memcpy(at + 5, &reference, 4);
                at += 9;
                if (!added) {
                    cursor->at = at;
                    return true;
                }
                ++m_nextReferenceId;
                const int32_t length = array->m_length;
                memcpy(at, &length, 4);
                at += 4;
                const RValue* const items = array->m_pItems;
                int32_t k = 0;
                for (; k < length && IsPlainNumber(&items[k]); ++k, at += 12) {
                    memcpy(at, &items[k].kind, 4);
                    memcpy(at + 4, &items[k].v64, 8);
                }
                cursor->at = at;
                if (k == length) return true;
                // The first item that is not a number, and those after it, through the buffer.
                RollbackItem_Advance(buffer, int32_t(at - (buffer->m_pData + buffer->m_position)));
                const bool ok = WriteArrayItemsFrom(buffer, self, array, k);
                *cursor = CellCursor{buffer->m_pData + buffer->m_position, buffer->m_pData + buffer->m_size};
                return ok;
            }
        }
    }
    // Any other entry through the buffer, which grows as needed; it may also look the name up.
    RollbackItem_Advance(buffer, int32_t(at - (buffer->m_pData + buffer->m_position)));
    const bool ok = WriteEntry(buffer, self, id, value);
    *cursor = CellCursor{buffer->m_pData + buffer->m_position, buffer->m_pData + buffer->m_size};
    return ok;
}

bool RollbackStateWriter::WriteVariables(IBuffer* buffer, QxObjectBase* self, QxObjectBase* object,
                                         bool instanceRecord) {
    // The count goes in first and is patched once the entries are out: a value that could not be
    // encoded still leaves its kind word, so every entry is counted and the block stays readable.
    const int32_t countAt = buffer->Position();
    RollbackItem_WriteS32(buffer, 0);
    bool ok = true;
    int32_t written = 0;
    bool walked = false;
    if (RollbackItem_IsStateBuffer(buffer) && VariablesAllInMap(object) &&
        WriteCellsInOrder(buffer, self, object, &written, &ok)) {
        walked = true;
        // An instance record walked after two in a row that did not fit the plan: the plan is made
        // (again) from it.
        if (instanceRecord && m_planMisses >= 2) MakeCellPlan(object);
    }
    if (!walked) {
        // The entries are gathered on the writer's list above those of the objects being written
        // around this one, and taken off again at the end; they are read by index, as writing a value
        // may gather the entries of the objects it holds and so move the list.
        const size_t start = m_variables.size();
        AppendSetVariables(object, &m_variables);
        const size_t end = m_variables.size();
        for (size_t i = start; i < end; ++i) {
            const auto [id, value] = m_variables[i];
            ok = WriteEntry(buffer, self, id, value) && ok;
        }
        m_variables.resize(start);
        written = int32_t(end - start);
    }
    if (RollbackItem_IsStateBuffer(buffer) && countAt >= 0 && int64_t(countAt) + 4 <= buffer->UsedSize()) {
        // The typed poke of an s32 into a state buffer is these four bytes.
        memcpy(buffer->Data() + countAt, &written, 4);
    } else {
        RValue count;
        RValue_SetInt32(&count, written);
        buffer->Poke(countAt, BUFFER_S32, &count);
    }
    return ok;
}

bool RollbackStateWriter::WriteReference(IBuffer* buffer, QxObjectBase* self, const void* identity) {
    if (self != nullptr && identity == self) {
        RollbackItem_WriteU8(buffer, REFERENCE_SELF);
        return false;
    }
    bool added = false;
    const int32_t* seen = m_seen.FindOrAdd(identity, m_nextReferenceId, &added);
    if (!added) {
        RollbackItem_WriteU8(buffer, REFERENCE_BACK);
        RollbackItem_WriteS32(buffer, *seen);
        return false;
    }
    RollbackItem_WriteU8(buffer, REFERENCE_FIRST);
    RollbackItem_WriteS32(buffer, m_nextReferenceId++);
    return true;
}

bool RollbackStateWriter::WriteArray(IBuffer* buffer, QxObjectBase* self, RValueArray* array) {
    if (array == nullptr) {
        RollbackItem_WriteU8(buffer, REFERENCE_NONE);
        RollbackItem_WriteS32(buffer, 0);
        return true;
    }
    // Values sharing one record share its holder; a record without one is its own identity.
    const void* identity = array->m_pOwner != nullptr ? static_cast<const void*>(array->m_pOwner) : array;
    if (!WriteReference(buffer, self, identity)) return true;
    const int32_t length = array->m_length;
    RollbackItem_WriteS32(buffer, length);
    bool ok = true;
    int32_t i = 0;
    // The items are mostly numbers: twelve bytes each (kind word, number). The leading run of them
    // is copied in at once; the first other item, and the whole run where there is no room for it,
    // takes the general road below. Where the buffer already has room for the whole array as
    // numbers, the run is copied in the same pass that finds its end; else the run is measured first
    // and room asked for it alone, so that the buffer grows only as far as the bytes need.
    const RValue* const items = array->m_pItems;
    if (length > 0 && length < INT32_MAX / 12 && IsPlainNumber(&items[0]) &&
        RollbackItem_IsStateBuffer(buffer) &&
        int64_t(buffer->m_position) + 12 * int64_t(length) <= buffer->m_size) {
        uint8_t* const room = buffer->m_pData + buffer->m_position;
        uint8_t* at = room;
        for (; i < length && IsPlainNumber(&items[i]); ++i, at += 12) {
            memcpy(at, &items[i].kind, 4);
            memcpy(at + 4, &items[i].v64, 8);
        }
        RollbackItem_Advance(buffer, int32_t(at - room));
    } else {
        int32_t run = 0;
        while (run < length && run < INT32_MAX / 12 && IsPlainNumber(&items[run])) ++run;
        if (run > 0) {
            if (uint8_t* room = RollbackItem_Room(buffer, 12 * run)) {
                for (uint8_t* at = room; i < run; ++i, at += 12) {
                    memcpy(at, &items[i].kind, 4);
                    memcpy(at + 4, &items[i].v64, 8);
                }
                RollbackItem_Advance(buffer, 12 * run);
            }
        }
    }
    return WriteArrayItemsFrom(buffer, self, array, i) && ok;
}

bool RollbackStateWriter::WriteArrayItemsFrom(IBuffer* buffer, QxObjectBase* self, const RValueArray* array,
                                              int32_t first) {
    bool ok = true;
    for (int32_t i = first; i < array->m_length; ++i) {
        const RValue* item = &array->m_pItems[i];
        if (!WritePlain(buffer, nullptr, item)) ok = WriteValue(buffer, self, item) && ok;
    }
    return ok;
}

bool RollbackStateWriter::WriteBody(IBuffer* buffer, QxObjectBase* self, QxObjectBase* object) {
    switch (object->m_objectKind) {
    case OBJECT_KIND_METHOD: {
        const auto* method = static_cast<const CScriptRef*>(object);
        RollbackItem_WriteS32(buffer, Method_ResolveIndex(method));
        const bool bound = method->m_boundSelf.kind != VALUE_UNSET;
        RollbackItem_WriteS32(buffer, bound ? 1 : 0);
        return !bound || WriteValue(buffer, self, &method->m_boundSelf);
    }
    case OBJECT_KIND_ANIMCURVE:
        WriteAnimCurve(buffer, static_cast<const CAnimCurve*>(object));
        return true;
    case OBJECT_KIND_ANIMCURVE_CHANNEL:
        WriteCurveChannel(buffer, static_cast<const CAnimCurveChannel*>(object));
        return true;
    case OBJECT_KIND_CURVE_POINT:
        WriteCurvePoint(buffer, static_cast<const CCurvePoint*>(object));
        return true;
    default:
        // Structs and every other kind keep only their variables.
        return true;
    }
}

bool RollbackStateWriter::WriteObject(IBuffer* buffer, QxObjectBase* self, QxObjectBase* object) {
    RollbackItem_WriteS32(buffer, object == nullptr ? 1 : 0);
    if (object == nullptr) return true;
    RollbackItem_WriteS32(buffer, object->m_objectKind);
    if (object->m_objectKind == OBJECT_KIND_INSTANCE) {
        const auto* instance = static_cast<const CInstance*>(object);
        RollbackItem_WriteS32(buffer, object == self ? -1 : instance->m_id);
        RollbackItem_WriteS32(buffer, instance->m_objectIndex);
        return true;
    }
    if (object == self) {
        RollbackItem_WriteU8(buffer, REFERENCE_SELF);
        return true;
    }
    bool added = false;
    const int32_t id = *m_seen.FindOrAdd(object, m_nextReferenceId, &added);
    m_lastObject = object;
    m_lastObjectId = id;
    RollbackItem_WriteU8(buffer, added ? REFERENCE_FIRST : REFERENCE_BACK);
    RollbackItem_WriteS32(buffer, id);
    if (!added) return true;
    ++m_nextReferenceId;
    const bool body = WriteBody(buffer, self, object);
    return WriteVariables(buffer, self, object) && body;
}

bool RollbackStateWriter::WriteValue(IBuffer* buffer, QxObjectBase* self, const RValue* value) {
    const int32_t kind = RValue_Kind(value);
    if (kind == VALUE_REF && m_instanceCount > 0) {
        const int32_t* position = InstancePosition(RValue_RefIndex(value));
        if (position == nullptr) {
            // An instance that is not part of the state reads back as undefined.
            RollbackItem_WriteU32(buffer, VALUE_UNDEFINED);
            return true;
        }
        RollbackItem_WriteU32(buffer, uint32_t(value->kind));
        RollbackItem_WriteS32(buffer, *position);
        return true;
    }
    RollbackItem_WriteU32(buffer, uint32_t(value->kind));
    switch (kind) {
    case VALUE_REAL:
    case VALUE_BOOL:
        RollbackItem_WriteF64(buffer, value->val);
        return true;
    case VALUE_STRING:
        RollbackItem_WriteString(buffer, RValue_StringText(value));
        return true;
    case VALUE_ARRAY:
        return WriteArray(buffer, self, value->pArray);
    case VALUE_PTR:
    case VALUE_INT64:
        RollbackItem_WriteU64(buffer, uint64_t(value->v64));
        return true;
    case VALUE_UNDEFINED:
    case VALUE_NULL:
        return true;
    case VALUE_OBJECT:
        return WriteObject(buffer, self, value->pObj);
    case VALUE_INT32:
        RollbackItem_WriteS32(buffer, value->v32);
        return true;
    case VALUE_REF:
        RollbackItem_WriteS32(buffer, RValue_RefIndex(value));
        return true;
    default:
        QxError("Can't serialize RValue with kind=%d (%s).", value->kind, RValue_KindName(value));
        return false;
    }
}
