// The UI layers' part of the debugger's code map (the "UICC" section): one record for each instance
// element of the loaded UI-layer chunk that has creation code, so that the debugger can show that code
// and place breakpoints in it.
//
// Main thread, or the debugger's thread while a modal dialog blocks the main thread.
#pragma once

#include <cstdint>

class IBuffer;

// u32 count (filled in afterwards), then, for each root UI layer of the chunk with children, the
// records of its nodes in order (WriteUILayerNodeDebugData). Without a loaded chunk only the count 0.
// baseIndex: where the instance creation codes of the rooms stopped; the debug-symbol file's
// instance-code names go on from there.
void UILayer_WriteAllDebugData(IBuffer* buffer, int32_t baseIndex);
// The records of the node at that offset of the game data: a panel (type 1) its children's in turn;
// an instance element (type 3) with an object and creation code: u32 the code's index, u64 its
// bytecode's address, the code's debug name (the "INST" name at baseIndex + *counter, "<null>" without
// one) and u32 the object index, adding 1 to *counter; sequences, sprites and texts (4 to 6) nothing.
// Any other type prints "WriteUILayerNodeDebugData: Unexpected node type %d\n". Offset 0 is no node.
// Every read is checked against the game data; nesting deeper than the loader allows ends the walk.
void WriteUILayerNodeDebugData(uint32_t node, IBuffer* buffer, int32_t* counter, int32_t baseIndex);
