/*
 * Turns effect names into running effect objects, hangs them on room layers and drives them until
 * the game ends. CreateEffect gets a definition, builds a filter host or runs a constructor
 * script, wraps the result in an EffectInstance and writes the defaults; ApplyLayerEffect stores
 * that object in a layer, lists the layer in its room and lays the room's values over the
 * defaults. The frame step and the room events walk that list of layer ids to reach each
 * implementation. Init must run before a script effect is created, because its constructor runs
 * with the root instance as self.
 */
#include "Files/Shader/EffectsManager.h"

#include <climits>
#include <cstring>
#include <string>

#include "Files/Base/Console.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/JS_Construct.h"
#include "Files/Value/Code_String.h"
#include "Files/Code/Code_StructMembers.h"
#include "Files/Value/Code_Variable.h"
#include "Files/Value/RValue.h"
#include "Files/Value/CScriptRef.h"
#include "Files/Value/GC.h"
#include "Files/Instance/Instance.h"
#include "Files/Object/Object_Table.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Room/Room_LayerOps.h"
#include "Files/Room/Room_Live.h"
#include "Files/Room/Room_Main.h"
#include "Files/Script/Script_Main.h"
#include "Files/Shader/EffectDefinition.h"
#include "Files/Shader/FilterHost.h"
#include "Files/Shader/Shader_Asset.h"
#include "Files/Shader/Shader_Select.h"
#include "Files/Value/CScriptRef.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/Code_Variable.h"
#include "Files/Value/GC.h"
#include "Files/Value/JS_Object.h"
#include "Files/Value/RValue.h"
#include "Files/Variable/Variable_Global.h"

EffectsManager g_EffectsManager;

namespace {

bool StartsWith(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

bool IsEffectLayerName(const char* name) {
    return StartsWith(name, "effect_") || StartsWith(name, "filter_");
}

// "@@Dispose@@" of an effect's struct: its own "cleanup" method, when it has one.
void DisposeScriptEffect(RValue& /*result*/, CInstance* self, CInstance* /*other*/, int32_t /*argc*/,
                         RValue* /*args*/) {
    Struct_CallMethodByName(reinterpret_cast<QxObjectBase*>(self), "cleanup", 0, nullptr);
}

constexpr int32_t kEffectMemberFlags = 7; // enumerable, configurable, writable

} // namespace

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
    // The implementation is a plain field, not a script variable, so it needs marking here. The
    // definition is not marked because it belongs to the definitions map, not to the collector.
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
    // With the pointer gone the parameter methods do nothing and StepAll skips the call.
    m_pImpl = nullptr;
    QxObjectBase::ReleaseWeakRefs();
}

void EffectsManager::Init() {
    if (m_initialised) return;
    if (m_pRoot != nullptr) ReleaseRoot();
    m_pRoot = new CInstance(0.0f, 0.0f, 0, g_InternalObjectIndex, false);
    GC_AddRoot(m_pRoot);
    for (int32_t i = 0; i < Room_Count(); ++i) {
        CRoom* room = Room_Get(i);
        if (room == nullptr) continue;
        for (CLayer* layer = room->m_pLayerFirst; layer != nullptr; layer = layer->m_pNext) {
            // A layer named "filter_tint" asks for "_filter_tint", which by default is a filter
            // running the shader "_filter_tint_shader".
            if (layer->m_pEffectInfo == nullptr && layer->m_pName != nullptr &&
                IsEffectLayerName(layer->m_pName))
                GetDefinition(("_" + std::string(layer->m_pName)).c_str());
            ApplyLayerEffect(room, layer);
        }
    }
    // Set last: when an error unwinds out of a constructor script, the flag stays false, and the
    // next Init replaces the root and goes over the rooms again.
    m_initialised = true;
}

void EffectsManager::ReleaseRoot() {
    CInstance* root = m_pRoot;
    m_pRoot = nullptr;
    GC_RemoveRoot(root);
    // While the collector runs it frees the instance once nothing roots it.
    if (!g_GCActive) delete root;
}

void EffectsManager::Shutdown() {
    ClearAllLayerEffects();
    if (m_pRoot != nullptr) ReleaseRoot();
    FreeTempSurfaces();
    // The frame counter and the last instance id are not reset, so ids go on counting after a
    // restart.
    m_initialised = false;
}

EffectInstance* EffectsManager::MakeInstance(QxObjectBase* impl, EffectDefinition* definition) {
    // Ids start at 1, as the counter is raised before use. The test comes before the addition
    // because signed overflow is undefined; after a wrap ids can repeat.
    m_lastInstanceId = m_lastInstanceId == INT32_MAX ? 0 : m_lastInstanceId + 1;
    auto* instance = new EffectInstance(impl, m_lastInstanceId);
    instance->m_pDefinition = definition;
    return instance;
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

} // namespace

EffectDefinition* EffectsManager::GetDefinition(const char* name) {
    if (name == nullptr) name = "";
    if (EffectDefinition* found = EffectDefinitions_Find(name)) return found;
    auto* definition = static_cast<EffectDefinition*>(QX_CALLOC(sizeof(EffectDefinition)));
    if (const char* info = InfoText(name)) {
        g_MainConsole->Output("Info string found for filter/effect \"%s\":\n%s\n", name, info);
        // Stored before it is read, so that an error unwinding out of the text leaves nothing unowned.
        EffectDefinitions_Insert(name, definition);
        // After an error the name keeps the partly read definition, and later calls return it
        // without reading the text again. A root that is not an object leaves the kind at
        // EffectKind_None, for which CreateEffect returns null.
        EffectDefinition_ParseJson(definition, info);
        return definition;
    }
    // The fields are separate copies, even where the texts are equal, because each is owned and
    // freed on its own.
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

namespace {

void ClearRoomEffects(CRoom* room) {
    if (room == nullptr) return;
    RValue undefined;
    RValue_SetUndefined(&undefined);
    for (int32_t k = 0; k < room->m_effectLayerCount; ++k) {
        // The ids may name layers that are gone; those are skipped. The list is emptied only after
        // the walk that needs it.
        if (CLayer* layer = Layer_FindByID(room, room->m_pEffectLayers[k])) layer->SetEffect(&undefined);
    }
    room->ClearEffectLayers();
}

EffectInstance* InstanceIn(const RValue* value) {
    if (value == nullptr || RValue_Kind(value) != VALUE_OBJECT || value->pObj == nullptr) return nullptr;
    // The object kind is what makes the cast below valid. The instance returned may still have a
    // null implementation.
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

EffectInstance* EffectsManager::CreateEffect(const char* name) {
    if (name == nullptr) return nullptr;
    EffectDefinition* definition = GetDefinition(name);
    QxObjectBase* impl = nullptr;
    if (definition->kind == EffectKind_Filter) {
        const int32_t shader = Shader_Find(definition->implName);
        if (shader < 0) return nullptr;
        impl = new FilterHost(Shader_Get(shader), definition);
    } else if (definition->kind == EffectKind_Effect) {
        const int32_t script = Script_Find(definition->implName);
        if (script < 0) return nullptr;
        RValue made, argument;
        RValue_SetUndefined(&made);
        RValueRelease release(&made);
        RValue_SetInt32(&argument, script);
        F_JSNewMVLObject(made, m_pRoot, nullptr, 1, &argument);
        // A struct that cannot take new members is refused, because the dispose method, the
        // parameters and the single-layer flag are all added to it below.
        if (RValue_Kind(&made) != VALUE_OBJECT || made.pObj == nullptr || !made.pObj->IsExtensible())
            return nullptr;
        impl = made.pObj;
        impl->AddObject("@@Dispose@@", JS_NewNativeFunction(DisposeScriptEffect, 0, false),
                        kEffectMemberFlags);
    } else {
        return nullptr;
    }
    EffectInstance* effect = MakeInstance(impl, definition);
    for (int32_t k = 0; k < definition->paramCount; ++k) {
        const EffectParameterDef& p = definition->params[k];
        // Defaults overwrite what the constructor script put in the same variables; a parameter
        // without defaults passes null here and keeps the script's value. An array size of 3 with
        // 2 elements gives 6 values in one flat array.
        effect->SetParameterData(p.name, p.type, EffectParameter_ValueCount(&p), p.defaults);
    }
    impl->AddInt("mvAffectsSingleLayerOnly", 0, kEffectMemberFlags);
    return effect;
}

void EffectsManager::ApplyLayerEffect(CRoom* room, CLayer* layer) {
    if (room == nullptr || layer == nullptr) return;
    const LayerEffectInfo* info = layer->m_pEffectInfo;
    EffectInstance* effect = nullptr;
    // With a description the effect is made even if the layer holds one already; the name alone
    // counts only while the layer's value is undefined.
    if (info != nullptr) {
        effect = CreateEffect(info->name);
    } else if (layer->m_pName != nullptr && IsEffectLayerName(layer->m_pName) &&
               RValue_Kind(&layer->m_effect) == VALUE_UNDEFINED) {
        effect = CreateEffect(("_" + std::string(layer->m_pName)).c_str());
    }
    if (effect == nullptr) return;
    RValue value;
    value.pObj = effect;
    value.flags = 0;
    value.kind = VALUE_OBJECT;
    // Stored first, so that the layer holds the effect while the room's values are written; a
    // parameter the room data leaves out keeps its default.
    layer->SetEffect(&value);
    room->AddEffectLayer(layer->m_id);
    if (info != nullptr) {
        for (int32_t k = 0; k < info->paramCount; ++k) {
            const LayerEffectParam& p = info->params[k];
            effect->SetParameterData(p.name, p.type, p.count, p.values);
        }
    }
    // A layer known only by its name gets 0, so a filter on it works on the whole target, not on
    // the layer alone.
    if (effect->m_pImpl != nullptr)
        effect->m_pImpl->AddInt("mvAffectsSingleLayerOnly", info != nullptr && info->singleLayerOnly ? 1 : 0,
                                kEffectMemberFlags);
}

void EffectsManager::StepAll(CRoom* room) {
    if (room == nullptr) room = CurrentRoom;
    if (room == nullptr) return;
    for (int32_t k = 0; k < room->m_effectLayerCount; ++k) {
        CLayer* layer = Layer_FindByID(room, room->m_pEffectLayers[k]);
        if (layer == nullptr) continue;
        // Taken before the tests, so hidden layers and layers without an effect also get their
        // requested flag.
        layer->m_effectEnabled = layer->m_effectToBeEnabled;
        if (!layer->m_effectEnabled || !layer->m_visible) continue;
        EffectInstance* effect = InstanceIn(&layer->m_effect);
        // The stamp starts at -1 and the counter stays at 0 or above, so a new effect is never
        // taken for one already stepped.
        if (effect == nullptr || effect->m_lastStepFrame == m_frameCounter) continue;
        // Marked before the call: a step that raises still counts as this frame's.
        effect->m_lastStepFrame = m_frameCounter;
        if (effect->m_pImpl != nullptr) Struct_CallMethodByName(effect->m_pImpl, "step", 0, nullptr);
    }
    SweepTempSurfaces();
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
        // Unlike in StepAll, the enabled flag is not consulted, and an effect shared by two layers
        // is called twice.
        if (layer == nullptr || (visibleOnly && !layer->m_visible)) continue;
        QxObjectBase* impl = Effect_GetInstance(&layer->m_effect);
        if (impl != nullptr) Struct_CallMethodByName(impl, name, 0, nullptr);
    }
}

void Effects_InstallRoomDrawCalls() {
    // Only three entries are filled; getEventContext, which a FilterHost needs before it draws,
    // has to be set elsewhere.
    RoomDrawCalls& calls = g_RoomDrawCalls;
    calls.layerEffect = &Effect_GetInstance;
    calls.setLayerShader = &Shader_Set;
    calls.resetShader = &Shader_Reset;
}
