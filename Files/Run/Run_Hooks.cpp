#include "Files/Run/Run_Hooks.h"

#include <cstdio>

#include "Files/Code/Code_Runtime.h"
#include "Files/Code/Error.h"
#include "Files/Debug/InputQuery.h"
#include "Files/Function/Function_Asset.h"
#include "Files/Function/Function_Builtins.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics.h"
#include "Files/IO/IO_Events.h"
#include "Files/IO/IO_Main.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/InstanceCalls.h"
#include "Files/Object/Object.h"
#include "Files/Object/Object_Table.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Table.h"
#include "Files/Run/Run_Event.h"
#include "Files/Run/Run_Passes.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/TimeLine/TimeLine_Table.h"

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

// An instance not yet linked to its object (a pending relink) finds it by its object index; without
// such an object only that index itself matches.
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

void DescribeEvent(ErrorEventPlace* place) {
    const EventContext& ec = g_EventContext;
    place->actionIndex = ec.actionIndex;
    if (ec.type == EVENT_TYPE_TIMELINE) {
        place->kind = ERROR_EVENT_TIMELINE;
        place->step = ec.subtype;
        place->name = TimeLine_GetName(ec.objectIndex);
    } else if (ec.type == EVENT_TYPE_ROOM_CREATION) {
        place->kind = ERROR_EVENT_ROOM_CREATION;
        place->name = Room_GetName(ec.roomIndex);
    } else {
        place->kind = ERROR_EVENT_OBJECT;
        // The description lives in a shared buffer: copy it before the object's name is looked up.
        snprintf(place->description, sizeof place->description, "%s",
                 Event_GetDescription(ec.type, ec.subtype));
        place->name = Object_GetName(ec.objectIndex);
    }
}

bool ShowErrorDialog(const char* text, bool ignoreAllowed) {
    ErrorDialog_SetText(&g_ErrorDialog, text, ignoreAllowed);
    return ErrorDialog_Show(&g_ErrorDialog);
}

} // namespace

void InstanceCalls_InstallRuntime() {
    g_InstanceCalls = {&FirstActive, &ForEachOfObject, &IsOfObject, &Object_GetName, &SpriteShape};
}

void ErrorCalls_InstallRuntime() {
    g_ErrorCalls = {&DescribeEvent, &Graphics::BeforeModalDialog, &IO_Clear, &ShowErrorDialog, nullptr};
}

void LibraryCalls_InstallRuntime() {
    g_LibraryCalls = {&Asset_FindByName, &Asset_GetName, &Builtins_InitHook};
}

void IOEventCalls_InstallRuntime() {
    g_IOEventCalls = {&Run_RaiseEventInPass};
}

void Run_InstallHooks() {
    InstanceCalls_InstallRuntime();
    ErrorCalls_InstallRuntime();
    LibraryCalls_InstallRuntime();
    IOEventCalls_InstallRuntime();
}
