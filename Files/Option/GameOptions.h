// Game options from the options chunk that the error path reads.
#pragma once

// Options flag bit 21: every shown error is fatal.
extern bool g_OptionEveryErrorFatal;
