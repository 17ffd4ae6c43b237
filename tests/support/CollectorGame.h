// A loaded game as far as the collector sees it, for collector tests.
//
// CollectorGame_Load builds what the chunk pass of game loading builds: generation numbers 0 to 4,
// the allocation generation 4 while loading, the global-variables object (prototype the shared Object
// prototype) as the global and global-scope object, the root container stored in it as
// "@@ObjectContainer@@", the global object in generation 4's remembered set and, when asked, "GC
// Thread"; then the allocation generation 0. CollectorGame_Shutdown runs the runner's shutdown steps
// and its last reset (every object freed, the object pools emptied).
#pragma once

#include <cstdint>

void CollectorGame_Load(uint32_t variableCount, bool startThread);
void CollectorGame_Shutdown();
