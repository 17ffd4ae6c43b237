// Instances as the drawing sees them: the depth a tile takes from the object that draws it.
#include <gtest/gtest.h>

#include "Files/Graphics_API/CommonOpenGL/GR_Depth.h"
#include "Files/Instance/Instance.h"
#include "Files/Room/Room.h"
#include "Files/Value/Array.h"
#include "Files/Value/QxObjectBase.h"
#include "Files/Value/RValue.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "support/ErrorStateFixture.h"
#include "support/InstanceWorld.h"
#include "support/ValueFactory.h"

namespace {

// Builds the builtin variable table before each test, so that "depth" can be looked up by name,
// and restores the draw depth afterwards, because it is a global that would otherwise carry over
// into the next test.
class TileDepthTest : public ErrorStateFixture {
protected:
    void SetUp() override {
        ErrorStateFixture::SetUp();
        Variable_BuiltIn_Init();
        m_savedDepth = g_DrawDepth;
    }
    void TearDown() override {
        g_DrawDepth = m_savedDepth;
        GlobalVars_Free();
        DepthChangeList_Free();
        ErrorStateFixture::TearDown();
    }
    float m_savedDepth = 0.0f;
};

TEST_F(TileDepthTest, AnInstanceGivesItsOwnDepthAnythingElseTheDrawDepth) {
    InstanceWorld world;
    CInstance* instance = world.AddInstance(world.AddObject(0, "obj_tiles"), 100001);
    const int32_t depth = Variable_BuiltIn_Find("depth");
    ASSERT_GE(depth, 0);
    RValue value;
    RValue_SetReal(&value, -120.25);
    ASSERT_TRUE(Variable_BuiltIn_Set(instance, depth, ARRAY_INDEX_NONE, &value));
    // The draw depth differs from the instance's -120.25, so each result shows which of the two
    // sources it came from. Both numbers are exact in a float, which lets the checks below compare
    // for equality.
    GR_SetDepth(300.0f);

    TestObject plain;
    struct Case {
        const char* what;
        const QxObjectBase* object;
        float expected;
    } cases[] = {
        {"an instance: the depth its builtin variable set", instance, -120.25f},
        {"a struct: the current draw depth", plain.Get(), 300.0f},
        {"no object: the current draw depth", nullptr, 300.0f},
    };
    for (const Case& c : cases) EXPECT_EQ(Tile_GetDepthOrDefault(c.object), c.expected) << c.what;

    // The draw depth is read at the call: a later setting counts.
    GR_SetDepth(-5.0f);
    EXPECT_EQ(Tile_GetDepthOrDefault(plain.Get()), -5.0f);
    // The draw depth has moved from 300 to -5 by now, and the instance still answers with its own
    // value, so a later setting reaches only objects without a depth of their own.
    EXPECT_EQ(Tile_GetDepthOrDefault(instance), -120.25f);
}

} // namespace
