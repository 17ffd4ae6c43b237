// The JSON form of a struct (json_stringify).
//
// Main thread only.
#pragma once

class QxObjectBase;
struct json_object;

// A new JSON object of the struct's members and those of its prototypes (an own member hides an
// inherited one of the same name); function members, unset members and the static-struct marker are
// left out. A null object gives an empty JSON object; a struct met again inside itself gives JSON
// null where it recurs. The caller owns the result (json_object_put).
json_object* Json_FromStruct(QxObjectBase* object);
