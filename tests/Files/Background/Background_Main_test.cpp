// The background table read from a game's BGND chunk: names kept beside the slots, lookups by name and
// index, empty slots, and the table's release at the start of the next load and at game end.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Files/Background/Background_Main.h"
#include "qxgame/QxGame.h"
#include "support/GameImage.h"
#include "support/GamePassesFixture.h"

namespace {

class BackgroundTableLoad : public GamePassesFixture {
protected:
    void TearDown() override {
        Background_Shutdown();
        GamePassesFixture::TearDown();
    }
    // Assembles the game, runs both passes over it and reads its backgrounds.
    bool LoadBackgrounds(const std::string& source) {
        qxgame::Image image;
        std::string error;
        EXPECT_TRUE(qxgame::Assemble(source, &image, &error)) << error;
        GameData_Free(); // a second game replaces the first, as a relaunch does
        EXPECT_TRUE(Load(image.game)) << GameData_GetError();
        return BGND_Load();
    }
};

// Four slots: "tiles", an empty slot (its list offset patched to 0), a nameless one and "Tiles", then
// "tiles" again.
const char* const kGame = ".project \"bg\"\n"
                          ".background tiles\n"
                          ".background hole\n"
                          ".background -\n"
                          ".background Tiles\n"
                          ".background tiles\n"
                          ".patch chunk.BGND+8 0\n";

TEST_F(BackgroundTableLoad, NamesEmptySlotsAndLookups) {
    ASSERT_TRUE(LoadBackgrounds(kGame)) << GameData_GetError();
    EXPECT_EQ(Background_Count(), 5); // the empty slot counts
    struct Case {
        int32_t index;
        bool exists;
        const char* name;
    };
    const Case cases[] = {{0, true, "tiles"},       {1, false, "<undefined>"}, {2, true, "<undefined>"},
                          {3, true, "Tiles"},       {4, true, "tiles"},        {-1, false, "<undefined>"},
                          {5, false, "<undefined>"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(Background_Exists(c.index), c.exists);
        EXPECT_EQ(Background_Get(c.index) != nullptr, c.exists);
        EXPECT_EQ(std::string(Background_GetName(c.index)), c.name);
    }
    EXPECT_EQ(Background_FindByName("tiles"), 0); // the lowest of two
    EXPECT_EQ(Background_FindByName("Tiles"), 3); // case counts
    EXPECT_EQ(Background_FindByName("TILES"), -1);
    EXPECT_EQ(Background_FindByName("hole"), -1); // the emptied slot's record is not read
    EXPECT_EQ(Background_FindByName("<undefined>"), -1);
    std::vector<int32_t> ids = {99};
    Background_GetIds(&ids);
    EXPECT_EQ(ids, (std::vector<int32_t>{99, 0, 2, 3, 4}));
}

// A second load replaces the table and its names; game end frees both (the leak checker sees any
// name or record left behind).
TEST_F(BackgroundTableLoad, ReloadAndShutdownLeaveNothing) {
    ASSERT_TRUE(LoadBackgrounds(kGame));
    ASSERT_TRUE(LoadBackgrounds(".project \"bg\"\n.background other\n"));
    EXPECT_EQ(Background_Count(), 1);
    EXPECT_EQ(Background_FindByName("tiles"), -1);
    EXPECT_EQ(Background_FindByName("other"), 0);
    Background_Shutdown();
    EXPECT_EQ(Background_Count(), 0);
    EXPECT_EQ(g_Backgrounds.items, nullptr);
    EXPECT_EQ(std::string(Background_GetName(0)), "<undefined>");
    EXPECT_EQ(Background_FindByName("other"), -1);
}

// A name offset outside the game data is a load error, and the table is left empty.
TEST_F(BackgroundTableLoad, ANameOutsideTheImageIsALoadError) {
    qxgame::Image image;
    std::string error;
    ASSERT_TRUE(qxgame::Assemble(".project \"bg\"\n.background a\n.background b\n", &image, &error)) << error;
    ASSERT_TRUE(Load(image.game));
    // The second record's name word.
    const uint32_t bgnd = GameImageChunk(m_image, "BGND");
    uint32_t record = 0;
    std::memcpy(&record, m_image.data() + bgnd + 8, 4);
    const uint32_t outside = uint32_t(m_image.size()) + 16;
    std::memcpy(m_image.data() + record, &outside, 4);
    EXPECT_FALSE(BGND_Load());
    EXPECT_NE(std::string(GameData_GetError()).find("its name at"), std::string::npos) << GameData_GetError();
    EXPECT_EQ(Background_Count(), 0);
}

} // namespace
