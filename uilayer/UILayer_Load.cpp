/*
 * Turns the UILR chunk of the game data into UI layers. UILR_Load checks the root list and gives
 * each layer node to a TreeReader, which builds containers recursively: BuildContainer makes the
 * flex node and goes through the children, and BuildChild sends each to BuildPanel or
 * BuildElement. The first fault ends the load with an error text; layers finished before it stay
 * in g_UILayers. The chunk's offset and the creation-code indices are kept for the debug-data
 * writer until UILayer_ForgetChunk.
 */
#include "uilayer/UILayer_Load.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Code/CCode.h"
#include "Files/Code/GameImage.h"
#include "Files/Value/Code_String.h"
#include "uilayer/FlexPanel.h"
#include "uilayer/UILayer.h"
#include "uilayer/UILayerElements.h"

// The order the next element gets. It starts at 10 for each layer and runs on through the layer's
// panels, so it must be put back after each layer, built or failed.
int32_t g_UILayerElementOrder = 10;

namespace {

using namespace mv::uilayer;

// Counts the containers open at once, the layer itself being the first.
constexpr int32_t kMaxDepth = 128;

// There is no type 2: BuildChild treats it like any other unknown number, with a console line and
// no element.
enum NodeType : uint32_t {
    NODE_LAYER = 0,
    NODE_PANEL = 1,
    NODE_INSTANCE = 3,
    NODE_SEQUENCE = 4,
    NODE_SPRITE = 5,
    NODE_TEXT = 6,
};

// Words of each node kind and of the two property records.
constexpr uint32_t kLayerRecordWords = 19;
constexpr uint32_t kPanelRecordWords = 50;
// In each element kind the flex words come last, seven of them: instances from word 15 of 22,
// graphics from 14 of 21, texts from 20 of 27.
constexpr uint32_t kInstanceWords = 22;
constexpr uint32_t kGraphicWords = 21;
constexpr uint32_t kTextWords = 27;

bool s_haveChunk = false;
uint32_t s_chunkOffset = 0;
// Keyed by node offset because the debug-data walk meets the same nodes again by offset. A node
// named by two lists is built twice, and the later index replaces the earlier one.
std::map<uint32_t, int32_t> s_creationCodes; // instance node offset -> creation-code table index

// Copies the bits instead of converting the number: the word 0x3F800000 becomes 1.0, where a cast
// would give 1065353216.
float AsFloat(uint32_t word) {
    float value;
    std::memcpy(&value, &word, sizeof value);
    return value;
}

// Builds the layers of one chunk; every read goes through the bounded reader, and the first fault
// is reported with its offset.
class TreeReader {
public:
    // The node budget is the number of 32-bit words in the game data: 4000 bytes allow 1000 nodes.
    // m_r must stay declared before m_nodeBudget, since members are initialised in declaration
    // order and the budget reads its size.
    explicit TreeReader(uint32_t chunk)
        : m_r(GameData_Reader()), m_chunk(chunk), m_nodeBudget(m_r.size / 4) {}

    bool BuildLayer(uint32_t nodeOffset, UILayer* layer);

private:
    // The hidden this counts as the first argument, so the format is number 2 and its values start
    // at 3.
    bool Fail(const char* format, ...) __attribute__((format(printf, 2, 3)));
    bool Words(uint32_t offset, uint32_t count, uint32_t* out, const char* what);
    bool Text(uint32_t offset, const char** out, const char* what);
    bool OptionalText(uint32_t offset, char** out, const char* what);
    bool BuildContainer(uint32_t nodeOffset, UILayerContainer* container, YGNodeRef parentNode,
                        uint32_t recordWords, uint32_t* record);
    bool BuildChild(uint32_t offset, UILayerContainer* container);
    bool BuildPanel(uint32_t offset, UILayerContainer* parent);
    bool BuildElement(uint32_t offset, uint32_t type, UILayerContainer* container);

    GameDataReader m_r;
    uint32_t m_chunk;
    // Nodes may be shared between lists; a bound on the nodes built keeps a chunk that names the same
    // subtree over and over from multiplying it without end.
    uint32_t m_nodeBudget;
    // Serves both the ancestor check and the depth limit. After a failure the entries stay in
    // place, which does no harm because the load ends and the reader is not used again.
    std::vector<uint32_t> m_path; // offsets of the containers being built, outermost first
};

// The result is always false, so callers can report and leave in one return statement. Detail
// longer than the buffer is cut off, still terminated.
bool TreeReader::Fail(const char* format, ...) {
    char detail[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(detail, sizeof detail, format, args);
    va_end(args);
    GameData_SetError("Error on load\nUILR chunk at %u: %s\n", m_chunk, detail);
    return false;
}

// The whole range is checked first, so the single reads cannot fail half-way; out must have room
// for count words.
bool TreeReader::Words(uint32_t offset, uint32_t count, uint32_t* out, const char* what) {
    if (!m_r.Contains(offset, uint64_t(count) * 4))
        return Fail("%s at %u lies outside the game data", what, offset);
    for (uint32_t i = 0; i < count; ++i) m_r.U32(uint64_t(offset) + 4 * uint64_t(i), &out[i]);
    return true;
}

// Offset 0 stands for an empty string and is no fault. The pointer handed out is not the caller's
// to keep or free, so names and texts that an element or layer stores are duplicated.
bool TreeReader::Text(uint32_t offset, const char** out, const char* what) {
    if (offset == 0) {
        *out = "";
        return true;
    }
    *out = m_r.String(offset);
    if (*out == nullptr)
        return Fail("%s at %u lies outside the game data or is not terminated", what, offset);
    return true;
}

// Offset 0 leaves *out as it was, so an unnamed element keeps its initial name instead of getting
// an empty one.
bool TreeReader::OptionalText(uint32_t offset, char** out, const char* what) {
    if (offset == 0) return true;
    const char* text = nullptr;
    if (!Text(offset, &text, what)) return false;
    *out = QxStrDup(text);
    return true;
}

// The node's container part: its node (owning the container, appended under the parent's node), then
// its children in order. record receives the properties record's recordWords words.
bool TreeReader::BuildContainer(uint32_t nodeOffset, UILayerContainer* container, YGNodeRef parentNode,
                                uint32_t recordWords, uint32_t* record) {
    // Looks only at the containers now open, so a subtree named twice by siblings is allowed while
    // one that contains itself is refused.
    for (const uint32_t open : m_path)
        if (open == nodeOffset) return Fail("node at %u is its own ancestor", nodeOffset);
    if (int32_t(m_path.size()) >= kMaxDepth)
        return Fail("node at %u lies deeper than %d levels", nodeOffset, kMaxDepth);
    // Word 0 is the type, word 1 the offset of the properties record, word 2 the child count; the
    // child offsets follow from byte 12.
    uint32_t head[3];
    if (!Words(nodeOffset, 3, head, "node")) return false;
    if (!Words(head[1], recordWords, record, "properties record")) return false;
    const uint32_t count = head[2];
    if (!m_r.Contains(uint64_t(nodeOffset) + 12, uint64_t(count) * 4))
        return Fail("child count %u of the node at %u does not fit in the game data", count, nodeOffset);

    // Made only after the checks above, so a panel that fails on them still has no node, which is
    // how BuildPanel knows that it must delete the panel itself.
    container->m_node = FlexPanel_CreateNode(nullptr);
    if (container->m_node == nullptr)
        return Fail("no flex panel node could be made for the node at %u", nodeOffset);
    FlexPanel_GetContext(container->m_node)->element = container;
    // A layer is the root of its tree and has no parent. Inserting at the current child count
    // appends, which keeps the chunk's order.
    if (parentNode != nullptr)
        YGNodeInsertChild(parentNode, container->m_node, YGNodeGetChildCount(parentNode));

    m_path.push_back(nodeOffset);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t child = 0;
        m_r.U32(uint64_t(nodeOffset) + 12 + 4 * uint64_t(i), &child);
        // An empty slot, skipped before the budget is touched.
        if (child == 0) continue;
        if (m_nodeBudget == 0)
            return Fail("node at %u: the chunk names more nodes than the game data holds", child);
        --m_nodeBudget;
        if (!BuildChild(child, container)) return false;
    }
    m_path.pop_back();
    return true;
}

bool TreeReader::BuildChild(uint32_t offset, UILayerContainer* container) {
    uint32_t type = 0;
    if (!Words(offset, 1, &type, "node")) return false;
    switch (type) {
    case NODE_PANEL:
        return BuildPanel(offset, container);
    case NODE_INSTANCE:
    case NODE_SEQUENCE:
    case NODE_SPRITE:
    case NODE_TEXT:
        return BuildElement(offset, type, container);
    default:
        // An unknown type is not a fault: it is printed and passed over, and its siblings are
        // still built.
        g_MainConsole->Output("Unexpected node type %d in UILR chunk\n", int32_t(type));
        return true;
    }
}

bool TreeReader::BuildPanel(uint32_t offset, UILayerContainer* parent) {
    uint32_t record[kPanelRecordWords];
    // Starts without a node because BuildContainer makes it; the clip flag is set from the record
    // further down.
    auto* panel = new UILayerFlexPanel(nullptr, false);
    if (!BuildContainer(offset, panel, parent->m_node, kPanelRecordWords, record)) {
        // Once it has a node, the node (inside the layer's tree) owns it.
        if (panel->m_node == nullptr) delete panel;
        return false;
    }
    ContainerFlexProperties container;
    std::memcpy(container.words, record + 34, sizeof container.words);
    apply_flex_properties_to_node(container, panel->m_node);
    if (record[0] != 0) {
        const char* name = nullptr;
        // No delete on this failure: the panel's node already hangs in the layer's tree and owns
        // the panel, so DiscardLayer takes it away.
        if (!Text(record[0], &name, "panel name")) return false;
        FlexPanel_SetNodeName(panel->m_node, name);
    }
    panel->m_clipContent = record[21] != 0;
    apply_panel_properties_to_node(record, panel->m_node);
    return true;
}

// An instance element's code id becomes a creation-code table entry (a null one for -1).
int32_t CodeIndexOf(uint32_t codeId) {
    // The cast brings the word 0xFFFFFFFF back to -1.
    return Code_Add(int32_t(codeId), 0);
}

bool TreeReader::BuildElement(uint32_t offset, uint32_t type, UILayerContainer* container) {
    // Sized for texts, the longest of the element kinds, so it holds any of them.
    uint32_t w[kTextWords];
    const uint32_t words = type == NODE_INSTANCE ? kInstanceWords
                           : type == NODE_TEXT   ? kTextWords
                                                 : kGraphicWords;
    if (!Words(offset, words, w, "element node")) return false;
    // Owns the element until it is in the container's list, so an early return on a bad name or
    // text frees it.
    std::unique_ptr<UILayerElement> element;
    if (type == NODE_INSTANCE) {
        auto e = std::make_unique<UILayerInstance>();
        // Offsets are stored as signed integers, scales and angles as float bits. The word
        // 0xFFFFFFF6 gives an offset of -10.
        e->m_offsetX = float(int32_t(w[3]));
        e->m_offsetY = float(int32_t(w[4]));
        e->m_objectIndex = int32_t(w[5]);
        e->m_instanceId = int32_t(w[6]);
        e->m_createCode = CodeIndexOf(w[7]);
        // Noted under the node's offset for UILayer_CreationCodeIndex; the pre-create code further
        // down is not noted.
        s_creationCodes[offset] = e->m_createCode;
        e->m_scaleX = AsFloat(w[8]);
        e->m_scaleY = AsFloat(w[9]);
        e->m_imageSpeed = AsFloat(w[10]);
        // An integer word here, whereas the frame of a sequence or sprite is stored as float bits.
        e->m_imageIndex = float(int32_t(w[11]));
        e->m_colour = w[12];
        e->m_angle = AsFloat(w[13]);
        e->m_preCreateCode = CodeIndexOf(w[14]);
        e->m_flex = ElementFlexProperties_FromWords(w + 15);
        element = std::move(e);
    } else if (type == NODE_TEXT) {
        auto e = std::make_unique<UILayerTextItem>();
        if (!OptionalText(w[3], &e->m_pName, "element name")) return false;
        e->m_offsetX = float(int32_t(w[4]));
        e->m_offsetY = float(int32_t(w[5]));
        e->m_fontIndex = int32_t(w[6]);
        e->m_scaleX = AsFloat(w[7]);
        e->m_scaleY = AsFloat(w[8]);
        e->m_angle = AsFloat(w[9]);
        e->m_colour = w[10];
        e->m_originX = AsFloat(w[11]);
        e->m_originY = AsFloat(w[12]);
        const char* text = nullptr;
        if (!Text(w[13], &text, "element text")) return false;
        e->m_pText = QxStrDup(text);
        e->m_alignment = int32_t(w[14]);
        e->m_charSpacing = AsFloat(w[15]);
        e->m_lineSpacing = AsFloat(w[16]);
        e->m_frameWidth = AsFloat(w[17]);
        e->m_frameHeight = AsFloat(w[18]);
        e->m_wrap = w[19] != 0;
        e->m_flex = ElementFlexProperties_FromWords(w + 20);
        element = std::move(e);
    } else {
        // Sequences and sprites have the same word layout and differ only in the class made.
        std::unique_ptr<UILayerGraphic> e;
        if (type == NODE_SEQUENCE)
            e = std::make_unique<UILayerSequenceGraphic>();
        else
            e = std::make_unique<UILayerSpriteGraphic>();
        if (!OptionalText(w[3], &e->m_pName, "element name")) return false;
        e->m_index = int32_t(w[4]);
        e->m_offsetX = float(int32_t(w[5]));
        e->m_offsetY = float(int32_t(w[6]));
        e->m_scaleX = AsFloat(w[7]);
        e->m_scaleY = AsFloat(w[8]);
        e->m_colour = w[9];
        e->m_imageSpeed = AsFloat(w[10]);
        e->m_speedType = int32_t(w[11]);
        e->m_frame = AsFloat(w[12]);
        e->m_angle = AsFloat(w[13]);
        e->m_flex = ElementFlexProperties_FromWords(w + 14);
        element = std::move(e);
    }
    // Both orders start out equal. The first element of a layer gets 10, the next 20, also across
    // nested panels, in the order the tree is walked.
    element->m_order = g_UILayerElementOrder;
    element->m_describedOrder = g_UILayerElementOrder;
    g_UILayerElementOrder += 10;
    container->m_elements.push_back(element.release());
    return true;
}

bool TreeReader::BuildLayer(uint32_t nodeOffset, UILayer* layer) {
    uint32_t record[kLayerRecordWords];
    if (!BuildContainer(nodeOffset, layer, nullptr, kLayerRecordWords, record)) return false;
    // The first three words are name, display mode and visibility. The 16 words left of 19 are the
    // flex properties, as many as a panel has from word 34 of its 50.
    std::memcpy(layer->words, record + 3, sizeof layer->words);
    apply_flex_properties_to_node(*layer, layer->m_node);
    const char* name = nullptr;
    if (!Text(record[0], &name, "layer name")) return false;
    layer->m_pName = QxStrDup(name);
    layer->m_displayMode = int32_t(record[1]);
    layer->m_visible = record[2] != 0;
    layer->m_clipContent = false;
    FlexPanel_SetNodeName(layer->m_node, name);
    return true;
}

// A layer whose build failed part-way: its node tree goes (panels with it), then the layer itself.
void DiscardLayer(UILayer* layer) {
    // The node owns its container, so deleting it with the link in place would delete the layer
    // too, and the delete below would free it twice. Clearing m_node afterwards leaves the layer
    // no pointer to the dead node.
    if (FlexPanelNodeContext* context = FlexPanel_GetContext(layer->m_node)) context->element = nullptr;
    FlexPanel_DeleteNode(layer->m_node, true);
    layer->m_node = nullptr;
    delete layer;
}

} // namespace

// The size bounds only the root list; nodes may lie anywhere in the game data and are checked
// against that. An empty list is a success with no layers.
bool UILR_Load(uint32_t dataOffset, uint32_t size) {
    const GameDataReader r = GameData_Reader();
    uint32_t count = 0;
    if (!r.List(dataOffset, size, &count) || count > INT32_MAX) {
        GameData_SetError("Error on load\nUILR chunk at %u: its root list lies outside the chunk\n",
                          dataOffset);
        return false;
    }
    s_haveChunk = true;
    s_chunkOffset = dataOffset;
    // One reader for all roots, so the node budget is shared by the whole chunk.
    TreeReader reader(dataOffset);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t root = 0;
        // The 4 skips the count word: root 2 is read from byte 12 of the chunk.
        r.U32(uint64_t(dataOffset) + 4 + 4 * uint64_t(i), &root);
        if (root == 0) continue;
        uint32_t type = 0;
        if (!r.U32(root, &type)) {
            GameData_SetError("Error on load\nUILR chunk at %u: root %u at %u lies outside the game data\n",
                              dataOffset, i, root);
            return false;
        }
        // Roots of other types are passed over without a message.
        if (type != NODE_LAYER) continue;
        auto* layer = new UILayer();
        if (!reader.BuildLayer(root, layer)) {
            DiscardLayer(layer);
            g_UILayerElementOrder = 10;
            return false;
        }
        // A layer is listed only once it is complete, so g_UILayers never holds one that is half
        // built.
        g_UILayers.push_back(layer);
        g_UILayerElementOrder = 10;
    }
    return true;
}

// Gives -1 for an offset at which no instance element was built.
int32_t UILayer_CreationCodeIndex(uint32_t nodeOffset) {
    const auto found = s_creationCodes.find(nodeOffset);
    return found != s_creationCodes.end() ? found->second : -1;
}

// 0 means that no chunk is loaded, which the debug-data writer takes as nothing to walk.
uint32_t UILayer_ChunkOffset() {
    return s_haveChunk ? s_chunkOffset : 0;
}

// The indices are keyed by offsets into one set of game data, so they must go before another is
// loaded, where the same offset can be a different node. The layers already built are left alone.
void UILayer_ForgetChunk() {
    s_haveChunk = false;
    s_chunkOffset = 0;
    s_creationCodes.clear();
    g_UILayerElementOrder = 10;
}
