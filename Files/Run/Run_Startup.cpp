#include "Files/Run/Run_Startup.h"

#include <cstdlib>
#include <ctime>

#include "Files/Background/Background_Main.h"
#include "Files/Base/CRC32.h"
#include "Files/Base/Console.h"
#include "Files/IO/Buffer_Async.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Code/Code_String.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Exception.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RunnerState.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Debug/DebugServer.h"
#include "Files/Debug/Profiler.h"
#include "Files/Font/BuiltinImage.h"
#include "Files/Font/Font_Text.h"
#include "Files/Physics/Physics_Joint.h"
#include "Files/Physics/Physics_Main.h"
#include "Files/Graphics/TextureLoadManager.h"
#include "Files/Graphics/TextureTable.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Colour.h"
#include "Files/Graphics_API/CommonOpenGL/GR_D3D.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics.h"
#include "Files/Graphics_API/CommonOpenGL/RenderStateManager.h"
#include "Files/Graphics/VertexBuffer.h"
#include "Files/Graphics_API/VertexFormat.h"
#include "Files/IO/AsyncRequest.h"
#include "Files/IO/File_Handles.h"
#include "Files/IO/Gesture.h"
#include "Files/IO/IO_Main.h"
#include "Files/IO/InputRecorder.h"
#include "Files/IO/Linux/Gamepad_Linux.h"
#include "Files/IO/Linux/Http.h"
#include "Files/Instance/GC.h"
#include "Files/Instance/Instance.h"
#include "Files/Networking/LiveWallpaper.h"
#include "Files/Networking/Sockets/qxSocketM.h"
#include "Files/Motion/MotionGrid.h"
#include "Files/Object/Object_Table.h"
#include "Files/Particle/Particle_Asset.h"
#include "Files/Particle/Particle_Draw.h"
#include "Files/Particle/Particle_System.h"
#include "Files/Particle/Particle_Type.h"
#include "Files/Option/CommandLineOptions.h"
#include "Files/Path/Path.h"
#include "Files/Run/Run_BuiltinCalls.h"
#include "Files/Run/Run_Game.h"
#include "Files/Run/HighScore.h"
#include "Files/Run/Run_GameState.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/TimeSource.h"
#include "Files/Sequence/Sequence_Main.h"
#include "Files/Sequence/Sequence_Manager.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Runner/GameData.h"
#include "Files/Runner/GameData_Header.h"
#include "Files/Script/Script_Main.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/TimeLine/TimeLine_Table.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Variable/Variable_Global.h"
#include "Files/Sound/Audio_Interface.h"
#include "Files/Sound/Video_Main.h"
#include "Platform/JobManager.h"
#include "Platform/MemoryManager.h"
#include "Platform/PlatformPaths.h"
#include "Platform/PlatformServices.h"
#include "Platform/PlatformWindow.h"
#include "Platform/Thread.h"
#include "Platform/Timing.h"
#include "uilayer/FlexPanel.h"
#include "uilayer/UILayer.h"

namespace {

// The GPU state stack's depth below the level PrepareGame saved; -1 while no game is prepared.
int s_preparedStateDepth = -1;

// Steps whose subsystems the runtime does not have yet only write their trace line; each step's work
// joins its line as its subsystem arrives.
void StartUpSteps() {
    MainThread_SetMarker();
    g_DebugConsole->Output("Create Error Form\n");
    IO_InitPlatformHook();

    if (g_pJobManager == nullptr) {
        g_pJobManager = new JobManager();
        JobManager_InitTokenMap(g_pJobManager);
        g_pJobManager->Init();
        JobManager_StartHook(g_pJobManager);
    }
    TextureLoadManager_Create();
    MemoryManager_Start();

    g_DebugConsole->Output(
        "\n***************************************\n*     Quon Games Runner v%d.%d(%d)[r%d]    *\n"
        "***************************************\t \n",
        kRunnerVersionMajor, kRunnerVersionMinor, kRunnerVersionBuild, kRunnerVersionRevision);
    MemoryManager_InitMutex();
    // A game that cannot be read, or whose header is corrupt, ends start-up before the window exists.
    if (!RunnerLoadGame()) {
        g_ExitCode = 1;
        return;
    }
    g_GameStartTime = std::time(nullptr);

    g_DebugConsole->Output("Get Resolution\n");
    if (!GameData_LoadHeaderPass(GameData_ImageBase(), GameData_ImageSize())) {
        g_MainConsole->Output("%s", GameData_GetError());
        g_ExitCode = 1;
        return;
    }
    g_DebugConsole->Output("Create Window\n");
    // The header's size and info flags are known now; the title is the display name options.ini or
    // the header gave ("" when neither did, which the window replaces by its default title).
    CreateDesktopWindow(g_GameHeader.width, g_GameHeader.height, g_GameHeader.infoFlags,
                        GameHeader_DisplayName());
    g_DebugConsole->Output("Init Graphics\n");
    if (!InitGraphics()) {
        // The device cannot start without its screen texture (already reported).
        g_ExitCode = kExitScreenFailed;
        return;
    }
    g_DebugConsole->Output("IO Init\n");
    IO_Init();
    g_DebugConsole->Output("Process Messages\n");
    Platform_ProcessMessages();
    g_DebugConsole->Output("Splash!\n");
    g_DebugConsole->Output("Start Frame\n");
    GR_D3D_StartFrame();
    g_DebugConsole->Output("Part Create Textures\n");
    ParticleShapes_CreateTextures();
    g_DebugConsole->Output("Debug Init Remote Interface\n");
    g_DebugConsole->Output("VM Init\n");
    if (g_bWallpaper) {
        g_DebugConsole->Output("Wallpaper Network\n");
        NetworkManager_CreateGlobal();
    }
    g_DebugConsole->Output("Create Load Form\n");
    g_DebugConsole->Output("Do The Work\n");
    if (!Runner_LoadAndStartGame()) g_ExitCode = 1;
}

} // namespace

bool Runner_Init() {
    BuiltinImage_InitTable(g_BuiltinImageTable, g_BuiltinImageTableSize);
    Timing_InitBase();
    CRC32_BuildTable();
    VM_TopLevelGuard([] {
        TempDirectory_Create();
        GR_InitCircleTable();
        Runner_InitStubs();
        Runner_SetLocale();
        GR_Window_ResetViewMapping();
        // Every game, a relaunched one too, starts from the start values of score, lives, health and
        // the captions.
        GameGlobals_Init();
        Variable_BuiltIn_Init();
        Path_InitTable();
        // Types and systems a previous pass left go before the game makes its own.
        ParticleTypes_Reset();
        HighScore_Reset();
        Platform_ProcessMessages();
    });
    return true;
}

void Runner_StartUp() {
    VM_TopLevelGuard([] { StartUpSteps(); });
}

bool InitGraphics() {
    g_DebugConsole->Output("GR_D3D_Init()\n");
    // The device starts on the window's GL context, at the size the game asked for; without a window
    // there is nothing to start.
    if (Platform_HasWindow() &&
        !GR_D3D_Init(Platform_NativeWindowHandle(), GR_Window_GetBackbufferWidth(),
                     GR_Window_GetBackbufferHeight(), Window_GetInfoFlags()))
        return false;
    g_DebugConsole->Output("Tileset_InitTextures()\n");
    Tileset_InitTextures();
    g_DebugConsole->Output("Sprite_InitTextures()\n");
    Sprite_InitTextures();
    return true;
}

bool Runner_LoadAndStartGame() {
    std::srand(unsigned(std::time(nullptr)));
    CRC32_BuildTable();
    if (!LoadGameData()) {
        g_MainConsole->Output("Failed to load the game\n");
        return false;
    }
    // The backgrounds from the record list the chunk pass kept.
    // Then the particle emitter templates and the particle-system assets that list them.
    if (!BGND_Load() || !PSEM_Load() || !PSYS_Load()) {
        g_MainConsole->Output("%s", GameData_GetError());
        g_MainConsole->Output("Failed to load the game\n");
        return false;
    }
    g_MainConsole->Output("Variable_Global_Init()\n");
    Variable_Global_Init();
    g_MainConsole->Output("PrepareGame()\n");
    if (!PrepareGame()) return false;
    g_MainConsole->Output("Run_Start\n");
    Run_Start();
    return true;
}

bool PrepareGame() {
    g_MainConsole->Output("Audio_Init()\n");
    Audio_Init();
    Gamepad_InitLinux();
    g_MainConsole->Output("Game_Prepare()\n");
    Game_Prepare();
    g_MainConsole->Output("Script_Prepare() \n");
    // Binds the scripts to their code and runs the global initialisation code, which may already end
    // the game (the game start then loads no room).
    if (!Script_Prepare()) {
        ShowMessage("Failed to compile the scripts.");
        return false;
    }
    g_MainConsole->Output("TimeLine_Prepare() \n");
    if (!TimeLine_PrepareAll()) return false;
    g_MainConsole->Output("Object_Prepare() \n");
    Object_LogPrepare();
    g_MainConsole->Output("Room_Prepare() \n");
    Room_Prepare();
    // The sequences' event functions and moments find the scripts they name.
    if (!Sequence_BindEventFunctions()) {
        ShowMessage("Failed to prepare Sequences");
        return false;
    }
    // The level the game start restores: the states as they were before any game code ran. The pass's
    // end drops it again.
    s_preparedStateDepth = g_RenderStateManager.StackCount();
    g_RenderStateManager.PushState();
    g_MainConsole->Output("Finished PrepareGame() \n");
    return true;
}

void Runner_EndIO() {
    VM_TopLevelGuard([] {
        IO_Shutdown();
        Profiler_FinishDump();
    });
}

void Runner_StopAndSaveForExit() {
    // Each step on its own: the process ends whatever one of them raised.
    auto step = [](auto&& body) {
        try {
            body();
        } catch (...) {
        }
    };
    step([] {
        if (Audio_GetState() == AUDIO_STATE_RUNNING) Audio_Quit();
    });
    step([] { HighScore_Save(); });
    // Only the files: the requests in flight belong to transfers that may still run.
    step([] { File_CloseAllHandles(); });
    step([] { Run_CloseIni(); });
}

void Runner_FreeAll() {
    VM_TopLevelGuard([] {
        // A video still open goes first: its sound plays through a queue of the library, its pictures
        // live in surfaces.
        Video_Shutdown();
        // The audio stops before anything is freed: its mixing thread reads buffer sounds, queued
        // slices and the game data's sounds until the library has quit.
        if (Audio_GetState() == AUDIO_STATE_RUNNING) Audio_Quit();
        // The transfer in flight is abandoned first, then every request never delivered goes with its
        // cleanup (which frees its maps and buffers), before the buffers and data structures go.
        Http_Shutdown();
        // Sockets next: a socket's poll could still post events into the list emptied below. The
        // debugger link's server goes with them.
        Debugger_ServerFree(g_DebuggerServer);
        Socket_FreeAll();
        // The high scores are written back when the game changed them.
        HighScore_Save();
        // The files scripts left open are written back, and every request never delivered goes.
        File_CloseAll();
        // The ini the game left open is written back (when changed) into its own save area, before a
        // relaunch forgets that area, and the next game does not find it open.
        Run_CloseIni();
        Buffer_AsyncReset(); // an open group's queued entries and the stored save options
        Gesture_FreeAll();   // the last step's gesture events with their maps, before the maps go
        Profiler_Free();
        Function_FreeAll();
        MPGrid_FreeAll();
        PhysicsFixture_FreeAll(); // a relaunched game numbers its fixtures from 1 again
        JointTable_Reset();       // and its joints
        ParticleSystems_FreeAll();
        // The flex panel nodes and their data roots go with the game: the next pass has a collector
        // and variable tables of its own, and numbers its nodes from 0 again.
        UILayer_FreeAll(); // before the registry: the layers' root nodes must not destroy them again
        FlexPanel_FreeAll();
        // The sequence and curve tables let their entries go; the final collection below frees them.
        Sequence_Shutdown();
        Run_ShutdownBuiltins();
        Code_ShutdownHook();
        Code_Variable_ShutdownHook();
        TempDirectory_Delete();
        // The GL resources, while the window's context still exists; nothing draws until the next
        // pass starts the device again. The built-in font's texture goes before the texture table,
        // which the next pass starts anew; the text state goes back to its start with it.
        GR_Text_Shutdown();
        VertexBuffer_FreeAll();
        VertexFormat_FreeAll();
        if (g_GraphicsDevice.deviceReady) {
            Graphics_Shutdown();
            GR_Shutdown();
            g_GraphicsDevice.deviceReady = false;
        }
        GR_Texture_FreeAll();
        // The backgrounds' textures went with the table above; their names and records go now.
        Background_Shutdown();
        // The GPU state level the game's preparation saved ends with the pass.
        g_RenderStateManager.DropSavedLevels(s_preparedStateDepth);
        s_preparedStateDepth = -1;
        VM_ShutdownHook();
        Script_Shutdown();
        GlobalVars_Free();
        TimeSource_FreeAll();
        // The recorder's buffers go with the table, so a relaunched pass starts idle.
        InputRecorder_Reset();
        Buffer_FreeAll();
        // The instances the game left go with their lists, before the objects they belong to.
        Run_PersistentFree();
        Instance_FreeIdMap();
        Instance_FreeDeferredLists();
        GameData_Free();
        // The next pass (a relaunch) settles working_directory from its own game.
        Variable_ForgetWorkingDirectory();
        // The collector last: the final collection frees every object the game left.
        GC_DisposeAll();
        // Every data structure the game left goes before the final collection, so what only they held
        // is freed by it.
        Ds_DestroyAll();
        GC_CollectAllAndDispose();
        GC_DisposeAllForShutdown();
        // Last, since the steps above may still take scratch memory.
        QxNurseryFree();
    });
}
