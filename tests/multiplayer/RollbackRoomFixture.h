// Shared by the tests of the rollback glue that work on a room: the state-byte fixture's small world
// with a managed object, the internal object restored instances start from, an "Instances" layer, the
// events the room runs recorded with the instance's flags at that moment, the rollback frame numbers
// and room switch through the glue's hook table, and the random generator and glue fields put back
// afterwards. Instances are made through the room, which deletes them when the test ends.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Files/Base/Random.h"
#include "Files/Object/CEvent.h"
#include "Files/Object/Object.h"
#include "Files/Object/Object_Table.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Calls.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_LayerOps.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Main.h"
#include "RollbackStateFixture.h"
#include "multiplayer/RollbackInput.h"
#include "multiplayer/RollbackState.h"
#include "multiplayer/Rollback_Glue.h"
#include "multiplayer/Rollback_RunCalls.h"

namespace rollback_room_fixture {

struct SeenEvent {
    int32_t id, type;
    uint32_t flags; // the instance's flags when the event ran
    bool operator==(const SeenEvent&) const = default;
};

class RollbackRoomTest : public rollback_state_fixture::RollbackStateTest {
protected:
    static constexpr int32_t kInternal = 9;
    static constexpr int32_t kManaged = 6;

    void SetUp() override {
        RollbackStateTest::SetUp();
        s_events.clear();
        s_frame = 0;
        s_switchedTo = -1;
        m_savedRoomCalls = g_RoomCalls;
        m_savedRunCalls = g_RollbackRunCalls;
        m_savedInternal = g_InternalObjectIndex;
        m_savedLastId = Room_GetLastInstanceId();
        m_savedRoomIndex = CurrentRoomIndex;
        Random_SaveState(&m_savedRandom);
        g_RoomCalls = {&Record, nullptr, [] { return s_frame; }, nullptr, nullptr};
        g_RoomCalls.currentRoom = m_savedRoomCalls.currentRoom;
        g_RoomCalls.unlinkInstance = m_savedRoomCalls.unlinkInstance;
        g_RollbackRunCalls = {};
        g_RollbackRunCalls.setRollbackFrame = [](int64_t frame) { s_frame = frame; };
        g_RollbackRunCalls.rollbackFrame = [] { return s_frame; };
        g_RollbackRunCalls.switchRoom = [](int32_t index) { s_switchedTo = index; };
        m_world.AddObject(kInternal, "__QxInternalObject__9");
        g_InternalObjectIndex = kInternal;
        m_managed = m_world.AddObject(kManaged, "obj_mover", nullptr, COBJECT_FLAG_MANAGED);
        Room_SetLastInstanceId(100000);
        CurrentRoomIndex = 0;
        m_layer = Layer_Create(&m_world.m_room, 0, "Instances", LayerKind_Room);
        // A saved state carries the input record: it starts empty whatever a game test run before left.
        RollbackInput_Release();
        g_RollbackGlue.combinedCurrent.Resize(0);
        g_RollbackGlue.combinedPrevious.Resize(0);
        g_RollbackGlue.currentFrame = 0;
    }
    void TearDown() override {
        m_world.m_room.DeleteActiveInstances();
        m_world.m_room.DeleteInactiveInstances();
        m_world.m_room.SetDefaults();
        RollbackInput_Release();
        g_RollbackGlue.combinedCurrent.Resize(0);
        g_RollbackGlue.combinedPrevious.Resize(0);
        g_RollbackGlue.currentFrame = 0;
        g_InstancesDeletedWaiting = 0;
        g_InstancesDestroyDeferred = 0;
        Random_RestoreState(&m_savedRandom);
        CurrentRoomIndex = m_savedRoomIndex;
        Room_SetLastInstanceId(m_savedLastId);
        g_InternalObjectIndex = m_savedInternal;
        g_RollbackRunCalls = m_savedRunCalls;
        g_RoomCalls = m_savedRoomCalls;
        RollbackStateTest::TearDown();
    }

    static void Record(CInstance* instance, int32_t type, int32_t) {
        s_events.push_back({instance->m_id, type, instance->m_instanceFlags});
    }
    static bool Saw(int32_t id, int32_t type) {
        for (const SeenEvent& e : s_events)
            if (e.id == id && e.type == type) return true;
        return false;
    }

    CInstance* Make(int32_t object, float x = 0.0f, float y = 0.0f) {
        return m_world.m_room.CreateInstanceOnLayer(m_layer, object, x, y);
    }

    // A saved frame, its blocks released with the test.
    struct Saved {
        std::vector<uint8_t> state;
        std::vector<uint8_t> ids;
    };
    static Saved Save() {
        uint8_t *state = nullptr, *ids = nullptr;
        int32_t size = 0, idSize = 0;
        EXPECT_TRUE(SaveState(&state, &size, &ids, &idSize));
        Saved saved{std::vector<uint8_t>(state, state + size), std::vector<uint8_t>(ids, ids + idSize)};
        RollbackState_FreeBuffer(state);
        RollbackState_FreeBuffer(ids);
        return saved;
    }
    static bool Load(const Saved& saved, bool withIds = true) {
        return LoadState(saved.state.data(), int32_t(saved.state.size()),
                         withIds ? saved.ids.data() : nullptr, withIds ? int32_t(saved.ids.size()) : 0);
    }
    // The room's active instances (deleted ones included) in list order.
    std::vector<CInstance*> Active() const {
        std::vector<CInstance*> out;
        for (CInstance* i = m_world.m_room.m_pActiveFirst; i != nullptr; i = i->m_pRoomNext) out.push_back(i);
        return out;
    }

    static inline std::vector<SeenEvent> s_events;
    static inline int64_t s_frame = 0;
    static inline int32_t s_switchedTo = -1;
    CObject* m_managed = nullptr;
    CLayer* m_layer = nullptr;

private:
    RoomCalls m_savedRoomCalls{};
    RollbackRunCalls m_savedRunCalls{};
    int32_t m_savedInternal = 0;
    int32_t m_savedLastId = 0;
    int32_t m_savedRoomIndex = -1;
    RandomState m_savedRandom{};
};

} // namespace rollback_room_fixture
