// The collision builtins over mixed targets (tile maps, objects, instances, arrays of them), their
// list forms and ordering, and the place and move builtins built on Collision_PlaceTarget.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Files/Background/Background_Main.h"
#include "Files/Function/Function_Collision.h"
#include "Files/Function/Function_Instance.h"
#include "Files/Function/Function_Motion.h"
#include "Files/Instance/Collision_Trees.h"
#include "Files/Room/Room_LayerOps.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Support_DS_Containers.h"
#include "Files/Value/Array.h"
#include "Files/Value/RValue.h"
#include "support/BuiltinCall.h"
#include "support/CommandWorld.h"
#include "support/ScriptErrors.h"
#include "support/ValueMakers.h"

namespace {

// A room with object 1, whose instances have 10 x 10 boxes from their positions, and a tile map of 4 x 1 cells of 16 pixels at (200, 0) whose first cell holds a tile (rectangle masks).
class CollisionBuiltinsTest : public CommandWorldTest {
protected:
    // The base SetUp runs first because the layer below is created in m_world's room.
    // Layer_InitPools comes before Layer_Create and Layer_AllocTilemapElement, which this setup
    // relies on for the tile map.
    void SetUp() override {
        CommandWorldTest::SetUp();
        Layer_InitPools();
        m_tiles = Sprite_AddEmpty();
        CSprite* tiles = Sprite_Get(m_tiles);
        // Two 16 x 16 tiles fit side by side in this 32 x 16 sprite, matching the tileset's count
        // of 2. The box edges are inclusive, so the right one is 31 and the bottom one 15.
        tiles->m_width = 32;
        tiles->m_height = 16;
        tiles->m_bboxRight = 31;
        tiles->m_bboxBottom = 15;
        tiles->m_frameCount = 1;
        tiles->m_maskKind = SPRITE_MASK_RECTANGLE;
        m_object = Object(1);
        m_tileset = new CBackground();
        m_tileset->m_tileWidth = m_tileset->m_tileHeight = 16;
        m_tileset->m_tileCount = 2;
        m_tileset->m_tileAnimationLength = 1;
        // The tileset borrows the fixture's own array here instead of a heap block, which is why
        // TearDown takes the pointer away again before deleting the tileset.
        m_tileset->m_pTiles = m_table;
        m_tileset->m_unnamed = m_tiles;
        m_tilesets = new CBackground*[1]{m_tileset};
        // With one entry in the table, 0 is the only valid tileset index.
        // AMissingTilesetIsReportedAndTheWalkGoesOn depends on that when it sets index 5.
        g_Backgrounds = BackgroundTable{1, m_tilesets};
        CLayer* layer = Layer_Create(&m_world.m_room, 0, nullptr, LayerKind_Room);
        CLayerTilemapElement* map = Layer_AllocTilemapElement();
        map->m_tilesetIndex = 0;
        map->m_x = 200;
        map->m_width = 4;
        map->m_height = 1;
        // Zeroed memory leaves cells 1 to 3 empty, so only x from 200 to 216 and y from 0 to 16
        // can be hit. The tests use x = 220, inside the second cell, as a place on the map that
        // has no tile.
        map->m_pCells = static_cast<uint32_t*>(QX_CALLOC(4 * sizeof(uint32_t)));
        map->m_pCells[0] = 1;
        m_map = map;
        m_mapId = Layer_AddElement(&m_world.m_room, layer, map);
        m_listIndex = DsList_Create();
    }
    // The global table is emptied before the tileset it pointed to is deleted, and m_pTiles is
    // cleared because m_table belongs to the fixture. The base TearDown goes last, mirroring
    // SetUp.
    void TearDown() override {
        DsList_Destroy(m_listIndex);
        g_Backgrounds = BackgroundTable{0, nullptr};
        m_tileset->m_pTiles = nullptr;
        CBackground::Delete(m_tileset);
        delete[] m_tilesets;
        CommandWorldTest::TearDown();
    }
    // An instance of object 1 with a 10 x 10 box from its position.
    CInstance* Add(float x, float y, uint32_t flags = 0) { return Make(m_object, m_nextId++, x, y, flags); }
    RValue Map() const { return Ref(REFTYPE_TILEMAP, m_mapId); }
    // An array value holding the values (the array takes its own copies).
    static RValue ArrayOf(const std::vector<RValue>& values) {
        RValue a;
        a.pArray = Array_Create();
        a.flags = 0;
        a.kind = VALUE_ARRAY;
        // Writing to the last index first gives the array its full length before the loop fills
        // it. An empty list skips this, since its last index would be -1. The caller owns the
        // returned value and must destroy it.
        if (!values.empty()) RValue_ArrayElementForWrite(&a, int32_t(values.size()) - 1);
        for (size_t i = 0; i < values.size(); ++i) Array_SetElement(&a, &values[i], nullptr, int32_t(i));
        return a;
    }
    // Turns a result into text such as "tilemap 3" so that one comparison checks both the type and
    // the index. A value that is no handle becomes its kind name in angle brackets, which keeps a
    // plain number -4 apart from the handle "instance -4".
    static std::string HandleOf(const RValue& v) {
        if ((v.kind & KIND_MASK) != VALUE_REF) return std::string("<") + RValue_KindName(&v) + ">";
        const int32_t type = RValue_RefType(&v);
        const char* kind = type == REFTYPE_INSTANCE ? "instance" : type == REFTYPE_TILEMAP ? "tilemap" : "other";
        return std::string(kind) + " " + std::to_string(RValue_RefIndex(&v));
    }
    // The text is built before the result is destroyed, so nothing in it depends on the freed
    // value. Arguments are taken by value, so a test can pass the same vector again.
    std::string Call(BuiltinFunction f, std::vector<RValue> args, CInstance* self = nullptr) {
        RValue r = CallBuiltin(f, std::move(args), self);
        std::string out = HandleOf(r);
        RValue_Destroy(&r);
        return out;
    }
    // A list that can't be found reads as empty, so a test sees a failed comparison and not a null
    // access.
    std::vector<std::string> ListContents() {
        std::vector<std::string> out;
        CDS_List* list = DsList_Find(m_listIndex);
        for (int32_t i = 0; list != nullptr && i < list->Size(); ++i) out.push_back(HandleOf(*list->GetItem(i)));
        return out;
    }
    std::string MapText() const { return "tilemap " + std::to_string(m_mapId); }

    CObject* m_object = nullptr;
    // Ids go up from 100001 in the order of the Add calls, and the expected texts rely on it: the
    // first instance of a test is 100001, the second 100002. Inserting an Add before others shifts
    // their ids.
    int32_t m_tiles = -1, m_mapId = -1, m_listIndex = -1, m_nextId = 100001;
    CLayerTilemapElement* m_map = nullptr;
    CBackground* m_tileset = nullptr;
    CBackground** m_tilesets = nullptr;
    int32_t m_table[2] = {0, 1};
};

TEST_F(CollisionBuiltinsTest, NothingMetIsTheInstanceHandleMinusFour) {
    Add(0, 0);
    // Target -3 stands for all instances. The box spans 0 to 10 on both axes, so (50, 50) misses
    // it and (5, 5) in the next check lies inside.
    EXPECT_EQ(Call(F_CollisionPoint, {Real(50), Real(50), Real(-3), Bool(false), Bool(false)}), "instance -4");
    EXPECT_EQ(Call(F_CollisionPoint, {Real(5), Real(5), Real(-3), Bool(false), Bool(false)}), "instance 100001");
}

TEST_F(CollisionBuiltinsTest, AnArrayTargetAnswersWithItsFirstHit) {
    Add(200, 0); // an instance under the tile too
    const struct {
        std::vector<RValue> target;
        std::string want;
    } cases[] = {
        {{Map(), Real(1)}, MapText()},
        {{Real(1), Map()}, "instance 100001"},
        {{Real(7), Map()}, MapText()},
        {{}, "instance -4"},
    };
    for (const auto& c : cases) {
        RValue target = ArrayOf(c.target);
        EXPECT_EQ(Call(F_CollisionRectangle, {Real(201), Real(1), Real(202), Real(2), target, Bool(false), Bool(false)}),
                  c.want);
        // The array is released only after the call, which reads it through its arguments. Each
        // case builds its own.
        RValue_Destroy(&target);
    }
}

TEST_F(CollisionBuiltinsTest, ListFormsCountEveryElementsHits) {
    Add(0, 0);
    Add(204, 0);
    Add(300, 300);
    RValue target = ArrayOf({Real(1), Map()});
    // The line at y = 5 crosses the boxes at x = 0 and x = 204 and the filled cell, but not the
    // instance at (300, 300). Object 1 therefore gives 2 hits and the map 1, 3 in all, although
    // the second instance stands on the tile.
    const double n = TakeReal(CallBuiltin(F_CollisionLineList, {Real(-10), Real(5), Real(400), Real(5), target,
                                                                Bool(false), Bool(false), Real(m_listIndex), Bool(false)}));
    RValue_Destroy(&target);
    EXPECT_EQ(n, 3.0);
    EXPECT_EQ(ListContents().size(), 3u);
}

TEST_F(CollisionBuiltinsTest, OrderedListsMeasureFromEachBuiltinsReferencePoint) {
    Add(150, 0);            // position (150, 0)
    Add(260, 0);            // (260, 0)
    RValue target = ArrayOf({Real(1), Map()});
    // The line from (290, 5) leftwards: nearest first from its first end.
    TakeReal(CallBuiltin(F_CollisionLineList, {Real(290), Real(5), Real(140), Real(5), target, Bool(false),
                                               Bool(false), Real(m_listIndex), Bool(true)}));
    // Squared distances from (290, 5): instance 100002 at (260, 0) has 900 + 25 = 925, the map at
    // (200, 0) has 8100 + 25 = 8125, and instance 100001 at (150, 0) has 19600 + 25 = 19625.
    EXPECT_EQ(ListContents(), (std::vector<std::string>{"instance 100002", MapText(), "instance 100001"}));
    // The list forms add to what the list already holds, so without this the second call would
    // leave six entries.
    DsList_Find(m_listIndex)->Clear();
    // The rectangle (140, 0)-(170, 10) has its centre at (155, 5): the tile map counts from (200, 0).
    TakeReal(CallBuiltin(F_CollisionRectangleList, {Real(140), Real(0), Real(300), Real(10), target, Bool(false),
                                                    Bool(false), Real(m_listIndex), Bool(true)}));
    RValue_Destroy(&target);
    // The rectangle passed spans x from 140 to 300 and y from 0 to 10, so its centre is (220, 5).
    // The squared distances are 425 for the map, 1625 for instance 100002 and 4925 for instance
    // 100001. Either corner as the reference point would put an instance first.
    EXPECT_EQ(ListContents(), (std::vector<std::string>{MapText(), "instance 100002", "instance 100001"}));
}

TEST_F(CollisionBuiltinsTest, NotmeCountsOnlyForAnInstanceSelf) {
    CInstance* self = Add(0, 0);
    // The last argument is the flag that leaves out self. Self is the only instance at the point,
    // so excluding it gives no hit, while a null self leaves nothing to exclude and the same
    // arguments find it.
    const std::vector<RValue> args = {Real(5), Real(5), Real(-3), Bool(false), Bool(true)};
    EXPECT_EQ(Call(F_CollisionPoint, args, self), "instance -4");
    EXPECT_EQ(Call(F_CollisionPoint, args, nullptr), "instance 100001");
}

TEST_F(CollisionBuiltinsTest, AHandleOfAnotherTypeIsReportedThenUsedAsANumber) {
    Add(0, 0);
    const struct {
        BuiltinFunction f;
        std::vector<RValue> args;
        const char* message;
    } cases[] = {
        {F_CollisionPoint, {Real(5), Real(5), Ref(REFTYPE_SPRITE, 1), Bool(false), Bool(false)},
         "collision_point being called with handle that isn't a tilemap, instance or object 16777217\n"},
        {F_CollisionLine, {Real(0), Real(5), Real(9), Real(5), Ref(REFTYPE_SPRITE, 1), Bool(false), Bool(false)},
         "collision_line being called with handle that isn't a tilemap, instance or object 16777217\n"},
        {F_CollisionCircle, {Real(5), Real(5), Real(2), Ref(REFTYPE_SPRITE, 1), Bool(false), Bool(false)},
         "Collision test being called with handle that isn't a tilemap, instance or object 16777217\n"},
        {F_PlaceMeeting, {Real(0), Real(0), Ref(REFTYPE_SPRITE, 1)},
         "Collision test being called with handle that isn't a tilemap, instance or object 16777217\n"},
    };
    // Added second, the mover is 100002, and it stands clear of the tested shapes so that it can't
    // be the hit itself. place_meeting needs it as self, and trying it at (0, 0) puts it on
    // instance 100001.
    CInstance* mover = Add(100, 100);
    for (const auto& c : cases) {
        // Each case runs twice: here for the text of the error, then with errors suppressed for
        // the value the builtin still returns.
        EXPECT_EQ(CaptureScriptError([&] { Call(c.f, c.args, mover); }), std::string(c.message));
        ScopedSuppressErrors suppressed;
        // Used as object 1 afterwards.
        const std::string got = Call(c.f, c.args, mover);
        // The collision builtins answer with a handle and place_meeting with a number, so both
        // texts are accepted.
        EXPECT_TRUE(got == "instance 100001" || got == "<number>") << got;
    }
}

TEST_F(CollisionBuiltinsTest, AMissingTilesetIsReportedAndTheWalkGoesOn) {
    Add(200, 0);
    // Index 5 is outside the table of one tileset. The map stands first in the target array, so
    // its failure comes before the instance is looked at.
    m_map->m_tilesetIndex = 5;
    RValue target = ArrayOf({Map(), Real(1)});
    EXPECT_EQ(CaptureScriptError([&] {
                  Call(F_CollisionPoint, {Real(201), Real(1), target, Bool(false), Bool(false)});
              }),
              std::string("Tilemap_PointPlace() - could not find tileset for this map"));
    {
        ScopedSuppressErrors suppressed;
        // Once the error is suppressed, the failed map counts as no hit and the walk reaches
        // object 1, whose instance covers (201, 1).
        EXPECT_EQ(Call(F_CollisionPoint, {Real(201), Real(1), target, Bool(false), Bool(false)}), "instance 100001");
    }
    RValue_Destroy(&target);
}

TEST_F(CollisionBuiltinsTest, TheInstanceBuiltinsTestTileMapsThroughTheInstalledCalls) {
    // The table of calls is global, so it is saved here and put back at the end to keep the
    // installed calls out of other tests. EXPECT checks don't leave the function, so a failed one
    // still reaches the restore.
    const InstanceTilemapCalls saved = g_InstanceTilemapCalls;
    Collision_InstallTilemapCalls();
    CInstance* self = Add(0, 100);
    EXPECT_EQ(Call(F_InstancePosition, {Real(201), Real(1), Map()}, self), MapText());
    EXPECT_EQ(Call(F_InstancePosition, {Real(220), Real(1), Map()}, self), "instance -4") << "an empty cell";
    // At x = 195 the 10 wide box reaches 205 and overlaps the filled cell, which starts at 200. At
    // x = 217 it spans 217 to 227, wholly within the empty second cell.
    EXPECT_EQ(Call(F_InstancePlace, {Real(195), Real(0), Map()}, self), MapText());
    EXPECT_EQ(Call(F_InstancePlace, {Real(217), Real(0), Map()}, self), "instance -4");
    // instance_place tries the given position only for the test, so self must be back at (0, 100)
    // afterwards.
    EXPECT_EQ(self->m_x, 0.0f);
    EXPECT_EQ(self->m_y, 100.0f);
    g_InstanceTilemapCalls = saved;
}

TEST_F(CollisionBuiltinsTest, AMissingListEndsTheListFormWithoutResult) {
    ScopedSuppressErrors suppressed;
    // No list has the index 999. The result is then undefined, not a count of 0, and the error
    // must have been raised as well.
    EXPECT_EQ(Call(F_CollisionPointList, {Real(0), Real(0), Real(-3), Bool(false), Bool(false), Real(999), Bool(false)}),
              "<undefined>");
    EXPECT_TRUE(suppressed.Raised());
}

TEST_F(CollisionBuiltinsTest, PlaceMeetingReadsSelfAndOther) {
    CInstance* self = Add(0, 0);
    CInstance* other = Add(50, 50);
    // The builtin is called directly because this test needs an other instance and must look at
    // the argument array afterwards. Target -2 means other: self tried at (45, 45) covers 45 to 55
    // and overlaps other's box from 50 to 60.
    std::vector<RValue> args = {Real(45), Real(45), Real(-2)};
    RValue result;
    RValue_SetUndefined(&result);
    F_PlaceMeeting(result, self, other, 3, args.data());
    EXPECT_EQ(result.val, 1.0);
    EXPECT_EQ(args[2].val, 100002.0) << "the argument takes other's id";
    // The arguments are rebuilt because the first call replaced the target slot with an id. Target
    // -1 means self.
    args = {Real(45), Real(45), Real(-1)};
    F_PlaceMeeting(result, self, other, 3, args.data());
    EXPECT_EQ(result.val, 0.0) << "self never meets itself";
    EXPECT_EQ(args[2].val, 100001.0);
}

TEST_F(CollisionBuiltinsTest, PlaceEmptyWithTwoOrThreeArguments) {
    CInstance* self = Add(0, 0);
    Add(50, 50);
    const RValue none = Real(7); // an object without instances
    // The result is 1 for a free place. At (45, 45) self overlaps the instance at (50, 50), so the
    // place is taken, while object 7 in the next check has nothing that could take it.
    EXPECT_EQ(TakeReal(CallBuiltin(F_PlaceEmpty, {Real(45), Real(45)}, self)), 0.0);
    EXPECT_EQ(TakeReal(CallBuiltin(F_PlaceEmpty, {Real(45), Real(45), none}, self)), 1.0);
    std::vector<RValue> two = {Real(45), Real(45), none};
    RValue result;
    RValue_SetUndefined(&result);
    // The array holds three values but the count says 2. Reading the third anyway would test
    // against object 7 and give 1.
    F_PlaceEmpty(result, self, nullptr, 2, two.data());
    EXPECT_EQ(result.val, 0.0) << "with two arguments any object is ignored";
    EXPECT_EQ(TakeReal(CallBuiltin(F_PlaceEmpty, {Real(200), Real(0), Map()}, self)), 0.0) << "tile maps count";
    // The box from 220 to 230 touches only the empty second cell, so being within the map's area
    // is not enough to make a place occupied.
    EXPECT_EQ(TakeReal(CallBuiltin(F_PlaceEmpty, {Real(220), Real(0), Map()}, self)), 1.0);
}

TEST_F(CollisionBuiltinsTest, PlaceSnapped) {
    CInstance* self = Add(32, 48.0005f);
    const struct {
        double h, v, want;
    } cases[] = {{0, 0, 1}, {-5, -5, 1}, {16, 16, 1}, {16, 0, 1}, {0, 32, 0}, {10, 0, 0}, {16, 48, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(TakeReal(CallBuiltin(F_PlaceSnapped, {Real(c.h), Real(c.v)}, self)), c.want) << c.h << ", " << c.v;
}

// move_and_collide's results as handle texts.
std::vector<std::string> Texts(RValue result) {
    std::vector<std::string> out;
    if ((result.kind & KIND_MASK) != VALUE_ARRAY) {
        out.push_back("<not an array>");
    } else {
        for (int32_t i = 0; i < Array_GetLength(result.pArray); ++i) {
            const RValue* v = Array_GetElement(result.pArray, i);
            out.push_back(std::to_string(RValue_RefType(v)) + ":" + std::to_string(RValue_RefIndex(v)));
        }
    }
    RValue_Destroy(&result);
    return out;
}

TEST_F(CollisionBuiltinsTest, MoveAndCollideSlidesAlongAWall) {
    CInstance* self = Add(0, 0);
    CInstance* wall = Add(38, -100);
    wall->m_imageYScale = 30; // [38, 48] x [-100, 200]
    // The scale was written straight into the field, so the box has to be computed again before
    // the wall has its new height.
    wall->ComputeBoundingBox(true);
    // Steps of 15: to 15; 30 meets the wall, so the step turns 45 degrees; from there the straight
    // step, both 45-degree turns and both turns of the second try all meet the wall: it ends.
    const auto met = Texts(CallBuiltin(F_MoveAndCollide, {Real(60), Real(0), Real(1)}, self));
    EXPECT_EQ(met, std::vector<std::string>{std::to_string(REFTYPE_INSTANCE) + ":100002"}) << "listed once";
    // 0.70710677 is the cosine of 45 degrees, so the turned step moves about 10.607 on each axis.
    // Self ends near x = 25.607 with its right edge near 35.607, short of the wall at 38. A
    // further straight step would take that edge to about 50.6.
    const float slide = 15.0f * 0.70710677f;
    EXPECT_NEAR(self->m_x, 15.0f + slide, 1e-3);
    EXPECT_NEAR(self->m_y, -slide, 1e-3);
}

TEST_F(CollisionBuiltinsTest, MoveAndCollideEdges) {
    CInstance* self = Add(0, 0);
    Add(0, 0); // self starts inside this one
    // Starting in an overlap gives an empty array and no movement, even though an instance of the
    // target is being touched.
    EXPECT_EQ(Texts(CallBuiltin(F_MoveAndCollide, {Real(10), Real(0), Real(1)}, self)), std::vector<std::string>{});
    EXPECT_EQ(self->m_x, 0.0f);
    const struct {
        std::vector<RValue> args;
        float wantX, wantY;
        const char* what;
    } cases[] = {
        {{Real(0), Real(0), Real(7)}, 0, 0, "no move asked"},
        {{Real(10), Real(0), Real(7), Real(0)}, 0, 0, "iterations 0"},
        {{Real(10), Real(0), Real(7), Real(-2)}, 0, 0, "iterations below 0"},
        {{Real(10), Real(0), Real(-4)}, 0, 0, "noone ends it"},
        {{Real(10), Real(5), Real(7), Real(4), Real(0), Real(0), Real(0), Real(-1)}, 0, 5, "max x move 0"},
        {{Real(10), Real(0), Real(7)}, 10, 0, "three arguments"},
    };
    for (const auto& c : cases) {
        // The cases share one instance, so each has to start again from the origin.
        self->SetPosition(0, 0);
        const auto met = Texts(CallBuiltin(F_MoveAndCollide, c.args, self));
        EXPECT_TRUE(met.empty()) << c.what;
        EXPECT_FLOAT_EQ(self->m_x, c.wantX) << c.what;
        EXPECT_FLOAT_EQ(self->m_y, c.wantY) << c.what;
    }
    EXPECT_EQ(CaptureScriptError([&] { Texts(CallBuiltin(F_MoveAndCollide, {Real(1), Real(1), Real(7)}, nullptr)); }),
              std::string("Error:: move_and_collide::current self is not an instance"));
}

TEST_F(CollisionBuiltinsTest, MoveRandomSnapsAndGivesUp) {
    CInstance* self = Add(0, 0);
    self->m_instanceFlags &= ~INSTANCE_FLAG_SOLID;
    // The position is random, so the call is repeated to check several results. Each must be a
    // multiple of 32 with the 10 wide box still inside the 640 wide room, which makes 608 the
    // largest x possible.
    for (int32_t i = 0; i < 20; ++i) {
        Call(F_MoveRandom, {Real(32), Real(32)}, self);
        EXPECT_EQ(std::fmod(self->m_x, 32.0f), 0.0f);
        EXPECT_EQ(std::fmod(self->m_y, 32.0f), 0.0f);
        EXPECT_GE(self->m_x, 0.0f);
        EXPECT_LE(self->m_x, 640.0f - 10.0f);
    }
    // A solid instance over the whole room: every try is occupied.
    CInstance* floor = Add(-10, -10, INSTANCE_FLAG_SOLID);
    // A scale of 100 makes the 10 x 10 box 1000 x 1000, from -10 to 990 on both axes.
    floor->m_imageXScale = floor->m_imageYScale = 100;
    floor->ComputeBoundingBox(true);
    // The start (3, 4) is an unlikely random result, so finding it unchanged shows that the call
    // gave up without moving self.
    self->SetPosition(3, 4);
    Call(F_MoveRandom, {Real(0), Real(0)}, self);
    EXPECT_EQ(self->m_x, 3.0f);
    EXPECT_EQ(self->m_y, 4.0f);
}

} // namespace
