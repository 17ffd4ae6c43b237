// The Math family of builtins: type tests, numbers, strings, arrays and methods.
#pragma once

// Registers the family's builtins in their fixed order (a builtin's index is its place), each with the
// argument count the table reports for it; every builtin counts the arguments it is given itself.
void Function_Math_Register();
