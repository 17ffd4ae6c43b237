#include "Files/Option/GameOptions.h"

bool g_OptionEveryErrorFatal = false;
