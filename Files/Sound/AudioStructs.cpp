/*
 * Implements the effect and bus structs that scripts see, and keeps them in step with the audio
 * library. A script write lands in a property setter, passes through SetParam, which limits and
 * stores the value, and goes on to the library. An effect struct holds the settings, while each
 * placement in a bus slot creates its own library instance through Attach, so one struct can drive
 * several instances. Effects come from AudioEffectStruct_New, because the constructor alone leaves
 * the parameters unallocated. Buses are found by handle through a registry, with the main bus kept
 * beside it as a collector root.
 */
#include "Files/Sound/AudioStructs.h"

#include <cmath>
#include <unordered_map>

#include "Files/Sound/Audio_Interface.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Value/Array.h"
#include "Files/Value/Conversions.h"
#include "Files/Value/Error.h"
#include "Files/Value/GC.h"
#include "Files/Value/JS_Object.h"
#include "Files/Value/RValue.h"
#include "Platform/MemoryManager.h"

namespace {

// Class and prototype names by effect type.
struct EffectClass {
    const char* name;
    const char* prototype;
};
// Indexed directly by effect type, so the order must follow the AudioEffect_ constants.
constexpr EffectClass kEffectClasses[AudioEffect_Count] = {
    {"BitcrusherEffect", "BitcrusherEffectPrototype"},
    {"DelayEffect", "DelayEffectPrototype"},
    {"GainEffect", "GainEffectPrototype"},
    {"HPF2Effect", "HPF2EffectPrototype"},
    {"LPF2Effect", "LPF2EffectPrototype"},
    {"Reverb1Effect", "Reverb1EffectPrototype"},
    {"TremoloEffect", "TremoloEffectPrototype"},
    {"PeakEQEffect", "PeakEQEffectPrototype"},
    {"HiShelfEffect", "HiShelfEffectPrototype"},
    {"LoShelfEffect", "LoShelfEffectPrototype"},
    {"EQEffect", "EQEffectPrototype"},
    {"CompressorEffect", "CompressorEffectPrototype"},
};

// The band members of an EQ struct, in band order, with their types.
constexpr const char* kBandNames[kEQBandCount] = {"locut", "loshelf", "eq1",     "eq2",
                                                  "eq3",   "eq4",     "hishelf", "hicut"};
// Runs parallel to kBandNames: position b in both describes the same band. The two ends are the
// cut filters, which BuildBands relies on when it picks the row for a band's second value.
constexpr int32_t kBandTypes[kEQBandCount] = {AudioEffect_HPF2,    AudioEffect_LoShelf, AudioEffect_PeakEQ,
                                              AudioEffect_PeakEQ,  AudioEffect_PeakEQ,  AudioEffect_PeakEQ,
                                              AudioEffect_HiShelf, AudioEffect_LPF2};

// The parameter rows: the most any type has (bypass and six).
constexpr int32_t kMaxParams = 7;

// One prototype cell per effect type, shared by the structs of that type. The cells are handed
// over by address, so they need static storage.
QxObjectBase* s_effectPrototypes[AudioEffect_Count] = {};
QxObjectBase* s_busPrototype = nullptr;

AudioBusStruct* s_mainBusStruct = nullptr;
// The map is built on first call, so its use doesn't depend on the order in which static objects
// are initialised.
std::unordered_map<int32_t, AudioBusStruct*>& BusRegistry() {
    static std::unordered_map<int32_t, AudioBusStruct*> registry;
    return registry;
}

// Gives the object its table index. While a collection is active the object also joins the
// generation that new allocations belong to, and that generation's index range is widened to
// include it.
void RegisterWithCollector(QxObjectBase* object) {
    object->m_tableIndex = ObjectTable_Add(&g_ObjectTable, object);
    if (g_GCActive) {
        object->m_generation = GC_GetAllocGeneration();
        GCGeneration_ExtendIndexRange(object->m_generation, object->m_tableIndex);
    }
}

// Rounds to float and back, so 0.1 is kept as about 0.100000001490116. Effect parameters pass
// through here; the bus gain does not.
double SinglePrecision(double v) {
    return double(float(v));
}

// Clamps v to the row: above the maximum the maximum, then anything not above the minimum (NaN too)
// the minimum.
double ClampToRow(const AudioParamDescriptor& row, double v) {
    if (v > row.maximum) v = row.maximum;
    if (!(v > row.minimum)) v = row.minimum;
    return v;
}

// Releases what result held before writing, and turns a null object into undefined, which is how
// an empty slot looks to a script.
void SetObjectValue(RValue& result, QxObjectBase* object) {
    RValue_Destroy(&result);
    if (object == nullptr) {
        RValue_SetUndefined(&result);
        return;
    }
    result.pObj = object;
    result.flags = 0;
    result.kind = VALUE_OBJECT;
}

// The cast is unchecked: self has to be an effect struct, as it is when the call comes through a
// property row of an effect class.
AudioEffectStruct* EffectOf(CInstance* self) {
    return reinterpret_cast<AudioEffectStruct*>(self);
}
AudioBusStruct* BusOf(CInstance* self) {
    return reinterpret_cast<AudioBusStruct*>(self);
}

// The number in a value as the property setters take it.
double NumberOf(const RValue* value) {
    return value != nullptr ? RValue_ToReal(value) : 0.0;
}

// ---- Effect properties -----------------------------------------------------------------------------

RValue& GetEffectType(CInstance* self, CInstance*, RValue& result, int32_t, RValue**) {
    RValue_Destroy(&result);
    RValue_SetInt32(&result, EffectOf(self)->GetType());
    return result;
}
// The type is fixed at creation: a write leaves it as it is.
RValue& KeepReadOnly(CInstance*, CInstance*, RValue& result, int32_t, RValue**) {
    // Shared by the type and the EQ bands: the written value is dropped without an error.
    return result;
}
RValue& GetEffectBypass(CInstance* self, CInstance*, RValue& result, int32_t, RValue**) {
    RValue_Destroy(&result);
    RValue_SetBool(&result, EffectOf(self)->GetParamArray()[0] != 0.0);
    return result;
}
// A missing argument counts as false. Going through SetParam also passes the change to the
// instances already attached.
RValue& SetEffectBypass(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    EffectOf(self)->SetParam(0, args[0] != nullptr && RValue_ToBool(args[0]) ? 1.0 : 0.0);
    return result;
}
// A property row holds a plain function without room for an index, so the parameter index is
// compiled in as a template argument.
template <int32_t I> RValue& GetEffectParam(CInstance* self, CInstance*, RValue& result, int32_t, RValue**) {
    RValue_Destroy(&result);
    RValue_SetReal(&result, EffectOf(self)->GetParamArray()[I]);
    return result;
}
template <int32_t I>
RValue& SetEffectParam(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    EffectOf(self)->SetParam(I, SinglePrecision(NumberOf(args[0])));
    return result;
}
// Position equals parameter index. Entry 0 is the bypass, which scripts see as a boolean rather
// than a real.
constexpr ScriptFunction kParamGetters[kMaxParams] = {GetEffectBypass,   GetEffectParam<1>, GetEffectParam<2>,
                                                      GetEffectParam<3>, GetEffectParam<4>, GetEffectParam<5>,
                                                      GetEffectParam<6>};
constexpr ScriptFunction kParamSetters[kMaxParams] = {SetEffectBypass,   SetEffectParam<1>, SetEffectParam<2>,
                                                      SetEffectParam<3>, SetEffectParam<4>, SetEffectParam<5>,
                                                      SetEffectParam<6>};

// The downcast holds because RowsOf gives band getters to the EQ type alone, and
// AudioEffectStruct_New builds that type as an EQEffectStruct.
template <int32_t B> RValue& GetBand(CInstance* self, CInstance*, RValue& result, int32_t, RValue**) {
    SetObjectValue(result, static_cast<EQEffectStruct*>(EffectOf(self))->GetBand(B));
    return result;
}
constexpr ScriptFunction kBandGetters[kEQBandCount] = {GetBand<0>, GetBand<1>, GetBand<2>, GetBand<3>,
                                                       GetBand<4>, GetBand<5>, GetBand<6>, GetBand<7>};

// The property rows of a type's class: type, bypass, then the table's rows by name (the EQ: its
// bands, read only).
struct EffectRows {
    // Sized for the EQ, the widest case: type, bypass and one row per band. Other types need at
    // most 2 + 6 = 8 rows, since kMaxParams limits them.
    QxStructPropertyRow rows[2 + kEQBandCount];
    int32_t count = 0;
};
// Builds a type's rows on first request and returns the same ones afterwards; a count other than 0
// means they are built. The storage is static, so the row pointers stay valid after the call.
const EffectRows& RowsOf(int32_t type) {
    static EffectRows rows[AudioEffect_Count];
    EffectRows& r = rows[type];
    if (r.count != 0) return r;
    r.rows[r.count++] = {"type", GetEffectType, KeepReadOnly};
    r.rows[r.count++] = {"bypass", GetEffectBypass, SetEffectBypass};
    if (type == AudioEffect_EQ) {
        for (int32_t b = 0; b < kEQBandCount; ++b)
            r.rows[r.count++] = {kBandNames[b], kBandGetters[b], KeepReadOnly};
        return r;
    }
    const AudioParamTable& table = AudioEffect_GetParamTable(type);
    // Starts at 1 because row 0 of the table is the bypass, already added above.
    for (int32_t i = 1; i < table.count && i < kMaxParams; ++i)
        r.rows[r.count++] = {table.params[i].name, kParamGetters[i], kParamSetters[i]};
    return r;
}

// The filter and equaliser types whose row 1 is a frequency limited by the output rate.
bool HasRateLimitedFrequency(int32_t type) {
    return type == AudioEffect_HPF2 || type == AudioEffect_LPF2 || type == AudioEffect_PeakEQ ||
           type == AudioEffect_HiShelf || type == AudioEffect_LoShelf;
}

// The parameter struct in a value, or null.
QxObjectBase* StructIn(const RValue* value) {
    // An object value with a null pointer also comes back as null, so callers treat it as no
    // parameter struct.
    if (value == nullptr || RValue_Kind(value) != VALUE_OBJECT) return nullptr;
    return value->pObj;
}

// A named member of the parameter struct (through its getters when it has them) as a number; false
// when the struct has no such member.
bool ReadMember(QxObjectBase* parameters, const char* name, double* out) {
    RValue found;
    JS_GetProperty(parameters, &found, name);
    // Returning before out is written lets the caller's default stand.
    if (found.kind == VALUE_UNSET) return false;
    RValue value;
    RValue_SetUndefined(&value);
    RValue_GetThroughProperty(&value, &found, parameters, ARRAY_INDEX_NONE);
    *out = RValue_ToReal(&value);
    RValue_Destroy(&value);
    return true;
}

// ---- Bus properties --------------------------------------------------------------------------------

RValue& GetBusBypass(CInstance* self, CInstance*, RValue& result, int32_t, RValue**) {
    RValue_Destroy(&result);
    // The bus getters ask the audio layer for the value, whereas the effect getters read the
    // struct's own array.
    RValue_SetBool(&result, Audio_BusGetParameter(BusOf(self), 0) != 0.0);
    return result;
}
RValue& SetBusBypass(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    BusOf(self)->SetParam(0, args[0] != nullptr && RValue_ToBool(args[0]) ? 1.0 : 0.0);
    return result;
}
RValue& GetBusGain(CInstance* self, CInstance*, RValue& result, int32_t, RValue**) {
    RValue_Destroy(&result);
    RValue_SetReal(&result, Audio_BusGetParameter(BusOf(self), 1));
    return result;
}
RValue& SetBusGain(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    // Passed on in full double precision; limiting to the row happens in AudioBusStruct::SetParam.
    BusOf(self)->SetParam(1, NumberOf(args[0]));
    return result;
}

// The property road's element index, ARRAY_INDEX_NONE for the whole value.
int32_t ElementIndex(const RValue* index) {
    return index != nullptr ? RValue_ToInt32(index) : ARRAY_INDEX_NONE;
}

// A getter receives the element index in args[0]; the setter below has the value there and the
// index in args[1].
RValue& GetBusEffects(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    const AudioBusStruct* bus = BusOf(self);
    const int32_t index = ElementIndex(args[0]);
    if (index != ARRAY_INDEX_NONE) {
        if (index > kAudioBusSlots - 1) {
            QxError("Invalid index %d for array of size %d.", index, kAudioBusSlots);
            return result;
        }
        // Other negative indices read as undefined without an error, while those past the last
        // slot raise one above.
        SetObjectValue(result, index < 0 ? nullptr : bus->GetEffect(index));
        return result;
    }
    // A copy: writing into it leaves the bus as it is.
    RValue_Destroy(&result);
    // Starts empty and gains one element per slot, with undefined for an empty one, so positions
    // in the copy match slot numbers.
    RValue_MakeArrayOfReals(&result, 0, nullptr);
    for (int32_t k = 0; k < kAudioBusSlots; ++k) {
        RValue element;
        SetObjectValue(element, nullptr);
        if (AudioEffectStruct* effect = bus->GetEffect(k)) SetObjectValue(element, effect);
        RValue_ArrayPush(&result, &element);
    }
    return result;
}

RValue& SetBusEffects(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    AudioBusStruct* bus = BusOf(self);
    const int32_t index = ElementIndex(args[1]);
    if (index == ARRAY_INDEX_NONE) {
        QxError("Cannot overwrite Struct.AudioBus.effects - access elements by index.");
        return result;
    }
    if (index > kAudioBusSlots - 1) {
        QxError("Invalid index %d for array of size %d.", index, kAudioBusSlots);
        return result;
    }
    // A missing value is handled like undefined and clears the slot.
    const RValue* value = args[0];
    const int32_t kind = value != nullptr ? RValue_Kind(value) : VALUE_UNDEFINED;
    if (kind == VALUE_UNDEFINED) {
        if (index >= 0) bus->SetEffect(index, nullptr);
        return result;
    }
    // The object kind is what makes the static_cast below valid: other structs are objects too and
    // must not get through. A negative index that reaches SetEffect is ignored there.
    if (kind == VALUE_OBJECT && value->pObj != nullptr &&
        value->pObj->m_objectKind == OBJECT_KIND_AUDIO_EFFECT) {
        bus->SetEffect(index, static_cast<AudioEffectStruct*>(value->pObj));
        return result;
    }
    QxError("Elements in AudioBus.effects must be either of type Struct.AudioEffect or undefined.");
    return result;
}

const QxStructPropertyRow kBusProperties[] = {
    {"bypass", GetBusBypass, SetBusBypass},
    {"gain", GetBusGain, SetBusGain},
    {"effects", GetBusEffects, SetBusEffects},
};

} // namespace

// ---- Effect structs ----------------------------------------------------------------------------------

AudioEffectStruct::AudioEffectStruct(int32_t type) : QxObjectBase(0, VALUE_UNSET), m_type(type) {
    // Only identity and prototype are set up here. m_params is allocated by InitParams, which has
    // to run before a parameter is read or written.
    RegisterWithCollector(this);
    m_objectKind = OBJECT_KIND_AUDIO_EFFECT;
    QxStruct_RegisterClassCell(&s_effectPrototypes[type]);
    const EffectRows& rows = RowsOf(type);
    QxStruct_InitWithPrototype(this, &s_effectPrototypes[type], kEffectClasses[type].name,
                               kEffectClasses[type].prototype, rows.rows, rows.count);
}

AudioEffectStruct::~AudioEffectStruct() {
    // Frees the library instances still recorded, then the two arrays. Handles already removed by
    // Detach are no longer in the list, so they aren't freed twice.
    for (int32_t i = 0; i < m_handleCount; ++i) QxAL_EffectFree(m_handles[i]);
    QX_FREE(m_handles);
    QX_FREE(m_params);
}

void AudioEffectStruct::Free(bool /*flag*/) {
    FreeVariables(false, nullptr);
    delete this;
}

// Differs from Free only in passing the collector's release list on to FreeVariables. Both delete
// the object, so the pointer is dead afterwards.
void AudioEffectStruct::Clear(bool /*flag*/, GCReleaseList* releaseList) {
    FreeVariables(false, releaseList);
    delete this;
}

const AudioParamTable& AudioEffectStruct::GetParamTable() const {
    return AudioEffect_GetParamTable(m_type);
}

// Fills each row from the like-named member of the parameter struct, or from the row's default
// when there is none. Values go through SetParam and so obey the same limits as later script
// writes. AudioEffectStruct_New calls this right after construction, when there are no handles and
// nothing is sent.
void AudioEffectStruct::InitParams(RValue* parameters) {
    const AudioParamTable& table = GetParamTable();
    // The EQ reads only its bypass here; its bands come after.
    const int32_t rows = m_type == AudioEffect_EQ ? 1 : table.count;
    m_paramCount = table.count;
    // Zeroed memory gives rows not filled below a defined value, as for an EQ beyond its bypass.
    // At least one element is allocated even for an empty table.
    m_params =
        static_cast<double*>(QX_CALLOC(uint64_t(m_paramCount > 0 ? m_paramCount : 1) * sizeof(double)));
    QxObjectBase* source = StructIn(parameters);
    for (int32_t i = 0; i < rows; ++i) {
        double v = table.params[i].defaultValue;
        double given = 0.0;
        if (source != nullptr && ReadMember(source, table.params[i].name, &given)) v = given;
        SetParam(i, SinglePrecision(v));
    }
}

// Limits the value, stores it and sends it to the attached instances. An index outside the type's
// table is ignored.
void AudioEffectStruct::SetParam(int32_t index, double value) {
    const AudioParamTable& table = GetParamTable();
    if (index < 0 || index >= table.count) return;
    const AudioParamDescriptor& row = table.params[index];
    double v = value;
    if (index == 1 && HasRateLimitedFrequency(m_type)) {
        // The frequency stays below the output's Nyquist limit with a margin; the row maximum takes no
        // part, and without an output device the limit is that of 48 kHz.
        int32_t rate = 48000;
        Audio_CheckError(QxAL_EngineGetSampleRate(&rate));
        // At 48000 Hz the limit is 21600, at 44100 Hz it is 19845, so asking for 30000 there
        // stores 19845.
        const double limit = 0.45 * double(rate);
        if (limit < v) v = limit;
        // Checked after the upper limit, so the minimum wins if the two conflict. NaN fails both
        // comparisons and ends up at the minimum.
        if (!(v > row.minimum)) v = row.minimum;
    } else {
        v = ClampToRow(row, v);
        // Rounds down after clamping: 2.9 becomes 2.
        if (row.isInteger) v = std::floor(v);
    }
    // Stored before sending because SendParam reads the array. Attach reads it too, so instances
    // created later start with this value.
    m_params[index] = v;
    SendParam(index);
}

// One struct can sit in several slots, so the value goes to each recorded instance.
void AudioEffectStruct::SendParam(int32_t index) {
    for (int32_t i = 0; i < m_handleCount; ++i) QxAL_EffectSetParameter(m_handles[i], index, m_params[index]);
}

// The list grows 4, 8, 16 and stays in order of creation, newest last; EQEffectStruct::Attach
// looks at that last place.
void AudioEffectStruct::RecordHandle(int32_t handle) {
    if (m_handleCount == m_handleCapacity) {
        const int32_t capacity = m_handleCapacity == 0 ? 4 : m_handleCapacity * 2;
        m_handles = static_cast<int32_t*>(QX_REALLOC(m_handles, uint64_t(capacity) * sizeof(int32_t)));
        m_handleCapacity = capacity;
    }
    m_handles[m_handleCount++] = handle;
}

// Creates a new library instance from the current parameters. It is recorded only on success, so
// later parameter changes and the destructor don't touch a failed one.
int32_t AudioEffectStruct::Attach() {
    int32_t handle = -1;
    if (Audio_CheckError(QxAL_EffectCreate(m_type, m_params, &handle)) != QxAL_Success) return handle;
    RecordHandle(handle);
    return handle;
}

void AudioEffectStruct::Detach(int32_t handle) {
    for (int32_t i = 0; i < m_handleCount; ++i) {
        if (m_handles[i] != handle) continue;
        QxAL_EffectFree(handle);
        // Closes the gap by shifting rather than swapping, which keeps the handles in creation
        // order. A handle not in the list changes nothing.
        for (int32_t j = i + 1; j < m_handleCount; ++j) m_handles[j - 1] = m_handles[j];
        --m_handleCount;
        return;
    }
}

EQEffectStruct::EQEffectStruct() : AudioEffectStruct(AudioEffect_EQ) {}

// The bands are held in a C++ array, so they are marked here explicitly to stay alive with the
// equaliser. When the base call returns false, they are skipped and false is passed on.
bool EQEffectStruct::Mark(uint32_t* liveBitmap, int32_t bitmapBits, bool root) {
    if (!AudioEffectStruct::Mark(liveBitmap, bitmapBits, root)) return false;
    for (AudioEffectStruct* band : m_bands)
        if (band != nullptr) GC_MarkObject(band, false);
    return true;
}

void EQEffectStruct::MarkChildrenReachable(uint32_t* bitmap, int32_t bitmapBits) {
    AudioEffectStruct::MarkChildrenReachable(bitmap, bitmapBits);
    for (AudioEffectStruct* band : m_bands)
        if (band != nullptr) band->MarkReachable(bitmap, bitmapBits);
}

// Creates one effect struct per band, from the like-named member when it holds an object and from
// defaults otherwise. Bands not given then get their place on the curve through set.
void EQEffectStruct::BuildBands(RValue* parameters) {
    QxObjectBase* source = StructIn(parameters);
    bool given[kEQBandCount] = {};
    for (int32_t b = 0; b < kEQBandCount; ++b) {
        RValue member;
        RValue_SetUndefined(&member);
        // Looks at the struct's own members only and leaves member undefined when there is no
        // source, so the band counts as not given.
        if (source != nullptr) JS_GetOwnProperty(source, &member, kBandNames[b]);
        given[b] = member.kind == VALUE_OBJECT && member.pObj != nullptr;
        m_bands[b] = AudioEffectStruct_New(kBandTypes[b], given[b] ? &member : nullptr);
    }
    // Bands not given start at the equaliser's own curve: without a parameter struct a shaped one,
    // with one (that names no band) a flat one.
    const bool flat = source != nullptr;
    // Row 1 is the frequency. The second value goes to row 2 for the cut filters at both ends and
    // to row 3 for shelves and peaks. SetParam still applies the rate limit: the last band asks
    // for its row maximum, but at 48000 Hz gets no more than 21600.
    auto set = [&](int32_t b, double frequency, double second) {
        if (given[b]) return;
        m_bands[b]->SetParam(1, frequency);
        m_bands[b]->SetParam(b == 0 || b == kEQBandCount - 1 ? 2 : 3, second);
    };
    set(0, 10.0, 1.0);
    set(1, 200.0, Audio_DbToLin(flat ? 0.0 : 12.0));
    set(2, 500.0, Audio_DbToLin(flat ? 0.0 : -24.0));
    set(3, 1000.0, Audio_DbToLin(0.0));
    set(4, 2000.0, Audio_DbToLin(0.0));
    set(5, 3000.0, Audio_DbToLin(0.0));
    set(6, 5000.0, Audio_DbToLin(flat ? 0.0 : 18.0));
    set(7, AudioEffect_GetParamTable(AudioEffect_LPF2).params[1].maximum, 1.0);
    // m_bands was filled by plain assignment, so the collector is told of each new reference here.
    for (AudioEffectStruct* band : m_bands) GC_WriteBarrier(this, band);
}

int32_t EQEffectStruct::Attach() {
    const int32_t handle = AudioEffectStruct::Attach();
    // Goes on only if the base call has just recorded this handle. After a failed creation there
    // is no equaliser to give bands to.
    if (handle < 0 || GetHandleCount() == 0 || GetHandles()[GetHandleCount() - 1] != handle) return handle;
    // Each equaliser instance gets its own instance of each band. The band structs record those
    // handles, so a script change to a band reaches every equaliser instance still attached.
    for (int32_t b = 0; b < kEQBandCount; ++b) QxAL_EffectSetEQBand(handle, b, m_bands[b]->Attach());
    return handle;
}

// Returns null for a type out of range. For the EQ the order matters: InitParams sets up its own
// parameters, then BuildBands calls back here for each band. No band type is itself an EQ, so this
// goes one level deep.
AudioEffectStruct* AudioEffectStruct_New(int32_t type, RValue* parameters) {
    if (type < 0 || type >= AudioEffect_Count) return nullptr;
    if (type == AudioEffect_EQ) {
        auto* eq = new EQEffectStruct();
        eq->InitParams(parameters);
        eq->BuildBands(parameters);
        return eq;
    }
    auto* effect = new AudioEffectStruct(type);
    effect->InitParams(parameters);
    return effect;
}

// ---- Bus structs -------------------------------------------------------------------------------------

AudioBusStruct::AudioBusStruct(int32_t handle) : QxObjectBase(0, VALUE_UNSET), m_handle(handle) {
    // Does not enter the bus in the registry; AudioBus_RegisterStruct does that separately.
    RegisterWithCollector(this);
    m_objectKind = OBJECT_KIND_AUDIO_BUS;
    QxStruct_RegisterClassCell(&s_busPrototype);
    QxStruct_InitWithPrototype(this, &s_busPrototype, "AudioBus", "AudioBusPrototype", kBusProperties,
                               int32_t(sizeof kBusProperties / sizeof kBusProperties[0]));
}

AudioBusStruct::~AudioBusStruct() {
    // The slot structs stay with the collector: destroying the library bus drops its effects.
    Audio_BusDestroy(this);
    // Without this, AudioBus_FindStruct would read the handle of a deleted struct.
    if (s_mainBusStruct == this) s_mainBusStruct = nullptr;
}

void AudioBusStruct::Free(bool /*flag*/) {
    FreeVariables(false, nullptr);
    delete this;
}

void AudioBusStruct::Clear(bool /*flag*/, GCReleaseList* releaseList) {
    FreeVariables(false, releaseList);
    delete this;
}

// Effects in the slots stay alive through the bus, even when no script value refers to them any
// more.
bool AudioBusStruct::Mark(uint32_t* liveBitmap, int32_t bitmapBits, bool root) {
    if (!QxObjectBase::Mark(liveBitmap, bitmapBits, root)) return false;
    for (AudioEffectStruct* effect : m_slots)
        if (effect != nullptr) GC_MarkObject(effect, false);
    return true;
}

void AudioBusStruct::MarkChildrenReachable(uint32_t* bitmap, int32_t bitmapBits) {
    QxObjectBase::MarkChildrenReachable(bitmap, bitmapBits);
    for (AudioEffectStruct* effect : m_slots)
        if (effect != nullptr) effect->MarkReachable(bitmap, bitmapBits);
}

// Same path as for effects: clamp, round down integer rows, store, then forward to the audio
// layer. An index outside the table is ignored.
void AudioBusStruct::SetParam(int32_t index, double value) {
    const AudioParamTable& table = AudioBus_GetParamTable();
    if (index < 0 || index >= table.count) return;
    const AudioParamDescriptor& row = table.params[index];
    double v = ClampToRow(row, value);
    if (row.isInteger) v = std::floor(v);
    m_params[index] = v;
    Audio_BusSetParameter(this, index, v);
}

AudioEffectStruct* AudioBusStruct::GetEffect(int32_t i) const {
    // The unsigned cast covers both bounds in one comparison: -1 becomes 4294967295 and fails it.
    return uint32_t(i) < uint32_t(kAudioBusSlots) ? m_slots[i] : nullptr;
}

// Replaces the slot's effect, or empties the slot for null. Setting the same struct again also
// drops the old instance and attaches a fresh one.
void AudioBusStruct::SetEffect(int32_t i, AudioEffectStruct* effect) {
    if (uint32_t(i) >= uint32_t(kAudioBusSlots)) return;
    int32_t old = -1;
    // The library is asked for the old handle because the slot remembers only the struct, which
    // may have instances in other slots. Detach needs the one that belongs here.
    Audio_CheckError(QxAL_BusGetEffect(m_handle, i, &old));
    if (old != -1) {
        // Taken off the bus before Detach frees it, so the bus doesn't refer to a freed instance.
        Audio_CheckError(QxAL_BusClearEffect(m_handle, i));
        if (m_slots[i] != nullptr) m_slots[i]->Detach(old);
    }
    m_slots[i] = effect;
    if (effect == nullptr) return;
    // The slot was written by plain assignment, so the collector has to be told of the reference.
    GC_WriteBarrier(this, effect);
    QxAL_BusSetEffect(m_handle, i, effect->Attach());
}

// ---- The registry ------------------------------------------------------------------------------------

AudioBusStruct* AudioBus_CreateMainStruct() {
    // The main bus has handle 0. It isn't put in the registry, since AudioBus_FindStruct checks it
    // first.
    auto* bus = new AudioBusStruct(0);
    s_mainBusStruct = bus;
    Audio_SetMainBus(bus);
    // As a root it survives collections even when no script value refers to it. AudioBus_ForgetAll
    // takes the root away again.
    GC_AddRoot(bus);
    return bus;
}

AudioBusStruct* AudioBus_FindStruct(int32_t handle) {
    if (s_mainBusStruct != nullptr && s_mainBusStruct->GetHandle() == handle) return s_mainBusStruct;
    // Uses find rather than the index operator, which would insert a null entry for an unknown
    // handle.
    const auto found = BusRegistry().find(handle);
    return found != BusRegistry().end() ? found->second : nullptr;
}

AudioBusStruct* AudioBus_RegisterStruct(AudioBusStruct* bus) {
    // Replaces an earlier struct under the same handle. The map holds bare pointers and neither
    // owns the structs nor keeps them alive for the collector.
    BusRegistry()[bus->GetHandle()] = bus;
    return bus;
}

void AudioBus_ForgetStruct(int32_t handle) {
    // Drops the entry without touching the struct; an unknown handle does nothing.
    BusRegistry().erase(handle);
}

void AudioBus_ForgetAll() {
    // The structs themselves are not deleted here. The main bus only loses its root, which must
    // happen while its pointer is still set.
    BusRegistry().clear();
    if (s_mainBusStruct != nullptr) {
        GC_RemoveRoot(s_mainBusStruct);
        s_mainBusStruct = nullptr;
    }
    Audio_SetMainBus(nullptr);
}
