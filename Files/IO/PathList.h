// The file layer's allowed-path lists: paths outside the save area that file names may reach as
// they are (the temporary and cache directories, paths the file dialogs returned, paths that native
// extensions allow). Each list is a singly linked list whose head pointer is the list.
#pragma once

struct PathListEntry {
    PathListEntry* next;
    char* text;    // owned copy of the path
    bool isPrefix; // a prefix entry allows everything below it; any other entry one exact path
};
typedef PathListEntry* PathList;

// The list the save-area mapping consults (and the file dialogs fill).
extern PathList g_ReadablePaths;
// The list of paths that native extensions may write.
extern PathList g_WritablePaths;

// Pushes an entry holding a copy of path at the head of *list. A null path adds nothing.
void PathList_Add(PathList* list, const char* path, bool isPrefix);
// True when an entry matches path, trying from the head: a prefix entry when path begins with its
// text (code point by code point, case kept), any other entry when path equals its text ignoring
// case. A null path matches nothing.
bool PathList_Match(PathList list, const char* path);
// The same, trying only the prefix entries.
bool PathList_MatchPrefix(PathList list, const char* path);
