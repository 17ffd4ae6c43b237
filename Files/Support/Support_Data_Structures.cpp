/*
 * Holds the map and grid structures that scripts address by index, together with the lock, the
 * collector proxies and the cascade bookkeeping offered to the other structure kinds. A structure
 * gains a proxy when it first stores a value that needs one; the proxy is a collector root that
 * marks the owner's contents until it is detached. Stores therefore go in a fixed order: ensure
 * the proxy, open its write scope, then write. Clearing a map also destroys the maps and lists its
 * marked values name, and a chain of frames keeps cycles from looping. Grid queries and region
 * writes first cut their area to the grid, then visit cells stored row by row.
 */
#include "Files/Support/Support_Data_Structures.h"

#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include "Files/Base/CRC32.h"
#include "Files/Base/Console.h"
#include "Files/Base/Random.h"
#include "Files/Code/Code_Main.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/Error.h"
#include "Files/Support/DS_Pool.h"
#include "Files/Support/DS_Sort.h"
#include "Files/Support/DS_Values.h"
#include "Files/Support/Support_DS_Containers.h"
#include "Files/Support/Support_Stream.h"
#include "Files/Value/Conversions.h"
#include "Files/Value/GC.h"
#include "Files/Value/GCArrayThing.h"
#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"

namespace {

// Created on first use, with the thread-safe start of a local static, and not deleted, so it still
// exists for destructors that run late. It must be recursive: Ds_DestroyAll holds it while
// DsMap_Destroy takes it again, and the map's Clear a third time.
Mutex* DsMutex() {
    static Mutex* mutex = [] {
        Mutex* m = new Mutex;
        Mutex_Init(m, "DsMutex");
        return m;
    }();
    return mutex;
}

DsPool<CDS_Map> s_maps;
DsPool<CDS_Grid> s_grids;

constexpr int32_t kDefaultMapBuckets = 256;

// Key kinds Set accepts: real, string, array, ptr, undefined, object, int32, int64, bool, ref.
constexpr uint32_t kLegalKeyKinds = 0xA4EF;

// Null until Ds_SetAfterDestroyAll sets it; Ds_DestroyAll calls it once the lock has been let go.
DsAfterDestroyAllFn s_afterDestroyAll = nullptr;

// The structures being cleared or destroyed by the nesting cascade now running (under "DsMutex"):
// a mark naming one of them is skipped, so each is destroyed once and the cascade ends.
struct CascadeFrame {
    // Compared by address and not dereferenced through this field.
    const void* structure;
    CascadeFrame* outer;
};
// The innermost frame, or null when no cascade runs. It is shared by all threads, which is why
// cascades need DsMutex.
CascadeFrame* s_cascade = nullptr;
// Hands out CDS_Map::serial (maps are made on any thread).
std::atomic<uint64_t> s_mapSerials{0};

// Counts the structures cascades destroyed; a map's stamp is the count when it went.
uint32_t s_cascadeDestructions = 0;

// The frame lives inside the scope object, so the chain needs no allocation, but scopes must close
// in reverse order of opening. While map A's clearing destroys map B, the chain reads B, A, null.
class CascadeScope {
public:
    explicit CascadeScope(const void* structure) : m_frame{structure, s_cascade} { s_cascade = &m_frame; }
    ~CascadeScope() { s_cascade = m_frame.outer; }
    CascadeScope(const CascadeScope&) = delete;
    CascadeScope& operator=(const CascadeScope&) = delete;

private:
    CascadeFrame m_frame;
};

// Searches the whole chain, not just the innermost frame: if A names B and B names A, B's mark
// back to A is found one frame out and skipped.
bool InCascade(const void* structure) {
    for (CascadeFrame* f = s_cascade; f != nullptr; f = f->outer)
        if (f->structure == structure) return true;
    return false;
}

// The map or list a marked value names is destroyed (its slot emptied first); a mark naming nothing
// live, or a structure of the running cascade, is ignored.
void DestroyMarked(const RValue* value) {
    if ((value->kind & (DsMark_Map | DsMark_List)) == 0) return;
    // A bitwise copy that takes no reference and so must not be destroyed. Without the mark bits
    // the conversion below sees an ordinary number.
    RValue number = *value;
    number.kind &= KIND_MASK;
    const int32_t kind = number.kind;
    // A mark on a value of another kind, such as a string, names no index and is ignored.
    if (kind != VALUE_REAL && kind != VALUE_INT32 && kind != VALUE_INT64 && kind != VALUE_BOOL &&
        kind != VALUE_REF)
        return;
    const int32_t index = RValue_ToInt32(&number);
    // The map mark is tested first and its branch returns, so a value carrying both marks is
    // treated as a map.
    if ((value->kind & DsMark_Map) != 0) {
        CDS_Map* map = s_maps.Get(index);
        if (map == nullptr || InCascade(map)) return;
        // Deleting the map clears it, which can cascade back to this same index; the empty slot
        // then names nothing.
        s_maps.slots[index] = nullptr;
        // The count is raised before use, so the first stamp is 1 and differs from the 0 a map is
        // built with.
        map->stamp = ++s_cascadeDestructions;
        delete map;
        return;
    }
    CDS_List* list = DsList_Find(index);
    if (list == nullptr || InCascade(list)) return;
    list->stamp = ++s_cascadeDestructions;
    DsList_Destroy(index);
}

// Treats the destination as raw memory: whatever it held is overwritten without a release, so pass
// fresh storage. The raw bits are copied first, then RValue_CopyPayload deals with the payload
// they refer to.
void StructuresCopyInto(RValue* destination, const RValue* source) {
    destination->kind = source->kind;
    destination->flags = source->flags;
    destination->v64 = source->v64;
    RValue_CopyPayload(destination, source);
}

// Stores value over an entry's value the way every store goes: the old value released, kind word
// and flags copied whole, the payload shared; overwriting a reference with undefined is reported.
void StoreValue(RValue* slot, const RValue* value) {
    if (slot == value) return;
    // The copy is taken before the old value is released, because value may live inside something
    // that only the slot keeps alive.
    RValue copy;
    StructuresCopyInto(&copy, value);
    QxObjectBase* cleared = nullptr;
    // The object is picked out before the release below takes the slot's payload away. For an
    // array the collector's object is the array's owner, not the array itself.
    if ((value->kind & KIND_MASK) == VALUE_UNDEFINED && Kind_IsObjectLike(slot->kind)) {
        if ((slot->kind & KIND_MASK) == VALUE_ARRAY)
            cleared = slot->pArray != nullptr ? static_cast<QxObjectBase*>(slot->pArray->m_pOwner) : nullptr;
        else
            cleared = slot->pObj;
    }
    RValue_Destroy(slot);
    *slot = copy;
    // Reported after the slot holds its new value, so the collector does not see the old reference
    // there.
    if (cleared != nullptr) GC_NoteReferenceCleared(cleared);
}

// The proxy's write-context bracket around a store, opened only when the structure has a proxy: a
// structure of plain values never touches the collector's (main-thread) write-context stack, so
// producers on other threads may fill their maps.
class ProxyWriteScope {
public:
    // Construct this after DsProxy_Ensure: with a null proxy no scope opens, and the first value
    // needing the collector would be stored without one.
    explicit ProxyWriteScope(DS_GCProxy* proxy) {
        if (proxy != nullptr) m_scope.emplace(proxy);
    }

private:
    std::optional<GCWriteContextScope> m_scope;
};

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool IsFieldEnd(char c) {
    return c == '\0' || c == ',' || c == ':';
}

// A colon-form field from *p up to ',', ':' or the end; *p is left on the character that ended it.
// A string field: pairs of hex digits, one byte each, ending at its first zero byte. A real field:
// up to 16 hex digits, the double's bytes from the most significant down.
void ReadColonField(const char** p, bool isString, RValue* out) {
    const char* start = *p;
    const char* q = start;
    while (!IsFieldEnd(*q)) ++q;
    *p = q;
    const size_t length = size_t(q - start);
    if (isString) {
        // Two digits make one byte, plus the terminator: the six digits 414243 need 4 bytes and
        // give "ABC".
        char* text = static_cast<char*>(QX_MALLOC(length / 2 + 1));
        size_t n = 0;
        // Stopping at i + 1 drops an unpaired last digit. A character that is not a hex digit ends
        // the text and keeps what was decoded before it.
        for (size_t i = 0; i + 1 < length; i += 2) {
            const int hi = HexDigit(start[i]);
            const int lo = HexDigit(start[i + 1]);
            if (hi < 0 || lo < 0) break;
            const char c = char(hi * 16 + lo);
            if (c == '\0') break;
            text[n++] = c;
        }
        text[n] = '\0';
        QxCreateString(out, text);
        QX_FREE(text);
        return;
    }
    uint64_t bits = 0;
    for (size_t i = 0; i < 16; ++i) {
        // A short field is filled with zeros on the right: "3FF" becomes 0x3FF0000000000000, which
        // is 1.0. A bad digit counts as 0, digits after the sixteenth are ignored, and an empty
        // field gives 0.0.
        const int d = i < length ? HexDigit(start[i]) : 0;
        bits = (bits << 4) | uint64_t(d < 0 ? 0 : d);
    }
    double real;
    std::memcpy(&real, &bits, 8);
    RValue_SetReal(out, real);
}

} // namespace

static_assert(sizeof(CascadeScope) <= sizeof(DsCascadeScope), "the public guard holds the frame");
DsCascadeScope::DsCascadeScope(const void* structure) {
    // Built inside the guard's own byte storage, so that the public type need not expose
    // CascadeScope. The assertion above must hold for this to fit.
    new (m_storage) CascadeScope(structure);
}
DsCascadeScope::~DsCascadeScope() {
    // An object made by placement new has to be destroyed by hand; launder gives a valid pointer
    // to it from the raw storage.
    std::launder(reinterpret_cast<CascadeScope*>(m_storage))->~CascadeScope();
}

void Ds_DestroyMarked(const RValue* value) {
    DestroyMarked(value);
}

void Ds_StoreValue(RValue* slot, const RValue* value) {
    StoreValue(slot, value);
}

// The decision is stored in m_pushed because g_GCActive may change while the scope is open, and
// the destructor must pop only what was pushed here.
DsProxyWriteScope::DsProxyWriteScope(DS_GCProxy* proxy) : m_pushed(proxy != nullptr && g_GCActive) {
    if (m_pushed) GC_PushWriteContext(proxy);
}
DsProxyWriteScope::~DsProxyWriteScope() {
    // The count is tested so that a context stack emptied in the meantime does not go below zero.
    if (m_pushed && g_GCWriteContexts.m_count > 0) --g_GCWriteContexts.m_count;
}

void DsMutex_Lock() {
    Mutex_Lock(DsMutex());
}

void DsMutex_Unlock() {
    Mutex_Unlock(DsMutex());
}

// ---------------------------------------------------------------------------------------------
// Collector proxy

DS_GCProxy::DS_GCProxy(int32_t kind, void* ownerStructure)
    : QxObjectBase(0, VALUE_UNSET), ownerKind(kind), owner(ownerStructure) {
    // The table index comes first, because the generation's range is then extended to cover it.
    m_tableIndex = ObjectTable_Add(&g_ObjectTable, this);
    if (g_GCActive) {
        m_generation = GC_GetAllocGeneration();
        GCGeneration_ExtendIndexRange(m_generation, m_tableIndex);
    }
    m_objectKind = OBJECT_KIND_DS_PROXY;
    // As a root the proxy stays reachable although no script value refers to it, and through Mark
    // so do the values its owner holds. DsProxy_Detach ends this.
    GC_AddRoot(this);
}

bool DS_GCProxy::Mark(uint32_t* liveBitmap, int32_t bitmapBits, bool root) {
    // When the base answers false the owner is not walked, which also ends the recursion for
    // structures that reach each other.
    if (!QxObjectBase::Mark(liveBitmap, bitmapBits, root)) return false;
    switch (ownerKind) {
    case DS_OWNER_MAP: static_cast<CDS_Map*>(owner)->Mark(this); break;
    case DS_OWNER_LIST: static_cast<CDS_List*>(owner)->Mark(this); break;
    case DS_OWNER_STACK: static_cast<CDS_Stack*>(owner)->Mark(this); break;
    case DS_OWNER_QUEUE: static_cast<CDS_Queue*>(owner)->Mark(this); break;
    case DS_OWNER_GRID: static_cast<CDS_Grid*>(owner)->Mark(this); break;
    case DS_OWNER_PRIORITY: static_cast<CDS_Priority*>(owner)->Mark(this); break;
    // A detached proxy lands here. Its owner is null by then, so it must not reach one of the
    // casts above.
    default: break;
    }
    return true;
}

// The proxy deletes itself and must not be used after this call. The owning structure is not
// touched.
void DS_GCProxy::Free(bool /*flag*/) {
    FreeVariables(false, nullptr);
    delete this;
}

void DS_GCProxy::Clear(bool /*flag*/, GCReleaseList* releaseList) {
    FreeVariables(false, releaseList);
    delete this;
}

// Later calls return the same proxy. It stays attached when the last value that needed it is
// overwritten; clearing a map or freeing a grid drops it.
DS_GCProxy* DsProxy_Ensure(DS_GCProxy** proxy, int32_t ownerKind, void* owner) {
    if (*proxy == nullptr) *proxy = new DS_GCProxy(ownerKind, owner);
    return *proxy;
}

// The proxy is not deleted here: it loses its owner and its root entry and is left to the
// collector. The caller's pointer becomes null, so a second call returns at once.
void DsProxy_Detach(DS_GCProxy** proxy) {
    if (*proxy == nullptr) return;
    (*proxy)->ownerKind = DS_OWNER_DETACHED;
    (*proxy)->owner = nullptr;
    GC_RemoveRoot(*proxy);
    *proxy = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Maps

CDS_Map::CDS_Map() : CDS_Map(kDefaultMapBuckets) {}

// At least one bucket is made, even for zero or a negative count. fetch_add returns the old
// number, so the first map gets serial 1.
CDS_Map::CDS_Map(int32_t bucketCount)
    : table(new Table(bucketCount < 1 ? 1 : bucketCount)), stamp(0), serial(s_mapSerials.fetch_add(1) + 1),
      proxy(nullptr) {}

// Clear needs the table, so it runs before the delete. It has also detached the proxy by then,
// which leaves nothing for the last call to do.
CDS_Map::~CDS_Map() {
    Clear();
    delete table;
    DsProxy_Detach(&proxy);
}

CDS_Map::Table::Node* CDS_Map::FindNode(const RValue* key, uint32_t hash) {
    const double precision = DS_GetPrecision();
    for (Table::Node* n = table->BucketFor(hash).first; n != nullptr; n = n->next)
        if (n->key == hash && RValue_Compare(&n->value->key, key, false, precision) == 0) return n;
    return nullptr;
}

DsMapElement* CDS_Map::Find(const RValue* key) {
    Table::Node* n = FindNode(key, DS_HashKey(key));
    return n != nullptr ? n->value : nullptr;
}

// Does not look for an equal key, which is up to the caller; Copy relies on this to skip the
// lookup. The element takes its own share of both payloads.
void CDS_Map::Append(uint32_t hash, const RValue* key, const RValue* value) {
    DsMapElement* element = new DsMapElement;
    StructuresCopyInto(&element->key, key);
    StructuresCopyInto(&element->value, value);
    table->Insert(hash, element);
}

// An existing entry is left as it was: adding "a" -> 2 to a map that holds "a" -> 1 returns false
// and keeps 1.
bool CDS_Map::Add(const RValue* key, const RValue* value) {
    const uint32_t hash = DS_HashKey(key);
    if (FindNode(key, hash) != nullptr) return false;
    if (Ds_NeedsProxy(key) || Ds_NeedsProxy(value)) DsProxy_Ensure(&proxy, DS_OWNER_MAP, this);
    ProxyWriteScope context(proxy);
    Append(hash, key, value);
    return true;
}

// previous, when given, receives the value that was replaced, or the new value if the key was
// absent. With "a" -> 1 stored, setting "a" to 2 hands back 1, while setting a missing "b" to 5
// hands back 5.
void CDS_Map::Set(const RValue* key, const RValue* value, RValue* previous) {
    const uint32_t kind = uint32_t(key->kind & KIND_MASK);
    // The bound of 15 comes first, so the shift stays within the mask. Kind 4, for example, shifts
    // 0xA4EF to 0xA4E, whose low bit is 0, and is refused.
    if (kind > 15 || ((kLegalKeyKinds >> kind) & 1) == 0) QxError("Illegal key type for ds_map");
    const uint32_t hash = DS_HashKey(key);
    Table::Node* node = FindNode(key, hash);
    if (Ds_NeedsProxy(key) || Ds_NeedsProxy(value)) DsProxy_Ensure(&proxy, DS_OWNER_MAP, this);
    ProxyWriteScope context(proxy);
    if (node == nullptr) {
        if (previous != nullptr) StoreValue(previous, value);
        Append(hash, key, value);
        return;
    }
    // The old value has to be handed out before the stores below release it.
    if (previous != nullptr) StoreValue(previous, &node->value->value);
    // The key is stored again as well, so its kind word with any marks follows the latest call.
    // Its hash is equal, so the node can stay in its bucket.
    StoreValue(&node->value->key, key);
    StoreValue(&node->value->value, value);
}

// Returns whether the key was already there: false means the pair was added instead. The stored
// key is kept as it is, so only the new value can call for a proxy.
bool CDS_Map::Replace(const RValue* key, const RValue* value) {
    DsMapElement* element = Find(key);
    if (element == nullptr) {
        Add(key, value);
        return false;
    }
    if (Ds_NeedsProxy(value)) DsProxy_Ensure(&proxy, DS_OWNER_MAP, this);
    ProxyWriteScope context(proxy);
    StoreValue(&element->value, value);
    return true;
}

void CDS_Map::Delete(const RValue* key) {
    Table::Node* node = FindNode(key, DS_HashKey(key));
    if (node == nullptr) return;
    // Saved before the node goes, because the element outlives it and is released here by hand.
    // Marks are not followed, so a nested map or list that the value names stays alive.
    DsMapElement* element = node->value;
    table->DeleteNode(node);
    RValue_Destroy(&element->key);
    RValue_Destroy(&element->value);
    delete element;
}

RValue* CDS_Map::FindFirst() {
    // The order is that of the buckets, not of insertion. Mask() is the highest bucket index,
    // hence the inclusive bound. The returned key is the stored one, not a copy.
    for (int32_t i = 0; i <= table->Mask(); ++i)
        if (Table::Node* n = table->BucketAt(i).first) return &n->value->key;
    return nullptr;
}

RValue* CDS_Map::FindLast() {
    for (int32_t i = table->Mask(); i >= 0; --i)
        if (Table::Node* n = table->BucketAt(i).last) return &n->value->key;
    return nullptr;
}

RValue* CDS_Map::FindNext(const RValue* key) {
    const uint32_t hash = DS_HashKey(key);
    const double precision = DS_GetPrecision();
    bool matched = false;
    RValue* result = nullptr;
    table->ForEach([&](Table::Node& n) {
        // ForEach runs over the whole table with no early exit, so once the result is found the
        // remaining nodes are passed over. Each step of a script loop over the map therefore costs
        // a full walk.
        if (result != nullptr) return;
        if (matched) {
            result = &n.value->key;
            return;
        }
        // A bitwise copy without mark bits, made for the comparison alone; it takes no reference
        // and must not be destroyed.
        RValue bare = n.value->key;
        bare.kind &= KIND_MASK;
        if (n.key == hash && RValue_Compare(key, &bare, false, precision) == 0) matched = true;
    });
    return result;
}

RValue* CDS_Map::FindPrevious(const RValue* key) {
    const double precision = DS_GetPrecision();
    // Trails the walk by one entry. If the first key matches it is still null, and so is the
    // result; a key that is not found gives null as well.
    RValue* before = nullptr;
    RValue* result = nullptr;
    bool done = false;
    table->ForEach([&](Table::Node& n) {
        if (done) return;
        RValue bare = n.value->key;
        bare.kind &= KIND_MASK;
        if (RValue_Compare(key, &bare, false, precision) == 0) {
            result = before;
            done = true;
            return;
        }
        before = &n.value->key;
    });
    return result;
}

void CDS_Map::ReleaseEntries(bool cascade) {
    // Detach every node first, so that a raise or a cascade that reaches back finds the map empty.
    DsMapElement** elements = nullptr;
    // Count and pointers are taken before table->Clear(), which drops the nodes but leaves the
    // elements to the loop below.
    const int32_t count = table->Count();
    if (count > 0) {
        elements = static_cast<DsMapElement**>(QX_MALLOC(uint64_t(count) * sizeof(DsMapElement*)));
        int32_t i = 0;
        table->ForEach([&](Table::Node& n) { elements[i++] = n.value; });
    }
    table->Clear();
    {
        // Open for the whole loop, so a value that names this very map, directly or through a
        // nested one, does not destroy it again.
        CascadeScope scope(this);
        for (int32_t i = 0; i < count; ++i) {
            // The mark is followed while the value is still intact, since the index is read from
            // it. Copy passes false, and the nested structures its old values name stay alive.
            if (cascade) DestroyMarked(&elements[i]->value);
            RValue_Destroy(&elements[i]->key);
            RValue_Destroy(&elements[i]->value);
            delete elements[i];
        }
    }
    if (elements != nullptr) QX_FREE(elements);
}

void CDS_Map::Clear() {
    DsMutexLock lock;
    ReleaseEntries(true);
    // Detached after the values are gone. The next value that needs the collector gives the map a
    // new proxy.
    DsProxy_Detach(&proxy);
}

void CDS_Map::Copy(CDS_Map* source) {
    // Copying onto itself must stop here, because releasing the entries would empty the source.
    if (source == nullptr || source == this) return;
    DsMutexLock lock;
    ReleaseEntries(false);
    if (source->proxy != nullptr) DsProxy_Ensure(&proxy, DS_OWNER_MAP, this);
    ProxyWriteScope context(proxy);
    // The source's keys are already distinct and hashed, so the hashes are reused and no lookup is
    // made. Mark bits travel with the kind words, so both maps then name the same nested
    // structures.
    source->table->ForEach([this](Table::Node& n) { Append(n.key, &n.value->key, &n.value->value); });
}

char* CDS_Map::Write() {
    DsSaveText t;
    // Eight bytes for the two leading int32 values, then two values per entry: three entries
    // reserve 8 plus six times DS_SAVE_VALUE_BYTES.
    t.Reserve(8 + uint64_t(Size()) * 2 * DS_SAVE_VALUE_BYTES);
    t.Int32(403);
    t.Int32(Size());
    table->ForEach([&t](Table::Node& n) {
        t.Value(&n.value->key);
        t.Value(&n.value->value);
    });
    return t.Take();
}

bool CDS_Map::Read(const char* text) {
    // The old entries go before the text is looked at, so a refused text leaves the map empty.
    Clear();
    if (text == nullptr || text[0] == '\0' || text[1] == '\0') return false;
    // The second character tells the forms apart: a hex text has a digit there, the field form a
    // colon after its one-character flag.
    if (text[1] == ':') {
        const char* p = text;
        while (*p != '\0') {
            // Bit 0 says the key is a string, bit 1 that the value is one. "1:6162:3FF" has flag
            // 1, so it reads the key as the text "ab" and the value as the real 1.0.
            const int flag = *p - '0';
            ++p;
            if (*p == '\0') break;
            ++p; // the separator after the flag
            RValue key, value;
            RValue_SetUndefined(&key);
            RValue_SetUndefined(&value);
            ReadColonField(&p, (flag & 1) != 0, &key);
            if (*p == '\0') { // ended before its value: the entry is dropped
                RValue_Destroy(&key);
                break;
            }
            ++p;
            ReadColonField(&p, (flag & 2) != 0, &value);
            ProxyWriteScope context(proxy);
            Append(DS_HashKey(&key), &key, &value);
            RValue_Destroy(&key);
            RValue_Destroy(&value);
            if (*p == '\0') break;
            ++p;
        }
        return true;
    }
    Stream s;
    Stream_Init(&s, 0);
    Stream_FromHex(&s, text);
    const int32_t form = DS_FormOfVersion(Stream_ReadInt32(&s), 400);
    bool ok = form > 0;
    if (ok) {
        // The count comes from the text, so it is held against the bytes that remain before the
        // loop trusts it: 10 pairs need at least 80.
        const int32_t count = Stream_ReadInt32(&s);
        // Each pair takes at least two 4-byte kinds.
        ok = count >= 0 && int64_t(count) * 8 <= s.size - s.position;
        // The same two values are reused from pair to pair and released once after the loop; Add
        // keeps references of its own.
        RValue key, value;
        RValue_SetUndefined(&key);
        RValue_SetUndefined(&value);
        for (int32_t i = 0; ok && i < count; ++i) {
            ok = DS_ValueRead(&s, &key, DsValueForm(form)) && DS_ValueRead(&s, &value, DsValueForm(form));
            if (ok) Add(&key, &value);
        }
        RValue_Destroy(&key);
        RValue_Destroy(&value);
        // A text that breaks off halfway leaves an empty map rather than the pairs read so far.
        if (!ok) Clear();
    }
    Stream_Free(&s);
    return ok;
}

// A non-null text wins and real is then ignored. Add takes its own references, so both guards can
// release the local values.
bool CDS_Map::AddStringOrReal(const char* key, const char* text, double real) {
    RValue k, v;
    QxCreateString(&k, key);
    if (text != nullptr) {
        QxCreateString(&v, text);
    } else {
        RValue_SetReal(&v, real);
    }
    RValueRelease releaseKey(&k);
    RValueRelease releaseValue(&v);
    return Add(&k, &v);
}

CDS_Grid::CDS_Grid(int32_t w, int32_t h) : cells(nullptr), width(w), height(h), proxy(nullptr) {
    // The sizes stay as given even though no cells are made: 0 x 5 keeps height 5. Test cells for
    // null to learn whether there is anything to read.
    if (w <= 0 || h <= 0) return;
    // Multiplied in 64 bits: 50000 x 50000 is 2500000000, which exceeds the int32 limit of
    // 2147483647 and takes the branch below.
    uint64_t count = uint64_t(w) * uint64_t(h);
    // Beyond int32 cells the byte count can wrap; such a grid is made empty (DsGrid_Create refuses it).
    if (count > uint64_t(INT32_MAX)) {
        width = 0;
        height = 0;
        return;
    }
    cells = static_cast<RValue*>(QX_MALLOC(count * sizeof(RValue)));
    for (uint64_t i = 0; i < count; ++i) RValue_SetReal(&cells[i], 0.0);
}

CDS_Grid::~CDS_Grid() {
    Free();
}

// No bounds check is made, so the caller must pass a cell inside the grid. The index runs row by
// row: in a grid 4 wide, (1, 2) is cell 9.
void CDS_Grid::Set(int32_t x, int32_t y, const RValue* value) {
    if (Ds_NeedsProxy(value)) DsProxy_Ensure(&proxy, DS_OWNER_GRID, this);
    DsProxyWriteScope context(proxy);
    RValue_Assign(&cells[int64_t(x) + int64_t(y) * width], value);
}

// Leaves an empty grid that can be freed again, so the destructor may follow an explicit call.
void CDS_Grid::Free() {
    if (cells != nullptr) {
        uint64_t count = uint64_t(width) * uint64_t(height);
        for (uint64_t i = 0; i < count; ++i) RValue_Destroy(&cells[i]);
        QX_FREE(cells);
        cells = nullptr;
    }
    width = 0;
    height = 0;
    DsProxy_Detach(&proxy);
}

namespace {

constexpr const char* kGridMemorySource = "Files/Support/Support_Data_Structures";
// The longest text an add of two strings leaves in a cell, in bytes.
constexpr size_t kGridJoinMax = 1023;

// A cell array of w x h reals 0 (all bits zero). Null with *ok true for an empty size; null with *ok
// false, after a script error naming operation, for a size beyond int32 cells or out of memory.
RValue* AllocGridCells(int32_t w, int32_t h, const char* operation, bool* ok) {
    *ok = true;
    if (w <= 0 || h <= 0) return nullptr;
    // The product of two int32 values fits in an int64, so the comparison below sees the true
    // count.
    const int64_t count = int64_t(w) * int64_t(h);
    if (count > INT32_MAX) {
        QxError("%s :: a grid of %d x %d is too large: a grid holds at most %d cells", operation, w, h, INT32_MAX);
        *ok = false;
        return nullptr;
    }
    // The block is asked for zeroed, and a zeroed RValue counts as the real 0, so no fill loop is
    // needed.
    auto* block = static_cast<RValue*>(
        MemoryManager::Alloc(uint64_t(count) * sizeof(RValue), kGridMemorySource, __LINE__, true));
    if (block == nullptr) {
        QxError("%s :: unable to make a grid of %d x %d: out of memory", operation, w, h);
        *ok = false;
    }
    return block;
}

double GridNumber(const RValue* v) {
    return RValue_Kind(v) == VALUE_REAL ? v->val : RValue_ToReal(v);
}

// The cell operation on one cell; value may be a copy of any cell of the grid, never the cell
// itself.
void ApplyCellOp(RValue* cell, int32_t op, const RValue* value) {
    // Two plain reals: the sum or product lands in place, as the general path would store it (a plain
    // real, no flags), without its release and copy.
    if (cell->kind == VALUE_REAL && value->kind == VALUE_REAL && (op == CDS_Grid::OP_ADD || op == CDS_Grid::OP_MULTIPLY)) {
        cell->val = op == CDS_Grid::OP_ADD ? cell->val + value->val : cell->val * value->val;
        cell->flags = 0;
        return;
    }
    // Kinds are compared without mark bits from here on; a real that carries marks misses the fast
    // path above and is handled below.
    const int32_t cellKind = RValue_Kind(cell);
    const int32_t valueKind = RValue_Kind(value);
    const bool cellString = cellKind == VALUE_STRING;
    const bool valueString = valueKind == VALUE_STRING;
    switch (op) {
    case CDS_Grid::OP_SET: RValue_Assign(cell, value); return;
    case CDS_Grid::OP_ADD: {
        if (cellString && valueString) {
            // Joined in a local buffer because the cell being replaced supplies the first half of
            // the text.
            char joined[kGridJoinMax + 1];
            const char* a = RValue_StringText(cell);
            const char* b = RValue_StringText(value);
            size_t n = 0;
            for (const char* t : {a, b}) {
                if (t == nullptr) continue;
                const size_t len = std::strlen(t);
                // Takes what fits in the room left: after a first text of 1000 bytes, 23 more are
                // copied and the rest is cut.
                const size_t take = len < kGridJoinMax - n ? len : kGridJoinMax - n;
                std::memcpy(joined + n, t, take);
                n += take;
            }
            joined[n] = '\0';
            QxSetString(cell, joined);
            return;
        }
        // With a string or object on one side there is no sum, and the add becomes a set: 5 plus
        // "a" leaves "a", and "a" plus 5 leaves 5.
        if (cellKind == VALUE_OBJECT || cellString || valueString || valueKind == VALUE_OBJECT) {
            RValue_Assign(cell, value);
            return;
        }
        RValue sum;
        RValue_SetReal(&sum, GridNumber(cell) + GridNumber(value));
        RValue_Assign(cell, &sum);
        return;
    }
    case CDS_Grid::OP_MULTIPLY: {
        // A string on either side leaves the cell unchanged.
        if (cellString || valueString) return;
        RValue product;
        RValue_SetReal(&product, GridNumber(cell) * GridNumber(value));
        RValue_Assign(cell, &product);
        return;
    }
    default: return;
    }
}

// A coordinate range [lo, hi] cut to [0, size - 1]; false when nothing is left.
bool CutRange(int32_t a, int32_t b, int32_t size, int32_t* lo, int32_t* hi) {
    // The ends may come in either order. For 7 and -2 on size 5 the range becomes 0 to 4; for 6
    // and 9 the upper end is cut to 4, below 6, and nothing is left. Size 0 cuts the upper end to
    // -1 and fails too.
    int64_t l = a < b ? a : b;
    int64_t h = a < b ? b : a;
    if (l < 0) l = 0;
    if (h > int64_t(size) - 1) h = int64_t(size) - 1;
    if (l > h) return false;
    *lo = int32_t(l);
    *hi = int32_t(h);
    return true;
}

// The cells a disk may cover along one axis: floor(c - r) to ceil(c + r), cut to the grid; false
// when nothing is left (a NaN centre or radius included).
bool DiskRange(double c, double r, int32_t size, int32_t* lo, int32_t* hi) {
    // For a centre of 2.5 and a radius of 1 this gives 1 and 4; on an axis of size 4 the upper end
    // is then cut to 3.
    const double l = std::floor(c - r);
    const double h = std::ceil(c + r);
    // Written as a negated test because comparisons with NaN are false, which sends NaN to the
    // refusal.
    if (!(l <= h) || size <= 0) return false;
    // Cut while still a double: converting a value outside the int32 range would be undefined.
    const double cl = l < 0.0 ? 0.0 : l;
    const double ch = h > double(size - 1) ? double(size - 1) : h;
    if (!(cl <= ch)) return false;
    *lo = int32_t(cl);
    *hi = int32_t(ch);
    return true;
}

// Visits the cells of a rectangle, x outside and y inside, until f answers false.
template <class F> void VisitRect(const CDS_Grid& g, int32_t x1, int32_t y1, int32_t x2, int32_t y2, F&& f) {
    int32_t xl = 0, xh = 0, yl = 0, yh = 0;
    if (g.cells == nullptr || !CutRange(x1, x2, g.width, &xl, &xh) || !CutRange(y1, y2, g.height, &yl, &yh)) return;
    // The order shows in the results, since searches stop at the first match: one at (0, 3) is
    // found before one at (1, 0).
    for (int32_t x = xl; x <= xh; ++x)
        for (int32_t y = yl; y <= yh; ++y)
            if (!f(x, y, &g.cells[int64_t(x) + int64_t(y) * g.width])) return;
}

// Visits the cells of a disk in the same order, until f answers false.
template <class F> void VisitDisk(const CDS_Grid& g, double xm, double ym, double r, F&& f) {
    int32_t xl = 0, xh = 0, yl = 0, yh = 0;
    if (g.cells == nullptr || !DiskRange(xm, r, g.width, &xl, &xh) || !DiskRange(ym, r, g.height, &yl, &yh)) return;
    // Extended precision keeps huge centres and radii from overflowing into a false "inside".
    const long double r2 = static_cast<long double>(r) * r;
    for (int32_t x = xl; x <= xh; ++x)
        for (int32_t y = yl; y <= yh; ++y) {
            const long double dx = x - static_cast<long double>(xm);
            const long double dy = y - static_cast<long double>(ym);
            // The range is the disk's bounding box, so each cell is tested as well. With centre
            // (2, 2) and radius 1, (1, 2) is at squared distance 1 and counts, while the corner
            // (1, 1) is at 2 and is left out.
            if (dx * dx + dy * dy <= r2 && !f(x, y, &g.cells[int64_t(x) + int64_t(y) * g.width])) return;
        }
}

void SetResultReal(RValue* result, double d) {
    // The result may already hold a value with a payload, which must be released before it is
    // overwritten.
    RValue_Destroy(result);
    RValue_SetReal(result, d);
}

// The best cell of a region by RValue_Compare: for the maximum a later cell wins when it compares
// above (-1 or -2 from best's side), for the minimum when best compares above it (1).
template <class Visit> void BestCell(RValue* result, bool wantMax, const char* warning, Visit&& visit) {
    // Points into the grid during the visit and is copied out at the end. An empty region leaves
    // it null, and the result then keeps whatever it held.
    const RValue* best = nullptr;
    bool mixed = false;
    const double precision = DS_GetPrecision();
    visit([&](int32_t, int32_t, const RValue* q) {
        if (best == nullptr) {
            best = q;
            return true;
        }
        // Compares the best cell so far with the current one. The flag is raised once however many
        // pairs differ, so one call prints at most one warning.
        if (DsGrid_ChecksOn != 0 && (RValue_Kind(best) == VALUE_STRING) != (RValue_Kind(q) == VALUE_STRING)) mixed = true;
        // Equal cells do not replace the best, so the first of several equal ones is returned.
        const int32_t order = RValue_Compare(best, q, false, precision);
        if (wantMax ? order < 0 : order == 1) best = q;
        return true;
    });
    if (mixed) g_MainConsole->Output("%s", warning);
    if (best != nullptr) RValue_Assign(result, best);
}

enum SearchAnswer { SEARCH_EXISTS, SEARCH_X, SEARCH_Y };

template <class Visit> void SearchCell(RValue* result, const RValue* value, SearchAnswer answer, Visit&& visit) {
    // The answer for no match: 0 when asking whether the value exists, -1 for a coordinate, since
    // 0 is a valid one.
    double found = answer == SEARCH_EXISTS ? 0.0 : -1.0;
    const double precision = DS_GetPrecision();
    visit([&](int32_t x, int32_t y, const RValue* cell) {
        if (RValue_Compare(cell, value, false, precision) != 0) return true;
        found = answer == SEARCH_EXISTS ? 1.0 : answer == SEARCH_X ? double(x) : double(y);
        // False ends the visit, so the first match in column order decides.
        return false;
    });
    SetResultReal(result, found);
}

} // namespace

// Nonzero lets BestCell look for strings mixed with numbers; it does not change which cell is
// chosen.
int32_t DsGrid_ChecksOn = 1;

void CDS_Grid::GetSum(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2) const {
    double sum = 0.0;
    VisitRect(*this, x1, y1, x2, y2, [&](int32_t, int32_t, const RValue* cell) {
        // A plain real is read directly, other kinds go through QxGetReal. The disk versions skip
        // such cells instead.
        sum += cell->kind == VALUE_REAL ? cell->val : QxGetReal(cell, 0);
        return true;
    });
    SetResultReal(result, sum);
}

void CDS_Grid::GetMean(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2) const {
    double sum = 0.0;
    int64_t count = 0;
    VisitRect(*this, x1, y1, x2, y2, [&](int32_t, int32_t, const RValue* cell) {
        sum += cell->kind == VALUE_REAL ? cell->val : QxGetReal(cell, 0);
        ++count;
        return true;
    });
    // An empty region has a count of 0 and yields the sum, 0.0, instead of dividing by zero.
    SetResultReal(result, count > 0 ? sum / double(count) : sum);
}

// The region is handed over as a visitor, so that rectangles and disks share one comparison in
// BestCell.
void CDS_Grid::GetMax(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2) const {
    BestCell(result, true, "Warning:: ds_grid_get_max called on grid with mix of strings and numerical values\n",
             [&](auto&& f) { VisitRect(*this, x1, y1, x2, y2, f); });
}

void CDS_Grid::GetMin(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2) const {
    BestCell(result, false, "Warning:: ds_grid_get_min called on grid with mix of strings and numerical values\n",
             [&](auto&& f) { VisitRect(*this, x1, y1, x2, y2, f); });
}

void CDS_Grid::GetDiskSum(RValue* result, double xm, double ym, double r) const {
    double sum = 0.0;
    VisitDisk(*this, xm, ym, r, [&](int32_t, int32_t, const RValue* cell) {
        // The whole kind word is compared, so a real that carries mark bits is passed over too.
        if (cell->kind == VALUE_REAL) sum += cell->val;
        return true;
    });
    SetResultReal(result, sum);
}

void CDS_Grid::GetDiskMean(RValue* result, double xm, double ym, double r) const {
    double sum = 0.0;
    int64_t count = 0;
    VisitDisk(*this, xm, ym, r, [&](int32_t, int32_t, const RValue* cell) {
        // Skipped cells do not count in the divisor: 2, "a" and 4 have the mean 6 / 2 = 3.
        if (cell->kind == VALUE_REAL) {
            sum += cell->val;
            ++count;
        }
        return true;
    });
    SetResultReal(result, count > 0 ? sum / double(count) : 0.0);
}

void CDS_Grid::GetDiskMax(RValue* result, double xm, double ym, double r) const {
    BestCell(result, true, "Warning:: ds_grid_get_max called on grid with mix of strings and numerical values\n",
             [&](auto&& f) { VisitDisk(*this, xm, ym, r, f); });
}

void CDS_Grid::GetDiskMin(RValue* result, double xm, double ym, double r) const {
    BestCell(result, false,
             "Warning:: ds_grid_get_disk_min called on grid with mix of strings and numerical values\n",
             [&](auto&& f) { VisitDisk(*this, xm, ym, r, f); });
}

// Like the five searches below, this binds a region to SearchCell; they differ in the area visited
// and in which answer is reported.
void CDS_Grid::ValueExists(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue* value) const {
    SearchCell(result, value, SEARCH_EXISTS, [&](auto&& f) { VisitRect(*this, x1, y1, x2, y2, f); });
}
void CDS_Grid::ValueX(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue* value) const {
    SearchCell(result, value, SEARCH_X, [&](auto&& f) { VisitRect(*this, x1, y1, x2, y2, f); });
}
void CDS_Grid::ValueY(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue* value) const {
    SearchCell(result, value, SEARCH_Y, [&](auto&& f) { VisitRect(*this, x1, y1, x2, y2, f); });
}
void CDS_Grid::ValueDiskExists(RValue* result, const RValue* value, double xm, double ym, double r) const {
    SearchCell(result, value, SEARCH_EXISTS, [&](auto&& f) { VisitDisk(*this, xm, ym, r, f); });
}
void CDS_Grid::ValueDiskX(RValue* result, const RValue* value, double xm, double ym, double r) const {
    SearchCell(result, value, SEARCH_X, [&](auto&& f) { VisitDisk(*this, xm, ym, r, f); });
}
void CDS_Grid::ValueDiskY(RValue* result, const RValue* value, double xm, double ym, double r) const {
    SearchCell(result, value, SEARCH_Y, [&](auto&& f) { VisitDisk(*this, xm, ym, r, f); });
}

void CDS_Grid::Shuffle() {
    if (cells == nullptr) return;
    // Eight swaps per cell, 96 for a 4 x 3 grid, counted in 64 bits because eight times the cell
    // count can exceed int32.
    const int64_t rounds = 8 * int64_t(width) * int64_t(height);
    for (int64_t k = 0; k < rounds; ++k) {
        // Four numbers are drawn in each round, even when the swap is then skipped. Changing their
        // order or number changes which cells trade places for a given random sequence.
        const int32_t x1 = int32_t(Random_Int(width));
        const int32_t x2 = int32_t(Random_Int(width));
        const int32_t y1 = int32_t(Random_Int(height));
        const int32_t y2 = int32_t(Random_Int(height));
        if (x1 == x2 && y1 == y2) continue;
        // The two cells trade places with their references.
        RValue& a = cells[int64_t(x1) + int64_t(y1) * width];
        RValue& b = cells[int64_t(x2) + int64_t(y2) * width];
        const RValue t = a;
        a = b;
        b = t;
    }
}

void CDS_Grid::Sort(int32_t column, int32_t direction) {
    if (cells == nullptr || column < 0 || column >= width || height < 2) return;
    const int32_t n = height;
    // Looks at one column by stepping a full row at a time: in a grid 4 wide, column 1 is cells 1,
    // 5, 9 and so on. The values stay put until DsApplyOrder.
    int32_t* order = Ds_SortOrder(&cells[column], width, n, direction, "ds_grid_sort");
    if (order == nullptr) return;
    // Scratch space for one row, allocated before the first move so that a failure leaves the grid
    // as it was.
    auto* row = static_cast<RValue*>(
        MemoryManager::Alloc(uint64_t(width) * sizeof(RValue), kGridMemorySource, __LINE__, false));
    if (row == nullptr) {
        // Freed before the error, because a raise would not come back to do it.
        QX_FREE(order);
        QxError("ds_grid_sort :: unable to sort %d rows: out of memory", n);
        return;
    }
    // Rows move whole, in place and bit for bit: nothing is copied or released.
    DsApplyOrder(cells, width, n, order, row);
    QX_FREE(row);
    QX_FREE(order);
}

char* CDS_Grid::Write() const {
    DsSaveText t;
    const bool filled = cells != nullptr && width > 0 && height > 0;
    // Twelve bytes for the three leading int32 values: 603, width and height.
    t.Reserve(12 + (filled ? uint64_t(width) * uint64_t(height) * DS_SAVE_VALUE_BYTES : 0));
    t.Int32(603);
    t.Int32(width);
    t.Int32(height);
    // Written column by column, unlike the row order in memory; Read must walk the same way.
    if (cells != nullptr)
        for (int32_t x = 0; x < width; ++x)
            for (int32_t y = 0; y < height; ++y) t.Value(&cells[int64_t(x) + int64_t(y) * width]);
    return t.Take();
}

bool CDS_Grid::Read(const char* text, bool legacy) {
    if (text == nullptr) return false;
    Stream s;
    Stream_Init(&s, 0);
    // A guard rather than a call at the end, because the function has several early returns.
    struct FreeStream {
        Stream* s;
        ~FreeStream() { Stream_Free(s); }
    } freeStream{&s};
    if (!Stream_FromHex(&s, text) || s.size - s.position < 12) return false;
    const int32_t form = DS_FormOfVersion(Stream_ReadInt32(&s), 600);
    if (form < 0) return false;
    const int32_t w = Stream_ReadInt32(&s);
    const int32_t h = Stream_ReadInt32(&s);
    // A size that is not positive on either side gives a count of 0, and the grid is read as
    // empty.
    const int64_t count = w > 0 && h > 0 ? int64_t(w) * int64_t(h) : 0;
    // Every value takes at least its 4-byte kind: a count the text cannot hold is a lie.
    if (count > INT32_MAX || count * 4 > int64_t(s.size - s.position)) return false;
    // Owns the new cells until the exchange below, so a text refused halfway leaves this grid
    // unchanged.
    CDS_Grid read(0, 0);
    if (count > 0) {
        bool ok = false;
        read.cells = AllocGridCells(w, h, "ds_grid_read", &ok);
        if (!ok) return false;
        // Set before the values are read, so that an early return releases the whole block; cells
        // not yet read are still the real 0.
        read.width = w;
        read.height = h;
        for (int32_t x = 0; x < w; ++x)
            for (int32_t y = 0; y < h; ++y)
                // A text that ends early fails rather than reading zeros for the missing cells.
                if (s.size - s.position < 4 ||
                    !DS_ValueRead(&s, &read.cells[int64_t(x) + int64_t(y) * w], DsValueForm(legacy ? 0 : form)))
                    return false;
    }
    // The old cells go; the proxy stays attached and keeps the new values alive.
    RValue* old = cells;
    const int64_t oldCount = old != nullptr ? int64_t(width) * int64_t(height) : 0;
    cells = read.cells;
    width = w;
    height = h;
    read.cells = old;
    // The old cells are handed over as a single row, 4 x 3 becoming 12 x 1, so that the temporary
    // grid's destructor releases exactly that many.
    read.width = int32_t(oldCount > 0 ? oldCount : 0);
    read.height = oldCount > 0 ? 1 : 0;
    // One value that needs the proxy is enough, so the scan stops at the first.
    if (cells != nullptr) {
        for (int64_t i = 0; i < count; ++i)
            if (Ds_NeedsProxy(&cells[i])) {
                DsProxy_Ensure(&proxy, DS_OWNER_GRID, this);
                break;
            }
    }
    return true;
}

// The new block is allocated before the old cells are released, so a refused size or lack of
// memory leaves the grid intact. On success the cells are the real 0, and the proxy is not
// touched.
bool CDS_Grid::Reset(int32_t w, int32_t h, const char* operation) {
    bool ok = false;
    RValue* fresh = AllocGridCells(w, h, operation, &ok);
    if (!ok) return false;
    if (cells != nullptr) {
        const int64_t count = int64_t(width) * int64_t(height);
        for (int64_t i = 0; i < count; ++i) RValue_Destroy(&cells[i]);
        QX_FREE(cells);
    }
    cells = fresh;
    width = w;
    height = h;
    return true;
}

bool CDS_Grid::Resize(int32_t w, int32_t h) {
    bool ok = false;
    RValue* fresh = AllocGridCells(w, h, "ds_grid_resize", &ok);
    if (!ok) return false;
    RValue* old = cells;
    const int32_t oldW = width;
    const int32_t oldH = height;
    if (old != nullptr) {
        // The overlap is kept: going from 3 x 3 to 2 x 4 saves the first two columns of three rows
        // and leaves the new fourth row at 0.
        const int32_t keepW = oldW < w ? oldW : w;
        const int32_t keepH = oldH < h ? oldH : h;
        // Kept cells move bit for bit: their references go with them.
        for (int32_t y = 0; y < keepH; ++y)
            for (int32_t x = 0; x < keepW; ++x) {
                // Each side is indexed with its own width: in that example cell (1, 2) moves from
                // index 7 to index 5.
                RValue* from = &old[int64_t(x) + int64_t(y) * oldW];
                fresh[int64_t(x) + int64_t(y) * w] = *from;
                // Overwritten without a release, since the reference has moved; the loop below
                // would otherwise drop it a second time.
                RValue_SetReal(from, 0.0);
            }
        const int64_t count = int64_t(oldW) * int64_t(oldH);
        for (int64_t i = 0; i < count; ++i) RValue_Destroy(&old[i]);
        QX_FREE(old);
    }
    cells = fresh;
    width = w;
    height = h;
    return true;
}

bool CDS_Grid::Copy(const CDS_Grid* source) {
    // Reset would free the very cells that are to be copied.
    if (source == this) return true;
    if (!Reset(source->width, source->height, "ds_grid_copy")) return false;
    if (source->proxy != nullptr) DsProxy_Ensure(&proxy, DS_OWNER_GRID, this);
    if (cells == nullptr) return true;
    const int64_t count = int64_t(width) * int64_t(height);
    // Values are checked one by one as well, so that the proxy exists before the write scope opens
    // even if the source has none.
    for (int64_t i = 0; i < count; ++i)
        if (Ds_NeedsProxy(&source->cells[i])) {
            DsProxy_Ensure(&proxy, DS_OWNER_GRID, this);
            break;
        }
    DsProxyWriteScope context(proxy);
    for (int64_t i = 0; i < count; ++i) RValue_Assign(&cells[i], &source->cells[i]);
    return true;
}

void CDS_Grid::Clear(const RValue* value) {
    if (cells == nullptr) return;
    // The value may be one of this grid's own cells, which the loop overwrites. The copy holds its
    // own reference until the fill is done.
    RValue copy = *value;
    RValue_CopyPayload(&copy, value);
    RValueRelease release(&copy);
    if (Ds_NeedsProxy(&copy)) DsProxy_Ensure(&proxy, DS_OWNER_GRID, this);
    DsProxyWriteScope context(proxy);
    for (int32_t x = 0; x < width; ++x)
        for (int32_t y = 0; y < height; ++y) RValue_Assign(&cells[int64_t(x) + int64_t(y) * width], &copy);
}

void CDS_Grid::OperateCell(int32_t op, int32_t gridIndex, int32_t x, int32_t y, const RValue* value) {
    // A write outside the grid is reported and dropped; gridIndex serves this message alone.
    if (x < 0 || y < 0 || x >= width || y >= height || cells == nullptr) {
        g_MainConsole->Output("Grid %d, index out of bounds writing [%d,%d] - size is [%d,%d]\n", gridIndex, x, y,
                             width, height);
        return;
    }
    // ApplyCellOp must not be given the cell itself, and a caller may well pass it, so the operand
    // is copied first.
    RValue copy = *value;
    RValue_CopyPayload(&copy, value);
    RValueRelease release(&copy);
    if (Ds_NeedsProxy(&copy)) DsProxy_Ensure(&proxy, DS_OWNER_GRID, this);
    DsProxyWriteScope context(proxy);
    ApplyCellOp(&cells[int64_t(x) + int64_t(y) * width], op, &copy);
}

void CDS_Grid::OperateRegion(int32_t op, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue* value) {
    int32_t xl = 0, xh = 0, yl = 0, yh = 0;
    if (cells == nullptr || !CutRange(x1, x2, width, &xl, &xh) || !CutRange(y1, y2, height, &yl, &yh)) return;
    // Keeps the operand fixed if it is a cell of the region. Adding the first cell of 2, 3 to both
    // gives 4, 5; reading it anew after the first write would give 4, 7.
    RValue copy = *value;
    RValue_CopyPayload(&copy, value);
    RValueRelease release(&copy);
    if (Ds_NeedsProxy(&copy)) DsProxy_Ensure(&proxy, DS_OWNER_GRID, this);
    DsProxyWriteScope context(proxy);
    // Each cell's result depends on that cell and the value alone, so the walk follows memory: row by row.
    const bool plainReal = copy.kind == VALUE_REAL;
    for (int32_t y = yl; y <= yh; ++y) {
        RValue* row = &cells[int64_t(y) * width];
        for (int32_t x = xl; x <= xh; ++x) {
            RValue* cell = &row[x];
            // The common case of ApplyCellOp, inline.
            if (plainReal && cell->kind == VALUE_REAL && op == OP_ADD) {
                cell->val += copy.val;
                cell->flags = 0;
            } else {
                ApplyCellOp(cell, op, &copy);
            }
        }
    }
}

void CDS_Grid::OperateDisk(int32_t op, const RValue* value, double xm, double ym, double r) {
    int32_t xl = 0, xh = 0, yl = 0, yh = 0;
    if (cells == nullptr || !DiskRange(xm, r, width, &xl, &xh) || !DiskRange(ym, r, height, &yl, &yh)) return;
    RValue copy = *value;
    RValue_CopyPayload(&copy, value);
    RValueRelease release(&copy);
    if (Ds_NeedsProxy(&copy)) DsProxy_Ensure(&proxy, DS_OWNER_GRID, this);
    DsProxyWriteScope context(proxy);
    // Extended precision keeps huge centres and radii from overflowing into a false "inside".
    const long double r2 = static_cast<long double>(r) * r;
    for (int32_t x = xl; x <= xh; ++x)
        for (int32_t y = yl; y <= yh; ++y) {
            const long double dx = x - static_cast<long double>(xm);
            const long double dy = y - static_cast<long double>(ym);
            // The same inside test as VisitDisk, so a disk write changes the cells that the disk
            // queries read.
            if (dx * dx + dy * dy <= r2) ApplyCellOp(&cells[int64_t(x) + int64_t(y) * width], op, &copy);
        }
}

void CDS_Grid::OperateGridRegion(int32_t op, const CDS_Grid* source, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                                 int32_t xpos, int32_t ypos) {
    int32_t sx1 = 0, sx2 = 0, sy1 = 0, sy2 = 0;
    if (cells == nullptr || source->cells == nullptr || !CutRange(x1, x2, source->width, &sx1, &sx2) ||
        !CutRange(y1, y2, source->height, &sy1, &sy2))
        return;
    // The source's proxy answers at once; without one the cut region is scanned until a value
    // needs it.
    bool needsProxy = source->proxy != nullptr;
    for (int32_t sx = sx1; sx <= sx2 && !needsProxy; ++sx)
        for (int32_t sy = sy1; sy <= sy2 && !needsProxy; ++sy)
            needsProxy = Ds_NeedsProxy(&source->cells[int64_t(sx) + int64_t(sy) * source->width]);
    if (needsProxy) DsProxy_Ensure(&proxy, DS_OWNER_GRID, this);
    DsProxyWriteScope context(proxy);
    // Walking away from the destination's side reads each source cell before a write reaches it.
    const bool xUp = xpos <= sx1;
    // For a copy within one grid, moving columns 0 to 2 to column 1 walks 2, 1, 0 and writes 3, 2,
    // 1, so no column is overwritten before it is read. Rows follow the same rule.
    const bool yUp = ypos <= sy1;
    const int32_t nx = sx2 - sx1 + 1;
    const int32_t ny = sy2 - sy1 + 1;
    for (int32_t i = 0; i < nx; ++i) {
        const int32_t sx = xUp ? sx1 + i : sx2 - i;
        // The offset is counted from the first column left after the cut, which lands on xpos. The
        // 64-bit sum keeps a large xpos from wrapping before the bounds test.
        const int64_t dx = int64_t(xpos) + (sx - sx1);
        if (dx < 0 || dx >= width) continue;
        for (int32_t j = 0; j < ny; ++j) {
            const int32_t sy = yUp ? sy1 + j : sy2 - j;
            const int64_t dy = int64_t(ypos) + (sy - sy1);
            if (dy < 0 || dy >= height) continue;
            const RValue* from = &source->cells[int64_t(sx) + int64_t(sy) * source->width];
            // Source and destination may be the same cell when a grid works on itself in place, so
            // the operand is a copy with its own reference.
            RValue copy = *from;
            RValue_CopyPayload(&copy, from);
            RValueRelease release(&copy);
            ApplyCellOp(&cells[dx + dy * width], op, &copy);
        }
    }
}

// Reserves the index alone; the map is up to the caller.
int32_t DsMap_AllocSlot() {
    DsMutexLock lock;
    return s_maps.AllocSlot();
}

// The map is built privately (nobody else can see it yet) and published under the lock.
int32_t DsMap_CreateFromPairs(int32_t n, ...) {
    CDS_Map* map = new CDS_Map();
    va_list args;
    va_start(args, n);
    for (int32_t i = 0; i < n; ++i) {
        // Three arguments are taken per entry, key, real and text, even when the key is null and
        // the entry is skipped, so the list stays in step. The number must be passed as a double.
        // With ("id", 7.0, null text) the entry is 7.0; a non-null text is used in place of the
        // number.
        const char* key = va_arg(args, const char*);
        double real = va_arg(args, double);
        const char* text = va_arg(args, const char*);
        if (key != nullptr) map->AddStringOrReal(key, text, real);
    }
    va_end(args);
    DsMutexLock lock;
    const int32_t index = s_maps.AllocSlot();
    s_maps.slots[index] = map;
    return index;
}

// The lock covers the lookup alone. A caller that uses the pointer while other threads may destroy
// maps must hold DsMutex around both.
CDS_Map* DsMap_Get(int32_t index) {
    DsMutexLock lock;
    return s_maps.Get(index);
}

namespace {

// Adds key -> value to the map in that slot under "DsMutex" (the value released afterwards): true
// when added or already present, false for a null key or a missing map.
bool AddToIndexedMap(int32_t index, const char* key, RValue* value) {
    // Comes first, so that the value is released on the refusals below too.
    RValueRelease release(value);
    if (key == nullptr) return false;
    DsMutexLock lock;
    CDS_Map* map = s_maps.Get(index);
    if (map == nullptr) return false;
    RValue k;
    QxCreateString(&k, key);
    RValueRelease releaseKey(&k);
    // The result is ignored on purpose of the contract above: a key already present keeps its old
    // value and still yields true.
    map->Add(&k, value);
    return true;
}

} // namespace

bool DsMap_AddString(int32_t index, const char* key, const char* text) {
    RValue v;
    if (text != nullptr) {
        QxCreateString(&v, text);
    } else {
        // A null text is stored as a string value without text, not as undefined, so the entry
        // keeps its string kind.
        v.kind = VALUE_STRING;
        v.flags = 0;
        v.pRefString = nullptr;
    }
    return AddToIndexedMap(index, key, &v);
}

bool DsMap_AddReal(int32_t index, const char* key, double value) {
    RValue v;
    RValue_SetReal(&v, value);
    return AddToIndexedMap(index, key, &v);
}

bool DsMap_AddBool(int32_t index, const char* key, bool value) {
    RValue v;
    RValue_SetBool(&v, value);
    return AddToIndexedMap(index, key, &v);
}

bool DsMap_AddStruct(int32_t index, const char* key, QxObjectBase* object) {
    RValue v;
    v.kind = VALUE_OBJECT;
    v.flags = 0;
    v.pObj = object;
    return AddToIndexedMap(index, key, &v);
}

void DsMap_Clear(int32_t index) {
    DsMutexLock lock;
    if (CDS_Map* map = s_maps.Get(index)) map->Clear();
}

void DsMap_Destroy(int32_t index) {
    DsMutexLock lock;
    CDS_Map* map = s_maps.Take(index);
    // Deleting clears the map, so the maps and lists its marked values name go with it. Deleting
    // null does nothing.
    delete map;
}

void Ds_SetAfterDestroyAll(DsAfterDestroyAllFn hook) {
    s_afterDestroyAll = hook;
}

void Ds_DestroyAll() {
    {
        DsMutexLock lock;
        // Clearing a map can destroy maps at higher indices and lists as well; their slots are
        // empty when the loops get there. The list count is read after the maps are gone.
        for (int32_t i = 0; i < s_maps.used; ++i) DsMap_Destroy(i);
        int32_t used = 0;
        DsList_GetPool(&used);
        for (int32_t i = 0; i < used; ++i) DsList_Destroy(i);
        DsStack_GetPool(&used);
        for (int32_t i = 0; i < used; ++i) DsStack_Destroy(i);
        DsQueue_GetPool(&used);
        for (int32_t i = 0; i < used; ++i) DsQueue_Destroy(i);
        for (int32_t i = 0; i < s_grids.used; ++i) DsGrid_Destroy(i);
        DsPriority_GetPool(&used);
        for (int32_t i = 0; i < used; ++i) DsPriority_Destroy(i);
    }
    // Called outside the locked block, so the hook runs without this function holding DsMutex.
    if (s_afterDestroyAll != nullptr) s_afterDestroyAll();
}

namespace {

// Every structure of the six pools, in the collector's order: maps, lists, stacks, queues, grids,
// priorities.
template <class F> void ForEachStructure(F&& f) {
    // Takes no lock itself; both callers hold DsMutex, which keeps the slots in place during the
    // walk. Slots of destroyed structures are null and are passed over.
    int32_t used = 0;
    for (int32_t i = 0; i < s_maps.used; ++i)
        if (CDS_Map* m = s_maps.slots[i]) f(*m);
    CDS_List** lists = DsList_GetPool(&used);
    for (int32_t i = 0; i < used; ++i)
        if (lists[i] != nullptr) f(*lists[i]);
    CDS_Stack** stacks = DsStack_GetPool(&used);
    for (int32_t i = 0; i < used; ++i)
        if (stacks[i] != nullptr) f(*stacks[i]);
    CDS_Queue** queues = DsQueue_GetPool(&used);
    for (int32_t i = 0; i < used; ++i)
        if (queues[i] != nullptr) f(*queues[i]);
    for (int32_t i = 0; i < s_grids.used; ++i)
        if (CDS_Grid* g = s_grids.slots[i]) f(*g);
    CDS_Priority** priorities = DsPriority_GetPool(&used);
    for (int32_t i = 0; i < used; ++i)
        if (priorities[i] != nullptr) f(*priorities[i]);
}

} // namespace

void Ds_MarkPoolValues() {
    DsMutexLock lock;
    ForEachStructure([](const auto& structure) {
        // An attached proxy is a root even before the root container exists.
        if (structure.proxy != nullptr) GC_MarkObject(structure.proxy, true);
        // Called for structures without a proxy too, which then pass null.
        structure.Mark(structure.proxy);
    });
}

void Ds_MarkReachable(uint32_t* bitmap, int32_t bitmapBits) {
    DsMutexLock lock;
    ForEachStructure([bitmap, bitmapBits](const auto& structure) { structure.MarkReachable(bitmap, bitmapBits); });
}

int32_t DsGrid_Create(RValue* result, int32_t width, int32_t height) {
    // Set before the checks, so that a refused creation leaves a reference with index -1 in the
    // result.
    RValue_SetRef(result, REFTYPE_DS_GRID, -1);
    // Zero is accepted: a 0 x 5 grid takes a slot and has no cells.
    if (width < 0 || height < 0) {
        QxError("ds_grid_create :: invalid ds_grid size (%d, %d)", width, height);
        return -1;
    }
    // The cells are made through the checked size path first: a size beyond int32 cells, or memory the
    // manager cannot give, raises the error and takes no slot.
    std::unique_ptr<CDS_Grid> grid(new CDS_Grid(0, 0));
    if (!grid->Reset(width, height, "ds_grid_create")) return -1;
    // The slot is taken once the cells exist. The unique_ptr owns the grid until release(), so a
    // raise before that point leaks nothing.
    int32_t index = s_grids.AllocSlot();
    s_grids.slots[index] = grid.release();
    RValue_SetRef(result, REFTYPE_DS_GRID, index);
    return index;
}

// Hands out the slot array without locking, so hold DsMutex while reading it. Entries from 0 to
// used - 1 may be null.
CDS_Map** DsMap_GetPool(int32_t* used) {
    *used = s_maps.used;
    return s_maps.slots;
}

int32_t DsMap_Count(int32_t* maxIndex, int32_t* allocated) {
    DsMutexLock lock;
    return s_maps.CountLive(maxIndex, allocated);
}

int32_t DsGrid_Count(int32_t* maxIndex, int32_t* allocated) {
    return s_grids.CountLive(maxIndex, allocated);
}

CDS_Grid** DsGrid_GetPool(int32_t* used) {
    *used = s_grids.used;
    return s_grids.slots;
}

void DsGrid_Destroy(int32_t index) {
    CDS_Grid* grid = s_grids.Get(index);
    if (grid == nullptr) return;
    // Emptied before the delete, so that a lookup made while the cells are being released finds no
    // grid. Marks in the cells are not followed.
    s_grids.slots[index] = nullptr;
    delete grid;
}
