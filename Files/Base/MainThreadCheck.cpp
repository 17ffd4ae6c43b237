/*
 * Prints the wrong-thread warning to the main console, showing a null message as empty text.
 */
#include "Files/Base/MainThreadCheck.h"

#include "Files/Base/Console.h"

void CheckMainThread_Report(const char* message) {
    g_MainConsole->Output("THREAD SAFETY ERROR, this code can only be executed on the main thread:\n%s\n",
                          message != nullptr ? message : "");
}
