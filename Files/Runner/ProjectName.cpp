/*
 * Keeps one owned project name, copying the new one before freeing the old so that the current
 * name may be passed back in.
 */
#include "Files/Runner/ProjectName.h"

#include "Files/Value/Code_String.h"

namespace {
char* s_projectName = nullptr;
}

void Game_SetProjectName(const char* name) {
    char* copy = (name != nullptr && name[0] != '\0') ? QxStrDup(name) : nullptr;
    QxFree(s_projectName);
    s_projectName = copy;
}

const char* Game_GetProjectName() {
    return s_projectName != nullptr ? s_projectName : "";
}
