// Backgrounds: reading BGND records (with and without tile data), refusing records that point outside
// the image, the texture-page entry a background keeps or makes, and the start-up texture step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Background/Background_Main.h"
#include "Files/Code/GameDataReader.h"
#include "Files/Code/GameImage.h"
#include "Files/Graphics/TextureDraw.h"
#include "Files/Graphics/TextureTable.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Graphics_API/CommonOpenGL/GLTexture.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Colour.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics.h"
#include "support/GameImage.h"
#include "support/RoomRecordImage.h"

namespace {

// A texture-page entry of 22 bytes (eleven int16: source, target offsets, target size, bounding size,
// texture) padded to 24; returns its offset.
uint32_t Entry(RecordImage& image, int16_t boundW, int16_t boundH, int16_t texture) {
    // The bounding size is given by the caller and differs from the 30 x 40 source and target
    // sizes, so a test can tell which of them a background reports. The last zero is the padding
    // that brings 22 bytes to 24.
    const int16_t fields[12] = {1, 2, 30, 40, 0, 0, 30, 40, boundW, boundH, texture, 0};
    const uint32_t at = image.Size();
    image.bytes.resize(image.bytes.size() + sizeof fields);
    std::memcpy(image.bytes.data() + at, fields, sizeof fields);
    return at;
}

// A BGND record: the common part, then for version 2 the tile fields, frame time and tile table.
uint32_t Record(RecordImage& image, uint32_t entry, int32_t version, int32_t framesPerTile, int32_t tileCount,
                const std::vector<int32_t>& tiles) {
    // The name is written before the record starts; added later, its bytes would land among the
    // record's words.
    const uint32_t name = image.Text("bg_tiles");
    // Word returns the offset of the word it writes, so the offset of the first one, the name, is
    // also the offset of the record.
    const uint32_t at = image.Word(name);
    image.Word(1); // remove background
    image.Word(0); // smooth
    image.Word(7); // preload
    image.Word(entry);
    image.Word(uint32_t(version));
    // A version 1 record ends here after six words, 24 bytes. The tile fields of version 2 start
    // at that offset and its table 40 bytes later, at 64.
    if (version < 2) return at;
    // The order is tile width, tile height, horizontal and vertical border, columns, frames per
    // tile, tile count and the unnamed word.
    for (int32_t v : {16, 8, 2, 1, 5, framesPerTile, tileCount, 99}) image.Word(uint32_t(v));
    image.Word(33333); // frame time, low word
    image.Word(0);
    // The table is written as given, without regard to framesPerTile or tileCount, so that a test
    // can declare more tiles than it stores.
    for (int32_t t : tiles) image.Word(uint32_t(t));
    return at;
}

// The reader holds a plain pointer into the image's bytes. Make it only after the last write,
// since adding bytes can move them.
GameDataReader Reader(RecordImage& image) {
    GameDataReader r;
    r.base = image.bytes.data();
    r.size = image.Size();
    return r;
}

TEST(BackgroundRecord, AVersion1RecordHasNoTileData) {
    RecordImage image;
    // The entry names texture 3 on purpose, so that the -1 expected from GetTexture below cannot
    // have been taken from the entry.
    const uint32_t entry = Entry(image, 64, 48, 3);
    const uint32_t record = Record(image, entry, 1, 0, 0, {});
    CBackground background;
    ASSERT_TRUE(background.LoadFromRecord(Reader(image), record));
    EXPECT_EQ(background.GetWidth(), 64);
    EXPECT_EQ(background.GetHeight(), 48);
    EXPECT_TRUE(background.m_removeBackground);
    EXPECT_FALSE(background.m_smooth);
    EXPECT_TRUE(background.m_preload);
    EXPECT_EQ(background.m_tileWidth, 0);
    EXPECT_EQ(background.m_tileAnimationLength, 0);
    EXPECT_EQ(background.TileAt(0, 0), 0);
    uint8_t* tpe = nullptr;
    int32_t texture = 0;
    background.GetTexture(&tpe, &texture);
    EXPECT_EQ(tpe, image.bytes.data() + entry);
    EXPECT_EQ(texture, -1);
}

TEST(BackgroundRecord, AVersion2RecordCarriesTheTileSet) {
    RecordImage image;
    const uint32_t entry = Entry(image, 64, 48, 3);
    // Three tiles of two frames make six values, one tile after the other: tile 1 holds 4 and 5,
    // tile 2 holds 6 and 7.
    const uint32_t record = Record(image, entry, 2, 2, 3, {0, 0, 4, 5, 6, 7});
    CBackground background;
    ASSERT_TRUE(background.LoadFromRecord(Reader(image), record));
    EXPECT_EQ(background.m_tileWidth, 16);
    EXPECT_EQ(background.m_tileHeight, 8);
    EXPECT_EQ(background.m_borderX, 2);
    EXPECT_EQ(background.m_borderY, 1);
    EXPECT_EQ(background.m_columns, 5);
    EXPECT_EQ(background.m_tileAnimationLength, 2);
    EXPECT_EQ(background.m_tileCount, 3);
    EXPECT_EQ(background.m_unnamed, 99);
    EXPECT_EQ(background.m_tileAnimationFrameTime, 33333);
    struct Case {
        int32_t tile, frame, expected;
    };
    // Tile 2, frame 1 is value 2 * 2 + 1 = 5 of the table, a 7. Tile 0, frame 2 would reach the 4
    // of tile 1 if only the final index were checked; the expected 0 shows that the frame has a
    // limit of its own.
    for (const Case& k : {Case{1, 0, 4}, Case{1, 1, 5}, Case{2, 1, 7}, Case{3, 0, 0}, Case{0, 2, 0}, Case{-1, 0, 0}})
        EXPECT_EQ(background.TileAt(k.tile, k.frame), k.expected) << k.tile << "," << k.frame;
}

TEST(BackgroundRecord, OffsetsAndTileTablesOutsideTheImageAreLoadErrors) {
    struct Case {
        const char* what;
        int32_t framesPerTile, tileCount;
        bool entryOutside, recordOutside;
        const char* message;
    };
    // Four frames for 100 tiles need 1600 bytes where one word is stored. In the overflow case
    // 0x40000000 squared is 2 to the power of 60, which is 0 in 32 bits, so the size has to be
    // worked out in wider numbers to be refused.
    const Case cases[] = {
        {"the entry outside", 1, 1, true, false, "texture-page entry"},
        {"the record outside", 1, 1, false, true, "lies outside the game data"},
        {"a table longer than the image", 4, 100, false, false, "tile table"},
        {"a table whose size overflows 32 bits", 0x40000000, 0x40000000, false, false, "tile table"},
        {"a negative tile count", 1, -1, false, false, "tile table"},
        {"negative frames per tile", -2, 1, false, false, "tile table"},
    };
    for (const Case& k : cases) {
        RecordImage image;
        const uint32_t entry = Entry(image, 64, 48, 3);
        const uint32_t record = Record(image, k.entryOutside ? 0x7FFFFFF0u : entry, 2, k.framesPerTile, k.tileCount, {1});
        CBackground background;
        // The error text is global. Clearing it keeps the message of the previous case from
        // satisfying this one.
        GameData_SetError("%s", "");
        // The outside record does start within the image, but only 8 bytes are left there, fewer
        // than the 24 of the common part. Checking the start alone would let it through.
        EXPECT_FALSE(background.LoadFromRecord(Reader(image), k.recordOutside ? image.Size() - 8 : record)) << k.what;
        EXPECT_NE(std::string(GameData_GetError()).find(k.message), std::string::npos) << k.what << ": " << GameData_GetError();
        // A refused record leaves the background as if empty: no tiles, no entry, and lookups that
        // give 0. This holds even where the entry was good and only the tile table was refused.
        EXPECT_EQ(background.m_tileCount, 0) << k.what;
        EXPECT_EQ(background.TileAt(0, 0), 0) << k.what;
        uint8_t* tpe = nullptr;
        int32_t texture = 0;
        background.GetTexture(&tpe, &texture);
        EXPECT_EQ(tpe, nullptr) << k.what;
    }
}

TEST(BackgroundRecord, DeletingAGameDataBackgroundKeepsItsEntry) {
    RecordImage image;
    const uint32_t entry = Entry(image, 64, 48, 3);
    const uint32_t record = Record(image, entry, 1, 0, 0, {});
    const std::vector<uint8_t> before(image.bytes.begin() + entry, image.bytes.begin() + entry + kTexturePageEntrySize);
    // The background is made with new because Delete takes it over and frees it.
    auto* background = new CBackground();
    ASSERT_TRUE(background->LoadFromRecord(Reader(image), record));
    CBackground::Delete(background); // freeing the image's entry would be caught by the sanitizer
    EXPECT_EQ(before, std::vector<uint8_t>(image.bytes.begin() + entry, image.bytes.begin() + entry + kTexturePageEntrySize));
}

TEST(BackgroundRecord, GameDataBackgroundsKeepTextureMinus1AndTheirEntryAtStartUp) {
    RecordImage image;
    const uint32_t entry = Entry(image, 64, 48, 3);
    const uint32_t record = Record(image, entry, 2, 1, 1, {2});
    CBackground withEntry, bare;
    ASSERT_TRUE(withEntry.LoadFromRecord(Reader(image), record));
    // The empty slot between the two backgrounds checks that the start-up step passes over null
    // pointers and still reaches the slots behind them.
    CBackground* slots[3] = {&withEntry, nullptr, &bare};
    // The slots live on this function's stack, so the global table must be put back before the
    // test returns.
    const BackgroundTable saved = g_Backgrounds;
    g_Backgrounds = {3, slots};
    Tileset_InitTextures();
    g_Backgrounds = saved;
    uint8_t* tpe = nullptr;
    int32_t texture = 0;
    withEntry.GetTexture(&tpe, &texture);
    EXPECT_EQ(tpe, image.bytes.data() + entry);
    EXPECT_EQ(withEntry.m_texture, -1);
    // The entry lies inside the game data, so the background must not count itself as its owner
    // and free it.
    EXPECT_FALSE(withEntry.m_ownsEntry);
    // Neither an entry nor a bitmap: nothing is made and nothing draws.
    bare.GetTexture(&tpe, &texture);
    EXPECT_EQ(tpe, nullptr);
    EXPECT_EQ(texture, -1);
    EXPECT_FALSE(bare.DrawPart(0, 0, 8, 8, 0, 0, 1, 1, 90, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 1));
}

// Every flushed vertex (24 bytes: u, v, colour, x, y, z), batches joined.
std::vector<float>& Captured() {
    // The batch hook is a plain function and cannot carry state, so the vertices are gathered in
    // this static, which each user clears before drawing.
    static std::vector<float> vertices;
    return vertices;
}

void Capture(int32_t, int32_t count, int32_t first, const void* data, int32_t layout) {
    // The last parameter is the size of one vertex in bytes, and the first vertex to draw may lie
    // further into the buffer.
    const auto* bytes = static_cast<const uint8_t*>(data) + size_t(first) * size_t(layout);
    for (int32_t i = 0; i < count; ++i) {
        float v[6];
        // Copying the bytes avoids any demand on their alignment. The colour ends up in v[2] as a
        // meaningless float and is left out below.
        std::memcpy(v, bytes + size_t(i) * size_t(layout), sizeof v);
        Captured().insert(Captured().end(), {v[0], v[1], v[3], v[4]}); // u, v, x, y
    }
}

TEST(BackgroundDraw, APartIsDrawnThroughItsEntryWithTheAngleInRadians) {
    GR_Texture_ClearTable();
    GR_Draw_ResetState();
    g_BatchCalls = BatchCalls{Capture};
    auto* native = new GLTexture();
    // The texture gets its table index here, before the entry is written, because the entry has to
    // name that index.
    const int32_t texture = GR_Texture_WrapNative(native, 64, 64);
    RecordImage image;
    const uint32_t entry = Entry(image, 30, 40, int16_t(texture));
    const uint32_t record = Record(image, entry, 1, 0, 0, {});
    CBackground background;
    ASSERT_TRUE(background.LoadFromRecord(Reader(image), record));
    struct Case {
        float degrees, radians;
    };
    for (const Case& k : {Case{90, 1.5707964f}, Case{0, 0}, Case{-45, -0.78539819f}}) {
        Captured().clear();
        // Both draws use the same part, place, scale and colours and differ only in the unit of
        // the angle, so equal vertices prove the conversion: 90 degrees against 1.5707964 radians.
        ASSERT_TRUE(background.DrawPart(2, 3, 10, 12, 100, 50, 1, 2, k.degrees, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
                                        0xFFFFFFFF, 1));
        // Drawing only collects vertices; the flush hands them to Capture. It must come before the
        // copy, and before the second draw so that the two sets stay apart.
        Graphics::FlushBatch();
        const std::vector<float> drawn = Captured();
        Captured().clear();
        ASSERT_TRUE(GR_TPE_DrawGeneral(image.bytes.data() + entry, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 2, 3,
                                       10, 12, 100, 50, 1, 2, k.radians, 1));
        Graphics::FlushBatch();
        // Without this check two draws that produced nothing would compare as equal.
        ASSERT_FALSE(drawn.empty());
        ASSERT_EQ(drawn.size(), Captured().size());
        for (size_t i = 0; i < drawn.size(); ++i) EXPECT_NEAR(drawn[i], Captured()[i], 1e-3) << k.degrees << " at " << i;
        // The comparison alone would pass if both paths turned the part wrongly in the same way,
        // so one angle is also measured against sizes worked out by hand.
        if (k.degrees == 90) {
            // 10 x 12 pixels scaled by (1, 2) and turned a quarter: 24 wide, 10 high.
            float minX = 1e9f, maxX = -1e9f, minY = 1e9f, maxY = -1e9f;
            // Capture stores four floats per vertex, with x at +2 and y at +3.
            for (size_t i = 0; i < drawn.size(); i += 4) {
                minX = std::min(minX, drawn[i + 2]);
                maxX = std::max(maxX, drawn[i + 2]);
                minY = std::min(minY, drawn[i + 3]);
                maxY = std::max(maxY, drawn[i + 3]);
            }
            EXPECT_NEAR(maxX - minX, 24.0f, 1e-3);
            EXPECT_NEAR(maxY - minY, 10.0f, 1e-3);
        }
    }
    // The hook is removed before the textures are freed, so that later tests do not draw into this
    // capture.
    Batch_ResetCalls();
    GR_Texture_FreeAll();
    Captured().clear();
}

// Backgrounds written by qxgame read back through the record reader: a version-1 record naming a
// page entry, a nameless version-2 record with its tile set and table, and one with no entry.
TEST(BackgroundRecord, QxgameBackgroundsReadBack) {
    TestGameImage image;
    std::string error;
    // Entries count from 0, so entry=1 means the second .tpag line. The single dash in place of a
    // name makes a background without one.
    ASSERT_TRUE(image.Load(".project \"bg\"\n.tpag 0\n.tpag 0\n"
                           ".background bg_a version=1 entry=1 transparent preload\n"
                           ".background - tile=16:8 border=2:1 columns=5 frames=2 count=3 unnamed=99 frametime=33333 "
                           "tiles=0:0:4:5:6:7 smooth\n"
                           ".background bg_c version=2\n",
                           &error))
        << error;
    const uint32_t bgnd = image.Chunk("BGND");
    ASSERT_NE(bgnd, 0u);
    auto word = [&](uint32_t at) {
        uint32_t v = 0;
        std::memcpy(&v, image.game.data() + at, 4);
        return v;
    };
    ASSERT_EQ(word(bgnd), 3u);
    GameDataReader reader;
    reader.base = image.game.data();
    reader.size = uint32_t(image.game.size());
    const uint32_t tpag = image.Chunk("TPAG");
    // After the count word the offset of entry 0 is at +4 and that of entry 1 at +8.
    const uint8_t* secondEntry = image.game.data() + word(tpag + 8);

    CBackground first;
    ASSERT_TRUE(first.LoadFromRecord(reader, word(bgnd + 4)));
    EXPECT_TRUE(first.m_removeBackground);
    EXPECT_FALSE(first.m_smooth);
    EXPECT_TRUE(first.m_preload);
    EXPECT_EQ(first.m_tileWidth, 0);
    uint8_t* tpe = nullptr;
    int32_t texture = 0;
    first.GetTexture(&tpe, &texture);
    EXPECT_EQ(tpe, secondEntry);
    // This follows three offsets: the chunk's list gives the record, the record's first word gives
    // the name, and the text is read there.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(image.game.data() + word(word(bgnd + 4)))), "bg_a");

    CBackground second;
    ASSERT_TRUE(second.LoadFromRecord(reader, word(bgnd + 8)));
    EXPECT_EQ(word(word(bgnd + 8)), 0u); // no name
    EXPECT_TRUE(second.m_smooth);
    EXPECT_EQ(second.m_tileWidth, 16);
    EXPECT_EQ(second.m_tileHeight, 8);
    EXPECT_EQ(second.m_borderX, 2);
    EXPECT_EQ(second.m_borderY, 1);
    EXPECT_EQ(second.m_columns, 5);
    EXPECT_EQ(second.m_tileAnimationLength, 2);
    EXPECT_EQ(second.m_tileCount, 3);
    EXPECT_EQ(second.m_unnamed, 99);
    EXPECT_EQ(second.m_tileAnimationFrameTime, 33333);
    // Tile 1, frame 1 is value 1 * 2 + 1 = 3 of the list 0:0:4:5:6:7, which is 5.
    EXPECT_EQ(second.TileAt(1, 1), 5);
    EXPECT_EQ(second.TileAt(2, 1), 7);

    CBackground third;
    ASSERT_TRUE(third.LoadFromRecord(reader, word(bgnd + 12)));
    // Both variables still hold what the first background gave, so the null below proves that
    // GetTexture writes its result even when there is no entry.
    third.GetTexture(&tpe, &texture);
    EXPECT_EQ(tpe, nullptr);
    EXPECT_EQ(third.m_tileAnimationLength, 1); // qxgame's default tile set: one frame, no tiles
    EXPECT_EQ(third.m_tileCount, 0);

    // A background naming a page entry that does not exist is the assembler's error.
    TestGameImage bad;
    // Only entry 0 exists here, and the failure comes from assembling the image, before any record
    // is read.
    EXPECT_FALSE(bad.Load(".project \"bg\"\n.tpag 0\n.background b entry=4\n", &error));
    EXPECT_NE(error.find("no texture-page entry 4"), std::string::npos) << error;
}

TEST(BackgroundTable, LookupsOutsideTheTableGiveNothing) {
    CBackground one;
    // An index inside the table can still be an empty slot, and Background_Exists has to answer
    // false for it just as for -1 and 2.
    CBackground* slots[2] = {nullptr, &one};
    const BackgroundTable saved = g_Backgrounds;
    g_Backgrounds = {2, slots};
    EXPECT_EQ(Background_Count(), 2);
    EXPECT_FALSE(Background_Exists(0));
    EXPECT_TRUE(Background_Exists(1));
    EXPECT_FALSE(Background_Exists(2));
    EXPECT_FALSE(Background_Exists(-1));
    EXPECT_EQ(Background_Get(1), &one);
    EXPECT_EQ(Background_Get(5), nullptr);
    // The slots and the background are local, so the global table must not keep pointing at them
    // once the test is over.
    g_Backgrounds = saved;
}

} // namespace
