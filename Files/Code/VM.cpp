#include "Files/Code/VM.h"

VMExec* g_CurrentVMExec = nullptr;
