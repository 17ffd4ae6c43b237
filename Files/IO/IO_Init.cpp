#include <cstdio>

#include "Files/IO/IO_Input.h"
#include "Files/Base/Console.h"
#include "Files/IO/Linux/Gamepad_Linux.h"
#include "Files/IO/IO_Main.h"
#include "Files/IO/IO_Recording.h"
#include "Files/IO/VirtualKey.h"
#include "Files/Option/CommandLineOptions.h"
#include "Files/Support/IniFile.h"

IOPlatformHook* g_pIOPlatformHook = nullptr;

namespace {
FILE* s_rawFile = nullptr;
} // namespace

void IO_InitPlatformHook() {
    if (g_pIOPlatformHook == nullptr) g_pIOPlatformHook = new IOPlatformHook();
}

void IO_Init() {
    g_IOPendingMouse = IOPendingMouse{};
    IO_ResetKeyboard();
    IO_ClearMouseDeviceButtons();
    IO_ClearCurrentInput();
    // A pass that did not shut down its predecessor's file still gets a fresh one. The shutdown also
    // frees the virtual keys, so the new pass's table is made after it.
    IO_Shutdown();
    VirtualKey_InitAll();
    const char* name = g_pInputFileName;
    if (name == nullptr || name[0] == '\0') return;
    if (g_bInputPlayback) {
        s_rawFile = std::fopen(name, "rb");
    } else if (g_bInputRecord) {
        s_rawFile = std::fopen(name, "w+b");
    }
    // Every frame's record reaches the file as it is written.
    if (s_rawFile != nullptr) std::setvbuf(s_rawFile, nullptr, _IONBF, 0);
}

void IO_Shutdown() {
    Gamepad_ShutdownLinux();
    VirtualKey_FreeAll();
    IO_CloseRawRecordingFile();
}

void IO_CloseRawRecordingFile() {
    if (s_rawFile == nullptr) return;
    std::fclose(s_rawFile);
    s_rawFile = nullptr;
}

FILE* IO_GetRawRecordingFile() {
    return s_rawFile;
}

bool g_IOClickOnTap = false;

void IO_LoadIniOptions(const IniFile* ini) {
    g_IOClickOnTap = ini != nullptr && ini->GetInt("IPAD_OPTIONS", "CLICK_ON_TAP", 0) != 0;
}

void Input_HandleDebugKeys() {
    g_bCodeExecution = !g_bCodeExecution;
    g_MainConsole->Output(g_bCodeExecution ? "VM ENABLED\n" : "VM DISABLED\n");
}
