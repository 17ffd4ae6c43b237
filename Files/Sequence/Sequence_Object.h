// The common base of the sequence subsystem's objects (sequences, instances, tracks, keyframe stores,
// keyframes, key data, animation curves with their channels and points): collector objects that
// scripts see as structs, with two change stamps that let derived data be rebuilt lazily.
//
// Stamps: the process-wide SequenceChangeCounter starts at 1. MarkChanged stamps an object's
// `version` with the counter and advances it; IsChangedSince(v) first refreshes the object's derived
// data at most once per counter value (Refresh, when `checkStamp` is below the counter) and then
// tells whether `version` is above v. The counter and the stamps are 64-bit so that no run of changes
// can overflow them and turn later comparisons round. Main thread only.
#pragma once

#include <cstdint>

#include "Files/Value/Array.h"
#include "Files/Value/QxObjectBase.h"

// Object kinds of the subsystem (code that receives a struct tells them apart by kind).
constexpr int32_t OBJECT_KIND_SEQUENCE = 8;
constexpr int32_t OBJECT_KIND_SEQUENCE_INSTANCE = 9;
constexpr int32_t OBJECT_KIND_SEQUENCE_TRACK = 10;
constexpr int32_t OBJECT_KIND_ANIMCURVE = 11;
constexpr int32_t OBJECT_KIND_ANIMCURVE_CHANNEL = 12;
constexpr int32_t OBJECT_KIND_CURVE_POINT = 13;
constexpr int32_t OBJECT_KIND_KEYFRAME_STORE = 14;
constexpr int32_t OBJECT_KIND_KEYFRAME = 15;
constexpr int32_t OBJECT_KIND_KEY_DATA = 16;
constexpr int32_t OBJECT_KIND_SEQUENCE_EVAL_NODE = 18;

// The change counter: 1 at start, advanced by every MarkChanged and every new object.
extern int64_t SequenceChangeCounter;

class CSequenceBaseClass : public QxObjectBase {
public:
    // Registers the object in the object table and the collector's current generation, takes the
    // counter into both stamps and advances it; object kind 0 until the derived class sets its own.
    CSequenceBaseClass();
    ~CSequenceBaseClass() override = default;

    // The collector frees these objects by deleting them (they are never pooled).
    void Free(bool flag) override;
    void Clear(bool flag, GCReleaseList* releaseList) override;

    // Rebuilds derived data; nothing in the base class.
    virtual void Refresh() {}
    // Refreshes once per counter value, then: was the object changed after stamp?
    bool IsChangedSince(int64_t stamp);
    // Stamps the object with the counter, advances the counter and returns the stamp taken.
    int64_t MarkChanged();

    int64_t m_version;
    int64_t m_checkStamp;
};

// Helpers the subsystem's property accessors share.
// The array index a property accessor was handed (ARRAY_INDEX_NONE for a whole read or write).
int32_t SequenceProperty_Index(const RValue* index);
// Raises "trying to index a property which is not an array" when an index was given; true then.
bool SequenceProperty_RefuseIndex(const RValue* index);
// Releases result and makes it an object value of object (undefined for null).
void SequenceProperty_SetObject(RValue& result, QxObjectBase* object);
// The object of an object value, else null.
QxObjectBase* SequenceProperty_Object(const RValue* value);
