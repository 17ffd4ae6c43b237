// The players of a rollback game: their records, the player objects with their variables and events,
// rollback_get_info's struct, and the reset when a game is left.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Code/Code_Variable.h"
#include "Files/Sprite/Sprite_Main.h"
#include "RollbackRoomFixture.h"
#include "multiplayer/RollbackPlayers.h"
#include "multiplayer/Rollback_Glue.h"
#include "support/ScriptErrors.h"

namespace rollback_players_test {

using rollback_room_fixture::RollbackRoomTest;
using rollback_room_fixture::SeenEvent;

// Runs the player side of the rollback glue in the room fixture's small world and checks what it
// leaves in records, instances, structs and sprites. Players fills the glue as a sync test would,
// the glue then makes instances in the room or builds an info struct, and the tests read the
// variables back through Get and Text. Everything goes through the one global g_RollbackGlue, so
// what a test sets there lasts until TearDown puts it back. Sprites are counted against the number
// live at SetUp, as each local record brings an avatar of its own.
class RollbackPlayersTest : public RollbackRoomTest {
protected:
    void SetUp() override {
        RollbackRoomTest::SetUp();
        m_sprites = Sprite_CountLive();
        s_hookRemoved = false;
        // Set after the base SetUp, which assigns an empty hook table and would wipe it. The
        // lambda captures nothing, so the flag it sets has to be static.
        g_RollbackRunCalls.removeFrameHook = [] { s_hookRemoved = true; };
    }
    void TearDown() override {
        // The avatars made here go with the reset.
        g_RollbackGlue.playerObject = -1;
        // The reset keeps the player object and the layer name, so both are put back by hand or
        // the next test would start with them.
        g_RollbackGlue.playersLayerName.clear();
        {
            // The reset prints a line of its own, which this recorder takes for the length of the
            // block.
            ScopedRecording quiet;
            Rollback_ResetGameState();
        }
        // Comes last because it puts back the saved hook table, while the reset above still runs
        // with this test's hooks.
        RollbackRoomTest::TearDown();
    }
    struct ScopedRecording {
        RecordingConsoles consoles;
    };

    // A sync test of n local players, 0 the user and the others guests, each with an empty slot.
    static void Players(int32_t n) {
        RollbackGlue& glue = g_RollbackGlue;
        glue.mode = ROLLBACK_SYNCTEST;
        glue.numPlayers = n;
        glue.localPlayer = 0;
        for (int32_t i = 0; i < n; ++i) {
            // Each call also makes an avatar sprite, so Players(2) raises the live sprite count by
            // 2.
            Rollback_AddLocalPlayerInfo(i, i > 0);
            glue.playerInstances[i] = -1;
        }
    }
    // Gives "<missing>" both for an absent variable and for one that is not a string, so an
    // expected empty text, such as the avatar URL, can't pass by the variable not being there.
    static std::string Text(QxObjectBase* object, const char* name) {
        const RValue* v = Get(object, name);
        return v != nullptr && RValue_Kind(v) == VALUE_STRING ? RValue_StringText(v) : "<missing>";
    }

    static inline bool s_hookRemoved = false;
    int32_t m_sprites = 0;
};

TEST_F(RollbackPlayersTest, EveryPlayerGetsAManagedPlayerObjectWithItsIdentity) {
    g_RollbackGlue.playerObject = kManaged;
    Players(3);
    Rollback_CreatePlayerObjects();
    ASSERT_EQ(Active().size(), 3u);
    struct Expected {
        double id;
        bool local;
        const char* name;
        const char* type;
    } expected[] = {
        {0, true, "player 0", "User"}, {1, false, "player 1", "Guest"}, {2, false, "player 2", "Guest"}};
    for (int32_t i = 0; i < 3; ++i) {
        // Relies on the room listing the instances in the order they were made, so that position i
        // is player i.
        CInstance* player = Active()[size_t(i)];
        EXPECT_EQ(g_RollbackGlue.playerInstances[i], player->m_id);
        EXPECT_EQ(Get(player, "player_id")->val, expected[i].id);
        EXPECT_EQ(RValue_Kind(Get(player, "player_local")), VALUE_BOOL);
        EXPECT_EQ(Get(player, "player_local")->val != 0.0, expected[i].local);
        EXPECT_EQ(Text(player, "player_name"), expected[i].name);
        EXPECT_EQ(Text(player, "player_type"), expected[i].type);
        EXPECT_EQ(Text(player, "player_avatar_url"), "");
        EXPECT_EQ(Get(player, "player_avatar_sprite")->val, g_RollbackGlue.playerInfo[i].avatarSprite);
        EXPECT_EQ(RValue_Kind(Get(player, "player_prefs")), VALUE_UNDEFINED);
        EXPECT_EQ(player->m_layerId, m_layer->m_id);
        // Pre-Create before the created flag, Create after it.
        std::vector<SeenEvent> own;
        // s_events holds the events of all three players, so this one's are picked out by id
        // before their number and order are checked.
        for (const SeenEvent& e : s_events)
            if (e.id == player->m_id) own.push_back(e);
        ASSERT_EQ(own.size(), 2u);
        EXPECT_EQ(own[0].type, EVENT_TYPE_PRE_CREATE);
        // The flags are those recorded while the event ran; the instance's present flags would
        // show it as created for both events.
        EXPECT_EQ(own[0].flags & INSTANCE_FLAG_CREATED, 0u);
        EXPECT_EQ(own[1].type, EVENT_TYPE_CREATE);
        EXPECT_NE(own[1].flags & INSTANCE_FLAG_CREATED, 0u);
    }
    EXPECT_EQ(m_consoles.Count("Creating 3 player objects in room.\n"), 1u);
}

// The advice is logged once per player, so two players give a count of 2, and the same holds for
// the message about an object index that does not exist.
TEST_F(RollbackPlayersTest, WithoutAPlayerObjectOnlyTheAdviceIsLogged) {
    Players(2);
    Rollback_CreatePlayerObjects();
    EXPECT_TRUE(Active().empty());
    EXPECT_EQ(
        m_consoles.Count("If player objects are created manually, make sure they are managed or multiplayer "
                         "may not work correctly.\n"),
        2u);
    g_RollbackGlue.playerObject = 77;
    m_consoles.Clear();
    Rollback_CreatePlayerObjects();
    EXPECT_TRUE(Active().empty());
    EXPECT_EQ(m_consoles.Count("Could not find the provided player object: 77.\n"), 2u);
}

TEST_F(RollbackPlayersTest, AnUnmanagedPlayerObjectIsReportedAndStillMade) {
    g_RollbackGlue.playerObject = m_object->m_index;
    Players(1);
    const auto error = CaptureScriptError([] { Rollback_CreatePlayerObjects(); });
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->find("Player objects must be managed when running multiplayer games."),
              std::string::npos);
    // Clears whatever the captured call left in the room, so that the one instance counted below
    // comes from the second call, where the error is only noted and creation goes on.
    m_world.m_room.DeleteActiveInstances();
    ScopedSuppressErrors quiet;
    Rollback_CreatePlayerObjects();
    EXPECT_TRUE(quiet.Raised());
    ASSERT_EQ(Active().size(), 1u);
    EXPECT_EQ(Text(Active()[0], "player_name"), "player 0");
}

TEST_F(RollbackPlayersTest, TheLayerComesFromTheDefinitionOrIsInstances) {
    g_RollbackGlue.playerObject = kManaged;
    Players(1);
    CLayer* named = Layer_Create(&m_world.m_room, 5, "Players", LayerKind_Room);
    g_RollbackGlue.playersLayerName = "players"; // letter case ignored
    EXPECT_EQ(Rollback_FindPlayersLayer(), named);
    g_RollbackGlue.playersLayerName.clear();
    EXPECT_EQ(Rollback_FindPlayersLayer(), m_layer);
    // A name that matches no layer is an error even though the room has an "Instances" layer; only
    // an empty name falls back to that one.
    g_RollbackGlue.playersLayerName = "Missing";
    const auto error = CaptureScriptError([] { Rollback_CreatePlayerObjects(); });
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->find("Could not get the layer to create players. You should pass layer name to the "
                          "rollback_define_player function or create Instances layer."),
              std::string::npos);
    ScopedSuppressErrors quiet;
    Rollback_CreatePlayerObjects();
    EXPECT_TRUE(Active().empty());
}

TEST_F(RollbackPlayersTest, TheInfoStructNamesAPlayerInRange) {
    Players(2);
    QxObjectBase* info = Rollback_BuildPlayerInfoStruct(1);
    EXPECT_EQ(Text(info, "player_name"), "player 1");
    EXPECT_EQ(Text(info, "player_type"), "Guest");
    EXPECT_EQ(Text(info, "player_user_id"), "");
    // The number and the local flag are variables of the player object only; the struct leaves
    // them out.
    EXPECT_EQ(Get(info, "player_id"), nullptr);
    EXPECT_EQ(Get(info, "player_local"), nullptr);
    // A player without a record in a sync test is a local player by number.
    g_RollbackGlue.playerInfo.erase(1);
    EXPECT_EQ(Text(Rollback_BuildPlayerInfoStruct(1), "player_name"), "local player 1");
    // Outside a sync test the fallback name is not used, so the record erased above now makes
    // player 1 an error.
    g_RollbackGlue.mode = ROLLBACK_MULTIPLAYER;
    const auto unknown = CaptureScriptError([] { Rollback_BuildPlayerInfoStruct(1); });
    ASSERT_TRUE(unknown.has_value());
    EXPECT_NE(unknown->find("Failed to get user info for player_id 1."), std::string::npos);
    // With two players the valid numbers are 0 and 1, so 2 is the first one out of range.
    const auto range = CaptureScriptError([] { Rollback_BuildPlayerInfoStruct(2); });
    ASSERT_TRUE(range.has_value());
    EXPECT_NE(range->find("Info player_id 2 is out of range."), std::string::npos);
    ScopedSuppressErrors quiet;
    QxObjectBase* empty = Rollback_BuildPlayerInfoStruct(2);
    EXPECT_EQ(Get(empty, "player_name"), nullptr);
}

TEST_F(RollbackPlayersTest, ALocalRecordHasAnAvatarSprite) {
    Rollback_AddLocalPlayerInfo(4, true);
    const RollbackPlayerInfo& info = g_RollbackGlue.playerInfo[4];
    EXPECT_EQ(info.name, "player 4");
    EXPECT_TRUE(info.guest);
    EXPECT_TRUE(info.avatarUrl.empty());
    EXPECT_TRUE(info.userId.empty());
    EXPECT_TRUE(Sprite_Exists(info.avatarSprite));
    EXPECT_EQ(Sprite_CountLive(), m_sprites + 1);
}

TEST_F(RollbackPlayersTest, TheResetEndsTheGameAndKeepsTheConfiguration) {
    RollbackGlue& glue = g_RollbackGlue;
    Players(2);
    glue.playerObject = kManaged;
    glue.playersLayerName = "Players";
    glue.definitions = {{"fire", 32}};
    // Each field starts from a value other than the one expected after the reset, so a field the
    // reset skipped would show.
    glue.created = glue.running = glue.connected = glue.leaveRequested = true;
    glue.firstStartPending = false;
    glue.currentFrame = 99;
    glue.session = std::make_unique<rollback::RollbackSession>();
    Rollback_ResetGameState();
    EXPECT_EQ(glue.session, nullptr);
    EXPECT_FALSE(glue.created || glue.running || glue.connected || glue.leaveRequested);
    EXPECT_TRUE(glue.firstStartPending);
    EXPECT_EQ(glue.mode, ROLLBACK_NONE);
    EXPECT_EQ(glue.localPlayer, -1);
    EXPECT_EQ(glue.numPlayers, 0);
    EXPECT_EQ(glue.currentFrame, 0);
    EXPECT_TRUE(glue.playerInstances.empty() && glue.playerInfo.empty());
    EXPECT_EQ(glue.playerObject, kManaged);
    EXPECT_EQ(glue.playersLayerName, "Players");
    EXPECT_EQ(glue.definitions.size(), 1u);
    EXPECT_TRUE(s_hookRemoved);
    EXPECT_EQ(m_consoles.Count("Resetting the game state\n"), 1u);
    // The definitions outlive the reset, the one in TearDown included, so they are emptied here.
    glue.definitions.clear();
}

TEST_F(RollbackPlayersTest, TheResetDeletesTheAvatarsEvenOneAPlayerStillShows) {
    g_RollbackGlue.playerObject = kManaged;
    // Game after game: each one's avatars go with its reset.
    for (int32_t game = 0; game < 3; ++game) {
        Players(2);
        ASSERT_EQ(Sprite_CountLive(), m_sprites + 2) << "game " << game;
        Rollback_CreatePlayerObjects();
        ASSERT_EQ(Active().size(), 2u);
        CInstance* shower = Active()[0];
        const int32_t avatar = g_RollbackGlue.playerInfo[0].avatarSprite;
        // The player shows its avatar when the reset comes, so the deletion is checked on a sprite
        // still in use.
        shower->m_spriteIndex = avatar;
        Rollback_ResetGameState();
        EXPECT_EQ(Sprite_CountLive(), m_sprites) << "game " << game;
        EXPECT_FALSE(Sprite_Exists(avatar));
        // The player outlives the game, naming a slot that no later sprite takes.
        EXPECT_EQ(shower->m_spriteIndex, avatar);
        // The player still holds the old index; if a new sprite were given the same one, the
        // player would start showing that image.
        const int32_t later = Sprite_AddEmpty();
        EXPECT_NE(later, avatar);
        Sprite_Delete(later);
        // The reset leaves the players in the room; without this the next game would count four
        // instances instead of two.
        m_world.m_room.DeleteActiveInstances();
    }
}

} // namespace rollback_players_test
