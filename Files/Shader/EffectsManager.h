// Layer effects at run time: the effect objects that scripts see (EffectInstance, object kind 22,
// wrapping the implementation struct that does the work: a FilterHost for a filter, the struct an
// effect's constructor script returns for an effect), the manager that starts and ends with the game
// and gives room layers the effects their room data describes or their names ask for, the per-frame
// step, the notifications that room start and room end send to the effects of a room's layers, and
// the pool of temporary surfaces that filters draw through. Main thread only.
#pragma once

#include <cstdint>

#include "Files/Value/QxObjectBase.h"

class CInstance;
class CLayer;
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

    // The implementation's variable of a parameter the definition names (made when absent); null for
    // another name or without implementation or definition.
    RValue* GetParameter(const char* name);
    // A new struct of class "EffectParameterObject" holding a copy of each parameter's value; null
    // without implementation or parameters.
    QxObjectBase* GetParameters();
    // result becomes a new array of the parameter names in definition order; untouched without
    // implementation or parameters.
    void GetParameterNames(RValue* result);
    // Copies the value into the parameter's variable; false for a name the definition lacks.
    bool SetParameter(const char* name, const RValue* value);
    // Copies every parameter the struct holds with a set value; false without implementation,
    // definition, struct or parameters.
    bool SetParameters(QxObjectBase* values);
    // Writes raw data (count elements laid out as the type says: float32, int32, a byte per bool, a
    // sprite-name text pointer per sampler) into the implementation's variable of that name: one
    // value below a count of 2 (a real, an int32, an int32 0 or 1, a sprite index or -1), else an
    // array; another type leaves one value undefined, or gives count zeros. Nothing when name, data
    // or implementation is missing.
    void SetParameterData(const char* name, int32_t type, int32_t count, const void* data);
    // The implementation's variable of that name when it is set, else null.
    RValue* GetSingleLayer(const char* variableName);

    QxObjectBase* m_pImpl;
    EffectDefinition* m_pDefinition = nullptr;
    int32_t m_id;
    int32_t m_lastStepFrame = -1;
};

// One pooled temporary surface.
struct TempSurfaceEntry {
    int32_t width;
    int32_t height;
    int32_t surface;
    int32_t releasedAt; // the frame counter at the last release, -1 while never released
    bool inUse;
};

class EffectsManager {
public:
    // Game start; nothing when already initialised. Makes the collector-rooted instance that effect
    // constructors run with as self, then gives every room's layers their effects (ApplyLayerEffect;
    // a layer named "effect_..." or "filter_..." without a description has the definition of "_" and
    // its name made first).
    void Init();
    // Game end: every layer effect is cleared (ClearAllLayerEffects), the root is let go, every pooled
    // surface is freed, and a later Init runs again.
    void Shutdown();
    // A new effect object of the named type with its parameters' defaults and
    // "mvAffectsSingleLayerOnly" 0 in its implementation; null when the name is null, the type's
    // shader or constructor script is missing, the constructor returns no struct, or the type
    // creates nothing.
    EffectInstance* CreateEffect(const char* name);
    // A layer with an effect description gets an effect of that type with the described parameters
    // and single-layer flag; one without, named "effect_..." or "filter_..." and holding no effect,
    // gets the effect "_" + its name. Either is stored in the layer and listed in the room's
    // effect-layer list; a failed creation leaves the layer without an effect.
    void ApplyLayerEffect(CRoom* room, CLayer* layer);
    // The frame's effects step, before the sequences are evaluated, in the given room (the current room
    // when null; nothing without one): each layer of the effect-layer list takes its requested enabled
    // flag (so a switch made by a script counts from this step on); an enabled, visible layer holding
    // an effect object calls its implementation's "step" method, once per frame however many layers
    // share the effect. Then the temporary surfaces are swept and the frame counter advances (wrapping
    // from INT32_MAX to 0).
    void StepAll(CRoom* room);

    // A pooled w x h surface not in use that still exists, else a new one (RGBA, 8 bits a channel);
    // either is in use until released.
    int32_t AcquireTempSurface(int32_t width, int32_t height);
    // Every entry in use with that surface becomes free as of this frame; one not in use prints
    // "Trying to release temp surface <id> which isn't in use".
    void ReleaseTempSurface(int32_t surface);
    // Frees the surfaces of entries released two or more frames ago and not taken again, and drops
    // entries whose surface was destroyed elsewhere. Run by StepAll before the counter advances.
    void SweepTempSurfaces();
    // Frees every pooled surface and the pool.
    void FreeTempSurfaces();
    // The definition of an effect type, never null: the stored one; else one parsed from the text of
    // the global variable named after the type with "_info" behind it (printed first; its errors
    // unwind like any script error); else a default made from the name: "effect_..." and
    // "_effect_..." name effects built by the script of that name, anything else a filter running
    // the shader named after it with "_shader" behind it. New definitions are kept in the map.
    EffectDefinition* GetDefinition(const char* name);
    // Wraps an implementation in a new effect object with the next id (wrapping from INT32_MAX to 0).
    EffectInstance* MakeInstance(QxObjectBase* impl, EffectDefinition* definition = nullptr);
    // For every room asset and live room: each layer of its effect-layer list loses its effect value,
    // and the list is emptied.
    void ClearAllLayerEffects();

    CInstance* m_pRoot = nullptr; // a collector root while set
    int32_t m_frameCounter = 0;
    TempSurfaceEntry** m_pTempSurfaces = nullptr; // owned, with the entries
    int32_t m_tempSurfaceCount = 0;
    int32_t m_tempSurfaceCapacity = 0;
    bool m_initialised = false;
    int32_t m_lastInstanceId = 0;

private:
    void ReleaseRoot();
};

extern EffectsManager g_EffectsManager;

// True when the value is an object of object kind 22.
bool Effect_IsInstanceValue(const RValue* value);
// The implementation of the effect object in the value; null when the value holds none.
QxObjectBase* Effect_GetInstance(const RValue* value);
// Gives the room drawing the layer effects and the game's shaders (RoomDrawCalls): the effect value's
// implementation, a layer's shader and the default programs back, the pending shader and a switch.
void Effects_InstallRoomDrawCalls();
// Calls the method of that name, with no arguments, on the implementation of every effect held by a
// layer of the room's effect-layer list (the current room when room is null); missing layers, and
// with visibleOnly invisible ones, are skipped, as are implementations without such a method.
void Effect_BroadcastRoomEvent(const char* name, CRoom* room, bool visibleOnly);
