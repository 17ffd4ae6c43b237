/*
 * Defines no builtins itself; it only calls the register routines of the drawing modules one after
 * another, which places their builtins in one run.
 */
#include "Files/Function/Function_Graphics.h"

#include "Files/Code/Code_FunctionRows.h"
#include "Files/Function/Function_Colour.h"
#include "Files/Function/Function_DebugViews.h"
#include "Files/Function/Function_Display.h"
#include "Files/Function/Function_Primitive.h"
#include "Files/Function/Function_Skeleton.h"
#include "Files/Function/Function_SpriteHull.h"
#include "Files/Function/Function_SpriteDraw.h"
#include "Files/Function/Function_Surface.h"
#include "Files/Function/Function_Text.h"
#include "Files/Function/Function_TextureInfo.h"

void Function_Graphics_Register() {
    // The runs' order is part of the builtin indices: it never changes.
    Function_Display_Register();
    Function_Colour_Register();
    Function_Primitive_Register();
    Function_TextureInfo_Register();
    // The skeleton and display modules each register in two parts, because other modules' builtins
    // sit between those parts in the index order; merging the calls would shift indices.
    Function_Skeleton_RegisterTextures();
    Function_Text_Register();
    Function_SpriteDraw_Register();
    Function_Surface_Register();
    Function_Skeleton_RegisterSkeletons();
    Function_Display_RegisterVectorAntialiasing();
    Function_SpriteHull_RegisterReferences();
    Function_DebugViews_Register();
}
