#include "multiplayer/rollback_deserialize.h"

#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>

#include "Files/Base/Console.h"
#include "Files/Code/Array.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_String.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Error.h"
#include "Files/Code/IBuffer.h"
#include "Files/Code/RValue.h"
#include "Files/Instance/CScriptRef.h"
#include "Files/Instance/GC.h"
#include "Files/Instance/GCArrayThing.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/JS_Object.h"
#include "Files/Instance/QxObjectBase.h"
#include "Files/Instance/ScriptMethod.h"
#include "Files/Object/Object_Table.h"
#include "Files/Script/Script_Main.h"
#include "Files/Sequence/AnimCurve.h"
#include "Files/Sequence/Sequence_Manager.h"
#include "Files/Sequence/Sequence_Object.h"
#include "Platform/MemoryManager.h"
#include "multiplayer/RollbackStateItems.h"
#include "multiplayer/RollbackStateWriter.h"

namespace {

// The instance's own place in this process's lists and tree, which a loaded record must not change.
constexpr uint32_t kKeptInstanceFlags = INSTANCE_FLAG_ON_LAYER | INSTANCE_FLAG_IN_COLLISION_TREE |
                                        INSTANCE_FLAG_OBJECT_CHANGE_PENDING | INSTANCE_FLAG_ON_INACTIVE_LIST;
// The fewest bytes an item of each counted list takes: a variable (a name's NUL and a kind word), a
// value (its kind word), a channel (a name's NUL and three s32), a curve point (six f32).
constexpr int64_t kVariableMinBytes = 5;
constexpr int64_t kValueMinBytes = 4;
constexpr int64_t kChannelMinBytes = 13;
constexpr int64_t kPointBytes = 24;

RValue ObjectValue(QxObjectBase* object) {
    RValue v;
    v.pObj = object;
    v.flags = 0;
    v.kind = VALUE_OBJECT;
    return v;
}

// Counts the reader's nesting for one scope, however it ends.
class DepthScope {
public:
    explicit DepthScope(int32_t* depth) : m_depth(depth) { ++*m_depth; }
    ~DepthScope() { --*m_depth; }
    DepthScope(const DepthScope&) = delete;
    DepthScope& operator=(const DepthScope&) = delete;

private:
    int32_t* m_depth;
};

bool NamesFunction(int32_t index) {
    if (index >= 0 && index < g_BuiltinFunctionTable.m_count) return true;
    return index >= ROLLBACK_SCRIPT_FUNCTION_BASE && index - ROLLBACK_SCRIPT_FUNCTION_BASE < Script_Count() &&
           Script_Get(index - ROLLBACK_SCRIPT_FUNCTION_BASE) != nullptr;
}

} // namespace

bool RollbackState_ReadIdList(const uint8_t* data, int32_t size, std::vector<int32_t>* ids) {
    ids->clear();
    if (data == nullptr || size < 4) return false;
    int32_t count = 0;
    std::memcpy(&count, data, 4);
    if (count < 0 || int64_t(count) > (int64_t(size) - 4) / 4) return false;
    ids->resize(size_t(count));
    if (count > 0) std::memcpy(ids->data(), data + 4, size_t(count) * 4);
    return true;
}

void RollbackStateReader::TextFree::operator()(char* text) const {
    QxFree(text);
}

namespace {

// The object list of the reader that ended last, empty but with its room: a session loads blobs of
// about the same size frame after frame, and each reader's list would otherwise grow from nothing
// through a dozen larger blocks. A list larger than this is let go rather than kept.
thread_local std::vector<RValue> t_spareObjectList;
constexpr size_t kSpareObjectListMax = size_t(1) << 18;
// The id list likewise, copied from the caller's for each reader.
thread_local std::vector<int32_t> t_spareIdList;

// Every reader's own serial, never 0 (which no array made elsewhere is stamped with). Readers run on
// the main thread; one wrapped round to an old serial could only hold back a refill.
thread_local uint32_t t_lastReadSerial = 0;
uint32_t NextReadSerial() {
    if (++t_lastReadSerial == 0) ++t_lastReadSerial;
    return t_lastReadSerial;
}

} // namespace

RollbackStateReader::RollbackStateReader(const int32_t* ids, int32_t count, RollbackStateOrigin origin)
    : m_origin(origin), m_serial(NextReadSerial()) {
    m_ids.swap(t_spareIdList);
    if (ids != nullptr && count > 0) m_ids.assign(ids, ids + count);
    m_denseObjects.swap(t_spareObjectList);
    m_denseObjects.clear();
    m_entryNames.swap(SpareEntryNames());
    m_entryNames.clear();
}

RollbackStateReader::~RollbackStateReader() {
    m_ids.clear();
    if (m_ids.capacity() > t_spareIdList.capacity() && m_ids.capacity() <= kSpareObjectListMax)
        t_spareIdList.swap(m_ids);
    m_denseObjects.clear();
    if (m_denseObjects.capacity() > t_spareObjectList.capacity() &&
        m_denseObjects.capacity() <= kSpareObjectListMax)
        t_spareObjectList.swap(m_denseObjects);
    // At most kEntryNamesKept of them: always kept.
    m_entryNames.clear();
    std::vector<EntryName>& spareNames = SpareEntryNames();
    if (m_entryNames.capacity() > spareNames.capacity()) spareNames.swap(m_entryNames);
}

std::vector<RollbackStateReader::EntryName>& RollbackStateReader::SpareEntryNames() {
    // Every reader of a blob learns its names anew, entry position by entry position; each reader's
    // list would otherwise grow from nothing through half a dozen larger blocks.
    static thread_local std::vector<EntryName> spare;
    return spare;
}

size_t RollbackStateReader::SpareEntryNameCapacity() {
    return SpareEntryNames().capacity();
}

void RollbackStateReader::Problem(bool fatal, const char* format, ...) {
    char message[kErrorMessageSize];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof(message), format, args);
    va_end(args);
    m_failed = true;
    if (m_firstError.empty()) m_firstError = message;
    if (m_origin == ROLLBACK_ORIGIN_RECEIVED) {
        g_MainConsole->Output("%s\n", message);
        throw Abort{};
    }
    QxError_NoArgs(message);
    if (fatal) throw Abort{};
}

void RollbackStateReader::Need(bool read) {
    if (!read) Problem(true, "Rollback data ends in the middle of an item (malformed input?).");
}

void RollbackStateReader::CheckCount(IBuffer* buffer, int32_t count, int64_t minBytes, const char* what) {
    if (count < 0 || int64_t(count) * minBytes > RollbackItem_BytesLeft(buffer))
        Problem(true, "Rollback data holds a %s count of %d that its bytes cannot hold (malformed input?).",
                what, count);
}

char* RollbackStateReader::ReadText(IBuffer* buffer) {
    char* text = nullptr;
    Need(RollbackItem_ReadString(buffer, &text));
    return text;
}

const char* RollbackStateReader::ReadTextInPlace(IBuffer* buffer, size_t* length, Text* copy) {
    if (const char* text = RollbackItem_TakeString(buffer, length)) return text;
    copy->reset(ReadText(buffer));
    *length = strlen(copy->get());
    return copy->get();
}

namespace {

// n bytes (at most 32) compared in a few word-sized pieces, overlapping where n is not a multiple.
inline __attribute__((always_inline)) bool SameShortBytes(const uint8_t* a, const char* b, size_t n) {
    const auto word8 = [](const void* at) {
        uint64_t v;
        std::memcpy(&v, at, 8);
        return v;
    };
    const auto word4 = [](const void* at) {
        uint32_t v;
        std::memcpy(&v, at, 4);
        return v;
    };
    if (n >= 8) {
        for (size_t offset = 0; offset + 8 < n; offset += 8)
            if (word8(a + offset) != word8(b + offset)) return false;
        return word8(a + n - 8) == word8(b + n - 8);
    }
    if (n >= 4) return word4(a) == word4(b) && word4(a + n - 4) == word4(b + n - 4);
    for (size_t i = 0; i < n; ++i)
        if (a[i] != uint8_t(b[i])) return false;
    return true;
}

// Whether the n bytes at `at` (at most 32) hold no NUL.
inline bool HasNoNul(const uint8_t* at, size_t n) {
    const auto noZeroByte = [](uint64_t v) {
        return ((v - 0x0101010101010101ull) & ~v & 0x8080808080808080ull) == 0;
    };
    if (n >= 8) {
        uint64_t word;
        for (size_t offset = 0; offset + 8 < n; offset += 8) {
            std::memcpy(&word, at + offset, 8);
            if (!noZeroByte(word)) return false;
        }
        std::memcpy(&word, at + n - 8, 8);
        return noZeroByte(word);
    }
    for (size_t i = 0; i < n; ++i)
        if (at[i] == 0) return false;
    return true;
}

// Whether the bytes at `at` are the text (length bytes, fewer than 32, NUL after them) and a NUL,
// with no NUL before it: a saved text that ends there and equals the text.
inline bool IsTextThenNul(const uint8_t* at, const char* text, size_t length) {
    return SameShortBytes(at, text, length + 1) && HasNoNul(at, length);
}

} // namespace

namespace {

// A mask of the first `bytes` bytes of a word (all of them from 8 on).
inline uint64_t FirstBytesMask(size_t bytes) {
    return bytes >= 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * bytes)) - 1;
}

} // namespace

void RollbackStateReader::ExpectKind(EntryName* name, int32_t kindWord) {
    // The name's bytes, its NUL and the kind word, which lie in the first 16 bytes for a name a run
    // may take (at most 11 bytes).
    uint8_t head[16] = {};
    const size_t n = name->length + 1;
    std::memcpy(head, name->text, std::min(n, sizeof head));
    if (n + 4 <= sizeof head) std::memcpy(head + n, &kindWord, 4);
    std::memcpy(name->words, head, sizeof name->words);
    const size_t covered = std::min(n + 4, sizeof head);
    name->masks[0] = FirstBytesMask(covered);
    name->masks[1] = covered > 8 ? FirstBytesMask(covered - 8) : 0;
    name->kindWord = kindWord;
}

bool RollbackStateReader::RelearnKind(EntryName* name, const uint8_t* at) {
    // The name and its NUL alone, under masks of their bytes.
    if (!name->inRuns) return false;
    const size_t n = name->length + 1;
    uint64_t word[2];
    std::memcpy(word, at, 16);
    const uint64_t nameMasks[2] = {FirstBytesMask(n), n > 8 ? FirstBytesMask(n - 8) : 0};
    if ((((word[0] ^ name->words[0]) & nameMasks[0]) | ((word[1] ^ name->words[1]) & nameMasks[1])) != 0)
        return false;
    int32_t kindWord = 0;
    std::memcpy(&kindWord, at + n, 4);
    if (kindWord != VALUE_REAL && kindWord != VALUE_STRING && kindWord != VALUE_ARRAY &&
        kindWord != VALUE_OBJECT)
        return false;
    ExpectKind(name, kindWord);
    return true;
}

inline __attribute__((always_inline)) bool RollbackStateReader::TakeKeptName(IBuffer* buffer, int32_t entry,
                                                                             int32_t* id) {
    if (size_t(entry) >= m_entryNames.size() || !RollbackItem_IsStateBuffer(buffer)) return false;
    const EntryName& kept = m_entryNames[size_t(entry)];
    const size_t n = kept.length + 1; // with its NUL
    const int64_t left = RollbackItem_BytesLeft(buffer);
    if (kept.id < 0 || left < int64_t(n)) return false;
    const uint8_t* at = buffer->m_pData + buffer->m_position;
    bool same = false;
    if (n <= 16 && left >= 16) {
        // Whole words of the bytes (all before the used end), compared under masks of the bytes of
        // the name and its NUL.
        uint64_t word[2];
        std::memcpy(word, at, 16);
        same = ((word[0] ^ kept.words[0]) & FirstBytesMask(n)) == 0 &&
               ((word[1] ^ kept.words[1]) & (n > 8 ? FirstBytesMask(n - 8) : 0)) == 0;
    } else {
        same = SameShortBytes(at, kept.text, n);
    }
    if (!same) return false;
    buffer->m_position += int32_t(n);
    *id = kept.id;
    return true;
}

int32_t RollbackStateReader::VariableId(const char* name, size_t length, int32_t entry) {
    // The records of one blob name mostly the same variables in the same order: the name met at the
    // same entry of the last block is compared first, and only a different one is looked up.
    if (size_t(entry) >= m_entryNames.size()) {
        if (entry >= kEntryNamesKept) return Code_Variable_FindOrAdd(name);
        const size_t was = m_entryNames.size();
        m_entryNames.resize(size_t(entry) + 1);
        // No run takes a new position until a name is kept there.
        for (size_t i = was; i < m_entryNames.size(); ++i) m_entryNames[i].runsUntil = uint32_t(i);
    }
    EntryName& kept = m_entryNames[size_t(entry)];
    if (kept.id >= 0 && kept.length == length) {
        // Names are a few bytes: compared here rather than through a call.
        size_t i = 0;
        while (i < length && kept.text[i] == name[i]) ++i;
        if (i == length) return kept.id;
    }
    const int32_t id = Code_Variable_FindOrAdd(name);
    if (length < sizeof kept.text) {
        std::memset(kept.text, 0, sizeof kept.text);
        std::memcpy(kept.text, name, length);
        kept.length = length;
        kept.id = id;
        // Mostly a number, until a run meets another kind under the name.
        ExpectKind(&kept, VALUE_REAL);
        kept.valueAt = uint32_t(length) + 5;
        const bool inRuns = id >= 0 && length <= 11;
        const bool marked = kept.inRuns != inRuns;
        kept.inRuns = inRuns;
        if (marked) MarkRuns();
        // The cell remembered for the old id would find that variable, not this one.
        kept.cellAt = 0;
        kept.cellWord = kNoCellWord;
    }
    return id;
}

void RollbackStateReader::MarkRuns() {
    uint32_t until = uint32_t(m_entryNames.size());
    for (size_t i = m_entryNames.size(); i-- > 0;) {
        EntryName& kept = m_entryNames[i];
        if (!kept.inRuns) until = uint32_t(i);
        kept.runsUntil = until;
    }
}

// A writer numbers its objects from 0, each first occurrence taking at least five bytes: ids below
// that many for the bytes there are kept in a list by id, any other in the map, so that no id in
// damaged bytes makes the list larger than the bytes could.
inline __attribute__((always_inline)) void
RollbackStateReader::RememberObject(const IBuffer* buffer, int32_t id, const RValue& value) {
    // A writer's ids come in order: the next one is appended where it is read, without a call.
    if (id >= 0 && size_t(id) == m_denseObjects.size() && m_objects.empty() &&
        id < int64_t(buffer->UsedSize()) / 5 + 1) {
        m_denseObjects.push_back(value);
        return;
    }
    RememberObjectOutOfOrder(buffer, id, value);
}

void RollbackStateReader::RememberObjectOutOfOrder(const IBuffer* buffer, int32_t id, const RValue& value) {
    const int64_t denseLimit = int64_t(buffer->UsedSize()) / 5 + 1;
    if (id >= 0 && id < denseLimit) {
        if (size_t(id) >= m_denseObjects.size()) {
            RValue absent;
            absent.v64 = 0;
            absent.flags = 0;
            absent.kind = VALUE_UNSET;
            m_denseObjects.resize(size_t(id) + 1, absent);
        }
        m_denseObjects[size_t(id)] = value;
        if (!m_objects.empty()) m_objects.erase(id);
        return;
    }
    m_objects[id] = value;
    if (id >= 0 && size_t(id) < m_denseObjects.size()) m_denseObjects[size_t(id)].kind = VALUE_UNSET;
}

const RValue* RollbackStateReader::FindObject(int32_t id) const {
    if (id >= 0 && size_t(id) < m_denseObjects.size() && m_denseObjects[size_t(id)].kind != VALUE_UNSET)
        return &m_denseObjects[size_t(id)];
    if (m_objects.empty()) return nullptr;
    const auto found = m_objects.find(id);
    return found != m_objects.end() ? &found->second : nullptr;
}

CInstance* RollbackStateReader::FindInstance(int32_t id) const {
    CInstance* instance = InstanceIdMap_Find(id);
    return instance != nullptr && !instance->IsGone() ? instance : nullptr;
}

RValue* RollbackStateReader::PlaceSlot(const Place& place) {
    if (place.direct != nullptr) return place.direct;
    QxObjectBase* holder = place.holder;
    if (holder == nullptr) return nullptr;
    if (place.boundSelf) return &static_cast<CScriptRef*>(holder)->m_boundSelf;
    if (place.element >= 0) {
        RValueArray* array = static_cast<GCArrayThing*>(holder)->m_pArray;
        return array != nullptr && place.element < array->m_length ? &array->m_pItems[place.element]
                                                                   : nullptr;
    }
    if (place.variableId < 0) return nullptr;
    if (holder->m_pSlots != nullptr && uint32_t(place.variableId) < holder->m_numSlots)
        return &holder->m_pSlots[place.variableId];
    return holder->FindSlot(place.variableId);
}

// ---- public entry points: each ends a read the bytes cannot follow with false ----

bool RollbackStateReader::ReadInstance(IBuffer* buffer, CInstance* instance, bool relink) {
    const bool failedBefore = m_failed;
    m_failed = false;
    try {
        ReadInstanceRecord(buffer, instance, relink);
    } catch (const Abort&) {
    }
    const bool ok = !m_failed;
    m_failed = m_failed || failedBefore;
    return ok;
}

bool RollbackStateReader::ReadValue(IBuffer* buffer, CInstance* self, QxObjectBase* container,
                                    RValue* value) {
    RValue_SetUndefined(value);
    Place place;
    place.direct = value;
    const bool failedBefore = m_failed;
    m_failed = false;
    try {
        ReadValueAt(buffer, self, container, value, place);
    } catch (const Abort&) {
    }
    const bool ok = !m_failed;
    m_failed = m_failed || failedBefore;
    return ok;
}

bool RollbackStateReader::ReadVariables(IBuffer* buffer, QxObjectBase* object) {
    CInstance* self = object != nullptr && object->m_objectKind == OBJECT_KIND_INSTANCE
                          ? static_cast<CInstance*>(object)
                          : nullptr;
    const bool failedBefore = m_failed;
    m_failed = false;
    try {
        ReadVariablesInto(buffer, self, object);
    } catch (const Abort&) {
    }
    const bool ok = !m_failed;
    m_failed = m_failed || failedBefore;
    return ok;
}

bool RollbackStateReader::ResolveInstanceFixups() {
    std::vector<PendingLink> pending;
    pending.swap(m_pending);
    bool ok = true;
    for (const PendingLink& link : pending) {
        CInstance* instance = FindInstance(link.id);
        RValue* slot = PlaceSlot(link.place);
        if (instance != nullptr && slot != nullptr && RValue_Kind(slot) == VALUE_OBJECT &&
            slot->pObj == nullptr) {
            slot->pObj = instance;
            if (link.place.holder != nullptr) GC_WriteBarrier(link.place.holder, instance);
            continue;
        }
        if (instance != nullptr) continue; // the value was overwritten since: nothing waits for it
        ok = false;
        const char* name = Object_GetName(link.objectIndex);
        try {
            Problem(false, "Couldn't find instance %d of object %d (%s) referenced in rollback data.",
                    link.id, link.objectIndex, name != nullptr ? name : "<undefined>");
        } catch (const Abort&) {
        }
    }
    return ok;
}

// ---- instance records ----

namespace {

// Items 1 to 61 of an instance record as read, before any is stored. Nothing is set when one is
// made: ReadRecordHead writes every item before it can be read, or ends the read, and the path block
// is read only by a record that has one, which writes it.
struct RecordHead {
    uint32_t flags, blend;
    int32_t objectIndex, sprite, mask, persistent, hasPath;
    float image[9];
    float motion[18];
    int32_t alarms[INSTANCE_ALARM_COUNT];
    CInstancePathTimeline path;
    int16_t mouseOver;
    float lastImageNumber;

    uint32_t Flags() const { return flags; }
    int32_t ObjectIndex() const { return objectIndex; }
    int32_t Sprite() const { return sprite; }
    float Image(int32_t i) const { return image[i]; }
    uint32_t Blend() const { return blend; }
    int32_t Mask() const { return mask; }
    float Motion(int32_t i) const { return motion[i]; }
    int32_t Persistent() const { return persistent; }
    void Alarms(int32_t* out) const { std::memcpy(out, alarms, sizeof alarms); }
    bool HasPath() const { return hasPath != 0; }
    CInstancePathTimeline Path() const { return path; }
    int16_t MouseOver() const { return mouseOver; }
    float LastImageNumber() const { return lastImageNumber; }
};
// The most bytes those items take (with a path block).
constexpr int64_t kRecordHeadMaxBytes = 242;

// The same items where they lie in bytes known to hold all of them, in record order: flags, object
// index, sprite, nine image floats, blend, mask, eighteen motion floats, persistent, the alarms, the
// path flag, the path block when the flag is set (its fields in the order CInstancePathTimeline
// declares them), the mouse state (s16) and the last image number.
class RawRecordHead {
public:
    explicit RawRecordHead(const uint8_t* at) : m_at(at), m_tail(HasPath() ? kPathEnd : kPathAt) {}
    uint32_t Flags() const { return Load<uint32_t>(0); }
    int32_t ObjectIndex() const { return Load<int32_t>(4); }
    int32_t Sprite() const { return Load<int32_t>(8); }
    float Image(int32_t i) const { return Load<float>(12 + 4 * size_t(i)); }
    uint32_t Blend() const { return Load<uint32_t>(48); }
    int32_t Mask() const { return Load<int32_t>(52); }
    float Motion(int32_t i) const { return Load<float>(56 + 4 * size_t(i)); }
    int32_t Persistent() const { return Load<int32_t>(128); }
    void Alarms(int32_t* out) const { std::memcpy(out, m_at + 132, INSTANCE_ALARM_COUNT * sizeof(int32_t)); }
    bool HasPath() const { return Load<int32_t>(180) != 0; }
    CInstancePathTimeline Path() const { return Load<CInstancePathTimeline>(kPathAt); }
    int16_t MouseOver() const { return Load<int16_t>(m_tail); }
    float LastImageNumber() const { return Load<float>(m_tail + 2); }
    // The bytes the items take.
    int32_t Size() const { return int32_t(m_tail + 6); }

private:
    static constexpr size_t kPathAt = 184;
    static constexpr size_t kPathEnd = kPathAt + sizeof(CInstancePathTimeline);
    static_assert(kPathEnd + 6 == size_t(kRecordHeadMaxBytes));
    template <typename T> T Load(size_t offset) const {
        T v;
        std::memcpy(static_cast<void*>(&v), m_at + offset, sizeof v);
        return v;
    }
    const uint8_t* m_at;
    size_t m_tail; // where the mouse state lies
};

// The head's items one by one through the checked item reads.
class CheckedHeadItems {
public:
    explicit CheckedHeadItems(IBuffer* buffer) : m_buffer(buffer) {}
    template <typename T> bool Get(T* out) { return RollbackItem_Read(m_buffer, out); }

private:
    IBuffer* m_buffer;
};

// Reads the head in record order; need is called with each item's outcome (and ends the read on a
// cut-off item).
template <typename Items, typename Need> void ReadRecordHead(Items& items, RecordHead* head, Need need) {
    need(items.Get(&head->flags) && items.Get(&head->objectIndex) && items.Get(&head->sprite));
    for (float& f : head->image) need(items.Get(&f));
    need(items.Get(&head->blend) && items.Get(&head->mask));
    for (float& f : head->motion) need(items.Get(&f));
    need(items.Get(&head->persistent));
    for (int32_t& alarm : head->alarms) need(items.Get(&alarm));
    need(items.Get(&head->hasPath));
    if (head->hasPath != 0) {
        CInstancePathTimeline& path = head->path;
        need(items.Get(&path.pathIndex));
        for (float* f : {&path.pathPosition, &path.pathPositionPrevious, &path.pathSpeed, &path.pathScale,
                         &path.pathOrientation})
            need(items.Get(f));
        need(items.Get(&path.pathEndAction) && items.Get(&path.pathOriginX) && items.Get(&path.pathOriginY) &&
             items.Get(&path.timelineIndex));
        for (float* f : {&path.timelinePositionPrevious, &path.timelinePosition, &path.timelineSpeed})
            need(items.Get(f));
    }
    need(items.Get(&head->mouseOver) && items.Get(&head->lastImageNumber));
}

// Stores a head read whole (a RecordHead or a RawRecordHead) onto the instance; with relink the
// instance moves to the head's object, which must exist.
template <typename Head> void StoreRecordHead(const Head& head, CInstance& in, bool relink) {
    in.m_instanceFlags = (head.Flags() & ~kKeptInstanceFlags) | (in.m_instanceFlags & kKeptInstanceFlags);
    if (relink) in.RelinkObject(head.ObjectIndex(), (in.m_instanceFlags & INSTANCE_FLAG_DEACTIVATED) == 0);
    in.m_spriteIndex = head.Sprite();
    in.m_sequenceTime = head.Image(0);
    in.m_sequenceTimePrevious = head.Image(1);
    in.m_animationSpeedFactor = head.Image(2);
    in.m_imageIndex = head.Image(3);
    in.m_imageSpeed = head.Image(4);
    in.m_imageXScale = head.Image(5);
    in.m_imageYScale = head.Image(6);
    in.m_imageAngle = head.Image(7);
    in.m_imageAlpha = head.Image(8);
    in.m_imageBlend = int32_t(head.Blend());
    in.m_maskIndex = head.Mask();
    in.m_depth = head.Motion(0);
    in.m_x = head.Motion(1);
    in.m_y = head.Motion(2);
    in.m_xstart = head.Motion(3);
    in.m_ystart = head.Motion(4);
    in.m_xprevious = head.Motion(5);
    in.m_yprevious = head.Motion(6);
    in.m_direction = head.Motion(7);
    in.m_speed = head.Motion(8);
    in.m_friction = head.Motion(9);
    in.m_gravityDirection = head.Motion(10);
    in.m_gravity = head.Motion(11);
    in.m_hspeed = head.Motion(12);
    in.m_vspeed = head.Motion(13);
    in.m_motionPending = false; // the record's speed and direction replace any left to settle
    in.m_bboxLeft = head.Motion(14);
    in.m_bboxRight = head.Motion(15);
    in.m_bboxTop = head.Motion(16);
    in.m_bboxBottom = head.Motion(17);
    if (head.Persistent() != 0)
        in.m_instanceFlags |= INSTANCE_FLAG_PERSISTENT;
    else
        in.m_instanceFlags &= ~INSTANCE_FLAG_PERSISTENT;
    static_assert(sizeof in.m_alarms == INSTANCE_ALARM_COUNT * sizeof(int32_t));
    head.Alarms(in.m_alarms);
    if (head.HasPath()) {
        // A block made here starts from its defaults; the positions go through the clamping setters.
        CInstancePathTimeline* p = in.PathTimeline();
        const CInstancePathTimeline path = head.Path();
        *p = path;
        in.SetPathPosition(path.pathPosition);
        in.SetPathPositionPrevious(path.pathPositionPrevious);
    }
    in.m_mouseOverState = head.MouseOver();
    in.m_frameCountSeen = head.LastImageNumber();
}

} // namespace

void RollbackStateReader::ReadInstanceRecord(IBuffer* buffer, CInstance* instance, bool relink) {
    // Items 1 to 61 are read whole before any is stored, so that a record cut short or naming an
    // object that does not exist leaves the instance as it was.
    if (RollbackItem_IsStateBuffer(buffer) && RollbackItem_BytesLeft(buffer) >= kRecordHeadMaxBytes) {
        // Every item is whole before the used end, with or without a path block: stored straight
        // from the bytes.
        const RawRecordHead head(buffer->m_pData + buffer->m_position);
        buffer->m_position += head.Size();
        if (relink && !Object_Exists(head.ObjectIndex()))
            Problem(true, "Rollback data names object %d, which does not exist (malformed input?).",
                    head.ObjectIndex());
        StoreRecordHead(head, *instance, relink);
    } else {
        RecordHead head;
        CheckedHeadItems items(buffer);
        ReadRecordHead(items, &head, [this](bool read) { Need(read); });
        if (relink && !Object_Exists(head.objectIndex))
            Problem(true, "Rollback data names object %d, which does not exist (malformed input?).",
                    head.objectIndex);
        StoreRecordHead(head, *instance, relink);
    }
    ReadVariablesInto(buffer, instance, instance);
}

// ---- variable blocks ----

void RollbackStateReader::ReadVariablesInto(IBuffer* buffer, CInstance* self, QxObjectBase* object) {
    int32_t count = 0;
    Need(RollbackItem_ReadS32(buffer, &count));
    CheckCount(buffer, count, kVariableMinBytes, "variable");
    for (int32_t i = 0; i < count; ++i) {
        if (object != nullptr && MayStartPlainRun(buffer, i)) {
            i += ReadPlainRun(buffer, self, object, i, count);
            if (i == count) break;
        }
        int32_t id = -1;
        if (object == nullptr || !TakeKeptName(buffer, i, &id)) {
            Text copy;
            size_t length = 0;
            const char* name = ReadTextInPlace(buffer, &length, &copy);
            // The entries of an object that could not be made are read and dropped, so that the rest
            // of the bytes stay in step.
            id = object != nullptr ? VariableId(name, length, i) : -1;
        }
        if (object != nullptr && ReadPlainEntry(buffer, object, id)) continue;
        Place place;
        place.holder = object;
        place.variableId = id;
        RValue value;
        RValue_SetUndefined(&value);
        RValueRelease release(&value);
        ReadValueAt(buffer, self, object, &value, place);
        if (object != nullptr && !MoveIntoVariable(object, id, &value))
            object->SetRValueById(id, &value, PROPERTY_DEFAULT);
    }
}

namespace {

// A map cell's key and stored hash are read as one word.
static_assert(offsetof(VariableMap::Entry, hash) == offsetof(VariableMap::Entry, key) + sizeof(int32_t));

// QxObjectBase::FindVariableById without the calls: the slot-array entry when the object has one
// and id lies in it, else the map slot, else null.
inline RValue* FindVariableSlot(QxObjectBase* object, int32_t id) {
    if (object->m_pSlots != nullptr && uint32_t(id) < object->m_numSlots) return &object->m_pSlots[id];
    if (object->m_pVariables == nullptr) return nullptr;
    RValue** slot = object->m_pVariables->Find(id);
    return slot != nullptr ? *slot : nullptr;
}

} // namespace

bool RollbackStateReader::MoveIntoVariable(QxObjectBase* object, int32_t id, RValue* value) {
    const int32_t kind = value->kind & KIND_MASK;
    if ((object->m_flags & OBJECT_FLAG_STRUCT) == 0 || id < 0 ||
        (kind != VALUE_ARRAY && kind != VALUE_OBJECT))
        return false;
    RValue* slot = FindVariableSlot(object, id);
    if (slot == nullptr) return false;
    MoveIntoSlot(object, slot, value);
    return true;
}

void RollbackStateReader::MoveIntoSlot(QxObjectBase* object, RValue* slot, RValue* value) {
    // What storing a copy and releasing the read value would leave: the old value released, the
    // value's bits with the default flags, the array's count of holders as it was (one added, one
    // taken away), its copy owner set when it had none, and the object told to the collector.
    if ((slot->kind & KIND_MASK) == VALUE_ARRAY) {
        // The array the slot held before, most often (a load replaces each array with the one
        // read): released here as RValue_Free releases one, without the call.
        RValueArray* const old = slot->pArray;
        if (old != nullptr && ArrayCopyOnWrite) {
            old->m_refCount.fetch_sub(1, std::memory_order_relaxed);
            if (old->m_copyOwner == 0) old->m_copyOwner = CurrentArrayOwner;
        }
    } else if (Kind_IsReference(slot->kind)) {
        RValue_Free(slot);
    }
    slot->v64 = value->v64;
    slot->kind = value->kind;
    slot->flags = PROPERTY_DEFAULT;
    if ((value->kind & KIND_MASK) == VALUE_ARRAY) {
        if (RValueArray* array = value->pArray) {
            if (ArrayCopyOnWrite && array->m_copyOwner == 0) array->m_copyOwner = CurrentArrayOwner;
            GC_WriteBarrier(object, array->m_pOwner);
        }
    }
    // An object value was read with the object as its container, and every road of that read told
    // the collector that the object holds it: telling it again would change nothing.
    // The slot holds it now: nothing is left for the read value to release.
    RValue_SetUndefined(value);
}

inline __attribute__((always_inline)) bool RollbackStateReader::MayStartPlainRun(const IBuffer* buffer,
                                                                                 int32_t entry) const {
    if (size_t(entry) >= m_entryNames.size()) return false;
    const EntryName& name = m_entryNames[size_t(entry)];
    if (!name.inRuns || !RollbackItem_IsStateBuffer(buffer) || RollbackItem_BytesLeft(buffer) < 28)
        return false;
    int32_t kindWord = -1;
    std::memcpy(&kindWord, buffer->m_pData + buffer->m_position + name.length + 1, 4);
    return kindWord == VALUE_REAL || kindWord == VALUE_STRING || kindWord == VALUE_ARRAY ||
           kindWord == VALUE_OBJECT;
}

namespace {

// The cells of an object without a variable map: one empty cell, which no remembered word matches.
const VariableMap::Entry kNoCells[1] = {};

// The bytes at `at` (at most 32 of them, all before the used end) are the text of length bytes
// (its NUL after them) and a NUL, with no NUL before it: a saved text that ends there and equals the
// text. Compared in whole words, overlapping where the length is not a multiple.
inline __attribute__((always_inline)) bool IsShortTextThenNul(const uint8_t* at, const char* text,
                                                              size_t length) {
    const auto word = [](const void* from) {
        uint64_t v;
        std::memcpy(&v, from, 8);
        return v;
    };
    const auto hasNul = [](uint64_t v) {
        return ((v - 0x0101010101010101ull) & ~v & 0x8080808080808080ull) != 0;
    };
    const size_t n = length + 1; // with the NUL
    if (n < 8) return IsTextThenNul(at, text, length);
    // The last word ends with the NUL, which its top byte holds: it is set before the NUL test.
    const uint64_t last = word(at + n - 8);
    uint64_t differ = last ^ word(text + n - 8);
    bool nul = hasNul(last | (uint64_t(0xFF) << 56));
    if (n > 8) {
        // Mostly a short text: the first word and the last cover it.
        const uint64_t head = word(at);
        differ |= head ^ word(text);
        nul |= hasNul(head);
        for (size_t offset = 8; offset + 8 < n; offset += 8) {
            const uint64_t saved = word(at + offset);
            differ |= saved ^ word(text + offset);
            nul |= hasNul(saved);
        }
    }
    return differ == 0 && !nul;
}

} // namespace

// The loop makes no call and leaves every other case to the caller: a lookup, a kind to learn, an
// array or object value, so that the few values it keeps stay in registers.
template <bool kWithSlots>
inline __attribute__((always_inline)) RollbackStateReader::RunStop
RollbackStateReader::ReadSimpleEntries(const uint8_t* data, int64_t lastStart, int64_t at, EntryName* name,
                                       const EntryName* end, QxObjectBase* object) {
    RValue* const slots = object->m_pSlots;
    const uint32_t slotCount = kWithSlots ? object->m_numSlots : 0;
    const VariableMap* const map = object->m_pVariables;
    const auto* const cells = reinterpret_cast<const uint8_t*>(map != nullptr ? map->Entries() : kNoCells);
    const uint32_t cellMask =
        map != nullptr ? uint32_t(map->Mask()) * uint32_t(sizeof(VariableMap::Entry)) : 0;
    for (; name != end; ++name) {
        if (at > lastStart) break;
        uint64_t word[2];
        std::memcpy(word, data + at, 16);
        // The name, its NUL and the kind word met last at this position: another kind (or name)
        // is for the caller to learn or end the run on.
        if ((((word[0] ^ name->words[0]) & name->masks[0]) | ((word[1] ^ name->words[1]) & name->masks[1])) !=
            0)
            return RunStop{name, at, nullptr, 0, RunStop::kRelearn};
        const int32_t kindWord = name->kindWord;
        const int64_t valueAt = at + name->valueAt;
        // The variable's slot. The objects of one blob mostly have their maps laid out alike: the
        // cell where the variable lay in the last object is tried first, and a cell holding its id
        // and hash (never both for an empty cell, whose hash is 0) holds it, whatever the map's size.
        // Any other cell: the caller looks the variable up.
        RValue* slot = nullptr;
        if (kWithSlots && uint32_t(name->id) < slotCount) {
            slot = &slots[name->id];
        } else {
            const auto* cell = reinterpret_cast<const VariableMap::Entry*>(cells + (name->cellAt & cellMask));
            uint64_t cellWord = 0;
            std::memcpy(&cellWord, &cell->key, sizeof cellWord);
            if (cellWord != name->cellWord) return RunStop{name, at, nullptr, kindWord, RunStop::kLookUp};
            slot = cell->value;
        }
        if (slot == nullptr) break;
        if (kindWord == VALUE_REAL) {
            // A number over a variable that holds no reference: nothing to release.
            if (Kind_IsReference(slot->kind)) break;
            // The number, then its flags and kind in one store.
            static_assert(offsetof(RValue, kind) == offsetof(RValue, flags) + sizeof(int32_t));
            const uint64_t flagsAndKind = uint32_t(PROPERTY_DEFAULT) | uint64_t(uint32_t(VALUE_REAL)) << 32;
            std::memcpy(&slot->val, data + valueAt, 8);
            std::memcpy(&slot->flags, &flagsAndKind, sizeof flagsAndKind);
            at = valueAt + 8;
            continue;
        }
        if (kindWord != VALUE_STRING) return RunStop{name, at, slot, kindWord, RunStop::kSlot};
        // A string equal to the text the variable holds (shorter than 32 bytes, its NUL before the
        // used end, no NUL inside): the held record stays. Any other string ends the run.
        if (slot->kind != VALUE_STRING || slot->pRefString == nullptr) break;
        const char* held = slot->pRefString->m_text;
        const size_t heldLength = size_t(slot->pRefString->Length());
        const int64_t text = valueAt;
        if (held == nullptr || heldLength >= 32 || lastStart + 28 - text <= int64_t(heldLength) ||
            !IsShortTextThenNul(data + text, held, heldLength))
            break;
        slot->flags = PROPERTY_DEFAULT;
        at = text + int64_t(heldLength) + 1;
    }
    return RunStop{name, at, nullptr, 0, RunStop::kEnd};
}

inline RValue* RollbackStateReader::KeptVariableSlot(QxObjectBase* object, EntryName* name) {
    const int32_t id = name->id;
    if (object->m_pSlots != nullptr && uint32_t(id) < object->m_numSlots) return &object->m_pSlots[id];
    VariableMap* map = object->m_pVariables;
    if (map == nullptr) return nullptr;
    VariableMap::Entry* cell =
        &map->Entries()[(name->cellAt / sizeof(VariableMap::Entry)) & uint32_t(map->Mask())];
    uint64_t cellWord = 0;
    std::memcpy(&cellWord, &cell->key, sizeof cellWord);
    if (cellWord != name->cellWord) {
        cell = map->FindEntry(id);
        if (cell == nullptr) return nullptr;
        name->cellAt = uint32_t(cell - map->Entries()) * uint32_t(sizeof(VariableMap::Entry));
        std::memcpy(&name->cellWord, &cell->key, sizeof name->cellWord);
    }
    return cell->value;
}

int32_t RollbackStateReader::ReadPlainRun(IBuffer* buffer, CInstance* self, QxObjectBase* object,
                                          int32_t first, int32_t count) {
    const size_t kept = std::min<size_t>(m_entryNames.size(), size_t(count));
    if (size_t(first) >= kept || (object->m_flags & OBJECT_FLAG_STRUCT) == 0 ||
        m_depth >= ROLLBACK_MAX_NESTING || !RollbackItem_IsStateBuffer(buffer))
        return 0;
    const uint8_t* const data = buffer->m_pData;
    const int64_t used = buffer->m_usedSize;
    // A name of at most 11 bytes is compared under its masks in two words, and a number's entry is at
    // most 28 bytes long: an entry starting at or before this position holds whatever is read here
    // but a string's text and an object value's body, which are checked against the used end apart.
    const int64_t lastStart = used - 28;
    int64_t at = buffer->m_position;
    EntryName* name = m_entryNames.data() + first;
    for (;;) {
        // As far as the names a run can take reach.
        const size_t index = size_t(name - m_entryNames.data());
        if (index >= kept) break;
        const EntryName* const end = m_entryNames.data() + std::min<size_t>(kept, name->runsUntil);
        const RunStop stop = object->m_pSlots != nullptr
                                 ? ReadSimpleEntries<true>(data, lastStart, at, name, end, object)
                                 : ReadSimpleEntries<false>(data, lastStart, at, name, end, object);
        name = stop.name;
        at = stop.at;
        if (stop.what == RunStop::kEnd) break;
        if (stop.what == RunStop::kRelearn) {
            // The same name over another kind the run takes: expected from now on.
            if (!RelearnKind(name, data + at)) break;
            continue;
        }
        if (stop.what == RunStop::kLookUp) {
            // Looked up (and its cell remembered for the simple read to take from it) or not there.
            if (KeptVariableSlot(object, name) == nullptr) break;
            continue;
        }
        RValue* const slot = stop.slot;
        const int64_t kindAt = at + int64_t(name->length) + 1;
        if (stop.kindWord == VALUE_OBJECT) {
            // A struct named again by a back reference (not null, not an instance, the id one made
            // for an object): what reading it with the object as its container and moving it onto
            // the variable leave. Any other object value ends the run.
            const int64_t body = kindAt + 4;
            if (used - body < 13) break;
            int32_t isNull = 0, objectKind = 0, referenceId = 0;
            std::memcpy(&isNull, data + body, 4);
            std::memcpy(&objectKind, data + body + 4, 4);
            std::memcpy(&referenceId, data + body + 9, 4);
            if (isNull != 0 || objectKind == OBJECT_KIND_INSTANCE || data[body + 8] != REFERENCE_BACK) break;
            const RValue* found = uint32_t(referenceId) < m_denseObjects.size() &&
                                          m_denseObjects[size_t(referenceId)].kind != VALUE_UNSET
                                      ? &m_denseObjects[size_t(referenceId)]
                                      : FindObject(referenceId);
            if (found == nullptr || RValue_Kind(found) == VALUE_ARRAY || found->pObj == nullptr) break;
            QxObjectBase* const target = found->pObj;
            GC_WriteBarrier(object, target);
            // Releasing an object value lets nothing go: only the other kinds are released.
            if ((slot->kind & KIND_MASK) != VALUE_OBJECT && Kind_IsReference(slot->kind)) RValue_Free(slot);
            slot->pObj = target;
            slot->kind = VALUE_OBJECT;
            slot->flags = PROPERTY_DEFAULT;
            at = body + 13;
            ++name;
            continue;
        }
        // Mostly an array of numbers over the one the variable held since the last load, which
        // nothing else holds: its items are replaced where they lie.
        if (int64_t next = kindAt + 4; RefillHeldArray(buffer, &next, slot)) {
            at = next;
            ++name;
            continue;
        }
        // An array, read as the general read of a value reads one (one level deeper, the value
        // holding its kind word over nothing until the array is read) and moved onto the variable.
        // That read may add entry names (moving the list), read the variable blocks of other objects
        // and move the position: all are taken afresh after it, and the slot is looked for again.
        const size_t position = size_t(name - m_entryNames.data());
        const int32_t id = name->id;
        buffer->m_position = int32_t(kindAt + 4);
        RValue value;
        RValue_SetUndefined(&value);
        RValueRelease release(&value);
        value.kind = VALUE_ARRAY;
        {
            DepthScope depth(&m_depth); // below the limit: checked when the run began
            ReadArray(buffer, self, &value);
        }
        name = m_entryNames.data() + position;
        at = buffer->m_position;
        // A variable block read inside may have kept another name at this position.
        const int32_t kind = value.kind & KIND_MASK;
        RValue* now = name->id == id ? KeptVariableSlot(object, name) : FindVariableSlot(object, id);
        if (now != nullptr && (kind == VALUE_ARRAY || kind == VALUE_OBJECT))
            MoveIntoSlot(object, now, &value);
        else
            object->SetRValueById(id, &value, PROPERTY_DEFAULT);
        ++name;
    }
    buffer->m_position = int32_t(at);
    return int32_t(name - m_entryNames.data()) - first;
}

inline __attribute__((always_inline)) bool
RollbackStateReader::ReadPlainEntry(IBuffer* buffer, QxObjectBase* object, int32_t id) {
    if ((object->m_flags & OBJECT_FLAG_STRUCT) == 0 || id < 0 || m_depth >= ROLLBACK_MAX_NESTING)
        return false;
    if (!RollbackItem_IsStateBuffer(buffer) || RollbackItem_BytesLeft(buffer) < 4) return false;
    int32_t kindWord = 0;
    std::memcpy(&kindWord, buffer->m_pData + buffer->m_position, 4);
    if (kindWord != VALUE_REAL && kindWord != VALUE_STRING) return false;
    RValue* slot = FindVariableSlot(object, id);
    if (slot == nullptr) return false;
    if (kindWord == VALUE_REAL) {
        // A number over a variable that holds no reference: nothing to release.
        if (Kind_IsReference(slot->kind) || RollbackItem_BytesLeft(buffer) < 12) return false;
        buffer->m_position += 4;
        double number = 0;
        RollbackItem_TakeRaw(buffer, &number);
        slot->val = number;
        slot->kind = VALUE_REAL;
        slot->flags = PROPERTY_DEFAULT;
        return true;
    }
    buffer->m_position += 4;
    // Strings are values: an equal text already held is as good as a new copy of it. The bytes are
    // compared with the held text up to the first difference or their NUL, before the used end.
    const char* held = slot->kind == VALUE_STRING ? RValue_StringText(slot) : nullptr;
    if (held != nullptr) {
        const auto* at = reinterpret_cast<const char*>(buffer->m_pData + buffer->m_position);
        const int64_t left = RollbackItem_BytesLeft(buffer);
        // Mostly the text held is the text saved: its length and its NUL compared in a few words.
        // Any other outcome (a different text, or a held text with a NUL inside it) takes the
        // byte walk, which decides.
        const size_t heldLength = size_t(slot->pRefString->Length());
        if (heldLength < 32 && int64_t(heldLength) < left &&
            IsTextThenNul(buffer->m_pData + buffer->m_position, held, heldLength)) {
            buffer->m_position += int32_t(heldLength) + 1;
            slot->flags = PROPERTY_DEFAULT;
            return true;
        }
        int64_t i = 0;
        while (i < left && at[i] != 0 && at[i] == held[i]) ++i;
        if (i < left && at[i] == 0 && held[i] == 0) {
            buffer->m_position += int32_t(i) + 1;
            slot->flags = PROPERTY_DEFAULT;
            return true;
        }
    }
    size_t length = 0;
    const char* text = RollbackItem_TakeString(buffer, &length);
    if (text == nullptr) {
        // Left to the general read, which reports it.
        buffer->m_position -= 4;
        return false;
    }
    if (held == nullptr || std::strcmp(held, text) != 0) {
        RValue value;
        QxCreateString(&value, text);
        RValueRelease release(&value);
        GCWriteContextScope context(object);
        RValue_Assign(slot, &value);
    }
    slot->flags = PROPERTY_DEFAULT;
    return true;
}

// ---- values ----

void RollbackStateReader::ReadValueAt(IBuffer* buffer, CInstance* self, QxObjectBase* container,
                                      RValue* value, const Place& place) {
    if (m_depth >= ROLLBACK_MAX_NESTING)
        Problem(true, "Rollback data nests deeper than %d levels (malformed input?).", ROLLBACK_MAX_NESTING);
    DepthScope depth(&m_depth);
    int32_t kindWord = 0;
    Need(RollbackItem_ReadS32(buffer, &kindWord));
    value->v64 = 0;
    value->flags = 0;
    value->kind = kindWord;
    switch (kindWord & KIND_MASK) {
    case VALUE_REAL:
    case VALUE_BOOL:
        Need(RollbackItem_ReadF64(buffer, &value->val));
        return;
    case VALUE_STRING: {
        // Until its text is read the value is the number 0: a text the bytes cut short must not
        // leave a string kind over no string for whatever reads or frees the value later.
        value->kind = VALUE_REAL;
        Text copy;
        size_t length = 0;
        const char* text = ReadTextInPlace(buffer, &length, &copy);
        QxCreateString(value, text);
        value->kind = kindWord;
        return;
    }
    case VALUE_ARRAY:
        ReadArray(buffer, self, value);
        return;
    case VALUE_PTR:
        if (m_origin == ROLLBACK_ORIGIN_RECEIVED) {
            value->kind = VALUE_UNDEFINED;
            Problem(true, "Rollback data from elsewhere holds a pointer value, which is refused.");
        }
        [[fallthrough]];
    case VALUE_INT64: {
        uint64_t bits = 0;
        Need(RollbackItem_ReadU64(buffer, &bits));
        value->v64 = int64_t(bits);
        return;
    }
    case VALUE_UNDEFINED:
    case VALUE_NULL:
        return;
    case VALUE_OBJECT:
        value->pObj = nullptr;
        ReadObject(buffer, self, container, value, place);
        return;
    case VALUE_INT32:
        Need(RollbackItem_ReadS32(buffer, &value->v32));
        return;
    case VALUE_REF: {
        int32_t index = 0;
        Need(RollbackItem_ReadS32(buffer, &index));
        if (!m_ids.empty()) {
            if (index >= 0 && index < int32_t(m_ids.size())) {
                index = m_ids[size_t(index)];
            } else {
                Problem(false,
                        "Instance mapping is enabled but we tried to deserialise an out of range index. %d "
                        "is not "
                        "in [0, %d].",
                        index, int32_t(m_ids.size()));
            }
        }
        value->v64 = int64_t((uint64_t(uint32_t(REFTYPE_INSTANCE)) << 32) | uint32_t(index));
        return;
    }
    default:
        // A kind with no encoding has no payload to read; the value holds nothing that a kind word
        // without its object or vector could make the runtime follow.
        value->kind = VALUE_UNDEFINED;
        Problem(false, "Invalid RValue in deserialisation.");
        return;
    }
}

bool RollbackStateReader::RefillHeldArray(const IBuffer* buffer, int64_t* at, RValue* slot) {
    // The general read would read the items one level deeper than the value.
    if (!ArrayCopyOnWrite || (slot->kind & KIND_MASK) != VALUE_ARRAY || m_depth + 1 >= ROLLBACK_MAX_NESTING)
        return false;
    RValueArray* const array = slot->pArray;
    if (array == nullptr || array->m_flags != 0 || array->m_refCount.load(std::memory_order_relaxed) != 1)
        return false;
    GCArrayThing* const holder = array->m_pOwner;
    if (holder == nullptr || holder->m_stateReadSerial == m_serial) return false;
    // The head a writer gives every new array, and items that are numbers, whole before the used end.
    constexpr int32_t kHeadBytes = 1 + 4 + 4;
    constexpr int32_t kNumberBytes = 4 + 8;
    const uint8_t* const head = buffer->m_pData + *at;
    const int64_t left = int64_t(buffer->m_usedSize) - *at;
    if (left < kHeadBytes || head[0] != REFERENCE_FIRST) return false;
    int32_t id = 0, length = 0;
    std::memcpy(&id, head + 1, 4);
    std::memcpy(&length, head + 5, 4);
    if (length < 0 || int64_t(length) * kNumberBytes > left - kHeadBytes) return false;
    const uint8_t* const read = head + kHeadBytes;
    // Both lists are looked through to the end rather than left at the first miss: mostly there is
    // none. A kind word k is a number's or a bool's (0 or 13) exactly when k * (k - 13) is 0 modulo
    // 2^32: of two factors that differ by an odd number one is odd, so the other must be 0.
    static_assert(VALUE_REAL == 0 && VALUE_BOOL == 13);
    uint32_t others = 0;
    for (int32_t i = 0; i < length; ++i) {
        uint32_t kindWord = 0;
        std::memcpy(&kindWord, read + int64_t(i) * kNumberBytes, 4);
        others |= kindWord * (kindWord - uint32_t(VALUE_BOOL));
    }
    RValue* items = array->m_pItems;
    const int32_t heldLength = items != nullptr ? array->m_length : 0;
    // The kinds held, by their low five bits (as a reference kind is told apart): an item whose kind
    // has the array's low bits is taken for an array.
    uint32_t held = 0;
    for (int32_t i = 0; i < heldLength; ++i) held |= 1u << (items[i].kind & 31);
    if (others != 0 || (held & (1u << VALUE_ARRAY)) != 0) return false;
    const bool holdsReferences = (held & KIND_BITS_REFERENCE) != 0;
    // Let go as the holder's destructor lets them go (mostly they are numbers: nothing to let go).
    if (holdsReferences)
        for (int32_t i = 0; i < heldLength; ++i) RValue_Destroy(&items[i]);
    // The block is kept when it holds exactly the items read, as a new array's block would.
    if (items != nullptr && (length == 0 || std::max(array->m_length, array->m_capacity) != length)) {
        QX_FREE(items);
        items = nullptr;
    }
    if (items == nullptr && length > 0)
        items = static_cast<RValue*>(QX_MALLOC(uint64_t(length) * sizeof(RValue)));
    for (int32_t i = 0; i < length; ++i) {
        const uint8_t* const number = read + int64_t(i) * kNumberBytes;
        RValue* const item = &items[i];
        // The number, then the flags (0) and the kind in one store.
        static_assert(offsetof(RValue, kind) == offsetof(RValue, flags) + sizeof(int32_t));
        uint32_t kindWord = 0;
        std::memcpy(&kindWord, number, 4);
        const uint64_t flagsAndKind = uint64_t(kindWord) << 32;
        std::memcpy(&item->val, number + 4, 8);
        std::memcpy(&item->flags, &flagsAndKind, sizeof flagsAndKind);
    }
    array->m_pItems = items;
    array->m_length = length;
    array->m_capacity = length;
    // What a new array has once moved onto the variable: it had no copy owner, so it takes the scope's.
    array->m_copyOwner = CurrentArrayOwner;
    holder->m_stateReadSerial = m_serial;
    // The variable holds the same array, so the collector has nothing new to be told of it.
    slot->flags = PROPERTY_DEFAULT;
    slot->kind = VALUE_ARRAY;
    RValue value;
    value.pArray = array;
    value.flags = 0;
    value.kind = VALUE_ARRAY;
    RememberObject(buffer, id, value);
    *at += kHeadBytes + int64_t(length) * kNumberBytes;
    return true;
}

void RollbackStateReader::ReadArray(IBuffer* buffer, CInstance* self, RValue* value) {
    value->pArray = nullptr;
    RValueArray* array = nullptr;
    int32_t length = 0;
    // The head a writer gives every new array (its first reference, id and length), whole in a state
    // buffer with a length the bytes after it can hold, is taken in one go and the array made without
    // the general reference read. Any other head (a back reference, an array without a record, bytes
    // that end in the head, a length they cannot hold) is read the general way, with its messages.
    constexpr int32_t kHeadBytes = 1 + 4 + 4;
    if (RollbackItem_IsStateBuffer(buffer) &&
        int64_t(buffer->m_usedSize) - buffer->m_position >= kHeadBytes &&
        buffer->m_pData[buffer->m_position] == REFERENCE_FIRST) {
        const uint8_t* const head = buffer->m_pData + buffer->m_position;
        int32_t id = 0;
        std::memcpy(&id, head + 1, 4);
        std::memcpy(&length, head + 5, 4);
        if (length >= 0 && int64_t(length) * kValueMinBytes <=
                               int64_t(buffer->m_usedSize) - buffer->m_position - kHeadBytes) {
            buffer->m_position += kHeadBytes;
            array = Array_Create();
            array->m_pOwner->m_stateReadSerial = m_serial;
            value->pArray = array;
            value->flags = 0;
            value->kind = VALUE_ARRAY;
            RememberObject(buffer, id, *value);
            if (length == 0) return;
        }
    }
    if (array == nullptr) {
        if (ReadReference(buffer, self, nullptr, OBJECT_KIND_ARRAY, true, value)) return;
        array = value->pArray;
        Need(RollbackItem_ReadS32(buffer, &length));
        CheckCount(buffer, length, kValueMinBytes, "array length");
        if (array == nullptr || length == 0) return;
    }
    // Every item is written before anything can read it: the numbers met first straight from the
    // bytes, whole, and the items after them zeroed before the first item read the general way, so
    // that they read as the number 0 until their own bytes are read and a read that ends early
    // leaves a whole array behind. A new array holds no items to let go.
    auto* items = static_cast<RValue*>(QX_MALLOC(uint64_t(length) * sizeof(RValue)));
    if (array->m_pItems != nullptr) {
        for (int32_t i = 0; i < array->m_length; ++i) RValue_Destroy(&array->m_pItems[i]);
        QX_FREE(array->m_pItems);
    }
    array->m_pItems = items;
    array->m_length = length;
    array->m_capacity = length;
    GCArrayThing* holder = array->m_pOwner;
    // Whether numbers may be taken straight from the bytes: neither changes while the items are read
    // (a nested read leaves the depth as it found it, and the position only moves on).
    const bool direct = RollbackItem_IsStateBuffer(buffer) && m_depth < ROLLBACK_MAX_NESTING;
    bool zeroed = false; // the items from the first one read the general way on
    for (int32_t i = 0; i < length; ++i) {
        if (direct) {
            // A number (or bool) is its kind word and eight bytes: put straight into its item,
            // as many in a row as there are, each whole before the used end.
            const uint8_t* const data = buffer->m_pData;
            const int64_t used = buffer->m_usedSize;
            int64_t at = buffer->m_position;
            RValue* const items = array->m_pItems;
            for (; i < length && used - at >= 12; ++i, at += 12) {
                int32_t kindWord = 0;
                std::memcpy(&kindWord, data + at, 4);
                if (kindWord != VALUE_REAL && kindWord != VALUE_BOOL) break;
                RValue* item = &items[i];
                std::memcpy(&item->val, data + at + 4, 8);
                item->flags = 0;
                item->kind = kindWord;
            }
            buffer->m_position = int32_t(at);
            if (i == length) break;
        }
        if (!zeroed) {
            std::memset(static_cast<void*>(&array->m_pItems[i]), 0, size_t(length - i) * sizeof(RValue));
            zeroed = true;
        }
        Place place;
        place.holder = holder;
        place.element = i;
        GCWriteContextScope context(holder);
        ReadValueAt(buffer, self, holder, &array->m_pItems[i], place);
    }
}

// ---- objects ----

void RollbackStateReader::ReadObject(IBuffer* buffer, CInstance* self, QxObjectBase* container, RValue* value,
                                     const Place& place) {
    int32_t isNull = 0;
    Need(RollbackItem_ReadS32(buffer, &isNull));
    if (isNull != 0) return;
    int32_t objectKind = 0;
    Need(RollbackItem_ReadS32(buffer, &objectKind));
    if (objectKind == OBJECT_KIND_INSTANCE) {
        int32_t id = 0, objectIndex = 0;
        Need(RollbackItem_ReadS32(buffer, &id) && RollbackItem_ReadS32(buffer, &objectIndex));
        CInstance* instance = id == -1 ? self : FindInstance(id);
        if (instance != nullptr) {
            value->pObj = instance;
            if (container != nullptr) GC_WriteBarrier(container, instance);
        } else if (id != -1) {
            m_pending.push_back({place, id, objectIndex});
        }
        return;
    }
    if (ReadReference(buffer, self, container, objectKind, false, value)) return;
    QxObjectBase* object = value->pObj;
    if (object != nullptr) {
        switch (objectKind) {
        case OBJECT_KIND_CURVE_POINT:
            ReadCurvePoint(buffer, object);
            break;
        case OBJECT_KIND_ANIMCURVE_CHANNEL:
            ReadCurveChannel(buffer, object);
            break;
        case OBJECT_KIND_ANIMCURVE:
            ReadAnimCurve(buffer, object);
            break;
        default:
            break;
        }
    }
    ReadVariablesInto(buffer, self, object);
}

bool RollbackStateReader::ReadReference(IBuffer* buffer, CInstance* self, QxObjectBase* container,
                                        int32_t objectKind, bool isArray, RValue* value) {
    uint8_t reference = 0;
    Need(RollbackItem_ReadU8(buffer, &reference));
    switch (reference) {
    case REFERENCE_FIRST: {
        int32_t id = 0;
        Need(RollbackItem_ReadS32(buffer, &id));
        if (objectKind == OBJECT_KIND_METHOD) {
            value->pObj = MakeMethod(buffer, self, container, id);
            return false; // its body is read; its variables follow
        }
        CreateObjectOfKind(objectKind, isArray, container, value);
        RememberObject(buffer, id, *value);
        return false;
    }
    case REFERENCE_BACK: {
        int32_t id = 0;
        Need(RollbackItem_ReadS32(buffer, &id));
        const RValue* found = FindObject(id);
        // An id made for an array cannot stand for an object, nor the other way round.
        const bool fits = found != nullptr && (RValue_Kind(found) == VALUE_ARRAY) == isArray &&
                          (isArray ? found->pArray != nullptr : found->pObj != nullptr);
        if (!fits) {
            Problem(false, "RefID %d has no object (malformed input?).", id);
            return true;
        }
        // What copying the value in the container's write context does, without the context: the
        // bits, a sharer more of an array, and the container's write barrier for what it names.
        value->v64 = found->v64;
        value->flags = found->flags;
        if (isArray) {
            value->kind = found->kind;
            RValueArray* array = found->pArray;
            if (ArrayCopyOnWrite) {
                array->m_refCount.fetch_add(1, std::memory_order_relaxed);
                if (array->m_copyOwner == 0) array->m_copyOwner = CurrentArrayOwner;
            }
            GC_WriteBarrier(container, array->m_pOwner);
        } else {
            value->kind = VALUE_OBJECT;
            GC_WriteBarrier(container, found->pObj);
        }
        return true;
    }
    case REFERENCE_SELF:
        // Only an object can be the record's own instance; an array value must not hold one.
        if (isArray) {
            Problem(false, "Invalid ReferenceKind %d (malformed input?).", int32_t(reference));
            return true;
        }
        value->pObj = self;
        if (container != nullptr && self != nullptr) GC_WriteBarrier(container, self);
        return true;
    case REFERENCE_NONE:
        CreateObjectOfKind(objectKind, isArray, container, value);
        return false;
    default:
        Problem(false, "Invalid ReferenceKind %d (malformed input?).", int32_t(reference));
        return true;
    }
}

QxObjectBase* RollbackStateReader::MakeMethod(IBuffer* buffer, CInstance* self, QxObjectBase* container,
                                              int32_t referenceId) {
    int32_t function = 0;
    Need(RollbackItem_ReadS32(buffer, &function));
    if (!NamesFunction(function))
        Problem(
            true,
            "Rollback data names function %d, which is neither a builtin nor a script (malformed input?).",
            function);
    RValue args[2];
    args[0] = container != nullptr ? ObjectValue(container) : RValue{};
    if (container == nullptr) RValue_SetUndefined(&args[0]);
    RValue_SetInt32(&args[1], function);
    RValue made;
    RValue_SetUndefined(&made);
    F_Method(made, nullptr, nullptr, 2, args);
    if (RValue_Kind(&made) != VALUE_OBJECT || made.pObj == nullptr ||
        made.pObj->m_objectKind != OBJECT_KIND_METHOD)
        Problem(true, "Rollback data names function %d, which gives no method (malformed input?).", function);
    auto* method = static_cast<CScriptRef*>(made.pObj);
    if (container != nullptr) GC_WriteBarrier(container, method);
    // Entered before its bound self is read: that self may lead back to the method.
    RememberObject(buffer, referenceId, made);
    int32_t hasSelf = 0;
    Need(RollbackItem_ReadS32(buffer, &hasSelf));
    if (hasSelf == 0) return method; // bound to its holder, as the method builtin made it
    // Without a holder the method is the shared unbound one for its function: its self is read and
    // left alone, so that no other holder of that method sees it change.
    const bool shared = container == nullptr;
    Place place;
    place.holder = shared ? nullptr : method;
    place.boundSelf = !shared;
    RValue bound;
    RValue_SetUndefined(&bound);
    RValueRelease release(&bound);
    ReadValueAt(buffer, self, shared ? nullptr : method, &bound, place);
    if (!shared) {
        GCWriteContextScope context(method);
        RValue_Assign(&method->m_boundSelf, &bound);
        if (RValue_Kind(&bound) == VALUE_OBJECT && bound.pObj != nullptr) GC_WriteBarrier(method, bound.pObj);
    }
    return method;
}

QxObjectBase* RollbackStateReader::CreateObjectOfKind(int32_t objectKind, bool isArray,
                                                      QxObjectBase* container, RValue* value) {
    if (isArray) {
        RValueArray* array = Array_Create();
        array->m_pOwner->m_stateReadSerial = m_serial;
        value->pArray = array;
        value->flags = 0;
        value->kind = VALUE_ARRAY;
        if (container != nullptr) GC_WriteBarrier(container, array->m_pOwner);
        return array->m_pOwner;
    }
    // An object value never holds an array record: an array holder's kind named here has no maker.
    QxObjectBase* object = nullptr;
    switch (objectKind) {
    case OBJECT_KIND_PLAIN: {
        object = QxObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
        RValue made = ObjectValue(object);
        QxStruct_Init(&made);
        object->m_pClassName = "___struct___";
        break;
    }
    case OBJECT_KIND_ANIMCURVE:
        // In the table like any new curve, but not one of its roots: the values that name it keep it,
        // and a curve no value names any more is freed and leaves the table, as a rollback overwrites
        // states every frame.
        object = AnimCurve_Create();
        if (object == nullptr) {
            value->pObj = nullptr;
            Problem(true, "No room in the curve table for a curve of the rollback data.");
            return nullptr;
        }
        GC_RemoveRoot(object);
        break;
    case OBJECT_KIND_ANIMCURVE_CHANNEL:
        object = new CAnimCurveChannel();
        break;
    case OBJECT_KIND_CURVE_POINT:
        object = new CCurvePoint();
        break;
    default:
        value->pObj = nullptr;
        Problem(false, "No idea how to create OBJECT_KIND=%d.", objectKind);
        return nullptr;
    }
    value->pObj = object;
    if (container != nullptr) GC_WriteBarrier(container, object);
    return object;
}

// ---- animation curves ----

void RollbackStateReader::ReadCurvePoint(IBuffer* buffer, QxObjectBase* object) {
    auto* point = static_cast<CCurvePoint*>(object);
    for (float* f : {&point->m_posx, &point->m_value, &point->m_inHandleX, &point->m_inHandleY,
                     &point->m_outHandleX, &point->m_outHandleY})
        Need(RollbackItem_ReadF32(buffer, f));
    point->MarkChanged();
}

void RollbackStateReader::ReadCurveChannel(IBuffer* buffer, QxObjectBase* object) {
    auto* channel = static_cast<CAnimCurveChannel*>(object);
    Text name(ReadText(buffer));
    QxFree(channel->m_pName);
    channel->m_pName = name.release();
    int32_t type = 0, iterations = 0, count = 0;
    Need(RollbackItem_ReadS32(buffer, &type) && RollbackItem_ReadS32(buffer, &iterations) &&
         RollbackItem_ReadS32(buffer, &count));
    channel->SetType(type);
    channel->SetIterations(iterations);
    CheckCount(buffer, count, kPointBytes, "curve point");
    // An evaluated channel caches up to twice its iterations for every span between two points: a
    // channel no running game could have sampled is refused before anything asks for its cache.
    const int64_t samples = 2 * int64_t(std::max(count - 1, 0)) * int64_t(std::max(iterations, 0));
    if (samples > kAnimCurveMaxCachedPoints)
        Problem(true,
                "Rollback data holds a curve channel of %d points at %d iterations, more samples than a "
                "channel can cache (malformed input?).",
                count, iterations);
    m_curveSamples += samples;
    if (m_origin == ROLLBACK_ORIGIN_RECEIVED &&
        m_curveSamples >
            std::max(kRollbackMinSampleBudget, kRollbackSamplesPerStateByte * int64_t(buffer->UsedSize())))
        Problem(true,
                "Rollback data holds curve channels of more samples than its %d bytes can justify (malformed "
                "input?).",
                int32_t(buffer->UsedSize()));
    std::vector<CCurvePoint*> points;
    points.reserve(size_t(count));
    for (int32_t i = 0; i < count; ++i) {
        auto* point = new CCurvePoint();
        GC_WriteBarrier(channel, point);
        points.push_back(point);
        ReadCurvePoint(buffer, point);
    }
    channel->SetPoints(points.data(), count);
}

void RollbackStateReader::ReadAnimCurve(IBuffer* buffer, QxObjectBase* object) {
    auto* curve = static_cast<CAnimCurve*>(object);
    Text name(ReadText(buffer));
    QxFree(curve->m_pName);
    curve->m_pName = name.release();
    int32_t count = 0, flag = 0;
    Need(RollbackItem_ReadS32(buffer, &count) && RollbackItem_ReadS32(buffer, &flag));
    curve->m_createdInIDE = flag != 0;
    CheckCount(buffer, count, kChannelMinBytes, "curve channel");
    std::vector<CAnimCurveChannel*> channels;
    channels.reserve(size_t(count));
    for (int32_t i = 0; i < count; ++i) {
        auto* channel = new CAnimCurveChannel();
        GC_WriteBarrier(curve, channel);
        channels.push_back(channel);
        ReadCurveChannel(buffer, channel);
    }
    curve->SetChannels(channels.data(), count);
}
