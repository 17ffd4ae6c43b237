#include "Files/Function/Function_Builtins.h"

void Builtins_InitHook() {}
