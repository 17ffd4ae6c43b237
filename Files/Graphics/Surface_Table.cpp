/*
 * Reports zero surface slots, so a loop bounded by it never runs.
 */
#include "Files/Graphics/Surface_Table.h"

int32_t GR_Surface_CountSlots() {
    return 0;
}
