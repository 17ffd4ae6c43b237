// The UI-layer chunk ("UILR"): a count and the offsets of the root nodes, one UI layer per root of
// type 0, each a tree of panels and elements (uilayer/UILayer.h). Every offset is checked against
// the game data before it is followed: a node, property record, child list, name or text outside the
// image (or a text without its terminator), a child count that does not fit, a node that is its own
// ancestor or nesting deeper than 128 fails the load with a message naming the offset.
#pragma once

#include <cstdint>

class IBuffer;

// Builds every UI layer of the chunk into g_UILayers. False (GameData_GetError) on a fault; the
// layers built before it stay in g_UILayers and go with the game (UILayer_FreeAll).
bool UILR_Load(uint32_t dataOffset, uint32_t size);

// The element order the loader hands out next: 10, 20, 30 ... within each UI layer.
extern int32_t g_UILayerElementOrder;

// The creation-code table index kept for an instance element node's creation code (word 7), -1 when
// the node has none or was never loaded. The game image stays as loaded; the indices live here.
int32_t UILayer_CreationCodeIndex(uint32_t nodeOffset);

// The data offset of the loaded chunk in the game data, 0 when none was loaded.
uint32_t UILayer_ChunkOffset();

// Forgets the chunk and the kept code indices (UILayer_FreeAll).
void UILayer_ForgetChunk();
