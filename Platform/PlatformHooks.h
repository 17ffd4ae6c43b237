// Platform hooks that other layers reach through the platform layer.
#pragma once

// Shuts the audio down; called when a fatal error aborts the game. Forwards to the hook the audio
// layer installs (nothing happens before it does).
void Platform_AudioQuit();
typedef void (*PlatformHook)();
void Platform_SetAudioQuitHook(PlatformHook hook);
