// The flexpanel builtins that make, delete, link, name, search and lay out node trees.
#include <cmath>
#include <cstring>

#include "Files/Code/Code_Main.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/Conversions.h"
#include "Files/Value/Error.h"
#include "Files/Value/RValue.h"
#include "Files/Value/JS_Object.h"
#include "Files/Value/QxObjectBase.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Room/Room_Layers.h"
#include "Platform/PlatformWindow.h"
#include "uilayer/FlexPanel.h"
#include "uilayer/FlexPanel_Builtins.h"
#include "uilayer/FlexPanel_Description.h"
#include "uilayer/UILayer.h"
#include "uilayer/UILayerContainer.h"

namespace {

// Levels from the root of node's tree down to node (a root is level 1).
int32_t LevelOf(YGNodeRef node) {
    // node counts itself, so a root gives 1, its child 2, and null gives 0.
    int32_t level = 0;
    for (YGNodeRef n = node; n != nullptr; n = YGNodeGetOwner(n)) ++level;
    return level;
}

// Levels of node's subtree (a leaf is 1); a script's trees are never deeper than their cap.
int32_t HeightOf(YGNodeRef node) {
    // Each call returns one more than its tallest child: a leaf gives 0 + 1 = 1, its parent 1 + 1
    // = 2, and a node with a leaf and that parent as children gives 2 + 1 = 3.
    int32_t height = 0;
    const size_t count = YGNodeGetChildCount(node);
    for (size_t i = 0; i < count; ++i) {
        const int32_t h = HeightOf(YGNodeGetChild(node, i));
        if (h > height) height = h;
    }
    return height + 1;
}

// Climbs the owner links from node, so the cost is node's depth and not the size of candidate's
// subtree. A node counts as its own ancestor here, which lets F_InsertChild refuse inserting a
// node into itself with the same test.
bool IsSelfOrAncestor(YGNodeRef candidate, YGNodeRef node) {
    for (YGNodeRef n = node; n != nullptr; n = YGNodeGetOwner(n))
        if (n == candidate) return true;
    return false;
}

// A search that finds nothing is an ordinary answer for scripts: it gives undefined, and no error
// is raised.
void SetHandleOrUndefined(RValue& result, YGNodeRef node) {
    if (node != nullptr)
        FlexPanel_SetHandle(&result, node);
    else
        RValue_SetUndefined(&result);
}

// The handle is written before the description is applied, so result already names the node if
// FlexPanel_CreateFromValue raises an error part way. A missing or undefined argument makes a
// plain node with the engine's default style.
void F_CreateNode(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    YGNodeRef node = FlexPanel_CreateNode(nullptr);
    if (node == nullptr) return;
    FlexPanel_SetHandle(&result, node);
    if (argc > 0 && RValue_Kind(&args[0]) != VALUE_UNDEFINED) FlexPanel_CreateFromValue(node, &args[0]);
}

void F_DeleteNode(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    // The node table is not handed to QxGetRefBounded here, unlike in FlexPanel_NodeFromArg.
    // FlexPanel_NodeById does the lookup instead, and a slot emptied by an earlier deletion leads
    // to the message below.
    const int32_t id = QxGetRefBounded(args, 0, REFTYPE_FLEXPANEL, 0, nullptr, true, false);
    const bool recursive = argc > 1 && QxGetBool(args, 1);
    YGNodeRef node = FlexPanel_NodeById(id);
    if (node == nullptr) {
        QxError("Flexpanel node has already been deleted");
        return;
    }
    // Only a container that reports itself as the root is refused. Plain nodes have no element and
    // pass, as do the inner nodes of a UI layer.
    const mv::uilayer::UILayerContainer* element = FlexPanel_GetElement(node);
    if (element != nullptr && element->is_root()) {
        QxError("The root node of a UI layer cannot be deleted");
        return;
    }
    // Without recursive the children are not deleted: freeing the node leaves them without an
    // owner, each the root of its own tree, still registered and reachable through their handles.
    FlexPanel_DeleteNode(node, recursive);
}

// A subtree inserted into a UI layer's tree: every node of it gets a panel (plain nodes included, so
// every node of a UI layer tree carries a container), the parent's leaves get their measure functions
// anew, the child's own elements are ordered just below the elements above them, and, inside a UI
// layer, the subtree's elements are made on its room layer (with their events) and the layer is laid
// out again for its mode.
void JoinUILayerTree(YGNodeRef parent, YGNodeRef child) {
    // This must come first: the calls on the child's element below do not test for null and rely
    // on every node of the subtree having a container by now.
    FlexPanel_EnsurePanels(child);
    // The parent's element is known to exist, since F_InsertChild calls this function only after
    // testing for it.
    FlexPanel_GetElement(parent)->layout_prepare();
    // Climbs from the parent to the nearest container whose highest element order is not 0. A node
    // without a container ends the climb, and parentOrder stays 0 when no container on the way has
    // such an order.
    int32_t parentOrder = 0;
    for (YGNodeRef node = parent; node != nullptr; node = YGNodeGetOwner(node)) {
        const mv::uilayer::UILayerContainer* container = FlexPanel_GetElement(node);
        if (container == nullptr) break;
        parentOrder = container->MaxElementOrder();
        if (parentOrder != 0) break;
    }
    // The search starts at 0, so a subtree whose orders are all negative, or which has no
    // elements, counts as 0. With parentOrder 5 and highest 3 the shift is 5 - 3 - 1 = 1, which
    // moves an element at 3 to 4, one below the parent's 5.
    const int32_t highest = FlexPanel_MaxElementOrder(child, 0);
    FlexPanel_GetElement(child)->ShiftElementOrders(parentOrder - highest - 1);
    // A tree that belongs to no UI layer stops here: its panels and orders are prepared, but no
    // elements are made and no layout is run.
    UILayer* layer = UILayer_FindByNode(parent);
    if (layer == nullptr) return;
    if (CLayer* roomLayer = layer->RoomLayer()) FlexPanel_GetElement(child)->create_elements(roomLayer, true);
    // The events may have ended the layer's room layer; the layout then finds none and does nothing.
    UILayer_LayoutForMode(layer);
}

// All the checks come before the first change, so a refused insertion leaves both trees as they
// were. Each check returns after its QxError, and the order decides which message a script sees
// when several apply.
void F_InsertChild(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    YGNodeRef parent = FlexPanel_NodeFromArg(args, 0);
    if (parent == nullptr) return;
    YGNodeRef child = FlexPanel_NodeFromArg(args, 1);
    if (child == nullptr) return;
    const int32_t index = QxGetInt32(args, 2);
    // A node has a single owner link, so a child must be removed from its old parent before it can
    // go below a new one, even when it only changes place under the same parent.
    if (YGNodeGetOwner(child) != nullptr) {
        QxError("cannot insert child that is already added to another flexpanel node");
        return;
    }
    // An index equal to the count appends. With 3 children, 0 to 3 are accepted and 4 or -1 is
    // refused, which also keeps a negative index from reaching the size_t conversion below.
    const int32_t count = int32_t(YGNodeGetChildCount(parent));
    if (index < 0 || index > count) {
        QxError("cannot insert child at index %d, only %d children in this node", index, count);
        return;
    }
    // A root inserted below itself would make a cycle that layout walks without end.
    if (IsSelfOrAncestor(child, parent)) {
        QxError("cannot insert a flexpanel node into itself or its own descendant");
        return;
    }
    // The deepest node of the joined tree lies at the parent's level plus the child's height: a
    // parent at level 3 taking a subtree of height 2 gives 5 levels. The cap bounds the recursive
    // walks over a tree, HeightOf among them.
    if (LevelOf(parent) + HeightOf(child) > kFlexPanelMaxTreeDepth) {
        QxError("cannot insert child: flexpanel tree would be deeper than %d levels", kFlexPanelMaxTreeDepth);
        return;
    }
    // A node with a measure function cannot take children.
    YGNodeSetMeasureFunc(parent, nullptr);
    YGNodeInsertChild(parent, child, size_t(index));
    // A parent without an element belongs to a plain tree, where linking the nodes is the whole
    // job.
    if (FlexPanel_GetElement(parent) != nullptr) JoinUILayerTree(parent, child);
}

void F_RemoveChild(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    YGNodeRef parent = FlexPanel_NodeFromArg(args, 0);
    if (parent == nullptr) return;
    YGNodeRef child = FlexPanel_NodeFromArg(args, 1);
    if (child == nullptr) return;
    // Only a direct child is accepted: a grandchild has another owner and is refused, and so is a
    // node without an owner.
    if (YGNodeGetOwner(child) != parent) {
        QxError("flexpanel_node_remove_child() called with child which is not a direct child of root");
        return;
    }
    // This unlinks the child without deleting it. It keeps its registry slot, name and data, so
    // its handle stays valid and it can be inserted again or deleted later.
    YGNodeRemoveChild(parent, child);
}

void F_RemoveAllChildren(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    YGNodeRef node = FlexPanel_NodeFromArg(args, 0);
    // As with a single removal, the children stay registered and become roots of their own trees.
    if (node != nullptr) YGNodeRemoveAllChildren(node);
}

// Counts direct children only, the same range F_GetChild takes as an index.
void F_GetNumChildren(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    YGNodeRef node = FlexPanel_NodeFromArg(args, 0);
    if (node != nullptr) RValue_SetReal(&result, double(YGNodeGetChildCount(node)));
}

// The type of the second argument picks the lookup. A string searches the whole subtree depth
// first, starting with the node itself, so the result may be the node or a deep descendant; a
// number is an index among the direct children.
void F_GetChild(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    YGNodeRef node = FlexPanel_NodeFromArg(args, 0);
    if (node == nullptr) return;
    if (RValue_Kind(&args[1]) == VALUE_STRING) {
        SetHandleOrUndefined(result, FlexPanel_FindNode(node, QxGetString(args, 1), 0));
        return;
    }
    const int32_t index = QxGetInt32(args, 1);
    // A negative index is caught before the conversion to size_t would turn it into a huge one. An
    // index past the last child gives null from the engine, and so undefined for the script.
    SetHandleOrUndefined(result, index >= 0 ? YGNodeGetChild(node, size_t(index)) : nullptr);
}

// A string behaves exactly as in F_GetChild, while a number is compared with the stored name
// hashes over the whole subtree, the node included. An unnamed node holds hash 0, so 0 matches the
// first unnamed node met.
void F_GetChildHash(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    YGNodeRef node = FlexPanel_NodeFromArg(args, 0);
    if (node == nullptr) return;
    if (RValue_Kind(&args[1]) == VALUE_STRING) {
        SetHandleOrUndefined(result, FlexPanel_FindNode(node, QxGetString(args, 1), 0));
        return;
    }
    SetHandleOrUndefined(result, FlexPanel_FindNode(node, nullptr, QxGetInt32(args, 1)));
}

void F_GetStruct(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    YGNodeRef node = FlexPanel_NodeFromArg(args, 0);
    if (node != nullptr) FlexPanel_NodeToStruct(node, &result);
}

void F_GetParent(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    YGNodeRef node = FlexPanel_NodeFromArg(args, 0);
    // A root has no owner, so its parent is undefined.
    if (node != nullptr) SetHandleOrUndefined(result, YGNodeGetOwner(node));
}

void F_GetName(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    YGNodeRef node = FlexPanel_NodeFromArg(args, 0);
    if (node == nullptr) return;
    const FlexPanelNodeContext* context = FlexPanel_GetContext(node);
    // An unnamed node leaves result as it came in.
    if (context->name != nullptr) QxCreateString(&result, context->name);
}

void F_SetName(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    YGNodeRef node = FlexPanel_NodeFromArg(args, 0);
    // The name is copied into the node, so the script's string need not outlive this call.
    if (node != nullptr) FlexPanel_SetNodeName(node, QxGetString(args, 1));
}

// The data struct is made on first request and kept on the node, so members a script adds to it
// are there at the next call. Later calls return that same struct.
void F_GetData(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    YGNodeRef node = FlexPanel_NodeFromArg(args, 0);
    if (node == nullptr) return;
    const FlexPanelNodeContext* context = FlexPanel_GetContext(node);
    if (context->data == nullptr) {
        RValue data;
        RValue_NewObject(&data);
        QxStruct_Init(&data);
        // FlexPanel_SetNodeData makes the struct a garbage collection root, which keeps it alive
        // once the local data is gone. It also updates the context read below.
        FlexPanel_SetNodeData(node, data.pObj);
    }
    // The script gets a reference to the node's own struct and not a copy, so changes made through
    // it are seen by whoever else holds it.
    result.pObj = context->data;
    result.flags = 0;
    result.kind = VALUE_OBJECT;
}

void F_SetData(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    YGNodeRef node = FlexPanel_NodeFromArg(args, 0);
    if (node == nullptr) return;
    // Anything but an object is ignored, without a message.
    if (RValue_Kind(&args[1]) == VALUE_OBJECT && args[1].pObj != nullptr)
        FlexPanel_SetNodeData(node, args[1].pObj);
}

// NaN is the engine's undefined size: a script passing undefined for the width or height leaves
// that axis unconstrained.
float SizeArgument(const RValue* args, int32_t i) {
    return RValue_Kind(&args[i]) == VALUE_UNDEFINED ? NAN : QxGetFloat(args, i);
}

// The layout treats node as the root of the calculation and stores its results in the nodes of the
// subtree, where F_LayoutGetPosition reads them.
void F_CalculateLayout(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    YGNodeRef node = FlexPanel_NodeFromArg(args, 0);
    if (node == nullptr) return;
    const float width = SizeArgument(args, 1);
    const float height = SizeArgument(args, 2);
    const int32_t direction = QxGetInt32(args, 3);
    YGNodeCalculateLayout(node, width, height, YGDirection(direction));
}

void F_LayoutGetPosition(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    YGNodeRef node = FlexPanel_NodeFromArg(args, 0);
    if (node == nullptr) return;
    // A node of a UI layer never laid out gets its layer's layout first: a view layer at the window's
    // size, a GUI layer in the GUI area. Plain nodes report their layout as it stands (NaN before the
    // first layout).
    if (std::isnan(YGNodeLayoutGetWidth(node))) {
        // Only display modes 1 and 2 trigger a layout here. A node outside any UI layer, or in a
        // layer of another mode, goes on with the values it has.
        UILayer* layer = UILayer_FindByNode(node);
        if (layer != nullptr && layer->m_displayMode == 2)
            layer->UpdateLayout(
                tagQxRECT{0.0f, 0.0f, float(GR_Window_GetWidth()), float(GR_Window_GetHeight())},
                LayerKind_UIView);
        else if (layer != nullptr && layer->m_displayMode == 1)
            UILayer_LayoutForMode(layer);
    }
    // The position is relative to the parent unless the second argument is given and false. The
    // owners' offsets are then summed up to the root: with the node at left 5, its parent at 10
    // and the root at 20, x is 30 and the reported left is 35.
    float x = 0.0f, y = 0.0f;
    if (argc > 1 && RValue_Kind(&args[1]) != VALUE_UNDEFINED && !QxGetBool(args, 1)) {
        for (YGNodeRef n = YGNodeGetOwner(node); n != nullptr; n = YGNodeGetOwner(n)) {
            x += YGNodeLayoutGetLeft(n);
            y += YGNodeLayoutGetTop(n);
        }
    }
    RValue_NewObject(&result);
    QxStruct_Init(&result);
    QxObjectBase* s = result.pObj;
    s->AddReal("left", double(YGNodeLayoutGetLeft(node) + x), PROPERTY_DEFAULT);
    s->AddReal("top", double(YGNodeLayoutGetTop(node) + y), PROPERTY_DEFAULT);
    s->AddReal("width", double(YGNodeLayoutGetWidth(node)), PROPERTY_DEFAULT);
    s->AddReal("height", double(YGNodeLayoutGetHeight(node)), PROPERTY_DEFAULT);
    s->AddReal("bottom", double(YGNodeLayoutGetBottom(node) + y), PROPERTY_DEFAULT);
    s->AddReal("right", double(YGNodeLayoutGetRight(node) + x), PROPERTY_DEFAULT);
    s->AddBool("hadOverflow", YGNodeLayoutGetHadOverflow(node), PROPERTY_DEFAULT);
    s->AddInt("direction", int32_t(YGNodeLayoutGetDirection(node)), PROPERTY_DEFAULT);
    // The three arrays run in parallel: index 2 is YGEdgeTop, "paddingTop" and "marginTop". A
    // change of order in one must be made in the others, or values end up under the wrong member.
    static constexpr YGEdge kEdges[] = {YGEdgeLeft, YGEdgeRight, YGEdgeTop, YGEdgeBottom};
    static constexpr const char* kPaddings[] = {"paddingLeft", "paddingRight", "paddingTop", "paddingBottom"};
    static constexpr const char* kMargins[] = {"marginLeft", "marginRight", "marginTop", "marginBottom"};
    for (int32_t i = 0; i < 4; ++i)
        s->AddReal(kPaddings[i], double(YGNodeLayoutGetPadding(node, kEdges[i])), PROPERTY_DEFAULT);
    for (int32_t i = 0; i < 4; ++i)
        s->AddReal(kMargins[i], double(YGNodeLayoutGetMargin(node, kEdges[i])), PROPERTY_DEFAULT);
}

// The rows with -1 belong to the routines that test argc for optional arguments. The others index
// args directly, so the count must cover the highest index their routine reads, such as 4 for
// args[3] in F_CalculateLayout. The array size comes from kFlexPanelNodeBuiltinCount, so adding a
// row means raising that constant and the total it is checked against.
constexpr BuiltinRoutineRow kNodeRows[kFlexPanelNodeBuiltinCount] = {
    {{"flexpanel_create_node", -1}, F_CreateNode},
    {{"flexpanel_delete_node", -1}, F_DeleteNode},
    {{"flexpanel_node_insert_child", 3}, F_InsertChild},
    {{"flexpanel_node_remove_child", 2}, F_RemoveChild},
    {{"flexpanel_node_remove_all_children", 1}, F_RemoveAllChildren},
    {{"flexpanel_node_get_num_children", 1}, F_GetNumChildren},
    {{"flexpanel_node_get_child", 2}, F_GetChild},
    {{"flexpanel_node_get_child_hash", 2}, F_GetChildHash},
    {{"flexpanel_node_get_struct", 1}, F_GetStruct},
    {{"flexpanel_node_get_parent", 1}, F_GetParent},
    {{"flexpanel_node_get_name", 1}, F_GetName},
    {{"flexpanel_node_set_name", 2}, F_SetName},
    {{"flexpanel_node_get_data", 1}, F_GetData},
    {{"flexpanel_node_set_data", 2}, F_SetData},
    {{"flexpanel_calculate_layout", 4}, F_CalculateLayout},
    {{"flexpanel_node_layout_get_position", -1}, F_LayoutGetPosition},
};

} // namespace

// The span points at a table of static lifetime, so it can be kept.
std::span<const BuiltinRoutineRow> FlexPanel_NodeBuiltinRows() {
    return kNodeRows;
}
