/*
 * Fills the runtime's own script and extension tables so that tests can work with functions
 * without loading a game. The first extension function sets up one package with one file, later
 * ones extend that file, and clearing frees both tables.
 */
#include "support/FunctionTables.h"

#include "Files/Extension/Extension_Class.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/Script/Script_Main.h"
#include "Platform/MemoryManager.h"

int32_t TestScripts_Add(const char* name) {
    return Script_Add(new CScript(name));
}

int32_t TestScripts_Count() {
    return Script_Count();
}

int32_t TestExtensions_AddFunction(const char* name, int32_t argCount) {
    // One package with one file holds every function added; ids follow their order.
    if (g_ExtensionPackageCount == 0) {
        g_ppExtensionPackages = static_cast<CExtensionPackage**>(QX_CALLOC(sizeof(CExtensionPackage*)));
        g_ppExtensionPackages[0] = new CExtensionPackage();
        g_ppExtensionPackages[0]->SetName("test");
        g_ppExtensionPackages[0]->ResizeFiles(1);
        g_ExtensionPackageCount = 1;
    }
    CExtensionFile* file = g_ppExtensionPackages[0]->GetFile(0);
    // The old count becomes the id, so the first function gets 0 and the second 1.
    const int32_t id = file->m_functionCount;
    file->ResizeFunctions(id + 1);
    CExtensionFunction* function = file->GetFunction(id);
    function->SetName(name);
    function->m_id = id;
    function->m_argCount = argCount;
    return id;
}

void TestFunctionTables_Clear() {
    Script_Free();
    Extension_Free();
}
