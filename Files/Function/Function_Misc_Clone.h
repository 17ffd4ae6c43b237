// Deep copies of script values (variable_clone). Arrays and plain structs are copied down to a depth,
// function objects are copied and, when bound to something that was copied too, bound to the copy;
// a value reached twice (shared members, cycles) is copied once and stays shared in the copy. Copies
// share the statics of their source (class name and prototype). Instances and other collector objects
// are not copied: the copy holds the same object, with a line on the main console.
//
// The walks keep their own stacks on the heap, so a chain of any depth a script builds is copied
// without deepening the native stack. The maps of one call live for that call only, and are emptied
// however it ends (a script error unwinds through it). Main thread only.
#pragma once

#include <cstdint>

#include "Files/Value/RValue.h"
#include "Platform/Hash.h"

class CInstance;

// What one copy keeps besides the source-to-clone map: each source array record or object with its
// copy, the containers the method fix-up walk has seen, and the function objects the copy made (the
// only ones the fix-up rebinds: a function object shared with the source is never changed).
struct VariableCloneMaps {
    PtrHashMap<void, void*> objects;
    PtrSet<void> visited;
    PtrSet<void> clonedMethods;
};

// variable_clone (value, optional depth): the copy of the value, copied down to the depth (128
// without a second argument, 0 for a negative one). An unset value raises "variable_clone ::
// argument is unset"; a static struct "variable_clone(): Unable to clone a static structure".
void F_VariableClone(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);

// Copies source into out (a valid value, released first) down to depth, recording each copied array
// and object in the maps and in the source-to-clone map, which must be open (VariableClone_Scope).
void VariableClone_Value(RValue* out, const RValue* source, int32_t depth, VariableCloneMaps* maps);

// Rebinds, inside a finished copy, every function object the copy made whose bound self was copied
// too, to that copy; containers are walked down to depth, each once. A value claiming to be an array
// or object without one raises "Fixup_Scriptrefs: NULL array pointer" / "... NULL object pointer".
void Fixup_Scriptrefs(RValue* value, int32_t depth, VariableCloneMaps* maps);

// Opens the process-wide source-to-clone map for one copy and empties it when the scope ends, by
// return or by an error unwinding through it. Scopes nest: an inner one puts the outer map back.
class VariableClone_Scope {
public:
    VariableClone_Scope();
    ~VariableClone_Scope();
    VariableClone_Scope(const VariableClone_Scope&) = delete;
    VariableClone_Scope& operator=(const VariableClone_Scope&) = delete;
    // Empties the map now (the fix-up runs after it).
    void Close();

private:
    void* m_saved;
    bool m_open;
};

// Entries the source-to-clone map holds now: 0 between calls.
int32_t VariableClone_PendingEntries();
// The bucket count the source-to-clone map had reached when the last copy closed it.
int32_t VariableClone_LastMapCapacity();
