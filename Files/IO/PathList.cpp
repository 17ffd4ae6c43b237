#include "Files/IO/PathList.h"

#include "Files/Code/Code_String.h"
#include "Platform/MemoryManager.h"

PathList g_ReadablePaths = nullptr;
PathList g_WritablePaths = nullptr;

void PathList_Add(PathList* list, const char* path, bool isPrefix) {
    if (list == nullptr || path == nullptr) return;
    PathListEntry* entry = new PathListEntry{*list, QxStrDup(path), isPrefix};
    *list = entry;
}
