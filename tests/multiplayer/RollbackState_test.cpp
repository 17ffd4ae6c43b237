// Saving and loading the managed part of a room: what a frame holds, which instances a load keeps,
// removes, reads back or makes again, the inputs and random generator that come back with it, a state
// from elsewhere that switches rooms, damaged blobs, the summary and the reference check.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Files/Base/Random.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Function/Function_Instance.h"
#include "Files/Instance/Instance.h"
#include "Files/Variable/Variable_Managed.h"
#include "RollbackRoomFixture.h"
#include "multiplayer/RollbackInput.h"
#include "multiplayer/RollbackState.h"
#include "multiplayer/RollbackStateItems.h"
#include "support/MemoryBuffer.h"
#include "support/ScriptErrors.h"
#include "support/ValueMakers.h"

namespace rollback_state_test {

using rollback_room_fixture::RollbackRoomTest;

class RollbackStateRoomTest : public RollbackRoomTest {
protected:
    static double Number(QxObjectBase* object, const char* name) {
        const RValue* v = Get(object, name);
        return v != nullptr ? v->val : -999.0;
    }
};

TEST_F(RollbackStateRoomTest, ARoomWithoutManagedInstancesSavesNone) {
    Make(m_object->m_index); // not managed
    g_RollbackGlue.currentFrame = 7;
    const Saved saved = Save();
    const std::vector<uint8_t> ids = {0, 0, 0, 0};
    EXPECT_EQ(saved.ids, ids);
    ASSERT_EQ(saved.state.size(), 8u + 4 + 4 + kRollbackRandomRecordBytes);
    uint64_t frame = 0;
    int32_t room = -1, count = -1;
    memcpy(&frame, saved.state.data(), 8);
    memcpy(&room, saved.state.data() + 8, 4);
    memcpy(&count, saved.state.data() + 12, 4);
    EXPECT_EQ(frame, 7u);
    EXPECT_EQ(room, 0);
    EXPECT_EQ(count, 0);
}

// A state is written straight into the block handed out, sized from the state before: each save of a
// room that grows past that, stays about as large or shrinks well below it gives the whole frame, as
// the frame's items written one by one into a buffer of its own give it.
TEST_F(RollbackStateRoomTest, StatesLargerSmallerOrAsLargeAsTheOneBeforeAreHandedOutWhole) {
    const auto expected = [] {
        TestMemoryBuffer buffer(16, BUFFER_GROW, 1);
        RollbackItem_WriteU64(&buffer, uint64_t(g_RollbackGlue.currentFrame));
        RollbackItem_WriteS32(&buffer, CurrentRoomIndex);
        uint8_t* ids = nullptr;
        int32_t idsSize = 0, count = 0;
        EXPECT_TRUE(Rollback_CaptureInstances(&buffer, &ids, &idsSize, &count));
        RollbackState_FreeBuffer(ids);
        RandomState random;
        Random_SaveState(&random);
        buffer.WriteMemory(&random, 1, kRollbackRandomRecordBytes);
        return buffer.Bytes();
    };
    std::vector<CInstance*> made;
    // Instance counts one save after another: growing from nothing, as large again, far smaller,
    // much larger, a little larger, and nothing.
    for (const size_t count :
         {size_t(0), size_t(40), size_t(40), size_t(2), size_t(300), size_t(310), size_t(0)}) {
        SCOPED_TRACE(count);
        while (made.size() > count) {
            Instance_DestroyNow(made.back(), false);
            made.pop_back();
        }
        while (made.size() < count) {
            CInstance* instance = Make(kManaged, float(made.size()), 1.0f);
            Set(instance, "rbs_name", Str(("instance " + std::to_string(made.size())).c_str()));
            Set(instance, "rbs_list", ArrayOf({Real(1), Real(2), Real(double(made.size()))}));
            made.push_back(instance);
        }
        g_RollbackGlue.currentFrame = int64_t(count);
        EXPECT_EQ(Save().state, expected());
    }
}

TEST_F(RollbackStateRoomTest, InstancesMadeAfterTheFrameGoWithoutTheirDestroyEvent) {
    CInstance* kept = Make(kManaged, 10, 20);
    Set(kept, "hp", Real(3));
    const Saved saved = Save();
    kept->m_x = 99;
    Set(kept, "hp", Real(1));
    CInstance* later = Make(kManaged);
    CInstance* unmanaged = Make(m_object->m_index);
    s_events.clear();
    ASSERT_TRUE(Load(saved));
    EXPECT_EQ(kept->m_x, 10.0f);
    EXPECT_EQ(Number(kept, "hp"), 3.0);
    EXPECT_NE(later->m_instanceFlags & INSTANCE_FLAG_DELETED, 0u);
    EXPECT_FALSE(Saw(later->m_id, EVENT_TYPE_DESTROY));
    EXPECT_TRUE(Saw(later->m_id, EVENT_TYPE_CLEAN_UP));
    EXPECT_EQ(unmanaged->m_instanceFlags & INSTANCE_FLAG_DELETED, 0u);
}

TEST_F(RollbackStateRoomTest, DeferredDestroysFollowTheFrameTheyWereStampedAt) {
    CInstance* a = Make(kManaged);
    // A destroy deferred after the saved frame: the instance is in the list and read back onto itself.
    g_RollbackGlue.currentFrame = 5;
    const Saved withA = Save();
    a->m_instanceFlags |= INSTANCE_FLAG_DEFERRED_DESTROY;
    a->m_destroyFrame = 6;
    ASSERT_TRUE(Load(withA));
    EXPECT_EQ(a->m_instanceFlags & (INSTANCE_FLAG_DEFERRED_DESTROY | INSTANCE_FLAG_DELETED), 0u);
    EXPECT_EQ(Active().size(), 1u);

    // Missing from the state: stamped at 12, it waits through a load of frame 15 and goes with one of 10.
    a->m_instanceFlags |= INSTANCE_FLAG_DEFERRED_DESTROY;
    a->m_destroyFrame = 12;
    a->m_instanceFlags &= ~INSTANCE_FLAG_MANAGED; // kept out of the next two saves
    g_RollbackGlue.currentFrame = 15;
    const Saved frame15 = Save();
    g_RollbackGlue.currentFrame = 10;
    const Saved frame10 = Save();
    a->m_instanceFlags |= INSTANCE_FLAG_MANAGED;
    ASSERT_TRUE(Load(frame15));
    EXPECT_EQ(s_frame, 15);
    EXPECT_EQ(a->m_instanceFlags & INSTANCE_FLAG_DELETED, 0u);
    ASSERT_TRUE(Load(frame10));
    EXPECT_EQ(g_RollbackGlue.currentFrame, 10);
    EXPECT_NE(a->m_instanceFlags & INSTANCE_FLAG_DELETED, 0u);
}

TEST_F(RollbackStateRoomTest, AnInstanceThatIsGoneComesBackUnderANewId) {
    CInstance* a = Make(kManaged, 4, 5);
    Set(a, "hp", Real(8));
    Set(a, "name", Str("ship"));
    const int32_t oldId = a->m_id;
    const Saved saved = Save();
    m_world.m_room.RemoveInstance(a, true, true, true);
    ASSERT_TRUE(Active().empty());
    ASSERT_TRUE(Load(saved));
    const std::vector<CInstance*> now = Active();
    ASSERT_EQ(now.size(), 1u);
    CInstance* back = now[0];
    EXPECT_NE(back->m_id, oldId);
    EXPECT_EQ(back->m_objectIndex, kManaged);
    EXPECT_EQ(back->m_x, 4.0f);
    EXPECT_EQ(Number(back, "hp"), 8.0);
    EXPECT_STREQ(RValue_StringText(Get(back, "name")), "ship");
    EXPECT_NE(back->m_instanceFlags & INSTANCE_FLAG_MANAGED, 0u);
}

TEST_F(RollbackStateRoomTest, RecordsGoByIdWhenTheRoomHoldsAsManyManagedInstancesAsTheListButOthers) {
    // Instance counts alike, ids not: each record must find its own instance (or a new one), never
    // the instance that merely stands in its place in the room.
    struct Case {
        const char* name;
        bool unmanagedBetween;
    };
    for (const Case& c : {Case{"managed only", false}, Case{"an unmanaged instance between", true}}) {
        SCOPED_TRACE(c.name);
        m_world.m_room.DeleteActiveInstances();
        CInstance* a = Make(kManaged, 1, 0);
        Set(a, "hp", Real(1));
        if (c.unmanagedBetween) Make(m_object->m_index);
        CInstance* b = Make(kManaged, 2, 0);
        Set(b, "hp", Real(2));
        const int32_t aId = a->m_id;
        const Saved saved = Save();
        m_world.m_room.RemoveInstance(a, true, true, true);
        CInstance* later = Make(kManaged, 3, 0);
        Set(later, "hp", Real(3));
        Set(b, "hp", Real(20));
        ASSERT_TRUE(Load(saved));
        EXPECT_EQ(Number(b, "hp"), 2.0);
        EXPECT_EQ(b->m_x, 2.0f);
        EXPECT_NE(later->m_instanceFlags & INSTANCE_FLAG_DELETED, 0u);
        std::vector<CInstance*> withA;
        for (CInstance* instance : Active())
            if (instance != b && instance != later && instance->m_objectIndex == kManaged &&
                (instance->m_instanceFlags & INSTANCE_FLAG_DELETED) == 0)
                withA.push_back(instance);
        ASSERT_EQ(withA.size(), 1u);
        EXPECT_NE(withA[0]->m_id, aId);
        EXPECT_EQ(withA[0]->m_x, 1.0f);
        EXPECT_EQ(Number(withA[0], "hp"), 1.0);
    }
}

TEST_F(RollbackStateRoomTest, AStringVariableTakesTheSavedTextAndKeepsAnEqualOne) {
    CInstance* a = Make(kManaged);
    struct Case {
        const char* what;
        RValue held;
    };
    const Case cases[] = {
        {"the same text", Str("ship")},       {"its start", Str("shi")},   {"a longer text", Str("ships")},
        {"another last letter", Str("shiq")}, {"the empty text", Str("")}, {"a number", Real(3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Set(a, "name", Str("ship"));
        const Saved saved = Save();
        Set(a, "name", c.held);
        const RValue* before = Get(a, "name");
        const bool same = RValue_Kind(before) == VALUE_STRING && RValue_StringText(before) != nullptr &&
                          std::strcmp(RValue_StringText(before), "ship") == 0;
        const RefString* record = same ? before->pRefString : nullptr;
        ASSERT_TRUE(Load(saved));
        const RValue* after = Get(a, "name");
        ASSERT_EQ(RValue_Kind(after), VALUE_STRING);
        EXPECT_STREQ(RValue_StringText(after), "ship");
        if (same) {
            EXPECT_EQ(after->pRefString, record);
        }
    }
}

// A load reads each instance's array of numbers back onto the array the instance alone holds, and
// gives an instance whose array something else shares a new one, leaving the sharer's as it was.
TEST_F(RollbackStateRoomTest, AnArrayOnlyItsInstanceHoldsComesBackWhereItIsAndASharedOneIsLeftAlone) {
    // Stores a new array of the numbers on the variable; the array is the variable's alone.
    const auto setList = [](CInstance* instance, std::vector<RValue> items) {
        RValue made = ArrayOf(std::move(items));
        Set(instance, "rbs_list", made);
        RValue_Destroy(&made);
        return Get(instance, "rbs_list")->pArray;
    };
    // The first record teaches the reader the names; the others are read as runs.
    CInstance* first = Make(kManaged);
    CInstance* alone = Make(kManaged);
    CInstance* shared = Make(kManaged);
    setList(first, {Real(1)});
    setList(alone, {Real(2), Real(3)});
    setList(shared, {Real(4)});
    const Saved saved = Save();
    RValueArray* const aloneArray = setList(alone, {Real(7), Real(7), Real(7)});
    RValueArray* const sharedArray = setList(shared, {Real(8)});
    RValue sharer = *Get(shared, "rbs_list");
    RValue_CopyPayload(&sharer, Get(shared, "rbs_list"));

    ASSERT_TRUE(Load(saved));
    const RValue* aloneList = Get(alone, "rbs_list");
    ASSERT_EQ(RValue_Kind(aloneList), VALUE_ARRAY);
    EXPECT_EQ(aloneList->pArray, aloneArray);
    ASSERT_EQ(aloneList->pArray->m_length, 2);
    EXPECT_EQ(aloneList->pArray->m_pItems[1].val, 3.0);
    const RValue* sharedList = Get(shared, "rbs_list");
    ASSERT_EQ(RValue_Kind(sharedList), VALUE_ARRAY);
    EXPECT_NE(sharedList->pArray, sharedArray);
    ASSERT_EQ(sharedList->pArray->m_length, 1);
    EXPECT_EQ(sharedList->pArray->m_pItems[0].val, 4.0);
    ASSERT_EQ(sharer.pArray->m_length, 1);
    EXPECT_EQ(sharer.pArray->m_pItems[0].val, 8.0);
    // Whichever array each holds, the room saves as it was saved.
    const Saved again = Save();
    EXPECT_EQ(again.state, saved.state);
    RValue_Destroy(&sharer);
}

// A load gives a new array to an instance whose array of numbers another holder keeps too (a list,
// a map, a struct's variable), and refills in place the one the instance alone holds, whether the
// saved array is shorter or longer than the held one: every other holder still sees the numbers it
// held, the instance sees the saved ones, and the room saves again as it was saved.
TEST_F(RollbackStateRoomTest, AnArrayAnotherHolderKeepsIsLeftAsItWasByALoad) {
    struct Case {
        const char* what;
        int holder;              // 0: none, 1: a list, 2: a map, 3: a struct's variable
        std::vector<double> was; // what the instance held when it was saved
        std::vector<double> now; // what it holds when the state is loaded
    };
    const Case cases[] = {
        {"alone, longer than saved", 0, {2, 3}, {7, 7, 7}},
        {"alone, shorter than saved", 0, {2, 3, 4}, {7}},
        {"alone, as long as saved", 0, {2, 3}, {7, 7}},
        {"in a list", 1, {2, 3}, {7, 7}},
        {"in a map", 2, {2, 3}, {7, 7, 7}},
        {"in a struct's variable", 3, {2, 3}, {7}},
    };
    const auto arrayOf = [](const std::vector<double>& numbers) {
        std::vector<RValue> items;
        for (double n : numbers) items.push_back(Real(n));
        return ArrayOf(std::move(items));
    };
    // The first record teaches the reader the names; the second is read as a run.
    CInstance* first = Make(kManaged);
    CInstance* a = Make(kManaged);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RValue one = arrayOf({1});
        Set(first, "rbh_list", one);
        RValue_Destroy(&one);
        RValue was = arrayOf(c.was);
        Set(a, "rbh_list", was);
        RValue_Destroy(&was);
        const Saved saved = Save();
        RValue now = arrayOf(c.now);
        Set(a, "rbh_list", now);
        RValueArray* const held = Get(a, "rbh_list")->pArray;
        RValue none = Undefined();
        RValue container = Undefined();
        QxObjectBase* keeper = nullptr;
        if (c.holder == 1) {
            F_DsListCreate(container, nullptr, nullptr, 0, nullptr);
            RValue args[2] = {container, now};
            F_DsListAdd(none, nullptr, nullptr, 2, args);
        } else if (c.holder == 2) {
            F_DsMapCreate(container, nullptr, nullptr, 0, nullptr);
            RValue args[3] = {container, Real(5), now};
            F_DsMapAdd(none, nullptr, nullptr, 3, args);
        } else if (c.holder == 3) {
            keeper = Struct();
            Set(keeper, "rbh_kept", now);
        }
        RValue_Destroy(&now);

        ASSERT_TRUE(Load(saved));
        const RValue* list = Get(a, "rbh_list");
        ASSERT_EQ(RValue_Kind(list), VALUE_ARRAY);
        EXPECT_EQ(list->pArray == held, c.holder == 0);
        ASSERT_EQ(list->pArray->m_length, int32_t(c.was.size()));
        for (size_t k = 0; k < c.was.size(); ++k) {
            EXPECT_EQ(list->pArray->m_pItems[k].kind, VALUE_REAL);
            EXPECT_EQ(list->pArray->m_pItems[k].val, c.was[k]);
        }
        // What the other holder sees.
        RValue seen = Undefined();
        if (c.holder == 1) {
            RValue args[2] = {container, Real(0)};
            F_DsListFindValue(seen, nullptr, nullptr, 2, args);
        } else if (c.holder == 2) {
            RValue args[2] = {container, Real(5)};
            F_DsMapFindValue(seen, nullptr, nullptr, 2, args);
        } else if (c.holder == 3) {
            RValue_Assign(&seen, Get(keeper, "rbh_kept"));
        }
        if (c.holder != 0) {
            ASSERT_EQ(RValue_Kind(&seen), VALUE_ARRAY);
            EXPECT_EQ(seen.pArray, held);
            ASSERT_EQ(held->m_length, int32_t(c.now.size()));
            for (size_t k = 0; k < c.now.size(); ++k) EXPECT_EQ(held->m_pItems[k].val, c.now[k]);
        }
        RValue_Destroy(&seen);
        const Saved again = Save();
        EXPECT_EQ(again.state, saved.state);
        if (c.holder == 1) F_DsListDestroy(none, nullptr, nullptr, 1, &container);
        if (c.holder == 2) F_DsMapDestroy(none, nullptr, nullptr, 1, &container);
    }
}

TEST_F(RollbackStateRoomTest, AnInstanceListedOnAnotherLayerGoesBackToItsOwn) {
    CLayer* other = Layer_Create(&m_world.m_room, 10, "Other", LayerKind_Room);
    CInstance* a = Make(kManaged);
    const int32_t home = a->m_layerId;
    ASSERT_EQ(Layer_FindInstanceLayerID(&m_world.m_room, a->m_id), home);
    Layer_RemoveInstance(&m_world.m_room, a);
    Layer_AddInstance(&m_world.m_room, other, a, 0);
    ASSERT_EQ(Layer_FindInstanceLayerID(&m_world.m_room, a->m_id), other->m_id);
    // The record's layer is the one the instance names; the room still lists it on the other.
    a->m_layerId = home;
    Rollback_RestoreLayer(a);
    EXPECT_EQ(Layer_FindInstanceLayerID(&m_world.m_room, a->m_id), home);
    EXPECT_EQ(a->m_layerId, home);
    // Listed where it says: nothing moves.
    Rollback_RestoreLayer(a);
    EXPECT_EQ(Layer_FindInstanceLayerID(&m_world.m_room, a->m_id), home);
    // A record naming a layer the room does not have: nothing moves either.
    a->m_layerId = other->m_id + 1000;
    Rollback_RestoreLayer(a);
    EXPECT_EQ(Layer_FindInstanceLayerID(&m_world.m_room, a->m_id), home);
    EXPECT_EQ(a->m_layerId, other->m_id + 1000);
    a->m_layerId = home;
}

TEST_F(RollbackStateRoomTest, TheInputsAndTheRandomGeneratorComeBack) {
    g_RollbackGlue.inputSize = 1;
    RollbackInput_AllocateBuffers(2);
    g_RollbackGlue.combinedPrevious.Data()[0] = 0x5A;
    g_RollbackGlue.combinedPrevious.Data()[1] = 0x0F;
    Random_SetSeed(1234);
    Random_Next32();
    RandomState before;
    Random_SaveState(&before);
    const Saved saved = Save();
    const uint32_t next = Random_Next32();
    Random_SetSeed(1);
    g_RollbackGlue.combinedPrevious.Zero();
    ASSERT_TRUE(Load(saved));
    EXPECT_EQ(g_RollbackGlue.combinedPrevious.Data()[0], 0x5A);
    EXPECT_EQ(g_RollbackGlue.combinedPrevious.Data()[1], 0x0F);
    RandomState after;
    Random_SaveState(&after);
    EXPECT_EQ(memcmp(&before, &after, sizeof before), 0);
    EXPECT_EQ(Random_Next32(), next);
}

TEST_F(RollbackStateRoomTest, AStateWithoutAnIdListSwitchesRoomAndReplacesTheManagedInstances) {
    CInstance* saved = Make(kManaged, 1, 2);
    const Saved state = Save();
    saved->m_x = 50;
    CInstance* stranger = Make(kManaged, 7, 7);
    CInstance* unmanaged = Make(m_object->m_index);
    // The state names room 0; the room table holds this room at 0 and 1, and room 1 is current.
    CRoom* slots[2] = {&m_world.m_room, &m_world.m_room};
    const RoomTable savedTable = g_Rooms;
    g_Rooms = {2, slots, nullptr};
    CurrentRoomIndex = 1;
    const bool loaded = Load(state, false);
    g_Rooms = savedTable;
    ASSERT_TRUE(loaded);
    EXPECT_EQ(s_switchedTo, 0);
    (void)stranger;
    std::vector<CInstance*> managed;
    for (CInstance* i : Active())
        if ((i->m_instanceFlags & INSTANCE_FLAG_MANAGED) != 0) managed.push_back(i);
    ASSERT_EQ(managed.size(), 1u);
    EXPECT_EQ(managed[0]->m_x, 1.0f);
    EXPECT_EQ(managed[0]->m_y, 2.0f);
    EXPECT_EQ(Active().front(), unmanaged);
}

// Bytes from elsewhere are read in the checked mode: a pointer value, which only this process could
// have saved, is refused with a console line instead of a script error; with the id list (this
// process's own save) the same state loads.
TEST_F(RollbackStateRoomTest, AStateFromElsewhereIsReadCheckedAndItsOwnSaveIsNot) {
    CInstance* saved = Make(kManaged, 1, 2);
    Set(saved, "rbs_pointer", OfKind(VALUE_PTR, 0x1234));
    const Saved state = Save();
    EXPECT_TRUE(Load(state));
    m_consoles.Clear();
    // The state names room 0, which the room table holds.
    CRoom* slots[1] = {&m_world.m_room};
    const RoomTable savedTable = g_Rooms;
    g_Rooms = {1, slots, nullptr};
    CurrentRoomIndex = 0;
    bool loaded = true;
    EXPECT_EQ(CaptureScriptError([&] { loaded = Load(state, false); }), std::nullopt);
    g_Rooms = savedTable;
    EXPECT_FALSE(loaded);
    EXPECT_EQ(m_consoles.Text(), "Rollback data from elsewhere holds a pointer value, which is refused.\n");
}

TEST_F(RollbackStateRoomTest, DamagedStatesAreRefusedWithoutReadingPastThem) {
    CInstance* a = Make(kManaged, 3, 3);
    Set(a, "hp", Real(2));
    CInstance* b = Make(kManaged, 4, 4);
    const Saved saved = Save();
    a->m_x = b->m_x = 70;
    struct Case {
        const char* what;
        std::vector<uint8_t> state;
        std::vector<uint8_t> ids;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", {}, saved.ids});
    cases.push_back(
        {"header only", std::vector<uint8_t>(saved.state.begin(), saved.state.begin() + 12), saved.ids});
    cases.push_back(
        {"cut in the second record",
         std::vector<uint8_t>(saved.state.begin(), saved.state.end() - kRollbackRandomRecordBytes - 40),
         saved.ids});
    cases.push_back(
        {"no random record", std::vector<uint8_t>(saved.state.begin(), saved.state.end() - 1), saved.ids});
    Case badCount{"count beyond the bytes", saved.state, saved.ids};
    const int32_t huge = 0x7FFFFFF0;
    memcpy(badCount.state.data() + 12, &huge, 4);
    cases.push_back(badCount);
    Case shortIds{"id list cut", saved.state, std::vector<uint8_t>(saved.ids.begin(), saved.ids.end() - 2)};
    cases.push_back(shortIds);
    // A count the block cannot hold changes nothing: an instance made since stays.
    CInstance* later = Make(kManaged);
    EXPECT_FALSE(LoadState(badCount.state.data(), int32_t(badCount.state.size()), badCount.ids.data(),
                           int32_t(badCount.ids.size())));
    EXPECT_EQ(later->m_instanceFlags & INSTANCE_FLAG_DELETED, 0u);
    for (const Case& c : cases) {
        ScopedSuppressErrors quiet;
        EXPECT_FALSE(LoadState(c.state.data(), int32_t(c.state.size()), c.ids.data(), int32_t(c.ids.size())))
            << c.what;
    }
    // The whole state still loads afterwards.
    ASSERT_TRUE(Load(saved));
    EXPECT_EQ(a->m_x, 3.0f);
    EXPECT_EQ(b->m_x, 4.0f);
}

TEST_F(RollbackStateRoomTest, TheSummaryListsEveryInstanceAndTheRandomState) {
    Make(kManaged, 1.5f, 2);
    Make(kManaged, 3, 4);
    g_RollbackGlue.inputSize = 1;
    RollbackInput_AllocateBuffers(1);
    g_RollbackGlue.combinedPrevious.Data()[0] = 0xAB;
    g_RollbackGlue.currentFrame = 42;
    Random_SetSeed(77);
    const Saved saved = Save();
    m_consoles.Clear();
    Rollback_LogStateSummary(saved.state.data(), int32_t(saved.state.size()));
    const std::string expected =
        "** state summary **\ncurrent frame: 42, current room: 0\nsize: " +
        std::to_string(saved.state.size()) +
        " bytes\n\nnumber of instances: 2\n- obj_mover, x: 1.500000, y: 2.000000\n"
        "- obj_mover, x: 3.000000, y: 4.000000\n\n\ninput data:\nab \nrandom state:\n"
        "seed: 77\nindex: ";
    EXPECT_EQ(m_consoles.Text().substr(0, expected.size()), expected);
    EXPECT_EQ(m_consoles.Count("%04x"), 0u);
    const std::string text = m_consoles.Text();
    const size_t state = text.find("state: ");
    ASSERT_NE(state, std::string::npos);
    EXPECT_EQ(std::count(text.begin() + long(state), text.end(), ' '), 17); // "state:" and sixteen words
}

TEST_F(RollbackStateRoomTest, ReferencesToInstancesOfOtherRoomsAreReportedOncePerVariable) {
    CInstance* keeper = Make(kManaged);
    keeper->m_instanceFlags |= INSTANCE_FLAG_PERSISTENT;
    CInstance* here = Make(kManaged);
    QxObjectBase* loop = Struct();
    Set(loop, "me", ObjectOf(loop));
    Set(loop, "gone", Ref(REFTYPE_INSTANCE, 123456));
    Set(keeper, "target", Ref(REFTYPE_INSTANCE, 123457));
    Set(keeper, "friend", Ref(REFTYPE_INSTANCE, here->m_id));
    Set(keeper, "state", ObjectOf(loop));
    Set(keeper, "again", ObjectOf(loop));
    Set(keeper, "list", ArrayOf({Ref(REFTYPE_INSTANCE, 123458), Real(1)}));
    // Only a persistent instance is checked.
    Set(here, "elsewhere", Ref(REFTYPE_INSTANCE, 123459));
    m_consoles.Clear();
    Rollback_CheckPersistentReferences();
    EXPECT_EQ(m_consoles.Count("Warning! Object referenced in variable"), 3u) << m_consoles.Text();
    for (const char* name : {"'target'", "'gone'", "'list'"})
        EXPECT_EQ(m_consoles.Count(std::string("variable ") + name + " does not exist in the current room."),
                  1u)
            << name;
}

TEST_F(RollbackStateRoomTest, TheOneGuardRefusesEveryChangeWithItsReason) {
    CInstance* a = Make(kManaged);
    g_ManagedObjectCheck = true;
    ManagedReadOnlyScope guard("Managed object can't be changed during the draw event");
    const char* reason = "Managed object can't be changed during the draw event";
    struct Case {
        const char* what;
        std::function<void()> change;
        std::string message;
    } cases[] = {
        {"variable write",
         [&] {
             RValue v = Real(1);
             a->SetVariable(Code_Variable_FindOrAdd("hp"), ARRAY_INDEX_NONE, &v);
         },
         std::string("Writing to variable 'hp' in managed object 'obj_mover' which is read-only. ") + reason},
        {"creation", [&] { m_world.m_room.CreateInstanceAtDepth(0, kManaged, 0, 0); },
         std::string(
             "Unable to create managed object during draw or destroy event and before the rollback start "
             "event. ") +
             reason},
        {"destruction", [&] { Instance_Destroy(a, true, false); },
         "Unable to destroy managed object during draw or destroy event and before the rollback start "
         "event."},
        {"instance_change", [&] { Direct_instance_change(a, m_object->m_index, false); },
         std::string("Unable to change managed object: ") + reason},
    };
    for (const Case& c : cases) {
        const auto error = CaptureScriptError(c.change);
        ASSERT_TRUE(error.has_value()) << c.what;
        EXPECT_NE(error->find(c.message), std::string::npos) << c.what << ": " << *error;
    }
    g_ManagedObjectCheck = false;
    EXPECT_EQ(a->m_objectIndex, kManaged);
    EXPECT_EQ(a->m_instanceFlags & INSTANCE_FLAG_DELETED, 0u);
}

} // namespace rollback_state_test
