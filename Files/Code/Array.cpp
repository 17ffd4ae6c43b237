#include "Files/Code/Array.h"

bool ArrayCopyOnWrite = true;
int64_t CurrentArrayOwner = 0;
