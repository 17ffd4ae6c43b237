#include "Files/Option/GameOptions.h"

#include "Files/Option/CommandLineOptions.h"
#include "Files/Value/Array.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/Conversions.h"

bool g_OptionEveryErrorFatal = false;
bool g_OptionBoundMethodSeesCaller = false;
bool Json_RejectTrailing = true;
GameOptions g_GameOptions;

void GameOptions_FreeConstants() {
    for (int32_t i = 0; i < g_GameOptions.constantCount; ++i) {
        QxFree(g_GameOptions.constantNames[i]);
        QxFree(g_GameOptions.constantValues[i]);
    }
    delete[] g_GameOptions.constantNames;
    delete[] g_GameOptions.constantValues;
    g_GameOptions.constantNames = nullptr;
    g_GameOptions.constantValues = nullptr;
    g_GameOptions.constantCount = 0;
}

void GameOptions_Reset() {
    GameOptions_FreeConstants();
    g_GameOptions = GameOptions{};
    // The options chunk also sets these flags of the code it runs: a game unloaded (or one whose
    // data has no options) must not leave the last game's behaviour in them.
    g_OptionEveryErrorFatal = false;
    g_OptionBoundMethodSeesCaller = false;
    ArrayCopyOnWrite = true;
    StrictNumberParse = true;
    Json_RejectTrailing = true;
    g_bAllowErrorDialog = true;
}
