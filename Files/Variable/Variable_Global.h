// Global variables: the variables of the global object, keyed by variable id, and the global mark
// area that sends instance-scope accesses of a marked id to the global object. Main thread only.
#pragma once

#include <cstdint>

// The global mark area: byte k marks variable id 100000 + k.
extern uint8_t* g_GlobalMarks;
extern int32_t g_GlobalMarksSize;

// At start-up: the mark area becomes 10,000 zeroed bytes.
void Variable_Global_Init();
// Ids below 100000 are ignored; the area grows by 1,000 zeroed bytes until it covers the id.
void Variable_Global_Mark(int32_t id);
// True when the id is 100000 or more and its mark byte is set.
bool Variable_Global_IsMarked(int32_t id);
// Frees the mark area; its size becomes 0.
void Variable_Global_FreeMarks();
