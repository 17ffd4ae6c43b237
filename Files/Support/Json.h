// JSON forms of script values (json-c objects). The caller owns what these return (json_object_put).
//
// Main thread only.
#pragma once

struct RValue;
struct json_object;

// The JSON form of a value: numbers and int32/int64 as numbers, strings as strings, bools as booleans,
// arrays as JSON arrays, structs through Json_FromStruct; undefined, null and every other kind as
// JSON null (a null pointer). name is the member the value comes from (null at the top).
json_object* Json_FromRValue(const char* name, const RValue* value);
