/*
 * Records the log-file names, each with a flag saying that it was given.
 */
#include "Files/Option/OutputOptions.h"

#include <cstring>

#include "Files/Base/Console.h"
#include "Platform/MemoryManager.h"

namespace {

void ReplaceName(char** slot, const char* fileName) {
    if (fileName == nullptr) fileName = "";
    size_t len = std::strlen(fileName);
    // The copy is finished before the old name is freed, so fileName may be the stored name
    // itself; the extra byte holds the terminator.
    char* copy = static_cast<char*>(QX_MALLOC(len + 1));
    std::memcpy(copy, fileName, len + 1);
    char* old = *slot;
    *slot = copy;
    if (old != nullptr) QX_FREE(old);
}

} // namespace

void Option_SetOutputFile(const char* fileName) {
    ReplaceName(&g_pOutputFileName, fileName);
    g_OutputFileSet = true;
}

void Option_SetDebugOutputFile(const char* fileName) {
    ReplaceName(&g_pDebugOutputFileName, fileName);
    g_DebugOutputFileSet = true;
    Console_EnableDebugOutput();
}
