// Reading rollback state bytes (RollbackStateWriter.h) back into live state: instance records onto
// existing instances, script values, variable blocks, and the arrays, structs, methods and animation
// curves of the saved object graph, shared and cyclic as they were written.
//
// Value payloads by the low 24 bits of the kind word: 0 number and 13 bool f64; 1 string; 2 array;
// 3 ptr and 10 int64 u64; 5 undefined and 12 null nothing; 6 object; 7 int32 s32; 15 reference s32
// (a position in the instance-id list, or the raw index when the reader has no list); reference
// values come back as instance references. Object: s32 1 for no object (nothing follows) else 0;
// s32 object kind; kind 1: s32 instance id (-1 the record's own instance) and s32 object index;
// other kinds: the reference byte and id, then the body (method: s32 function index, s32 flag, bound
// self value when 1; curve 11, channel 12, point 13: their fields) and the variable block. Structs
// come back as plain structs of class "___struct___".
//
// Where the bytes come from decides how failures end. Saved by this process (ROLLBACK_ORIGIN_SAVED):
// every problem is raised through the error raiser (a script error inside a try block); reading goes
// on after one that returns, except where the bytes can no longer be followed (a count or length
// that is negative or larger than the bytes left could hold, an item cut off at the end, nesting
// deeper than ROLLBACK_MAX_NESTING), which ends the read. Received from elsewhere
// (ROLLBACK_ORIGIN_RECEIVED): a raw pointer (kind 3) is refused, and the first problem ends the read
// with false and one main-console line carrying its message; nothing is raised. Either way counts and
// lengths are checked against the bytes left before anything is made, no read passes the buffer's
// used end, and whatever was made before a failure is held by a value or left to the collector.
// A curve channel caches samples in proportion to its iterations, a count that takes four bytes: in
// the checked mode the channels of one reader together may cache at most
// kRollbackSamplesPerStateByte samples for every byte of the buffer (at least
// kRollbackMinSampleBudget), so that a few hundred received bytes cannot ask for hundreds of
// megabytes. An animation curve read from the bytes enters the curve table as any new curve does,
// but only the values that hold it keep it alive: once the state that made it is dropped or
// overwritten the collector frees it and it leaves the table.
//
// A function index that names neither a builtin nor a script, and a relink to an object index that
// does not exist, are refused: no method is made, no relink done, and the read fails.
//
// Main thread only. The collector must not run between the reads of one blob and
// ResolveInstanceFixups: the pending links name the objects that hold the values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class CInstance;
class IBuffer;
class QxObjectBase;
struct RValue;

enum RollbackStateOrigin : int32_t {
    ROLLBACK_ORIGIN_SAVED = 0,    // written by this process
    ROLLBACK_ORIGIN_RECEIVED = 1, // from a peer or the relay: checked
};

// Arrays and objects nested deeper than this are not read.
constexpr int32_t ROLLBACK_MAX_NESTING = 4096;
// The checked mode's budget of curve cache samples (eight bytes each): per byte of the buffer, and the
// least any buffer gets. A channel a game made keeps far fewer per byte of its points.
constexpr int64_t kRollbackSamplesPerStateByte = 256;
constexpr int64_t kRollbackMinSampleBudget = 65536;

// The instance-id list that accompanies a frame blob: s32 count, then the ids. False (ids empty) when
// the count is negative or the bytes do not hold it whole.
bool RollbackState_ReadIdList(const uint8_t* data, int32_t size, std::vector<int32_t>* ids);

class RollbackStateReader {
public:
    // ids: the blob's instance-id list (copied); none for a lone value.
    RollbackStateReader(const int32_t* ids, int32_t count, RollbackStateOrigin origin);
    explicit RollbackStateReader(RollbackStateOrigin origin) : RollbackStateReader(nullptr, 0, origin) {}
    ~RollbackStateReader();
    RollbackStateReader(const RollbackStateReader&) = delete;
    RollbackStateReader& operator=(const RollbackStateReader&) = delete;

    // Reads one instance record onto the instance. Flag 0x400 keeps the instance's own value; with
    // relink the instance moves to the record's object (CInstance::RelinkObject), else the object
    // index is read and not applied. A record with a path block gives the instance one (with its
    // defaults when it had none), its positions set through the clamping setters; a record without
    // one leaves the instance's block alone. True when the whole record was read without a problem.
    bool ReadInstance(IBuffer* buffer, CInstance* instance, bool relink);
    // Reads one value into value (whose old contents are not released): self is the instance whose
    // record is being read (null for a lone value), container the object that will hold the value
    // (null when the caller holds it). An object value naming an instance that does not exist yet is
    // linked into value by ResolveInstanceFixups, so value must stay where it is until then.
    bool ReadValue(IBuffer* buffer, CInstance* self, QxObjectBase* container, RValue* value);
    // Reads a variable block and sets each entry on the object by name; variables the block does not
    // name stay as they are.
    bool ReadVariables(IBuffer* buffer, QxObjectBase* object);
    // Links every object value that named an instance read later in the blob. One naming an instance
    // that still does not exist raises "Couldn't find instance %d of object %d (%s) referenced in
    // rollback data." and stays empty. False when one was missing.
    bool ResolveInstanceFixups();

    // The message of the first problem met, "" when none.
    const std::string& FirstError() const { return m_firstError; }
    // The room for entry names the next reader on this thread starts with (for checks).
    static size_t SpareEntryNameCapacity();

private:
    // Where a value that waits for an instance lives: a variable of an object, an element of an array
    // holder, a method's bound self, or a value the caller holds.
    struct Place {
        QxObjectBase* holder = nullptr;
        int32_t variableId = -1;
        int32_t element = -1;
        bool boundSelf = false;
        RValue* direct = nullptr;
    };
    struct PendingLink {
        Place place;
        int32_t id;
        int32_t objectIndex;
    };
    struct Abort {};
    struct TextFree {
        void operator()(char* text) const;
    };
    using Text = std::unique_ptr<char, TextFree>;
    // The name last met at one entry position of a variable block, and its id (a name of 32 bytes or
    // more is not kept). What a run reads for every entry comes first.
    struct EntryName {
        // The name, its NUL and the kind word expected after them (kindWord) as the first 16 bytes
        // of an entry, in two words, and masks of those of the bytes that lie in them.
        uint64_t words[2] = {};
        uint64_t masks[2] = {};
        // Where in an object's variable map a run last found the variable, as the byte offset of its
        // cell from the first (any value: only its bits under the map's mask of cells times a cell's
        // size are used), and that cell's key and stored hash as one word, which a cell holds only
        // when it holds the same variable. kNoCellWord, which no cell holds, until a run finds the
        // variable, and again when the id changes.
        uint64_t cellWord = kNoCellWord;
        uint32_t cellAt = 0;
        int32_t id = -1;
        size_t length = 0;
        int32_t kindWord = 0;
        uint32_t valueAt = 0; // where an entry's value lies after its start: length + 5
        // The first entry position from this one on whose name a run cannot take.
        uint32_t runsUntil = 0;
        bool inRuns = false; // id known and the name at most 11 bytes: a run may take it
        char text[32] = {};  // zeros after the NUL
    };
    // A key and stored hash no map cell holds: a stored hash never has bit 31 set, an empty one is 0.
    static constexpr uint64_t kNoCellWord = uint64_t(0x80000000u) << 32;
    static constexpr int32_t kEntryNamesKept = 256;
    // The entry names of the reader that ended last on this thread, empty but with their room.
    static std::vector<EntryName>& SpareEntryNames();

    // A problem: raised (saved bytes) or noted and ending the read (received bytes). fatal: the bytes
    // cannot be followed past it, so the read ends either way.
    void Problem(bool fatal, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // An item that must be whole before the used end.
    void Need(bool read);
    // A count of items of at least minBytes each that the bytes left must be able to hold.
    void CheckCount(IBuffer* buffer, int32_t count, int64_t minBytes, const char* what);
    char* ReadText(IBuffer* buffer);
    // A text where it lies in a state buffer, else a copy held by copy; its length in *length.
    const char* ReadTextInPlace(IBuffer* buffer, size_t* length, Text* copy);
    // Sets runsUntil of every kept entry position.
    void MarkRuns();
    // The variable id of the name of entry `entry` of a variable block (Code_Variable_FindOrAdd).
    int32_t VariableId(const char* name, size_t length, int32_t entry);
    // When the bytes at the position of a state buffer are the name kept for entry `entry` and its
    // NUL: the position moved past them and *id its id; else false, nothing moved.
    bool TakeKeptName(IBuffer* buffer, int32_t entry, int32_t* id);

    void ReadInstanceRecord(IBuffer* buffer, CInstance* instance, bool relink);
    void ReadValueAt(IBuffer* buffer, CInstance* self, QxObjectBase* container, RValue* value,
                     const Place& place);
    void ReadVariablesInto(IBuffer* buffer, CInstance* self, QxObjectBase* object);
    // An entry holding a number or a string, read from a state buffer straight onto the variable the
    // object already has, as SetRValueById would store it (flags PROPERTY_DEFAULT), without a value
    // made and released between; a string equal to the one held stays as it is. False, nothing
    // read, for any other entry, a variable not there yet, or bytes the general read must report.
    bool ReadPlainEntry(IBuffer* buffer, QxObjectBase* object, int32_t id);
    // From entry `first` of a block of count entries: the entries that follow one another under the
    // name kept for their entry position (at most 11 bytes), onto variables the object already has,
    // holding a number (kind word exactly 0) over a variable that holds no reference, a string
    // (kind word exactly 1) equal to the text the variable holds, or an object value (kind word
    // exactly 6) that names a struct already read through a back reference, read straight from a
    // state buffer as ReadPlainEntry, or the general read and MoveIntoVariable, read each; an array
    // (kind word exactly 2) is read as the general read of a value reads it (self the record's
    // instance) and moved onto the variable as MoveIntoVariable moves it. Returns how many it read
    // (0 for an entry of any other shape, a string of another text, an object value of any other
    // form, or fewer than 28 bytes left), leaving the rest to the entry-by-entry read.
    int32_t ReadPlainRun(IBuffer* buffer, CInstance* self, QxObjectBase* object, int32_t first,
                         int32_t count);
    // Where ReadSimpleEntries stopped, and why: the entry position and the position of the bytes
    // there, and for an array or object value (kindWord) under the name kept for it, onto a variable
    // the object has, that variable's slot.
    struct RunStop {
        EntryName* name;
        int64_t at;
        RValue* slot;
        int32_t kindWord;
        // kEnd: the run ends; kSlot: an array or object value onto slot; kLookUp: the variable is to
        // be looked up; kRelearn: the bytes are not the name, its NUL and the kind word expected.
        enum What : int32_t { kEnd, kSlot, kLookUp, kRelearn } what;
    };
    // The kind word expected after the name kept at an entry position, and the words and masks that
    // compare the name, its NUL and that kind word.
    static void ExpectKind(EntryName* name, int32_t kindWord);
    // When the bytes at `at` (16 of them before the used end) are the name kept and its NUL, followed
    // by a kind word a run takes (number, string, array or object): that kind expected from now on.
    static bool RelearnKind(EntryName* name, const uint8_t* at);
    // The numbers and the strings equal to the held texts of a run (as ReadPlainRun takes them) from
    // the bytes at `at` of a state buffer's data, name on to end, each starting at or before
    // lastStart (28 bytes before the used end); kWithSlots: the object has a slot array.
    template <bool kWithSlots>
    static RunStop ReadSimpleEntries(const uint8_t* data, int64_t lastStart, int64_t at, EntryName* name,
                                     const EntryName* end, QxObjectBase* object);
    // The object's slot for the variable kept at an entry position, through the cell remembered there
    // when it still holds it (else looked up and remembered); null when the object has none.
    static RValue* KeptVariableSlot(QxObjectBase* object, EntryName* name);
    // False when ReadPlainRun from entry `entry` would read nothing because the name kept for it
    // cannot be in a run, or the bytes where its kind word would lie hold none of the number, string,
    // array and object kinds; true when it may read something.
    bool MayStartPlainRun(const IBuffer* buffer, int32_t entry) const;
    // An array or object value just read (held by the caller) moved onto the variable the object
    // already has, leaving exactly what SetRValueById of it (flags PROPERTY_DEFAULT) and releasing
    // the read value would leave, with value then undefined. An object value must have been read
    // with the object as its container (its write barrier is already applied). False, nothing
    // changed, for any other value, an object that takes no variables or a variable not there yet.
    bool MoveIntoVariable(QxObjectBase* object, int32_t id, RValue* value);
    // MoveIntoVariable onto the variable's slot, found already.
    static void MoveIntoSlot(QxObjectBase* object, RValue* slot, RValue* value);
    // An array value at `at` of a state buffer (after its kind word) whose items are all numbers (or
    // bools), read onto the array the slot already holds rather than onto a new one, when that leaves
    // exactly what ReadArray of a new array and MoveIntoSlot leave, but for the array's identity, which
    // nothing can see: copy-on-write on and the array held by the slot alone (count 1), changeable,
    // holding no array among its items, and neither made nor refilled by this read (a value read as
    // that array stays as read). Its items are let go as the collector would let them go, its head
    // and items taken and *at moved past them. False, nothing changed, otherwise.
    bool RefillHeldArray(const IBuffer* buffer, int64_t* at, RValue* slot);
    void ReadArray(IBuffer* buffer, CInstance* self, RValue* value);
    void ReadObject(IBuffer* buffer, CInstance* self, QxObjectBase* container, RValue* value,
                    const Place& place);
    // The reference byte; true when nothing more of the object follows (a back or self reference, a
    // failure). A method's body is read here, with its id entered before its bound self.
    bool ReadReference(IBuffer* buffer, CInstance* self, QxObjectBase* container, int32_t objectKind,
                       bool isArray, RValue* value);
    QxObjectBase* MakeMethod(IBuffer* buffer, CInstance* self, QxObjectBase* container, int32_t referenceId);
    // isArray: the value is an array value, which gets a new array whatever the kind says.
    QxObjectBase* CreateObjectOfKind(int32_t objectKind, bool isArray, QxObjectBase* container,
                                     RValue* value);
    void ReadAnimCurve(IBuffer* buffer, QxObjectBase* curve);
    void ReadCurveChannel(IBuffer* buffer, QxObjectBase* channel);
    void ReadCurvePoint(IBuffer* buffer, QxObjectBase* point);
    // The object or array value made for a reference id, and the lookup of one (null when none).
    void RememberObject(const IBuffer* buffer, int32_t id, const RValue& value);
    // RememberObject of an id other than the next one in order.
    void RememberObjectOutOfOrder(const IBuffer* buffer, int32_t id, const RValue& value);
    const RValue* FindObject(int32_t id) const;
    CInstance* FindInstance(int32_t id) const;
    static RValue* PlaceSlot(const Place& place);

    std::vector<int32_t> m_ids;
    RollbackStateOrigin m_origin;
    // This read's serial, stamped on every array it makes or refills.
    uint32_t m_serial;
    std::vector<RValue> m_denseObjects;            // reference id -> the value made (kind unset: none)
    std::unordered_map<int32_t, RValue> m_objects; // the same for ids outside that list
    std::vector<PendingLink> m_pending;
    std::vector<EntryName> m_entryNames; // by entry position
    std::string m_firstError;
    bool m_failed = false;
    int32_t m_depth = 0;
    int64_t m_curveSamples = 0; // cache samples of the channels read so far (checked mode's budget)
};
