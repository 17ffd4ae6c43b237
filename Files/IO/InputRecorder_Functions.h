// The input recorder's builtins (debug_input_record, debug_input_save, debug_input_playback): scripts
// record chosen parts of the input state frame by frame, save the recording and play it back, through
// the input recorder (InputRecorder.h).
#pragma once

#include <cstdint>

constexpr int32_t kInputRecorderBuiltinCount = 3;

// Registers the recorder's builtins in their fixed order, as one run of the Quon family.
void InputRecorder_Functions_Register();
