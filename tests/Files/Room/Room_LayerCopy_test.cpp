// A room's layers copied from another room: ids and list order kept, dynamic layers made ordinary,
// tile cells decoded into owned arrays, names and texts shared or copied, scripts and effects stored
// as the builtins store them, and the source left as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Files/Code/GameImage.h"
#include "Files/Room/Room.h"
#include "Files/Value/Code_String.h"
#include "Platform/MemoryManager.h"
#include "support/RecordingConsoles.h"
#include "support/RoomRecordImage.h"
#include "support/ValueFactory.h"
#include "support/ValueMakers.h"

namespace {

// Follows the list as linked, so index 0 is the layer's first element.
std::vector<CLayerElement*> Elements(const CLayer* layer) {
    std::vector<CLayerElement*> out;
    for (CLayerElement* e = layer->m_pElementFirst; e != nullptr; e = e->m_pNext) out.push_back(e);
    return out;
}

// Gives the order of the room's list, which need not be the order of depth.
std::vector<int32_t> LayerIds(const CRoom& room) {
    std::vector<int32_t> ids;
    for (const CLayer* l = room.m_pLayerFirst; l != nullptr; l = l->m_pNext) ids.push_back(l->m_id);
    return ids;
}

// Holds two empty rooms, one to fill and one to copy into. The layer id counters and the script
// instance belong to the process, so they are saved or reset around each test.
class LayerCopyTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_savedLastId = g_LayerLastID;
        m_savedMaxLoaded = g_LayerMaxLoadedID;
        // Drops a script instance left from before, so a test can tell whether copying created
        // one.
        Layer_EndScriptInstance();
        m_source = std::make_unique<CRoom>();
        m_copy = std::make_unique<CRoom>();
    }
    void TearDown() override {
        // The rooms go before the image is taken away, because loaded names and texts point into
        // it. Freeing the queued layers comes after the rooms as well, so that layers queued up to
        // then are included.
        m_copy.reset();
        m_source.reset();
        Layer_FreeQueuedLayers();
        Layer_EndScriptInstance();
        GameData_SetImage(nullptr, 0);
        g_LayerLastID = m_savedLastId;
        g_LayerMaxLoadedID = m_savedMaxLoaded;
    }
    // Returns the element under its own type, so a test can allocate, add and fill it without a
    // cast.
    template <class T> T* Add(CLayer* layer, T* element) {
        Layer_AddElement(m_source.get(), layer, element);
        return element;
    }

    std::unique_ptr<CRoom> m_source;
    std::unique_ptr<CRoom> m_copy;
    int32_t m_savedLastId = 0;
    int32_t m_savedMaxLoaded = 0;
};

TEST_F(LayerCopyTest, LayersAndElementsKeepTheirIdsAndTheSourcesOrder) {
    CLayer* back = Layer_Create(m_source.get(), 100, "Back", LayerKind_Room);
    CLayer* dynamic = Layer_CreateAtDepth(m_source.get(), 300);
    CLayer* front = Layer_Create(m_source.get(), -50, "Front", LayerKind_Room);
    // Out of depth order: the copy keeps the list as it is.
    back->m_depth = 900;
    // Values chosen to differ from one another, so that a field left out of the copy shows in the
    // comparison below.
    back->m_shaderID = 4;
    back->m_visible = false;
    back->m_hspeed = 2.0f;
    back->m_effectToBeEnabled = false;
    CLayerInstanceElement* inst = Layer_AllocInstanceElement();
    // Set before the element is added; the copy is later looked up in the room's instance-element
    // map under this id.
    inst->m_instanceId = 100007;
    Add(back, inst);
    CLayerSpriteElement* sprite = Add(back, Layer_AllocSpriteElement());
    sprite->m_spriteIndex = 3;
    sprite->m_imageIndex = 2.0f;
    CLayerParticleElement* ps = Add(back, Layer_AllocParticleElement());
    ps->m_systemId = 11;
    CLayerBackgroundElement* bg = Add(dynamic, Layer_AllocBackgroundElement());
    bg->m_pBackground = new BackgroundLayerData();
    bg->m_pBackground->spriteIndex = 9;
    Add(dynamic, Layer_AllocBackgroundElement()); // no data: not copied
    back->m_pEffectInfo = new LayerEffectInfo();
    back->m_pEffectInfo->name = QxStrDup("_fx");
    back->m_pEffectInfo->singleLayerOnly = true;

    // What the room held before goes: its room layers to the pool, its UI layers to the queue.
    Layer_Create(m_copy.get(), 7, "Old", LayerKind_Room);
    CLayer* ui = Layer_Create(m_copy.get(), 7, "UI", LayerKind_UIGui);
    // An entry from the old content. The source lists no effect layers, so the count must drop to
    // 0.
    m_copy->AddEffectLayer(555);
    // Taken before the copy to show afterwards that nothing was registered in the source by
    // mistake.
    const int32_t elementsBefore = m_source->m_pElementMap->Count();

    m_copy->CopyLayers(m_source.get());

    // The first layer's depth was changed to 900 after it was linked, so a copy that sorted by
    // depth again could give another order here.
    EXPECT_EQ(LayerIds(*m_copy), LayerIds(*m_source));
    EXPECT_EQ(m_copy->m_layerCount, 3);
    EXPECT_EQ(g_QueuedLayers, ui);
    EXPECT_EQ(m_copy->m_effectLayerCount, 0);
    for (const CLayer* from = m_source->m_pLayerFirst; from != nullptr; from = from->m_pNext) {
        SCOPED_TRACE(from->m_id);
        // Ids are looked up per room, so both rooms can hold a layer with the same id; the check
        // that follows makes sure it is a separate object.
        CLayer* to = Layer_FindByID(m_copy.get(), from->m_id);
        ASSERT_NE(to, nullptr);
        ASSERT_NE(to, from);
        EXPECT_EQ(to->m_depth, from->m_depth);
        EXPECT_FALSE(to->m_dynamic);
        EXPECT_EQ(to->m_shaderID, from->m_shaderID);
        EXPECT_EQ(to->m_visible, from->m_visible);
        EXPECT_EQ(to->m_hspeed, from->m_hspeed);
        EXPECT_EQ(to->m_effectToBeEnabled, from->m_effectToBeEnabled);
        EXPECT_STREQ(to->m_pName, from->m_pName);
        if (from->m_pName != nullptr) {
            EXPECT_NE(to->m_pName, from->m_pName); // owned names are copied
        }
        // Sorted before comparing, because the order inside a layer may change: instance elements
        // are put first. Backgrounds without data are left out of the expected ids.
        std::vector<int32_t> fromIds, toIds;
        for (const CLayerElement* e : Elements(from))
            if (e->m_type != LayerElementKind_Background || static_cast<const CLayerBackgroundElement*>(e)->m_pBackground)
                fromIds.push_back(e->m_id);
        for (const CLayerElement* e : Elements(to)) {
            toIds.push_back(e->m_id);
            // A copied element starts uninitialised, belongs to the new layer and is found through
            // the copy's own element map.
            EXPECT_FALSE(e->m_initialised);
            EXPECT_EQ(e->m_pLayer, to);
            EXPECT_EQ(Layer_FindElementByID(m_copy.get(), e->m_id, nullptr), e);
        }
        std::sort(fromIds.begin(), fromIds.end());
        std::sort(toIds.begin(), toIds.end());
        EXPECT_EQ(toIds, fromIds);
    }
    EXPECT_TRUE(dynamic->m_dynamic); // the source is unchanged
    EXPECT_EQ(m_source->m_pElementMap->Count(), elementsBefore);
    EXPECT_EQ(m_source->m_layerCount, 3);

    auto* instCopy = *m_copy->m_pInstanceElementMap->Find(100007);
    EXPECT_NE(instCopy, inst);
    EXPECT_EQ(instCopy->m_id, inst->m_id);
    // The copy names its instance by id alone and holds no pointer to one.
    EXPECT_EQ(instCopy->m_pInstance, nullptr);
    EXPECT_EQ(Elements(Layer_FindByID(m_copy.get(), back->m_id))[0], instCopy); // instances lead
    auto* spriteCopy = static_cast<CLayerSpriteElement*>(Layer_FindElementByID(m_copy.get(), sprite->m_id, nullptr));
    EXPECT_EQ(spriteCopy->m_imageIndex, 2.0f);
    EXPECT_EQ(spriteCopy->m_spriteIndex, 3);
    EXPECT_EQ(static_cast<CLayerParticleElement*>(Layer_FindElementByID(m_copy.get(), ps->m_id, nullptr))->m_systemId, 11);
    auto* bgCopy = static_cast<CLayerBackgroundElement*>(Layer_FindElementByID(m_copy.get(), bg->m_id, nullptr));
    ASSERT_NE(bgCopy->m_pBackground, nullptr);
    // Each element has its own background data, so freeing or changing one room's background does
    // not touch the other's.
    EXPECT_NE(bgCopy->m_pBackground, bg->m_pBackground);
    EXPECT_EQ(bgCopy->m_pBackground->spriteIndex, 9);
    const LayerEffectInfo* info = Layer_FindByID(m_copy.get(), back->m_id)->m_pEffectInfo;
    ASSERT_NE(info, nullptr);
    EXPECT_NE(info, back->m_pEffectInfo);
    EXPECT_STREQ(info->name, "_fx");
    EXPECT_TRUE(info->singleLayerOnly);
    (void)front;
}

TEST_F(LayerCopyTest, TileCellsAreDecodedNamesAndTextsSharedFromTheImageAndCopiedWhenOwned) {
    RecordImage image;
    const uint32_t record = image.Record("rm_asset", 2u << 16);
    // Reserves three entries that are filled in as each layer is written. The count takes the
    // first four bytes, so the entries are at list + 4, + 8 and + 12.
    const uint32_t list = image.List({0, 0, 0});
    image.Put(list + 4, image.Layer("Tiles", 3, 4, 100, {1, 5, 1}));
    // Two runs for a map of five cells. The expected result below shows how they come out: the
    // first gives four cells of 5, the second one cell of 7.
    image.Bytes({0x83, 0x05, 0, 0, 0, 0x01, 0x07, 0, 0, 0});
    // A map whose runs describe one cell more than it has.
    image.Put(list + 8, image.Layer("Long", 4, 4, 200, {1, 2, 1}));
    // One run of three cells for a map that has room for two, which is what the console message
    // further down reports.
    image.Bytes({0x82, 0x06, 0, 0, 0});
    const uint32_t text = image.Text("In the image");
    const uint32_t texts = image.List({0});
    image.Put(list + 12, image.Layer("Texts", 5, 3, 300, {0, 0, 0, 0, texts}));
    // The text element's record is written next, so its offset is the current size of the image.
    // Of its 17 words only the one at index 10 is set, to the offset of the text.
    image.Put(texts + 4, image.Size());
    for (int k = 0; k < 17; ++k) image.Word(k == 10 ? text : 0);
    image.Put(record + 92, list);
    image.Install();
    ASSERT_TRUE(m_source->LoadFromRecord(record, nullptr)) << GameData_GetError();
    CLayer* tiles = Layer_FindByID(m_source.get(), 3);
    auto* map = static_cast<CLayerTilemapElement*>(tiles->m_pElementFirst);
    // A value the copy must not take over: the copied map gets the full mask 0x7FFFFFFF, while the
    // source keeps 0xFF.
    map->m_tileMask = 0xFF;
    const uint32_t* encoded = map->m_pCells;
    // Owned cells and an owned text beside the loaded ones.
    CLayerTilemapElement* owned = Layer_AllocTilemapElement();
    owned->m_width = 2;
    owned->m_height = 2;
    // Two by two cells of four bytes make 16. Marking only the last cell shows later that the copy
    // reaches the end of the array.
    owned->m_pCells = static_cast<uint32_t*>(MemoryManager::Alloc(16, __FILE__, __LINE__, true));
    owned->m_pCells[3] = 42;
    Add(tiles, owned);
    CLayer* textLayer = Layer_FindByID(m_source.get(), 5);
    CLayerTextElement* ownedText = Add(textLayer, Layer_AllocTextElement());
    ownedText->m_pText = QxStrDup("owned");

    // Catches what the copy prints. The text is compared whole, so the overlong map must be
    // reported once and the other maps not at all.
    RecordingSlot console(g_MainConsole);
    m_copy->CopyLayers(m_source.get());
    EXPECT_EQ(console.Text(), "size mismatch got 3 expected 2 - sz=-1\n");

    auto* mapCopy = static_cast<CLayerTilemapElement*>(Layer_FindElementByID(m_copy.get(), map->m_id, nullptr));
    ASSERT_NE(mapCopy, nullptr);
    ASSERT_NE(mapCopy->m_pCells, nullptr);
    // The decoded cells lie outside the image, in an array of the copy's own.
    EXPECT_FALSE(GameData_Contains(mapCopy->m_pCells));
    EXPECT_EQ(std::vector<uint32_t>(mapCopy->m_pCells, mapCopy->m_pCells + 5), (std::vector<uint32_t>{5, 5, 5, 5, 7}));
    EXPECT_EQ(mapCopy->m_tileMask, 0x7FFFFFFFu);
    EXPECT_EQ(mapCopy->m_pName, map->m_pName); // in the image: shared
    EXPECT_EQ(map->m_pCells, encoded);         // the asset keeps its encoded cells
    EXPECT_EQ(map->m_tileMask, 0xFFu);
    auto* longCopy = static_cast<CLayerTilemapElement*>(Layer_FindByID(m_copy.get(), 4)->m_pElementFirst);
    // The third cell of the run is dropped; the two that fit are kept.
    EXPECT_EQ(std::vector<uint32_t>(longCopy->m_pCells, longCopy->m_pCells + 2), (std::vector<uint32_t>{6, 6}));
    auto* ownedCopy = static_cast<CLayerTilemapElement*>(Layer_FindElementByID(m_copy.get(), owned->m_id, nullptr));
    EXPECT_NE(ownedCopy->m_pCells, owned->m_pCells);
    EXPECT_EQ(ownedCopy->m_pCells[3], 42u);

    EXPECT_EQ(Layer_FindByID(m_copy.get(), 3)->m_pName, tiles->m_pName);
    std::vector<CLayerElement*> copiedTexts = Elements(Layer_FindByID(m_copy.get(), 5));
    ASSERT_EQ(copiedTexts.size(), 2u);
    for (CLayerElement* e : copiedTexts) {
        auto* t = static_cast<CLayerTextElement*>(e);
        const auto* from = static_cast<CLayerTextElement*>(Layer_FindElementByID(m_source.get(), t->m_id, nullptr));
        EXPECT_STREQ(t->m_pText, from->m_pText);
        // The pointers must be equal exactly when the text lies in the image. Such a text can be
        // shared, while an owned one needs its own copy so that each element can free its text.
        EXPECT_EQ(t->m_pText == from->m_pText, GameData_Contains(from->m_pText)) << from->m_pText;
    }
    // Both rooms are released here, while the image their names point into is still installed.
    m_copy.reset();
    m_source.reset();
}

TEST_F(LayerCopyTest, ScriptsAndEffectsAreStoredAsTheBuiltinsStoreThem) {
    TestObject method(OBJECT_KIND_METHOD);
    TestObject effect(OBJECT_KIND_PLAIN);
    {
        // A first copy with neither name nor scripts, which must create no script instance and
        // must carry the null name over.
        CLayer* plain = Layer_Create(m_source.get(), 10, nullptr, LayerKind_Room);
        m_copy->CopyLayers(m_source.get());
        EXPECT_EQ(g_LayerScriptInstance, nullptr); // -1 scripts need no instance
        EXPECT_EQ(Layer_FindByID(m_copy.get(), plain->m_id)->m_pName, nullptr);
    }
    CLayer* scripted = Layer_Create(m_source.get(), 20, "Scripted", LayerKind_Room);
    RValue m = method.Value();
    scripted->SetBeginScript(&m);
    RValue e = effect.Value();
    scripted->SetEffect(&e);
    CLayer* indexed = Layer_Create(m_source.get(), 30, "Indexed", LayerKind_Room);
    RValue three = Real(3.0);
    indexed->SetEndScript(&three);
    RValue number = Int32(2);
    indexed->SetEffect(&number);

    // The copy already holds the layer from the first round, so this call also replaces earlier
    // content.
    m_copy->CopyLayers(m_source.get());
    CLayer* copy = Layer_FindByID(m_copy.get(), scripted->m_id);
    ASSERT_NE(copy, nullptr);
    // The method object itself is shared; what the copy needs for itself is the proxy, which must
    // point back to the copied layer and not to the source's.
    EXPECT_EQ(copy->m_beginScript.pObj, method.Get());
    ASSERT_NE(copy->m_pGCProxy, nullptr);
    EXPECT_NE(copy->m_pGCProxy, scripted->m_pGCProxy);
    EXPECT_EQ(copy->m_pGCProxy->m_pLayer, copy);
    EXPECT_EQ(copy->m_effect.pObj, effect.Get());
    EXPECT_NE(g_LayerScriptInstance, nullptr);
    // Only the layer whose effect is an object is listed. The plain number on the other layer is
    // stored with its kind unchanged but does not make it an effect layer.
    EXPECT_EQ(std::vector<int32_t>(m_copy->m_pEffectLayers, m_copy->m_pEffectLayers + m_copy->m_effectLayerCount),
              std::vector<int32_t>{scripted->m_id});
    CLayer* indexedCopy = Layer_FindByID(m_copy.get(), indexed->m_id);
    EXPECT_EQ(indexedCopy->m_endScript.val, 3.0);
    // A script given as a number involves no collected object, so no proxy is made.
    EXPECT_EQ(indexedCopy->m_pGCProxy, nullptr);
    EXPECT_EQ(indexedCopy->m_effect.kind, VALUE_INT32);

    Layer_EndScriptInstance();
    // Copying discards what the receiving room held, so without a special case a room copied onto
    // itself would lose its layers. The three are the plain, scripted and indexed ones.
    m_source->CopyLayers(m_source.get()); // onto itself: nothing happens
    EXPECT_EQ(m_source->m_layerCount, 3);
    m_copy.reset();
    m_source.reset();
}

TEST_F(LayerCopyTest, TileBatchesCopyTheirRecordsAndChunks) {
    CLayer* layer = Layer_Create(m_source.get(), 0, "Batch", LayerKind_Room);
    // A block of two records: the count, two pointers from byte 8, then the records.
    const size_t bytes = 8 + 2 * sizeof(int32_t*) + 2 * 48;
    auto* block = static_cast<uint8_t*>(MemoryManager::Alloc(bytes, __FILE__, __LINE__, true));
    int32_t count = 2;
    memcpy(block, &count, 4);
    auto** pointers = reinterpret_cast<int32_t**>(block + 8);
    for (int32_t i = 0; i < 2; ++i) {
        // The step counts integers, so 12 * i moves on by one record of 48 bytes.
        pointers[i] = reinterpret_cast<int32_t*>(block + 8 + 2 * sizeof(int32_t*)) + 12 * i;
        // Record 0 holds 0 to 11 and record 1 holds 10 to 21, so a pointer to the wrong record
        // would show.
        for (int32_t k = 0; k < 12; ++k) pointers[i][k] = 10 * i + k;
    }
    CLayerTileBatchElement* built = Add(layer, Layer_AllocTileBatchElement());
    built->m_pSourceTiles = reinterpret_cast<int32_t*>(block);
    // Builds the run-time chunks from the records, so the copy has both to take over.
    Layer_BuildTileChunks(built);
    ASSERT_EQ(built->m_chunkCount, 1);
    Add(layer, Layer_AllocTileBatchElement()); // neither records nor chunks: skipped

    m_copy->CopyLayers(m_source.get());
    std::vector<CLayerElement*> copies = Elements(Layer_FindByID(m_copy.get(), layer->m_id));
    ASSERT_EQ(copies.size(), 1u);
    auto* copy = static_cast<CLayerTileBatchElement*>(copies[0]);
    EXPECT_EQ(copy->m_id, built->m_id);
    ASSERT_NE(copy->m_pSourceTiles, nullptr);
    EXPECT_NE(copy->m_pSourceTiles, built->m_pSourceTiles);
    EXPECT_EQ(copy->m_pSourceTiles[0], 2);
    auto** copied = reinterpret_cast<int32_t**>(reinterpret_cast<uint8_t*>(copy->m_pSourceTiles) + 8);
    for (int32_t i = 0; i < 2; ++i) {
        // The block contains absolute pointers, so copying its bytes alone would leave them aimed
        // at the source's records. They must lead to the copy's own records, with equal contents.
        EXPECT_NE(copied[i], pointers[i]);
        EXPECT_EQ(std::vector<int32_t>(copied[i], copied[i] + 12), std::vector<int32_t>(pointers[i], pointers[i] + 12));
    }
    EXPECT_TRUE(copy->m_initialised); // its run-time chunks came with it
    ASSERT_EQ(copy->m_chunkCount, 1);
    EXPECT_NE(copy->m_pChunkFirst, built->m_pChunkFirst);
    EXPECT_EQ(copy->m_pChunkFirst->used, 2);
    // The second entry's x comes from the first integer of record 1, which is 10 * 1 + 0 = 10.
    EXPECT_EQ(copy->m_pChunkFirst->entries[1].x, 10.0f);
}

} // namespace
