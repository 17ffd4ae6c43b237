// The game globals a pass starts from and gives back at its end.
#include <gtest/gtest.h>

#include <cstring>

#include "Files/Value/RValue.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/HighScore.h"
#include "Files/Graphics_API/DisplayScaling.h"
#include "Files/Run/Run_GameState.h"

namespace {

// Keeps a copy of the whole game state around each test, since the tests overwrite the one global
// g_GameState. The copy takes the caption pointers as they stand, not the strings behind them.
class GameGlobalsTest : public ::testing::Test {
protected:
    void SetUp() override { m_saved = g_GameState; }
    void TearDown() override {
        // The state other tests found is put back with captions of its own.
        GameGlobals_Init();
        // The caption pointers in m_saved may name strings that a test's pass has given back, so
        // new captions are made first and laid over the restored copy.
        const GameState fresh = g_GameState;
        g_GameState = m_saved;
        g_GameState.captionScore = fresh.captionScore;
        g_GameState.captionLives = fresh.captionLives;
        g_GameState.captionHealth = fresh.captionHealth;
    }
    GameState m_saved{};
};

TEST_F(GameGlobalsTest, APassStartsFromTheInitialValuesAndCaptions) {
    // These four values differ from the initial ones, so the checks below pass only if
    // GameGlobals_Init writes each of them.
    g_GameState.score = 12;
    g_GameState.lives = 3;
    g_GameState.health = 5.0;
    g_AppSurface.id = 4;
    GameGlobals_Init();
    EXPECT_EQ(g_GameState.score, 0);
    EXPECT_EQ(g_GameState.lives, -1);
    EXPECT_EQ(g_GameState.health, 100.0);
    EXPECT_TRUE(g_GameState.showScore);
    EXPECT_FALSE(g_GameState.showLives);
    EXPECT_FALSE(g_GameState.showHealth);
    EXPECT_EQ(g_GameState.cursorSprite, -1);
    EXPECT_EQ(g_AppSurface.id, APPLICATION_SURFACE_NONE);
    const struct {
        RefString* caption;
        const char* text;
        int32_t length;
    } captions[] = {
        {g_GameState.captionScore, "Score: '", 8},
        {g_GameState.captionLives, "Lives: ", 7},
        {g_GameState.captionHealth, "Health: ", 8},
    };
    for (const auto& c : captions) {
        ASSERT_NE(c.caption, nullptr) << c.text;
        EXPECT_STREQ(c.caption->m_text, c.text);
        EXPECT_EQ(c.caption->Length(), c.length) << c.text;
        // A count of one means the global is the only holder of a new caption.
        EXPECT_EQ(c.caption->m_refCount.load(), 1) << c.text;
    }
}

// LeakSanitizer holds the relaunches to leaving nothing behind.
TEST_F(GameGlobalsTest, FreeingGivesEverythingBackSoAPassCanStartAgain) {
    // The second and third rounds start from what GameGlobals_Free left: null captions and an
    // empty table.
    for (int pass = 0; pass < 3; ++pass) {
        GameGlobals_Init();
        HighScore_Reset();
        HighScore_Add("player", 10 + pass);
        GameGlobals_Free();
        EXPECT_EQ(g_GameState.captionScore, nullptr);
        EXPECT_EQ(g_GameState.captionLives, nullptr);
        EXPECT_EQ(g_GameState.captionHealth, nullptr);
        EXPECT_EQ(HighScore_GetValue(1), 0) << "the table goes with the pass";
    }
}

TEST(RunSetCurrentRoom, RecordsTheRoomAndItsIndex) {
    CRoom* savedRoom = CurrentRoom;
    const int32_t savedIndex = CurrentRoomIndex;
    CRoom room;
    Run_SetCurrentRoom(&room, 4);
    EXPECT_EQ(CurrentRoom, &room);
    EXPECT_EQ(CurrentRoomIndex, 4);
    // room is a local, so CurrentRoom must be set back before the test returns, or it would point
    // at a dead object.
    Run_SetCurrentRoom(savedRoom, savedIndex);
}

} // namespace
