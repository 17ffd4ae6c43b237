// Layer effects at run time: the effect objects that scripts see (EffectInstance, object kind 22,
// wrapping the implementation struct that does the work), the manager that starts and ends with the
// game, and the notifications that room start and room end send to the effects of a room's layers.
//
// No effect definitions are loaded yet, so nothing creates effects from the room data or layer names:
// a layer holds an effect only when one is stored in it. Main thread only.
#pragma once

#include <cstdint>

#include "Files/Instance/QxObjectBase.h"

class CRoom;
struct EffectDefinition;
struct RValue;

constexpr int32_t OBJECT_KIND_EFFECT_INSTANCE = 22;

// An effect object: the implementation it wraps (a struct whose members "step", "layer_begin",
// "layer_end", "room_start" and "room_end" the runner calls), its id and the frame it last stepped in.
class EffectInstance : public QxObjectBase {
public:
    // Registered in the object table (with the allocation generation while the collector is on).
    // The implementation is stored through the collector's write barrier.
    EffectInstance(QxObjectBase* impl, int32_t id);
    // The base traversal; when that marked the object, the implementation is queued too.
    bool Mark(uint32_t* liveBitmap, int32_t bitmapBits, bool root) override;
    // Never pooled: both end by deleting the object.
    void Free(bool flag) override;
    void Clear(bool flag, GCReleaseList* releaseList) override;
    // Forgets the implementation, then the base's weak references.
    void ReleaseWeakRefs() override;

    QxObjectBase* m_pImpl;
    int32_t m_id;
    int32_t m_lastStepFrame = -1;
};

class EffectsManager {
public:
    // Game start; nothing when already initialised.
    void Init();
    // Game end: every layer effect is cleared (ClearAllLayerEffects) and a later Init runs again.
    void Shutdown();
    // The frame's effects step, before the sequences are evaluated, in the given room (the current room
    // when null; nothing without one): each layer of the effect-layer list takes its requested enabled
    // flag (so a switch made by a script counts from this step on); an enabled, visible layer holding
    // an effect object calls its implementation's "step" method, once per frame however many layers
    // share the effect. Then the frame counter advances (wrapping from INT32_MAX to 0).
    void StepAll(CRoom* room);
    // The definition of an effect type, never null: the stored one; else one parsed from the text of
    // the global variable named after the type with "_info" behind it (printed first; its errors
    // unwind like any script error); else a default made from the name: "effect_..." and
    // "_effect_..." name effects built by the script of that name, anything else a filter running
    // the shader named after it with "_shader" behind it. New definitions are kept in the map.
    EffectDefinition* GetDefinition(const char* name);
    // Wraps an implementation in a new effect object with the next id (wrapping from INT32_MAX to 0).
    EffectInstance* MakeInstance(QxObjectBase* impl);
    // For every room asset and live room: each layer of its effect-layer list loses its effect value,
    // and the list is emptied.
    void ClearAllLayerEffects();

    bool m_initialised = false;
    int32_t m_frameCounter = 0;
    int32_t m_lastInstanceId = 0;
};

extern EffectsManager g_EffectsManager;

// True when the value is an object of object kind 22.
bool Effect_IsInstanceValue(const RValue* value);
// The implementation of the effect object in the value; null when the value holds none.
QxObjectBase* Effect_GetInstance(const RValue* value);
// Calls the method of that name, with no arguments, on the implementation of every effect held by a
// layer of the room's effect-layer list (the current room when room is null); missing layers, and
// with visibleOnly invisible ones, are skipped, as are implementations without such a method.
void Effect_BroadcastRoomEvent(const char* name, CRoom* room, bool visibleOnly);
