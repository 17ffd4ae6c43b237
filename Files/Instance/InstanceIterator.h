// The instance iterator: the one way a target value (self, other, all, global, an instance id or an
// object index) becomes a sequence of instances, for with-blocks, targeted variable access and the
// builtins. Main thread only.
//
// Calling pattern: Begin; then repeatedly Get, stop on null, Next, and only then use what Get gave,
// so that the use may destroy the instance, deactivate it, change its object or make new instances.
// The iterator filters nothing: callers skip the flags they must (with-blocks take only instances
// that TakesPartInWith; every other caller skips INSTANCE_INACTIVE_MASK, 0x100003).
//
// By target:
//   -5 the global object; -1 self; -2 other (each may be absent: nothing);
//   -3 the current room's active list in order (deactivated ones included); nothing without a room;
//   100000 and up the instance with that id whatever its flags (nothing when there is none);
//   any other value (-4 and values below -5 among them) the object with that index, nothing when
//   there is none: first its with-children list (its own instances and its descendants', in the
//   order they were added), then the instances on the object-change list whose object (the one they
//   are changing into) is the object or a descendant, then the instances on the activation-change
//   list still on the room's deactivated list (being reactivated) of such an object, and, with
//   include deactivated only, the room's deactivated instances of such an object.
#pragma once

#include <cstdint>

class CInstance;
class QxObjectBase;
struct CObjectInstanceNode;

// The special targets; 0..99,999 is an object index, TARGET_INSTANCE_ID_BASE and up an instance id.
constexpr int32_t TARGET_SELF = -1;
constexpr int32_t TARGET_OTHER = -2;
constexpr int32_t TARGET_ALL = -3;
constexpr int32_t TARGET_NOONE = -4;
constexpr int32_t TARGET_GLOBAL = -5;
constexpr int32_t TARGET_INSTANCE_ID_BASE = 100000;

constexpr int32_t INSTANCE_ITERATOR_ROOM = -2;
constexpr int32_t INSTANCE_ITERATOR_SINGLE = -1;
constexpr int32_t INSTANCE_ITERATOR_OBJECT_LIST = 0;
constexpr int32_t INSTANCE_ITERATOR_OBJECT_CHANGES = 1;
constexpr int32_t INSTANCE_ITERATOR_ACTIVATION_CHANGES = 2;
constexpr int32_t INSTANCE_ITERATOR_INACTIVE = 3;

// A small record on the caller's stack.
struct InstanceIterator {
    const CObjectInstanceNode* listCursor; // the object's with-children list
    CInstance* roomCursor;                 // the room's active list (target all)
    CInstance* inactiveCursor;             // the room's deactivated list
    int32_t objectIndex;                   // the object of an object target
    QxObjectBase* single;                  // the one object of a self, other, global or id target
    int32_t target;
    int32_t mode; // INSTANCE_ITERATOR_*
    int32_t position; // into the object-change or activation-change list
    bool includeDeactivated;
    bool inactiveStarted; // the deactivated list's walk has begun
};

void InstanceIterator_Begin(InstanceIterator* it, int32_t target, QxObjectBase* self, QxObjectBase* other,
                            bool includeDeactivated);
// The current instance (a struct for self, other or global), first moving on to the next match where
// the mode scans a list; null once the iteration is over.
QxObjectBase* InstanceIterator_Get(InstanceIterator* it);
// Steps past the current instance.
void InstanceIterator_Next(InstanceIterator* it);
