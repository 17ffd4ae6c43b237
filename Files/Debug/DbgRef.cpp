#include "Files/Debug/DbgRef.h"

int32_t DbgRef_Count() {
    return 0;
}
