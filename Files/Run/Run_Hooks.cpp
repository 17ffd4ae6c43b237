#include "Files/Run/Run_Hooks.h"

#include <cstdio>

#include "Files/Animation/SkeletonAnimation.h"
#include "Files/Animation/SkeletonHooks.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Code/JS_Conversion.h"
#include "Files/Code/JS_Function.h"
#include "Files/Code/ScriptMethod.h"
#include "Files/Code/VM_Call.h"
#include "Files/Code/VM_ErrorReport.h"
#include "Files/Option/CommandLineOptions.h"
#include "Files/Option/GameOptions.h"
#include "Files/Value/Error.h"
#include "Files/Value/RunnerState.h"
#include "Files/Value/ValueCalls.h"
#include "Files/Code/VM_Current.h"
#include "Files/Code/VM_DebuggerState.h"
#include "Files/Debug/DebugOverlay.h"
#include "Files/Debug/DebugLink.h"
#include "Files/Debug/DebugLink_Evaluate.h"
#include "Files/Debug/DebugServer.h"
#include "Files/Debug/InputQuery.h"
#include "Files/Extension/Extension_Interface.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/Font/Font_FreeType.h"
#include "Files/Font/Font_Main.h"
#include "Files/Graphics/EmbeddedImage.h"
#include "Files/Graphics/Surface.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/TextureDraw.h"
#include "Files/Graphics/TextureGroup.h"
#include "Files/Graphics/TexturePage_Load.h"
#include "Files/Graphics/TextureTable.h"
#include "Files/Graphics/VertexBuffer.h"
#include "Files/Graphics_API/CommonOpenGL/GR_D3D.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Depth.h"
#include "Files/Graphics_API/CommonOpenGL/GLTexture.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics.h"
#include "Files/IO/AsyncRequest.h"
#include "Files/IO/IO_Events.h"
#include "Files/IO/IO_Main.h"
#include "Files/IO/IO_Mouse.h"
#include "Files/IO/LoadSave.h"
#include "Files/Value/GC.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/InstanceCalls.h"
#include "Files/Run/Run_Animation.h"
#include "Files/Networking/qxServer.h"
#include "Files/Object/Object.h"
#include "Files/Object/Object_Table.h"
#include "Files/Particle/Particle_Asset.h"
#include "Files/Particle/Particle_Draw.h"
#include "Files/Particle/Particle_Update.h"
#include "Files/Room/Room_LayerOps.h"
#include "Files/Path/Path.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Calls.h"
#include "Files/Room/Room_Camera.h"
#include "Files/Room/Room_CollectorRoots.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Room/Room_Main.h"
#include "Files/Physics/Physics_Main.h"
#include "Files/Run/Run_Commands.h"
#include "Files/Run/Run_Event.h"
#include "Files/Run/Run_FramePacing.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/Run_GameState.h"
#include "Files/Run/Run_Passes.h"
#include "Files/Run/Run_Startup.h"
#include "Files/Runner/GameData_Calls.h"
#include "Files/Runner/Runner.h"
#include "Files/Shader/EffectDefinition.h"
#include "Files/Shader/EffectsManager.h"
#include "Files/Shader/Shader_Asset.h"
#include "Files/Shader/Shader_Select.h"
#include "Files/Sound/Audio_Interface.h"
#include "Files/Sound/Video_Main.h"
#include "Files/Support/Json.h"
#include "Platform/PlatformHooks.h"
#include "Platform/Timing.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Sequence/Sequence.h"
#include "Files/Sequence/Sequence_Draw.h"
#include "Files/Sequence/Sequence_Instance.h"
#include "Files/Sequence/Sequence_Load.h"
#include "Files/Sequence/Sequence_Main.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Tags/TagManager.h"
#include "Files/TimeLine/TimeLine.h"
#include "Files/TimeLine/TimeLine_Table.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Variable/Variable_Global.h"
#include "multiplayer/Rollback_RunCalls.h"
#include "uilayer/UILayer.h"
#include "uilayer/UILayer_Load.h"

namespace {

CInstance* FirstActive() {
    return CurrentRoom != nullptr ? CurrentRoom->m_pActiveFirst : nullptr;
}

void ForEachOfObject(int32_t objectIndex, void (*visit)(CInstance* instance, void* context), void* context) {
    const CObject* object = Object_Get(objectIndex);
    if (object == nullptr) return;
    for (const CObjectInstanceNode *n = object->m_instances.m_pFirst, *next; n != nullptr; n = next) {
        next = n->m_pNext;
        visit(n->m_pInstance, context);
    }
}

// An instance not yet linked to its object (a pending relink) finds it by its object index; without
// such an object only that index itself matches.
bool IsOfObject(const CInstance* instance, int32_t objectIndex) {
    const CObject* object =
        instance->m_pObject != nullptr ? instance->m_pObject : Object_Get(instance->m_objectIndex);
    if (object == nullptr) return instance->m_objectIndex == objectIndex;
    return object->m_index == objectIndex || object->IsDescendantOf(objectIndex);
}

bool RoomExists() {
    return CurrentRoom != nullptr;
}

bool ObjectWithChildren(int32_t objectIndex, const CObjectInstanceList** out) {
    const CObject* object = Object_Get(objectIndex);
    if (object == nullptr) return false;
    *out = &object->m_withChildren;
    return true;
}

CInstance* FirstInactive() {
    return CurrentRoom != nullptr ? CurrentRoom->m_pInactiveFirst : nullptr;
}

bool ObjectIsOrInherits(int32_t objectIndex, int32_t target) {
    if (objectIndex == target) return true;
    const CObject* object = Object_Get(objectIndex);
    return object != nullptr && object->IsDescendantOf(target);
}

CInstance* FirstActiveInList(const CObject* object) {
    if (object == nullptr) return nullptr;
    for (const CObjectInstanceNode* n = object->m_instances.m_pFirst; n != nullptr; n = n->m_pNext)
        if (n->m_pInstance->IsActive()) return n->m_pInstance;
    return nullptr;
}

CInstance* FirstActiveOfObject(int32_t objectIndex) {
    return FirstActiveInList(Object_Get(objectIndex));
}

CInstance* FirstActiveOfHeir(int32_t objectIndex) {
    CInstance* found = nullptr;
    Object_ForEach([&](CObject* object) {
        if (found == nullptr && object->IsDescendantOf(objectIndex))
            found = FirstActiveInList(object);
    });
    return found;
}

bool DescribeObject(const CObject* object, InstanceObjectInfo* out) {
    if (object == nullptr) return false;
    *out = {object->m_pName, (object->m_flags & COBJECT_FLAG_MANAGED) != 0, object->m_flags};
    return true;
}

bool ObjectOf(const CInstance* instance, InstanceObjectInfo* out) {
    return DescribeObject(
        instance->m_pObject != nullptr ? instance->m_pObject : Object_Get(instance->m_objectIndex), out);
}

bool ObjectInfo(int32_t objectIndex, InstanceObjectInfo* out) {
    return DescribeObject(Object_Get(objectIndex), out);
}

bool SpriteShape(int32_t spriteIndex, InstanceSpriteShape* out) {
    const CSprite* sprite = Sprite_Get(spriteIndex);
    if (sprite == nullptr) return false;
    *out = {sprite->m_width,      sprite->m_height,        sprite->m_xOrigin,
            sprite->m_yOrigin,    sprite->m_frameCount,    sprite->m_playbackSpeed,
            sprite->m_playbackSpeedType == PLAYBACK_SPEED_PER_GAME_FRAME};
    return true;
}

void DescribeEvent(ErrorEventPlace* place) {
    const EventContext& ec = g_EventContext;
    place->actionIndex = ec.actionIndex;
    if (ec.type == EVENT_TYPE_TIMELINE) {
        place->kind = ERROR_EVENT_TIMELINE;
        place->step = ec.subtype;
        place->name = TimeLine_GetName(ec.objectIndex);
    } else if (ec.type == EVENT_TYPE_ROOM_CREATION || (ec.type == -1 && ec.subtype == EVENT_TYPE_ROOM_CREATION)) {
        // Room creation code runs as type -1, subtype -2.
        place->kind = ERROR_EVENT_ROOM_CREATION;
        place->name = Room_GetName(ec.roomIndex);
    } else {
        place->kind = ERROR_EVENT_OBJECT;
        // The description lives in a shared buffer: copy it before the object's name is looked up.
        snprintf(place->description, sizeof place->description, "%s",
                 Event_GetDescription(ec.type, ec.subtype));
        place->name = Object_GetName(ec.objectIndex);
    }
}

bool ShowErrorDialog(const char* text, bool ignoreAllowed) {
    ErrorDialog_SetText(&g_ErrorDialog, text, ignoreAllowed);
    return ErrorDialog_Show(&g_ErrorDialog);
}

} // namespace

void ValueCalls_InstallRuntime() {
    g_ValueCalls = {&Variable_BuiltIn_Find,
                    &Variable_BuiltIn_Name,
                    [] { return g_BuiltinVariableCount; },
                    &Variable_GlobalSlotsReleased,
                    &Ds_MarkPoolValues,
                    &Instance_RoomCollectorRoots,
                    &Method_Call,
                    &Code_CallMethodValue,
                    &Accessor_CallGetter,
                    &Accessor_CallSetter,
                    &JS_ArgumentsDefineOwnProperty,
                    &JS_ToNumber,
                    &ScriptMethod_ForgetCache,
                    &Error_ReportRuntimeError,
                    [] { return g_bHeadless; },
                    [] { return g_bAllowErrorDialog; },
                    [] { return g_OptionEveryErrorFatal; }};
}

void InstanceCalls_InstallRuntime() {
    g_InstanceCalls = {&FirstActive,         &ForEachOfObject,   &IsOfObject, &Object_GetName,
                       &SpriteShape,         &RoomExists,        &FirstActiveOfObject,
                       &FirstActiveOfHeir,   &ObjectOf,          &ObjectInfo,
                       &Room_GetCollectorRoots, &GR_GetDepth,    &ObjectWithChildren,
                       &FirstInactive,       &ObjectIsOrInherits, &Animation_SequenceFrameHead};
}

void ErrorCalls_InstallRuntime() {
    g_ErrorCalls = {&DescribeEvent, &Graphics::BeforeModalDialog, &IO_Clear, &ShowErrorDialog, &Audio_Quit};
}

void ExtensionCalls_InstallRuntime() {
    g_ExtensionCalls = {&CreateAsyncEventWithDSMap};
    g_ExtensionFunctionCalls = {&Extension_FindFunctionId, &Extension_GetFunctionArgCount, &Extension_GetHighestId,
                                &Extension_Call};
}

namespace {

// SDF fonts find their shaders in the game's shader table as soon as it is read.
bool LoadShadersThenFontShaders(uint32_t dataOffset, uint32_t dataSize) {
    if (!SHDR_Load(dataOffset, dataSize)) return false;
    Font_CreateSDFShaders();
    return true;
}

// The particle shapes the game replaces are known as soon as its embedded images are.
bool LoadEmbeddedImagesThenParticleShapes(uint32_t dataOffset, uint32_t dataSize) {
    if (!EMBI_Load(dataOffset, dataSize)) return false;
    ParticleShapes_InitFromEmbedded();
    return true;
}

} // namespace

void GameData_RegisterChunkLoaders() {
    GameData_RegisterChunkLoader("TMLN", &TMLN_Load);
    GameData_RegisterChunkLoader("OBJT", &OBJT_Load);
    GameData_RegisterChunkLoader("UILR", &UILR_Load);
    GameData_RegisterChunkLoader("EMBI", &LoadEmbeddedImagesThenParticleShapes);
    GameData_RegisterChunkLoader("TPAG", &TPAG_Load);
    GameData_RegisterChunkLoader("TXTR", &TXTR_Load);
    GameData_RegisterChunkLoader("SPRT", &SPRT_Load);
    GameData_RegisterChunkLoader("TGIN", &TGIN_Load);
    GameData_RegisterChunkLoader("ROOM", &ROOM_Load);
    GameData_RegisterChunkLoader("PATH", &PATH_Load);
    GameData_RegisterChunkLoader("FONT", &FONT_Load);
    GameData_RegisterChunkLoader("TAGS", &TAGS_Load);
    GameData_RegisterChunkLoader("SHDR", &LoadShadersThenFontShaders);
    GameData_RegisterChunkLoader("FEDS", &FEDS_Load);
    GameData_RegisterChunkLoader("ACRV", &ACRV_Load);
    GameData_RegisterChunkLoader("SEQN", &SEQN_Load);
    GameData_RegisterChunkLoader("SOND", &SOND_Load);
    GameData_RegisterChunkLoader("AGRP", &AGRP_Load);
    GameData_RegisterChunkLoader("AUDO", &AUDO_Load);
}

void GameData_InstallRuntime() {
    GameDataCalls& calls = g_GameDataCalls;
    calls.loadInputOptions = &IO_LoadIniOptions;
    calls.loadRoomOrder = &Room_LoadOrder;
    calls.freeRoomOrder = &Room_FreeOrder;
    calls.setLastInstanceId = &Room_SetLastInstanceId;
    calls.setSpareIdCounter = &Room_SetSpareIdCounter;
    calls.freeSprites = &Sprite_ResetTable;
    calls.freeSounds = &Audio_FreeGameSounds;
    calls.freeFonts = &Font_FreeAll;
    calls.freeTextures = &GR_Texture_FreePages;
    calls.forgetTexturePages = &TexturePage_Forget;
    calls.initTimeLines = &TimeLine_InitTable;
    calls.freeTimeLines = &TimeLine_FreeTable;
    calls.initPaths = &Path_FreeAll_2;
    calls.freePaths = &Path_FreeAll;
    calls.freeTags = &Tags_FreeAll;
    calls.initObjects = &Object_InitTable;
    calls.freeObjects = &Object_Shutdown;
    calls.startRooms = &Room_FreeAll;
    calls.freeRooms = &Room_Shutdown;
    calls.freeShaders = &Shader_FreeTable;
    calls.readFile = &LoadSave_ReadFile;
    calls.bundleFileExists = &LoadSave_BundleFileExists;
    calls.readBundleFile = &LoadSave_ReadBundleFile;
    calls.readSaveFile = &LoadSave_ReadSaveFile;
    calls.loadExtensions = &Extension_LoadAll;
    calls.loadPreGraphicsExtension = &Extension_LoadFromFileList;
    GameData_RegisterChunkLoaders();
}

void IOEventCalls_InstallRuntime() {
    g_IOEventCalls = {&Run_RaiseEventInPass, &Run_RaiseEventInPassWhere,
                      [](CInstance* instance, float x, float y) { return instance->CollisionPoint(x, y, true); }};
    // The debug overlay takes typed characters, may hold the keyboard and mouse, and draws the virtual keys.
    g_InputOverlayCalls = {&DebugOverlay_AddInputCharacter, &DebugOverlay_WantsKeyboard, &DebugOverlay_WantsMouse,
                           &DebugOverlay_BeginDraw, &DebugOverlay_EndDraw};
}

namespace {
void ResetDrawnFrames() {
    g_DrawnFrameCount = 0;
}

void RoomPerformEvent(CInstance* instance, int32_t type, int32_t subtype) {
    CInstance::PerformEvent(instance, instance, instance->m_objectIndex, type, subtype, false);
}
} // namespace

void RoomCalls_InstallRuntime() {
    g_RoomCalls = {&RoomPerformEvent, &Run_GetSyncedFrame, &Run_GetRollbackFrame, &Run_IsRollbackActive,
                   &ResetDrawnFrames, [] { return CurrentRoom; }, [](CInstance* instance) {
                       if (CurrentRoom != nullptr) CurrentRoom->UnlinkInactiveInstance(instance);
                   }};
    // The room drawing's passes; the shader side gives it the layer effects and the game's shaders.
    g_RoomDrawCalls = {};
    g_RoomDrawCalls.processPendingRemovals = &Run_ProcessPendingRemovals;
    g_RoomDrawCalls.getEventContext = [](int32_t* object, int32_t* type, int32_t* subtype) {
        *object = g_EventContext.objectIndex;
        *type = g_EventContext.type;
        *subtype = g_EventContext.subtype;
    };
    g_RoomDrawCalls.setEventContext = [](int32_t object, int32_t type, int32_t subtype) {
        g_EventContext.objectIndex = object;
        g_EventContext.type = type;
        g_EventContext.subtype = subtype;
    };
    g_RoomDrawCalls.cursorSprite = [] { return g_GameState.cursorSprite; };
    g_RoomDrawCalls.cursorFrame = [] { return g_DrawnFrameCount; };
    g_RoomDrawCalls.mousePosition = [](float* x, float* y) {
        *x = float(IO_GetMouseWindowX(0));
        *y = float(IO_GetMouseWindowY(0));
    };
    g_RoomDrawCalls.particleSystemInfo = &ParticleSystem_GetDrawInfo;
    g_RoomDrawCalls.particleSystemDraw = &ParticleSystem_DrawElement;
    g_RoomDrawCalls.sequenceElement = &Layer_DrawSequence;
    g_RoomDrawCalls.layoutUILayers = [](const float rect[4], int32_t kind) {
        UILayer_LayoutAll(tagQxRECT{rect[0], rect[1], rect[2], rect[3]}, kind);
    };
    Effects_InstallRoomDrawCalls();
}

void Run_InstallHooks() {
    ValueCalls_InstallRuntime();
    InstanceCalls_InstallRuntime();
    // The variable code reads the running code's self and method prototype, and the builtins by
    // name, from the machine above it.
    VariableMachineCalls_Install();
    ErrorCalls_InstallRuntime();
    // A fatal error found by the platform layer stops the audio as the runtime's own do.
    Platform_SetAudioQuitHook(&Audio_Quit);
    ExtensionCalls_InstallRuntime();
    GameData_InstallRuntime();
    IOEventCalls_InstallRuntime();
    // Once every data structure is gone, no asynchronous map is current.
    Ds_SetAfterDestroyAll([] { g_AsyncLoadMap = -1; });
    RoomCalls_InstallRuntime();
    Skeleton_InstallHooks();
    // Sprite loads the texture-load manager runs end in the sprites.
    Sprite_InstallLoadCalls();
    // A sprite record's own sequence is read and kept by the sequences.
    Sequence_InstallSpriteCalls();
    // The skeletons' tint reads the game shader set for drawing.
    Shader_InstallDrawingCalls();
    // Skeleton events and Animation Update run through the event dispatch.
    g_SkeletonEventCalls = {[](CInstance* instance, int32_t subtype) {
        CInstance::PerformEvent(instance, instance, instance->m_objectIndex, EVENT_TYPE_OTHER, subtype, false);
    }};
    // Preparing a time line sets the current event as running its moments would.
    g_TimeLineCalls = {[](int32_t type) { g_EventContext.type = type; },
                       [](int32_t subtype) { g_EventContext.subtype = subtype; },
                       [](int32_t objectIndex) { g_EventContext.objectIndex = objectIndex; }};
    // Camera scripts run with event_object holding the camera's id.
    g_CameraCalls = {[] { return g_EventContext.objectIndex; },
                     [](int32_t objectIndex) { g_EventContext.objectIndex = objectIndex; }};
    // Camera scripts run on an instance of the internal object; a followed instance's box is
    // brought up to date before the camera reads its position.
    g_CameraCalls.newScriptInstance = [] { return new CInstance(0.0f, 0.0f, 0, g_InternalObjectIndex, false); };
    g_CameraCalls.refreshFollowedBox = [](CInstance* instance) { instance->ComputeBoundingBox(false); };
    // Particle timers counting seconds advance by the frame's elapsed time; the effects scale by the
    // measured rate; a stretched subimage runs over the length of the sprite's sequence.
    g_ParticleUpdateCalls = {[] { return g_GameState.deltaTime; }, [] { return g_GameState.fps; },
                             [](const CSequence* sequence) { return sequence->m_length; }};
    g_DebugOverlayCalls = {[] { return g_GameState.deltaTime; }};
    // The device's scene brackets and reset start, end and reset the debug overlay's frame.
    DebugOverlay_InstallSceneCalls();
    g_LayerElementCalls.createParticleSystem = &ParticleSystemAsset_CreateForElement;
    g_LayerElementCalls.createSequenceInstance = &SequenceElement_CreateInstance;
    g_LayerElementCalls.destroySequenceInstance = &SequenceElement_DestroyInstance;
    g_LayerElementCalls.addRoomSequences = &Sequence_AddRoomElements;
    g_LayerElementCalls.advanceSequenceSprite = &SequenceSprite_AdvanceElement;
    // The instances behind a sequence's instance tracks are made and destroyed as the run commands
    // make them, owned by their sequence instance.
    g_SequenceCalls = {
        [](int32_t objectIndex, int32_t layerId, CSequenceInstance* owner) {
            CInstance* made =
                layerId != -1 ? Command_CreateInstanceLayer(objectIndex, layerId, owner, nullptr, 0.0f, 0.0f)
                              : Command_CreateInstanceDepth(objectIndex, 0, owner, nullptr, 0.0f, 0.0f);
            return made != nullptr ? made->m_id : -1;
        },
        [](int32_t instanceId) {
            if (CInstance* instance = InstanceIdMap_Find(instanceId)) Command_DestroyInstance(instance);
        },
        [](int64_t serial) {
            Run_RaiseEventInPass(serial, EVENT_TYPE_OTHER, EVENT_OTHER_BROADCAST_MESSAGE);
        }};
    // An instance element attached to a UI layer by a script is created as instance creation does.
    g_UILayerCalls = {[](CInstance* instance, int32_t type) {
                          CInstance::PerformEvent(instance, instance, instance->m_objectIndex, type, 0, true);
                      },
                      &Instance_CopyCreateStruct};
    g_PhysicsCalls = {[](CInstance* instance) {
                          CInstance::PerformEvent(instance, instance, instance->m_objectIndex,
                                                  EVENT_TYPE_OTHER, EVENT_OTHER_END_OF_PATH, false);
                      },
                      [](CInstance* self, CInstance* other, int32_t otherObjectIndex) {
                          CInstance::PerformEvent(self, other, self->m_objectIndex, EVENT_TYPE_COLLISION,
                                                  otherObjectIndex, false);
                      },
                      [] { return CurrentRoom != nullptr ? CurrentRoom->m_pPhysicsWorld : nullptr; },
                      [](CInstance* instance) { return instance->AdvancePath(); }};
    // The virtual machine evaluates a breakpoint's condition through the debugger link, stops in its
    // break loop, and script preparation waits there for a debugger.
    g_DebuggerCalls = {&DebugLink_ReadCodeBlock, &Debugger_Stop, &Debugger_WaitAtStart};
    g_DebugLinkCalls = {[](bool on) { g_FramePacing.frameLimiter = on; },
                        [](bool suspended) { g_FramePacing.framesSuspended = suspended; },
                        &Command_GameRestart, [] { return g_GameState.fps; }};
    // The device's clear by drawing gives the game its shader back through the shader selection.
    Shader_InstallSelectCalls();
    // The device's texture table, surfaces, vertex buffers, surface copies and texture records live in
    // the drawing layer.
    g_DeviceResourceCalls = {&GR_Texture_ClearTable,
                             &GR_Texture_CreateFromPixels,
                             [](int32_t index) -> GLTexture* {
                                 const TextureEntry* entry = GR_Texture_GetEntry(index);
                                 return entry != nullptr ? entry->native : nullptr;
                             },
                             &GR_Texture_WrapNative,
                             &GR_Texture_Free,
                             &GR_Surface_FreeAll,
                             &VertexBuffer_ReleaseGPUAll,
                             &GR_Texture_AddQuad,
                             [](const GLTexture* texture) {
                                 GR_Texture_LogUnpacked(texture);
                                 GR_Texture_RefreshGroupStatus(texture->pageIndex);
                             },
                             [](const GLTexture* texture) {
                                 GR_Texture_LogFlushed(texture);
                                 GR_Texture_RefreshGroupStatus(texture->pageIndex);
                             }};
    // A video's pictures arrive in two surfaces of the drawing layer.
    g_VideoSurfaceCalls = {&GR_Surface_Create, &GR_Surface_Free, &GR_Surface_WriteRows};
    // A perspective camera shows the whole current room.
    g_ViewCalls = {[](float* width, float* height) {
        if (CurrentRoom == nullptr) return false;
        *width = static_cast<float>(CurrentRoom->m_width);
        *height = static_cast<float>(CurrentRoom->m_height);
        return true;
    }};
    // Cameras follow inside the current room, take its views' cameras and root their script instance
    // in it.
    Room_InstallCameraCalls();
    // An Async event reaches the current room's sequences too.
    AsyncCalls_Install({[](int32_t type, int32_t subtype) { Sequence_RunRoomEvent(CurrentRoom, type, subtype); }});
    // A debugger-link server tells the debugger when one logs in or leaves, and hands it each packet.
    g_ServerDebuggerCalls = {[] {
                                 Debugger_DestroyPingSocket();
                                 Debugger_SetConnected(true);
                             },
                             [] {
                                 Debugger_ClearBreakpoints();
                                 Debugger_SetPaused(false);
                                 Debugger_SetConnected(false);
                             },
                             &ProcessDebugPacket};
    // The rollback glue's frame numbers, room switch, collision skip, its frame hook and the frame's
    // parts that hook drives.
    g_RollbackRunCalls = {&Run_SetRollbackFrame,
                          &Run_GetRollbackFrame,
                          &Run_SetSyncedFrame,
                          &Run_SwitchRoom,
                          [](bool on) { on ? Collision_SetManagedSkip() : Collision_ClearManagedSkip(); },
                          [] {
                              Run_SetFrameHook(nullptr);
                              Run_SetRollbackActive(false);
                          },
                          [](void (*hook)(void*), bool deferredDestroy) {
                              Run_SetFrameHook(hook);
                              if (deferredDestroy) Run_SetRollbackActive(true);
                          },
                          &Run_FramePrologue,
                          &Rollback_UpdateInputAndPause,
                          &Run_FramePhaseStep,
                          &Run_DrawFrameHook,
                          &Run_FrameEpilogue,
                          &Run_ProcessRoomChangeHook,
                          [] { return PendingRoom; },
                          [] { PendingRoom = ROOM_PENDING_NONE; },
                          &PerformEventOnAll,
                          [] { return GameSpeed_GetFPS(); }};
}
