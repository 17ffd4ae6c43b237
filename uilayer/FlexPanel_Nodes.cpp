/*
 * Keeps the registry of layout nodes and the context attached to each one: its name and name hash,
 * data struct, id and UI element. A node's id is its index in a growing array, and script handles
 * carry that id, so the paths from a handle to a node go through the array. Deleting a node
 * empties its slot without reusing it, which keeps old handles from naming a newer node. Data
 * structs are held as garbage collection roots for as long as a registered node refers to them.
 * FlexPanel_FreeAll ends a pass by emptying the registry and restarting the ids at 0.
 */
#include "uilayer/FlexPanel.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_String.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Error.h"
#include "Files/Code/RValue.h"
#include "Files/Instance/GC.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Platform/MemoryManager.h"
#include "uilayer/FlexPanel_Description.h"
#include "uilayer/UILayer.h"
#include "uilayer/UILayerContainer.h"

// Indexed by node id; the slot of a deleted node holds null.
YGNodeRef* g_FlexPanelNodes = nullptr;
// The next id to hand out, and not the number of live nodes: deletions do not lower it.
int32_t g_FlexPanelNodeCount = 0;
int32_t g_FlexPanelNodeCapacity = 0;

namespace {

// The id scripts would get for the name from variable_get_hash: a builtin variable's index first.
int32_t NameHashOf(const char* name) {
    const int32_t builtin = Variable_BuiltIn_Find(name);
    // The test is >= 0 because 0 can be a valid builtin index.
    return builtin >= 0 ? builtin : Code_Variable_FindOrAdd(name);
}

// Scans the whole registry, so the cost grows with every id handed out since the last
// FlexPanel_FreeAll. Nodes without a data struct never match, as ReleaseData passes no null.
bool DataHeldElsewhere(const YGNode* except, const QxObjectBase* data) {
    for (int32_t id = 0; id < g_FlexPanelNodeCount; ++id) {
        const YGNode* node = g_FlexPanelNodes[id];
        if (node == nullptr || node == except) continue;
        const FlexPanelNodeContext* context = FlexPanel_GetContext(node);
        if (context != nullptr && context->data == data) return true;
    }
    return false;
}

// The struct stays a root while any registered node holds it: the root set keeps one entry per
// object, so a struct shared by two nodes must not be let go when only one of them drops it.
void ReleaseData(const YGNode* holder, QxObjectBase* data) {
    if (data != nullptr && !DataHeldElsewhere(holder, data)) GC_RemoveRoot(data);
}

} // namespace

// Grows by half with a minimum of 10: 0 gives 10, 10 gives 15, 15 gives 22. The product is taken
// in 64 bits because three times a large int32_t would overflow. A capacity already at the maximum
// gives -1.
int32_t FlexPanel_GrownCapacity(int32_t capacity) {
    if (capacity >= INT32_MAX) return -1;
    const int64_t grown = int64_t(capacity) * 3 / 2;
    if (grown < 10) return 10;
    return grown > INT32_MAX ? INT32_MAX : int32_t(grown);
}

// Takes ownership of element: the failure paths delete it, and otherwise the node's context holds
// it until FlexPanel_DeleteNode.
YGNodeRef FlexPanel_CreateNode(mv::uilayer::UILayerContainer* element) {
    FlexPanel_InternKeys();
    if (g_FlexPanelNodeCount == INT32_MAX) {
        delete element;
        QxError("flexpanel node ids are exhausted");
        return nullptr;
    }
    YGNodeRef node = YGNodeNew();
    if (node == nullptr) {
        delete element;
        return nullptr;
    }
    const int32_t id = g_FlexPanelNodeCount;
    if (id >= g_FlexPanelNodeCapacity) {
        const int32_t capacity = FlexPanel_GrownCapacity(g_FlexPanelNodeCapacity);
        g_FlexPanelNodes =
            static_cast<YGNodeRef*>(QX_REALLOC(g_FlexPanelNodes, uint64_t(capacity) * sizeof(YGNodeRef)));
        // New slots read as empty until their node arrives.
        std::memset(g_FlexPanelNodes + g_FlexPanelNodeCapacity, 0,
                    size_t(capacity - g_FlexPanelNodeCapacity) * sizeof(YGNodeRef));
        g_FlexPanelNodeCapacity = capacity;
    }
    g_FlexPanelNodeCount = id + 1;
    g_FlexPanelNodes[id] = node;
    // The context starts without name, data or hash. It is reachable only through the node's
    // context pointer, so FlexPanel_DeleteNode has to free it.
    auto* context = new FlexPanelNodeContext{nullptr, nullptr, 0, id, element};
    YGNodeSetContext(node, context);
    return node;
}

void FlexPanel_DeleteNode(YGNodeRef node, bool recursive) {
    if (node == nullptr) return;
    if (recursive) {
        // Freeing a child takes it out of its owner's list, so the next one moves to index 0. The
        // count is read once and index 0 is deleted that many times.
        for (size_t n = YGNodeGetChildCount(node); n > 0; --n)
            FlexPanel_DeleteNode(YGNodeGetChild(node, 0), true);
    }
    // The context pointer must be fetched before YGNodeFree, since the node cannot be read
    // afterwards. Below, node serves only as an address to compare with the slot.
    FlexPanelNodeContext* context = FlexPanel_GetContext(node);
    YGNodeFree(node);
    if (context == nullptr) return;
    if (context->id >= 0 && context->id < g_FlexPanelNodeCount && g_FlexPanelNodes[context->id] == node)
        g_FlexPanelNodes[context->id] = nullptr;
    delete context->element;
    // The slot is empty now, so the search for other holders no longer sees this node.
    ReleaseData(nullptr, context->data);
    QxFree(context->name);
    delete context;
}

void FlexPanel_EnsurePanels(YGNodeRef node) {
    FlexPanelNodeContext* context = FlexPanel_GetContext(node);
    if (context == nullptr) return;
    // An existing container is kept, so running this again over a prepared tree adds nothing.
    if (context->element == nullptr) context->element = new mv::uilayer::UILayerFlexPanel(node, false);
    const size_t count = YGNodeGetChildCount(node);
    for (size_t i = 0; i < count; ++i) FlexPanel_EnsurePanels(YGNodeGetChild(node, i));
}

// The running maximum is passed down and back up, so the result is never below the caller's
// starting value. Nodes without an element leave it unchanged.
int32_t FlexPanel_MaxElementOrder(YGNodeRef node, int32_t runningMax) {
    if (const mv::uilayer::UILayerContainer* element = FlexPanel_GetElement(node))
        runningMax = std::max(runningMax, element->MaxElementOrder());
    const size_t count = YGNodeGetChildCount(node);
    for (size_t i = 0; i < count; ++i)
        runningMax = FlexPanel_MaxElementOrder(YGNodeGetChild(node, i), runningMax);
    return runningMax;
}

FlexPanelNodeContext* FlexPanel_GetContext(YGNodeConstRef node) {
    return static_cast<FlexPanelNodeContext*>(YGNodeGetContext(node));
}

int32_t FlexPanel_GetNodeId(YGNodeConstRef node) {
    const FlexPanelNodeContext* context = FlexPanel_GetContext(node);
    return context != nullptr ? context->id : -1;
}

mv::uilayer::UILayerContainer* FlexPanel_GetElement(YGNodeConstRef node) {
    const FlexPanelNodeContext* context = FlexPanel_GetContext(node);
    return context != nullptr ? context->element : nullptr;
}

YGNodeRef FlexPanel_NodeById(int32_t id) {
    // Null stands both for an id that was never handed out and for a deleted node.
    if (id < 0 || id >= g_FlexPanelNodeCount) return nullptr;
    return g_FlexPanelNodes[id];
}

void FlexPanel_SetNodeName(YGNodeRef node, const char* text) {
    FlexPanelNodeContext* context = FlexPanel_GetContext(node);
    if (context == nullptr) return;
    // The copy is made before the old name is freed, so text may point at the node's current name.
    char* copy = text != nullptr ? QxStrDup(text) : nullptr;
    QxFree(context->name);
    context->name = copy;
    context->nameHash = copy != nullptr ? NameHashOf(copy) : 0;
}

void FlexPanel_SetNodeData(YGNodeRef node, QxObjectBase* data) {
    FlexPanelNodeContext* context = FlexPanel_GetContext(node);
    // Setting the struct the node already holds must stop here: ReleaseData skips this node in its
    // search, so it could drop the root of a struct still in use.
    if (context == nullptr || context->data == data) return;
    QxObjectBase* old = context->data;
    // The new struct is rooted before the old one is let go.
    if (data != nullptr) GC_AddRoot(data);
    context->data = data;
    ReleaseData(node, old);
}

// Searches depth first, the node before its children and the children in order, so the first match
// in that order wins. A non-null text decides by name alone and hash is then ignored.
YGNodeRef FlexPanel_FindNode(YGNodeRef node, const char* text, int32_t hash) {
    const FlexPanelNodeContext* context = FlexPanel_GetContext(node);
    if (context == nullptr) return nullptr;
    if (text != nullptr ? context->name != nullptr && std::strcmp(context->name, text) == 0
                        : context->nameHash == hash)
        return node;
    const size_t count = YGNodeGetChildCount(node);
    for (size_t i = 0; i < count; ++i) {
        YGNodeRef found = FlexPanel_FindNode(YGNodeGetChild(node, i), text, hash);
        if (found != nullptr) return found;
    }
    return nullptr;
}

YGNodeRef FlexPanel_NodeFromArg(const RValue* args, int32_t i) {
    const int32_t id = QxGetRefBounded(args, i, REFTYPE_FLEXPANEL, g_FlexPanelNodeCount,
                                       reinterpret_cast<void* const*>(g_FlexPanelNodes), false, false);
    YGNodeRef node = FlexPanel_NodeById(id);
    if (node == nullptr) QxError("invalid flexpanel node at argument %d", i);
    return node;
}

void FlexPanel_SetHandle(RValue* out, YGNodeConstRef node) {
    RValue_SetRef(out, REFTYPE_FLEXPANEL, FlexPanel_GetNodeId(node));
}

void FlexPanel_FreeAll() {
    // Every node has its own slot, so none needs the recursive form: children freed of their owner
    // are reached at their own ids. FlexPanel_DeleteNode ignores the null of an emptied slot.
    for (int32_t id = 0; id < g_FlexPanelNodeCount; ++id) FlexPanel_DeleteNode(g_FlexPanelNodes[id], false);
    QX_FREE(g_FlexPanelNodes);
    g_FlexPanelNodes = nullptr;
    g_FlexPanelNodeCount = 0;
    g_FlexPanelNodeCapacity = 0;
    FlexPanel_ForgetKeys();
}
