// Sequence and animation-curve assets by name and index, as the asset lookups and the tag builtins
// see them: views of the sequence and curve tables (Sequence_Manager.h). Main thread only.
#pragma once

#include <cstdint>
#include <vector>

class CSequence;
struct RValue;

// The index of the first asset (lowest slot) of exactly that name (case-sensitive), -1 when none or
// for null; unnamed assets never match.
int32_t Sequence_FindByName(const char* name);
int32_t AnimCurve_FindByName(const char* name);
// The asset's name, null outside the table, for an empty slot or an unnamed asset.
const char* Sequence_GetName(int32_t index);
const char* AnimCurve_GetName(int32_t index);
// Appends, ascending, the index of every slot that holds an asset (every slot below the capacity is
// looked at: holes left by destroyed assets do not hide the slots above them).
void Sequence_ListIds(std::vector<int32_t>* ids);
void AnimCurve_ListIds(std::vector<int32_t>* ids);

// The sequence argument i of a builtin names: a string by its exact name (Sequence_FindByName); a
// struct when it is a sequence, any other struct or method giving null without a message; anything
// else through the reference accessor for sequences, bounded by the table's slots (range only: the
// accessor reports a wrong kind or an index outside the table), then Sequence_Get. Null when nothing
// is found. A sequence struct outside the table (a sprite's own) is returned as it is: callers that
// need a table index look at its m_index.
CSequence* Sequence_FromArgument(const RValue* args, int32_t i);
