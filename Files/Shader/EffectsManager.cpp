#include "Files/Shader/EffectsManager.h"

#include <climits>
#include <cstring>
#include <string>

#include "Files/Base/Console.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_String.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/RValue.h"
#include "Files/Instance/GC.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_LayerOps.h"
#include "Files/Room/Room_Live.h"
#include "Files/Room/Room_Main.h"
#include "Files/Shader/EffectDefinition.h"
#include "Files/Variable/Variable_Access.h"
#include "Files/Variable/Variable_Global.h"

EffectsManager g_EffectsManager;

EffectInstance::EffectInstance(QxObjectBase* impl, int32_t id) : QxObjectBase(0, VALUE_UNSET), m_pImpl(impl), m_id(id) {
    m_objectKind = OBJECT_KIND_EFFECT_INSTANCE;
    m_tableIndex = ObjectTable_Add(&g_ObjectTable, this);
    if (g_GCActive) {
        m_generation = GC_GetAllocGeneration();
        GCGeneration_ExtendIndexRange(m_generation, m_tableIndex);
    }
    if (impl != nullptr) GC_WriteBarrier(this, impl);
}

bool EffectInstance::Mark(uint32_t* liveBitmap, int32_t bitmapBits, bool root) {
    if (!QxObjectBase::Mark(liveBitmap, bitmapBits, root)) return false;
    if (m_pImpl != nullptr) GC_MarkObject(m_pImpl, false);
    return true;
}

void EffectInstance::Free(bool /*flag*/) {
    ReleaseWeakRefs();
    FreeVariables(false, nullptr);
    delete this;
}

void EffectInstance::Clear(bool /*flag*/, GCReleaseList* releaseList) {
    FreeVariables(false, releaseList);
    delete this;
}

void EffectInstance::ReleaseWeakRefs() {
    m_pImpl = nullptr;
    QxObjectBase::ReleaseWeakRefs();
}

void EffectsManager::Init() {
    if (m_initialised) return;
    // Layers get effects from the room data or their names only through effect definitions, and none
    // are loaded yet: there is nothing to apply here.
    m_initialised = true;
}

void EffectsManager::Shutdown() {
    ClearAllLayerEffects();
    m_initialised = false;
}

namespace {

// The text of the global "<name>_info", null when there is no such global.
const char* InfoText(const char* name) {
    if (g_GlobalObject == nullptr) return nullptr;
    const std::string infoName = std::string(name) + "_info";
    const int32_t id = Code_Variable_Lookup(infoName.c_str());
    if (id < 0) return nullptr;
    const RValue* slot = g_GlobalObject->FindSlot(id);
    if (slot == nullptr || RValue_Kind(slot) == VALUE_UNSET) return nullptr;
    return QxGetString(slot, 0);
}

bool StartsWith(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

} // namespace

EffectDefinition* EffectsManager::GetDefinition(const char* name) {
    if (name == nullptr) name = "";
    if (EffectDefinition* found = EffectDefinitions_Find(name)) return found;
    auto* definition = static_cast<EffectDefinition*>(QX_CALLOC(sizeof(EffectDefinition)));
    if (const char* info = InfoText(name)) {
        g_MainConsole->Output("Info string found for filter/effect \"%s\":\n%s\n", name, info);
        // Stored before it is read, so that an error unwinding out of the text leaves nothing unowned.
        EffectDefinitions_Insert(name, definition);
        EffectDefinition_ParseJson(definition, info);
        return definition;
    }
    definition->name = QxStrDup(name);
    definition->displayName = QxStrDup(name);
    if (StartsWith(name, "effect_") || StartsWith(name, "_effect_")) {
        definition->kind = EffectKind_Effect;
        definition->implName = QxStrDup(name);
    } else {
        definition->kind = EffectKind_Filter;
        definition->implName = QxStrDup((std::string(name) + "_shader").c_str());
    }
    EffectDefinitions_Insert(name, definition);
    return definition;
}

EffectInstance* EffectsManager::MakeInstance(QxObjectBase* impl) {
    m_lastInstanceId = m_lastInstanceId == INT32_MAX ? 0 : m_lastInstanceId + 1;
    return new EffectInstance(impl, m_lastInstanceId);
}

namespace {

void ClearRoomEffects(CRoom* room) {
    if (room == nullptr) return;
    RValue undefined;
    RValue_SetUndefined(&undefined);
    for (int32_t k = 0; k < room->m_effectLayerCount; ++k) {
        if (CLayer* layer = Layer_FindByID(room, room->m_pEffectLayers[k])) layer->SetEffect(&undefined);
    }
    room->ClearEffectLayers();
}

EffectInstance* InstanceIn(const RValue* value) {
    if (value == nullptr || RValue_Kind(value) != VALUE_OBJECT || value->pObj == nullptr) return nullptr;
    if (value->pObj->m_objectKind != OBJECT_KIND_EFFECT_INSTANCE) return nullptr;
    return static_cast<EffectInstance*>(value->pObj);
}

} // namespace

void EffectsManager::ClearAllLayerEffects() {
    for (int32_t i = 0; i < Room_Count(); ++i) ClearRoomEffects(Room_Get(i));
    for (CRoom* room : LiveRoomTable) ClearRoomEffects(room);
    // A room made current by other means (not from the table) is cleared too.
    ClearRoomEffects(CurrentRoom);
}

void EffectsManager::StepAll(CRoom* room) {
    if (room == nullptr) room = CurrentRoom;
    if (room == nullptr) return;
    for (int32_t k = 0; k < room->m_effectLayerCount; ++k) {
        CLayer* layer = Layer_FindByID(room, room->m_pEffectLayers[k]);
        if (layer == nullptr) continue;
        layer->m_effectEnabled = layer->m_effectToBeEnabled;
        if (!layer->m_effectEnabled || !layer->m_visible) continue;
        EffectInstance* effect = InstanceIn(&layer->m_effect);
        if (effect == nullptr || effect->m_lastStepFrame == m_frameCounter) continue;
        // Marked before the call: a step that raises still counts as this frame's.
        effect->m_lastStepFrame = m_frameCounter;
        if (effect->m_pImpl != nullptr) Struct_CallMethodByName(effect->m_pImpl, "step", 0, nullptr);
    }
    // Filters draw through no pooled temporary surfaces yet, so there are none to sweep.
    m_frameCounter = m_frameCounter == INT32_MAX ? 0 : m_frameCounter + 1;
}

bool Effect_IsInstanceValue(const RValue* value) {
    return InstanceIn(value) != nullptr;
}

QxObjectBase* Effect_GetInstance(const RValue* value) {
    const EffectInstance* instance = InstanceIn(value);
    return instance != nullptr ? instance->m_pImpl : nullptr;
}

void Effect_BroadcastRoomEvent(const char* name, CRoom* room, bool visibleOnly) {
    if (room == nullptr) room = CurrentRoom;
    if (room == nullptr || name == nullptr) return;
    // A method may change the list (layer_set_fx): it is walked by index, re-reading the count.
    for (int32_t k = 0; k < room->m_effectLayerCount; ++k) {
        CLayer* layer = Layer_FindByID(room, room->m_pEffectLayers[k]);
        if (layer == nullptr || (visibleOnly && !layer->m_visible)) continue;
        QxObjectBase* impl = Effect_GetInstance(&layer->m_effect);
        if (impl != nullptr) Struct_CallMethodByName(impl, name, 0, nullptr);
    }
}
