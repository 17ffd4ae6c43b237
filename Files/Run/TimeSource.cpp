#include "Files/Run/TimeSource.h"

#include <cmath>

#include "Files/Base/Console.h"
#include "Files/Code/VM_Call.h"
#include "Files/Run/Run_GameState.h"
#include "Files/Value/Array.h"
#include "Files/Value/Error.h"
#include "Files/Value/GC.h"
#include "Files/Variable/Variable_Global.h"
#include "Platform/Hash.h"
#include "Platform/MemoryManager.h"
#include "Platform/cArray.h"

namespace {

constexpr const char* kIndexLine = "Error: Index %d does not correspond to an existing time source\n";
constexpr const char* kFailedLine = "Error: Failed to create the time source\n";
constexpr const char* kBuiltinDestroyLine = "Error: Cannot destroy a built-in time source\n";
constexpr const char* kStatelessLine = "Error: Cannot change the state of a stateless built-in time source\n";
constexpr const char* kResetLine = "Error: Cannot reset a built-in time source\n";

// The next index a source takes; 0 to 2 are the roots'. Indices are never reused in a process, so a
// handle kept from an earlier game never names a later source.
int32_t s_nextIndex = 3;

// The roots and the table, made on first use (before any script can run) and kept for the process.
struct TimeSourceWorld {
    CTimeSource global{TIME_SOURCE_BUILTIN, TIME_SOURCE_GLOBAL_INDEX};
    CStatefulTimeSource game{TIME_SOURCE_BUILTIN_STATEFUL, TIME_SOURCE_GAME_INDEX, TIME_SOURCE_ACTIVE};
    CTimeSource callLater{TIME_SOURCE_BUILTIN, TIME_SOURCE_CALL_LATER_INDEX};
    IdHashMap<CTimeSource*> table;

    TimeSourceWorld() {
        table.Insert(TIME_SOURCE_GLOBAL_INDEX, &global);
        table.Insert(TIME_SOURCE_GAME_INDEX, &game);
    }
};

TimeSourceWorld& World() {
    static TimeSourceWorld* world = new TimeSourceWorld();
    return *world;
}

// The expiry check's copies of child arrays, one frame per level of the walk, kept between steps so
// that a step allocates nothing once the buffer has grown. Entries keep the index beside the pointer:
// a source deleted by a callback and a new one made at the same address are told apart.
struct ScratchEntry {
    CTimeSource* source;
    int32_t index;
};
struct ScratchBuffer {
    ScratchEntry* m_pItems = nullptr;
    int32_t m_count = 0;
    int32_t m_capacity = 0;
};
ScratchBuffer s_scratch;

// Pushes a copy of a child array; the copy leaves the buffer however the walk of that level ends.
class ScratchFrame {
public:
    explicit ScratchFrame(const TimeSourceList& children) : m_base(s_scratch.m_count) {
        for (int32_t i = 0; i < children.m_count; ++i) {
            ScratchEntry entry{children.m_pItems[i], children.m_pItems[i]->m_index};
            if (!cArray_Push(s_scratch.m_pItems, s_scratch.m_count, s_scratch.m_capacity, entry, 64)) break;
        }
        m_count = s_scratch.m_count - m_base;
    }
    ~ScratchFrame() { s_scratch.m_count = m_base; }
    ScratchFrame(const ScratchFrame&) = delete;
    ScratchFrame& operator=(const ScratchFrame&) = delete;

    int32_t Count() const { return m_count; }
    // By value: the buffer may move while a callback runs.
    ScratchEntry At(int32_t i) const { return s_scratch.m_pItems[m_base + i]; }

private:
    int32_t m_base;
    int32_t m_count;
};

// Sets and clears a source's in-callback flag around its callback, however the callback ends.
class InCallbackScope {
public:
    explicit InCallbackScope(bool& flag) : m_flag(flag) { m_flag = true; }
    ~InCallbackScope() { m_flag = false; }
    InCallbackScope(const InCallbackScope&) = delete;
    InCallbackScope& operator=(const InCallbackScope&) = delete;

private:
    bool& m_flag;
};

int64_t SaturatingAdd(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
    return r;
}
int64_t SaturatingSub(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? INT64_MAX : INT64_MIN;
    return r;
}

bool IsStateful(const CTimeSource* s) {
    return s->m_kind != TIME_SOURCE_BUILTIN;
}
bool IsConfigurable(const CTimeSource* s) {
    return s->m_kind == TIME_SOURCE_CONFIGURABLE || s->m_kind == TIME_SOURCE_SELF_DESTRUCTING;
}
CStatefulTimeSource* AsStateful(CTimeSource* s) {
    return IsStateful(s) ? static_cast<CStatefulTimeSource*>(s) : nullptr;
}
CConfigurableTimeSource* AsConfigurable(CTimeSource* s) {
    return IsConfigurable(s) ? static_cast<CConfigurableTimeSource*>(s) : nullptr;
}
// A paused source holds its whole subtree still: its children get no time and are not checked for
// expiry, even one started on its own after the pause, until the source is resumed.
bool IsPaused(const CTimeSource* s) {
    return IsStateful(s) && static_cast<const CStatefulTimeSource*>(s)->m_state == TIME_SOURCE_PAUSED;
}

// Calls f on the source and every descendant, parents first.
template <class F> void ForSubtree(CTimeSource* s, F&& f) {
    f(s);
    for (int32_t i = 0; i < s->m_children.m_count; ++i) ForSubtree(s->m_children.m_pItems[i], f);
}

void SetSubtreeState(CTimeSource* s, int32_t state) {
    ForSubtree(s, [state](CTimeSource* t) {
        if (CStatefulTimeSource* st = AsStateful(t)) st->m_state = state;
    });
}

CTimeSource* LookupOrReport(int32_t index) {
    CTimeSource* s = TimeSource_Lookup(index);
    if (s == nullptr) g_DebugConsole->Output(kIndexLine, index);
    return s;
}

// The checked configuration of a source; what Create and Reconfigure store.
struct TimeSourceConfig {
    int32_t units;
    const RValue* callback;
    RValueArray* arguments;
    int64_t repetitions;
    int32_t expiryType;
    int64_t period;
};

// The period in microseconds (seconds) or frames, clipped and saturated. NaN is clipped like a period
// that is too low; nothing that is not a finite value below 2^63 reaches the integer conversion.
int64_t ConvertPeriod(int32_t units, double period) {
    double p;
    if (units == TIME_SOURCE_SECONDS) {
        p = !(period >= 1e-6) ? 1e-6 : period;
        p *= 1000000.0;
    } else {
        p = !(period >= 1.0) ? 1.0 : period;
    }
    if (!(p <= 9.223372036854775e18)) return TIME_SOURCE_PERIOD_MAX;
    return static_cast<int64_t>(p);
}

// Checks in the order the messages come; false when an error was raised (with errors suppressed
// QxError returns, and the source is still left unmade or unchanged).
bool ValidateConfig(int32_t units, const RValue* callback, const RValue* arguments, int64_t repetitions,
                    int32_t expiryType, double period, TimeSourceConfig* out) {
    if (units != TIME_SOURCE_SECONDS && units != TIME_SOURCE_FRAMES) {
        QxError("Illegal time source unit type: %d", units);
        g_MainConsole->Output(
            "Error: Time source units were invalid and so the period could not be validated.\n");
        return false;
    }
    if (units == TIME_SOURCE_FRAMES) {
        if (!(period >= 1.0)) {
            g_MainConsole->Output(
                "Warning: Frame-based time source period was too low and will be clipped (min: 1).\n");
        } else if (std::isfinite(period) && period != std::trunc(period)) {
            g_MainConsole->Output("Warning: Non-integral period for a frame-based time source will be "
                                  "converted to an integer.\n");
        }
    } else if (!(period >= 1e-6)) {
        g_MainConsole->Output(
            "Warning: Second-based time source period was too low and will be clipped (min: 1e-6).\n");
    }
    if (callback == nullptr || !Code_IsCallable(callback)) {
        QxError("Time source callback must be a method or function");
        return false;
    }
    RValueArray* array = nullptr;
    if (arguments != nullptr) {
        array = RValue_Kind(arguments) == VALUE_ARRAY ? arguments->pArray : nullptr;
        if (array == nullptr || (array->m_length > 0 && array->m_pItems == nullptr)) {
            QxError("Time source callback arguments must be an array");
            return false;
        }
    }
    if (repetitions == 0 || repetitions < -1) {
        QxError("Illegal time source repetition value: %d", static_cast<int32_t>(repetitions));
        return false;
    }
    if (expiryType < 0 || expiryType > TIME_SOURCE_EXPIRE_AFTER) {
        QxError("Illegal time source expiry type: %d", expiryType);
        return false;
    }
    *out = TimeSourceConfig{units, callback, array, repetitions, expiryType, ConvertPeriod(units, period)};
    return true;
}

// Stores a checked configuration: the subtree goes back to initial, the own counters start over.
void ApplyConfig(CConfigurableTimeSource* s, const TimeSourceConfig& config) {
    s->m_units = config.units;
    s->m_repetitions = config.repetitions;
    s->m_expiryType = config.expiryType;
    s->m_period = config.period;
    s->SetCallback(config.callback);
    s->SetArguments(config.arguments);
    SetSubtreeState(s, TIME_SOURCE_INITIAL);
    s->m_elapsed = 0;
    s->m_repetitionsRemaining = config.repetitions;
    s->m_repetitionsCompleted = 0;
}

// Removes the table entries of the subtree, descendants first; 0 and 1 always stay.
void RemoveEntries(CTimeSource* s) {
    for (int32_t i = 0; i < s->m_children.m_count; ++i) RemoveEntries(s->m_children.m_pItems[i]);
    if (s->m_index != TIME_SOURCE_GLOBAL_INDEX && s->m_index != TIME_SOURCE_GAME_INDEX)
        World().table.Remove(s->m_index);
}

// Deletes a source now through its parent, or marks it when a callback of its subtree is running.
void DeleteOrDefer(CTimeSource* s, bool wholeTree) {
    const bool running = wholeTree ? s->FindInCallback() != nullptr : s->FindInCallback() == s;
    if (running) {
        s->MarkForDestroy(wholeTree);
        return;
    }
    s->GetParent()->RemoveChild(s);
}

CTimeSource* FindInTree(CTimeSource* s, int32_t index) {
    if (s->m_index == index) return s;
    for (int32_t i = 0; i < s->m_children.m_count; ++i)
        if (CTimeSource* found = FindInTree(s->m_children.m_pItems[i], index)) return found;
    return nullptr;
}

bool NearestExpiryNow(const CConfigurableTimeSource* s, int64_t remaining) {
    if (s->m_expiryType != TIME_SOURCE_EXPIRE_NEAREST || s->m_units != TIME_SOURCE_SECONDS) return false;
    const int64_t d = s->m_lastAdvance;
    return remaining <= d && remaining < SaturatingSub(d, remaining);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// CTimeSource

CTimeSource::CTimeSource(int32_t kind, int32_t index) : m_kind(kind), m_index(index) {}

CTimeSource::~CTimeSource() {
    RemoveChild(this);
    QX_FREE(m_children.m_pItems);
    m_children = TimeSourceList{};
}

void CTimeSource::RemoveChild(CTimeSource* child) {
    if (child == this) {
        // Taken out first: a destructor below must not see a half-deleted array.
        TimeSourceList children = m_children;
        m_children.m_count = 0;
        for (int32_t i = 0; i < children.m_count; ++i) delete children.m_pItems[i];
        return;
    }
    const int32_t at = FindChild(child);
    if (at < 0) return;
    for (int32_t i = at; i + 1 < m_children.m_count; ++i) m_children.m_pItems[i] = m_children.m_pItems[i + 1];
    --m_children.m_count;
    delete child;
}

CTimeSource* CTimeSource::GetParent() {
    return this;
}

void CTimeSource::AddTime(int64_t micros) {
    m_pending = SaturatingAdd(m_pending, micros);
}

CTimeSource* CTimeSource::FindInCallback() {
    for (int32_t i = 0; i < m_children.m_count; ++i)
        if (CTimeSource* found = m_children.m_pItems[i]->FindInCallback()) return found;
    return nullptr;
}

void CTimeSource::MarkForDestroy(bool recursive) {
    if (!recursive) return;
    for (int32_t i = 0; i < m_children.m_count; ++i) m_children.m_pItems[i]->MarkForDestroy(true);
}

void CTimeSource::AddChild(CTimeSource* child) {
    if (!cArray_Push(m_children.m_pItems, m_children.m_count, m_children.m_capacity, child, 4)) delete child;
}

int32_t CTimeSource::FindChild(const CTimeSource* child) const {
    for (int32_t i = 0; i < m_children.m_count; ++i)
        if (m_children.m_pItems[i] == child) return i;
    return -1;
}

CStatefulTimeSource::CStatefulTimeSource(int32_t kind, int32_t index, int32_t state)
    : CTimeSource(kind, index), m_state(state) {}

void CStatefulTimeSource::Start() {
    SetSubtreeState(this, TIME_SOURCE_ACTIVE);
}

// ---------------------------------------------------------------------------------------------
// CConfigurableTimeSource

CConfigurableTimeSource::CConfigurableTimeSource(int32_t kind, CTimeSource* parent)
    : CStatefulTimeSource(kind, s_nextIndex++, TIME_SOURCE_INITIAL), m_pParent(parent) {
    m_callback.v64 = 0;
    m_callback.flags = 0;
    m_callback.kind = VALUE_UNSET;
}

CConfigurableTimeSource::~CConfigurableTimeSource() {
    m_pParent = nullptr;
    SetCallback(nullptr);
    SetArguments(nullptr);
    // The children go in the base destructor; their parent pointers still name this source, which
    // none of them reads while being deleted.
}

CTimeSource* CConfigurableTimeSource::GetParent() {
    return m_pParent;
}

void CConfigurableTimeSource::AddTime(int64_t micros) {
    m_pending = micros;
    if (m_state == TIME_SOURCE_ACTIVE) {
        m_lastAdvance = m_units == TIME_SOURCE_FRAMES ? 1 : micros;
        m_elapsed = SaturatingAdd(m_elapsed, m_lastAdvance);
    } else {
        m_lastAdvance = 0;
    }
    if (!IsPaused(this)) {
        for (int32_t i = 0; i < m_children.m_count; ++i) m_children.m_pItems[i]->AddTime(micros);
    }
    m_pending = 0;
}

CTimeSource* CConfigurableTimeSource::FindInCallback() {
    if (m_inCallback) return this;
    return CTimeSource::FindInCallback();
}

void CConfigurableTimeSource::MarkForDestroy(bool recursive) {
    m_destroyPending = true;
    CTimeSource::MarkForDestroy(recursive);
}

void CConfigurableTimeSource::Start() {
    if (m_repetitionsRemaining == 0) {
        m_state = TIME_SOURCE_INITIAL;
        m_elapsed = 0;
        m_repetitionsRemaining = m_repetitions;
    }
    CStatefulTimeSource::Start();
}

void CConfigurableTimeSource::Expire() {
    if (CountRepetition()) {
        m_elapsed = m_period;
        m_state = TIME_SOURCE_STOPPED;
    }
    RunCallback();
}

bool CConfigurableTimeSource::CountRepetition() {
    ++m_repetitionsCompleted;
    if (m_repetitionsRemaining > 0) --m_repetitionsRemaining;
    if (m_repetitionsRemaining == 0) return true;
    // An early (nearest) expiry counts the next period from the expiry point; an overshoot carries,
    // but whole extra periods are dropped: one expiry per source per step.
    m_elapsed = m_elapsed < m_period ? SaturatingSub(m_elapsed, m_period) : m_elapsed % m_period;
    return false;
}

namespace {
// What a running callback uses of its source: while it runs, a reconfiguration from inside it only
// detaches the callback holder and the argument copy, which are let go once the call has returned.
class CallResources {
public:
    explicit CallResources(CConfigurableTimeSource& s) : m_source(s) {
        s.m_pCallProxy = s.m_pCallbackProxy;
        s.m_pCallArguments = s.m_pArguments;
        s.m_ppCallArgumentPointers = s.m_ppArgumentPointers;
        s.m_callDetached = false;
    }
    ~CallResources() {
        CConfigurableTimeSource& s = m_source;
        if (s.m_callDetached) {
            if (s.m_pCallProxy != nullptr) GC_RemoveRoot(s.m_pCallProxy);
            if (s.m_pCallArguments != nullptr)
                GC_RemoveRoot(reinterpret_cast<QxObjectBase*>(s.m_pCallArguments->m_pOwner));
            QX_FREE(s.m_ppCallArgumentPointers);
        }
        s.m_pCallProxy = nullptr;
        s.m_pCallArguments = nullptr;
        s.m_ppCallArgumentPointers = nullptr;
        s.m_callDetached = false;
    }
    CallResources(const CallResources&) = delete;
    CallResources& operator=(const CallResources&) = delete;

private:
    CConfigurableTimeSource& m_source;
};
} // namespace

void CConfigurableTimeSource::RunCallback() {
    RValue result;
    RValue_SetUndefined(&result);
    RValueRelease release(&result);
    // A copy: a reconfiguration from inside the callback replaces the stored value.
    RValue callback = m_callback;
    RValue** args = m_ppArgumentPointers;
    const int32_t argc = m_argumentCount;
    CallResources resources(*this);
    InCallbackScope inCallback(m_inCallback);
    auto* global = reinterpret_cast<CInstance*>(g_GlobalObject);
    Code_CallMethodValue(global, global, &result, argc, &callback, args);
}

void CConfigurableTimeSource::SetCallback(const RValue* callback) {
    if (m_pCallbackProxy != nullptr) {
        if (m_pCallbackProxy == m_pCallProxy) {
            m_callDetached = true;
        } else {
            GC_RemoveRoot(m_pCallbackProxy);
        }
        m_pCallbackProxy = nullptr;
    }
    RValue_Destroy(&m_callback);
    m_callback.v64 = 0;
    m_callback.flags = 0;
    m_callback.kind = VALUE_UNSET;
    if (callback == nullptr) return;
    if (RValue_Kind(callback) == VALUE_OBJECT && callback->pObj != nullptr) {
        m_pCallbackProxy = new TSCallback_GCProxy(callback->pObj);
        m_callback.pObj = callback->pObj;
        m_callback.kind = VALUE_OBJECT;
        return;
    }
    RValue_Assign(&m_callback, callback);
}

void CConfigurableTimeSource::SetArguments(RValueArray* arguments) {
    if (m_pArguments != nullptr && m_pArguments == m_pCallArguments) {
        m_callDetached = true;
    } else {
        QX_FREE(m_ppArgumentPointers);
        if (m_pArguments != nullptr) GC_RemoveRoot(reinterpret_cast<QxObjectBase*>(m_pArguments->m_pOwner));
    }
    m_ppArgumentPointers = nullptr;
    m_pArguments = nullptr;
    m_argumentCount = 0;
    if (arguments == nullptr) return;
    // The clone gives up one sharing count of its source, as if it replaced the caller's reference;
    // the script keeps its array, so the count is taken back first.
    if (ArrayCopyOnWrite) arguments->m_refCount.fetch_add(1, std::memory_order_relaxed);
    RValueArray* copy = Array_Clone(arguments, 0, 0, ARRAY_CLONE_ALL);
    if (copy == nullptr) return;
    GC_AddRoot(reinterpret_cast<QxObjectBase*>(copy->m_pOwner));
    m_pArguments = copy;
    m_argumentCount = copy->m_length;
    if (m_argumentCount <= 0) return;
    m_ppArgumentPointers = static_cast<RValue**>(QX_MALLOC(uint64_t(m_argumentCount) * sizeof(RValue*)));
    if (m_ppArgumentPointers == nullptr) {
        m_argumentCount = 0;
        return;
    }
    for (int32_t i = 0; i < m_argumentCount; ++i) m_ppArgumentPointers[i] = &copy->m_pItems[i];
}

CSelfDestructingTimeSource::CSelfDestructingTimeSource(CTimeSource* parent)
    : CConfigurableTimeSource(TIME_SOURCE_SELF_DESTRUCTING, parent) {}

void CSelfDestructingTimeSource::Expire() {
    // The last repetition keeps the state and marks the source for deletion once its callback has
    // run, instead of stopping it.
    if (CountRepetition()) {
        m_elapsed = m_period;
        m_destroyPending = true;
    }
    RunCallback();
}

// ---------------------------------------------------------------------------------------------
// TSCallback_GCProxy

TSCallback_GCProxy::TSCallback_GCProxy(QxObjectBase* method)
    : QxObjectBase(0, VALUE_UNSET), m_pMethod(method) {
    m_tableIndex = ObjectTable_Add(&g_ObjectTable, this);
    m_generation = GC_GetAllocGeneration();
    if (g_GCActive) GCGeneration_ExtendIndexRange(m_generation, m_tableIndex);
    GC_WriteBarrier(this, method);
    m_objectKind = OBJECT_KIND_CONTAINER;
    GC_AddRoot(this);
}

bool TSCallback_GCProxy::Mark(uint32_t* liveBitmap, int32_t bitmapBits, bool root) {
    if (!QxObjectBase::Mark(liveBitmap, bitmapBits, root)) return false;
    if (m_pMethod != nullptr) GC_MarkObject(m_pMethod, false);
    return true;
}

void TSCallback_GCProxy::Free(bool /*flag*/) {
    FreeVariables(false, nullptr);
    delete this;
}

void TSCallback_GCProxy::Clear(bool /*flag*/, GCReleaseList* releaseList) {
    FreeVariables(false, releaseList);
    delete this;
}

// ---------------------------------------------------------------------------------------------
// The roots and the table

CTimeSource* TimeSource_Global() {
    return &World().global;
}
CStatefulTimeSource* TimeSource_Game() {
    return &World().game;
}
CTimeSource* TimeSource_CallLaterRoot() {
    return &World().callLater;
}

CTimeSource* TimeSource_Lookup(int32_t index) {
    CTimeSource** found = World().table.Find(index);
    return found != nullptr ? *found : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Workers

int32_t TimeSource_Create(int32_t parentIndex, int32_t units, const RValue* callback, const RValue* arguments,
                          int64_t repetitions, int32_t expiryType, double period) {
    CTimeSource* parent = LookupOrReport(parentIndex);
    if (parent == nullptr) return -1;
    TimeSourceConfig config;
    if (!ValidateConfig(units, callback, arguments, repetitions, expiryType, period, &config)) return -1;
    auto* source = new CConfigurableTimeSource(TIME_SOURCE_CONFIGURABLE, parent);
    if (source == nullptr) {
        g_MainConsole->Output(kFailedLine);
        return -1;
    }
    ApplyConfig(source, config);
    const int32_t before = parent->m_children.m_count;
    const int32_t index = source->m_index;
    parent->AddChild(source); // deletes the source when the array cannot grow
    if (parent->m_children.m_count == before) {
        g_MainConsole->Output(kFailedLine);
        return -1;
    }
    World().table.Insert(index, source);
    return index;
}

void TimeSource_Reconfigure(int32_t index, int32_t units, const RValue* callback, const RValue* arguments,
                            int64_t repetitions, int32_t expiryType, double period) {
    CTimeSource* s = LookupOrReport(index);
    if (s == nullptr) return;
    CConfigurableTimeSource* c = AsConfigurable(s);
    if (c == nullptr) {
        g_MainConsole->Output(kResetLine);
        return;
    }
    TimeSourceConfig config;
    if (!ValidateConfig(units, callback, arguments, repetitions, expiryType, period, &config)) return;
    ApplyConfig(c, config);
}

void TimeSource_Destroy(int32_t index) {
    CTimeSource* s = LookupOrReport(index);
    if (s == nullptr) return;
    if (!IsConfigurable(s)) {
        g_MainConsole->Output(kBuiltinDestroyLine);
        return;
    }
    if (s->m_children.m_count > 0) {
        g_MainConsole->Output(
            "Error: Cannot destroy the time source (index %d) until its children have been destroyed\n",
            index);
        return;
    }
    World().table.Remove(index);
    DeleteOrDefer(s, false);
}

void TimeSource_DestroyTree(int32_t index) {
    CTimeSource* s = LookupOrReport(index);
    if (s == nullptr) return;
    RemoveEntries(s);
    DeleteOrDefer(s, true);
}

void TimeSource_Start(int32_t index) {
    CTimeSource* s = LookupOrReport(index);
    if (s == nullptr) return;
    if (s->m_kind != TIME_SOURCE_BUILTIN_STATEFUL && s->m_kind != TIME_SOURCE_CONFIGURABLE) {
        g_MainConsole->Output(kStatelessLine);
        return;
    }
    static_cast<CStatefulTimeSource*>(s)->Start();
}

void TimeSource_Stop(int32_t index) {
    CTimeSource* s = LookupOrReport(index);
    if (s == nullptr) return;
    if (!IsConfigurable(s)) {
        g_MainConsole->Output("Error: Cannot stop a built-in time source\n");
        return;
    }
    ForSubtree(s, [](CTimeSource* t) {
        CConfigurableTimeSource* c = AsConfigurable(t);
        if (c == nullptr || c->m_state == TIME_SOURCE_INITIAL || c->m_repetitionsRemaining == 0) return;
        c->m_state = TIME_SOURCE_STOPPED;
        c->m_elapsed = 0;
    });
}

namespace {
void ChangeSubtreeState(int32_t index, int32_t from, int32_t to) {
    CTimeSource* s = LookupOrReport(index);
    if (s == nullptr) return;
    if (s->m_kind != TIME_SOURCE_BUILTIN_STATEFUL && s->m_kind != TIME_SOURCE_CONFIGURABLE) {
        g_MainConsole->Output(kStatelessLine);
        return;
    }
    ForSubtree(s, [from, to](CTimeSource* t) {
        CStatefulTimeSource* st = AsStateful(t);
        if (st != nullptr && st->m_state == from) st->m_state = to;
    });
}
} // namespace

void TimeSource_Pause(int32_t index) {
    ChangeSubtreeState(index, TIME_SOURCE_ACTIVE, TIME_SOURCE_PAUSED);
}

void TimeSource_Resume(int32_t index) {
    ChangeSubtreeState(index, TIME_SOURCE_PAUSED, TIME_SOURCE_ACTIVE);
}

void TimeSource_Reset(int32_t index) {
    CTimeSource* s = LookupOrReport(index);
    if (s == nullptr) return;
    CConfigurableTimeSource* c = AsConfigurable(s);
    if (c == nullptr) {
        g_MainConsole->Output(kResetLine);
        return;
    }
    SetSubtreeState(c, TIME_SOURCE_INITIAL);
    c->m_elapsed = 0;
    c->m_repetitionsRemaining = c->m_repetitions;
    c->m_repetitionsCompleted = 0;
}

namespace {
// The configurable source behind an index for the queries; null (after the index line when the index
// has no entry) otherwise.
CConfigurableTimeSource* QueryTarget(int32_t index) {
    CTimeSource* s = LookupOrReport(index);
    return s != nullptr ? AsConfigurable(s) : nullptr;
}
double InUnits(const CConfigurableTimeSource* c, int64_t amount) {
    return c->m_units == TIME_SOURCE_SECONDS ? static_cast<double>(amount) / 1000000.0
                                             : static_cast<double>(amount);
}
} // namespace

double TimeSource_GetPeriod(int32_t index) {
    const CConfigurableTimeSource* c = QueryTarget(index);
    return c != nullptr ? InUnits(c, c->m_period) : -1.0;
}

int64_t TimeSource_GetRepsCompleted(int32_t index) {
    const CConfigurableTimeSource* c = QueryTarget(index);
    return c != nullptr ? c->m_repetitionsCompleted : -1;
}

int64_t TimeSource_GetRepsRemaining(int32_t index) {
    const CConfigurableTimeSource* c = QueryTarget(index);
    return c != nullptr ? c->m_repetitionsRemaining : -1;
}

int32_t TimeSource_GetUnits(int32_t index) {
    const CConfigurableTimeSource* c = QueryTarget(index);
    return c != nullptr ? c->m_units : -1;
}

double TimeSource_GetTimeRemaining(int32_t index) {
    const CConfigurableTimeSource* c = QueryTarget(index);
    if (c == nullptr) return -1.0;
    const int64_t remaining = SaturatingSub(c->m_period, c->m_elapsed);
    return InUnits(c, remaining > 0 ? remaining : 0);
}

int32_t TimeSource_GetState(int32_t index) {
    CTimeSource* s = LookupOrReport(index);
    if (s == nullptr) return -1;
    if (s->m_kind != TIME_SOURCE_BUILTIN_STATEFUL && s->m_kind != TIME_SOURCE_CONFIGURABLE) return -1;
    return static_cast<CStatefulTimeSource*>(s)->m_state;
}

int32_t TimeSource_GetParent(int32_t index) {
    CConfigurableTimeSource* c = QueryTarget(index);
    return c != nullptr && c->m_pParent != nullptr ? c->m_pParent->m_index : -1;
}

const TimeSourceList* TimeSource_GetChildren(int32_t index) {
    CTimeSource* s = LookupOrReport(index);
    return s != nullptr ? &s->m_children : nullptr;
}

bool TimeSource_Exists(int32_t index) {
    return TimeSource_Lookup(index) != nullptr;
}

int32_t TimeSource_CallLater(int32_t units, const RValue* callback, bool loop, double period) {
    TimeSourceConfig config;
    if (!ValidateConfig(units, callback, nullptr, loop ? -1 : 1, TIME_SOURCE_EXPIRE_AFTER, period, &config))
        return -1;
    CTimeSource* root = TimeSource_CallLaterRoot();
    auto* source = new CSelfDestructingTimeSource(root);
    if (source == nullptr) {
        g_MainConsole->Output(kFailedLine);
        return -1;
    }
    ApplyConfig(source, config);
    source->m_state = TIME_SOURCE_ACTIVE;
    const int32_t before = root->m_children.m_count;
    const int32_t index = source->m_index;
    root->AddChild(source);
    if (root->m_children.m_count == before) {
        g_MainConsole->Output(kFailedLine);
        return -1;
    }
    return index;
}

void TimeSource_CallCancel(int32_t index) {
    CTimeSource* s = FindInTree(TimeSource_CallLaterRoot(), index);
    if (s == nullptr) {
        g_DebugConsole->Output(kIndexLine, index);
        return;
    }
    if (!IsConfigurable(s)) {
        g_MainConsole->Output(kBuiltinDestroyLine);
        return;
    }
    DeleteOrDefer(s, false);
}

int32_t TimeSource_Count() {
    return TimeSource_CallLaterRoot()->m_children.m_count + World().table.Count() - 2;
}

double Time_SecondsToBPM(double seconds) {
    return seconds > 0.0 ? 60.0 / seconds : INFINITY;
}

double Time_BPMToSeconds(double bpm) {
    return bpm > 0.0 ? 60.0 / bpm : INFINITY;
}

// ---------------------------------------------------------------------------------------------
// The tick

void TimeSource_PassTime(CTimeSource* source) {
    // A paused game source lets its pending time go: resuming must not hand the pause over at once.
    const int64_t pending = source->m_pending;
    if (!IsPaused(source)) {
        for (int32_t i = 0; i < source->m_children.m_count; ++i)
            source->m_children.m_pItems[i]->AddTime(pending);
    }
    source->m_pending = 0;
}

void TimeSource_UpdateChildren(CTimeSource* source) {
    ScratchFrame copy(source->m_children);
    for (int32_t i = 0; i < copy.Count(); ++i) {
        const ScratchEntry entry = copy.At(i);
        if (source->FindChild(entry.source) < 0 || entry.source->m_index != entry.index) continue;
        // Only configurable sources live below the roots.
        auto* child = static_cast<CConfigurableTimeSource*>(entry.source);
        // Read afresh for each child: a callback may have paused or resumed the source.
        if (!child->m_destroyPending && !IsPaused(source)) {
            if (child->m_state == TIME_SOURCE_ACTIVE) {
                const int64_t remaining = SaturatingSub(child->m_period, child->m_elapsed);
                if (remaining <= 0 || NearestExpiryNow(child, remaining)) child->Expire();
            }
            // The callback may have deleted the child through another source.
            if (source->FindChild(child) < 0 || child->m_index != entry.index) continue;
            TimeSource_UpdateChildren(child);
        }
        if (child->m_destroyPending && source->FindChild(child) >= 0 && child->m_index == entry.index)
            source->RemoveChild(child);
    }
}

void TimeSource_AddWallClock(int64_t micros) {
    TimeSource_Global()->AddTime(micros);
    TimeSource_CallLaterRoot()->AddTime(micros);
}

void TimeSource_Tick() {
    CTimeSource* global = TimeSource_Global();
    CTimeSource* callLater = TimeSource_CallLaterRoot();
    CStatefulTimeSource* game = TimeSource_Game();
    TimeSource_PassTime(global);
    TimeSource_PassTime(callLater);
    game->AddTime(g_GameState.deltaTime);
    TimeSource_PassTime(game);
    TimeSource_UpdateChildren(global);
    TimeSource_UpdateChildren(callLater);
    TimeSource_UpdateChildren(game);
}

void TimeSource_ClearCallLaters() {
    CTimeSource* root = TimeSource_CallLaterRoot();
    root->RemoveChild(root);
}

void TimeSource_FreeAll() {
    for (CTimeSource* root :
         {TimeSource_Global(), static_cast<CTimeSource*>(TimeSource_Game()), TimeSource_CallLaterRoot()}) {
        RemoveEntries(root);
        root->RemoveChild(root);
        root->m_pending = 0;
    }
    // The scratch copies of the expiry check go with the sources they pointed at.
    QX_FREE(s_scratch.m_pItems);
    s_scratch = ScratchBuffer{};
}

const void* TimeSource_ScratchBlock() {
    return s_scratch.m_pItems;
}

int32_t TimeSource_ScratchCapacity() {
    return s_scratch.m_capacity;
}
