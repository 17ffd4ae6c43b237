#include "Files/Function/Function_Graphics.h"

#include "Files/Function/Function_SpriteDraw.h"

void Function_Graphics_Register() {
    // The groups' order is part of the builtin indices: it never changes.
    Function_SpriteDraw_Register();
}
