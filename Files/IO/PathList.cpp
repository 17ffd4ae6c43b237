/*
 * Keeps the allowed-path lists as linked entries that own copies of their text. PathList_Add
 * pushes at the head, and the match functions walk from there until one entry fits, so order never
 * changes the answer.
 */
#include "Files/IO/PathList.h"

#include <cstdint>

#include "Files/Base/UTF8.h"
#include "Files/Value/Code_String.h"
#include "Platform/MemoryManager.h"

PathList g_ReadablePaths = nullptr;
PathList g_WritablePaths = nullptr;

void PathList_Add(PathList* list, const char* path, bool isPrefix) {
    if (list == nullptr || path == nullptr) return;
    // The new entry takes the old head as its next before the head is replaced.
    PathListEntry* entry = new PathListEntry{*list, QxStrDup(path), isPrefix};
    *list = entry;
}

namespace {

bool EntryMatches(const PathListEntry* e, const char* path) {
    if (e->isPrefix) {
        // The comparison takes a 32-bit count, so a longer prefix is treated as no match rather
        // than cut short. A prefix "/tmp/" fits "/tmp/x" but not "/TMP/x".
        int64_t length = Utf8_Length(e->text);
        if (length > INT32_MAX) return false;
        return Utf8_CompareN(path, e->text, int32_t(length)) == 0;
    }
    return Utf8_CompareNoCase(path, e->text) == 0;
}

} // namespace

bool PathList_Match(PathList list, const char* path) {
    if (path == nullptr) return false;
    for (const PathListEntry* e = list; e != nullptr; e = e->next)
        if (EntryMatches(e, path)) return true;
    return false;
}

bool PathList_MatchPrefix(PathList list, const char* path) {
    if (path == nullptr) return false;
    for (const PathListEntry* e = list; e != nullptr; e = e->next)
        if (e->isPrefix && EntryMatches(e, path)) return true;
    return false;
}
