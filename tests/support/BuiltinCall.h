// Calling builtins from tests with made values, and reading what they give back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Value/RValue.h"

class TestArray;

// The table's entry of the builtin of that name; when there is none, registerFamily (which registers
// it) runs first. Null when it is still missing.
const BuiltinFunctionEntry* RegisteredEntry(const char* name, void (*registerFamily)());

// Calls the builtin with exactly these arguments (argc is their count). String arguments (made by Str
// for the call) are released afterwards, however the call ends; other values stay their owners'. The
// result is the caller's to release; a call that raises an error releases it before the error goes on.
RValue CallBuiltin(BuiltinFunction f, std::vector<RValue> args, CInstance* self = nullptr);

// What a call gave when its error is caught: the message it raised (if any), and its result (real -2
// when the error came before a result), the caller's to release.
struct CaughtCall {
    std::optional<std::string> error;
    RValue result;
};
CaughtCall CallCatching(BuiltinFunction f, std::vector<RValue> args);

// What a call with no arguments at all gave while errors were suppressed, as for a script that lets
// errors pass: whether it raised one, and its result as DescribeResult gives it.
struct SuppressedCall {
    bool raised;
    std::string result;
};
SuppressedCall CallSuppressedWithNoArguments(BuiltinFunction f);

// The text of a string result, or "<kind name>" for any other kind; the result is released.
std::string TakeText(RValue result);
// A result as one text: a real in the shortest form (%g), "int32 <n>" for an int32, true or false for a
// bool, 'text' for a string, ref(<type name>,<index>) for a reference ("ref(sprite,-1)"), undefined,
// or "<kind name>"; the result is released.
std::string DescribeResult(RValue result);
// The number of a real result, NaN for any other kind.
double TakeReal(RValue result);
// The texts of an array result's elements (each as TakeText would give it without releasing it);
// "<not an array>" alone for any other kind. The result is released.
std::vector<std::string> TakeTexts(RValue result);

// The numbers a value holds as reals: an array's elements in order, else the value alone; empty for null.
// The value is not released.
std::vector<double> NumbersOf(const RValue* value);

// Fills the array with strings holding the texts (the array takes its own references).
void FillStrings(TestArray* array, const std::vector<std::string>& texts);
