// The file builtin family: its registration in the family's fixed order, and the JSON builtins (the
// HTTP builtins are in Function_Http.h, the zip builtins in Function_Zip.h). The file, ini and CSV
// builtins of the family each raise "<name> :: not available yet" until their subsystems arrive; they
// keep their places in the order.
#pragma once

#include <cstdint>

class CInstance;
struct RValue;

// Closes the files scripts left open (both handle tables start empty), then registers the family's 70
// builtins, file_bin_open first and load_csv last (a builtin's index is its place).
void Function_File_Register();

// json_encode(map [, pretty]): the map's JSON text; "" for an index that names no map.
void F_JsonEncode(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// json_decode(text): a new ds_map of the object's members; any other value (or text that does not
// parse) becomes its member "default".
void F_JsonDecode(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// json_stringify(value [, pretty [, replacer]]).
void F_JsonStringify(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// json_parse(text [, reviver [, keep strings]]).
void F_JsonParse(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);

// Whether a handle names a live object among the tables that exist (assets, data structures,
// instances); what the JSON reader asks before it hands a reference back.
bool JsonHandle_IsValid(int32_t refType, int32_t index);
