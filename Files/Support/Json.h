// Script values and JSON text. The writer makes text straight from the values; the conversions to
// json-c object trees read that text back (the caller owns what they return and releases it with
// json_object_put), and json-c parses. json_stringify and json_parse convert any value, carrying what
// JSON cannot hold (NaN, infinities, wide int64s, references) as special strings; json_encode and
// json_decode convert ds_maps, nested maps and lists travelling through their nesting marks.
//
// Main thread only, except where "DsMutex" is named.
#pragma once

#include <cstdint>

class CDS_List;
class CDS_Map;
class QxObjectBase;
struct RValue;
struct RValueArray;
struct json_object;

// What the conversions reach above their layer: whether a handle names a live runtime object (an
// asset, a data structure, an instance, a buffer ...). Start-up installs it; null: no handle is valid.
struct JsonCalls {
    bool (*handleIsValid)(int32_t refType, int32_t index);
};
extern JsonCalls g_JsonCalls;

// The settings of the conversion in progress. The builtins save and restore them around their work
// (JsonSettingsScope), so a replacer or reviver may itself convert.
extern const RValue* Json_CurrentReplacer; // json_stringify's replacer, or null
extern const RValue* Json_CurrentReviver;  // json_parse's reviver, or null
extern bool Json_KeepStrings;              // json_parse takes every JSON string as a plain string
// (Json_RejectTrailing, the game option that makes Json_Parse refuse trailing text, is kept with the
// other game options: Files/Option/GameOptions.h.)
// The description of the last failure of Json_Parse ("" before any).
const char* Json_LastError();

class JsonSettingsScope {
public:
    JsonSettingsScope();
    ~JsonSettingsScope();
    JsonSettingsScope(const JsonSettingsScope&) = delete;
    JsonSettingsScope& operator=(const JsonSettingsScope&) = delete;

private:
    const RValue* m_replacer;
    const RValue* m_reviver;
    bool m_keepStrings;
};

// Values nested deeper than this are refused by the writer with "JSON nesting too deep".
constexpr int32_t JSON_WRITE_MAX_DEPTH = 1000;

// Writes JSON text straight from script values into one growing text, in the layouts of json-c's
// writer (flags: JSON_C_TO_STRING_PLAIN, _SPACED or _PRETTY), byte for byte what json-c would write
// for the tree the conversions below describe; no json-c tree is built on the way.
class JsonWriter {
public:
    explicit JsonWriter(int32_t flags);
    ~JsonWriter();
    JsonWriter(const JsonWriter&) = delete;
    JsonWriter& operator=(const JsonWriter&) = delete;

    // Appends the JSON form of the value (Json_FromRValue's conversion, replacer included) written at
    // nesting level (0 for the outermost value).
    void Value(const char* name, const RValue* value, int32_t level);
    // Appends a struct's object (Json_FromStruct's conversion), a map's (DsMap_ToJsonObject's), a
    // list's array (DsList_ToJsonArray's) and an array's (null when the array is null or already being
    // written on this path).
    void Struct(QxObjectBase* object, int32_t level);
    void Map(CDS_Map* map, int32_t level);
    void List(CDS_List* list, int32_t level);
    void Array(RValueArray* items, int32_t level);

    // The pieces of an object or array, for the conversions above: Open, then Next (and for an object
    // Key) before each member, then Close with the same state.
    struct Container {
        int32_t level;
        bool had;
    };
    Container Open(char bracket, int32_t level);
    void Next(Container& container);
    void Key(const char* key);
    void Close(const Container& container, char bracket);
    void Null();
    void String(const char* text);

    // The text so far (zero-terminated) and its length; Truncate drops what follows at.
    const char* Text();
    uint64_t Size() const { return uint64_t(m_at - m_start); }
    void Truncate(uint64_t at) { m_at = m_start + at; }
    // The json-c tree of the text so far (null for JSON null; the caller releases it): the
    // conversions to trees below are the writer's text read back, the tree json-c writes as that text.
    json_object* Tree();
    // Hands the text over as a memory-manager block of Size() + 1 bytes ending in the NUL (null when
    // nothing was written); the writer is empty afterwards.
    char* Take();

private:
    void Reserve(uint64_t more);
    void Append(const char* text, uint64_t length);
    void Put(char c);
    void Indent(int32_t level);
    void Int(int64_t v);
    void Real(double d);
    void Convert(const RValue* value, int32_t level);

    char* m_start = nullptr;
    char* m_at = nullptr;
    char* m_end = nullptr;
    bool m_pretty;
    bool m_spaced;
};

// The JSON form of a value (null for JSON null). name is the member or position the value comes from,
// which the current replacer is shown ("" for null). Values carrying a nesting mark are the map or list
// they name (JSON null when it is gone or already being written on this path); a container met again
// inside itself is written as JSON null.
json_object* Json_FromRValue(const char* name, const RValue* value);
// A new JSON object of the struct's members and those of its prototypes (an own member hides an
// inherited one of the same name); function members, unset members and the static-struct marker are
// left out. A null object gives an empty JSON object; a struct met again inside itself gives JSON
// null where it recurs. The caller owns the result (json_object_put).
json_object* Json_FromStruct(QxObjectBase* object);
// Fills out (released first) from a JSON value, applying the current reviver; children are converted
// and revived before their container, array elements from the last to the first.
void Json_ToRValue(RValue* out, const char* name, json_object* json);
// Parses the whole text into out (undefined first). False, with Json_LastError set, for text that is
// not JSON, is nested deeper than 32 levels, is not valid UTF-8, or (with Json_RejectTrailing) has more
// than white space after the value. A null text gives true and undefined.
bool Json_Parse(RValue* out, const char* text);
// out (released first) becomes the reference an "@ref type(inner)" text names: the handle when it is
// valid, else the type's stand-in (-4 for an instance, -1 otherwise); undefined for an unknown type or
// a text without "(".
void Json_RefFromText(RValue* out, const char* text);
// A value of json_decode's forms: booleans as the numbers 1 and 0, special strings decoded, nulls
// undefined. out is released first.
void Json_ScalarToRValue(RValue* out, json_object* json);

// A new JSON object of the map's entries in iteration order; keys that are not strings become their
// text form. The caller holds "DsMutex".
json_object* DsMap_ToJsonObject(CDS_Map* map);
// When index names a map, under "DsMutex": *text (a memory-manager block, or null) is freed and
// replaced by a copy of the map's JSON text in the spaced form. Otherwise *text is left.
void DsMap_ToJsonText(int32_t index, char** text);
// Under "DsMutex": parses text; with a negative index a new map of the object's members is made and
// its index returned; with an index of a live map, the members are added to it and -1 is returned.
// -1 and nothing made when the text is not a JSON object.
int32_t DsMap_FromJsonText(const char* text, int32_t index);
// Under "DsMutex": a new ds_map of the object's members (nested objects and arrays as marked maps and
// lists, which take their slots first); its index.
int32_t Json_ObjectToDsMap(json_object* object);
// Adds the object's members to the map (a key already present keeps its value).
void Json_FillDsMap(json_object* object, CDS_Map* map);
// Appends the elements of the array (or of the named member of the object) to the list.
void Json_ArrayToDsList(json_object* value, const char* member, CDS_List* list);

// Services for native code and later users.
// A JSON array of the list's elements (null list: an empty array).
json_object* DsList_ToJsonArray(CDS_List* list);
// A JSON array of the array's elements (null: an empty array).
json_object* Array_ToJsonArray(RValueArray* array);
// The JSON text of an array of the n values / of one value, as a memory-manager copy (QX_FREE).
char* Json_ValuesToText(int32_t n, const RValue* values, bool pretty);
char* Json_ValueToText(const RValue* value, bool pretty);
// Parses text; when its member is a non-empty array, fills the list at listIndex (a new list when
// negative, whose index is returned); -1 otherwise.
int32_t Json_MemberToDsList(const char* text, const char* member, int32_t listIndex);
// A new list of the object's member array; its index.
int32_t Json_MemberToNewDsList(json_object* object, const char* member);
// Advances over at most count white-space characters, step bytes at a time.
const char* Json_SkipSpace(const char* text, int32_t step, int32_t count);
