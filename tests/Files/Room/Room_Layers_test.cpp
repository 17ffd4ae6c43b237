// Layer and element records: the pools they come from, the per-step advance, the script setters, the
// collector proxy, the release of a layer and the copy of an effect description.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "../Instance/CollectorFixture.h"
#include "Files/Background/Background_Main.h"
#include "Files/Code/GameImage.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_LayerOps.h"
#include "Files/Sequence/Sequence_Instance.h"
#include "Files/Sequence/Sequence_Main.h"
#include "Files/Sequence/Sequence_Manager.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Value/CScriptRef.h"
#include "Files/Value/Code_String.h"
#include "Platform/Timing.h"
#include "support/InstanceWorld.h"
#include "support/ScriptErrors.h"
#include "support/SequenceTracks.h"
#include "support/ValueMakers.h"

namespace {

// ---- Pools ----

TEST(LayerPools, AnEmptyPoolAllocatesOneThenTwoFourEight) {
    // Pool 0 holds the layers and the pools from 1 up hold one element kind each, so the bound is
    // inclusive. Freeing the pools at the top of the loop sets the refill size back to 1, which
    // the steps below count from.
    for (int32_t pool = 0; pool <= LAYER_ELEMENT_KIND_COUNT; ++pool) {
        SCOPED_TRACE(pool);
        Layer_FreePools();
        std::vector<void*> taken;
        // (records taken so far -> allocated, free) after each take.
        struct Step {
            int32_t allocated, freeCount, refill;
        };
        // The refill column is the size of the next batch, which doubles when an empty pool is
        // asked for a record. Take 1 allocates 1 and uses it; take 2 allocates 2 and leaves 1
        // free, so 3 are allocated; take 4 adds 4 for 7 with 3 free; take 8 adds 8 for 15 with 7
        // free. The takes between are served from free records.
        const Step steps[] = {{1, 0, 2}, {3, 1, 4}, {3, 0, 4}, {7, 3, 8}, {7, 2, 8}, {7, 1, 8}, {7, 0, 8}, {15, 7, 16}};
        for (const Step& s : steps) {
            taken.push_back(pool == 0 ? static_cast<void*>(Layer_AllocLayer()) : Layer_AllocElement(pool));
            const LayerPoolStats stats = Layer_GetPoolStats(pool);
            EXPECT_EQ(stats.allocated, s.allocated);
            EXPECT_EQ(stats.freeCount, s.freeCount);
            EXPECT_EQ(stats.refill, s.refill);
        }
        for (void* record : taken) {
            if (pool == 0) {
                Layer_FreeLayer(static_cast<CLayer*>(record));
            } else {
                Layer_FreeElement(static_cast<CLayerElement*>(record));
            }
        }
        // The 7 records still free and the 8 returned ones make 15: giving a record back keeps its
        // memory in the pool for the next take.
        EXPECT_EQ(Layer_GetPoolStats(pool).freeCount, 15);
    }
    Layer_FreePools();
}

TEST(LayerPools, AReturnedRecordHasItsKindsDefaults) {
    CLayerSpriteElement* sprite = Layer_AllocSpriteElement();
    EXPECT_EQ(sprite->m_type, LayerElementKind_Sprite);
    sprite->m_id = 12;
    sprite->m_spriteIndex = 3;
    sprite->m_xscale = 5.0f;
    sprite->m_blend = 7;
    sprite->m_pClipRect = static_cast<float*>(MemoryManager::Alloc(16, __FILE__, __LINE__, true));
    Layer_FreeElement(sprite);
    CLayerSpriteElement* again = Layer_AllocSpriteElement();
    EXPECT_EQ(again, sprite); // the pool is a stack
    EXPECT_EQ(again->m_type, LayerElementKind_Sprite);
    EXPECT_EQ(again->m_id, -1);
    EXPECT_EQ(again->m_spriteIndex, -1);
    EXPECT_EQ(again->m_xscale, 1.0f);
    // A sprite element starts with all 32 bits of the blend set, whereas the text element below
    // starts with the low 24 bits only.
    EXPECT_EQ(again->m_blend, 0xFFFFFFFFu);
    EXPECT_EQ(again->m_pClipRect, nullptr);
    Layer_FreeElement(again);

    CLayerTextElement* text = Layer_AllocTextElement();
    text->m_pText = QxStrDup("owned");
    text->m_frameWidth = 10.0f;
    Layer_FreeElement(text);
    text = Layer_AllocTextElement();
    EXPECT_EQ(text->m_pText, nullptr);
    EXPECT_EQ(text->m_frameWidth, -1.0f);
    EXPECT_EQ(text->m_blend, 0xFFFFFFu);
    Layer_FreeElement(text);

    CLayer* layer = Layer_AllocLayer();
    EXPECT_EQ(layer->m_id, -1);
    EXPECT_TRUE(layer->m_visible);
    EXPECT_EQ(layer->m_kind, LayerKind_Room);
    // A layer without a script stores the real number -1 rather than an undefined value, while its
    // effect does start undefined.
    EXPECT_EQ(layer->m_beginScript.kind, VALUE_REAL);
    EXPECT_EQ(layer->m_beginScript.val, -1.0);
    EXPECT_EQ(layer->m_effect.kind, VALUE_UNDEFINED);
    EXPECT_EQ(layer->m_shaderID, -1);
    layer->m_pName = QxStrDup("Backgrounds");
    layer->m_depth = 400;
    RValue text2 = Str("kept");
    layer->m_beginScript = text2; // the layer now holds the string's reference
    Layer_FreeLayer(layer);
    layer = Layer_AllocLayer();
    EXPECT_EQ(layer->m_pName, nullptr);
    EXPECT_EQ(layer->m_depth, 0);
    EXPECT_EQ(layer->m_beginScript.kind, VALUE_REAL);
    Layer_FreeLayer(layer);
}

// ---- The per-step advance ----

class LayerAdvanceTest : public ::testing::Test {
protected:
    // Speeds in frames per second are divided by the game speed, so it is fixed at 60 once the old
    // value is saved: 30 frames a second then give 0.5 per step. The sprite's 4 frames are the
    // count the background cases wrap by.
    void SetUp() override {
        m_savedFps = g_GameSpeed.fps.load();
        GameSpeed_SetFPS(60.0);
        const int32_t added = Sprite_AddEmpty();
        CSprite* sprite = Sprite_Get(added);
        sprite->m_frameCount = 4;
        sprite->m_playbackSpeed = 1.0f;
        sprite->m_playbackSpeedType = PLAYBACK_SPEED_PER_GAME_FRAME;
        m_sprite = added;
    }
    void TearDown() override {
        Sprite_FreeAll();
        GameSpeed_SetFPS(m_savedFps);
    }
    // The element comes from a pool but its background data is made with new; the tests never
    // delete the data, so it leaves with the element when the layers are cleared. speedType 1 adds
    // the speed to the index as it stands, and 0 treats it as frames per second.
    CLayerBackgroundElement* AddBackground(CLayer* layer, float index, float speed, int32_t speedType) {
        CLayerBackgroundElement* e = Layer_AllocBackgroundElement();
        e->m_pBackground = new BackgroundLayerData();
        e->m_pBackground->spriteIndex = m_sprite;
        e->m_pBackground->imageIndex = index;
        e->m_pBackground->imageSpeed = speed;
        e->m_pBackground->speedType = speedType;
        Layer_AddElement(&m_world.m_room, layer, e);
        return e;
    }
    InstanceWorld m_world;
    int32_t m_sprite = -1;
    double m_savedFps = 0.0;
};

// A step adds the speed and then corrects the index by the 4 frames: 3.5 + 0.5 = 4.0 becomes 0.0,
// and 0.0 - 0.5 becomes 3.5. With a speed of 9 the first step gives 9 - 4 = 5 and the second 14 -
// 4 = 10, so an index past the frame count can result.
TEST_F(LayerAdvanceTest, BackgroundsAnimateAndWrapOnceByTheFrameCount) {
    struct Case {
        float start, speed;
        int32_t speedType;
        std::vector<float> after; // image index after each step
    };
    const Case cases[] = {
        {2.0f, 0.5f, 1, {2.5f, 3.0f, 3.5f, 0.0f}},
        {0.5f, -0.5f, 1, {0.0f, 3.5f, 3.0f}},
        {3.0f, 30.0f, 0, {3.5f, 0.0f}}, // frames per second at 60 frames per second
        {0.0f, 9.0f, 1, {5.0f, 10.0f}}, // one wrap per step, however far
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        CLayer* layer = Layer_Create(&m_world.m_room, 0, nullptr, LayerKind_Room);
        CLayerBackgroundElement* e = AddBackground(layer, c.start, c.speed, c.speedType);
        for (float expected : c.after) {
            m_world.m_room.UpdateLayers();
            EXPECT_FLOAT_EQ(e->m_pBackground->imageIndex, expected);
        }
        m_world.m_room.ClearLayers();
    }
}

// The element list is walked from the front, and a deactivated instance ends the walk, so the
// background behind it keeps its frame. Scrolling does not depend on that walk.
TEST_F(LayerAdvanceTest, ADeactivatedInstanceStopsTheWalkYetTheLayerScrolls) {
    CRoom& room = m_world.m_room;
    CLayer* layer = Layer_Create(&room, 0, nullptr, LayerKind_Room);
    layer->m_hspeed = 2.0f;
    layer->m_vspeed = -1.5f;
    CLayerBackgroundElement* background = AddBackground(layer, 1.0f, 1.0f, 1);
    CInstance* instance = m_world.AddInstance(nullptr, 100001, 0, false, false); // on no layer yet
    // The instance is added after the background and still lands in front of it. The case needs
    // that order: behind the background, the instance would stop the walk too late to show.
    Layer_AddInstance(&room, layer, instance, 0);
    ASSERT_EQ(layer->m_pElementFirst->m_type, LayerElementKind_Instance); // instances lead
    room.UpdateLayers();
    EXPECT_EQ(background->m_pBackground->imageIndex, 2.0f);

    instance->m_instanceFlags |= INSTANCE_FLAG_DEACTIVATED;
    room.UpdateLayers();
    EXPECT_EQ(background->m_pBackground->imageIndex, 2.0f);
    // Both steps have scrolled the layer, 2 x 2.0 = 4.0 and 2 x -1.5 = -3.0, though the second one
    // left the background at frame 2.
    EXPECT_EQ(layer->m_xoffset, 4.0f);
    EXPECT_EQ(layer->m_yoffset, -3.0f);
}

TEST_F(LayerAdvanceTest, ASpriteElementQueuesTheMessagesItsSequencesHeadPassesOnce) {
    // Half a frame a step (30 frames a second at 60): heads 0.2, 0.7, 1.2, 1.7 pass the message at 1
    // in the second step only, also where a ping-pong search takes a short step for a bounce. The
    // sequences advance the head through the call installed at start-up; without it the head stands.
    ASSERT_EQ(g_LayerElementCalls.advanceSequenceSprite, &SequenceSprite_AdvanceElement);
    CLayer* layer = Layer_Create(&m_world.m_room, 0, "Assets", LayerKind_Room);
    for (int32_t mode : {SEQUENCE_PLAYBACK_LOOP, SEQUENCE_PLAYBACK_PING_PONG}) {
        auto* sequence = new CSequence();
        sequence->m_length = 4.0f;
        sequence->m_playbackMode = mode;
        sequence->m_playbackSpeed = 30.0f;
        AddMessageKey(sequence, 1.0f, {"passed"});
        CSprite* sprite = Sprite_Get(m_sprite);
        sprite->m_playbackSpeed = 30.0f;
        sprite->m_playbackSpeedType = PLAYBACK_SPEED_PER_SECOND;
        sprite->m_pSequence = sequence;
        CLayerSpriteElement* e = Layer_AllocSpriteElement();
        e->m_spriteIndex = m_sprite;
        e->m_imageSpeed = 1.0f;
        Layer_AddElement(&m_world.m_room, layer, e);
        e->m_sequencePosition = 0.2f;
        SpriteMessages_ClearPending();
        for (int32_t i = 0; i < 3; ++i) m_world.m_room.UpdateLayers();
        const SequenceQueue<SequenceMessageEntry>& queued = g_SequenceManager.m_spriteMessages;
        ASSERT_EQ(queued.count, 1) << mode;
        EXPECT_EQ(queued.items[0].id, e->m_id) << mode;
        EXPECT_EQ(queued.items[0].keyframe->m_frame, 1.0f) << mode;
        SpriteMessages_ClearPending();
        // The whole table of calls is copied and put back before the check that follows, so that
        // later updates find the installed call again even if the check fails.
        const LayerElementCalls installed = g_LayerElementCalls;
        g_LayerElementCalls.advanceSequenceSprite = nullptr;
        const float head = e->m_sequencePosition;
        m_world.m_room.UpdateLayers();
        g_LayerElementCalls = installed;
        EXPECT_EQ(e->m_sequencePosition, head) << mode;
        Layer_RemoveElement(&m_world.m_room, layer, e, false);
    }
}

TEST_F(LayerAdvanceTest, TileMapsAnimateByTheirTileSetAndAnEmptyAnimationLeavesTheFrame) {
    CBackground animated, noTime, noFrames;
    animated.m_tileAnimationLength = 4;
    // Integer division gives 33333 microseconds, slightly under two steps of 16666.7, so the frame
    // moves by a little more than 0.5 and the results are compared within a tolerance.
    animated.m_tileAnimationFrameTime = 1000000 / 30; // two game frames per tile frame at 60 fps
    noTime.m_tileAnimationLength = 4;
    noFrames.m_tileAnimationFrameTime = 1000;
    CBackground* slots[] = {&animated, &noTime, &noFrames};
    // The table points at objects and an array on this function's stack, so it is emptied again at
    // the end, before they go.
    g_Backgrounds = {3, slots};
    struct Case {
        int32_t tileset;
        float start, after;
    };
    // Tile set 0 goes from 3.75 to 4.25 and wraps by its 4 frames to 0.25. Tile set 1 is given a
    // length but no frame time, 2 a frame time but no length, and 5 lies past the three slots;
    // these leave the frame alone.
    const Case cases[] = {{0, 0.0f, 0.5f}, {0, 3.75f, 0.25f}, {1, 1.0f, 1.0f}, {2, 1.0f, 1.0f}, {5, 1.0f, 1.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tileset);
        CLayer* layer = Layer_Create(&m_world.m_room, 0, nullptr, LayerKind_Room);
        CLayerTilemapElement* map = Layer_AllocTilemapElement();
        map->m_tilesetIndex = c.tileset;
        map->m_animationFrame = c.start;
        Layer_AddElement(&m_world.m_room, layer, map);
        m_world.m_room.UpdateLayers();
        EXPECT_NEAR(map->m_animationFrame, c.after, 1e-4);
        EXPECT_FALSE(std::isnan(map->m_animationFrame));
        m_world.m_room.ClearLayers();
    }
    g_Backgrounds = {0, nullptr};
}

TEST(SpriteFrameCount, MissingSpritesHaveNoFrames) {
    EXPECT_EQ(Sprite_GetFrameCount(-1), 0);
    EXPECT_EQ(Sprite_GetFrameCount(0), 0);
    const int32_t added = Sprite_AddEmpty();
    CSprite* sprite = Sprite_Get(added);
    sprite->m_frameCount = 6;
    const int32_t index = added;
    EXPECT_EQ(Sprite_GetFrameCount(index), 6);
    Sprite_FreeAll();
}

// ---- Effect descriptions ----

TEST(LayerEffectDescription, TheCopyIsDeep) {
    auto* source = new LayerEffectInfo();
    source->name = QxStrDup("_filter_tintfilter");
    source->singleLayerOnly = true;
    source->paramCount = 3;
    source->params = new LayerEffectParam[3];
    const float floats[] = {0.25f, 0.5f};
    // A parameter is a name, a type, a count and a block of values, and the type decides how the
    // block is read: here type 1 holds floats, 3 a one-byte flag and 4 an array of string
    // pointers. Two floats take 8 bytes.
    source->params[0] = {QxStrDup("g_Tint"), 1, 2, MemoryManager::Alloc(8, __FILE__, __LINE__, true)};
    memcpy(source->params[0].values, floats, 8);
    source->params[1] = {QxStrDup("g_On"), 3, 1, MemoryManager::Alloc(1, __FILE__, __LINE__, true)};
    *static_cast<uint8_t*>(source->params[1].values) = 1;
    // A string parameter has two levels to copy, the pointer array and the strings themselves;
    // copying the array alone would leave both records freeing the same text.
    char** texts = static_cast<char**>(MemoryManager::Alloc(2 * sizeof(char*), __FILE__, __LINE__, true));
    texts[0] = QxStrDup("noise");
    texts[1] = QxStrDup("grain");
    source->params[2] = {QxStrDup("g_Texture"), 4, 2, texts};

    LayerEffectInfo copy;
    Layer_CopyEffectDescription(&copy, source);
    Layer_FreeEffectDescription(source); // the copy owns everything it holds
    EXPECT_STREQ(copy.name, "_filter_tintfilter");
    EXPECT_TRUE(copy.singleLayerOnly);
    ASSERT_EQ(copy.paramCount, 3);
    EXPECT_STREQ(copy.params[0].name, "g_Tint");
    EXPECT_EQ(copy.params[0].count, 2);
    EXPECT_EQ(static_cast<float*>(copy.params[0].values)[1], 0.5f);
    EXPECT_EQ(*static_cast<uint8_t*>(copy.params[1].values), 1);
    EXPECT_STREQ(static_cast<char**>(copy.params[2].values)[1], "grain");
    // The copy's parts are freed the way a layer frees its description.
    auto* owned = new LayerEffectInfo(copy);
    // The heap record took over the pointers of copy, so this call ends the life of those parts
    // for both; copy is neither read nor freed afterwards.
    Layer_FreeEffectDescription(owned);
}

// ---- Script setters and the collector proxy ----

struct ScriptValueCase {
    const char* name;
    RValue value;
    bool accepted;
};

TEST(LayerScripts, NumbersAndScriptReferencesAreAcceptedAndOtherKindsRaise) {
    const ScriptValueCase cases[] = {
        {"real", Real(3.0), true},
        {"int32", Int32(2), true},
        {"int64", Int64(7), true},
        {"bool", Bool(true), true},
        {"script reference", Ref(REFTYPE_SCRIPT, 4), true},
        {"sprite reference", Ref(0x1000001, 4), false},
        {"undefined", Undefined(), false},
        {"string", Str("scr_begin"), false},
    };
    for (const ScriptValueCase& c : cases) {
        SCOPED_TRACE(c.name);
        CLayer* layer = Layer_AllocLayer();
        for (bool begin : {true, false}) {
            auto error = CaptureScriptError([&] {
                if (begin) {
                    layer->SetBeginScript(&c.value);
                } else {
                    layer->SetEndScript(&c.value);
                }
            });
            if (c.accepted) {
                EXPECT_FALSE(error.has_value());
                const RValue& stored = begin ? layer->m_beginScript : layer->m_endScript;
                EXPECT_EQ(stored.kind, c.value.kind);
                EXPECT_EQ(stored.v64, c.value.v64);
            } else {
                ASSERT_TRUE(error.has_value());
                EXPECT_NE(error->find(begin ? "layer_script_begin :: invalid script reference"
                                            : "layer_script_end :: invalid script reference"),
                          std::string::npos)
                    << *error;
            }
        }
        // An ignored error stores the value anyway.
        {
            // With errors suppressed the raise returns to the setter, which goes on to the store,
            // so a refused string or sprite reference ends up in the layer too.
            ScopedSuppressErrors quiet;
            layer->SetBeginScript(&c.value);
            EXPECT_EQ(quiet.Raised(), !c.accepted);
        }
        EXPECT_EQ(layer->m_beginScript.kind, c.value.kind);
        EXPECT_EQ(layer->m_pGCProxy, nullptr); // no object value, no proxy
        Layer_FreeLayer(layer);
        RValue copy = c.value;
        RValue_Destroy(&copy);
    }
}

using collector_test::CollectorTest;

TEST_F(CollectorTest, ALayersMethodSurvivesCollectionsThroughItsProxyUntilTheLayerIsFreed) {
    CLayer* layer = Layer_AllocLayer();
    // The layer's name will point into the installed game image instead of at a string of its own.
    // Freeing the layer must tell the two apart, since this array is on the stack; the later
    // memcmp checks that its text is untouched.
    uint8_t image[64] = {};
    memcpy(image, "Instances", 10);
    GameData_SetImage(image, sizeof(image));
    layer->m_pName = reinterpret_cast<const char*>(image);

    auto* method = new CScriptRef(0, VALUE_UNSET);
    AliveWatch watch(method);
    RValue value = ObjectValue(method);
    layer->SetBeginScript(&value);
    // The first object value creates the proxy, through which the collector reaches the method:
    // the layer itself is a pooled record and not a collected object.
    ASSERT_NE(layer->m_pGCProxy, nullptr);
    Layer_GCProxy* proxy = layer->m_pGCProxy;
    EXPECT_EQ(proxy->m_objectKind, 7);
    EXPECT_EQ(proxy->m_pLayer, layer);
    AliveWatch proxyWatch(proxy);
    GC_Collect(4);
    EXPECT_TRUE(watch.Alive());
    EXPECT_TRUE(proxyWatch.Alive());
    RValue number = Real(2.0);
    layer->SetEndScript(&number); // a number keeps the one proxy
    EXPECT_EQ(layer->m_pGCProxy, proxy);

    // Free is called here rather than Layer_FreeLayer, so that the fields can be read before the
    // record returns to the pool. It clears the proxy and the scripts, and the next collection
    // then finds neither the method nor the proxy reachable.
    layer->Free();
    EXPECT_EQ(layer->m_pGCProxy, nullptr);
    EXPECT_EQ(layer->m_beginScript.kind, VALUE_REAL);
    EXPECT_EQ(std::memcmp(image, "Instances", 10), 0);
    GC_Collect(4);
    EXPECT_FALSE(watch.Alive());
    EXPECT_FALSE(proxyWatch.Alive());
    Layer_FreeLayer(layer);
    GameData_SetImage(nullptr, 0);
}

} // namespace
