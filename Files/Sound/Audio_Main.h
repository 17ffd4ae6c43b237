// The runner's audio interface: the main audio bus that scripts reach as audio_bus_main.
#pragma once

class QxObjectBase;

// The main bus's struct object; null until the audio system has made it. Main thread only.
QxObjectBase* Audio_GetMainBus();
// Kept by the audio start-up (null when audio stops).
void Audio_SetMainBus(QxObjectBase* bus);
