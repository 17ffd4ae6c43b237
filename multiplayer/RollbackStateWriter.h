// The bytes of a rollback saved state: the records of the captured instances, script values of every
// kind and the graph of arrays, structs, methods and animation curves they reach, and the lone-value
// encoding of player preferences. rollback_deserialize.h reads every item back in the same order.
//
// Every item goes through the buffer's typed write (IBuffer::Write) into a grow buffer of alignment 1,
// little-endian, with no padding: byte (u8), s16, u32, s32, f32, f64, u64 and strings (the text and a
// NUL; a missing text as IBuffer::WriteString writes it).
//
// Instance record (62 items): u32 flags without 0x400 and 0x8000; s32 object index; s32 sprite
// index; f32 sequence position, previous sequence position, sequence direction, image index, image
// speed, x scale, y scale, angle, alpha; u32 blend; s32 mask; f32 depth, x, y, xstart, ystart,
// xprevious, yprevious, direction, speed, friction, gravity direction, gravity, hspeed, vspeed, box
// left, right, top, bottom; s32 persistent (0 or 1); 12 x s32 alarms; s32 1 when a path block
// follows (s32 path, f32 position, previous position, speed, scale, orientation, s32 end action, f32
// path x start, y start, s32 timeline, f32 previous timeline position, timeline position, timeline
// speed), else 0; s16 mouse-over state; f32 last image number; the variable block.
//
// Variable block: s32 count, then {name string, value} for each set variable in ascending id order.
// Value: u32 kind word, then the payload by kind (rollback_deserialize.h lists them). Arrays and
// objects other than instances are numbered from 0 in the order they are first met in one blob; a
// second meeting writes a back reference to that number, so sharing and cycles survive.
//
// One writer writes one blob: every instance record of a frame goes through the same writer so that
// an object two instances share is written once. Main thread only.
#pragma once

#include <cstdint>
#include <cstddef>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Platform/Hash.h"

class CInstance;
class IBuffer;
class QxObjectBase;
struct RValue;
struct RValueArray;

// The first byte before every array and every object other than an instance.
enum ReferenceKind : uint8_t {
    REFERENCE_FIRST = 0, // s32 id, then the body
    REFERENCE_BACK = 1,  // s32 id of an earlier first occurrence; no body
    REFERENCE_SELF = 2,  // the object whose record is being written; nothing follows
    REFERENCE_NONE = 3,  // an array value with no array record; s32 0 follows
};

// Function indices of script methods are their script index above this base.
constexpr int32_t ROLLBACK_SCRIPT_FUNCTION_BASE = 100000;

// The object's set variables (slots and named map alike, kind not unset) as {id, value} in ascending
// id order: the order the state bytes, the input definitions and the state checks walk them in.
void RollbackState_SetVariables(QxObjectBase* object, std::vector<std::pair<int32_t, RValue*>>* out);

class RollbackStateWriter {
public:
    // A writer for a frame blob: the k-th captured instance is position k of the instance-id list,
    // and reference values to it are written as k.
    RollbackStateWriter(CInstance* const* instances, int32_t count);
    // A writer for a lone value (player preferences): no instances, references keep their raw index.
    RollbackStateWriter() : RollbackStateWriter(nullptr, 0) {}
    RollbackStateWriter(const RollbackStateWriter&) = delete;
    RollbackStateWriter& operator=(const RollbackStateWriter&) = delete;

    // Appends the instance's record (an out-of-date box is recomputed first). True.
    bool WriteInstance(IBuffer* buffer, CInstance* instance);
    // Appends one value; self is the instance whose record is being written (null for a lone value).
    // A kind without an encoding (vec3, vec4, vec44, accessor, iterator, anything above 15) keeps its
    // kind word in the blob with no payload and raises "Can't serialize RValue with kind=%d (%s).";
    // when the error returns, false, and the blob stays well formed around it.
    bool WriteValue(IBuffer* buffer, QxObjectBase* self, const RValue* value);

    // The instance-id list handed beside a frame blob: s32 count, then the ids in capture order.
    static void WriteInstanceIdList(IBuffer* buffer, CInstance* const* instances, int32_t count);

private:
    // A variable name's text (never null once looked up) and length; a name of at most 15 bytes
    // also with its NUL and zeros to 16 bytes, for a copy of fixed size. A name not looked up yet has
    // no text and a length above 15, so that one test of the length finds a short name known.
    struct NameText {
        char padded[16] = {};
        const char* text = nullptr;
        size_t length = SIZE_MAX;
    };
    // Names of script variables below this many are kept once looked up, by id.
    static constexpr int64_t kCachedNames = 1 << 16;

    // The list position of a captured instance's id, null when it was not captured.
    const int32_t* InstancePosition(int32_t id);
    inline const NameText& VariableName(int32_t id);
    const NameText& LookUpVariableName(int32_t id);
    // A value that holds no reference (number, bool, string, int32, int64, ptr, undefined, null),
    // after its variable's name when there is one, copied straight into a state buffer; false,
    // nothing written, for any other value or buffer, which then takes the item writes.
    bool WritePlain(IBuffer* buffer, const NameText* name, const RValue* value);
    // A variable entry holding a number or bool (kind word exactly 0 or 13) under a name of at most
    // 15 bytes, copied straight into a state buffer that has room for the padded name and the
    // value; false, nothing written, for anything else, which then takes WritePlain.
    bool WriteNumberEntry(IBuffer* buffer, const NameText& name, const RValue* value);
    bool WriteObject(IBuffer* buffer, QxObjectBase* self, QxObjectBase* object);
    // The reference byte (and id); true when the body must still be written.
    bool WriteReference(IBuffer* buffer, QxObjectBase* self, const void* identity);
    bool WriteArray(IBuffer* buffer, QxObjectBase* self, RValueArray* array);
    // The array's items from the first-th on, each its own way.
    bool WriteArrayItemsFrom(IBuffer* buffer, QxObjectBase* self, const RValueArray* array, int32_t first);
    // One variable entry: its name, then its value.
    bool WriteEntry(IBuffer* buffer, QxObjectBase* self, int32_t id, const RValue* value);
    // The entries of an object whose set variables all lie in its map, in ascending id order cell by
    // cell (the usual case for variables made one after another, as their ids then sit in the map's
    // cells in turn), written as the cells are walked into a state buffer; *written is their number.
    // False, nothing written, when the cells are not in that order: they are then gathered and put
    // in order first.
    bool WriteCellsInOrder(IBuffer* buffer, QxObjectBase* self, const QxObjectBase* object, int32_t* written,
                           bool* ok);
    // Where the cell walk writes next and the end of the buffer's block.
    struct CellCursor {
        uint8_t* at;
        uint8_t* end;
    };
    // An entry of the cell walk that is not copied at its cursor: an array with room for it copied
    // there (a first meeting numbers it), any other entry through the buffer, after which the cursor
    // is taken from the buffer again.
    bool WriteCellArrayOrOther(IBuffer* buffer, QxObjectBase* self, CellCursor* cursor, int32_t id,
                               const RValue* value);
    // An entry under a short name known (padded: the name with its NUL and zeros to 16 bytes) copied
    // at the cursor when it is a number or bool, a string or the struct met last, and the block has
    // room for it: where the next entry goes. Null, nothing kept, for anything else.
    uint8_t* PutShortEntry(uint8_t* at, const uint8_t* end, const char* padded, size_t nameLength,
                           const RValue* value, const QxObjectBase* self) const;
    // The cells of an instance's map that hold entries, as found in one whose entries are all set,
    // in ascending id order, under short names known: the name to copy, the cell's key and stored
    // hash as one word, and the cell's byte offset in the map's cells.
    struct PlannedCell {
        char padded[16];
        uint64_t keyAndHash;
        uint32_t offset;
        uint32_t nameLength;
    };
    // Makes the plan from the object's map; none (capacity 0) when the map is not of that kind.
    void MakeCellPlan(const QxObjectBase* object);
    // The entries of an object whose map has the plan's shape (the same capacity, as many entries,
    // each planned cell holding its planned key), written in plan order into a state buffer, skip
    // bytes past its position (which the buffer's block holds); *written is their number. False,
    // nothing written, for any other map.
    bool WritePlannedCells(IBuffer* buffer, QxObjectBase* self, const QxObjectBase* object, int32_t skip,
                           int32_t* written, bool* ok);
    // A count, patched in place once the entries are written, and the object's set variables; for
    // an instance's own record (instanceRecord) the plan may be made from its cells.
    bool WriteVariables(IBuffer* buffer, QxObjectBase* self, QxObjectBase* object,
                        bool instanceRecord = false);
    bool WriteBody(IBuffer* buffer, QxObjectBase* self, QxObjectBase* object);

    CInstance* const* m_instances = nullptr;
    int32_t m_instanceCount = 0;
    int32_t m_nextReferenceId = 0;
    PtrHashMap<const void, int32_t> m_seen;                   // object or array owner -> reference id
    // The object (not an instance) last numbered or met again, and its reference id: a struct that
    // many instances hold is written as a back reference without a search.
    const QxObjectBase* m_lastObject = nullptr;
    int32_t m_lastObjectId = 0;
    std::unordered_map<int32_t, int32_t> m_instancePositions; // captured instance id -> its list position
    std::vector<NameText> m_names;                            // by script variable id - VARIABLE_ID_BASE
    NameText m_nameScratch;                                   // a name outside that range
    std::vector<std::pair<int32_t, RValue*>> m_variables;     // entries of the objects being written
    std::vector<PlannedCell> m_plan;                          // the plan, in ascending id order
    int32_t m_planCapacity = 0;                               // the capacity of its map; 0: no plan
    int32_t m_planMisses = 2;                                 // records in a row not written by plan
};
