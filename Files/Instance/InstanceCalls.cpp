/*
 * Forwards queries about rooms, objects, sprites and draw depth through one global table of
 * function pointers, and answers with a fixed default while the matching entry is null. Each
 * wrapper tests its own entry on every call, so a partly filled table works and a newly set entry
 * takes effect at the next call. The sprite refresh at the end builds on the two list-head
 * wrappers and only marks instances, leaving the boxes to be recomputed later.
 */
#include "Files/Instance/InstanceCalls.h"

#include "Files/Instance/Instance.h"

InstanceCalls g_InstanceCalls = {};

CInstance* Instance_FirstActive() {
    return g_InstanceCalls.firstActive != nullptr ? g_InstanceCalls.firstActive() : nullptr;
}

void Instance_ForEachOfObject(int32_t objectIndex, void (*visit)(CInstance* instance, void* context),
                              void* context) {
    if (g_InstanceCalls.forEachOfObject != nullptr)
        g_InstanceCalls.forEachOfObject(objectIndex, visit, context);
}

bool Instance_IsOfObject(const CInstance* instance, int32_t objectIndex) {
    if (g_InstanceCalls.isOfObject != nullptr) return g_InstanceCalls.isOfObject(instance, objectIndex);
    // Compares the index alone, so inheritance does not count here, and reads through instance,
    // which must not be null.
    return instance->m_objectIndex == objectIndex;
}

const char* Instance_ObjectName(int32_t objectIndex) {
    return g_InstanceCalls.objectName != nullptr ? g_InstanceCalls.objectName(objectIndex) : "<undefined>";
}

// With a null entry the && stops before the call and out stays unwritten, so test the result
// before reading it.
bool Instance_SpriteShape(int32_t spriteIndex, InstanceSpriteShape* out) {
    return g_InstanceCalls.spriteShape != nullptr && g_InstanceCalls.spriteShape(spriteIndex, out);
}

bool Instance_RoomExists() {
    return g_InstanceCalls.roomExists != nullptr && g_InstanceCalls.roomExists();
}

CInstance* Instance_FirstActiveOfObject(int32_t objectIndex) {
    return g_InstanceCalls.firstActiveOfObject != nullptr ? g_InstanceCalls.firstActiveOfObject(objectIndex)
                                                          : nullptr;
}

CInstance* Instance_FirstActiveOfHeir(int32_t objectIndex) {
    return g_InstanceCalls.firstActiveOfHeir != nullptr ? g_InstanceCalls.firstActiveOfHeir(objectIndex)
                                                        : nullptr;
}

bool Instance_ObjectInfo(int32_t objectIndex, InstanceObjectInfo* out) {
    return g_InstanceCalls.objectInfo != nullptr && g_InstanceCalls.objectInfo(objectIndex, out);
}

bool Instance_RoomCollectorRoots(QxObjectBase* instances[3]) {
    return g_InstanceCalls.roomCollectorRoots != nullptr && g_InstanceCalls.roomCollectorRoots(instances);
}

float Instance_DrawDepth() {
    return g_InstanceCalls.drawDepth != nullptr ? g_InstanceCalls.drawDepth() : 0.0f;
}

bool Instance_ObjectWithChildren(int32_t objectIndex, const CObjectInstanceList** out) {
    return g_InstanceCalls.objectWithChildren != nullptr && g_InstanceCalls.objectWithChildren(objectIndex, out);
}

CInstance* Instance_FirstInactive() {
    return g_InstanceCalls.firstInactive != nullptr ? g_InstanceCalls.firstInactive() : nullptr;
}

bool Instance_ObjectIsOrInherits(int32_t objectIndex, int32_t target) {
    if (g_InstanceCalls.objectIsOrInherits != nullptr)
        return g_InstanceCalls.objectIsOrInherits(objectIndex, target);
    // With no parent links to follow, only an exact match counts: 5 against 5 is true, 5 against 3
    // is false.
    return objectIndex == target;
}

bool Instance_SequenceFrameHead(int32_t spriteIndex, float frame, float* head) {
    return g_InstanceCalls.sequenceFrameHead != nullptr && g_InstanceCalls.sequenceFrameHead(spriteIndex, frame, head);
}

namespace {

// Marks the instances from first on (through m_pRoomNext) whose collision sprite is sprite.
void MarkInstancesCollidingWithSprite(CInstance* first, int32_t sprite) {
    for (CInstance* instance = first; instance != nullptr;) {
        // The next link is read first: nothing here unlinks, but the walk stays safe if that changes.
        CInstance* next = instance->m_pRoomNext;
        // An instance that draws this sprite but collides through a different mask is left
        // unmarked.
        if (instance->MaskSpriteIndex() == sprite) instance->MarkMoved();
        instance = next;
    }
}

} // namespace

void Instances_RefreshBBoxForSprite(int32_t sprite) {
    // Both lists are walked because a deactivated instance left unmarked could return with a box
    // from the old shape.
    MarkInstancesCollidingWithSprite(Instance_FirstActive(), sprite);
    MarkInstancesCollidingWithSprite(Instance_FirstInactive(), sprite);
}
