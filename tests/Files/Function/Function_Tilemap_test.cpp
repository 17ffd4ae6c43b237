// The tile map builtins, called through the entries the layer family registered, over a game that
// qxgame assembles and the loader reads: a tile set of four 16-pixel tiles, a room whose layer
// "Tiles" (offset 10, 0) holds a 5 x 1 map stored encoded, a second map layer and an asset layer with
// a sprite element. The builtins act on a live copy of the room (the current room) or on the room
// asset itself (the target room, not running); drawing is read back from the batch's vertices.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "Files/Background/Background_Main.h"
#include "Files/Code/GameImage.h"
#include "Files/Function/Function_Layer.h"
#include "Files/Graphics/TextureTable.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Graphics_API/CommonOpenGL/GLTexture.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Room/Room_LayerOps.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Main.h"
#include "Files/Room/Room_Tilemap.h"
#include "support/BatchVertices.h"
#include "support/BuiltinCall.h"
#include "support/ErrorStateFixture.h"
#include "support/GameImage.h"
#include "support/GamePassesFixture.h"
#include "support/LayerRoomTargets.h"
#include "support/RegisteredBuiltins.h"
#include "support/ScriptErrors.h"
#include "support/ValueMakers.h"

namespace function_tilemap_test {

// The 5 x 1 map's cells 5, 5, 5, 5, 7 as the game data stores them: a repeat run of four, then a
// literal run of one.
const uint8_t kEncodedCells[] = {0x83, 0x05, 0x00, 0x00, 0x00, 0x01, 0x07, 0x00, 0x00, 0x00};

// In a .tilemap line come the tile set, the width, the height and then the cells, so "0 5 1 5 5 5
// 5 7" is a 5 x 1 map of tile set 0. Its cells 5 and 7 lie outside the set's indices 0 to 3: a
// loaded map may hold words that tilemap_set would refuse. The expected cells, ids and pixel
// positions in the tests depend on this text.
const char kGame[] = ".background ts_tiles tile=16:16 columns=4 frames=1 count=4 tiles=0:1:2:3\n"
                     ".room rm_tiles width=320 height=240\n"
                     ".layer Tiles 10 4 100 x=10\n"
                     ".tilemap 0 5 1 5 5 5 5 7\n"
                     ".layer Second 11 4 200\n"
                     ".tilemap 0 2 1 1 2\n"
                     ".layer Assets 12 3 300\n"
                     ".layerelement sprite spr -1 40 40 1 1 0xFFFFFFFF 1 0 0 0\n"
                     ".layer Nothing 13 5 400\n"
                     ".rooms 0\n";

// Fixture that assembles and loads the game for each test and offers short ways to call the layer
// family's builtins. A test first picks its target with UseLiveRoom or UseAsset; the room builtins
// then act on that room. The room targets, drawing state and global tile mask are process-wide, so
// they are saved before the load and put back at the end.
class TilemapBuiltinsTest : public GamePassesFixture,
                            protected FamilyCalls<Function_Layer_Register>,
                            protected LayerRoomTargets {
protected:
    void SetUp() override {
        GamePassesFixture::SetUp();
        m_savedMask = g_TilemapGlobalMask;
        SaveRoomTargets();
        m_savedDraw = g_RoomDraw;
        LoadGame();
    }
    void TearDown() override {
        // The room targets go back first, before the game data and the rooms they may point into
        // are released by the base fixture.
        RestoreRoomTargets();
        g_RoomDraw = m_savedDraw;
        g_TilemapGlobalMask = m_savedMask;
        Background_FreeAll();
        GamePassesFixture::TearDown();
    }

    void LoadGame() {
        // An assertion that fails here leaves only this helper, not the test that called it, so
        // the steps after it, such as taking the copy of the image, are then skipped.
        const std::string game = AssembledGameData(kGame);
        ASSERT_FALSE(game.empty());
        ASSERT_TRUE(Load(std::vector<uint8_t>(game.begin(), game.end())));
        ASSERT_EQ(g_Rooms.count, 1);
        // The runner reads the backgrounds from the list the chunk pass kept.
        ASSERT_TRUE(BGND_Load());
        // A byte copy taken right after loading. Tests compare m_image with it to prove that
        // decoding cells never writes into the game data.
        m_pristine = m_image;
        // Lines printed while loading are dropped, so a test can compare the console text with
        // exactly what its own calls print.
        m_consoles.Clear();
    }
    // The game forgotten and loaded afresh.
    void ReloadGame() {
        // The targets are let go before anything is freed, so none of them is left pointing at a
        // room of the old game. The global tile mask is deliberately untouched by this sequence,
        // which the mask test at the end relies on.
        UseNoRoom();
        Background_FreeAll();
        GameData_Free();
        GameOptions_Reset();
        Function_FreeAll();
        LoadGame();
    }
    // The id of the map on that layer of the room, as the loader made it (no builtin has seen it).
    static CLayerTilemapElement* MapOn(CRoom* room, const char* layer) {
        // The cast is valid because the search returns only elements of the tilemap kind. It takes
        // the one nearest the tail, and maps made by the builtin go to the front, so this keeps
        // finding the loaded map even after NewMap.
        return static_cast<CLayerTilemapElement*>(
            Layer_FindLastElementOfKind(Layer_FindByName(room, layer), LayerElementKind_Tilemap));
    }

    // A boolean result as 0 or 1; -1 for any other kind.
    static int CallBool(const char* name, std::vector<RValue> args) {
        // Checking the kind separates a real boolean from a number: a builtin that returned the
        // real 1 would give -1 here and fail.
        RValue r = Call(name, std::move(args));
        const int out = RValue_Kind(&r) == VALUE_BOOL ? (r.val != 0.0 ? 1 : 0) : -1;
        RValue_Free(&r);
        return out;
    }
    // A tilemap handle's index; -2 for any other result.
    static int32_t CallHandle(const char* name, std::vector<RValue> args) {
        // -1 is a legitimate index, the handle of no map, so a wrong kind or reference type needs
        // a different value, -2.
        RValue r = Call(name, std::move(args));
        const int32_t out =
            RValue_Kind(&r) == VALUE_REF && RValue_RefType(&r) == REFTYPE_TILEMAP ? RValue_RefIndex(&r) : -2;
        RValue_Free(&r);
        return out;
    }
    // A map made by the builtin on the layer "Tiles": at (8, 4), 3 x 2 cells of the tile set.
    static int32_t NewMap(int32_t width = 3, int32_t height = 2) {
        return CallHandle("layer_tilemap_create",
                          {Str("Tiles"), Real(8), Real(4), Real(0), Real(width), Real(height)});
    }
    // Reads one row through tilemap_get, so a cell outside the map shows up as -1 and a missing
    // map as a row of -1 values.
    static std::vector<double> Row(int32_t map, int32_t width, int32_t row = 0) {
        std::vector<double> out;
        for (int32_t cx = 0; cx < width; ++cx)
            out.push_back(CallReal("tilemap_get", {Real(map), Real(cx), Real(row)}));
        return out;
    }

    // The image as loaded; filled anew by each LoadGame.
    std::vector<uint8_t> m_pristine;

private:
    uint32_t m_savedMask = 0;
    RoomDrawState m_savedDraw;
};

// ---- Tile words ----

TEST_F(TilemapBuiltinsTest, TileWordBuiltinsSetAndReadTheirBits) {
    // Arguments and results are doubles because script numbers are. The results show the layout of
    // a word: 0x10000000 is mirror, 0x20000000 flip, 0x40000000 rotate, and the tile index sits in
    // the low bits.
    struct Case {
        const char* name;
        std::vector<double> args;
        double expected;
    };
    const Case cases[] = {
        {"tile_set_index", {double(0x30000005), 7}, 805306375},
        {"tile_set_index", {0, double(0x80000)}, 524288}, // the index is not masked
        {"tile_get_index", {524288}, 0},
        {"tile_get_index", {double(0x30000005)}, 5},
        {"tile_set_empty", {double(0x30000009)}, 805306368},
        {"tile_get_empty", {805306368}, 1},
        {"tile_get_empty", {double(0x30000001)}, 0},
        {"tile_set_flip", {double(0x20000005), 0.5}, 5}, // the flag must be above 0.5
        {"tile_set_flip", {5, 0.51}, double(0x20000005)},
        {"tile_set_flip", {-2147483648.0, 1}, -1610612736}, // bit 31 reads back negative
        {"tile_set_mirror", {double(0x70000001), 0}, double(0x60000001)},
        {"tile_set_mirror", {1, 1}, double(0x10000001)},
        {"tile_set_rotate", {1, 1}, double(0x40000001)},
        {"tile_get_flip", {double(0x20000000)}, 1},
        {"tile_get_flip", {double(0x50000000)}, 0},
        {"tile_get_mirror", {double(0x10000000)}, 1},
        {"tile_get_mirror", {double(0x60000000)}, 0},
        {"tile_get_rotate", {double(0x40000000)}, 1},
        {"tile_get_rotate", {double(0x30000000)}, 0},
    };
    // For example, index 7 put into 0x30000005 keeps the two flags and gives 0x30000007 =
    // 805306375. 0x80000 is bit 19, which lies above the index bits, so it reads back as index 0.
    // Flipping 0x80000000 gives 0xA0000000, which as a signed 32-bit number is -1610612736.
    for (const Case& c : cases) {
        std::vector<RValue> args;
        for (double a : c.args) args.push_back(Real(a));
        EXPECT_EQ(CallReal(c.name, args), c.expected) << c.name << " " << c.args[0];
    }
}

TEST_F(TilemapBuiltinsTest, ACountOtherThanTheRegisteredOneRaisesTheBuiltinsOwnText) {
    UseLiveRoom();
    // A real map is needed so that the tilemap calls could succeed apart from their argument
    // count, and so that it can be checked afterwards for changes.
    const int32_t map = NewMap();
    struct Case {
        const char* name;
        std::vector<RValue> args;
        const char* message;
    };
    const Case cases[] = {
        {"tile_get_index", {}, "tilemap_tile_get_index() - wrong number of arguments"},
        {"tile_get_empty", {Real(1), Real(2)}, "tilemap_tile_get_empty() - wrong number of arguments"},
        {"tile_get_rotate", {}, "tilemap_tile_get_rotate() - wrong number of arguments"},
        {"tile_set_flip", {Real(1)}, "tile_set_flip() - wrong number of arguments"},
        {"tilemap_set", {Real(map), Real(1), Real(0)}, "tilemap_set() - wrong number of arguments\n"},
        {"tilemap_get", {Real(map), Real(0)}, "tilemap_get() - wrong number of arguments"},
        // Registered with one argument, they need two.
        {"tilemap_set_width", {Real(map)}, "tilemap_set_width() - wrong number of arguments"},
        {"tilemap_set_height", {Real(map)}, "tilemap_set_height() - wrong number of arguments"},
        {"layer_tilemap_create",
         {Str("Tiles"), Real(0), Real(0), Real(0), Real(1)},
         "layer_tilemap_create() - wrong number of arguments"},
    };
    // The texts are compared in full, including a trailing newline where there is one. Several
    // name the builtin differently from its registered name, such as tilemap_tile_get_index() for
    // tile_get_index.
    for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.name, c.args), c.message) << c.name;
    // Nothing changed.
    EXPECT_EQ(CallReal("tilemap_get_width", {Real(map)}), 3);
    // All cells still 0 shows that the short tilemap_set call stored nothing before it raised its
    // error.
    EXPECT_EQ(Row(map, 3), (std::vector<double>{0, 0, 0}));
}

// ---- Finding maps ----

TEST_F(TilemapBuiltinsTest, GetIdGivesTheMapNearestTheTailOrMinusOne) {
    UseLiveRoom();
    // Taken straight from the element, before any builtin has looked at the room.
    const int32_t loaded = MapOn(m_live, "Tiles")->m_id;
    // A made map goes in front of the loaded one: the walk from the tail still finds the loaded one.
    const int32_t made = NewMap();
    ASSERT_NE(made, loaded);
    EXPECT_EQ(Layer_FindByName(m_live, "Tiles")->m_pElementFirst->m_id, made);
    // The lower-case name still finds the layer "Tiles", so layer names are matched without regard
    // to case.
    EXPECT_EQ(CallHandle("layer_tilemap_get_id", {Str("tiles")}), loaded);
    EXPECT_EQ(m_consoles.Text(), "");
    // A layer that exists but has no map gives -1 silently; only a missing layer prints the line
    // checked below.
    EXPECT_EQ(CallHandle("layer_tilemap_get_id", {Str("Assets")}), -1);
    EXPECT_EQ(m_consoles.Text(), "");
    EXPECT_EQ(CallHandle("layer_tilemap_get_id", {Str("Missing")}), -1);
    EXPECT_EQ(m_consoles.Text(), "layer_tilemap_get_id() - specified tilemap not found\n");

    EXPECT_EQ(CallReal("layer_tilemap_exists", {Str("Tiles"), Real(made)}), 1);
    EXPECT_EQ(CallReal("layer_tilemap_exists", {Str("Second"), Real(made)}), 0);
    // An element that does exist on the named layer, but a sprite: existence as a tilemap depends
    // on the kind as well as on the id and the layer.
    const int32_t sprite = Layer_FindByName(m_live, "Assets")->m_pElementFirst->m_id;
    EXPECT_EQ(CallReal("layer_tilemap_exists", {Str("Assets"), Real(sprite)}), 0);
}

TEST_F(TilemapBuiltinsTest, OnARoomAssetGetIdDecodesTheCellsInPlaceAndLeavesTheImageAlone) {
    UseAsset();
    CLayerTilemapElement* map = MapOn(Asset(), "Tiles");
    // Before the first use, the asset's cell pointer leads directly into the loaded image, where
    // the cells are still encoded.
    ASSERT_TRUE(GameData_Contains(map->m_pCells));
    ASSERT_TRUE(std::search(m_image.begin(), m_image.end(), std::begin(kEncodedCells),
                            std::end(kEncodedCells)) != m_image.end());
    EXPECT_EQ(CallHandle("layer_tilemap_get_id", {Str("Tiles")}), map->m_id);
    ASSERT_NE(map->m_pCells, nullptr);
    // Decoding puts the cells into an array of their own and redirects the map to it; the two
    // checks together show that this happened and that the asset itself was changed, not a copy.
    EXPECT_FALSE(GameData_Contains(map->m_pCells));
    EXPECT_EQ(std::vector<uint32_t>(map->m_pCells, map->m_pCells + 5),
              (std::vector<uint32_t>{5, 5, 5, 5, 7}));
    // Compares the whole image, so a write to any byte of it would be caught, not just one among
    // the encoded cells.
    EXPECT_EQ(m_image, m_pristine);
    EXPECT_EQ(m_consoles.Text(), "");
}

// Every cell builtin reached with an id no decoding builtin gave (the loader's own) decodes first,
// and no byte of the game data changes.
TEST_F(TilemapBuiltinsTest, EveryCellBuiltinDecodesEncodedCellsFirst) {
    struct Case {
        const char* name;
        std::vector<RValue> rest;    // after the map id
        std::vector<uint32_t> cells; // the cells afterwards
    };
    // The pixel cases count from the layer's offset of 10: pixel 64 is (64 - 10) / 16 = 3.375, so
    // cell 3 takes the 2, and pixel 75 falls in cell 4. Widening to 6 must keep the five decoded
    // cells and add a 0. The reading and drawing cases leave the cells as decoded.
    const Case cases[] = {
        {"tilemap_get", {Real(4), Real(0)}, {5, 5, 5, 5, 7}},
        {"tilemap_set", {Real(3), Real(1), Real(0)}, {5, 3, 5, 5, 7}},
        {"tilemap_set_at_pixel", {Real(2), Real(64), Real(8)}, {5, 5, 5, 2, 7}},
        {"tilemap_get_at_pixel", {Real(75), Real(8)}, {5, 5, 5, 5, 7}},
        {"tilemap_clear", {Real(1)}, {1, 1, 1, 1, 1}},
        {"tilemap_set_width", {Real(6)}, {5, 5, 5, 5, 7, 0}},
        {"draw_tilemap", {Real(0), Real(0)}, {5, 5, 5, 5, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The live pass has to come first: it borrows the asset's encoded pointer, and the asset
        // pass then leaves the asset decoded for good.
        for (bool asset : {false, true}) {
            if (asset) {
                UseAsset();
            } else {
                // A live room whose map a test put back into its encoded state: the copy must not be
                // trusted to have decoded it.
                UseLiveRoom();
                // The live copy's own decoded array is freed before its pointer is replaced, or it
                // would leak. From here the live map points into the image, memory it does not
                // own, so a builtin has to replace that pointer without freeing it.
                QxFree(MapOn(m_live, "Tiles")->m_pCells);
                MapOn(m_live, "Tiles")->m_pCells = MapOn(Asset(), "Tiles")->m_pCells;
            }
            CRoom* room = asset ? Asset() : m_live;
            CLayerTilemapElement* map = MapOn(room, "Tiles");
            // Proves that the cells are really encoded at the start of this pass; otherwise the
            // check after the call would show nothing.
            ASSERT_TRUE(GameData_Contains(map->m_pCells));
            // The id is passed as a plain number taken from the element, because asking
            // layer_tilemap_get_id for it would already decode the cells.
            std::vector<RValue> args = {Real(map->m_id)};
            args.insert(args.end(), c.rest.begin(), c.rest.end());
            RValue r = Call(c.name, args);
            RValue_Free(&r);
            ASSERT_FALSE(GameData_Contains(map->m_pCells));
            // Reads as many cells as the case expects, which is six for the widened map, so the
            // array must really have grown.
            EXPECT_EQ(std::vector<uint32_t>(map->m_pCells, map->m_pCells + c.cells.size()), c.cells);
            EXPECT_EQ(m_image, m_pristine);
            // Lets the room go before the next pass picks its own target, and before the reload
            // frees the game.
            UseNoRoom();
        }
        // The asset keeps its decoded cells: load afresh for the next case.
        ReloadGame();
    }
    // No decode in any of the passes may have complained about the number of cells.
    EXPECT_EQ(m_consoles.Text().find("size mismatch"), std::string::npos);
}

TEST_F(TilemapBuiltinsTest, TilemapGetReadsTheAssetsEncodedCellsWithoutALine) {
    UseAsset();
    const int32_t id = MapOn(Asset(), "Tiles")->m_id;
    // The first of the five reads decodes the cells and the others find them decoded; neither way
    // may print anything.
    EXPECT_EQ(Row(id, 5), (std::vector<double>{5, 5, 5, 5, 7}));
    EXPECT_EQ(m_consoles.Text(), "");
}

// ---- Making and destroying maps ----

TEST_F(TilemapBuiltinsTest, CreateGivesAFreshIdWithZeroedCellsThatHandleAndIdBothReach) {
    UseLiveRoom();
    // Read before the call: the new map must take exactly this id.
    const int32_t next = g_LayerNextElementID;
    const int32_t map = NewMap();
    EXPECT_EQ(map, next);
    const RValue handle = Ref(REFTYPE_TILEMAP, map);
    // Scripts may pass either the typed handle or the bare number, and both must lead to the same
    // map. The tile width of 16 comes from the tile set, and 2147483647 is 0x7FFFFFFF, the mask a
    // new map starts with.
    for (const RValue& m : {handle, Real(map)}) {
        EXPECT_EQ(CallReal("tilemap_get_x", {m}), 8);
        EXPECT_EQ(CallReal("tilemap_get_y", {m}), 4);
        EXPECT_EQ(CallReal("tilemap_get_width", {m}), 3);
        EXPECT_EQ(CallReal("tilemap_get_height", {m}), 2);
        EXPECT_EQ(CallReal("tilemap_get_tileset", {m}), 0);
        EXPECT_EQ(CallReal("tilemap_get_tile_width", {m}), 16);
        EXPECT_EQ(CallReal("tilemap_get_mask", {m}), 2147483647);
    }
    EXPECT_EQ(Row(map, 3, 0), (std::vector<double>{0, 0, 0}));
    EXPECT_EQ(Row(map, 3, 1), (std::vector<double>{0, 0, 0}));
    EXPECT_EQ(CallBool("tilemap_set", {handle, Real(2), Real(2), Real(1)}), 1);
    // Written through the handle and read through the number, so both reach one and the same cell
    // array.
    EXPECT_EQ(CallReal("tilemap_get", {Real(map), Real(2), Real(1)}), 2);
    EXPECT_EQ(ErrorOf("layer_tilemap_create", {Str("Missing"), Real(0), Real(0), Real(0), Real(1), Real(1)}),
              "layer_tilemap_create() - could not find specified layer in current room\n");
    EXPECT_EQ(m_consoles.Text(), "");
}

TEST_F(TilemapBuiltinsTest, CreateRefusesSizesOutOfRangeAndAllocatesNothing) {
    UseLiveRoom();
    CLayer* layer = Layer_FindByName(m_live, "Tiles");
    struct Case {
        double width, height;
        bool refused;
    };
    // The limit applies to the product, not to a single side: the largest width passes with height
    // 0 because that makes no cells, while 65536 x 8192 = 536870912 cells does not. Each side must
    // be non-negative by itself, since -1 x -1 = 1 would pass a test of the product alone.
    const Case cases[] = {
        {-1, 2, true},
        {2, -1, true},
        {-1, -1, true},      // a positive product does not make it a map
        {65536, 8192, true}, // 2^29 cells, one past the limit
        {double(kMaxTilemapCells), 0, false},
        {0, 0, false},
        {1, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        // Snapshot of everything a creation changes, taken anew for each case because the accepted
        // ones move these numbers.
        const int32_t elements = layer->m_elementCount, nextId = g_LayerNextElementID;
        const LayerPoolStats pool = Layer_GetPoolStats(LayerElementKind_Tilemap);
        // Stays -2 when the call raises an error before a result is assigned.
        int32_t map = -2;
        const std::string error =
            CaptureScriptError([&] {
                map = CallHandle("layer_tilemap_create",
                                 {Str("Tiles"), Real(0), Real(0), Real(0), Real(c.width), Real(c.height)});
            }).value_or("");
        if (c.refused) {
            EXPECT_EQ(error, "layer_tilemap_create() - tilemap size out of range");
            EXPECT_EQ(layer->m_elementCount, elements);
            EXPECT_EQ(g_LayerNextElementID, nextId);
            // An unchanged free count shows that the size is refused before an element is taken
            // from the pool.
            EXPECT_EQ(Layer_GetPoolStats(LayerElementKind_Tilemap).freeCount, pool.freeCount);
        } else {
            EXPECT_EQ(error, "");
            EXPECT_EQ(map, nextId);
            EXPECT_EQ(layer->m_elementCount, elements + 1);
        }
    }
}

TEST_F(TilemapBuiltinsTest, AMapMadeInARoomAssetAppearsWhenThatRoomStarts) {
    UseAsset();
    const int32_t map = NewMap(4, 1);
    ASSERT_GE(map, 0);
    ASSERT_EQ(CallBool("tilemap_set", {Real(map), Real(3), Real(2), Real(0)}), 1);
    // The live room is built from the asset after the change, so the map has to be carried over by
    // that copy, together with its id and its cells.
    UseLiveRoom();
    CLayer* layer = nullptr;
    // Also reports the layer holding the element, which shows that the map came back on the layer
    // it was made on.
    CLayerElement* e = Layer_FindElementByID(m_live, map, &layer);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->m_type, LayerElementKind_Tilemap);
    EXPECT_STREQ(layer->m_pName, "Tiles");
    EXPECT_EQ(Row(map, 4), (std::vector<double>{0, 0, 3, 0}));
}

TEST_F(TilemapBuiltinsTest, DestroyRemovesAnyElementAndTheCacheForgetsIt) {
    UseLiveRoom();
    CLayer* assets = Layer_FindByName(m_live, "Assets");
    const int32_t sprite = assets->m_pElementFirst->m_id;
    // The builtin does not check the kind: the id of a sprite element removes the sprite. It
    // returns -1 although the removal worked, so the element count is what shows the effect.
    EXPECT_EQ(CallReal("layer_tilemap_destroy", {Real(sprite)}), -1);
    EXPECT_EQ(assets->m_elementCount, 0);

    const int32_t map = NewMap();
    // The lookup caches the map; the destroy must leave no pointer to it behind.
    ASSERT_EQ(CallReal("tilemap_get", {Real(map), Real(0), Real(0)}), 0);
    CallReal("layer_tilemap_destroy", {Real(map)});
    EXPECT_EQ(Layer_FindElementByID(m_live, map, nullptr), nullptr);
    // The same id that was just read successfully must now miss and print its line; an answer of 0
    // would mean that the remembered element was still used.
    EXPECT_EQ(CallReal("tilemap_get", {Real(map), Real(0), Real(0)}), -1);
    EXPECT_EQ(m_consoles.Text(), "tilemap_get() - couldn't find specified tilemap\n");
}

// ---- Cells ----

TEST_F(TilemapBuiltinsTest, SetStoresWithinTheMapAndTheTileSet) {
    UseLiveRoom();
    const int32_t map = NewMap();
    struct Case {
        const char* what;
        double word, cx, cy;
        int stored;
        const char* line;
    };
    // The position is tested before the tile: cells outside the map are refused silently, while a
    // bad index inside it prints a line. In 0x90000002 only the low part, 2, is compared with the
    // tile count of 4, and the flag bits are stored along with it.
    const Case cases[] = {
        {"a tile of the set", 3, 1, 1, 1, ""},
        {"cx = width", 1, 3, 0, 0, ""},
        {"cy < 0", 1, 0, -1, 0, ""},
        {"index = tile count", 4, 0, 0, 0, "tilemap_set() - tile index outside tile set size\n"},
        {"flags beside a valid index", double(0x90000002u), 2, 0, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared for each case, so an expected empty text really means that this call printed
        // nothing.
        m_consoles.Clear();
        EXPECT_EQ(CallBool("tilemap_set", {Real(map), Real(c.word), Real(c.cx), Real(c.cy)}), c.stored);
        EXPECT_EQ(m_consoles.Text(), c.line);
    }
    // Words read back unsigned.
    EXPECT_EQ(Row(map, 3, 0), (std::vector<double>{0, 0, 2415919106.0}));
    // The 3 sits in the middle of the second row, which shows that cx counts along a row and cy
    // selects the row.
    EXPECT_EQ(Row(map, 3, 1), (std::vector<double>{0, 3, 0}));

    // With the map's mask 0 every index passes, and the word is stored as given.
    CallReal("tilemap_set_mask", {Real(map), Real(0)});
    EXPECT_EQ(CallReal("tilemap_get_mask", {Real(map)}), 0);
    EXPECT_EQ(CallBool("tilemap_set", {Real(map), Real(0x1234567), Real(0), Real(0)}), 1);
    EXPECT_EQ(CallReal("tilemap_get", {Real(map), Real(0), Real(0)}), double(0x1234567));

    m_consoles.Clear();
    const int32_t empty = NewMap(0, 0);
    // A map without cells has its own message, unlike a position outside a map that has some.
    EXPECT_EQ(CallBool("tilemap_set", {Real(empty), Real(1), Real(0), Real(0)}), 0);
    EXPECT_EQ(m_consoles.Text(), "tilemap_set() - tilemap is 0 by 0, not setting anything\n");
}

TEST_F(TilemapBuiltinsTest, GetGivesTheWordUnsignedAndMinusOneOutside) {
    UseLiveRoom();
    const int32_t map = NewMap();
    // With the mask at 0 the index test cannot interfere, so the word with bit 31 set goes in
    // exactly as given.
    CallReal("tilemap_set_mask", {Real(map), Real(0)});
    ASSERT_EQ(CallBool("tilemap_set", {Real(map), Real(double(0x80000001u)), Real(0), Real(0)}), 1);
    EXPECT_EQ(CallReal("tilemap_get", {Real(map), Real(0), Real(0)}), 2147483649.0);
    // cx equal to the width is the first column outside. The -1 for a position outside comes
    // without a line; the same -1 for an unknown map is told apart only by the console text.
    EXPECT_EQ(CallReal("tilemap_get", {Real(map), Real(3), Real(0)}), -1);
    EXPECT_EQ(CallReal("tilemap_get", {Real(map), Real(0), Real(-1)}), -1);
    EXPECT_EQ(m_consoles.Text(), "");
    EXPECT_EQ(CallReal("tilemap_get", {Real(99999), Real(0), Real(0)}), -1);
    EXPECT_EQ(m_consoles.Text(), "tilemap_get() - couldn't find specified tilemap\n");
    m_consoles.Clear();
    EXPECT_EQ(CallReal("tilemap_get_mask", {Real(99999)}), -1);
    EXPECT_EQ(m_consoles.Text(), "tilemap_get_mask() - couldn't find specified tilemap\n");
}

// The loaded map lies at x 0 on a layer offset by (10, 0), 5 x 1 cells of 16 pixels.
TEST_F(TilemapBuiltinsTest, PixelsMapToCellsFromTheLayersOffset) {
    UseLiveRoom();
    const int32_t map = MapOn(m_live, "Tiles")->m_id;
    const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
    struct Case {
        double x, y, cx, word;
    };
    // A cell is (x - 10) / 16 rounded down: 25.99 gives 0, 26 gives 1, 89.99 gives 4, and 90 gives
    // 5, which is past the last cell. 9.99 lies just left of the map and must not be cut off to
    // cell 0, and the same holds for y = -0.01. NaN and the infinities must be refused before they
    // are turned into an integer.
    const Case cases[] = {
        {10, 0, 0, 5},     {25.99, 15.99, 0, 5}, {26, 0, 1, 5},    {89.99, 8, 4, 7},
        {9.99, 0, -1, -1}, {90, 0, -1, -1},      {10, 16, -1, -1}, {10, -0.01, -1, -1},
        {nan, 0, -1, -1},  {10, nan, -1, -1},    {inf, 0, -1, -1}, {-inf, 0, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        EXPECT_EQ(CallReal("tilemap_get_cell_x_at_pixel", {Real(map), Real(c.x), Real(c.y)}), c.cx);
        // The map has one row, so the row is 0 wherever the column is valid; a pixel that misses
        // in one direction gives -1 for both.
        EXPECT_EQ(CallReal("tilemap_get_cell_y_at_pixel", {Real(map), Real(c.x), Real(c.y)}),
                  c.cx < 0 ? -1 : 0);
        EXPECT_EQ(CallReal("tilemap_get_at_pixel", {Real(map), Real(c.x), Real(c.y)}), c.word);
    }
    // Writes go to the same cells; a pixel outside writes nothing, silently.
    EXPECT_EQ(CallBool("tilemap_set_at_pixel", {Real(map), Real(2), Real(26), Real(15.5)}), 1);
    EXPECT_EQ(CallBool("tilemap_set_at_pixel", {Real(map), Real(3), Real(89.99), Real(0)}), 1);
    EXPECT_EQ(CallBool("tilemap_set_at_pixel", {Real(map), Real(1), Real(90), Real(0)}), 0);
    EXPECT_EQ(CallBool("tilemap_set_at_pixel", {Real(map), Real(1), Real(nan), Real(0)}), 0);
    EXPECT_EQ(m_consoles.Text(), "");
    // 4 equals the tile count and is therefore the first invalid index. The pixel is inside the
    // map, so here the refusal prints its line.
    EXPECT_EQ(CallBool("tilemap_set_at_pixel", {Real(map), Real(4), Real(10), Real(0)}), 0);
    EXPECT_EQ(m_consoles.Text(), "tilemap_set_at_pixel() - tile index outside tile set count\n");
    // Only cells 1 and 4 differ from the loaded ones, 26 and 89.99 being the two pixels that were
    // accepted.
    EXPECT_EQ(Row(map, 5), (std::vector<double>{5, 2, 5, 5, 3}));

    // Tile set 7 does not exist. The size of a tile comes from the set, so without one a pixel
    // cannot be turned into a cell, and the calls below raise errors instead of returning -1.
    CallReal("tilemap_tileset", {Real(map), Real(7)});
    EXPECT_EQ(ErrorOf("tilemap_get_at_pixel", {Real(map), Real(10), Real(0)}),
              "tilemap_get_at_pixel() - could not find tileset for this map");
    EXPECT_EQ(ErrorOf("tilemap_set_at_pixel", {Real(map), Real(1), Real(10), Real(0)}),
              "tilemap_set_at_pixel() - could not find tileset for this map\n");
    EXPECT_EQ(ErrorOf("tilemap_get_tile_height", {Real(map)}),
              "tilemap_get_tile_height() - could not find tileset for this map");
}

// ---- Sizes ----

TEST_F(TilemapBuiltinsTest, ResizingKeepsTheSharedCellsAndRefusesSizesPastTheLimit) {
    UseLiveRoom();
    const int32_t map = NewMap(3, 1);
    ASSERT_EQ(CallBool("tilemap_set", {Real(map), Real(1), Real(0), Real(0)}), 1);
    ASSERT_EQ(CallBool("tilemap_set", {Real(map), Real(3), Real(2), Real(0)}), 1);
    // The element itself stays the same through all the resizing; only its cell pointer and its
    // size change, so this pointer can be kept.
    auto* element = static_cast<CLayerTilemapElement*>(Layer_FindElementByID(m_live, map, nullptr));
    const uint32_t* cells = element->m_pCells;
    CallReal("tilemap_set_width", {Real(map), Real(3)});
    EXPECT_EQ(element->m_pCells, cells); // the current size keeps its array

    // Shrinking to 2 drops the tile 3 in column 2, and growing to 4 must bring back a 0 there and
    // not the old tile.
    CallReal("tilemap_set_width", {Real(map), Real(2)});
    CallReal("tilemap_set_width", {Real(map), Real(4)});
    EXPECT_EQ(Row(map, 4), (std::vector<double>{1, 0, 0, 0}));
    CallReal("tilemap_set_height", {Real(map), Real(2)});
    EXPECT_EQ(CallReal("tilemap_get_height", {Real(map)}), 2);
    // The row gained by the greater height starts out zeroed.
    EXPECT_EQ(Row(map, 4, 1), (std::vector<double>{0, 0, 0, 0}));

    // The resizes since the first snapshot may have moved the cells, so the pointer is taken again
    // before the refusals are tested.
    cells = element->m_pCells;
    // The new side alone is within the limit; the product with the other side is not. Here it is
    // the limit times height 2, and in the next call the limit times width 4.
    EXPECT_EQ(ErrorOf("tilemap_set_width", {Real(map), Real(double(kMaxTilemapCells))}),
              "tilemap_set_width() - tilemap size out of range");
    EXPECT_EQ(ErrorOf("tilemap_set_height", {Real(map), Real(double(kMaxTilemapCells))}),
              "tilemap_set_height() - tilemap size out of range");
    // A refused size must leave the array, both sides and the cells as they were, so the size has
    // to be tested before anything is replaced.
    EXPECT_EQ(element->m_pCells, cells);
    EXPECT_EQ(CallReal("tilemap_get_width", {Real(map)}), 4);
    EXPECT_EQ(CallReal("tilemap_get_height", {Real(map)}), 2);
    EXPECT_EQ(Row(map, 4), (std::vector<double>{1, 0, 0, 0}));

    // Sizes below 1 become 1, both for zero and for negative numbers, unlike creation, which
    // allows 0 and refuses negatives.
    CallReal("tilemap_set_width", {Real(map), Real(0)});
    EXPECT_EQ(CallReal("tilemap_get_width", {Real(map)}), 1);
    CallReal("tilemap_set_height", {Real(map), Real(-5)});
    EXPECT_EQ(CallReal("tilemap_get_height", {Real(map)}), 1);
    // The top left cell is shared by all the sizes used here, so its tile has survived every one
    // of them.
    EXPECT_EQ(CallReal("tilemap_get", {Real(map), Real(0), Real(0)}), 1);
}

// ---- Masks ----

TEST_F(TilemapBuiltinsTest, TheGlobalMaskStartsAtItsDefaultAndOutlivesARoomLoad) {
    EXPECT_EQ(CallReal("tilemap_get_global_mask", {}), 2147483647);
    CallReal("tilemap_set_global_mask", {Real(double(0xFFFFFFFFu))});
    // All 32 bits set reads back as 4294967295 and not as -1: the mask is unsigned.
    EXPECT_EQ(CallReal("tilemap_get_global_mask", {}), 4294967295.0);
    CallReal("tilemap_set_global_mask", {Real(5)});
    // The mask belongs to no room and no game, so loading afresh must leave the 5 in place.
    // TearDown restores the saved value for the tests that follow.
    ReloadGame();
    UseLiveRoom();
    EXPECT_EQ(CallReal("tilemap_get_global_mask", {}), 5);
}

// ---- Drawing ----

class TilemapDrawTest : public TilemapBuiltinsTest {
protected:
    // Gives tile set 0 a texture so that drawing gets as far as the batch. 64 x 16 pixels hold
    // exactly the four 16-pixel tiles in one row, and the drawing rectangle of 640 x 480 contains
    // every position used below.
    void SetUp() override {
        TilemapBuiltinsTest::SetUp();
        GR_Texture_ClearTable();
        m_native = new GLTexture();
        m_texture = GR_Texture_WrapNative(m_native, 64, 16);
        CBackground* tileset = Background_Get(0);
        ASSERT_NE(tileset, nullptr);
        tileset->m_texture = m_texture;
        tileset->m_width = 64;
        tileset->m_height = 16;
        const float rect[4] = {0, 0, 640, 480};
        std::copy(rect, rect + 4, g_RoomDraw.rect);
        // Set explicitly, because the drawing state is global; TearDown of the base class restores
        // it as a whole.
        g_RoomDraw.forceDepth = false;
    }
    void TearDown() override {
        // Vertices still waiting in the batch are sent while their texture exists, before the
        // textures are freed.
        Graphics::FlushBatch();
        // The base class frees the backgrounds after the textures are gone, so the tile set must
        // not keep the index of a freed texture.
        if (CBackground* tileset = Background_Get(0)) tileset->m_texture = -1;
        GR_Texture_FreeAll();
        TilemapBuiltinsTest::TearDown();
    }
    // Returns what has been drawn since the previous call and empties the store, so each check
    // sees only its own drawing.
    static std::vector<BatchVertex> Flushed() {
        Graphics::FlushBatch();
        std::vector<BatchVertex> out = KeptBatchVertices();
        KeptBatchVertices().clear();
        return out;
    }

    // Must stay alive for the whole test, since the vertices that Flushed reads are kept on its
    // behalf.
    KeepBatchVertices m_keep;
    GLTexture* m_native = nullptr;
    int32_t m_texture = -1;
};

TEST_F(TilemapDrawTest, DrawTilemapPutsTheMapWhereAskedAtTheForcedDepthAndHonoursTheGlobalMask) {
    UseLiveRoom();
    const int32_t map = NewMap();
    ASSERT_EQ(CallBool("tilemap_set", {Real(map), Real(1), Real(0), Real(0)}), 1);
    CallReal("draw_tilemap", {Real(map), Real(100), Real(50)});
    std::vector<BatchVertex> v = Flushed();
    // Six vertices are the two triangles of one tile: the other five cells of the 3 x 2 map are 0
    // and draw nothing.
    ASSERT_EQ(v.size(), 6u);
    EXPECT_EQ(v[0].x, 100.0f); // neither the map's (8, 4) nor the layer's (10, 0) is added
    EXPECT_EQ(v[0].y, 50.0f);
    // The last vertex is the opposite corner, one 16-pixel tile further: 100 + 16 and 50 + 16.
    EXPECT_EQ(v[5].x, 116.0f);
    EXPECT_EQ(v[5].y, 66.0f);

    // The depth is forced through the script's own switch, and every vertex of the tile must then
    // carry it.
    CallReal("layer_force_draw_depth", {Bool(true), Real(20)});
    CallReal("draw_tilemap", {Real(map), Real(0), Real(0)});
    v = Flushed();
    ASSERT_EQ(v.size(), 6u);
    for (const BatchVertex& p : v) EXPECT_EQ(p.z, 20.0f);

    // Under mask 0 the stored word 1 becomes 0, an empty tile, so nothing is drawn although the
    // cell itself is unchanged.
    CallReal("tilemap_set_global_mask", {Real(0)});
    CallReal("draw_tilemap", {Real(map), Real(0), Real(0)});
    EXPECT_TRUE(Flushed().empty());
    EXPECT_EQ(m_consoles.Text(), "");
    CallReal("draw_tilemap", {Real(99999), Real(0), Real(0)});
    EXPECT_EQ(m_consoles.Text(), "draw_tilemap() - couldn't find specified tilemap\n");
}

TEST_F(TilemapDrawTest, DrawTileStopsAtAnIndexOutsideTheSet) {
    // The arguments are the tile set, the tile word, the frame and the position. 3 is the last
    // valid index of the four tiles.
    CallReal("draw_tile", {Real(0), Real(3), Real(0), Real(30), Real(40)});
    const std::vector<BatchVertex> v = Flushed();
    ASSERT_EQ(v.size(), 6u);
    EXPECT_EQ(v[0].x, 30.0f);
    EXPECT_EQ(v[0].y, 40.0f);
    EXPECT_EQ(m_consoles.Text(), "");
    CallReal("draw_tile", {Real(0), Real(4), Real(0), Real(30), Real(40)});
    EXPECT_TRUE(Flushed().empty());
    EXPECT_EQ(m_consoles.Text(), "draw_tile() - tile index outside tile set count\n");
    // The index test sees the word unmasked, the drawing masked: index 5 would draw as tile 1 under
    // this mask, were the builtin to go on after its line.
    m_consoles.Clear();
    // 0x7FFFFFFB lacks only bit 2 of the default mask, and 5 without that bit is 1.
    CallReal("tilemap_set_global_mask", {Real(double(0x7FFFFFFB))});
    CallReal("draw_tile", {Real(0), Real(5), Real(0), Real(30), Real(40)});
    EXPECT_TRUE(Flushed().empty());
    EXPECT_EQ(m_consoles.Text(), "draw_tile() - tile index outside tile set count\n");
    m_consoles.Clear();
    // Here it is tile set 5 that does not exist; the line printed for it speaks of a tilemap all
    // the same.
    CallReal("draw_tile", {Real(5), Real(1), Real(0), Real(30), Real(40)});
    EXPECT_TRUE(Flushed().empty());
    EXPECT_EQ(m_consoles.Text(), "draw_tile() - couldn't find specified tilemap\n");
}

} // namespace function_tilemap_test
