#include "Files/Instance/JS_Json.h"

#include <json-c/json.h>

#include "Files/Code/Array.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Conversions.h"
#include "Files/Code/RValue.h"
#include "Files/Instance/QxObjectBase.h"
#include "Files/Support/Json.h"

namespace {

constexpr int32_t kStaticMarkerId = 99999; // the virtual machine's marker member in static structs

} // namespace

json_object* Json_FromStruct(QxObjectBase* object) {
    if (object == nullptr) return json_object_new_object();
    if (ToTextGuard_Contains(object)) return nullptr;
    // Released unless handed back: a member's conversion may raise (a replacer's script error).
    struct Hold {
        json_object* json;
        ~Hold() { json_object_put(json); }
    } hold{json_object_new_object()};
    json_object* json = hold.json;
    Json_PushVisited(object);
    struct Pop {
        QxObjectBase* object;
        ~Pop() { Json_PopVisited(object); }
    } pop{object};
    for (QxObjectBase* o = object; o != nullptr; o = o->m_pPrototype) {
        if (o->m_pVariables == nullptr) continue;
        // Visited by index: reading a member may run a property getter.
        for (int32_t i = 0; i < o->m_pVariables->Capacity(); ++i) {
            const VariableMap::Entry& e = o->m_pVariables->Entries()[i];
            if (e.hash == 0 || e.key == kStaticMarkerId) continue;
            RValue* slot = e.value;
            const int32_t kind = slot->kind & KIND_MASK;
            if (kind == VALUE_UNSET) continue;
            if (kind == VALUE_OBJECT && slot->pObj != nullptr &&
                slot->pObj->m_objectKind == OBJECT_KIND_METHOD)
                continue;
            const char* name = Code_Variable_GetName(e.key);
            if (name == nullptr || json_object_object_get_ex(json, name, nullptr)) continue;
            RValue value;
            RValue_SetUndefined(&value);
            RValueRelease release{&value};
            RValue_GetIndexed(&value, slot, object, ARRAY_INDEX_NONE, false, false);
            json_object_object_add(json, name, Json_FromRValue(name, &value));
        }
    }
    hold.json = nullptr;
    return json;
}
