#include "Files/Networking/Rely.h"

void Rely_Update() {}
