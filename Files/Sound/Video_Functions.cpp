#include "Files/Sound/Video_Functions.h"

#include "Files/Code/Code_FunctionRows.h"

namespace {

// In registration order.
constexpr BuiltinRow kVideoBuiltins[kVideoBuiltinCount] = {
    {"video_open", 1},         {"video_close", 0},        {"video_draw", 0},         {"video_set_volume", 1},
    {"video_pause", 0},        {"video_resume", 0},       {"video_enable_loop", 1},  {"video_seek_to", 1},
    {"video_get_duration", 0}, {"video_get_position", 0}, {"video_get_status", 0},   {"video_get_format", 0},
    {"video_is_looping", 0},   {"video_get_volume", 0},
};

} // namespace

void Video_Functions_Register() {
    Function_AddRows(kVideoBuiltins, F_NotAvailableYet);
}
