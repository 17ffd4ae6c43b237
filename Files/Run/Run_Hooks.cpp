#include "Files/Run/Run_Hooks.h"

#include "Files/Instance/Instance.h"
#include "Files/Instance/InstanceCalls.h"
#include "Files/Object/Object.h"
#include "Files/Object/Object_Table.h"
#include "Files/Room/Room.h"
#include "Files/Sprite/Sprite_Main.h"

namespace {

CInstance* FirstActive() {
    return g_CurrentRoom != nullptr ? g_CurrentRoom->m_pActiveFirst : nullptr;
}

void ForEachOfObject(int32_t objectIndex, void (*visit)(CInstance* instance, void* context), void* context) {
    const CObject* object = Object_Get(objectIndex);
    if (object == nullptr) return;
    for (const CObjectInstanceNode* n = object->m_pInstances; n != nullptr; n = n->m_pNext)
        visit(n->m_pInstance, context);
}

// An instance not linked to its object yet (a pending relink) is matched through its object index.
bool IsOfObject(const CInstance* instance, int32_t objectIndex) {
    const CObject* object =
        instance->m_pObject != nullptr ? instance->m_pObject : Object_Get(instance->m_objectIndex);
    return object != nullptr ? object->IsOrInheritsFrom(objectIndex) : instance->m_objectIndex == objectIndex;
}

bool SpriteShape(int32_t spriteIndex, InstanceSpriteShape* out) {
    const CSprite* sprite = Sprite_Get(spriteIndex);
    if (sprite == nullptr) return false;
    *out = {sprite->m_width, sprite->m_height, sprite->m_xOrigin, sprite->m_yOrigin, sprite->m_frameCount};
    return true;
}

} // namespace

void InstanceCalls_InstallRuntime() {
    g_InstanceCalls = {&FirstActive, &ForEachOfObject, &IsOfObject, &Object_GetName, &SpriteShape};
}

void Run_InstallHooks() {
    InstanceCalls_InstallRuntime();
}
