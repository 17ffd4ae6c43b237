/*
 * Answers script questions about extension packages by name. Each call checks its argument count,
 * turns the name into a package index with Extension_Find, and passes that index to the matching
 * Extension_ function, which fills the result. No package data is kept here.
 */
#include "Files/Function/Function_Extension.h"

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/Value/Error.h"
#include "Files/Value/RValue.h"

namespace {

// Raises the given message on a mismatch and returns false, so the caller can stop before reading
// arguments that may not exist.
bool ArgCountIs(int32_t argc, int32_t wanted, const char* message) {
    if (argc == wanted) return true;
    QxError_NoArgs(message);
    return false;
}

} // namespace

void F_ExtensionExists(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    // Zero is stored first, so a wrong count also reads as "does not exist".
    RValue_SetReal(&result, 0.0);
    if (!ArgCountIs(argc, 1, "extension_exists() - requires one argument to be passed in")) return;
    // A negative index from Extension_Find means no such package; index 0 is a valid one.
    RValue_SetReal(&result, Extension_Find(QxGetString(args, 0)) >= 0 ? 1.0 : 0.0);
}

// A wrong count leaves the result as the caller passed it. An unknown name is not filtered here:
// its negative index goes on to Extension_GetVersion. The option functions below work the same
// way.
void F_ExtensionGetVersion(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (!ArgCountIs(argc, 1, "extension_get_version() - requires one argument to be passed in")) return;
    Extension_GetVersion(Extension_Find(QxGetString(args, 0)), &result);
}

void F_ExtensionGetOptions(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (!ArgCountIs(argc, 1, "extension_get_options() - requires one argument to be passed in")) return;
    Extension_GetOptions(Extension_Find(QxGetString(args, 0)), &result);
}

void F_ExtensionGetOptionCount(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (!ArgCountIs(argc, 1, "extension_get_option_count() - requires one argument to be passed in")) return;
    Extension_GetOptionCount(Extension_Find(QxGetString(args, 0)), &result);
}

void F_ExtensionGetOptionNames(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (!ArgCountIs(argc, 1, "extension_get_option_names() - requires one argument to be passed in")) return;
    Extension_GetOptionNames(Extension_Find(QxGetString(args, 0)), &result);
}

void F_ExtensionGetOptionValue(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (!ArgCountIs(argc, 2, "extension_get_option_value() - requires two arguments to be passed in")) return;
    const int32_t package = Extension_Find(QxGetString(args, 0));
    Extension_GetOptionValue(package, QxGetString(args, 1), &result);
}

// The counts repeat those the functions check themselves, so a changed signature needs both
// edited.
void Function_Extension_Register() {
    Function_Add("extension_exists", F_ExtensionExists, 1, true);
    Function_Add("extension_get_version", F_ExtensionGetVersion, 1, true);
    Function_Add("extension_get_options", F_ExtensionGetOptions, 1, true);
    Function_Add("extension_get_option_count", F_ExtensionGetOptionCount, 1, true);
    Function_Add("extension_get_option_names", F_ExtensionGetOptionNames, 1, true);
    Function_Add("extension_get_option_value", F_ExtensionGetOptionValue, 2, true);
}
