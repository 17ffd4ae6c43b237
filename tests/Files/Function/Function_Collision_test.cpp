// The collision builtins' hand-over of gathered hits to a script's ds_list.
#include <gtest/gtest.h>

#include <vector>

#include "Files/Function/Function_Collision.h"
#include "Files/Room/Room_LayerOps.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Support/Support_DS_Containers.h"
#include "Files/Value/RValue.h"
#include "support/InstanceWorld.h"
#include "support/ValueMakers.h"

namespace function_collision_test {

namespace {

// Wraps an instance as a raw pointer value, the form in which gathered instance hits are handed
// over here, whereas tile maps come as handles. A null pointer is allowed and stands for a missing
// instance.
RValue Ptr(CInstance* instance) {
    RValue v;
    v.ptr = instance;
    v.flags = 0;
    v.kind = VALUE_PTR;
    return v;
}

struct Got {
    int32_t type, index;
    bool operator==(const Got&) const = default;
};

// Reads a list back as type and index pairs, and checks on the way that each entry is a handle, so
// a raw pointer passed through unconverted fails the test.
std::vector<Got> Contents(const CDS_List& list) {
    std::vector<Got> out;
    for (int32_t i = 0; i < list.Size(); ++i) {
        const RValue* v = list.GetItem(i);
        EXPECT_EQ(v->kind & KIND_MASK, VALUE_REF);
        out.push_back({RValue_RefType(v), RValue_RefIndex(v)});
    }
    return out;
}

class CollisionListTest : public ::testing::Test {
protected:
    void SetUp() override {
        Layer_InitPools();
        m_near = m_world.AddInstance(nullptr, 100001);
        m_far = m_world.AddInstance(nullptr, 100002);
        m_near->m_x = 10;
        m_near->m_y = 0;
        m_far->m_x = 100;
        m_far->m_y = 100;
        CLayer* layer = Layer_Create(&m_world.m_room, 0, nullptr, LayerKind_Room);
        // The layer's offset does not count: a tile map is measured from its own position.
        layer->m_xoffset = -1000.0f;
        CLayerTilemapElement* map = Layer_AllocTilemapElement();
        map->m_x = 30;
        map->m_y = 0;
        m_map = Layer_AddElement(&m_world.m_room, layer, map);
        // The hits are neither in nearest-first nor in farthest-first order, so sorting them
        // visibly changes the list.
        const RValue hits[] = {Ptr(m_far), Ref(REFTYPE_TILEMAP, m_map), Ptr(nullptr), Ptr(m_near)};
        for (const RValue& h : hits) m_hits.Add(&h);
    }

    InstanceWorld m_world;
    CInstance* m_near = nullptr;
    CInstance* m_far = nullptr;
    int32_t m_map = -1;
    CDS_List m_hits;
};

TEST_F(CollisionListTest, UnorderedHitsKeepTheirOrderAsHandles) {
    CDS_List out;
    const RValue existing = Ref(REFTYPE_DS_MAP, 5);
    out.Add(&existing);
    // The entry already in the list must stay in front, as hits are appended. Pointers turn into
    // instance handles, and the null one gets index -1.
    Collision_ListToDsList(&m_hits, &out, false, 0, 0);
    const std::vector<Got> want = {{REFTYPE_DS_MAP, 5},
                                   {REFTYPE_INSTANCE, 100002},
                                   {REFTYPE_TILEMAP, m_map},
                                   {REFTYPE_INSTANCE, -1},
                                   {REFTYPE_INSTANCE, 100001}};
    EXPECT_EQ(Contents(out), want);
}

TEST_F(CollisionListTest, OrderedHitsGoNearestFirst) {
    // From (0, 0): the missing instance 0, near 100, the tile map 900, far 20000.
    CDS_List out;
    Collision_ListToDsList(&m_hits, &out, true, 0, 0);
    // The squared distances are 10 x 10 = 100, 30 x 30 = 900 and 100 x 100 + 100 x 100 = 20000. If
    // the layer's offset counted, the map would be at x = -970 with 940900 and would come last.
    const std::vector<Got> want = {
        {REFTYPE_INSTANCE, -1}, {REFTYPE_INSTANCE, 100001}, {REFTYPE_TILEMAP, m_map}, {REFTYPE_INSTANCE, 100002}};
    EXPECT_EQ(Contents(out), want);
    // From (100, 90) the far instance comes first; a missing instance is measured as standing there.
    CDS_List fromFar;
    Collision_ListToDsList(&m_hits, &fromFar, true, 100, 90);
    EXPECT_EQ(Contents(fromFar).front(), (Got{REFTYPE_INSTANCE, -1}));
    // From (100, 90) the far instance has 10 x 10 = 100, against 13000 for the map and 16200 for
    // the near instance.
    EXPECT_EQ(Contents(fromFar)[1], (Got{REFTYPE_INSTANCE, 100002}));
}

TEST_F(CollisionListTest, AHandleThatNoLongerNamesATileMapCountsAsNear) {
    CDS_List hits, out;
    const RValue gone = Ref(REFTYPE_TILEMAP, 424242);
    const RValue near = Ptr(m_near);
    hits.Add(&near);
    hits.Add(&gone);
    // The dead handle is added second but measured as distance 0, so it passes the instance at
    // 100. It is kept in the output with its index unchanged, not dropped.
    Collision_ListToDsList(&hits, &out, true, 0, 0);
    const std::vector<Got> want = {{REFTYPE_TILEMAP, 424242}, {REFTYPE_INSTANCE, 100001}};
    EXPECT_EQ(Contents(out), want);
}

} // namespace

} // namespace function_collision_test
