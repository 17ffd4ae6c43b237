/*
 * Writes the debugger's records by walking the raw node tree in the game data, not the layers
 * built from it. The roots' children go one by one through a recursive walk that enters panels and
 * writes a record for instance elements with code. One counter runs through all layers; it picks
 * the debug names and ends up as the count at the front. The chunk must have been loaded first,
 * since its offset and the creation-code indices come from the loader.
 */
#include "uilayer/UILayer_DebugData.h"

#include "Files/Base/Console.h"
#include "Files/Code/CCode.h"
#include "Files/Code/GameImage.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_DebugWrite.h"
#include "uilayer/UILayer_Load.h"

namespace {

// Node types of the chunk.
constexpr uint32_t kDebugLayerNode = 0;
constexpr uint32_t kDebugPanelNode = 1;
constexpr uint32_t kDebugInstanceNode = 3;
// Types 4 to 6 are tested as a range, so 5 is covered without a constant.
constexpr uint32_t kDebugSequenceNode = 4;
constexpr uint32_t kDebugTextNode = 6;
// Words of an instance element node (word 5 its object index).
constexpr uint64_t kDebugInstanceNodeWords = 22;
// As deep as the loader accepts a tree.
constexpr int32_t kDebugWalkMaxDepth = 128;

// The node's children: their count and the offset of the first child word; false outside the image.
bool DebugNodeChildren(const GameDataReader& r, uint32_t node, uint32_t* count) {
    // Widened to 64 bits before the arithmetic: a count of 0x40000000 times 4 would wrap to 0 in
    // 32 bits and pass the check.
    return r.U32(uint64_t(node) + 8, count) && r.Contains(uint64_t(node) + 12, uint64_t(*count) * 4);
}

void WriteDebugNode(uint32_t node, IBuffer* buffer, int32_t* counter, int32_t baseIndex, int32_t depth) {
    if (node == 0) return;
    const GameDataReader r = GameData_Reader();
    uint32_t type = 0;
    if (!r.U32(node, &type)) return;
    if (type == kDebugPanelNode) {
        uint32_t count = 0;
        // A layer's direct children are at depth 0. The bound also ends the descent when a panel
        // names itself as a child.
        if (depth >= kDebugWalkMaxDepth || !DebugNodeChildren(r, node, &count)) return;
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t child = 0;
            r.U32(uint64_t(node) + 12 + 4 * uint64_t(i), &child);
            WriteDebugNode(child, buffer, counter, baseIndex, depth + 1);
        }
        return;
    }
    if (type >= kDebugSequenceNode && type <= kDebugTextNode) return;
    if (type != kDebugInstanceNode) {
        g_MainConsole->Output("WriteUILayerNodeDebugData: Unexpected node type %d\n", int32_t(type));
        return;
    }
    // Checks the whole node at once, so the read of word 5 below, at byte 20, lies within it.
    if (r.Words(node, kDebugInstanceNodeWords) == nullptr) return;
    uint32_t objectIndex = 0;
    r.U32(uint64_t(node) + 20, &objectIndex);
    const CCode* code = Code_Get(UILayer_CreationCodeIndex(node));
    // An element passed over here leaves the counter alone, so names are numbered by records
    // written, not by instance nodes met.
    if (int32_t(objectIndex) < 0 || code == nullptr || code->m_index == -1) return;
    VMDebug_WriteU32(buffer, uint32_t(code->m_index));
    const uint32_t* words = code->m_pVM != nullptr ? code->m_pVM->m_pCode : nullptr;
    VMDebug_WriteU64(buffer, uint64_t(reinterpret_cast<uintptr_t>(words)));
    // With baseIndex 40 and two records written so far, this takes name 42; the counter moves on
    // only afterwards.
    VMDebug_WriteText(buffer, GameData_DebugInstanceName(baseIndex + *counter));
    VMDebug_WriteU32(buffer, objectIndex);
    ++*counter;
}

} // namespace

void WriteUILayerNodeDebugData(uint32_t node, IBuffer* buffer, int32_t* counter, int32_t baseIndex) {
    WriteDebugNode(node, buffer, counter, baseIndex, 0);
}

void UILayer_WriteAllDebugData(IBuffer* buffer, int32_t baseIndex) {
    VMDebugCount count(buffer);
    int32_t counter = 0;
    const uint32_t chunk = UILayer_ChunkOffset();
    const GameDataReader r = GameData_Reader();
    uint32_t roots = 0;
    if (chunk != 0 && r.U32(chunk, &roots) && r.Contains(uint64_t(chunk) + 4, uint64_t(roots) * 4)) {
        for (uint32_t i = 0; i < roots; ++i) {
            uint32_t root = 0, type = 0, children = 0;
            r.U32(uint64_t(chunk) + 4 + 4 * uint64_t(i), &root);
            if (root == 0 || !r.U32(root, &type) || type != kDebugLayerNode ||
                !DebugNodeChildren(r, root, &children))
                continue;
            for (uint32_t k = 0; k < children; ++k) {
                uint32_t child = 0;
                r.U32(uint64_t(root) + 12 + 4 * uint64_t(k), &child);
                WriteUILayerNodeDebugData(child, buffer, &counter, baseIndex);
            }
        }
    }
    // Fills in the number of records, known only now that the walk is over.
    count.Patch(uint32_t(counter));
}
