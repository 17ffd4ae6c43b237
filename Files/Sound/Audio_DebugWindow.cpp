#include "Files/Sound/Audio_DebugWindow.h"

#include "Files/Option/CommandLineOptions.h"
#include "Files/Sound/Audio_Interface.h"
#include "Files/Sound/Audio_InterfaceState.h"

void Audio_EngineWantDebugSignal() {
    // Called once per drawn frame of the window: the guard's warning is left to the signal read.
    if (g_bAudioDisabled || g_AudioState != AUDIO_STATE_RUNNING) return;
    Audio_CheckError(QxAL_EngineSetDebugMode(true));
}
