/*
 * Reports an empty table: no highest index, no slots allocated.
 */
#include "Files/Graphics_API/VertexBuffer_Table.h"

int32_t VertexBuffer_CountSlots(int32_t* last, int32_t* allocated) {
    if (last != nullptr) *last = -1;
    if (allocated != nullptr) *allocated = 0;
    return 0;
}
