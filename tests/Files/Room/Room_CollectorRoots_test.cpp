#include <gtest/gtest.h>

#include "Files/Room/Room.h"
#include "Files/Room/Room_CollectorRoots.h"

namespace {

// Objects are only compared by address here: the rooms neither read nor free their instances.
QxObjectBase* Fake(uintptr_t n) {
    return reinterpret_cast<QxObjectBase*>(n * 16);
}

class RoomCollectorRootsTest : public ::testing::Test {
protected:
    void SetUp() override { m_saved = CurrentRoom; }
    void TearDown() override {
        for (int32_t k = 0; k < ROOM_RUNNER_INSTANCE_COUNT; ++k) Room_SetRunnerInstance(k, nullptr);
        Layer_EndScriptInstance();
        CurrentRoom = m_saved;
    }
    CRoom* m_saved = nullptr;
};

TEST_F(RoomCollectorRootsTest, TheRunnerInstancesAreRootsOnlyWhileARoomIsCurrent) {
    CRoom room;
    Room_SetRunnerInstance(ROOM_RUNNER_LAYER_HELPER, Fake(1));
    Room_SetRunnerInstance(ROOM_RUNNER_DEBUGGER_LINK, Fake(3));
    // Kinds outside the list change nothing.
    Room_SetRunnerInstance(-1, Fake(7));
    Room_SetRunnerInstance(ROOM_RUNNER_INSTANCE_COUNT, Fake(8));

    struct Case {
        const char* what;
        CRoom* current;
        bool roots;
        QxObjectBase* expected[3];
    } cases[] = {
        {"no room", nullptr, false, {Fake(9), Fake(9), Fake(9)}},
        {"a room", &room, true, {Fake(1), nullptr, Fake(3)}},
    };
    for (const Case& c : cases) {
        CurrentRoom = c.current;
        QxObjectBase* got[3] = {Fake(9), Fake(9), Fake(9)};
        EXPECT_EQ(Room_GetCollectorRoots(got), c.roots) << c.what;
        for (int i = 0; i < 3; ++i) EXPECT_EQ(got[i], c.expected[i]) << c.what << " " << i;
    }

    // While the layer scripts' instance exists it is the layer helper; room end ends it.
    CurrentRoom = &room;
    QxObjectBase* helper = Layer_GetScriptInstance();
    EXPECT_EQ(Layer_GetScriptInstance(), helper); // made once
    QxObjectBase* roots[3] = {};
    ASSERT_TRUE(Room_GetCollectorRoots(roots));
    EXPECT_EQ(roots[0], helper);
    room.EndLayerElements();
    EXPECT_EQ(g_LayerScriptInstance, nullptr);

    // An owner that frees its instance takes it back out.
    Room_SetRunnerInstance(ROOM_RUNNER_LAYER_HELPER, nullptr);
    Room_SetRunnerInstance(ROOM_RUNNER_CAMERA_MANAGER, Fake(2));
    QxObjectBase* got[3] = {};
    ASSERT_TRUE(Room_GetCollectorRoots(got));
    EXPECT_EQ(got[0], nullptr);
    EXPECT_EQ(got[1], Fake(2));
    EXPECT_EQ(got[2], Fake(3));
}

} // namespace
