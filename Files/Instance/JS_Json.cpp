/*
 * Writes a struct as a JSON object by walking its own members first and then those of each
 * prototype. A name is written once, so the nearest member wins, and function members are left
 * out. Json_FromStruct runs the same walk from level 0 and hands back the finished json-c tree.
 * The struct is on the visited list while its members are written.
 */
#include "Files/Instance/JS_Json.h"

#include <json-c/json.h>

#include <cstring>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "Files/Code/Array.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Conversions.h"
#include "Files/Code/RValue.h"
#include "Files/Instance/QxObjectBase.h"
#include "Files/Support/Json.h"

namespace {

constexpr int32_t kStaticMarkerId = 99999; // the virtual machine's marker member in static structs

// The member names already written for one struct: an inherited member hides behind an own one of the
// same name. Few names are compared one by one; many go through a set.
class WrittenNames {
public:
    // The set stays empty until the list outgrows its limit, so an empty set means the list holds
    // all the names. Equal pointers settle a match without comparing text.
    bool Contains(const char* name) const {
        if (!m_set.empty()) return m_set.count(std::string_view(name)) != 0;
        for (const char* n : m_names)
            if (n == name || std::strcmp(n, name) == 0) return true;
        return false;
    }
    void Add(const char* name) {
        if (!m_set.empty()) {
            m_set.insert(std::string_view(name));
            return;
        }
        m_names.push_back(name);
        // The 17th name moves the whole list into the set, and later names go only there. Both
        // keep borrowed pointers, so the name text must outlive this object.
        if (m_names.size() > kListed) m_set.insert(m_names.begin(), m_names.end());
    }

private:
    static constexpr size_t kListed = 16;
    std::vector<const char*> m_names;
    std::unordered_set<std::string_view> m_set;
};

} // namespace

void JsonWriter::Struct(QxObjectBase* object, int32_t level) {
    // A struct met again inside itself becomes null, which ends a cycle. A null pointer is
    // different: it is written as an empty object.
    if (object != nullptr && ToTextGuard_Contains(object)) {
        Null();
        return;
    }
    Container json = Open('{', level);
    if (object == nullptr) {
        Close(json, '}');
        return;
    }
    Json_PushVisited(object);
    struct Pop {
        QxObjectBase* object;
        ~Pop() { Json_PopVisited(object); }
    } pop{object};
    WrittenNames written;
    for (QxObjectBase* o = object; o != nullptr; o = o->m_pPrototype) {
        if (o->m_pVariables == nullptr) continue;
        // Visited by index: reading a member may run a property getter.
        for (int32_t i = 0; i < o->m_pVariables->Capacity(); ++i) {
            // Fetched afresh each round, because a getter that adds members can move the entries.
            const VariableMap::Entry& e = o->m_pVariables->Entries()[i];
            if (e.hash == 0 || e.key == kStaticMarkerId) continue;
            RValue* slot = e.value;
            const int32_t kind = slot->kind & KIND_MASK;
            // Skipped before its name is recorded, so an unset or function member does not hide an
            // inherited one of the same name.
            if (kind == VALUE_UNSET) continue;
            if (kind == VALUE_OBJECT && slot->pObj != nullptr && slot->pObj->m_objectKind == OBJECT_KIND_METHOD)
                continue;
            const char* name = Code_Variable_GetName(e.key);
            if (name == nullptr || written.Contains(name)) continue;
            written.Add(name);
            RValue value;
            RValue_SetUndefined(&value);
            RValueRelease release{&value};
            // The getter runs with the struct being written, not with the prototype that holds the
            // member.
            RValue_GetIndexed(&value, slot, object, ARRAY_INDEX_NONE, false, false);
            Next(json);
            Key(name);
            Value(name, &value, level + 1);
        }
    }
    Close(json, '}');
}

json_object* Json_FromStruct(QxObjectBase* object) {
    JsonWriter writer(JSON_C_TO_STRING_PLAIN);
    writer.Struct(object, 0);
    return writer.Tree();
}
