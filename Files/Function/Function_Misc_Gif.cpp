#include "Files/Function/Function_Misc_Gif.h"

#include "Files/Code/Code_FunctionRows.h"

namespace {

// In registration order.
constexpr BuiltinRow kGifBuiltins[kGifBuiltinCount] = {
    {"gif_add_surface", 3},
    {"gif_save", 2},
    {"gif_save_buffer", 1},
    {"gif_open", -1},
};

} // namespace

void Function_Gif_Register() {
    Function_AddRows(kGifBuiltins, F_NotAvailableYet);
}
