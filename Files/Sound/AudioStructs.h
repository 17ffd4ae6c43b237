// The script-side mirror of the audio library's effects and buses: structs whose properties clamp,
// store and send every write to the library effects made from them.
//
// An effect struct (object kind 27, class "<Type>Effect") holds its type, one double per row of its
// parameter table (Files/Runner/FixedTables.h) and the handles of the library effects made from it,
// one per bus slot (or equaliser) it was placed in; every later parameter write reaches all of them,
// and its destruction frees them. An EQ struct owns eight band structs (locut, loshelf, eq1 .. eq4,
// hishelf, hicut) that it keeps alive and attaches with itself.
//
// A bus struct (object kind 26, class "AudioBus") holds a library bus handle (0 is the main bus), the
// last bypass and gain scripts wrote, and eight effect slots that it keeps alive. Placing a struct in
// a slot makes a new library effect from it there; clearing the slot frees that one. The registry
// maps handles to bus structs; the main bus struct is a collector root made once by Audio_Init. A bus
// struct the collector frees destroys its library bus and leaves the registry.
//
// Everything here runs on the main thread. Library results are passed to Audio_CheckError where a
// failure matters, so a write may raise a script error while throw-on-error is set.
#pragma once

#include <cstdint>

#include "Files/Runner/FixedTables.h"
#include "Files/Value/QxObjectBase.h"

struct RValue;

constexpr int32_t kAudioBusSlots = 8;
constexpr int32_t kEQBandCount = 8;

class AudioEffectStruct : public QxObjectBase {
public:
    ~AudioEffectStruct() override;
    void Free(bool flag) override;
    void Clear(bool flag, GCReleaseList* releaseList) override;

    // Makes one library effect from the current parameters; its handle, or -1 (nothing recorded)
    // when the library refused.
    virtual int32_t Attach();
    // Clamps v to the row (NaN to its minimum), floors an integer row, stores it and sends it to every
    // recorded library effect.
    virtual void SetParam(int32_t index, double value);
    virtual const AudioParamTable& GetParamTable() const;

    // Forgets one recorded handle and frees that library effect; nothing for a handle not recorded.
    void Detach(int32_t handle);
    int32_t GetType() const { return m_type; }
    const double* GetParamArray() const { return m_params; }
    int32_t GetParamCount() const { return m_paramCount; }
    const int32_t* GetHandles() const { return m_handles; }
    int32_t GetHandleCount() const { return m_handleCount; }

protected:
    // Registered with the collector and made a struct of the type's class; parameters still empty.
    explicit AudioEffectStruct(int32_t type);
    // Reads each row from the parameter struct (or its default), rounded to single precision.
    void InitParams(RValue* parameters);
    void SendParam(int32_t index);
    void RecordHandle(int32_t handle);

    friend AudioEffectStruct* AudioEffectStruct_New(int32_t type, RValue* parameters);

    int32_t m_type;
    double* m_params = nullptr;
    int32_t m_paramCount = 0;
    int32_t* m_handles = nullptr;
    int32_t m_handleCount = 0;
    int32_t m_handleCapacity = 0;
};

class EQEffectStruct : public AudioEffectStruct {
public:
    bool Mark(uint32_t* liveBitmap, int32_t bitmapBits, bool root) override;
    void MarkChildrenReachable(uint32_t* bitmap, int32_t bitmapBits) override;
    // Its own library effect, then each band's, set as the equaliser's bands.
    int32_t Attach() override;
    AudioEffectStruct* GetBand(int32_t band) const { return m_bands[band]; }

private:
    EQEffectStruct();
    void BuildBands(RValue* parameters);
    friend AudioEffectStruct* AudioEffectStruct_New(int32_t type, RValue* parameters);

    AudioEffectStruct* m_bands[kEQBandCount] = {};
};

// A new effect struct of type 0 to 11 built from the parameter struct (null: the table defaults);
// null for any other type.
AudioEffectStruct* AudioEffectStruct_New(int32_t type, RValue* parameters);

class AudioBusStruct : public QxObjectBase {
public:
    // Registered with the collector; params [0, 1.0] and empty slots.
    explicit AudioBusStruct(int32_t handle);
    // Destroys the library bus (Audio_BusDestroy) unless it is the main bus.
    ~AudioBusStruct() override;
    void Free(bool flag) override;
    void Clear(bool flag, GCReleaseList* releaseList) override;
    bool Mark(uint32_t* liveBitmap, int32_t bitmapBits, bool root) override;
    void MarkChildrenReachable(uint32_t* bitmap, int32_t bitmapBits) override;

    int32_t GetHandle() const { return m_handle; }
    const double* GetParamArray() const { return m_params; }
    // Clamps to the bus row, floors an integer row, stores and sends it to the library bus.
    void SetParam(int32_t index, double value);
    // The struct in slot i; null for an empty slot or one outside 0 to 7.
    AudioEffectStruct* GetEffect(int32_t i) const;
    // Frees the slot's library effect (if any), then places effect there (null empties it) and makes
    // a library effect from it in that slot. Nothing for a slot outside 0 to 7.
    void SetEffect(int32_t i, AudioEffectStruct* effect);

private:
    int32_t m_handle;
    double m_params[2] = {0.0, 1.0};
    AudioEffectStruct* m_slots[kAudioBusSlots] = {};
};

// The main bus struct (handle 0), made once the library runs, stored as audio_bus_main and kept as a
// collector root.
AudioBusStruct* AudioBus_CreateMainStruct();
// The main bus struct for its handle, else the struct registered under the handle, else null.
AudioBusStruct* AudioBus_FindStruct(int32_t handle);
// Stores the struct under its handle, replacing what was there; returns it.
AudioBusStruct* AudioBus_RegisterStruct(AudioBusStruct* bus);
// Erases the handle's registration; nothing when there is none.
void AudioBus_ForgetStruct(int32_t handle);
// Empties the registry (the structs stay with the collector).
void AudioBus_ForgetAll();
