// The script properties of the sequence subsystem's structs, and the rules every accessor table of
// the subsystem shares.
//
// A property read hands its getter the index of the access (ARRAY_INDEX_NONE for a whole read), a
// write hands its setter the value and the index. Properties that are not arrays refuse an index
// ("trying to index a property which is not an array"). Array properties give a new array on every
// whole read (objects as struct references) and one item on an indexed read ("trying to access index
// %d from an array with %d elements" out of range); they refuse element writes and ignore a written
// value that is not an array. Enumerations out of range print one main-console warning and keep the
// field. Every refusal leaves the object as it was, even when earlier array items were valid.
// Main thread only, inside script execution.
#pragma once

#include <cstdint>

#include "Files/Code/RValue.h"
#include "Files/Instance/QxObjectBase.h"

// The rows of the "Sequence" and "SequenceInstance" classes, in their fixed order.
const QxStructPropertyRow* SequenceProperties_SequenceRows(int32_t* count);
const QxStructPropertyRow* SequenceProperties_InstanceRows(int32_t* count);

// Shared accessor rules.
// Whole read: a new array of the objects; indexed read: item index, or the out-of-range error.
void SequenceProperty_ReadObjects(RValue& result, const RValue* indexValue, QxObjectBase* const* items,
                                  int32_t count);
// Raises "Can't currently set an individual element of the <property> property" when an index was
// given; true then.
bool SequenceProperty_RefuseElementWrite(const RValue* indexValue, const char* property);
// The array a whole-array write carries, null (ignored silently) for any other value.
RValueArray* SequenceProperty_WrittenArray(const RValue* value);
// The text of a value as a new copy (QxFree), replacing *field and freeing the old text.
void SequenceProperty_ReplaceText(char** field, const RValue* value);
// A text value of the text (an empty string for null).
void SequenceProperty_SetText(RValue& result, const char* text);
