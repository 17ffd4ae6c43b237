/*
 * Exposes the data of sequence keys to scripts. A key's constructor ties the object to its class's
 * table of rows, and a row pairs a property name with a getter and a setter that receive the key
 * as self, cast it back and work on the C++ field directly. Setters pass the key through Written
 * once the write is accepted, so that caches built from its data are renewed. Curves and sequences
 * are collected objects: storing one is followed by a write barrier, and the key's Mark keeps it
 * alive. Texts are copies the key owns and frees.
 */
#include "Files/Sequence/Sequence_KeyData.h"

#include <cmath>

#include "Files/Code/Code_Main.h"
#include "Files/Sequence/AnimCurve.h"
#include "Files/Sequence/Sequence.h"
#include "Files/Sequence/Sequence_Manager.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/Conversions.h"
#include "Files/Value/Error.h"
#include "Files/Value/GC.h"
#include "Files/Value/RValue.h"
#include "Platform/MemoryManager.h"

namespace {

// Self arrives typed as an instance but is really the key's struct, so it is first reinterpreted
// as the common base and then cast down. Nothing checks the class at run time: a row may stand
// only in the table of a class for which its handler's K is right.
template <class K> K* KeyOf(CInstance* self) {
    return static_cast<K*>(reinterpret_cast<QxObjectBase*>(self));
}

// A write a script made: the key is stamped changed, so that a track caching what its keys give (the
// parameter tracks' points) builds it again.
template <class K> K* Written(K* key) {
    key->MarkChanged();
    return key;
}

// A null text reads as an empty string, so scripts get a string in either case.
void KeyText(RValue& result, const char* text) {
    RValue_Destroy(&result);
    QxCreateString(&result, text != nullptr ? text : "");
}

// Whole-value accessors of an int32 field, as every key class has them.
template <class K, auto F>
RValue& GetInt(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    // A getter finds the array index in args[0]; a setter has the value there and the index in
    // args[1]. With a refused index the field is not touched. A double holds any int32 exactly, so
    // nothing is lost on the way out.
    if (!SequenceProperty_RefuseIndex(args[0])) RValue_SetReal(&result, double(KeyOf<K>(self)->*F));
    return result;
}
template <class K, auto F>
RValue& SetInt(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    // The right side of an assignment is evaluated first, so the value is converted before the key
    // is stamped and the field stored.
    if (!SequenceProperty_RefuseIndex(args[1])) Written(KeyOf<K>(self))->*F = RValue_ToInt32(args[0]);
    return result;
}

// The field is a template argument, so each row gets its own pair of functions and needs no offset
// or lookup at run time. A field inherited from a base of K works too.
#define INT_ROW(name, K, field)                                                                              \
    { name, GetInt<K, &K::field>, SetInt<K, &K::field> }
// Every table below starts with this row.
#define CHANNEL_ROW(K) INT_ROW("channel", K, m_channel)

// ---- Curve reference (real, colour, audio effect) ----

RValue& GetCurve(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    if (SequenceProperty_RefuseIndex(args[0])) return result;
    // One getter serves all key classes with a curve, through their common base. It gives
    // whichever curve is in effect, embedded or from the curve table, and -1 when there is none.
    CAnimCurve* curve = KeyOf<CCurveKeyBase>(self)->GetCurve();
    if (curve != nullptr) {
        SequenceProperty_SetObject(result, curve);
    } else {
        RValue_Destroy(&result);
        RValue_SetReal(&result, -1.0);
    }
    return result;
}

// Takes either a curve struct or a curve table index. The struct is tried first, which is what
// lets a curve without a table slot be assigned. When neither yields a curve the error is raised
// before the key is stamped, so the key keeps its old curve.
RValue& SetCurve(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    if (SequenceProperty_RefuseIndex(args[1])) return result;
    CCurveKeyBase* key = KeyOf<CCurveKeyBase>(self);
    CAnimCurve* curve = AnimCurve_FromValue(args[0]);
    if (curve == nullptr) {
        curve = AnimCurve_Get(RValue_ToInt32(args[0]));
        if (curve == nullptr) {
            QxError("Invalid curve passed to curve property of keyframe channel");
            return result;
        }
    }
    Written(key)->SetCurve(curve);
    return result;
}

// Reads the plain value even while a curve is set. The field is a float, so 0.1 written by a
// script reads back as about 0.1000000015.
template <class K> RValue& GetRealValue(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    if (!SequenceProperty_RefuseIndex(args[0])) RValue_SetReal(&result, double(KeyOf<K>(self)->m_value));
    return result;
}
template <class K> RValue& SetRealValue(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    if (SequenceProperty_RefuseIndex(args[1])) return result;
    K* key = KeyOf<K>(self);
    key->m_value = float(RValue_ToReal(args[0]));
    // A plain value and a curve exclude each other: after this write the curve property no longer
    // gives the old curve.
    Written(key)->ClearCurve();
    return result;
}

// ---- Colour ----

float ColourComponent(uint32_t colour, int32_t i) {
    // Component i must be 0 to 3, which the callers ensure. For 0xFF0080FF component 0 is 0xFF /
    // 255 = 1.0, component 1 is the lowest byte, also 1.0, component 2 is 128 / 255, about 0.502,
    // and component 3 is 0.0.
    static const int32_t kShift[4] = {24, 0, 8, 16}; // alpha, then the three colour bytes
    return float((colour >> kShift[i]) & 0xFFu) / 255.0f;
}

// Unlike most properties here this one accepts an index: colour[2] gives a single component, while
// a read without an index builds a new array of all four. An index outside 0 to 3 raises the error
// and leaves the result as it was.
RValue& GetColour(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    const uint32_t colour = KeyOf<CColorTrackKey>(self)->m_colour;
    const int32_t index = SequenceProperty_Index(args[0]);
    if (index != ARRAY_INDEX_NONE) {
        if (index < 0 || index > 3) {
            QxError("trying to access index %d from an array with 4 elements", index);
            return result;
        }
        RValue_Destroy(&result);
        RValue_SetReal(&result, double(ColourComponent(colour, index)));
        return result;
    }
    double values[4];
    for (int32_t i = 0; i < 4; ++i) values[i] = double(ColourComponent(colour, i));
    RValue_MakeArrayOfReals(&result, 4, values);
    return result;
}

// The low byte of the component scaled to 0-255 (cut toward zero, no clamping).
uint32_t ColourByte(const RValue* element) {
    // 0.5 gives 127.5, cut to 127, and 1.0 gives 255. Beyond the range the value wraps instead of
    // saturating: 2.0 gives 510, whose low byte is 254.
    const double scaled = std::trunc(RValue_ToReal(element) * 255.0);
    // Infinity and NaN have no integer value, and converting them would be undefined, so they
    // count as 0.
    if (!std::isfinite(scaled)) return 0;
    // The remainder brings a huge value into the range of int64 before the cast, which would
    // otherwise be undefined. Its low byte is unchanged, as 4294967296 is a multiple of 256. A
    // negative value wraps: -1.0 gives -255, whose low byte is 1.
    return uint32_t(int64_t(std::fmod(scaled, 4294967296.0))) & 0xFFu;
}

RValue& SetColour(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    if (SequenceProperty_RefuseIndex(args[1])) return result;
    CColorTrackKey* key = KeyOf<CColorTrackKey>(self);
    const RValue* value = args[0];
    // An array must hold exactly four components, in the order the getter returns them; anything
    // else is taken as one packed number.
    if (RValue_Kind(value) == VALUE_ARRAY) {
        RValueArray* array = value->pArray;
        if (array == nullptr || Array_GetLength(array) != 4 || array->m_pItems == nullptr) {
            QxError("Invalid array passed to color property");
            return result;
        }
        // Puts the components back at the shifts ColourComponent reads them from. [1, 0, 0.5, 1]
        // becomes 255 << 24, 0, 127 << 8 and 255 << 16, together 0xFFFF7F00.
        key->m_colour = ColourByte(Array_GetElement(array, 0)) << 24 |
                        ColourByte(Array_GetElement(array, 1)) | ColourByte(Array_GetElement(array, 2)) << 8 |
                        ColourByte(Array_GetElement(array, 3)) << 16;
    } else {
        // The cast keeps the bit pattern, so -1 stores 0xFFFFFFFF.
        key->m_colour = uint32_t(RValue_ToInt32(value));
    }
    Written(key)->ClearCurve();
    return result;
}

// ---- Bool, string, text ----

RValue& GetBoolValue(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    // Scripts see the flag as the number 1 or 0, not as a bool value.
    if (!SequenceProperty_RefuseIndex(args[0]))
        RValue_SetReal(&result, KeyOf<CBoolTrackKey>(self)->m_value ? 1.0 : 0.0);
    return result;
}
RValue& SetBoolValue(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    if (!SequenceProperty_RefuseIndex(args[1]))
        Written(KeyOf<CBoolTrackKey>(self))->m_value = RValue_ToBool(args[0]);
    return result;
}

// Replaces a text the key owns. The copy is made first, so the old text stays valid while the
// value is turned into a string. It has to come from QxStrDup, because here and in the destructors
// QxFree releases it.
void ReplaceKeyText(char** text, const RValue* value) {
    char* copy = QxStrDup(QxGetString(value, 0));
    QxFree(*text);
    *text = copy;
}

RValue& GetStringValue(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    if (!SequenceProperty_RefuseIndex(args[0])) KeyText(result, KeyOf<CStringTrackKey>(self)->m_pValue);
    return result;
}
RValue& SetStringValue(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    if (!SequenceProperty_RefuseIndex(args[1]))
        ReplaceKeyText(&Written(KeyOf<CStringTrackKey>(self))->m_pValue, args[0]);
    return result;
}

RValue& GetText(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    if (!SequenceProperty_RefuseIndex(args[0])) KeyText(result, KeyOf<CTextTrackKey>(self)->m_pText);
    return result;
}
RValue& SetTextValue(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    if (!SequenceProperty_RefuseIndex(args[1]))
        ReplaceKeyText(&Written(KeyOf<CTextTrackKey>(self))->m_pText, args[0]);
    return result;
}
RValue& GetWrap(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    if (!SequenceProperty_RefuseIndex(args[0]))
        RValue_SetReal(&result, KeyOf<CTextTrackKey>(self)->m_wrap ? 1.0 : 0.0);
    return result;
}
RValue& SetWrap(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    if (!SequenceProperty_RefuseIndex(args[1]))
        Written(KeyOf<CTextTrackKey>(self))->m_wrap = RValue_ToBool(args[0]);
    return result;
}
// Both alignments share one field: the horizontal one is the low byte, the vertical one lies above
// it. 0x0201 reads as vertical 2 and horizontal 1.
RValue& GetAlignmentV(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    if (!SequenceProperty_RefuseIndex(args[0]))
        RValue_SetInt32(&result, KeyOf<CTextTrackKey>(self)->m_alignment >> 8);
    return result;
}
RValue& SetAlignmentV(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    if (SequenceProperty_RefuseIndex(args[1])) return result;
    CTextTrackKey* key = Written(KeyOf<CTextTrackKey>(self));
    // Only the horizontal byte survives, so bits above the second byte are cleared as well. The
    // new value is cut to a byte: 258 is stored as 2.
    key->m_alignment = (key->m_alignment & 0xFF) | ((RValue_ToInt32(args[0]) & 0xFF) << 8);
    return result;
}
RValue& GetAlignmentH(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    if (!SequenceProperty_RefuseIndex(args[0]))
        RValue_SetInt32(&result, KeyOf<CTextTrackKey>(self)->m_alignment & 0xFF);
    return result;
}
RValue& SetAlignmentH(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    if (SequenceProperty_RefuseIndex(args[1])) return result;
    CTextTrackKey* key = Written(KeyOf<CTextTrackKey>(self));
    // Replaces the low byte and leaves everything above it: horizontal 2 written to 0x0201 gives
    // 0x0202.
    key->m_alignment = (key->m_alignment & ~0xFF) | (RValue_ToInt32(args[0]) & 0xFF);
    return result;
}

// ---- Sequence ----

RValue& GetSequence(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    if (SequenceProperty_RefuseIndex(args[0])) return result;
    // The key holds only an index, so the sequence is looked up at each read, and -1 is the answer
    // when the lookup finds none.
    CSequence* sequence = Sequence_Get(KeyOf<CSequenceTrackKey>(self)->m_sequence);
    if (sequence != nullptr) {
        SequenceProperty_SetObject(result, sequence);
    } else {
        RValue_Destroy(&result);
        RValue_SetReal(&result, -1.0);
    }
    return result;
}
RValue& SetSequence(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    if (SequenceProperty_RefuseIndex(args[1])) return result;
    QxObjectBase* object = SequenceProperty_Object(args[0]);
    const CSequence* sequence = nullptr;
    // The kind is tested before the cast, since the object could be of another class. A value that
    // is no sequence object is tried as a table index.
    if (object != nullptr && object->m_objectKind == OBJECT_KIND_SEQUENCE) {
        sequence = static_cast<const CSequence*>(object);
    } else {
        sequence = Sequence_Get(RValue_ToInt32(args[0]));
    }
    if (sequence == nullptr) {
        QxError("Invalid sequence passed to sequence property of keyframe channel");
        return result;
    }
    CSequenceTrackKey* key = Written(KeyOf<CSequenceTrackKey>(self));
    key->m_sequence = sequence->m_index;
    // Although only the index is stored, the key now refers to the sequence through its Mark, so
    // the collector has to be told as for a pointer.
    GC_WriteBarrier(key, const_cast<CSequence*>(sequence));
    return result;
}

// ---- Message events ----

RValue& GetEvents(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    const CMessageEventKey* key = KeyOf<CMessageEventKey>(self);
    const int32_t index = SequenceProperty_Index(args[0]);
    if (index != ARRAY_INDEX_NONE) {
        // The valid indices are 0 to the count less one, so a key without events refuses every
        // index.
        if (index < 0 || index >= key->m_eventCount) {
            QxError("Trying to access entry %d in an array with %d elements", index, key->m_eventCount);
            return result;
        }
        KeyText(result, key->m_ppEvents[index]);
        return result;
    }
    // The whole list is a new array on each read. A script that changes it leaves the key as it is
    // until the array is assigned back to the property.
    RValue_MakeArrayOfReals(&result, 0, nullptr);
    for (int32_t i = 0; i < key->m_eventCount; ++i) {
        RValue text;
        QxCreateString(&text, key->m_ppEvents[i]);
        RValue_ArrayPush(&result, &text);
        RValue_Destroy(&text);
    }
    return result;
}

RValue& SetEvents(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    if (SequenceProperty_Index(args[1]) != ARRAY_INDEX_NONE) {
        QxError("Can't currently set an individual element of the events property");
        return result;
    }
    const RValue* value = args[0];
    // A value that is not an array is ignored without an error, and the key keeps its events.
    if (RValue_Kind(value) != VALUE_ARRAY || value->pArray == nullptr) return result;
    RValueArray* array = value->pArray;
    const int32_t length = Array_GetLength(array);
    if (length > 0 && array->m_pItems == nullptr) {
        QxError("Invalid array passed to events property");
        return result;
    }
    // All entries are checked before anything changes, so one bad entry leaves the old list
    // complete. An empty array passes and clears the list.
    for (int32_t i = 0; i < length; ++i) {
        const RValue* element = Array_GetElement(array, i);
        if (RValue_Kind(element) != VALUE_STRING || RValue_StringText(element) == nullptr) {
            QxError("Entry %d in array passed to events property is not a string", i);
            return result;
        }
    }
    // These pointers are borrowed from the script's strings. The key makes its own copies, so
    // afterwards only this temporary array is freed, not the texts.
    const char** texts =
        length > 0 ? static_cast<const char**>(QX_MALLOC(uint64_t(length) * sizeof(char*))) : nullptr;
    for (int32_t i = 0; i < length; ++i) texts[i] = RValue_StringText(Array_GetElement(array, i));
    Written(KeyOf<CMessageEventKey>(self))->SetEvents(texts, length);
    QX_FREE(texts);
    return result;
}

// ---- Class tables ----

template <size_t N>
void SetupKeyStruct(QxObjectBase* key, QxObjectBase** cell, const char* name, const char* prototype,
                    const QxStructPropertyRow (&rows)[N]) {
    QxStruct_RegisterClassCell(cell);
    QxStruct_InitWithPrototype(key, cell, name, prototype, rows, int32_t(N));
}

// One cell for each key class, passed by address, so that all keys of a class share it.
QxObjectBase* s_graphic = nullptr;
QxObjectBase* s_audio = nullptr;
QxObjectBase* s_real = nullptr;
QxObjectBase* s_audioEffect = nullptr;
QxObjectBase* s_colour = nullptr;
QxObjectBase* s_bool = nullptr;
QxObjectBase* s_string = nullptr;
QxObjectBase* s_sequence = nullptr;
QxObjectBase* s_spriteFrames = nullptr;
QxObjectBase* s_instance = nullptr;
QxObjectBase* s_message = nullptr;
QxObjectBase* s_moment = nullptr;
QxObjectBase* s_text = nullptr;
QxObjectBase* s_particle = nullptr;

const QxStructPropertyRow kGraphicRows[] = {CHANNEL_ROW(CGraphicTrackKey),
                                            INT_ROW("spriteIndex", CGraphicTrackKey, m_spriteIndex)};
const QxStructPropertyRow kAudioRows[] = {CHANNEL_ROW(CAudioTrackKey),
                                          INT_ROW("soundIndex", CAudioTrackKey, m_soundIndex),
                                          INT_ROW("emitterIndex", CAudioTrackKey, m_emitterIndex),
                                          INT_ROW("playbackMode", CAudioTrackKey, m_playbackMode)};
// The curve handlers cast to CCurveKeyBase, so they fit only classes derived from it: the real,
// audio effect and colour keys.
const QxStructPropertyRow kRealRows[] = {CHANNEL_ROW(CRealTrackKey),
                                         {"value", GetRealValue<CRealTrackKey>, SetRealValue<CRealTrackKey>},
                                         {"curve", GetCurve, SetCurve}};
const QxStructPropertyRow kAudioEffectRows[] = {
    CHANNEL_ROW(CAudioEffectTrackKey),
    {"value", GetRealValue<CAudioEffectTrackKey>, SetRealValue<CAudioEffectTrackKey>},
    {"curve", GetCurve, SetCurve}};
// Both spellings lead to the same handlers and so to the same field.
const QxStructPropertyRow kColourRows[] = {CHANNEL_ROW(CColorTrackKey),
                                           {"color", GetColour, SetColour},
                                           {"colour", GetColour, SetColour},
                                           {"curve", GetCurve, SetCurve}};
const QxStructPropertyRow kBoolRows[] = {CHANNEL_ROW(CBoolTrackKey), {"value", GetBoolValue, SetBoolValue}};
const QxStructPropertyRow kStringRows[] = {CHANNEL_ROW(CStringTrackKey),
                                           {"value", GetStringValue, SetStringValue}};
const QxStructPropertyRow kSequenceRows[] = {CHANNEL_ROW(CSequenceTrackKey),
                                             {"sequence", GetSequence, SetSequence}};
const QxStructPropertyRow kSpriteFramesRows[] = {CHANNEL_ROW(CSpriteFramesTrackKey),
                                                 INT_ROW("imageIndex", CSpriteFramesTrackKey, m_imageIndex)};
const QxStructPropertyRow kInstanceRows[] = {CHANNEL_ROW(CInstanceTrackKey),
                                             INT_ROW("objectIndex", CInstanceTrackKey, m_objectIndex)};
const QxStructPropertyRow kMessageRows[] = {CHANNEL_ROW(CMessageEventKey), {"events", GetEvents, SetEvents}};
// The moment key's "event" is missing here because its constructor adds it as an ordinary member.
const QxStructPropertyRow kMomentRows[] = {CHANNEL_ROW(CMomentEventKey)};
const QxStructPropertyRow kTextRows[] = {CHANNEL_ROW(CTextTrackKey),
                                         {"text", GetText, SetTextValue},
                                         {"wrap", GetWrap, SetWrap},
                                         {"alignmentV", GetAlignmentV, SetAlignmentV},
                                         {"alignmentH", GetAlignmentH, SetAlignmentH},
                                         INT_ROW("fontIndex", CTextTrackKey, m_fontIndex)};
const QxStructPropertyRow kParticleRows[] = {
    CHANNEL_ROW(CParticleTrackKey), INT_ROW("particleSystemIndex", CParticleTrackKey, m_particleSystemIndex)};

#undef CHANNEL_ROW
#undef INT_ROW

} // namespace

// As in the constructors that follow, cell, names and rows must all belong to this class: the row
// handlers cast self to it unchecked.
CGraphicTrackKey::CGraphicTrackKey() {
    SetupKeyStruct(this, &s_graphic, "SequenceGraphicKeyframeData", "SequenceGraphicKeyframeDataPrototype",
                   kGraphicRows);
}
CAudioTrackKey::CAudioTrackKey() {
    SetupKeyStruct(this, &s_audio, "SequenceAudioKeyframeData", "SequenceAudioKeyframeDataPrototype",
                   kAudioRows);
}
CRealTrackKey::CRealTrackKey() {
    SetupKeyStruct(this, &s_real, "SequenceRealKeyframeData", "SequenceRealKeyframeDataPrototype", kRealRows);
}
CAudioEffectTrackKey::CAudioEffectTrackKey() {
    SetupKeyStruct(this, &s_audioEffect, "SequenceAudioEffectKeyframeData",
                   "SequenceAudioEffectKeyframeDataPrototype", kAudioEffectRows);
}
CColorTrackKey::CColorTrackKey() {
    SetupKeyStruct(this, &s_colour, "SequenceColourKeyframeData", "SequenceColourKeyframeDataPrototype",
                   kColourRows);
}
CBoolTrackKey::CBoolTrackKey() {
    SetupKeyStruct(this, &s_bool, "SequenceBoolKeyframeData", "SequenceBoolKeyframeDataPrototype", kBoolRows);
}
CStringTrackKey::CStringTrackKey() {
    SetupKeyStruct(this, &s_string, "SequenceStringKeyframeData", "SequenceStringKeyframeDataPrototype",
                   kStringRows);
}
CStringTrackKey::~CStringTrackKey() {
    QxFree(m_pValue);
}
CSequenceTrackKey::CSequenceTrackKey() {
    SetupKeyStruct(this, &s_sequence, "SequenceSequenceKeyframeData", "SequenceSequenceKeyframeDataPrototype",
                   kSequenceRows);
}
CSpriteFramesTrackKey::CSpriteFramesTrackKey() {
    SetupKeyStruct(this, &s_spriteFrames, "SequenceSpriteFramesKeyframeData",
                   "SequenceSpriteFramesKeyframeDataPrototype", kSpriteFramesRows);
}
CInstanceTrackKey::CInstanceTrackKey() {
    SetupKeyStruct(this, &s_instance, "SequenceInstanceKeyframeData", "SequenceInstanceKeyframeDataPrototype",
                   kInstanceRows);
}
CMessageEventKey::CMessageEventKey() {
    SetupKeyStruct(this, &s_message, "SequenceMessageEventKeyframeData",
                   "SequenceMessageEventKeyframeDataPrototype", kMessageRows);
}
// A count of 0 allocates nothing, so this call only frees the texts and their array.
CMessageEventKey::~CMessageEventKey() {
    SetEvents(nullptr, 0);
}
// Takes copies of the texts; the caller keeps its own. All copies are made before the old list is
// freed, so the texts passed in may even be the key's current ones.
void CMessageEventKey::SetEvents(const char* const* texts, int32_t count) {
    char** copies = count > 0 ? static_cast<char**>(QX_MALLOC(uint64_t(count) * sizeof(char*))) : nullptr;
    for (int32_t i = 0; i < count; ++i) copies[i] = QxStrDup(texts[i]);
    // The release matches the allocation: QxFree for each text from QxStrDup, QX_FREE for the
    // array from QX_MALLOC.
    for (int32_t i = 0; i < m_eventCount; ++i) QxFree(m_ppEvents[i]);
    QX_FREE(m_ppEvents);
    m_ppEvents = copies;
    m_eventCount = count;
}
CMomentEventKey::CMomentEventKey() {
    SetupKeyStruct(this, &s_moment, "SequenceKeyframeData", "SequenceKeyframeDataPrototype", kMomentRows);
    // Stored on the struct itself with -1 as its first value; the flags let scripts list,
    // reconfigure and overwrite it.
    AddReal("event", -1.0, RVALUE_FLAG_ENUMERABLE | RVALUE_FLAG_CONFIGURABLE | RVALUE_FLAG_WRITABLE);
}
CMomentEventKey::~CMomentEventKey() {
    QxFree(m_pEventName);
}
CTextTrackKey::CTextTrackKey() {
    SetupKeyStruct(this, &s_text, "SequenceTextKeyframeData", "SequenceTextKeyframeDataPrototype", kTextRows);
}
CTextTrackKey::~CTextTrackKey() {
    QxFree(m_pText);
}
CParticleTrackKey::CParticleTrackKey() {
    SetupKeyStruct(this, &s_particle, "SequenceParticleKeyframeData", "SequenceParticleKeyframeDataPrototype",
                   kParticleRows);
}

// The base cannot find the sequence, which is held only as an index, so it is looked up and marked
// here. When the base returns false, the reference is not followed.
bool CSequenceTrackKey::Mark(uint32_t* liveBitmap, int32_t bitmapBits, bool root) {
    if (!QxObjectBase::Mark(liveBitmap, bitmapBits, root)) return false;
    if (CSequence* sequence = Sequence_Get(m_sequence)) GC_MarkObject(sequence, false);
    return true;
}

// Marks both possible references without asking the flag, so an embedded curve stays alive for as
// long as the pointer is set.
bool CCurveKeyBase::Mark(uint32_t* liveBitmap, int32_t bitmapBits, bool root) {
    if (!QxObjectBase::Mark(liveBitmap, bitmapBits, root)) return false;
    if (CAnimCurve* curve = AnimCurve_Get(m_curveIndex)) GC_MarkObject(curve, false);
    if (m_pEmbeddedCurve != nullptr) GC_MarkObject(m_pEmbeddedCurve, false);
    return true;
}

// The embedded curve wins, but only with both flag and pointer set; otherwise the table index
// decides, and the result can be null.
CAnimCurve* CCurveKeyBase::GetCurve() const {
    if (m_embeddedCurveFlag != 0 && m_pEmbeddedCurve != nullptr) return m_pEmbeddedCurve;
    return AnimCurve_Get(m_curveIndex);
}

// Needs a non-null curve. One with a table slot is kept by index, any other by pointer, and the
// other form is reset so that just one is in force. A curve at slot 7 gives index 7, flag 0 and a
// null pointer; one at -1 gives index -1, flag 1 and the pointer.
void CCurveKeyBase::SetCurve(CAnimCurve* curve) {
    if (curve->m_index != -1) {
        m_curveIndex = curve->m_index;
        m_embeddedCurveFlag = 0;
        m_pEmbeddedCurve = nullptr;
    } else {
        m_pEmbeddedCurve = curve;
        m_embeddedCurveFlag = 1;
        m_curveIndex = -1;
    }
    // Needed in both cases, since Mark reaches the curve by index as well as by pointer.
    GC_WriteBarrier(this, curve);
}

// The pointer must go along with the flag, because Mark would otherwise keep the dropped curve
// alive. No new object is referred to, so no write barrier is needed. The key is not stamped here;
// the setters do that through Written.
void CCurveKeyBase::ClearCurve() {
    m_curveIndex = -1;
    m_embeddedCurveFlag = 0;
    m_pEmbeddedCurve = nullptr;
}
