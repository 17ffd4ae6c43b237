#include "Files/Function/Function_Graphics.h"

#include "Files/Function/Function_Skeleton.h"
#include "Files/Function/Function_SpriteDraw.h"
#include "Files/Function/Function_Text.h"

void Function_Graphics_Register() {
    // The groups' order is part of the builtin indices: it never changes.
    Function_Text_Register();
    Function_SpriteDraw_Register();
    Function_Skeleton_Register();
}
