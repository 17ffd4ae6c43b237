/*
 * Keeps one replaceable callback for audio shutdown; installing null disables it again.
 */
#include "Platform/PlatformHooks.h"

namespace {
PlatformHook s_audioQuit = nullptr;
}

void Platform_AudioQuit() {
    if (s_audioQuit != nullptr) s_audioQuit();
}

void Platform_SetAudioQuitHook(PlatformHook hook) {
    s_audioQuit = hook;
}
