#include "Files/Function/Function_Builtins.h"

void Builtins_InitHook() {}

void Builtins_ShutdownHook() {}
