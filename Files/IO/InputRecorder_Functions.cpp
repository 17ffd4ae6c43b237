#include "Files/IO/InputRecorder_Functions.h"

#include "Files/Code/Code_FunctionRows.h"

namespace {

// In registration order.
constexpr BuiltinRow kInputRecorderBuiltins[kInputRecorderBuiltinCount] = {
    {"debug_input_record", 1},
    {"debug_input_save", 1},
    {"debug_input_playback", 1},
};

} // namespace

void InputRecorder_Functions_Register() {
    Function_AddRows(kInputRecorderBuiltins, F_NotAvailableYet);
}
