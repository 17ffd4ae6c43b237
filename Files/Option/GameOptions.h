// Game options from the options chunk that the error path reads.
#pragma once

// Options flag bit 21: every shown error is fatal.
extern bool g_OptionEveryErrorFatal;
// Set when bit 32 of the options flags is clear: a bound method called from script code sees its
// caller's self as other.
extern bool g_OptionBoundMethodSeesCaller;
