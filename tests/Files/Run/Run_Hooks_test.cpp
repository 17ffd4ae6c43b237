/*
 * Checks the tables of function pointers through which other layers reach the runtime, such as
 * g_InstanceCalls, g_ValueCalls and g_ErrorCalls. A typical test clears a table, may call the
 * wrappers to see their answers without it, runs the install function and then compares the
 * entries or calls through them. Others build a small InstanceWorld and ask about its objects and
 * instances through the installed calls. The tables are global, so the fixture installs them
 * before and after each test; a test that changes other globals, such as the options, the depth or
 * the event context, sets them back itself.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Files/Animation/SkeletonDraw.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Code/JS_Conversion.h"
#include "Files/Code/JS_Function.h"
#include "Files/Code/ScriptMethod.h"
#include "Files/Code/VM_Call.h"
#include "Files/Code/VM_ErrorReport.h"
#include "Files/Option/CommandLineOptions.h"
#include "Files/Option/GameOptions.h"
#include "Files/Value/Code_Variable.h"
#include "Files/Value/Error.h"
#include "Files/Value/RValue.h"
#include "Files/Value/ValueCalls.h"
#include "Files/Debug/DebugOverlay.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/Font/Font_FreeType.h"
#include "Files/Function/Function_Builtins.h"
#include "Files/Function/Function_Ini.h"
#include "Files/Function/Quon_Functions.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Surface.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Graphics_API/CommonOpenGL/GR_D3D.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Depth.h"
#include "Files/IO/AsyncRequest.h"
#include "Files/IO/IO_Events.h"
#include "Files/Value/GC.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/InstanceCalls.h"
#include "Files/Object/Object.h"
#include "Files/Physics/Physics_Main.h"
#include "Files/Room/Room_CollectorRoots.h"
#include "Files/Run/Run_BuiltinCalls.h"
#include "Files/Run/Run_Event.h"
#include "Files/Run/Run_Hooks.h"
#include "Files/Run/Run_Passes.h"
#include "Files/Runner/GameData_Calls.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Variable/Variable_BuiltIn_Rows.h"
#include "Files/Variable/Variable_Global.h"
#include "Files/Sound/Audio_Interface.h"
#include "Files/Sound/Video_Main.h"
#include "compiled_game/LinkTables.h"
#include "support/InstanceWorld.h"

namespace {

// Each test starts from the runtime's tables and leaves them so.
class RunHooksTest : public ::testing::Test {
protected:
    // Both installers are needed, as they fill different entries: the runner's ini and shutdown
    // steps, for example, come with Builtins_InstallRuntime.
    void SetUp() override {
        Run_InstallHooks();
        Builtins_InstallRuntime();
    }
    // Sprites a test added go with it, and installing once more replaces any entry the test
    // cleared or set to a function of its own.
    void TearDown() override {
        Sprite_FreeAll();
        Run_InstallHooks();
        Builtins_InstallRuntime();
    }
};

// Collects the instances in visiting order. The lambda captures nothing, so it can be passed as a
// plain function pointer, and the vector reaches it through the void pointer.
std::vector<CInstance*> InstancesOf(int32_t objectIndex) {
    std::vector<CInstance*> seen;
    Instance_ForEachOfObject(
        objectIndex,
        [](CInstance* i, void* out) { static_cast<std::vector<CInstance*>*>(out)->push_back(i); }, &seen);
    return seen;
}

TEST_F(RunHooksTest, TheInstanceCallsReadTheRoomAndTheObjectTable) {
    {
        // The inner block ends the world's life before the last two checks, which need a time with
        // no current room.
        InstanceWorld world;
        CObject* parent = world.AddObject(1, "obj_enemy");
        CObject* child = world.AddObject(2, "obj_boss", parent);
        CInstance* a = world.AddInstance(parent, 100001);
        CInstance* b = world.AddInstance(child, 100002);
        CInstance* pending = world.AddInstance(nullptr, 100003, 0, false, false);
        // With the index set by hand and no link, the object can be found only through the object
        // table: index 2 leads to obj_boss and from there to its parent, 1.
        pending->m_objectIndex = 2; // not linked to its object yet

        EXPECT_EQ(Instance_FirstActive(), world.m_room.m_pActiveFirst);
        // Keeps the check above from passing on two null pointers.
        EXPECT_NE(Instance_FirstActive(), nullptr);
        // Listing goes by the exact object: b belongs to obj_boss, a child of object 1, yet is not
        // listed under 1, and the unlinked instance is not listed under 2.
        EXPECT_EQ(InstancesOf(1), std::vector<CInstance*>{a});
        EXPECT_EQ(InstancesOf(2), std::vector<CInstance*>{b});
        EXPECT_TRUE(InstancesOf(7).empty());

        const struct {
            CInstance* instance;
            int32_t object;
            bool is;
        } cases[] = {
            {a, 1, true}, {a, 2, false}, {b, 1, true}, {b, 2, true}, {pending, 1, true}, {pending, 3, false},
        };
        // Unlike the listing, this question climbs the parents: b is of object 2 and of object 1,
        // while a, an instance of the parent, is not of the child 2.
        for (const auto& c : cases) {
            SCOPED_TRACE(c.object);
            EXPECT_EQ(Instance_IsOfObject(c.instance, c.object), c.is);
        }
        EXPECT_STREQ(Instance_ObjectName(2), "obj_boss");
        EXPECT_STREQ(Instance_ObjectName(9), "<undefined>");
    }
    // No current room.
    EXPECT_EQ(Instance_FirstActive(), nullptr);
    EXPECT_FALSE(Instance_RoomExists());
}

TEST_F(RunHooksTest, TheInstanceCallsFindTheFirstActiveInstanceOfAnObjectAndItsHeirs) {
    InstanceWorld world;
    EXPECT_TRUE(Instance_RoomExists()); // an empty room is still a room
    CObject* parent = world.AddObject(1, "obj_enemy");
    CObject* child = world.AddObject(2, "obj_boss", parent);
    // Makes a chain of three, so the search for heirs has to go further than direct children.
    CObject* grandchild = world.AddObject(3, "obj_final", child);
    world.AddObject(4, "obj_alone");
    world.AddInstance(parent, 100001, INSTANCE_FLAG_DEACTIVATED);
    CInstance* parentActive = world.AddInstance(parent, 100002);
    world.AddInstance(child, 100003, INSTANCE_FLAG_DELETED);
    CInstance* grandchildActive = world.AddInstance(grandchild, 100004);

    // own is the first active instance of the object itself, heir the first one of an object
    // descending from it. For object 1 the own search passes 100001, which is deactivated, and
    // gives 100002; the heir search passes 100003, which is deleted, and gives 100004, two levels
    // down.
    const struct {
        int32_t object;
        CInstance* own;
        CInstance* heir;
    } cases[] = {
        {1, parentActive, grandchildActive}, // the inactive first instance is passed over
        {2, nullptr, grandchildActive},      // the child's only instance is deleted
        {3, grandchildActive, nullptr},      // the object itself is no heir
        {4, nullptr, nullptr},
        {9, nullptr, nullptr}, // no such object
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.object);
        EXPECT_EQ(Instance_FirstActiveOfObject(c.object), c.own);
        EXPECT_EQ(Instance_FirstActiveOfHeir(c.object), c.heir);
    }
}

TEST_F(RunHooksTest, TheInstanceCallsDescribeAnInstancesObject) {
    InstanceWorld world;
    CObject* managed = world.AddObject(1, "obj_player", nullptr, COBJECT_FLAG_MANAGED);
    world.AddObject(2, "obj_wall");
    CObject* unnamed = world.AddObject(3, nullptr);
    CInstance* linked = world.AddInstance(managed, 100001);
    CInstance* pending = world.AddInstance(nullptr, 100002, 0, false, false);
    pending->m_objectIndex = 2; // not linked yet: found by its index
    CInstance* orphan = world.AddInstance(nullptr, 100003, 0, false, false);
    orphan->m_objectIndex = 8;
    CInstance* nameless = world.AddInstance(unnamed, 100004);

    // Being found and having a name are separate answers: the instance of object 3 is found with a
    // null name, while the orphan, whose index 8 has no object, is not found at all.
    const struct {
        CInstance* instance;
        bool found;
        const char* name;
        bool managed;
    } cases[] = {
        {linked, true, "obj_player", true},
        {pending, true, "obj_wall", false},
        {orphan, false, nullptr, false},
        {nameless, true, nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.instance->m_id);
        InstanceObjectInfo info{};
        ASSERT_EQ(Instance_ObjectOf(c.instance, &info), c.found);
        if (!c.found) continue;
        // EXPECT_STREQ takes two null pointers as equal, which lets the nameless object go through
        // the same check.
        EXPECT_STREQ(info.name, c.name);
        EXPECT_EQ(info.managed, c.managed);
        InstanceObjectInfo byIndex{};
        ASSERT_TRUE(Instance_ObjectInfo(c.instance->m_objectIndex, &byIndex));
        EXPECT_STREQ(byIndex.name, c.name);
        EXPECT_EQ(byIndex.managed, c.managed);
    }
    InstanceObjectInfo none{};
    EXPECT_FALSE(Instance_ObjectInfo(8, &none));
}

TEST_F(RunHooksTest, AVisitMayTakeItsInstanceOffTheObjectsList) {
    InstanceWorld world;
    CObject* object = world.AddObject(1, "obj_enemy");
    CInstance* a = world.AddInstance(object, 100001);
    CInstance* b = world.AddInstance(object, 100002);
    CInstance* c = world.AddInstance(object, 100003);
    struct Visit {
        CObject* object;
        std::vector<CInstance*> seen;
    } visit{object, {}};
    Instance_ForEachOfObject(
        1,
        [](CInstance* i, void* context) {
            auto* v = static_cast<Visit*>(context);
            v->seen.push_back(i);
            // Unlinks the instance being visited. A walk that read the next link only after this
            // call could end at the first instance, so the check below expects all three, in the
            // order they were added.
            v->object->RemoveInstance(i);
        },
        &visit);
    EXPECT_EQ(visit.seen, (std::vector<CInstance*>{a, b, c}));
    EXPECT_EQ(object->m_instances.m_pFirst, nullptr);
}

TEST_F(RunHooksTest, TheValueCoreReadsTheBuiltinVariablesGlobalsDataStructuresAndRoomThroughItsCalls) {
    // Without the table no name is a builtin variable's, no slots are remembered and nothing above the
    // values holds a root.
    g_ValueCalls = {};
    EXPECT_EQ(Value_BuiltinVariableCount(), 0);
    EXPECT_EQ(Value_BuiltinVariableFind("x"), -1);
    EXPECT_STREQ(Value_BuiltinVariableName(0), "<unknown built-in variable>");
    EXPECT_STREQ(Code_Variable_GetName(0), "<unknown built-in variable>");
    EXPECT_FALSE(Code_Variable_HasName(0));
    Value_SlotsReleased(nullptr);
    Value_MarkDataStructureValues();
    QxObjectBase* roots[3] = {};
    EXPECT_FALSE(Value_RoomCollectorRoots(roots));
    // Nor does any method run: a call leaves its result as it was.
    RValue result;
    // 7 is a marker: the calls below get result to write to, and finding 7 in it afterwards shows
    // that they left it alone.
    RValue_SetReal(&result, 7.0);
    RValue function;
    RValue_SetReal(&function, 0.0);
    EXPECT_EQ(Value_CallMethod(nullptr, nullptr, &result, &function, 0, nullptr), 1);
    Value_CallMethodValue(nullptr, nullptr, &result, 0, &function, nullptr);
    EXPECT_EQ(result.val, 7.0);
    EXPECT_EQ(Value_ToNumber(&result, &function, false), JS_CONVERT_FAILED);
    EXPECT_EQ(result.val, 7.0);
    Value_ForgetMethodCache();
    // The options' defaults.
    EXPECT_FALSE(Value_Headless());
    EXPECT_TRUE(Value_ErrorDialogAllowed());
    EXPECT_FALSE(Value_EveryErrorFatal());

    ValueCalls_InstallRuntime();
    // Comparing with the exact functions also catches two entries of the same signature being
    // swapped, which a check for null would miss.
    EXPECT_EQ(g_ValueCalls.builtinVariableFind, &Variable_BuiltIn_Find);
    EXPECT_EQ(g_ValueCalls.builtinVariableName, &Variable_BuiltIn_Name);
    EXPECT_EQ(Value_BuiltinVariableCount(), g_BuiltinVariableCount);
    EXPECT_EQ(g_ValueCalls.slotsReleased, &Variable_GlobalSlotsReleased);
    EXPECT_EQ(g_ValueCalls.markDataStructureValues, &Ds_MarkPoolValues);
    EXPECT_EQ(g_ValueCalls.callMethod, &Method_Call);
    EXPECT_EQ(g_ValueCalls.callMethodValue, &Code_CallMethodValue);
    EXPECT_EQ(g_ValueCalls.accessorGet, &Accessor_CallGetter);
    EXPECT_EQ(g_ValueCalls.accessorSet, &Accessor_CallSetter);
    EXPECT_EQ(g_ValueCalls.argumentsDefine, &JS_ArgumentsDefineOwnProperty);
    EXPECT_EQ(g_ValueCalls.toNumber, &JS_ToNumber);
    EXPECT_EQ(g_ValueCalls.forgetMethodCache, &ScriptMethod_ForgetCache);
    EXPECT_EQ(g_ValueCalls.reportError, &Error_ReportRuntimeError);
    // The options are read as they are when asked.
    const bool headless = g_bHeadless, dialogs = g_bAllowErrorDialog, fatal = g_OptionEveryErrorFatal;
    // Both rounds are needed: an answer kept from the install would be right in one round and
    // wrong in the other. The dialog option runs opposite to the headless one, so an entry reading
    // the wrong one of the two would fail.
    for (bool on : {false, true}) {
        g_bHeadless = on;
        g_bAllowErrorDialog = !on;
        g_OptionEveryErrorFatal = on;
        EXPECT_EQ(Value_Headless(), on);
        EXPECT_EQ(Value_ErrorDialogAllowed(), !on);
        EXPECT_EQ(Value_EveryErrorFatal(), on);
    }
    // Options are plain globals, not table entries, so the test puts them back itself.
    g_bHeadless = headless;
    g_bAllowErrorDialog = dialogs;
    g_OptionEveryErrorFatal = fatal;
    // The room's roots are the instance calls' own, so a room a test installs there reaches the collector.
    static QxObjectBase* const kRoot = reinterpret_cast<QxObjectBase*>(uintptr_t(0x40));
    // The lambda can use kRoot without a capture because it is static, and so still fits a plain
    // function pointer. The address is made up and is only compared here, not read through. The
    // entry goes again when TearDown installs the runtime's.
    g_InstanceCalls.roomCollectorRoots = [](QxObjectBase* instances[3]) {
        instances[0] = kRoot;
        return true;
    };
    // The value table was installed before the room entry was replaced and is not touched since,
    // so this answer shows that it asks g_InstanceCalls at the time of the call.
    EXPECT_TRUE(Value_RoomCollectorRoots(roots));
    EXPECT_EQ(roots[0], kRoot);
}

TEST_F(RunHooksTest, TheExtensionCoreHandsLibrariesTheAsyncEventQueue) {
    g_ExtensionCalls = {};
    g_ExtensionFunctionCalls = {};
    Run_InstallHooks();
    EXPECT_EQ(g_ExtensionCalls.createAsyncEventWithDSMap, &CreateAsyncEventWithDSMap);
    EXPECT_EQ(g_ExtensionFunctionCalls.findFunctionId, &Extension_FindFunctionId);
    EXPECT_EQ(g_ExtensionFunctionCalls.argCount, &Extension_GetFunctionArgCount);
    EXPECT_EQ(g_ExtensionFunctionCalls.highestId, &Extension_GetHighestId);
    EXPECT_EQ(g_ExtensionFunctionCalls.call, &Extension_Call);
}

TEST_F(RunHooksTest, TheSpriteShapeComesFromTheSpriteTable) {
    const int32_t added = Sprite_AddEmpty();
    CSprite* sprite = Sprite_Get(added);
    // Five different numbers, so that a width taken for a height or an origin in the wrong field
    // would show.
    sprite->m_width = 32;
    sprite->m_height = 16;
    sprite->m_xOrigin = 4;
    sprite->m_yOrigin = 3;
    sprite->m_frameCount = 6;
    const int32_t index = added;
    InstanceSpriteShape shape{};
    ASSERT_TRUE(Instance_SpriteShape(index, &shape));
    EXPECT_EQ(shape.width, 32);
    EXPECT_EQ(shape.height, 16);
    EXPECT_EQ(shape.xOrigin, 4);
    EXPECT_EQ(shape.yOrigin, 3);
    EXPECT_EQ(shape.frameCount, 6);
    EXPECT_FALSE(Instance_SpriteShape(index + 1, &shape));
}

TEST_F(RunHooksTest, InstallingAgainPutsTheRuntimesEntriesBack) {
    // The steps below clear a table, install again and look at the entries, so an entry the
    // installer leaves out shows as null instead of keeping its value from SetUp.
    g_SpriteSequenceCalls = {};
    Run_InstallHooks();
    EXPECT_NE(g_SpriteSequenceCalls.read, nullptr);
    EXPECT_NE(g_SpriteSequenceCalls.info, nullptr);
    EXPECT_NE(g_SpriteSequenceCalls.object, nullptr);

    g_SkeletonShaderCalls = {};
    Run_InstallHooks();
    EXPECT_NE(g_SkeletonShaderCalls.pending, nullptr);
    EXPECT_NE(g_SkeletonShaderCalls.uniformIndex, nullptr);

    g_FontShaderCalls = {};
    Run_InstallHooks();
    EXPECT_NE(g_FontShaderCalls.select, nullptr);
    EXPECT_NE(g_FontShaderCalls.setUniform, nullptr);
    EXPECT_NE(g_FontShaderCalls.find, nullptr);
    EXPECT_NE(g_FontShaderCalls.getNamed, nullptr);
    EXPECT_NE(g_FontShaderCalls.userShaderSet, nullptr);
    EXPECT_NE(g_FontShaderCalls.uniformIndex, nullptr);
    EXPECT_NE(g_FontShaderCalls.baseTextureStage, nullptr);

    g_InstanceCalls = {};
    EXPECT_STREQ(Instance_ObjectName(0), "<undefined>");
    InstanceCalls_InstallRuntime();
    EXPECT_NE(g_InstanceCalls.firstActive, nullptr);
    EXPECT_NE(g_InstanceCalls.forEachOfObject, nullptr);
    EXPECT_NE(g_InstanceCalls.isOfObject, nullptr);
    EXPECT_NE(g_InstanceCalls.objectName, nullptr);
    EXPECT_NE(g_InstanceCalls.spriteShape, nullptr);
    EXPECT_NE(g_InstanceCalls.roomExists, nullptr);
    EXPECT_NE(g_InstanceCalls.firstActiveOfObject, nullptr);
    EXPECT_NE(g_InstanceCalls.firstActiveOfHeir, nullptr);
    EXPECT_NE(g_InstanceCalls.objectOf, nullptr);
    EXPECT_NE(g_InstanceCalls.objectInfo, nullptr);
    EXPECT_EQ(g_InstanceCalls.roomCollectorRoots, &Room_GetCollectorRoots);
    EXPECT_EQ(g_InstanceCalls.drawDepth, &GR_GetDepth);
    EXPECT_NE(g_InstanceCalls.objectWithChildren, nullptr);
    EXPECT_NE(g_InstanceCalls.firstInactive, nullptr);
    EXPECT_NE(g_InstanceCalls.objectIsOrInherits, nullptr);

    g_IOEventCalls = {};
    g_ShaderSelectCalls = {};
    Run_InstallHooks();
    EXPECT_EQ(g_IOEventCalls.raiseEventInPass, &Run_RaiseEventInPass);
    EXPECT_NE(g_ShaderSelectCalls.pending, nullptr);
    EXPECT_NE(g_ShaderSelectCalls.select, nullptr);

    g_SceneOverlayCalls = {};
    Run_InstallHooks();
    EXPECT_EQ(g_SceneOverlayCalls.frameStart, &DebugOverlay_Init);
    EXPECT_EQ(g_SceneOverlayCalls.frameEnd, &DebugOverlay_DrawMenuBar);
    EXPECT_EQ(g_SceneOverlayCalls.reset, &DebugOverlay_Reset);

    g_VideoSurfaceCalls = {};
    Run_InstallHooks();
    EXPECT_EQ(g_VideoSurfaceCalls.create, &GR_Surface_Create);
    EXPECT_EQ(g_VideoSurfaceCalls.free, &GR_Surface_Free);
    EXPECT_EQ(g_VideoSurfaceCalls.writeRows, &GR_Surface_WriteRows);

    // Every entry the device asks of the drawing layer is filled.
    g_DeviceResourceCalls = {};
    Run_InstallHooks();
    void* deviceEntries[sizeof(DeviceResourceCalls) / sizeof(void*)];
    static_assert(sizeof deviceEntries == sizeof(DeviceResourceCalls));
    // The table is copied into an array of pointers so its entries can be walked without naming
    // them, and an entry added later is covered too. The assertion above holds its size to a whole
    // number of pointers.
    memcpy(deviceEntries, &g_DeviceResourceCalls, sizeof deviceEntries);
    for (size_t i = 0; i < sizeof deviceEntries / sizeof(void*); ++i) EXPECT_NE(deviceEntries[i], nullptr) << i;
    EXPECT_EQ(g_DeviceResourceCalls.freeSurfaces, &GR_Surface_FreeAll);

    EXPECT_NE(g_IOEventCalls.instanceUnderPoint, nullptr);
    EXPECT_NE(g_PhysicsCalls.advancePath, nullptr);
    EXPECT_NE(g_CameraCalls.newScriptInstance, nullptr);
    EXPECT_NE(g_CameraCalls.refreshFollowedBox, nullptr);

    // The runner's ini, shutdown and pause-event steps do nothing until the library installs its own.
    g_RunBuiltinCalls = {};
    Run_FlushIni();
    Run_CloseIni();
    Run_ShutdownBuiltins();
    Run_UpdatePauseEvent();
    Builtins_InstallRuntime();
    EXPECT_EQ(g_RunBuiltinCalls.flushIni, &Ini_FlushCurrent);
    EXPECT_EQ(g_RunBuiltinCalls.closeIni, &Ini_CloseCurrent);
    EXPECT_EQ(g_RunBuiltinCalls.shutdownBuiltins, &Builtins_ShutdownHook);
    EXPECT_EQ(g_RunBuiltinCalls.updatePauseEvent, &OS_UpdatePauseEvent);
}

// The runner's initialisation step for the builtin library (Runner_InitStubs) reaches the library's
// hook through the table the library installs.
int s_initHookCalls = 0;
// The table entry is a plain function pointer with no context argument, so the count is kept at
// file scope.
void CountingInitHook() { ++s_initHookCalls; }

TEST_F(RunHooksTest, TheRunnersInitialisationReachesTheBuiltinLibrarysHook) {
    g_LibraryCalls = {};
    Runner_InitStubs(); // nothing installed: nothing to call
    Builtins_InstallRuntime();
    EXPECT_EQ(g_LibraryCalls.initHook, &Builtins_InitHook);
    // Replacing the entry after the install shows that Runner_InitStubs goes through the table and
    // not straight to the library.
    g_LibraryCalls.initHook = CountingInitHook;
    // Set to zero because the count outlives a run of the test, for example when tests are
    // repeated in one process.
    s_initHookCalls = 0;
    Runner_InitStubs();
    EXPECT_EQ(s_initHookCalls, 1);
    Builtins_InstallRuntime();
}

TEST_F(RunHooksTest, TheVariableCallsRegisterTheInstanceRowsBeforeTheGlobalRows) {
    g_VariableCalls = {};
    VariableCalls_InstallRuntime();
    ASSERT_NE(g_VariableCalls.registerRows, nullptr);
    Variable_BuiltIn_Init();
    // Rows are numbered in the order they are registered: n instance rows take 0 to n - 1, and the
    // first global row gets n. Registering the groups the other way round would move x away from
    // 0.
    EXPECT_EQ(Variable_BuiltIn_Find("x"), 0);
    EXPECT_GT(g_InstanceBuiltinVariableCount, 0);
    EXPECT_EQ(Variable_BuiltIn_Find("argument_relative"), g_InstanceBuiltinVariableCount);
    // The subsystems' rows close the table.
    EXPECT_EQ(Variable_BuiltIn_Find("wallpaper_subscription_data"), g_BuiltinVariableCount - 1);
    GlobalVars_Free();
}

TEST_F(RunHooksTest, InstallingTheGameDataCallsFillsEveryEntry) {
    const GameDataCalls saved = g_GameDataCalls;
    g_GameDataCalls = {};
    GameData_InstallRuntime();
    // The builtin registration comes from the library, the compiled game's entry from its own layer,
    // as the runner installs them.
    Builtins_InstallRuntime();
    CompiledGame_InstallLinkTables();
    const GameDataCalls installed = g_GameDataCalls;
    g_GameDataCalls = saved;
    // Every entry is a function pointer: none may be left out.
    void* entries[sizeof installed / sizeof(void*)];
    // The build fails if the struct's size stops being a multiple of a pointer's. With 8-byte
    // pointers, a table of 20 entries would be 160 bytes and give 20 slots.
    static_assert(sizeof entries == sizeof installed);
    memcpy(entries, &installed, sizeof installed);
    for (size_t i = 0; i < sizeof installed / sizeof(void*); ++i) EXPECT_NE(entries[i], nullptr) << i;
}

TEST_F(RunHooksTest, WhatIsNotAnInstanceDrawsAtTheRenderersCurrentDepth) {
    const float saved = GR_GetDepth();
    // The depths cover below zero, zero and above. A float holds all three exactly, so the
    // comparison needs no tolerance.
    for (float depth : {-300.0f, 0.0f, 1250.5f}) {
        GR_SetDepth(depth);
        EXPECT_EQ(Tile_GetDepthOrDefault(nullptr), depth);
    }
    GR_SetDepth(saved);
}

TEST_F(RunHooksTest, TheErrorCallsDescribeTheEventContext) {
    const EventContext saved = g_EventContext;
    // In the time line row the second context value, 30, comes out as the step and the third, 2,
    // as the action index. The alarm row has 3 in the second place, but there it names the alarm
    // in the text and the step stays 0.
    const struct {
        EventContext context;
        int32_t kind, actionIndex, step;
        const char* description;
    } cases[] = {
        {{EVENT_TYPE_TIMELINE, 30, 2, 5, -1}, ERROR_EVENT_TIMELINE, 2, 30, "Create Event"},
        {{EVENT_TYPE_ROOM_CREATION, 0, 0, -1, 7}, ERROR_EVENT_ROOM_CREATION, 0, 0, "Create Event"},
        {{2, 3, 1, 9, -1}, ERROR_EVENT_OBJECT, 1, 0, "Alarm Event for alarm 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        g_EventContext = c.context;
        ErrorEventPlace place;
        g_ErrorCalls.describeEvent(&place);
        // The first two rows share the text "Create Event", so the kind is what tells a time line
        // from room creation code.
        EXPECT_EQ(place.kind, c.kind);
        EXPECT_EQ(place.actionIndex, c.actionIndex);
        EXPECT_EQ(place.step, c.step);
        EXPECT_STREQ(place.description, c.description);
        // No time line, room or object of those indices exists.
        EXPECT_STREQ(place.name, "<undefined>");
    }
    g_EventContext = saved;
    EXPECT_NE(g_ErrorCalls.beforeModalDialog, nullptr);
    EXPECT_NE(g_ErrorCalls.clearInput, nullptr);
    EXPECT_NE(g_ErrorCalls.showDialog, nullptr);
    EXPECT_EQ(g_ErrorCalls.quitAudio, &Audio_Quit);
}

} // namespace
