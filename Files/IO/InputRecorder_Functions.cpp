#include "Files/IO/InputRecorder_Functions.h"

#include "Files/Code/Code_FunctionRows.h"
#include "Files/Code/Code_Main.h"
#include "Files/IO/InputRecorder.h"

namespace {

void F_DebugInputRecord(RValue& /*result*/, CInstance* /*self*/, CInstance* /*other*/, int32_t /*argc*/,
                        RValue* args) {
    g_InputRecorder.StartRecording(QxGetInt32(args, 0));
}

void F_DebugInputSave(RValue& /*result*/, CInstance* /*self*/, CInstance* /*other*/, int32_t /*argc*/,
                      RValue* args) {
    g_InputRecorder.SaveRecording(QxGetString(args, 0));
}

// The refusals come first: a refused playback loads nothing, so neither the random state nor a
// running recording or playback changes.
void F_DebugInputPlayback(RValue& /*result*/, CInstance* /*self*/, CInstance* /*other*/, int32_t /*argc*/,
                          RValue* args) {
    if (g_InputRecorder.CheckPlaybackAllowed()) g_InputRecorder.StartPlayback(QxGetString(args, 0));
}

// In registration order.
constexpr BuiltinRoutineRow kInputRecorderBuiltins[kInputRecorderBuiltinCount] = {
    {{"debug_input_record", 1}, F_DebugInputRecord},
    {{"debug_input_save", 1}, F_DebugInputSave},
    {{"debug_input_playback", 1}, F_DebugInputPlayback},
};

} // namespace

void InputRecorder_Functions_Register() {
    Function_AddRoutineRows(kInputRecorderBuiltins);
}
