// The Graphic family of builtins, registered as one run: drawing, surfaces, display and window
// builtins, each group in its own module.
#pragma once

// Registers the family's builtins in their fixed order (a builtin's index is its place).
void Function_Graphics_Register();
