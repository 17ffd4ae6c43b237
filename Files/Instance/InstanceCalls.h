// What the object runtime, the virtual machine and the variable access read of the room, object and
// sprite tables and of the renderer, which live above them: the current room's active instances, an
// object's instances and its family, object names and flags, sprite shapes, the collector's room roots
// and the current draw depth. The runtime installs its own routines once at start-up
// (InstanceCalls_InstallRuntime, Files/Run/Run_Hooks.h). A null entry reads as a runner that has no
// such table: no current room, no objects, no sprites, no room roots, draw depth 0. The Instance*
// functions below are what callers
// use; they do that. Main thread only.
#pragma once

#include <cstdint>

class CInstance;
class QxObjectBase;
struct CObjectInstanceList;

// The part of a sprite that an instance's bounding box and image count need.
struct InstanceSpriteShape {
    int32_t width;
    int32_t height;
    int32_t xOrigin;
    int32_t yOrigin;
    int32_t frameCount;
    float playbackSpeed;       // the sprite's playback speed
    bool playbackPerGameFrame; // the speed counts frames per game frame (else per second)
};

// What variable access needs of an object.
struct InstanceObjectInfo {
    const char* name; // may be null
    bool managed;     // its instances belong to a rollback session
    uint32_t flags;   // the object's flag word (collision participation among them)
};

struct InstanceCalls {
    // The first instance of the current room's active list (the list goes on through m_pRoomNext);
    // null without a current room.
    CInstance* (*firstActive)();
    // visit(instance, context) for every instance in the object's instance list, in list order;
    // nothing for an index that names no object. The successor is taken before each visit, so a visit
    // may take its instance off the list.
    void (*forEachOfObject)(int32_t objectIndex, void (*visit)(CInstance* instance, void* context),
                            void* context);
    // True when the instance's object is objectIndex or inherits from it.
    bool (*isOfObject)(const CInstance* instance, int32_t objectIndex);
    // The object's name, "<undefined>" for an index that names no object.
    const char* (*objectName)(int32_t objectIndex);
    // The sprite's shape; false when the index names no sprite.
    bool (*spriteShape)(int32_t spriteIndex, InstanceSpriteShape* out);
    // Whether there is a current room (its active list may be empty).
    bool (*roomExists)();
    // The first active instance in the object's own instance list; null for an index that names no
    // object.
    CInstance* (*firstActiveOfObject)(int32_t objectIndex);
    // The first active instance of the first object, in the object table's order, that inherits from
    // objectIndex (the object itself left out) and has one; null when none has.
    CInstance* (*firstActiveOfHeir)(int32_t objectIndex);
    // The instance's object (the one it is linked to, else the one of its object index); false without.
    bool (*objectOf)(const CInstance* instance, InstanceObjectInfo* out);
    // The object of that index; false for an index that names no object.
    bool (*objectInfo)(int32_t objectIndex, InstanceObjectInfo* out);
    // While a room is current: stores the room's runner-owned instances that the collector keeps as
    // roots (null for each that does not exist) and returns true; false without a current room.
    bool (*roomCollectorRoots)(QxObjectBase* instances[3]);
    // The renderer's current draw depth.
    float (*drawDepth)();
    // The object's with-children list (its own instances and its descendants', in the order they
    // were added); false for an index that names no object.
    bool (*objectWithChildren)(int32_t objectIndex, const CObjectInstanceList** out);
    // The first instance of the current room's deactivated list (it goes on through m_pRoomNext);
    // null without a current room.
    CInstance* (*firstInactive)();
    // True when the object of that index is target or inherits from it.
    bool (*objectIsOrInherits)(int32_t objectIndex, int32_t target);
    // When the sprite's frames come from a sequence whose sprite-frames track has keys: the head
    // position that shows image `frame` (wrapped into the keys), and true; else false.
    bool (*sequenceFrameHead)(int32_t spriteIndex, float frame, float* head);
};
extern InstanceCalls g_InstanceCalls;

// The calls, or what a runner without rooms, objects and sprites answers.
CInstance* Instance_FirstActive();
void Instance_ForEachOfObject(int32_t objectIndex, void (*visit)(CInstance* instance, void* context),
                              void* context);
// Without the object table: whether the instance's own object index is objectIndex.
bool Instance_IsOfObject(const CInstance* instance, int32_t objectIndex);
const char* Instance_ObjectName(int32_t objectIndex);
bool Instance_SpriteShape(int32_t spriteIndex, InstanceSpriteShape* out);
bool Instance_RoomExists();
CInstance* Instance_FirstActiveOfObject(int32_t objectIndex);
CInstance* Instance_FirstActiveOfHeir(int32_t objectIndex);
// (Inline: every move of an instance asks it, MarkCollisionDirty.)
inline bool Instance_ObjectOf(const CInstance* instance, InstanceObjectInfo* out) {
    return g_InstanceCalls.objectOf != nullptr && g_InstanceCalls.objectOf(instance, out);
}
bool Instance_ObjectInfo(int32_t objectIndex, InstanceObjectInfo* out);
bool Instance_RoomCollectorRoots(QxObjectBase* instances[3]);
// Without the renderer: 0, the depth before anything sets it.
float Instance_DrawDepth();
// Without the object table: false (no object), null (no room), and whether the indices are equal.
bool Instance_ObjectWithChildren(int32_t objectIndex, const CObjectInstanceList** out);
CInstance* Instance_FirstInactive();
bool Instance_ObjectIsOrInherits(int32_t objectIndex, int32_t target);
// Without sequences: false.
bool Instance_SequenceFrameHead(int32_t spriteIndex, float frame, float* head);

// After a change to a sprite's images, origin or box: marks the bounding box of every active and
// deactivated instance of the current room whose collision sprite (its mask, else its sprite) is
// sprite for recomputation before its next collision test; nothing without a current room.
void Instances_RefreshBBoxForSprite(int32_t sprite);
