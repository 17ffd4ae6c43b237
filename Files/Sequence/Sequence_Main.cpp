#include "Files/Sequence/Sequence_Main.h"

#include <cmath>
#include <exception>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Code/JS_Function.h"
#include "Files/Code/ScriptMethod.h"
#include "Files/Instance/Instance.h"
#include "Files/Object/CEvent.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_LayerOps.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Sequence/Sequence.h"
#include "Files/Sequence/Sequence_Instance.h"
#include "Files/Sequence/Sequence_Keyframes.h"
#include "Files/Sequence/Sequence_Manager.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Value/CScriptRef.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/GC.h"
#include "Files/Value/RValue.h"
#include "Platform/MemoryManager.h"

namespace {

// The event members of a sequence struct and the events that run them: for the room's playing
// instances (Sequence_RunRoomEvent), for one instance (SequenceInstance_RunEvent), or both.
constexpr int32_t kStepNormal = 0, kStepBegin = 1, kStepEnd = 2;
constexpr int32_t kAsyncSystem = 75;
struct SequenceEventRow {
    int32_t type;
    int32_t subtype; // -1: any
    const char* member;
    bool room;
    bool single;
};
constexpr SequenceEventRow kSequenceEvents[] = {
    {EVENT_TYPE_CREATE, -1, "event_create", false, true},
    {EVENT_TYPE_DESTROY, -1, "event_destroy", false, true},
    {EVENT_TYPE_CLEAN_UP, -1, "event_clean_up", false, true},
    {EVENT_TYPE_STEP, kStepNormal, "event_step", true, true},
    {EVENT_TYPE_STEP, kStepBegin, "event_step_begin", true, true},
    {EVENT_TYPE_STEP, kStepEnd, "event_step_end", true, true},
    {EVENT_TYPE_OTHER, EVENT_OTHER_BROADCAST_MESSAGE, "event_broadcast_message", true, false},
    {EVENT_TYPE_OTHER, kAsyncSystem, "event_async_system", true, false},
};

// The member the game data's event binding id names (ids 0 to 6), null for any other id.
const char* const kBindingMembers[] = {"event_create",      "event_destroy",    "event_clean_up",
                                       "event_step",        "event_step_begin", "event_step_end",
                                       "event_async_system"};

const char* EventMember(int32_t type, int32_t subtype, bool room) {
    for (const SequenceEventRow& row : kSequenceEvents) {
        if (row.type != type || (row.subtype != -1 && row.subtype != subtype)) continue;
        return (room ? row.room : row.single) ? row.member : nullptr;
    }
    return nullptr;
}

bool HoldsMethod(const RValue* value) {
    return value != nullptr && (value->kind & KIND_MASK) == VALUE_OBJECT && value->pObj != nullptr &&
           value->pObj->m_objectKind == OBJECT_KIND_METHOD;
}

// Calls the method a member holds with self as self and other and no arguments; the result is
// dropped. The member is copied first (the call may overwrite it) and its bound self cleared, so
// that the given self is the one used. Anything but a method: nothing.
void CallMemberWithSelf(const RValue* member, QxObjectBase* self) {
    if (!HoldsMethod(member)) return;
    RValue function;
    RValue_SetUndefined(&function);
    RValue_Assign(&function, member);
    RValueRelease releaseFunction{&function};
    auto* method = static_cast<CScriptRef*>(function.pObj);
    RValue_Destroy(&method->m_boundSelf);
    RValue_SetReal(&method->m_boundSelf, 0.0);
    RValue result;
    RValue_SetUndefined(&result);
    RValueRelease releaseResult{&result};
    Method_CallSelf(self, &result, &function, 0, nullptr);
}

void RunMember(CSequenceInstance* instance, const char* member) {
    CSequence* sequence = Sequence_Get(instance->m_sequenceIndex);
    if (sequence == nullptr) return;
    CallMemberWithSelf(sequence->FindVariable(member), instance);
}

// A method for a function id, unbound (the `method` builtin with no struct); null when the id gives
// none.
QxObjectBase* MethodFor(int32_t functionId) {
    RValue args[2];
    RValue_SetUndefined(&args[0]);
    RValue_SetReal(&args[1], double(functionId));
    RValue result;
    RValue_SetUndefined(&result);
    F_Method(result, nullptr, nullptr, 2, args);
    QxObjectBase* made = (result.kind & KIND_MASK) == VALUE_OBJECT ? result.pObj : nullptr;
    // The member that takes it keeps it alive; the value here holds no count of its own for objects.
    RValue_Destroy(&result);
    return made;
}

constexpr int32_t kMemberFlags = RVALUE_FLAG_ENUMERABLE | RVALUE_FLAG_CONFIGURABLE | RVALUE_FLAG_WRITABLE;

void BindSequence(CSequence* sequence) {
    sequence->m_pEventBindings->ForEach([sequence](IdHashMap<int32_t>::Entry& e) {
        if (e.key < 0 || e.key >= int32_t(sizeof kBindingMembers / sizeof kBindingMembers[0])) return;
        if (QxObjectBase* method = MethodFor(e.value)) {
            sequence->AddObject(kBindingMembers[e.key], method, kMemberFlags);
            GC_WriteBarrier(sequence, method);
        }
    });
    CKeyFrameStore<CMomentEventKey*>* moments = sequence->m_pMomentStore;
    for (int32_t i = 0; i < moments->m_keyCount; ++i) {
        CMomentEventKey* key = Keyframe_FirstData(moments->m_ppKeys[i]);
        if (key == nullptr || key->m_pEventName == nullptr) continue;
        int32_t functionId = -1;
        QxObjectBase* method =
            Code_Function_Find(key->m_pEventName, &functionId) ? MethodFor(functionId) : nullptr;
        if (method != nullptr) {
            key->AddObject("event", method, kMemberFlags);
            GC_WriteBarrier(key, method);
        }
        QxFree(key->m_pEventName);
        key->m_pEventName = nullptr;
    }
}

// The queues' storage grows by doubling from one entry.
template <class E> void Append(SequenceQueue<E>& queue, const E& entry) {
    if (queue.count == queue.capacity) {
        Sequence_RegisterStaticCleanup();
        queue.capacity = queue.capacity == 0 ? 1 : queue.capacity * 2;
        queue.items = static_cast<E*>(QX_REALLOC(queue.items, uint64_t(queue.capacity) * sizeof(E)));
    }
    queue.items[queue.count++] = entry;
}

// What the collector keeps alive while it waits in a queue: the keyframe (which keeps its key data)
// and, for moments, the sequence instance.
void MarkQueuedObjects() {
    const SequenceManager& m = g_SequenceManager;
    for (const SequenceQueue<SequenceMessageEntry>* queue : {&m.m_messages, &m.m_spriteMessages})
        for (int32_t i = 0; i < queue->count; ++i)
            if (queue->items[i].keyframe != nullptr) GC_MarkObject(queue->items[i].keyframe, true);
    for (int32_t i = 0; i < m.m_moments.count; ++i) {
        const SequenceMomentEntry& e = m.m_moments.items[i];
        if (e.keyframe != nullptr) GC_MarkObject(e.keyframe, true);
        if (e.instance != nullptr) GC_MarkObject(e.instance, true);
    }
}

// The keys of a store crossed in one step, appended in travel order through add(keyframe).
template <class K, class Add>
void CollectCrossed(CKeyFrameStore<K*>* store, const CSequence* sequence, double framesPerStep, bool wrapped,
                    float direction, float from, float to, Add add) {
    if (store == nullptr || store->m_keyCount == 0) return;
    // The collector marks what the queues hold from the first entry on.
    static const bool marked = GC_AddRootMarker(&MarkQueuedObjects);
    (void)marked;
    const float stepInverse = float(1.0 / std::fabs(framesPerStep));
    if (framesPerStep < 0.0) direction = -direction;
    int32_t start[2], stop[2];
    if (!store->GetKeysInRange(sequence->m_playbackMode, start, stop, true, wrapped, stepInverse,
                               sequence->m_length, from, to, direction))
        return;
    for (int32_t span = 0; span < 2; ++span) {
        if (start[span] < 0 || stop[span] < 0) continue;
        const int32_t step = start[span] <= stop[span] ? 1 : -1;
        for (int32_t i = start[span];; i += step) {
            if (i >= 0 && i < store->m_keyCount) add(store->m_ppKeys[i]);
            if (i == stop[span]) break;
        }
    }
}

// The sequence's frames per step of its head: its speed per game frame, or per second over the
// game speed; scaled unless the scale is 0.
double FramesPerStep(const CSequence* sequence, double gameSpeed, double scale) {
    double f = sequence->m_playbackSpeed;
    if (sequence->m_playbackSpeedType != PLAYBACK_SPEED_PER_GAME_FRAME) f /= gameSpeed;
    if (scale != 0.0) f *= scale;
    return f;
}

// The keys of a store that an instance's head crossed in its latest update, at the speed it plays.
template <class K, class Add>
void CollectForInstance(CKeyFrameStore<K*>* store, const CSequenceInstance* instance,
                        const CSequence* sequence, double gameSpeed, Add add) {
    CollectCrossed(store, sequence, FramesPerStep(sequence, gameSpeed, instance->m_speedScale),
                   instance->m_wrapped, instance->m_headDirection, instance->m_previousHeadPosition,
                   instance->m_headPosition, add);
}

// Empties a queue when its dispatch ends, also when a script error unwinds through it.
template <class E> struct QueueEmptier {
    SequenceQueue<E>& queue;
    ~QueueEmptier() { queue.count = 0; }
};

// One text of a message: its map in event_data, the room's sequences, then every instance made before
// this text's event serial.
void DispatchText(const char* eventType, int32_t id, const char* text) {
    const int32_t map = DsMap_CreateFromPairs(3, "event_type", 0.0, eventType, "element_id", double(id),
                                              nullptr, "message", 0.0, text);
    EventDataMapScope scope(map);
    Sequence_RunRoomEvent(CurrentRoom, EVENT_TYPE_OTHER, EVENT_OTHER_BROADCAST_MESSAGE);
    const int64_t serial = EventPass_Next();
    if (g_SequenceCalls.broadcastMessage != nullptr) g_SequenceCalls.broadcastMessage(serial);
}

void DispatchQueue(SequenceQueue<SequenceMessageEntry>& queue, const char* eventType) {
    // The queue may grow while it is dispatched: its storage is read again for every entry.
    for (int32_t i = 0; i < queue.count; ++i) {
        const SequenceMessageEntry entry = queue.items[i];
        if (entry.keyframe == nullptr) continue;
        // The key is looked up again for every text: an event may have replaced it or its texts.
        for (int32_t t = 0;; ++t) {
            const CMessageEventKey* key = Keyframe_FirstData(entry.keyframe);
            if (key == nullptr || t >= key->m_eventCount) break;
            const char* text = key->m_ppEvents[t];
            DispatchText(eventType, entry.id, text != nullptr ? text : "");
        }
    }
}

} // namespace

bool Sequence_BindEventFunctions() {
    for (int32_t i = 0; i < g_SequenceManager.m_sequenceCapacity; ++i)
        if (CSequence* sequence = Sequence_Get(i)) BindSequence(sequence);
    return true;
}

void Sequence_RunRoomEvent(CRoom* room, int32_t type, int32_t subtype) {
    if (room == nullptr || room->m_sequenceElementCount <= 0) return;
    const char* member = EventMember(type, subtype, true);
    if (member == nullptr) return;
    // The functions may add or remove elements: the ids are taken first, and each is looked up again.
    const std::vector<int32_t> ids(room->m_pSequenceElements,
                                   room->m_pSequenceElements + room->m_sequenceElementCount);
    for (int32_t id : ids) {
        CLayerElement* element = Layer_FindElementByID(room, id, nullptr);
        if (element == nullptr || element->m_type != LayerElementKind_Sequence) continue;
        CSequenceInstance* instance =
            SequenceInstance_Get(static_cast<CLayerSequenceElement*>(element)->m_instanceIndex);
        if (instance == nullptr || instance->m_paused || instance->m_finished) continue;
        RunMember(instance, member);
    }
}

void SequenceInstance_RunEvent(CSequenceInstance* instance, int32_t type, int32_t subtype) {
    const char* member = EventMember(type, subtype, false);
    if (instance == nullptr || member == nullptr) return;
    RunMember(instance, member);
}

void SequenceInstance_CollectMessages(CSequenceInstance* instance, CSequence* sequence, int32_t elementId,
                                      double gameSpeed) {
    if (instance == nullptr || sequence == nullptr) return;
    CollectForInstance(sequence->m_pMessageStore, instance, sequence, gameSpeed,
                       [elementId](Keyframe<CMessageEventKey*>* keyframe) {
                           Append(g_SequenceManager.m_messages, SequenceMessageEntry{keyframe, elementId});
                       });
}

void SequenceInstance_CollectMoments(CSequenceInstance* instance, CSequence* sequence, double gameSpeed) {
    if (instance == nullptr || sequence == nullptr) return;
    CollectForInstance(sequence->m_pMomentStore, instance, sequence, gameSpeed,
                       [instance](Keyframe<CMomentEventKey*>* keyframe) {
                           Append(g_SequenceManager.m_moments, SequenceMomentEntry{keyframe, instance});
                       });
}

void Sprite_CollectBroadcastMessages(CSequence* sequence, int32_t id, double fps, float speedScale,
                                     float direction, float from, float to) {
    if (sequence == nullptr) return;
    CollectCrossed(sequence->m_pMessageStore, sequence, FramesPerStep(sequence, fps, speedScale), false,
                   direction, from, to, [id](Keyframe<CMessageEventKey*>* keyframe) {
                       Append(g_SequenceManager.m_spriteMessages, SequenceMessageEntry{keyframe, id});
                   });
}

void Sequence_ClearMessageQueues() {
    g_SequenceManager.m_messages.count = 0;
    g_SequenceManager.m_moments.count = 0;
}

void Sequence_DispatchMessages() {
    QueueEmptier<SequenceMessageEntry> emptier{g_SequenceManager.m_messages};
    DispatchQueue(g_SequenceManager.m_messages, "sequence event");
}

void Sequence_DispatchMoments() {
    SequenceQueue<SequenceMomentEntry>& queue = g_SequenceManager.m_moments;
    QueueEmptier<SequenceMomentEntry> emptier{queue};
    for (int32_t i = 0; i < queue.count; ++i) {
        const SequenceMomentEntry entry = queue.items[i];
        if (entry.keyframe == nullptr || entry.instance == nullptr) continue;
        CMomentEventKey* key = Keyframe_FirstData(entry.keyframe);
        if (key != nullptr) CallMemberWithSelf(key->FindVariable("event"), entry.instance);
    }
}

void SpriteMessages_DispatchPending() {
    SequenceQueue<SequenceMessageEntry>& queue = g_SequenceManager.m_spriteMessages;
    // Entries a raising event left behind would be delivered again by the next step's dispatch.
    struct EmptyOnUnwind {
        SequenceQueue<SequenceMessageEntry>& queue;
        int32_t exceptions = std::uncaught_exceptions();
        ~EmptyOnUnwind() {
            if (std::uncaught_exceptions() > exceptions) queue.count = 0;
        }
    } emptyOnUnwind{queue};
    DispatchQueue(queue, "sprite event");
}

void SpriteMessages_ClearPending() {
    g_SequenceManager.m_spriteMessages.count = 0;
}
