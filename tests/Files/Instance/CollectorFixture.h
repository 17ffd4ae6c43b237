// A loaded game for collector tests: objects left in the table by earlier tests are disowned (the
// statics of other suites still point at them), the generation records start afresh, the debug heap
// check reports through the test, and every test ends with the runner's shutdown steps, after which
// no object may be left.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "Files/Code/Array.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Code/Code_String.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/RValue.h"
#include "Files/Instance/CScriptRef.h"
#include "Files/Instance/CWeakRef.h"
#include "Files/Instance/GC.h"
#include "Files/Instance/GCArrayThing.h"
#include "Files/Instance/GCObjectContainer.h"
#include "Files/Instance/JS_Object.h"
#include "Files/Instance/QxObjectBase.h"
#include "Files/Run/Run_Game.h"
#include "support/AliveWatch.h"
#include "support/CollectorGame.h"
#include "support/RoomRoots.h"

namespace collector_test {

inline void HeapFault(const char* message) {
    ADD_FAILURE() << "heap check: " << message;
}

// A clock for the marking budget that moves on by a fixed step at every reading.
inline std::atomic<int64_t> g_fakeNow{0};
inline std::atomic<int64_t> g_fakeStep{0};
inline int64_t FakeClock() {
    return g_fakeNow.fetch_add(g_fakeStep.load()) + g_fakeStep.load();
}
inline void UseFakeClock(int64_t step) {
    g_fakeNow.store(0);
    g_fakeStep.store(step);
    GC_SetClock(FakeClock);
}

class CollectorTest : public ::testing::Test {
protected:
    virtual bool StartThread() const { return false; }

    void SetUp() override {
        // Other suites of this executable leave objects registered that their statics still hold.
        CollectorGame_ForgetLeftovers();
        g_GCClearedRefHint = -1;
        g_GCDisposeVariableId = -1;
        GameRunning = false;
        GC_SetEnabled(true);
        GC_SetBudget(100);
        GC_SetHintUse(true);
        GC_SetTarget(0);
        GC_SetRequestedBackgroundMode(true);
        GC_SetHeapCheck(HeapFault);
        GC_SetCollectionTime(0); // the background pass of an earlier test is not this test's
        CollectorGame_Load(16, StartThread());
    }

    void TearDown() override {
        GC_SetClock(nullptr);
        GC_SetThreadPassHook(nullptr);
        TestRoom_SetCollectorRoots(false, nullptr, nullptr, nullptr);
        GameRunning = false;
        CollectorGame_Shutdown();
        g_GCDisposeVariableId = -1; // a collection that ran a dispose method has looked it up
        EXPECT_EQ(g_ObjectTable.m_count, 0) << "objects left after the shutdown steps";
        GC_SetHeapCheck(nullptr);
        GC_StopThread();
    }

    // A new struct (class "Object"), unreachable until stored somewhere.
    static QxObjectBase* NewStruct() {
        RValue v;
        RValue_NewObject(&v);
        QxStruct_Init(&v);
        return v.pObj;
    }
    static RValue ObjectValue(QxObjectBase* o) {
        RValue v;
        v.pObj = o;
        v.flags = 0;
        v.kind = VALUE_OBJECT;
        return v;
    }
    static RValue ArrayValue(RValueArray* a) {
        RValue v;
        v.pArray = a;
        v.flags = 0;
        v.kind = VALUE_ARRAY;
        return v;
    }
    // Stores the object in the global-variables object under name.
    static void KeepInGlobal(const char* name, QxObjectBase* o) { g_GlobalObject->AddObject(name, o, 0); }
    // Overwrites the global with undefined (the collector hears of the cleared reference).
    static void DropFromGlobal(const char* name) {
        RValue undefined;
        RValue_SetUndefined(&undefined);
        g_GlobalObject->AddRValue(name, &undefined, 0);
    }
    static bool InRememberedSet(int32_t generation, QxObjectBase* o) {
        const PtrSet<QxObjectBase>* set = g_GCGenerations[generation].m_pRememberedSet;
        return set != nullptr && PtrSet_Contains(set, o);
    }
};

} // namespace collector_test
