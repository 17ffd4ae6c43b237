#include "Files/Runner/Runner.h"

#include "Files/Base/Console.h"
#include "Linux/MainThread.h"

bool g_bReleaseMode = false;

void CheckMainThread(const char* message) {
    if (MainThread_IsCurrent()) return;
    g_MainConsole->Output("THREAD SAFETY ERROR, this code can only be executed on the main thread:\n%s\n",
                          message != nullptr ? message : "");
}

void SetReleaseMode(bool release) {
    g_bReleaseMode = release;
}
