// One layer through a game save: CLayer::SaveToBuffer and CRoom::LoadLayerFromBuffer round-trip the
// layer and its backgrounds, tile maps, sprites and legacy tiles; other elements are not saved; a bad
// save is refused whole, allocating nothing from its counts and leaving the room as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "Files/Room/Room.h"
#include "Files/Value/Code_String.h"
#include "Platform/MemoryManager.h"
#include "support/MemoryBuffer.h"
#include "support/RecordingConsoles.h"
#include "support/ValueFactory.h"
#include "support/ValueMakers.h"

namespace {

// Walks the layer's own list from its first element, so the result keeps list order; the order
// test depends on that. A kind with no elements gives an empty vector, which makes the .at(0)
// calls below throw instead of reading past the end.
std::vector<CLayerElement*> ElementsOfKind(const CLayer* layer, int32_t kind) {
    std::vector<CLayerElement*> out;
    for (CLayerElement* e = layer->m_pElementFirst; e != nullptr; e = e->m_pNext)
        if (e->m_type == kind) out.push_back(e);
    return out;
}

// The pools' free counts, to see that a refused or dropped restore gave every record back.
std::vector<int32_t> FreeCounts() {
    // The loop bound is inclusive, so this reads LAYER_ELEMENT_KIND_COUNT + 1 pools, starting at
    // pool 0. Comparing whole vectors shows a leak in any one of them.
    std::vector<int32_t> counts;
    for (int32_t pool = 0; pool <= LAYER_ELEMENT_KIND_COUNT; ++pool) counts.push_back(Layer_GetPoolStats(pool).freeCount);
    return counts;
}

// Each test builds a layer in m_source, saves it, and usually loads it into m_restored. The
// element pools, CurrentRoom and the script instance are globals shared by both rooms, so the
// fixture resets or restores them around each test.
class LayerSaveTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_savedCurrent = CurrentRoom;
        // Starts without a script instance, so a test can tell from g_LayerScriptInstance whether
        // the load had to create one.
        Layer_EndScriptInstance();
        Layer_InitPools();
    }
    void TearDown() override {
        // Put back first, because a test may have pointed CurrentRoom at m_restored, whose layers
        // are freed next and which dies with the fixture.
        CurrentRoom = m_savedCurrent;
        m_restored.FreeLayers();
        m_source.FreeLayers();
        Layer_EndScriptInstance();
    }
    // Links the element first and returns it with its concrete type, so callers fill in the fields
    // afterwards. Those fields therefore only need to be set before the save, not before the add.
    template <class T> T* Add(CLayer* layer, T* element) {
        Layer_AddElement(&m_source, layer, element);
        return element;
    }
    // The bytes of a saved layer with no elements, without its four group counts.
    std::vector<uint8_t> Header(int32_t id) {
        CLayer* layer = Layer_Create(&m_source, 10, "Saved", LayerKind_Room);
        // Fixes the id so the refusal message, which quotes it, can be predicted.
        layer->m_id = id;
        TestMemoryBuffer buffer(16, BUFFER_GROW, 1);
        layer->SaveToBuffer(&buffer);
        std::vector<uint8_t> bytes = buffer.Bytes();
        // With no elements, the save ends in four int32 counts of zero, 4 * 4 = 16 bytes. Cutting
        // them off lets a test write its own group data right after a genuine header.
        bytes.resize(bytes.size() - 16);
        return bytes;
    }
    // Copies each word's bytes in the machine's own order. The tests also use it for float fields,
    // where a zero word is 0.0f.
    static void Append(std::vector<uint8_t>& bytes, std::initializer_list<int32_t> words) {
        for (int32_t w : words) {
            uint8_t b[4];
            memcpy(b, &w, 4);
            bytes.insert(bytes.end(), b, b + 4);
        }
    }

    CRoom m_source;
    CRoom m_restored;
    CRoom* m_savedCurrent = nullptr;
};

TEST_F(LayerSaveTest, ALayerAndItsFourGroupsComeBackWithNewElementIds) {
    TestObject method(OBJECT_KIND_METHOD);
    CLayer* layer = Layer_CreateAtDepth(&m_source, 250);
    Layer_SetName(layer, "Saved");
    layer->m_xoffset = 1.5f;
    layer->m_yoffset = -2.5f;
    layer->m_hspeed = 0.25f;
    layer->m_vspeed = 3.0f;
    layer->m_visible = false;
    layer->m_shaderID = 6;
    // A method value is a live object that a save cannot carry, so the load is expected to give
    // the real -1 in its place. The end script below is a plain number and does come back.
    RValue m = method.Value();
    layer->SetBeginScript(&m);
    RValue four = Real(4.0);
    layer->SetEndScript(&four);
    RValue five = Int32(5);
    layer->SetEffect(&five);

    CLayerBackgroundElement* bg = Add(layer, Layer_AllocBackgroundElement());
    bg->m_pBackground = new BackgroundLayerData();
    *bg->m_pBackground = BackgroundLayerData{false, true, 7, true, false, 2.0f, 3.0f, true, 0x123456, 0.5f, 1.0f, 0.75f, 0};
    CLayerTilemapElement* map = Add(layer, Layer_AllocTilemapElement());
    map->m_tilesetIndex = 2;
    map->m_x = 16.0f;
    map->m_y = 32.0f;
    map->m_width = 3;
    map->m_height = 2;
    map->m_animationFrame = 1.5f;
    map->m_tileMask = 0x1234;
    // 3 * 2 cells of 4 bytes each make 24 bytes.
    map->m_pCells = static_cast<uint32_t*>(MemoryManager::Alloc(24, __FILE__, __LINE__, true));
    // The top bit is set in every cell, so cell 5 is 0x80000005; a copy that dropped high bits or
    // lost the order would show.
    for (uint32_t i = 0; i < 6; ++i) map->m_pCells[i] = 0x80000000u | i;
    CLayerSpriteElement* sprite = Add(layer, Layer_AllocSpriteElement());
    sprite->m_spriteIndex = 4;
    // Deliberately not zero, so that the 0 found after the load proves the frame was left out and
    // not merely equal by chance.
    sprite->m_imageIndex = 3.0f;
    sprite->m_imageSpeed = 0.5f;
    sprite->m_speedType = 1;
    sprite->m_xscale = 2.0f;
    sprite->m_angle = 45.0f;
    sprite->m_blend = 0xFF00FF;
    sprite->m_alpha = 0.25f;
    sprite->m_x = 100.0f;
    sprite->m_y = 200.0f;
    CLayerTileElement* tile = Add(layer, Layer_AllocTileElement());
    tile->m_visible = true;
    tile->m_spriteIndex = 8;
    tile->m_x = 5.0f;
    tile->m_width = 16;
    tile->m_height = 24;
    tile->m_spare = 90.0f;
    tile->m_blend = 0xFFFFFFFF;
    tile->m_left = 32;
    tile->m_top = 48;
    // Not saved.
    CLayerInstanceElement* inst = Add(layer, Layer_AllocInstanceElement());
    inst->m_instanceId = 100003;
    Add(layer, Layer_AllocParticleElement());
    Add(layer, Layer_AllocSequenceElement());
    Add(layer, Layer_AllocTextElement())->m_pText = QxStrDup("text");
    Add(layer, Layer_AllocTileBatchElement());
    // Taken after the last source element is added and before the load, so every id above it was
    // handed out by the restore.
    const int32_t lastSourceId = g_LayerNextElementID - 1;

    TestMemoryBuffer buffer(16, BUFFER_GROW, 1);
    layer->SaveToBuffer(&buffer);
    // Saving leaves the position at the end of the data; the load reads from the current position,
    // so it must be rewound.
    buffer.Seek(0, 0);
    ASSERT_TRUE(m_restored.LoadLayerFromBuffer(&buffer));
    // The reader consumed exactly what the writer produced, so the two agree on the size of every
    // field.
    EXPECT_EQ(buffer.Position(), buffer.UsedSize());

    ASSERT_EQ(m_restored.m_layerCount, 1);
    CLayer* r = m_restored.m_pLayerFirst;
    // The layer keeps its saved id, unlike its elements, which are numbered afresh below.
    EXPECT_EQ(r->m_id, layer->m_id);
    EXPECT_STREQ(r->m_pName, "Saved");
    EXPECT_EQ(r->m_depth, 250);
    EXPECT_EQ(r->m_xoffset, 1.5f);
    EXPECT_EQ(r->m_yoffset, -2.5f);
    EXPECT_EQ(r->m_hspeed, 0.25f);
    EXPECT_EQ(r->m_vspeed, 3.0f);
    EXPECT_FALSE(r->m_visible);
    EXPECT_TRUE(r->m_dynamic);
    EXPECT_EQ(r->m_shaderID, 6);
    EXPECT_EQ(r->m_beginScript.kind, VALUE_REAL);
    EXPECT_EQ(r->m_beginScript.val, -1.0); // a method does not survive
    EXPECT_EQ(r->m_endScript.val, 4.0);
    EXPECT_EQ(r->m_effect.kind, VALUE_INT32);
    EXPECT_EQ(r->m_effect.v32, 5);
    EXPECT_NE(g_LayerScriptInstance, nullptr); // script 4 needs it
    EXPECT_EQ(*m_restored.m_pLayerMap->Find(r->m_id), r);

    // Nine elements were added to the source; the background, tile map, sprite and tile are the
    // four that return.
    EXPECT_EQ(r->m_elementCount, 4);
    for (int32_t kind : {LayerElementKind_Instance, LayerElementKind_ParticleSystem, LayerElementKind_Sequence,
                         LayerElementKind_Text, LayerElementKind_TileBatch})
        EXPECT_TRUE(ElementsOfKind(r, kind).empty()) << kind;
    for (CLayerElement* e = r->m_pElementFirst; e != nullptr; e = e->m_pNext) {
        EXPECT_GT(e->m_id, lastSourceId);
        // Linking into the layer's list is not enough: each element must also be found by its new
        // id through the room.
        EXPECT_EQ(Layer_FindElementByID(&m_restored, e->m_id, nullptr), e);
        EXPECT_FALSE(e->m_initialised); // not the current room
        EXPECT_EQ(e->m_pName, nullptr);
    }
    auto* rbg = static_cast<CLayerBackgroundElement*>(ElementsOfKind(r, LayerElementKind_Background).at(0));
    ASSERT_NE(rbg->m_pBackground, nullptr);
    const BackgroundLayerData& a = *rbg->m_pBackground;
    const BackgroundLayerData& b = *bg->m_pBackground;
    // Compares thirteen fields in one go. The background's image index is among them, so it is
    // saved, unlike the sprite's.
    EXPECT_EQ(std::tie(a.visible, a.foreground, a.spriteIndex, a.htiled, a.vtiled, a.xscale, a.yscale, a.stretch,
                       a.blend, a.alpha, a.imageIndex, a.imageSpeed, a.speedType),
              std::tie(b.visible, b.foreground, b.spriteIndex, b.htiled, b.vtiled, b.xscale, b.yscale, b.stretch,
                       b.blend, b.alpha, b.imageIndex, b.imageSpeed, b.speedType));
    auto* rmap = static_cast<CLayerTilemapElement*>(ElementsOfKind(r, LayerElementKind_Tilemap).at(0));
    EXPECT_EQ(rmap->m_tilesetIndex, 2);
    EXPECT_EQ(rmap->m_x, 16.0f);
    EXPECT_EQ(rmap->m_y, 32.0f);
    EXPECT_EQ(rmap->m_width, 3);
    EXPECT_EQ(rmap->m_height, 2);
    EXPECT_EQ(rmap->m_animationFrame, 1.5f);
    EXPECT_EQ(rmap->m_tileMask, 0x1234u);
    ASSERT_NE(rmap->m_pCells, nullptr);
    // The restored map needs its own cell array, since each room frees its layers separately.
    EXPECT_NE(rmap->m_pCells, map->m_pCells);
    EXPECT_EQ(std::vector<uint32_t>(rmap->m_pCells, rmap->m_pCells + 6),
              std::vector<uint32_t>(map->m_pCells, map->m_pCells + 6));
    auto* rsprite = static_cast<CLayerSpriteElement*>(ElementsOfKind(r, LayerElementKind_Sprite).at(0));
    EXPECT_EQ(rsprite->m_spriteIndex, 4);
    EXPECT_EQ(rsprite->m_imageIndex, 0.0f); // frames are not saved
    EXPECT_EQ(rsprite->m_imageSpeed, 0.5f);
    EXPECT_EQ(rsprite->m_speedType, 1);
    EXPECT_EQ(rsprite->m_xscale, 2.0f);
    EXPECT_EQ(rsprite->m_angle, 45.0f);
    EXPECT_EQ(rsprite->m_blend, 0xFF00FFu);
    EXPECT_EQ(rsprite->m_alpha, 0.25f);
    EXPECT_EQ(rsprite->m_y, 200.0f);
    auto* rtile = static_cast<CLayerTileElement*>(ElementsOfKind(r, LayerElementKind_Tile).at(0));
    EXPECT_TRUE(rtile->m_visible);
    EXPECT_EQ(rtile->m_spriteIndex, 8);
    EXPECT_EQ(rtile->m_x, 5.0f);
    EXPECT_EQ(rtile->m_height, 24);
    EXPECT_EQ(rtile->m_spare, 90.0f);
    EXPECT_EQ(rtile->m_blend, 0xFFFFFFFFu);
    EXPECT_EQ(rtile->m_left, 32);
    EXPECT_EQ(rtile->m_top, 48);
    // The source layer still holds the method value, and the method object is a local that dies
    // when this body ends, before TearDown runs. The layer has to let go of it here; TearDown then
    // finds no layers left in m_source.
    m_source.FreeLayers();
}

TEST_F(LayerSaveTest, TheCurrentRoomInitialisesWhatItRestores) {
    CLayer* layer = Layer_Create(&m_source, 0, nullptr, LayerKind_Room);
    Add(layer, Layer_AllocSpriteElement());
    TestMemoryBuffer buffer(16, BUFFER_GROW, 1);
    layer->SaveToBuffer(&buffer);
    buffer.Seek(0, 0);
    // Must be set before the load, which is when restored elements are initialised. The previous
    // test loads into a room that is not current and expects the opposite.
    CurrentRoom = &m_restored;
    ASSERT_TRUE(m_restored.LoadLayerFromBuffer(&buffer));
    EXPECT_EQ(m_restored.m_pLayerFirst->m_pName, nullptr); // no name saved, none restored
    EXPECT_TRUE(m_restored.m_pLayerFirst->m_pElementFirst->m_initialised);
    EXPECT_EQ(g_LayerScriptInstance, nullptr); // -1 scripts need none
}

// Saved and restored again and again, each group comes back in the order it was saved in.
TEST_F(LayerSaveTest, EachGroupKeepsItsOrderThroughRepeatedSavesAndLoads) {
    CLayer* layer = Layer_Create(&m_source, 0, "Kept", LayerKind_Room);
    for (int32_t index : {1, 2, 3}) Add(layer, Layer_AllocSpriteElement())->m_spriteIndex = index;
    for (int32_t index : {4, 5}) Add(layer, Layer_AllocTileElement())->m_spriteIndex = index;
    // Lists sprites first and then tiles, so order is checked inside each kind but not between
    // kinds. The cast depends on the kind because each element type has its own m_spriteIndex.
    auto indices = [](const CLayer* l) {
        std::vector<int32_t> out;
        for (int32_t kind : {LayerElementKind_Sprite, LayerElementKind_Tile})
            for (const CLayerElement* e : ElementsOfKind(l, kind))
                out.push_back(kind == LayerElementKind_Sprite ? static_cast<const CLayerSpriteElement*>(e)->m_spriteIndex
                                                              : static_cast<const CLayerTileElement*>(e)->m_spriteIndex);
        return out;
    };
    // Read back from the layer instead of assuming 1, 2, 3, 4, 5, so the test holds whichever end
    // of the list Layer_AddElement uses.
    const std::vector<int32_t> saved = indices(layer);
    // Each pass saves the layer the previous pass restored, so these rooms must outlive the loop:
    // from points into them. Order is checked after every pass, because two reversals would cancel
    // out and hide each other.
    CRoom rooms[3];
    const CLayer* from = layer;
    for (CRoom& room : rooms) {
        TestMemoryBuffer buffer(16, BUFFER_GROW, 1);
        from->SaveToBuffer(&buffer);
        buffer.Seek(0, 0);
        ASSERT_TRUE(room.LoadLayerFromBuffer(&buffer));
        from = room.m_pLayerFirst;
        EXPECT_EQ(indices(from), saved);
    }
    for (CRoom& room : rooms) room.FreeLayers();
}

TEST_F(LayerSaveTest, WithNoRoomTheElementsAreReadAndDropped) {
    CLayer* layer = Layer_Create(&m_source, 0, "Dropped", LayerKind_Room);
    Add(layer, Layer_AllocSpriteElement());
    Add(layer, Layer_AllocTileElement());
    TestMemoryBuffer buffer(16, BUFFER_GROW, 1);
    layer->SaveToBuffer(&buffer);
    buffer.Seek(0, 0);
    // Counted after the source elements exist, so only the load itself can change the numbers.
    const std::vector<int32_t> before = FreeCounts();
    EXPECT_TRUE(Layer_LoadFromBuffer(nullptr, &buffer));
    // Even with nowhere to put the elements, the load has to read past all of them, so that the
    // position ends up after the layer.
    EXPECT_EQ(buffer.Position(), buffer.UsedSize());
    EXPECT_EQ(FreeCounts(), before);
}

TEST_F(LayerSaveTest, ABadSaveIsRefusedWholeAndTheRoomKeepsItsLayers) {
    struct Case {
        const char* name;
        // Four groups in order: backgrounds, tile maps, sprites, tiles. Each is a count followed
        // by its elements, so a group with count 0 takes one word. In the tile map cases, words 5
        // and 6 are the width and height, and the mask comes after the cells.
        std::vector<int32_t> words; // the group words after the header
        int32_t nameAt;             // a tile map's empty name goes before this word (-1: none)
        const char* why;
    };
    // The sizes target arithmetic as well as limits. 0x10000 * 0x10000 is 2^32, which wraps to 0
    // in 32 bits and would look like an empty map. 0x7FFFFFFF squared fits in int64, but times 4
    // bytes it is 2^64 - 2^34 + 4, which wraps to a negative number and would pass a plain "more
    // than is left" test. The 4 by 4 map needs 64 bytes and has far fewer. The last two cases have
    // acceptable counts and sizes, and fail only when the data runs out.
    const Case cases[] = {
        {"a negative background count", {-1, 0, 0, 0}, -1, "an element count is out of range"},
        {"a sprite count needing more bytes than are left",
         {0, 0, 1000, 0, 0},
         -1,
         "an element count is out of range"},
        {"a tile count past int32 bytes", {0, 0, 0, 0x7FFFFFFF}, -1, "an element count is out of range"},
        {"a tile map size whose product overflows",
         {0, 1, 2, 0, 0, 0x10000, 0x10000, 0, 0, 0, 0, 0, 0},
         3,
         "a tile map size is out of range"},
        {"a tile map of the largest width and height (bytes past int64)",
         {0, 1, 2, 0, 0, 0x7FFFFFFF, 0x7FFFFFFF, 0, 0, 0, 0, 0, 0},
         3,
         "a tile map size is out of range"},
        {"a negative tile map width",
         {0, 1, 2, 0, 0, -3, 2, 0, 0, 0, 0, 0, 0},
         3,
         "a tile map size is out of range"},
        {"cells needing more bytes than are left",
         {0, 1, 2, 0, 0, 4, 4, 0, 1, 2, 3, 4},
         3,
         "a tile map size is out of range"},
        {"a background cut short", {1, 1, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, -1, "it ends early"},
        {"a tile map with no mask", {0, 1, 2, 0, 0, 2, 1, 0, 9, 9}, 3, "it ends early"},
    };
    const std::vector<uint8_t> header = Header(9);
    // Gives the room one layer and one element, so the checks can tell an untouched room from one
    // that was emptied.
    CLayer* kept = Layer_Create(&m_restored, 5, "Kept", LayerKind_Room);
    Layer_AddElement(&m_restored, kept, Layer_AllocSpriteElement());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = header;
        for (size_t i = 0; i < c.words.size(); ++i) {
            // A single zero byte is an empty string. The index is cast to a signed type so that -1
            // matches no word.
            if (int32_t(i) == c.nameAt) bytes.push_back(0);
            Append(bytes, {c.words[i]});
        }
        std::unique_ptr<TestMemoryBuffer> buffer(TestMemoryBuffer::FromBytes(bytes));
        const std::vector<int32_t> before = FreeCounts();
        // Made anew for each case, so the text compared below holds only that case's message, and
        // exactly one of them.
        RecordingSlot console(g_MainConsole);
        EXPECT_FALSE(m_restored.LoadLayerFromBuffer(buffer.get()));
        EXPECT_EQ(console.Text(), std::string("Layer 9 of the save refused: ") + c.why + "\n");
        EXPECT_EQ(m_restored.m_layerCount, 1);
        EXPECT_EQ(m_restored.m_pLayerFirst, kept);
        // Still only the kept sprite: no element of the refused layer may stay registered in the
        // room.
        EXPECT_EQ(m_restored.m_pElementMap->Count(), 1);
        // Matters most for cases that fail partway through an element, such as the map with no
        // mask, where anything already taken from a pool must go back.
        EXPECT_EQ(FreeCounts(), before);
    }
}

} // namespace
