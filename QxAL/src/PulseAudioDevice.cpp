// The sound server's output device and default-output watcher, as far as this library carries them:
// no connection is made, so the device is never ready and the watcher never available.
#include "QxAL/src/OutputDevice.h"

ALCdevice_pulseaudio::ALCdevice_pulseaudio() {
    Format = 0x10011; // AL_FORMAT_STEREO_FLOAT32
    // As with no server running: the device choice reads the failure and falls back.
    OutputDevice_LatchFailure();
}

DefaultSinkWatcher::DefaultSinkWatcher() {
    QxAL_Log(QxALLog_Warning, "Warning: Automatic audio device switching is unavailable\n");
}
