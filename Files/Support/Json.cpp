#include "Files/Support/Json.h"

#include <json-c/json.h>

#include "Files/Code/Array.h"
#include "Files/Code/Conversions.h"
#include "Files/Code/RValue.h"
#include "Files/Instance/JS_Json.h"

json_object* Json_FromRValue(const char* /*name*/, const RValue* value) {
    switch (value->kind & KIND_MASK) {
    case VALUE_REAL:
        return json_object_new_double(value->val);
    case VALUE_INT32:
        return json_object_new_int(value->v32);
    case VALUE_INT64:
        return json_object_new_int64(value->v64);
    case VALUE_BOOL:
        return json_object_new_boolean(value->val != 0.0);
    case VALUE_STRING: {
        const char* text = RValue_StringText(value);
        return json_object_new_string(text != nullptr ? text : "");
    }
    case VALUE_ARRAY: {
        json_object* array = json_object_new_array();
        RValueArray* items = value->pArray;
        if (items == nullptr) return array;
        // An array met again inside itself is written empty rather than followed forever.
        if (ToTextGuard_Contains(items)) return array;
        Json_PushVisited(items);
        struct Pop {
            RValueArray* items;
            ~Pop() { Json_PopVisited(items); }
        } pop{items};
        for (int32_t i = 0; i < Array_GetLength(items); ++i)
            json_object_array_add(array, Json_FromRValue(nullptr, Array_GetElement(items, i)));
        return array;
    }
    case VALUE_OBJECT:
        return value->pObj != nullptr ? Json_FromStruct(value->pObj) : nullptr;
    default:
        return nullptr;
    }
}
