// Time sources: script timers arranged in a tree. Each source counts seconds or frames and, when its
// period has passed, calls a callback (a method, a script or builtin index) with a private copy of its
// arguments, as often as its repetition count allows.
//
// Three roots live for the whole process: the global source (index 0, stateless, fed wall-clock time
// by frame pacing), the game source (index 1, stateful, fed the frame's delta_time and able to be
// paused) and the call-later root (index 2, never in the table, so scripts cannot name it). Sources
// made by TimeSource_Create are entered in the index table; call-later sources live only under their
// root. The frame's tick passes the roots' pending time down the tree, then the expiry check walks it
// and runs the callbacks; neither goes below a paused source.
//
// Ownership: a source owns its children; deleting a source deletes its subtree. A callback may create,
// destroy, start or stop any source: the expiry check walks a copy of each child array, looks each
// child up again in the live array and defers the deletion of a source whose callback is running
// (destroy-pending) until the callback has returned.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "Files/Value/QxObjectBase.h"
#include "Files/Value/RValue.h"

struct RValueArray;
class CTimeSource;

// Kinds of source.
enum TimeSourceKind : int32_t {
    TIME_SOURCE_BUILTIN = 0,          // stateless built-in (global, call-later root)
    TIME_SOURCE_BUILTIN_STATEFUL = 1, // the game source
    TIME_SOURCE_CONFIGURABLE = 2,     // made by TimeSource_Create
    TIME_SOURCE_SELF_DESTRUCTING = 3, // made by TimeSource_CallLater
};
enum TimeSourceState : int32_t {
    TIME_SOURCE_INITIAL = 0,
    TIME_SOURCE_ACTIVE = 1,
    TIME_SOURCE_PAUSED = 2,
    TIME_SOURCE_STOPPED = 3,
};
enum TimeSourceUnits : int32_t { TIME_SOURCE_SECONDS = 0, TIME_SOURCE_FRAMES = 1 };
enum TimeSourceExpiry : int32_t { TIME_SOURCE_EXPIRE_NEAREST = 0, TIME_SOURCE_EXPIRE_AFTER = 1 };

constexpr int32_t TIME_SOURCE_GLOBAL_INDEX = 0;
constexpr int32_t TIME_SOURCE_GAME_INDEX = 1;
constexpr int32_t TIME_SOURCE_CALL_LATER_INDEX = 2;
// A period too large for 64 bits is stored as this (the largest double below 2^63).
constexpr int64_t TIME_SOURCE_PERIOD_MAX = 9223372036854774784LL;

// A growable array of child pointers in creation order (memory-manager storage, doubling).
struct TimeSourceList {
    CTimeSource** m_pItems = nullptr;
    int32_t m_count = 0;
    int32_t m_capacity = 0;
};

// The stateless built-in source.
class CTimeSource {
public:
    CTimeSource(int32_t kind, int32_t index);
    // Deletes every child, then frees the child array.
    virtual ~CTimeSource();
    CTimeSource(const CTimeSource&) = delete;
    CTimeSource& operator=(const CTimeSource&) = delete;

    // Given this source: deletes every child. Given a child: deletes it and takes it out of the array.
    // Anything else: nothing.
    virtual void RemoveChild(CTimeSource* child);
    // A built-in answers itself.
    virtual CTimeSource* GetParent();
    // Adds to the pending time.
    virtual void AddTime(int64_t micros);
    // The first source of the subtree whose callback is running, depth first (a built-in searches
    // only its descendants); null when none.
    virtual CTimeSource* FindInCallback();
    // A built-in has no flag of its own; with recursive set every descendant is marked.
    virtual void MarkForDestroy(bool recursive);

    // Appends a child (the array grows by doubling).
    void AddChild(CTimeSource* child);
    // The child's position in the live array, -1 when absent.
    int32_t FindChild(const CTimeSource* child) const;

    int64_t m_pending = 0;
    TimeSourceList m_children;
    int32_t m_kind;
    int32_t m_index;
};

// The game source: a built-in with a state.
class CStatefulTimeSource : public CTimeSource {
public:
    CStatefulTimeSource(int32_t kind, int32_t index, int32_t state);
    // Makes this source and every descendant active.
    virtual void Start();

    int32_t m_state;
};

class TSCallback_GCProxy;

// A source made by a script.
class CConfigurableTimeSource : public CStatefulTimeSource {
public:
    // Kind, index from the counter, state initial, no callback or arguments, counters 0.
    CConfigurableTimeSource(int32_t kind, CTimeSource* parent);
    // Clears the parent, lets the callback holder and the argument copy go from the collector's roots,
    // frees the argument pointer list; the base then deletes the children.
    ~CConfigurableTimeSource() override;

    CTimeSource* GetParent() override;
    // The tick: this source advances when active (a frame, or the microseconds), then every child
    // gets the same time unless this source is paused (a paused source holds its subtree still).
    void AddTime(int64_t micros) override;
    CTimeSource* FindInCallback() override;
    void MarkForDestroy(bool recursive) override;
    // A source that has run all its repetitions starts over first; then the subtree becomes active.
    void Start() override;
    // Counts a repetition, sets up the next period (or stops), then runs the callback with the
    // in-callback flag set (cleared however the callback ends).
    virtual void Expire();

    // Counts a repetition and sets up the next period; true when that was the last repetition.
    bool CountRepetition();
    // Calls the callback with self and other the global object and the copied arguments; the
    // in-callback flag is set while it runs (cleared however it ends).
    void RunCallback();

    // Replaces the callback (kind 6 objects are held through a rooted proxy) and the arguments copy.
    void SetCallback(const RValue* callback);
    void SetArguments(RValueArray* arguments);

    int64_t m_elapsed = 0; // microseconds or frames; negative after an early expiry
    int64_t m_period = 1;
    bool m_destroyPending = false;
    CTimeSource* m_pParent;
    TSCallback_GCProxy* m_pCallbackProxy = nullptr;
    RValue m_callback;
    RValueArray* m_pArguments = nullptr;
    RValue** m_ppArgumentPointers = nullptr;
    int32_t m_argumentCount = 0;
    int32_t m_units = TIME_SOURCE_SECONDS;
    int64_t m_repetitions = 1;
    int64_t m_repetitionsRemaining = 1;
    int64_t m_repetitionsCompleted = 0;
    int32_t m_expiryType = TIME_SOURCE_EXPIRE_AFTER;
    bool m_inCallback = false;
    // What this source advanced by in the last tick (microseconds, or 1 frame): the nearest-expiry
    // test judges the next step to be as long.
    int64_t m_lastAdvance = 0;
    // While the callback runs: the holder and argument copy it uses, and whether a reconfiguration
    // detached them (they are let go when the call returns).
    TSCallback_GCProxy* m_pCallProxy = nullptr;
    RValueArray* m_pCallArguments = nullptr;
    RValue** m_ppCallArgumentPointers = nullptr;
    bool m_callDetached = false;
};

// Made by call_later: its last repetition marks it for deletion instead of stopping it.
class CSelfDestructingTimeSource : public CConfigurableTimeSource {
public:
    explicit CSelfDestructingTimeSource(CTimeSource* parent);
    void Expire() override;
};

// Keeps a method callback alive while a source refers to it: a collector object (kind 7) entered in
// the collector's roots at construction, which marks the method when it is marked.
class TSCallback_GCProxy : public QxObjectBase {
public:
    explicit TSCallback_GCProxy(QxObjectBase* method);
    bool Mark(uint32_t* liveBitmap, int32_t bitmapBits, bool root) override;
    // Variables, then the proxy itself.
    void Free(bool flag) override;
    void Clear(bool flag, GCReleaseList* releaseList) override;

    QxObjectBase* m_pMethod;
};

// The roots (never null).
CTimeSource* TimeSource_Global();
CStatefulTimeSource* TimeSource_Game();
CTimeSource* TimeSource_CallLaterRoot();
// The table's source for index, null when the index has no entry.
CTimeSource* TimeSource_Lookup(int32_t index);

// Workers. An index without a table entry prints "Error: Index %d does not correspond to an existing
// time source\n" on the debug console and gives -1 (or nothing). Invalid units, callback, arguments,
// repetitions or expiry types raise script errors and leave nothing made or changed (also when errors
// are suppressed); arguments, when given, are copied whole.
int32_t TimeSource_Create(int32_t parent, int32_t units, const RValue* callback, const RValue* arguments,
                          int64_t repetitions, int32_t expiryType, double period);
void TimeSource_Reconfigure(int32_t index, int32_t units, const RValue* callback, const RValue* arguments,
                            int64_t repetitions, int32_t expiryType, double period);
// Refuses built-ins and sources with children; a source whose callback is running leaves the table at
// once and is deleted when the callback returns.
void TimeSource_Destroy(int32_t index);
// The source and its whole subtree (a built-in keeps itself and its entry).
void TimeSource_DestroyTree(int32_t index);
void TimeSource_Start(int32_t index);
void TimeSource_Stop(int32_t index);
void TimeSource_Pause(int32_t index);
void TimeSource_Resume(int32_t index);
void TimeSource_Reset(int32_t index);
// Queries: -1 for kinds without the value.
double TimeSource_GetPeriod(int32_t index);
int64_t TimeSource_GetRepsCompleted(int32_t index);
int64_t TimeSource_GetRepsRemaining(int32_t index);
int32_t TimeSource_GetUnits(int32_t index);
double TimeSource_GetTimeRemaining(int32_t index);
int32_t TimeSource_GetState(int32_t index);
int32_t TimeSource_GetParent(int32_t index);
// The live child array of any source, built-ins included; null after the index line.
const TimeSourceList* TimeSource_GetChildren(int32_t index);
bool TimeSource_Exists(int32_t index);
// A self-deleting source under the call-later root, active at once: runs once, or until cancelled
// with loop set.
int32_t TimeSource_CallLater(int32_t units, const RValue* callback, bool loop, double period);
// Searches only the call-later tree.
void TimeSource_CallCancel(int32_t index);
// Call-later sources plus created sources.
int32_t TimeSource_Count();

double Time_SecondsToBPM(double seconds);
double Time_BPMToSeconds(double bpm);

// The tick's pieces: a root's pending time to each child, then 0; the expiry check of a source's
// children (recursively).
void TimeSource_PassTime(CTimeSource* source);
void TimeSource_UpdateChildren(CTimeSource* source);

// Frame pacing's wall-clock feed: the time goes to the global source and the call-later root.
void TimeSource_AddWallClock(int64_t micros);
// The frame's time-source tick, once per step (delta_time feeds the game source).
void TimeSource_Tick();
// Game end and restart: every call-later source goes.
void TimeSource_ClearCallLaters();
// Shutdown: every child of the three roots goes, with its table entry; the table keeps only 0 and 1.
void TimeSource_FreeAll();

// The expiry check's scratch buffer (its block and how many entries it holds room for), for tests: it
// grows to the largest walk and is then reused.
const void* TimeSource_ScratchBlock();
int32_t TimeSource_ScratchCapacity();
