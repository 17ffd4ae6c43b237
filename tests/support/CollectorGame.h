// A loaded game as far as the collector sees it, for collector tests.
//
// CollectorGame_Load builds what the chunk pass of game loading builds: generation numbers 0 to 4,
// the allocation generation 4 while loading, the global-variables object (prototype the shared Object
// prototype) as the global and global-scope object, the root container stored in it as
// "@@ObjectContainer@@", the global object in generation 4's remembered set and, when asked, "GC
// Thread"; then the allocation generation 0. CollectorGame_Shutdown runs the runner's shutdown steps
// and its last reset (every object freed, the object pools emptied).
//
// CollectorGame_ForgetLeftovers gives a test the collector of a fresh process whatever earlier tests
// of the process left: their objects leave the object table but stay allocated for the rest of the
// process (the statics of other suites may still point at them, so a collection must not free them,
// and held here they are not leaks either), the generation records start afresh, the mark queue is
// emptied, and the shared prototypes, the global-variables object and the root container, which are
// among those objects, are forgotten.
#pragma once

#include <cstdint>

void CollectorGame_Load(uint32_t variableCount, bool startThread);
void CollectorGame_Shutdown();
void CollectorGame_ForgetLeftovers();
