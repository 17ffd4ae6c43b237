// The list and map builtins: one container operation each, with the nesting marks, the _pre/_post
// accessor forms and the conversion of a map's keys or values to an array.
#include "Files/Base/Console.h"
#include "Files/Code/Code_Main.h"
#include "Files/Function/Function_DS_Handles.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Support/DS_Values.h"
#include "Files/Value/Array.h"
#include "Files/Value/ArrayLength.h"
#include "Files/Value/Error.h"
#include "Files/Value/RValue.h"

namespace {

// The release runs first because it needs the old kind and payload, which the second call
// overwrites.
void ListMapSetUndefined(RValue& result) {
    RValue_Destroy(&result);
    RValue_SetUndefined(&result);
}

// The kind word keeps its low 28 bits and takes the mark.
RValue Marked(const RValue* value, int32_t mark) {
    // The mark goes onto a local copy, so the script's own argument keeps the kind word it came
    // with.
    RValue marked = *value;
    // Clearing the top four bits first means a mark replaces what stood there instead of adding to
    // it: a kind word of 0x40000005 is cut to 5 before the mark is ORed in.
    marked.kind = (marked.kind & 0x0FFFFFFF) | mark;
    return marked;
}

// Result: the bool of whether the stored value carries the mark, undefined when there is none.
void MarkQuery(RValue& result, const RValue* stored, int32_t mark) {
    if (stored == nullptr) {
        ListMapSetUndefined(result);
        return;
    }
    RValue_Destroy(&result);
    // This is a plain bit test on the kind word. Whether the value still names a live structure is
    // not looked at here.
    RValue_SetBool(&result, (stored->kind & mark) != 0);
}

// Takes the pointer a container lookup gives and copies the value out without its marks. A null
// pointer becomes undefined, so a script cannot tell a missing entry from a stored undefined by
// this result alone.
void FoundOrUndefined(RValue& result, const RValue* stored) {
    if (stored == nullptr)
        ListMapSetUndefined(result);
    else
        Ds_CopyOut(&result, stored, true);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Lists

void F_DsListClear(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    // The lock is taken before the handle is resolved and is held until Clear has returned.
    DsMutexLock lock;
    if (CDS_List* list = DsArg_List(args, 0)) list->Clear();
}

// The destination is argument 0 and the source argument 1. Both must resolve before anything is
// changed, and a bad destination is reported without the source being looked at.
void F_DsListCopy(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    CDS_List* destination = DsArg_List(args, 0);
    if (destination == nullptr) return;
    CDS_List* source = DsArg_List(args, 1);
    if (source == nullptr) return;
    destination->Copy(source);
}

// When the handle does not resolve, the result is not written here and stays as the caller set it.
// The same holds for the other queries that start with a bare handle test.
void F_DsListSize(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    if (CDS_List* list = DsArg_List(args, 0)) RValue_SetReal(&result, list->Size());
}

// The answer is the real 1 or 0, not a bool value, unlike what MarkQuery gives.
void F_DsListEmpty(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    if (CDS_List* list = DsArg_List(args, 0)) RValue_SetReal(&result, list->Empty() ? 1.0 : 0.0);
}

// Appends every argument after the handle in the order given. With argc 3 the loop adds args[1]
// and then args[2]; with the handle alone it adds nothing.
void F_DsListAdd(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    CDS_List* list = DsArg_List(args, 0);
    if (list == nullptr) return;
    for (int32_t i = 1; i < argc; ++i) list->Add(&args[i]);
}

// The position is converted here, but its range is not tested: judging it is left to the list's
// Insert.
void F_DsListInsert(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    CDS_List* list = DsArg_List(args, 0);
    if (list == nullptr) return;
    list->Insert(QxGetInt32(args, 1), &args[2]);
}

// As with the insert, the position goes to the list unchecked, and nothing is reported back to the
// script through the result.
void F_DsListReplace(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    CDS_List* list = DsArg_List(args, 0);
    if (list == nullptr) return;
    list->Replace(QxGetInt32(args, 1), &args[2]);
}

void F_DsListDelete(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    CDS_List* list = DsArg_List(args, 0);
    if (list == nullptr) return;
    list->Delete(QxGetInt32(args, 1));
}

// The list's own answer is passed on as a real, including whatever it returns when the value is
// absent.
void F_DsListFindIndex(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    CDS_List* list = DsArg_List(args, 0);
    if (list == nullptr) return;
    RValue_SetReal(&result, list->FindIndex(&args[1]));
}

// GetItem points into the list's storage, so the value is copied out at once and no pointer to it
// outlives the call.
void F_DsListFindValue(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    CDS_List* list = DsArg_List(args, 0);
    if (list == nullptr) return;
    FoundOrUndefined(result, list->GetItem(QxGetInt32(args, 1)));
}

// Asks about the mark on the stored element, which is why it looks at GetItem's pointer directly:
// a value fetched with F_DsListFindValue has already lost its marks.
void F_DsListIsMap(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    CDS_List* list = DsArg_List(args, 0);
    if (list == nullptr) return;
    MarkQuery(result, list->GetItem(QxGetInt32(args, 1)), DsMark_Map);
}

void F_DsListIsList(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    CDS_List* list = DsArg_List(args, 0);
    if (list == nullptr) return;
    MarkQuery(result, list->GetItem(QxGetInt32(args, 1)), DsMark_List);
}

namespace {

// The element gains the mark; the script gets it without marks, or -1 when there is no element.
void MarkElement(RValue& result, RValue* args, int32_t mark) {
    // The -1 is stored before anything can fail, so a bad handle and a missing element both leave
    // it as the answer.
    RValue_Destroy(&result);
    RValue_SetReal(&result, -1.0);
    CDS_List* list = DsArg_List(args, 0);
    if (list == nullptr) return;
    RValue* element = list->GetItem(QxGetInt32(args, 1));
    if (element == nullptr) return;
    // This changes the element inside the list. The OR only adds, so marks the element already had
    // stay, in contrast to Marked, which drops them first.
    element->kind |= mark;
    // Only the copy given to the script is stripped; the element keeps the new mark for later
    // queries.
    Ds_CopyOut(&result, element, true);
}

} // namespace

void F_DsListMarkAsList(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    MarkElement(result, args, DsMark_List);
}

void F_DsListMarkAsMap(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    MarkElement(result, args, DsMark_Map);
}

// The handle is resolved before the flag is read, so a bad handle returns without converting
// argument 1. The flag goes to the list's Sort as it is.
void F_DsListSort(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    CDS_List* list = DsArg_List(args, 0);
    if (list == nullptr) return;
    list->Sort(QxGetBool(args, 1));
}

void F_DsListShuffle(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    if (CDS_List* list = DsArg_List(args, 0)) list->Shuffle();
}

// Write hands over a text that this side must free; Ds_TakeText makes the result string and does
// so.
void F_DsListWrite(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    if (CDS_List* list = DsArg_List(args, 0)) Ds_TakeText(&result, list->Write());
}

void F_DsListRead(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    CDS_List* list = DsArg_List(args, 0);
    if (list == nullptr) return;
    const char* text = QxGetString(args, 1);
    // The optional third argument counts as false when it is absent, so a call with two arguments
    // reads the text in the normal way.
    list->Read(text, Ds_LegacyArg(argc, args, 2));
}

// A negative position is reported on the console and changes nothing.
void F_DsListSet(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    // The resolved index is kept only so that the console line can name the list.
    int32_t index = -1;
    CDS_List* list = DsArg_List(args, 0, &index);
    if (list == nullptr) return;
    const int32_t position = QxGetInt32(args, 1);
    // The test stands before Set, so the list never sees a negative position from here; the _pre
    // form lets the list raise its error instead.
    if (position < 0) {
        g_MainConsole->Output("LIST %d index is negative (%d)\n", index, position);
        return;
    }
    // The null says that the previous element is not wanted; F_DsListSetPost passes its result
    // there instead.
    list->Set(position, &args[2], nullptr);
}

// Yields the value just written, for an accessor used as an expression. It is copied from the
// argument and not read back from the list, and its marks are kept.
void F_DsListSetPre(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    CDS_List* list = DsArg_List(args, 0);
    if (list == nullptr) return;
    // A negative position raises the list's own error and writes nothing.
    const int32_t position = QxGetInt32(args, 1);
    list->Set(position, &args[2], nullptr);
    if (position >= 0) Ds_CopyOut(&result, &args[2], false);
}

// The previous element reaches the script with its marks.
void F_DsListSetPost(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    CDS_List* list = DsArg_List(args, 0);
    if (list == nullptr) return;
    // Set itself fills the result, since the previous element is gone once the new one has been
    // stored.
    list->Set(QxGetInt32(args, 1), &args[2], &result);
}

// ---------------------------------------------------------------------------------------------
// Maps: each holds "DsMutex" from before it reads its first argument until it returns.

void F_DsMapClear(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    DsMutexLock lock;
    if (CDS_Map* map = DsArg_Map(args, 0)) map->Clear();
}

// One lock covers both lookups and the copy, so neither map can be destroyed by another holder of
// the lock in between.
void F_DsMapCopy(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    DsMutexLock lock;
    CDS_Map* destination = DsArg_Map(args, 0);
    if (destination == nullptr) return;
    CDS_Map* source = DsArg_Map(args, 1);
    if (source == nullptr) return;
    destination->Copy(source);
}

void F_DsMapSize(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    DsMutexLock lock;
    if (CDS_Map* map = DsArg_Map(args, 0)) RValue_SetReal(&result, map->Size());
}

void F_DsMapEmpty(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    DsMutexLock lock;
    if (CDS_Map* map = DsArg_Map(args, 0)) RValue_SetReal(&result, map->Empty() ? 1.0 : 0.0);
}

// The result is 1 when Add reports success and 0 when it refuses; F_DsMapSet has no such answer to
// give.
void F_DsMapAdd(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    DsMutexLock lock;
    if (CDS_Map* map = DsArg_Map(args, 0)) RValue_SetReal(&result, map->Add(&args[1], &args[2]) ? 1.0 : 0.0);
}

void F_DsMapSet(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    DsMutexLock lock;
    if (CDS_Map* map = DsArg_Map(args, 0)) map->Set(&args[1], &args[2], nullptr);
}

void F_DsMapSetPre(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    DsMutexLock lock;
    CDS_Map* map = DsArg_Map(args, 0);
    if (map == nullptr) return;
    // The result comes from the argument, so it does not depend on what the map does with the key.
    // The marks are kept.
    Ds_CopyOut(&result, &args[2], false);
    map->Set(&args[1], &args[2], nullptr);
}

// The previous value of a present key, the written value for an absent one.
void F_DsMapSetPost(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    DsMutexLock lock;
    // The map fills the result while it still has the old value at hand, so one call does both the
    // lookup and the write.
    if (CDS_Map* map = DsArg_Map(args, 0)) map->Set(&args[1], &args[2], &result);
}

namespace {

// ds_map_add_list / ds_map_add_map: the third argument must name a live structure of the kind.
void AddNested(RValue& result, RValue* args, int32_t mark) {
    DsMutexLock lock;
    // The 0 is in place before the first check, so every early return reports that nothing was
    // added.
    RValue_Destroy(&result);
    RValue_SetReal(&result, 0.0);
    CDS_Map* map = DsArg_Map(args, 0);
    if (map == nullptr) return;
    // Only the pool that fits the mark is consulted, and the accessor raises its error for a
    // handle that names nothing. The lock taken above also covers the map pool read here.
    const bool live = mark == DsMark_List ? DsArg_List(args, 2) != nullptr : DsArg_Map(args, 2) != nullptr;
    if (!live) return;
    // The mark is what later lets F_DsMapIsList and F_DsMapIsMap tell a nested structure from an
    // ordinary value.
    const RValue value = Marked(&args[2], mark);
    RValue_SetReal(&result, map->Add(&args[1], &value) ? 1.0 : 0.0);
}

// ds_map_replace_list / ds_map_replace_map: the third argument is read as an index without a type test.
void ReplaceNested(RValue& result, RValue* args, int32_t mark) {
    DsMutexLock lock;
    RValue_Destroy(&result);
    RValue_SetReal(&result, 0.0);
    // The target's index is kept for the comparison below, which refuses to store a map inside
    // itself.
    int32_t mapIndex = -1;
    CDS_Map* map = DsArg_Map(args, 0, &mapIndex);
    if (map == nullptr) return;
    const int32_t index = QxGetInt32(args, 2);
    bool live;
    if (mark == DsMark_Map) {
        // Comparing indices is enough, because both numbers refer to the same map pool. The test
        // comes before the liveness test, so this case gets its own message.
        if (index == mapIndex) {
            QxError("Unable to use same map for replace");
            return;
        }
        int32_t used = 0;
        CDS_Map** maps = DsMap_GetPool(&used);
        // The range tests must come before the slot is read: with 3 slots used, index 3 fails on
        // the second test and maps[3] is never touched.
        live = index >= 0 && index < used && maps[index] != nullptr;
    } else {
        int32_t used = 0;
        CDS_List** lists = DsList_GetPool(&used);
        live = index >= 0 && index < used && lists[index] != nullptr;
    }
    // The index did not go through the resolving accessor, so the error for a dead or out-of-range
    // one has to be raised here.
    if (!live) {
        QxError(mark == DsMark_Map ? "Invalid map index for value" : "Invalid list index for value");
        return;
    }
    const RValue value = Marked(&args[2], mark);
    // Overwrites the initial 0 with what Replace reports, so a 0 without an error means that the
    // map declined the replacement.
    RValue_SetReal(&result, map->Replace(&args[1], &value) ? 1.0 : 0.0);
}

// The current array owner, set to the written array's own while the elements are stored.
class ListMapOwnerScope {
public:
    // Saving and switching happen together in the constructor, and the destructor puts the old
    // owner back however the block is left.
    explicit ListMapOwnerScope(int64_t owner) : m_saved(CurrentArrayOwner) { CurrentArrayOwner = owner; }
    ~ListMapOwnerScope() { CurrentArrayOwner = m_saved; }
    // A copy would restore the owner a second time, perhaps after someone else had set it, so
    // copying is ruled out.
    ListMapOwnerScope(const ListMapOwnerScope&) = delete;
    ListMapOwnerScope& operator=(const ListMapOwnerScope&) = delete;

private:
    int64_t m_saved;
};

// Appends the map's keys (or values, marks kept) in iteration order to the given array, which follows
// the array-write rules (a shared array of another scope is copied first), or to a new one.
void MapToArray(RValue& result, int32_t argc, RValue* args, bool keys) {
    DsMutexLock lock;
    // The result starts as undefined, so a bad map handle, a wrong second argument or a failed
    // write into the caller's array leaves the script with undefined.
    ListMapSetUndefined(result);
    CDS_Map* map = DsArg_Map(args, 0);
    if (map == nullptr) return;
    RValue* target;
    if (argc >= 2) {
        // Both halves are needed: a value can have the array kind while its array pointer is null,
        // and the code below relies on an array being there.
        if (RValue_Kind(&args[1]) != VALUE_ARRAY || args[1].pArray == nullptr) {
            QxError("expected array got %s\n", RValue_KindName(&args[1]));
            return;
        }
        target = &args[1];
    } else {
        RValueArray* fresh = Array_Create();
        // Under copy-on-write the new array is given to the current scope, so that the write path
        // below does not take it for another scope's array.
        if (ArrayCopyOnWrite) fresh->m_copyOwner = CurrentArrayOwner;
        // The new array is placed in the result at once and written through it, so no assignment
        // is needed at the end.
        result.pArray = fresh;
        result.flags = 0;
        result.kind = VALUE_ARRAY;
        target = &result;
    }
    const int32_t count = map->Size();
    // An empty map skips the whole write path: a shared array is not copied and an immutable one
    // raises no error.
    if (count > 0) {
        // The target may hold a different array after this call, so flags, length and owner are
        // all read from the returned pointer.
        RValueArray* array = Array_ForWrite(target);
        if ((array->m_flags & ARRAY_FLAG_IMMUTABLE) != 0) {
            QxError("Unable to write to immutable array");
            return;
        }
        const int64_t start = array->m_length;
        // The array is grown once for all entries. With 2 elements present and 3 map entries it
        // becomes 5 long, and the stores go to indices 2, 3 and 4.
        if (!Array_Resize(array, start + count)) return;
        // While the elements are stored, the current owner equals the array's own, so the owner
        // check finds a match and does not set off another copy.
        ListMapOwnerScope owner(array->m_copyOwner);
        int64_t at = start;
        // The walk must visit exactly as many nodes as Size reported, since the array was sized
        // from that; the lock held since the start keeps the map steady.
        map->table->ForEach([&](CDS_Map::Table::Node& node) {
            Array_SetElement(target, keys ? &node.value->key : &node.value->value, nullptr, int32_t(at++));
        });
    }
    // The caller's array is also returned. This comes after the writes, so the result refers to
    // the array that was really filled, even if the write path had swapped in a copy.
    if (target != &result) RValue_Assign(&result, target);
}

} // namespace

void F_DsMapAddList(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    AddNested(result, args, DsMark_List);
}

void F_DsMapAddMap(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    AddNested(result, args, DsMark_Map);
}

// Stores the value as given, with no mark added and no liveness test; the _list and _map forms go
// through ReplaceNested for those.
void F_DsMapReplace(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    DsMutexLock lock;
    if (CDS_Map* map = DsArg_Map(args, 0)) RValue_SetReal(&result, map->Replace(&args[1], &args[2]) ? 1.0 : 0.0);
}

void F_DsMapReplaceList(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    ReplaceNested(result, args, DsMark_List);
}

void F_DsMapReplaceMap(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    ReplaceNested(result, args, DsMark_Map);
}

// Whether the key was present is not reported; a script that needs to know must ask F_DsMapExists
// first.
void F_DsMapDelete(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    DsMutexLock lock;
    if (CDS_Map* map = DsArg_Map(args, 0)) map->Delete(&args[1]);
}

void F_DsMapExists(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    DsMutexLock lock;
    if (CDS_Map* map = DsArg_Map(args, 0)) RValue_SetReal(&result, map->Exists(&args[1]) ? 1.0 : 0.0);
}

void F_DsMapKeysToArray(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    MapToArray(result, argc, args, true);
}

void F_DsMapValuesToArray(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    MapToArray(result, argc, args, false);
}

void F_DsMapFindValue(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    DsMutexLock lock;
    CDS_Map* map = DsArg_Map(args, 0);
    if (map == nullptr) return;
    DsMapElement* element = map->Find(&args[1]);
    // The null test comes before the member is addressed, because &element->value on a null
    // element would not be a usable null pointer. The copy is made while the lock still protects
    // the element.
    FoundOrUndefined(result, element != nullptr ? &element->value : nullptr);
}

void F_DsMapIsMap(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    DsMutexLock lock;
    CDS_Map* map = DsArg_Map(args, 0);
    if (map == nullptr) return;
    DsMapElement* element = map->Find(&args[1]);
    // A missing key gives undefined and not false, so a script can tell it from a value without
    // the mark.
    MarkQuery(result, element != nullptr ? &element->value : nullptr, DsMark_Map);
}

void F_DsMapIsList(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    DsMutexLock lock;
    CDS_Map* map = DsArg_Map(args, 0);
    if (map == nullptr) return;
    DsMapElement* element = map->Find(&args[1]);
    MarkQuery(result, element != nullptr ? &element->value : nullptr, DsMark_List);
}

void F_DsMapFindPrevious(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    DsMutexLock lock;
    // The returned pointer leads into the map, so it is copied before the lock is released. A null
    // from any of the four walking builtins becomes undefined.
    if (CDS_Map* map = DsArg_Map(args, 0)) FoundOrUndefined(result, map->FindPrevious(&args[1]));
}

void F_DsMapFindNext(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    DsMutexLock lock;
    if (CDS_Map* map = DsArg_Map(args, 0)) FoundOrUndefined(result, map->FindNext(&args[1]));
}

void F_DsMapFindFirst(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    DsMutexLock lock;
    if (CDS_Map* map = DsArg_Map(args, 0)) FoundOrUndefined(result, map->FindFirst());
}

void F_DsMapFindLast(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    DsMutexLock lock;
    if (CDS_Map* map = DsArg_Map(args, 0)) FoundOrUndefined(result, map->FindLast());
}

void F_DsMapWrite(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    DsMutexLock lock;
    // The text is both produced and turned into the script's string under the lock, and the buffer
    // is freed there.
    if (CDS_Map* map = DsArg_Map(args, 0)) Ds_TakeText(&result, map->Write());
}

// A third argument is read (and must be a number) but has no effect.
void F_DsMapRead(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    DsMutexLock lock;
    CDS_Map* map = DsArg_Map(args, 0);
    if (map == nullptr) return;
    // The map is resolved first, so a bad handle returns before the text argument is looked at.
    const char* text = QxGetString(args, 1);
    if (argc > 2) (void)QxGetInt32(args, 2);
    map->Read(text);
}
