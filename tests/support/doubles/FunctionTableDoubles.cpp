// Stand-ins for the extension table's lookups (Extension_FindFunctionId, Extension_GetFunctionArgCount)
// until they are part of the runtime, and scripts by name in the runtime's script table.
#include <string>
#include <vector>

#include "Files/Extension/Extension_Main.h"
#include "Files/Script/Script_Main.h"
#include "support/FunctionTables.h"

namespace {
struct ExtensionFunction {
    std::string name;
    int32_t argCount;
};
std::vector<ExtensionFunction> s_extensionFunctions;
} // namespace

int32_t TestScripts_Add(const char* name) {
    return Script_Add(new CScript(name));
}

int32_t TestScripts_Count() {
    return Script_Count();
}

int32_t TestExtensions_AddFunction(const char* name, int32_t argCount) {
    s_extensionFunctions.push_back({name, argCount});
    return int32_t(s_extensionFunctions.size()) - 1;
}

void TestFunctionTables_Clear() {
    Script_Free();
    s_extensionFunctions.clear();
}

int32_t Extension_FindFunctionId(const char* name) {
    for (size_t i = 0; i < s_extensionFunctions.size(); ++i) {
        if (s_extensionFunctions[i].name == name) return int32_t(i);
    }
    return -1;
}

int32_t Extension_GetFunctionArgCount(int32_t id) {
    if (id < 0 || size_t(id) >= s_extensionFunctions.size()) return -100;
    return s_extensionFunctions[size_t(id)].argCount;
}
