#include "Files/Base/MainThreadCheck.h"

#include "Files/Base/Console.h"
#include "Platform/Thread.h"

void CheckMainThread(const char* message) {
    if (MainThread_IsCurrent()) return;
    g_MainConsole->Output("THREAD SAFETY ERROR, this code can only be executed on the main thread:\n%s\n",
                          message != nullptr ? message : "");
}
