// What the data-structure builtins share: resolving a handle argument against its pool, and handing a
// stored value or a write text to the script.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Main.h"
#include "Files/Support/Support_DS_Containers.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Value/RValue.h"

// Argument i as an index into the pool of refType: the index of a live structure, else -1 after the
// accessor's error. With checkSlot false only the range is checked (a free slot is accepted).
template <class T>
int32_t DsArg_Resolve(const RValue* args, int32_t i, int32_t refType, T** slots, int32_t used, bool checkSlot = true) {
    return QxGetRefBounded(args, i, refType, used, checkSlot ? reinterpret_cast<void* const*>(slots) : nullptr,
                           false, false);
}

// The structure that argument i names, or null after the accessor's error. The map pool is read under
// "DsMutex", which the caller holds.
CDS_List* DsArg_List(const RValue* args, int32_t i, int32_t* index = nullptr);
CDS_Map* DsArg_Map(const RValue* args, int32_t i, int32_t* index = nullptr);
CDS_Stack* DsArg_Stack(const RValue* args, int32_t i);
CDS_Queue* DsArg_Queue(const RValue* args, int32_t i);
CDS_Priority* DsArg_Priority(const RValue* args, int32_t i);
CDS_Grid* DsArg_Grid(const RValue* args, int32_t i, int32_t* index = nullptr);

// Result becomes a copy of the stored value (its old content released, the copy taking its own
// reference); with clearMarks the top byte of the copy's kind word is cleared.
void Ds_CopyOut(RValue* result, const RValue* stored, bool clearMarks);
// Result becomes the string of a write text, which is freed.
void Ds_TakeText(RValue* result, char* text);
// Whether an optional legacy argument at i, read as an int32, is above 0.
bool Ds_LegacyArg(int32_t argc, const RValue* args, int32_t i);
