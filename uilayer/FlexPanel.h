// Flex panel nodes: layout nodes of the flex layout engine, each carrying a context record and
// registered under an integer id that scripts hold as a flexpanel reference. The root node of every
// UI layer, every panel of a UI layer and every node a script makes live in the one registry.
//
// Ids are handed out from 0 upwards and never reused within a game; a deleted node leaves an empty
// slot behind. The registry outlives room changes and game restarts, and goes only with the game
// (FlexPanel_FreeAll, at the end of a pass), after which ids start at 0 again.
//
// Main thread only; nothing here locks.
#pragma once

#include <cstdint>

#include "uilayer/flexlayout/FlexLayout.h"

// The deepest tree a script can build: flexpanel_node_insert_child refuses an insert that would make
// a tree deeper than this many levels, since the flexpanel code that walks a script's tree (its
// descriptions, deletion, the UI layer's elements) recurses once a level.
constexpr int32_t kFlexPanelMaxTreeDepth = 1024;

class QxObjectBase;
struct RValue;

namespace mv::uilayer {
class UILayerContainer;
}

// The context record of every registered node (YGNodeGetContext).
struct FlexPanelNodeContext {
    char* name;         // owned (memory manager), null while the node has no name
    QxObjectBase* data; // the node's user data struct, a collector root while held; null when none
    int32_t nameHash;   // 0 until named; then the name's variable id (what variable_get_hash gives)
    int32_t id;         // registry id
    mv::uilayer::UILayerContainer* element; // owned; null for a plain node
};

// The registry: node pointers by id (a deleted node's slot is null), ids handed out so far (the next
// id), and the array's capacity (10, then 3/2 of the last: 15, 22, 33, ...).
extern YGNodeRef* g_FlexPanelNodes;
extern int32_t g_FlexPanelNodeCount;
extern int32_t g_FlexPanelNodeCapacity;

// The capacity that follows capacity: 10 or capacity * 3 / 2, whichever is larger, capped at
// INT32_MAX; -1 when the registry cannot grow any further.
int32_t FlexPanel_GrownCapacity(int32_t capacity);

// Makes and registers a node with that element (null for a plain node; the node takes ownership).
// Null when the layout engine gives no node, or (with an error raised) when every id is taken.
YGNodeRef FlexPanel_CreateNode(mv::uilayer::UILayerContainer* element);
// Deletes the node (with recursive, every descendant first): it leaves its owner, its remaining
// children become roots (still registered), its slot empties, its element is destroyed and its data
// stops being held. A null node does nothing.
void FlexPanel_DeleteNode(YGNodeRef node, bool recursive);

// Gives every node of the subtree that has no element a panel of its own (no elements, no clipping),
// so a subtree joining a UI layer's tree carries a container at every node.
void FlexPanel_EnsurePanels(YGNodeRef node);
// The larger of runningMax and the highest element order of every container in the subtree.
int32_t FlexPanel_MaxElementOrder(YGNodeRef node, int32_t runningMax);

// The node's context record; null for a null node or a node that was never registered.
FlexPanelNodeContext* FlexPanel_GetContext(YGNodeConstRef node);
// The registry id; -1 for null.
int32_t FlexPanel_GetNodeId(YGNodeConstRef node);
// The node's element; null for a plain node.
mv::uilayer::UILayerContainer* FlexPanel_GetElement(YGNodeConstRef node);
// The node registered under id; null for an id out of range or of a deleted node.
YGNodeRef FlexPanel_NodeById(int32_t id);

// Replaces the name with a copy of text (null: no name) and recomputes the name hash.
void FlexPanel_SetNodeName(YGNodeRef node, const char* text);
// Replaces the node's data. The new struct becomes a collector root; the old one stops being a root
// unless another registered node still holds it.
void FlexPanel_SetNodeData(YGNodeRef node, QxObjectBase* data);

// Depth first from node itself: with text, the first node whose name equals it (unnamed nodes never
// match); without text, the first node whose name hash equals hash. Null when none.
YGNodeRef FlexPanel_FindNode(YGNodeRef node, const char* text, int32_t hash);

// The node named by builtin argument i (a flexpanel reference or a plain id). A value of another kind
// or type, an id out of range or of a deleted node is reported by the reference accessor; if that
// returns, "invalid flexpanel node at argument %d" (i, counted from 0) is raised and, should that
// return too, the result is null.
YGNodeRef FlexPanel_NodeFromArg(const RValue* args, int32_t i);

// The value of a node handle.
void FlexPanel_SetHandle(RValue* out, YGNodeConstRef node);

// At the end of a pass: deletes every registered node, frees the registry and forgets the interned
// description keys (the variable tables go with the pass), so the next game starts at id 0.
void FlexPanel_FreeAll();
