// Stand-in for the variable name tables (Code_Variable_Find, Code_Variable_FindOrAdd,
// Code_Variable_GetName) until they are part of the runtime: every name is a script variable, named
// 100000 + k in the order names are first asked for.
#include <string>
#include <unordered_map>
#include <vector>

#include "Files/Instance/ObjectVariableNames.h"

namespace {
std::unordered_map<std::string, int32_t>& Ids() {
    static auto* ids = new std::unordered_map<std::string, int32_t>();
    return *ids;
}
std::vector<std::string>& Names() {
    static auto* names = new std::vector<std::string>();
    return *names;
}
} // namespace

int32_t Code_Variable_Find(const char* name) {
    if (name == nullptr) return -1;
    auto it = Ids().find(name);
    return it != Ids().end() ? it->second : -1;
}

int32_t Code_Variable_FindOrAdd(const char* name) {
    if (name == nullptr) return -1;
    auto [it, added] = Ids().try_emplace(name, 100000 + int32_t(Names().size()));
    if (added) Names().emplace_back(name);
    return it->second;
}

const char* Code_Variable_GetName(int32_t id) {
    if (id < 100000) return "<unknown built-in variable>";
    size_t k = size_t(id - 100000);
    return k < Names().size() ? Names()[k].c_str() : "<unknown variable>";
}
