// A room's layers read from its record: the contents of each layer type, the effect parameters, the
// layer ids the loader keeps, names and texts used in place, and bad records refused as load errors.
// Also the run-length decoding of tile cells.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Files/Code/GameImage.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Main.h"
#include "Files/Room/Room_Tilemap.h"
#include "support/GameImage.h"
#include "support/GamePassesFixture.h"
#include "support/RecordingConsoles.h"
#include "support/RoomRecordImage.h"

namespace room_layer_load_test {

namespace {

// Each test builds a small game image in memory, points a room at a record in it and inspects the
// layers that come out, or the error text. Data flows from image words through
// CRoom::LoadFromRecord to layers and elements, some of which keep pointers into the image, so
// rooms or their layers must be freed before the image is withdrawn. Tile cells stay run-length
// encoded after loading and are decoded separately; the last test follows them from assembled text
// through the chunk pass into a copied room. The layer id counters are global, so the fixtures
// save and restore them.
std::vector<CLayerElement*> Elements(const CLayer* layer) {
    std::vector<CLayerElement*> out;
    for (CLayerElement* e = layer->m_pElementFirst; e != nullptr; e = e->m_pNext) out.push_back(e);
    return out;
}

// Gives the bit pattern of a float as a record word: 1.0f becomes 0x3F800000, not 1. Copying the
// bytes avoids reading a float through a pointer of another type.
uint32_t FloatWord(float f) {
    uint32_t w;
    memcpy(&w, &f, 4);
    return w;
}

// Holds one image and up to two rooms for a test. The tests that loop over cases build their own
// image and room in each round instead, so that no case sees records of another.
class LayerLoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_savedLastId = g_LayerLastID;
        m_savedMaxLoaded = g_LayerMaxLoadedID;
        // Starts from zero so that a test sees the highest id of its own loads and nothing from
        // earlier ones.
        g_LayerMaxLoadedID = 0;
        m_room = std::make_unique<CRoom>();
    }
    void TearDown() override {
        // The rooms go while the image they point into is still known.
        m_room.reset();
        m_other.reset();
        GameData_SetImage(nullptr, 0);
        g_LayerLastID = m_savedLastId;
        g_LayerMaxLoadedID = m_savedMaxLoaded;
    }
    // A room record of version 2 whose layer list holds the layer records; returns the record.
    uint32_t Record(const std::vector<uint32_t>& layers, const char* name = "rm_layers") {
        const uint32_t record = m_image.Record(name, 2u << 16);
        // The word at offset 92 of a room record holds the offset of the layer list. The list
        // starts with a count, and the layer offsets follow it.
        m_image.Put(record + 92, m_image.List(layers));
        return record;
    }
    // Installs the image just before reading, so everything the test has written by then is in it.
    // With no room given, it loads into the fixture's first one.
    bool Load(uint32_t record, CRoom* room = nullptr) {
        m_image.Install();
        return (room != nullptr ? room : m_room.get())->LoadFromRecord(record, nullptr);
    }
    CLayer* Only() {
        // An EXPECT and not an ASSERT, because gtest's ASSERT macros return without a value and
        // cannot be used in a function that returns one.
        EXPECT_EQ(m_room->m_layerCount, 1);
        return m_room->m_pLayerFirst;
    }

    RecordImage m_image;
    std::unique_ptr<CRoom> m_room;
    std::unique_ptr<CRoom> m_other;
    int32_t m_savedLastId = 0;
    int32_t m_savedMaxLoaded = 0;
};

TEST_F(LayerLoadTest, TheLayerRecordFillsTheLayer) {
    const uint32_t layer = m_image.Layer("Backgrounds", 7, 5, 300, {});
    const uint32_t record = Record({layer});
    ASSERT_TRUE(Load(record)) << GameData_GetError();
    CLayer* l = Only();
    EXPECT_STREQ(l->m_pName, "Backgrounds");
    // The name is not copied: the pointer leads into the image, which is why the image has to
    // outlive the room.
    EXPECT_TRUE(GameData_Contains(l->m_pName));
    EXPECT_EQ(l->m_id, 7);
    EXPECT_EQ(l->m_depth, 300);
    // The offsets, speeds and the two flags are not arguments of the Layer call above, so these
    // are the values that the image helper writes by itself.
    EXPECT_EQ(l->m_xoffset, 1.5f);
    EXPECT_EQ(l->m_yoffset, 2.5f);
    EXPECT_EQ(l->m_hspeed, 0.25f);
    EXPECT_EQ(l->m_vspeed, -0.5f);
    EXPECT_TRUE(l->m_visible);
    EXPECT_TRUE(l->m_effectEnabled);
    EXPECT_EQ(l->m_kind, LayerKind_Room);
    EXPECT_FALSE(l->m_dynamic);
    EXPECT_EQ(l->m_pEffectInfo, nullptr);
    EXPECT_EQ(l->m_elementCount, 0); // type 5 brings nothing
    EXPECT_EQ(*m_room->m_pLayerMap->Find(7), l);
}

TEST_F(LayerLoadTest, EachLayerTypeBringsItsElements) {
    // Type 1: visible, foreground, sprite 4, htiled, vtiled 0, stretch, ARGB, index, speed, speed type.
    const uint32_t background =
        m_image.Layer("Sky", 1, 1, 100, {1, 1, 4, 1, 0, 1, 0x80102030, FloatWord(2.0f), FloatWord(0.5f), 0});
    // The contents of an instance layer are a count and then that many instance ids.
    const uint32_t instances = m_image.Layer("Instances", 2, 2, 0, {2, 100005, 100009});
    // Type 3: one record in each asset list, each list behind its own offset.
    const uint32_t name = m_image.Text("thing");
    const uint32_t text = m_image.Text("Hello");
    // A list with one placeholder offset. The word at +4, just after the count, is then set to the
    // current end of the image, and the record's words are appended there. The size must be read
    // before the first word is added; the lists below are built in the same way.
    const uint32_t tile = m_image.List({0});
    // The first two words are the position, the fourth and fifth the left and top, the sixth the
    // width. The last word is the colour with alpha in its high byte: 0xFF00FF00 gives alpha 1 and
    // blend 0x00FF00.
    const std::vector<uint32_t> tileWords = {10, 20, 3, 4, 5, 16, 8, 0, 0, FloatWord(2.0f), FloatWord(3.0f), 0xFF00FF00};
    m_image.Put(tile + 4, m_image.Size());
    for (uint32_t w : tileWords) m_image.Word(w);
    const uint32_t sprite = m_image.List({0});
    m_image.Put(sprite + 4, m_image.Size());
    for (uint32_t w : {name, 6u, 30u, 40u, FloatWord(1.0f), FloatWord(1.0f), 0xFFFFFFFFu, FloatWord(1.0f), 0u,
                       FloatWord(2.0f), FloatWord(90.0f)})
        m_image.Word(w);
    const uint32_t sequence = m_image.List({0});
    m_image.Put(sequence + 4, m_image.Size());
    for (uint32_t w : {name, 2u, 1u, 2u, FloatWord(1.0f), FloatWord(1.0f), 0xFFFFFFFFu, FloatWord(1.0f), 0u,
                       FloatWord(4.0f), 0u})
        m_image.Word(w);
    const uint32_t particles = m_image.List({0});
    m_image.Put(particles + 4, m_image.Size());
    for (uint32_t w : {name, 3u, 5u, 6u, FloatWord(1.0f), FloatWord(1.0f), 0x40FFFFFFu, 0u}) m_image.Word(w);
    const uint32_t texts = m_image.List({0});
    m_image.Put(texts + 4, m_image.Size());
    for (uint32_t w : {name, 7u, 8u, 1u, FloatWord(1.0f), FloatWord(1.0f), 0u, 0xFF0000FFu, 0u, 0u, text, 0x0102u,
                       0u, 0u, FloatWord(100.0f), FloatWord(50.0f), 1u})
        m_image.Word(w);
    // The five offsets are given by position: tiles, sprites, sequences, particle systems, texts.
    // Swapping two of them would make the loader read one kind of record as another.
    const uint32_t assets = m_image.Layer("Assets", 3, 3, 200, {tile, sprite, sequence, particles, texts});
    // The words are tileset 2, width 5 and height 1. The encoded cells have no offset of their own
    // and directly follow the layer record, so nothing may be written between this line and the
    // next.
    const uint32_t tilemap = m_image.Layer("Tiles", 4, 4, 400, {2, 5, 1});
    m_image.Bytes({0x83, 0x05, 0x00, 0x00, 0x00, 0x01, 0x07, 0x00, 0x00, 0x00});
    // A tileset of -1 means that the layer has no tile map. It loads without an element, and no
    // cell bytes follow it.
    const uint32_t noTiles = m_image.Layer("NoTiles", 5, 4, 500, {uint32_t(-1), 5, 1});
    const uint32_t record = Record({background, instances, assets, tilemap, noTiles});
    ASSERT_TRUE(Load(record)) << GameData_GetError();
    ASSERT_EQ(m_room->m_layerCount, 5);

    struct Case {
        int32_t id;
        std::vector<int32_t> kinds; // element kinds in list order
    };
    const Case cases[] = {
        {1, {LayerElementKind_Background}},
        {2, {LayerElementKind_Instance, LayerElementKind_Instance}},
        // Each element is appended: the list is the record order.
        {3,
         {LayerElementKind_Tile, LayerElementKind_Sprite, LayerElementKind_Sequence,
          LayerElementKind_ParticleSystem, LayerElementKind_Text}},
        {4, {LayerElementKind_Tilemap}},
        {5, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        CLayer* layer = Layer_FindByID(m_room.get(), c.id);
        ASSERT_NE(layer, nullptr);
        std::vector<int32_t> kinds;
        for (CLayerElement* e : Elements(layer)) {
            kinds.push_back(e->m_type);
            // Loading just creates and links the elements; they stay uninitialised until a later
            // step, which is also why the instance elements below have no instance yet.
            EXPECT_FALSE(e->m_initialised);
            EXPECT_EQ(e->m_pLayer, layer);
        }
        EXPECT_EQ(kinds, c.kinds);
    }

    auto* bg = static_cast<CLayerBackgroundElement*>(Layer_FindByID(m_room.get(), 1)->m_pElementFirst);
    // Compares pointers, not text: the element shares its layer's name and holds no copy.
    EXPECT_EQ(bg->m_pName, Layer_FindByID(m_room.get(), 1)->m_pName); // named after its layer
    ASSERT_NE(bg->m_pBackground, nullptr);
    EXPECT_EQ(bg->m_pBackground->xscale, 1.0f);
    EXPECT_EQ(bg->m_pBackground->yscale, 1.0f);
    EXPECT_TRUE(bg->m_pBackground->foreground);
    EXPECT_TRUE(bg->m_pBackground->htiled);
    EXPECT_FALSE(bg->m_pBackground->vtiled);
    EXPECT_TRUE(bg->m_pBackground->stretch);
    EXPECT_EQ(bg->m_pBackground->spriteIndex, 4);
    // The word 0x80102030 is split in two: the low 24 bits become the blend, 0x102030, and the
    // high byte 0x80 becomes the alpha, 128 / 255.
    EXPECT_EQ(bg->m_pBackground->blend, 0x102030);
    EXPECT_FLOAT_EQ(bg->m_pBackground->alpha, 128.0f / 255.0f);
    EXPECT_EQ(bg->m_pBackground->imageIndex, 2.0f);
    EXPECT_EQ(bg->m_pBackground->speedType, 0);

    std::vector<int32_t> ids;
    for (CLayerElement* e : Elements(Layer_FindByID(m_room.get(), 2))) {
        auto* ie = static_cast<CLayerInstanceElement*>(e);
        ids.push_back(ie->m_instanceId);
        EXPECT_EQ(ie->m_pInstance, nullptr);
        // The map is filled during loading, so an element can be found by its instance id before
        // any instance exists.
        EXPECT_EQ(*m_room->m_pInstanceElementMap->Find(ie->m_instanceId), ie);
    }
    EXPECT_EQ(ids, (std::vector<int32_t>{100005, 100009})); // the record's order

    // Assets are read tiles, sprites, sequences, particle systems, texts: their ids rise in that order.
    std::vector<CLayerElement*> a = Elements(Layer_FindByID(m_room.get(), 3));
    // Writing the bound as i + 1 < size keeps it right for an empty list, where size - 1 would
    // wrap round to a huge number.
    for (size_t i = 0; i + 1 < a.size(); ++i) EXPECT_LT(a[i]->m_id, a[i + 1]->m_id);
    auto* t = static_cast<CLayerTileElement*>(a[0]);
    EXPECT_EQ(t->m_x, 10.0f);
    EXPECT_EQ(t->m_left, 4);
    EXPECT_EQ(t->m_top, 5);
    EXPECT_EQ(t->m_width, 16);
    EXPECT_EQ(t->m_yscale, 3.0f);
    EXPECT_EQ(t->m_blend, 0x00FF00u);
    EXPECT_EQ(t->m_alpha, 1.0f);
    EXPECT_TRUE(t->m_visible);
    // A tile record has no name word, unlike the other four kinds of asset, so its name stays
    // null.
    EXPECT_EQ(t->m_pName, nullptr);
    auto* s = static_cast<CLayerSpriteElement*>(a[1]);
    EXPECT_STREQ(s->m_pName, "thing");
    EXPECT_EQ(s->m_spriteIndex, 6);
    EXPECT_EQ(s->m_y, 40.0f);
    // One word of the record, 2.0, fills both the image index and the sequence position.
    EXPECT_EQ(s->m_imageIndex, 2.0f);
    EXPECT_EQ(s->m_sequencePosition, 2.0f);
    EXPECT_EQ(s->m_angle, 90.0f);
    EXPECT_EQ(static_cast<CLayerSequenceElement*>(a[2])->m_headPosition, 4.0f);
    auto* p = static_cast<CLayerParticleElement*>(a[3]);
    EXPECT_EQ(p->m_assetIndex, 3);
    // Loading records which particle asset is meant but starts no system, so the system id is
    // still -1.
    EXPECT_EQ(p->m_systemId, -1);
    EXPECT_FLOAT_EQ(p->m_alpha, 64.0f / 255.0f);
    auto* x = static_cast<CLayerTextElement*>(a[4]);
    EXPECT_STREQ(x->m_pText, "Hello");
    EXPECT_TRUE(GameData_Contains(x->m_pText));
    EXPECT_EQ(x->m_font, 1);
    EXPECT_EQ(x->m_blend, 0x0000FFu);
    EXPECT_EQ(x->m_alignment, 0x0102);
    EXPECT_EQ(x->m_frameWidth, 100.0f);
    EXPECT_TRUE(x->m_wrap);

    auto* map = static_cast<CLayerTilemapElement*>(Layer_FindByID(m_room.get(), 4)->m_pElementFirst);
    EXPECT_EQ(map->m_tilesetIndex, 2);
    EXPECT_EQ(map->m_width, 5);
    EXPECT_EQ(map->m_height, 1);
    EXPECT_STREQ(map->m_pName, "Tiles");
    EXPECT_TRUE(GameData_Contains(map->m_pCells)); // still encoded, in the image
    // The cell pointer is typed for decoded 32-bit cells but still leads to the encoded bytes. The
    // first of them is 0x83, a run header, so the cells must not be indexed before they are
    // decoded.
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(map->m_pCells)[0], 0x83);
}

TEST_F(LayerLoadTest, AnEffectLayerAppliesToEveryLayerAndOtherTypesToTheirOwn) {
    for (int32_t type : {1, 2, 3, 4, 5, 6}) {
        SCOPED_TRACE(type);
        RecordImage image;
        std::vector<uint32_t> contents;
        // Each type gets the smallest contents it accepts: ten zero words for a background, a
        // count of 0 for instances, five zero offsets for absent asset lists, and tileset -1 for
        // tiles. Types 5 and 6 need none.
        if (type == 1) contents.assign(10, 0);
        if (type == 2) contents = {0};
        if (type == 3) contents.assign(5, 0);
        if (type == 4) contents = {uint32_t(-1), 0, 0};
        const uint32_t layer = image.Layer("FX", 1, type, 0, contents, "_filter_tint", {{0, "a", "1"}});
        const uint32_t record = image.Record("rm_fx", 2u << 16);
        image.Put(record + 92, image.List({layer}));
        image.Install();
        CRoom room;
        ASSERT_TRUE(room.LoadFromRecord(record, nullptr)) << GameData_GetError();
        const LayerEffectInfo* info = room.m_pLayerFirst->m_pEffectInfo;
        ASSERT_NE(info, nullptr);
        EXPECT_STREQ(info->name, "_filter_tint");
        EXPECT_FALSE(GameData_Contains(info->name)); // a copy
        // Type 6 is the effect layer, whose effect is not limited to one layer; an effect on any
        // of the other five types is.
        EXPECT_EQ(info->singleLayerOnly, type != 6);
        // The room is destroyed at the end of the round, after the image has been withdrawn, so
        // its layers are freed here while the image is still installed.
        room.FreeLayers();
        GameData_SetImage(nullptr, 0);
    }
}

// Neighbouring entries with the same name are joined into one parameter, so two colours give one
// parameter of eight floats. A name that returns after a different one starts a new parameter, as
// the a, b, a case shows.
TEST_F(LayerLoadTest, EffectParametersFollowTheirEntries) {
    using P = RecordImage::Property;
    struct Case {
        const char* name;
        std::vector<P> entries;
        // Expected: per parameter its name and values (strings for samplers in texts).
        std::vector<std::string> names;
        std::vector<std::vector<float>> values;
        std::vector<std::string> texts;
    };
    // The value of the byte 0x80. The text's last pair comes first in the result: #FF000080 is
    // read as 80, 00, 00, FF and gives h, 0, 0, 1.
    const float h = 128.0f / 255.0f;
    const Case cases[] = {
        {"a float, then two colours of one name",
         {{0, "a", "1.5"}, {1, "b", "#FF000080"}, {1, "b", "#00FF0080"}},
         {"a", "b"},
         {{1.5f}, {h, 0, 0, 1, h, 0, 1, 0}},
         {}},
        {"a colour without # keeps four zeros", {{1, "c", "FF000080"}}, {"c"}, {{0, 0, 0, 0}}, {}},
        {"an image file is dropped with its only entry",
         {{2, "tex", "noise.png"}, {0, "f", "2"}},
         {"f"},
         {{2.0f}},
         {}},
        {"a .jpg entry is dropped, its neighbour of the same name kept",
         {{2, "tex", "grain.jpg"}, {2, "tex", "sampler"}},
         {"tex"},
         {{}},
         {"sampler"}},
        {"a name that comes back starts a parameter again",
         {{0, "a", "1"}, {0, "b", "2"}, {0, "a", "3"}},
         {"a", "b", "a"},
         {{1.0f}, {2.0f}, {3.0f}},
         {}},
        {"an entry with no value is dropped", {{0, "a", nullptr}}, {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordImage image;
        const uint32_t layer = image.Layer("FX", 1, 5, 0, {}, "_effect", c.entries);
        const uint32_t record = image.Record("rm_fx", 2u << 16);
        image.Put(record + 92, image.List({layer}));
        image.Install();
        CRoom room;
        ASSERT_TRUE(room.LoadFromRecord(record, nullptr)) << GameData_GetError();
        const LayerEffectInfo* info = room.m_pLayerFirst->m_pEffectInfo;
        // The info exists even when each entry was dropped, as in the case with no value; it then
        // has a parameter count of 0.
        ASSERT_NE(info, nullptr);
        // Must be an ASSERT, because the loop below uses the parameter's index to read the
        // expected names and values.
        ASSERT_EQ(info->paramCount, int32_t(c.names.size()));
        for (int32_t i = 0; i < info->paramCount; ++i) {
            const LayerEffectParam& p = info->params[i];
            EXPECT_STREQ(p.name, c.names[size_t(i)].c_str());
            if (!c.texts.empty()) {
                // For type 4 the values are an array of string pointers, so this branch must leave
                // the round before the code below reads them as floats.
                ASSERT_EQ(p.type, 4);
                ASSERT_EQ(p.count, int32_t(c.texts.size()));
                EXPECT_STREQ(static_cast<char**>(p.values)[0], c.texts[0].c_str());
                continue;
            }
            // Floats and colours share type 1, and the count is in floats, so a colour counts as
            // 4.
            EXPECT_EQ(p.type, 1);
            const std::vector<float> values(static_cast<float*>(p.values), static_cast<float*>(p.values) + p.count);
            ASSERT_EQ(values.size(), c.values[size_t(i)].size());
            for (size_t k = 0; k < values.size(); ++k) EXPECT_FLOAT_EQ(values[k], c.values[size_t(i)][k]) << k;
        }
        room.FreeLayers();
        GameData_SetImage(nullptr, 0);
    }
}

TEST_F(LayerLoadTest, LoadedLayerIdsKeepNewLayersAboveThem) {
    // With the counter at zero, a new layer would get a low id if loading did not raise the bound.
    g_LayerLastID = 0;
    const uint32_t first = Record({m_image.Layer("A", 7, 5, 0, {})}, "rm_a");
    const uint32_t second = Record({m_image.Layer("B", 12, 5, 0, {})}, "rm_b");
    m_other = std::make_unique<CRoom>();
    ASSERT_TRUE(Load(first));
    ASSERT_TRUE(Load(second, m_other.get()));
    EXPECT_EQ(g_LayerMaxLoadedID, 12);
    // The new layer goes into the first room, whose highest id is 7, yet it must be above 12, the
    // id loaded into the second room. New ids are therefore kept apart across rooms.
    CLayer* made = Layer_Create(m_room.get(), 0, "made", LayerKind_Room);
    EXPECT_GE(made->m_id, 13);
    EXPECT_EQ(Layer_FindByID(m_other.get(), 12)->m_id, 12);
}

TEST_F(LayerLoadTest, AnOlderRecordOrAnEmptyListReadsNoLayers) {
    struct Case {
        const char* name;
        uint32_t version;
        // Just whether this is empty matters: a non-empty list is replaced below by the offset of
        // the real layer. The version 1 record thus points to a valid list, and its layer is
        // ignored because of the version.
        std::vector<uint32_t> list;
    };
    const Case cases[] = {{"version 1", 1, {1}}, {"count 0", 2, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordImage image;
        const uint32_t layer = image.Layer("A", 3, 5, 0, {});
        const uint32_t record = image.Record("rm", c.version << 16);
        image.Put(record + 92, image.List(c.list.empty() ? std::vector<uint32_t>{} : std::vector<uint32_t>{layer}));
        image.Install();
        CRoom room;
        ASSERT_TRUE(room.LoadFromRecord(record, nullptr)) << GameData_GetError();
        EXPECT_EQ(room.m_layerCount, 0);
        room.FreeLayers();
        GameData_SetImage(nullptr, 0);
    }
}

// ---- Bad records ----

TEST_F(LayerLoadTest, ABadLayerRecordIsALoadErrorNamingTheRoomAndTheLayer) {
    // The build functions are lambdas without captures, so they convert to plain function
    // pointers. Each one damages a single thing and returns one offset, of the bad layer or, in
    // the first case, of the bad list.
    struct Case {
        const char* name;
        // Builds the layer list of the record; the last layer is the bad one.
        std::vector<uint32_t> (*build)(RecordImage& image);
        const char* layer; // the name the message gives
        const char* what;
    };
    const Case cases[] = {
        {"a layer count past the image",
         [](RecordImage& i) {
             const uint32_t list = i.List({i.Layer("Good", 1, 5, 0, {})});
             // Overwrites the count. 0x10000000 offsets of 4 bytes would need 0x40000000 bytes,
             // far more than the image holds, so the count has to be checked before the list is
             // walked.
             i.Put(list, 0x10000000);
             return std::vector<uint32_t>{list};
         },
         "unnamed", "the layer list lies outside"},
        {"a layer offset of 0", [](RecordImage&) { return std::vector<uint32_t>{0}; }, "unnamed",
         "the record lies outside"},
        {"a name outside",
         [](RecordImage& i) {
             const uint32_t l = i.Layer("Bad", 1, 5, 0, {});
             // The first word of a layer record is the offset of its name. As the name cannot be
             // read, the message has to call the layer unnamed.
             i.Put(l, 0x7FFFFFF0);
             return std::vector<uint32_t>{l};
         },
         "unnamed", "its name lies outside"},
        {"property entries past the image",
         [](RecordImage& i) {
             const uint32_t l = i.Layer("Props", 1, 5, 0, {}, "_fx");
             // The word at +44 is the number of effect properties. The layer's name is still good,
             // so the message can give it.
             i.Put(l + 44, 0x20000000);
             return std::vector<uint32_t>{l};
         },
         "Props", "its effect properties lie outside"},
        {"a property value outside",
         [](RecordImage& i) {
             const uint32_t l = i.Layer("Value", 1, 5, 0, {}, "_fx", {{0, "a", "1"}});
             // The properties start at +48, each with three words for type, name and value, so +56
             // is the value of the first one.
             i.Put(l + 56, 0x7FFFFFF0);
             return std::vector<uint32_t>{l};
         },
         "Value", "an effect property's text lies outside"},
        {"an instance count past the image",
         [](RecordImage& i) { return std::vector<uint32_t>{i.Layer("Inst", 1, 2, 0, {0x40000000})}; }, "Inst",
         "its instance list lies outside"},
        {"an asset list count past the image",
         [](RecordImage& i) {
             const uint32_t list = i.List({});
             i.Put(list, 0x40000000);
             return std::vector<uint32_t>{i.Layer("Assets", 1, 3, 0, {0, list, 0, 0, 0})};
         },
         "Assets", "an asset list lies outside"},
        {"a text record cut by the end of the image",
         [](RecordImage& i) {
             const uint32_t list = i.List({0});
             const uint32_t l = i.Layer("Texts", 1, 3, 0, {0, 0, 0, 0, list});
             // The list is pointed at the end of the image after the layer has been written, so
             // the text record comes last and is cut off by the image's end, not continued by
             // other data.
             i.Put(list + 4, i.Size());
             for (int k = 0; k < 16; ++k) i.Word(0); // one word short of 17
             return std::vector<uint32_t>{l};
         },
         "Texts", "a text record lies outside"},
        {"a sprite name outside",
         [](RecordImage& i) {
             const uint32_t list = i.List({0});
             const uint32_t l = i.Layer("Sprites", 1, 3, 0, {0, list, 0, 0, 0});
             i.Put(list + 4, i.Size());
             i.Word(0x7FFFFFF0);
             // Together with the name this makes the full 11 words of a sprite record, so the name
             // offset is the one thing wrong with it.
             for (int k = 0; k < 10; ++k) i.Word(0);
             return std::vector<uint32_t>{l};
         },
         "Sprites", "the name of a sprite record lies outside"},
        {"tile cells running past the image",
         [](RecordImage& i) {
             const uint32_t l = i.Layer("Tiles", 1, 4, 0, {0, 4, 4});
             // 0x8F announces 16 repeated cells, exactly the 4 by 4 map, but its value needs 4
             // bytes and has 3. The count is right and the bytes are short.
             i.Bytes({0x8F, 1, 0, 0}); // a repeat run missing its last byte
             return std::vector<uint32_t>{l};
         },
         "Tiles", "its tile cells run past the end"},
        {"a negative tile map size", [](RecordImage& i) { return std::vector<uint32_t>{i.Layer("Neg", 1, 4, 0, {0, uint32_t(-2), 3})}; },
         "Neg", "its tile map size is out of range"},
        {"an unknown layer type", [](RecordImage& i) { return std::vector<uint32_t>{i.Layer("Odd", 1, 9, 0, {})}; },
         "Odd", "its layer type is unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordImage image;
        // The bad layer is the last thing in the image, after a good layer: a fault leaves the room
        // with no layers at all.
        const uint32_t record = image.Record("rm_bad", 2u << 16);
        // Both offsets are placeholders. They are filled in after the layers are written, which
        // lets the bad layer be built last and end the image.
        const uint32_t list = image.List({0, 0});
        image.Put(list + 4, image.Layer("First", 40, 1, 0, std::vector<uint32_t>(10, 0)));
        const std::vector<uint32_t> layers = c.build(image);
        // This case returns a whole list with a damaged count, so the list goes directly into the
        // room record in place of the one with two layers.
        if (std::string(c.name) == "a layer count past the image") {
            image.Put(record + 92, layers[0]);
        } else {
            image.Put(list + 8, layers[0]);
            image.Put(record + 92, list);
        }
        image.Install();
        CRoom room;
        EXPECT_FALSE(room.LoadFromRecord(record, nullptr));
        const std::string error = GameData_GetError();
        // The message is checked in two parts, because the offset of the bad layer stands between
        // them and differs from case to case.
        EXPECT_NE(error.find("ROOM record at " + std::to_string(record) + " (rm_bad): layer at "), std::string::npos)
            << error;
        EXPECT_NE(error.find(std::string("(") + c.layer + "): " + c.what), std::string::npos) << error;
        EXPECT_EQ(room.m_layerCount, 0);
        // The good first layer brings a background element, so an empty map shows that its
        // elements are undone too, not just the layers.
        EXPECT_EQ(room.m_pElementMap->Count(), 0);
        room.FreeLayers();
        GameData_SetImage(nullptr, 0);
    }
}

// ---- Decoding tile cells ----

TEST(TileCellDecoding, RunsFillTheCellsWithinTheirBounds) {
    struct Case {
        const char* name;
        std::vector<uint8_t> block;
        int64_t cells;
        std::vector<uint32_t> expected;
        const char* line; // the console line, "" for none
    };
    // A header byte with its high bit set repeats the next 4-byte value (low seven bits + 1)
    // times: 0x83 gives 4 cells. Without that bit it is the number of literal values that follow,
    // so 0x01 is one cell and 0x00 none. In the console line, sz is expected minus got: 4 + 2 = 6
    // cells against 5 gives -1.
    const Case cases[] = {
        {"a repeat run, then a literal run",
         {0x83, 0x05, 0, 0, 0, 0x01, 0x07, 0, 0, 0},
         5,
         {5, 5, 5, 5, 7},
         ""},
        {"empty runs describe nothing", {0x00, 0x00, 0x81, 0x09, 0, 0, 0}, 2, {9, 9}, ""},
        {"runs that describe more cells keep the first ones",
         {0x83, 0x05, 0, 0, 0, 0x02, 0x07, 0, 0, 0, 0x08, 0, 0, 0},
         5,
         {5, 5, 5, 5, 7},
         "size mismatch got 6 expected 5 - sz=-1\n"},
        {"a block cut short stops at its end", {0x81, 0x02, 0, 0, 0, 0x83, 0x04}, 4, {2, 2, 0, 0},
         "size mismatch got 2 expected 4 - sz=2\n"},
        {"a literal run cut short is not read", {0x02, 0x01, 0, 0, 0, 0x02}, 2, {0, 0},
         "size mismatch got 0 expected 2 - sz=2\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingSlot console(g_MainConsole);
        // The block sits in an exactly sized heap copy, so a read past it is caught.
        std::unique_ptr<uint8_t[]> block(new uint8_t[c.block.size()]);
        memcpy(block.get(), c.block.data(), c.block.size());
        uint32_t* cells = Layer_DecodeRunLength(block.get(), c.block.size(), c.cells);
        ASSERT_NE(cells, nullptr);
        // The result has the requested number of cells whatever the runs describe. Cells that no
        // run reaches are 0, and surplus ones are dropped.
        EXPECT_EQ(std::vector<uint32_t>(cells, cells + c.cells), c.expected);
        EXPECT_EQ(console.Text(), c.line);
        // The decoded cells belong to the caller and are released through MemoryManager.
        MemoryManager::Free(cells);
    }
    // With no cells asked for, the result is null and not an empty block, so callers must not
    // treat each null as a failure.
    EXPECT_EQ(Layer_DecodeRunLength(nullptr, 0, 0), nullptr);
}

TEST(TileCellDecoding, MeasuringTellsWhetherTheRunsReachTheirCells) {
    const uint8_t block[] = {0x83, 0x05, 0, 0, 0, 0x01, 0x07, 0, 0, 0};
    RunLengthExtent whole = Layer_MeasureRunLength(block, sizeof block, 5);
    EXPECT_TRUE(whole.complete);
    EXPECT_EQ(whole.cells, 5);
    EXPECT_EQ(whole.bytes, sizeof block);
    // Seven bytes hold the first run of 5 bytes and just 2 of the second, which needs 5. The count
    // stops at the 4 cells of the run that is whole.
    RunLengthExtent cut = Layer_MeasureRunLength(block, 7, 5);
    EXPECT_FALSE(cut.complete);
    EXPECT_EQ(cut.cells, 4);
    EXPECT_TRUE(Layer_MeasureRunLength(block, 0, 0).complete);
}

} // namespace

// ---- Layers written by qxgame and read by the chunk pass ----

namespace {

// Adds the highest loaded layer id to what the base fixture handles. It is put back after the base
// teardown, so nothing done there can leave it changed.
class LayerChunkTest : public GamePassesFixture {
protected:
    void SetUp() override {
        GamePassesFixture::SetUp();
        m_savedMaxLoaded = g_LayerMaxLoadedID;
    }
    void TearDown() override {
        GamePassesFixture::TearDown();
        g_LayerMaxLoadedID = m_savedMaxLoaded;
    }
    int32_t m_savedMaxLoaded = 0;
};

TEST_F(LayerChunkTest, TheAssembledRoomBringsItsLayersAndTheirElements) {
    // The tile map line gives tileset 0, a width of 3 and a height of 2, followed by its 3 * 2 = 6
    // cells in plain form; encoding them is the assembler's part.
    const std::string game = AssembledGameData(
        ".room rm_layers\n"
        ".layer Background 10 1 400 x=4 hspeed=1 effect=_fx_tint\n"
        ".effectparam 0 strength 0.5\n"
        ".effectparam 1 colour \"#FF000080\"\n"
        ".effectparam 1 colour \"#00FF0080\"\n"
        ".layerelement background 1 0 3 1 0 0 0xFF808080 0 1 0\n"
        ".layer Instances 11 2 0\n"
        ".layerelement instance 100001\n"
        ".layer Assets 12 3 100\n"
        ".layerelement tile 1 2 3 4 5 6 7 0 0 1 1 0xFFFFFFFF\n"
        ".layerelement text label 1 2 0 1 1 0 0xFFFFFFFF 0 0 \"Hi there\" 0 0 0 -1 -1 0\n"
        ".layer Tiles 13 4 200\n"
        ".tilemap 0 3 2 1 1 1 2 3 4\n"
        ".layer Effect 14 6 50 effect=_fx_blur\n");
    ASSERT_FALSE(game.empty());
    ASSERT_TRUE(Load(std::vector<uint8_t>(game.begin(), game.end()))) << GameData_GetError();
    ASSERT_EQ(g_Rooms.count, 1);
    CRoom* asset = g_Rooms.slots[0];
    ASSERT_EQ(asset->m_layerCount, 5);
    // By depth: instances, the effect layer, assets, tiles, background.
    std::vector<int32_t> ids;
    for (const CLayer* l = asset->m_pLayerFirst; l != nullptr; l = l->m_pNext) ids.push_back(l->m_id);
    // The layers are declared as 10 to 14 but listed by rising depth: 0, 50, 100, 200, 400.
    EXPECT_EQ(ids, (std::vector<int32_t>{11, 14, 12, 13, 10}));
    const LayerEffectInfo* tint = Layer_FindByID(asset, 10)->m_pEffectInfo;
    ASSERT_NE(tint, nullptr);
    ASSERT_EQ(tint->paramCount, 2);
    EXPECT_EQ(static_cast<float*>(tint->params[0].values)[0], 0.5f);
    // The two colour entries share a name, so they form one parameter of 2 * 4 = 8 floats.
    EXPECT_EQ(tint->params[1].count, 8);
    EXPECT_TRUE(tint->singleLayerOnly);
    EXPECT_FALSE(Layer_FindByID(asset, 14)->m_pEffectInfo->singleLayerOnly);
    EXPECT_GE(g_LayerMaxLoadedID, 14);

    CRoom live;
    // The loaded room serves as a template and the live one gets its own layers. In this copy the
    // tile cells are decoded, so they can be read as plain numbers below.
    live.CopyLayers(asset);
    auto* map = static_cast<CLayerTilemapElement*>(Layer_FindByID(&live, 13)->m_pElementFirst);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(std::vector<uint32_t>(map->m_pCells, map->m_pCells + 6), (std::vector<uint32_t>{1, 1, 1, 2, 3, 4}));
    // The assets layer also holds a tile, so the text is looked up by kind and not taken as the
    // first element.
    auto* text = static_cast<CLayerTextElement*>(Layer_FindLastElementOfKind(Layer_FindByID(&live, 12), LayerElementKind_Text));
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text->m_pText, "Hi there");
    EXPECT_STREQ(text->m_pName, "label");
    auto* bg = static_cast<CLayerBackgroundElement*>(Layer_FindByID(&live, 10)->m_pElementFirst);
    EXPECT_EQ(bg->m_pBackground->spriteIndex, 3);
    EXPECT_FLOAT_EQ(bg->m_pBackground->alpha, 1.0f);
    EXPECT_NE(*live.m_pInstanceElementMap->Find(100001), nullptr);
    // The decoder reports a wrong number of cells on the console and still returns a full block,
    // so its silence is checked as well as the cells themselves.
    EXPECT_EQ(m_consoles.Text().find("size mismatch"), std::string::npos);
}

} // namespace

} // namespace room_layer_load_test
