#include "Files/Option/GameOptions.h"

bool g_OptionEveryErrorFatal = false;
bool g_OptionBoundMethodSeesCaller = false;
