#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Function/Function_Builtins.h"
#include "Files/Option/CommandLineOptions.h"
#include "Files/Base/Console.h"
#include "Files/Code/Code_Function.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/RunnerState.h"
#include "Files/Debug/Profiler.h"
#include "Files/Function/Function_Camera.h"
#include "Files/Function/Function_3D.h"
#include "Files/Function/Function_Particle.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Function/Function_Buffer.h"
#include "Files/Function/Function_VertexBuffer.h"
#include "Files/Function/Function_VertexFormat.h"
#include "Files/Function/Function_File.h"
#include "Files/Function/Function_Game.h"
#include "Files/Function/Function_Gamepad.h"
#include "Files/IO/Linux/Gamepad_Linux.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Function/Function_Ini.h"
#include "Files/Function/Function_Interaction.h"
#include "Files/Function/Function_Layer.h"
#include "Files/Function/Function_Math.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Function/Function_Network.h"
#include "Files/Function/Function_Physics.h"
#include "Files/Function/Function_Resource.h"
#include "Files/Function/Function_Shader.h"
#include "Files/Function/Function_Sound.h"
#include "multiplayer/Rollback_Functions.h"
#include "Files/Function/Quon_Functions.h"
#include "Files/Function/Function_Time.h"
#include "Files/Graphics/TextureLoadManager.h"
#include "Files/Graphics_API/CommonOpenGL/RenderStateManager.h"
#include "Files/IO/IO_Main.h"
#include "Files/Motion/MotionGrid.h"
#include "Files/Networking/LiveWallpaper.h"
#include "Files/Networking/Sockets/qxSocketM.h"
#include "Files/Networking/qxSocket.h"
#include "Files/Particle/Particle_Emitter.h"
#include "Files/Particle/Particle_System.h"
#include "Files/Particle/Particle_Type.h"
#include "Files/Run/Run_Game.h"
#include "Files/Runner/CommandLine.h"
#include "Files/Code/VMInternal_Functions.h"
#include "Files/Run/Run_Startup.h"
#include "Files/Run/TimeSource.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Runner/Runner.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Platform/PlatformPaths.h"
#include "Platform/Thread.h"
#include "Platform/PlatformBuiltins.h"
#include "Linux/X11Window.h"
#include "support/BackgroundShell.h"
#include "OptionsFixture.h"
#include "Files/Runner/GameData.h"
#include "Files/Script/Script_Main.h"
#include "Files/Support/DS_Values.h"
#include "Files/Support/IniFile.h"
#include "Files/Support/Support_DS_Containers.h"
#include "Files/Support/Support_Data_Structures.h"
#include "support/CaptureStdout.h"
#include "support/FileAreas.h"
#include "support/MinimalGame.h"
#include "support/TempDir.h"
#include "support/TextChecks.h"
#include "qxgame/QxGame.h"
#include "support/XvfbSession.h"

namespace {

// The start-up makes the game window, so the suite has a display of its own.
class RunnerTest : public OptionsTest {
protected:
    static void SetUpTestSuite() { s_session = new XvfbSession(); }
    static void TearDownTestSuite() {
        delete s_session;
        s_session = nullptr;
    }
    void SetUp() override {
        OptionsTest::SetUp();
        // These games run without sound, as a runner started with -noaudio: the audio library's device
        // is not this process's to open.
        g_bAudioDisabled = true;
        if (!DisplayAvailable(s_session->Running(), s_session->Problem())) return;
        FreeScripts(); // a script table other tests loaded would be announced by the next load
        // A room change or game end that another test asked for and never ran would end this game
        // before its first room.
        PendingRoom = ROOM_PENDING_NONE;
        InstallMinimalGame(m_gameDir.Path());
        m_stateDepth = g_RenderStateManager.StackCount();
    }
    void TearDown() override {
        // Each game start saves a level of GPU states that the pass's end drops: a test that starts a
        // game without ending its pass gives back what it saved, or enough such tests in one process fill
        // the stack and the next start reports that it has run out of space.
        while (g_RenderStateManager.StackCount() > m_stateDepth) g_RenderStateManager.PopState(false);
        FreeScripts();
        X11_DestroyWindow();
        GameRunning = false;
        PendingRoom = ROOM_PENDING_NONE;
        GameData_Free();
        Variable_ForgetWorkingDirectory(); // a test that loads without ending its pass leaves it set
        // A game prepared without ending its pass keeps the gamepad devices it made: they go here, so
        // that none is left at the process's end whatever test ran last.
        {
            CaptureStdout quiet;
            Gamepad_ShutdownLinux();
        }
        RunnerPasses& passes = Runner_Passes();
        QxFree(passes.nextGamePath);
        passes = RunnerPasses();
        OptionsTest::TearDown();
    }
    static void FreeScripts() {
        CaptureStdout quiet;
        Script_Free();
    }
    TempDir m_gameDir;
    int m_stateDepth = 0;
    static inline XvfbSession* s_session = nullptr;
};

} // namespace

TEST_F(RunnerTest, TheFamiliesAreRegisteredInTheirFixedOrder) {
    // The camera builtins, then each family's builtins alone, in family order, make the expected table.
    std::vector<std::string> expected;
    Function_FreeAll();
    Function_Camera_Register();
    Function_Game_Register();
    Function_Math_Register();
    Function_Graphics_Register();
    Function_File_Register();
    Function_Resource_Register();
    Function_Interaction_Register();
    Function_3D_Register();
    Particle_Functions_Register();
    Function_Misc_Register();
    Function_Time_Register();
    Function_Data_Structures_Register();
    Function_Sound_Register();
    Function_Physics_Register();
    Function_Gamepad_Register();
    Function_Buffer_Register();
    Function_VertexBuffer_Register();
    Function_Network_Register();
    Function_Shader_Register();
    Function_VertexFormat_Register();
    Quon_Functions_Register();
    Function_PlatformStubs_Register();
    Function_Layer_Register();
    Rollback_RegisterFunctions();
    Wallpaper_Functions_Register();
    for (int32_t i = 0; i < g_BuiltinFunctionTable.m_count; ++i)
        expected.push_back(g_BuiltinFunctionTable.m_entries[i].m_name);
    Function_FreeAll();

    InitMVLFunctions();
    std::vector<std::string> registered;
    for (int32_t i = 0; i < g_BuiltinFunctionTable.m_count; ++i)
        registered.push_back(g_BuiltinFunctionTable.m_entries[i].m_name);
    Function_FreeAll();
    EXPECT_FALSE(registered.empty());
    EXPECT_EQ(registered, expected);
}

TEST_F(RunnerTest, TheFamilyLabelsMakeOneDebugLine) {
    {
        // The gamepad family reads its mapping file beside the program, whose first lookup prints it.
        CaptureStdout quiet;
        Platform_GetProgramDirectory();
    }
    CaptureStdout silent;
    InitMVLFunctions();
    Function_FreeAll();
    EXPECT_EQ(silent.Finish(), "");

    Console_EnableDebugOutput();
    CaptureStdout capture;
    InitMVLFunctions();
    Function_FreeAll();
    EXPECT_EQ(capture.Finish(),
              "Game..Math..Graphic..File..Resource..Interaction..3D..Particle..Misc..Time..DS..Sound.."
              "Physics..Gamepad..Buffers..Networking..Shaders..Quon..Multiplayer..Fini\n");
}

TEST_F(RunnerTest, TheLocaleReadsUtf8TextAndWritesPlainNumbers) {
    std::setlocale(LC_ALL, "C");
    Runner_SetLocale();
    EXPECT_GT(MB_CUR_MAX, 1u) << std::setlocale(LC_CTYPE, nullptr);
    std::mbstate_t state{};
    wchar_t c = 0;
    EXPECT_EQ(std::mbrtowc(&c, "\xc3\xa9", 2, &state), 2u);
    EXPECT_EQ(c, L'\u00e9');
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
    char number[16];
    std::snprintf(number, sizeof number, "%.1f", 1.5);
    EXPECT_STREQ(number, "1.5");
    std::setlocale(LC_ALL, "C");
}

TEST_F(RunnerTest, ARelaunchCarriesTheNextGameAsItIs) {
    RunnerPasses& passes = Runner_Passes();
    passes.arguments = {"-noaudio"};
    passes.restart = false;
    Runner_PrepareRelaunch();
    EXPECT_FALSE(passes.restart);
    EXPECT_EQ(passes.arguments, std::vector<std::string>{"-noaudio"});

    std::string path = "/games/next \"one\" -debug.unx";
    passes.nextGamePath = QxStrDup(path.c_str());
    Runner_PrepareRelaunch();
    EXPECT_TRUE(passes.restart);
    EXPECT_EQ(passes.arguments, (std::vector<std::string>{"-game", path}));
    EXPECT_EQ(passes.nextGamePath, nullptr);
}

TEST_F(RunnerTest, TheLoadingLinesFollowThePreparation) {
    ASSERT_TRUE(RunnerLoadGame());
    {
        CaptureStdout quiet;
        ASSERT_TRUE(GameData_LoadHeaderPass(GameData_ImageBase(), GameData_ImageSize()));
    }
    CaptureStdout capture;
    EXPECT_TRUE(Runner_LoadAndStartGame());
    std::string out = capture.Finish();
    EXPECT_EQ(
        WithoutPairTimes(out),
        "Variable_Global_Init()\nPrepareGame()\nAudio_Init()\nGAMEPAD: Initialising Ubuntu support\nAttempting to set gamepadcount to 32\nGame_Prepare()\nScript_Prepare() \n"
        "TimeLine_Prepare() \nObject_Prepare() \nRoom_Prepare() \nFinished PrepareGame() \nRun_Start\n"
        "Done g_EffectsManager.Init()\nDone RenderStateManager\n"
        "CreateColPairs took <time> for 0 object types obj_col_numb=0 physobjcount=0 resizes 0 final size 0\n"
        "Done ObjectLists\nDone Extension_Initialize\n"
        "**********************************.\nEntering main loop.\n**********************************.\n");
    // The game was started and runs until the main loop ends it.
    EXPECT_TRUE(GameRunning);
    GameRunning = false;
    Profiler_Free();
}

// A relaunching runner starts one game a pass: each pass's end drops the GPU state level its game start
// saved, so forty passes in one process leave the stack as they found it and never report it full.
TEST_F(RunnerTest, EveryPassGivesBackTheGpuStateLevelItsGameSaved) {
    const int before = g_RenderStateManager.StackCount();
    CaptureStdout capture;
    for (int pass = 0; pass < 40; ++pass) {
        ASSERT_TRUE(RunnerLoadGame()) << pass;
        ASSERT_TRUE(GameData_LoadHeaderPass(GameData_ImageBase(), GameData_ImageSize())) << pass;
        ASSERT_TRUE(Runner_LoadAndStartGame()) << pass;
        EXPECT_EQ(g_RenderStateManager.StackCount(), before + 1) << pass;
        GameRunning = false;
        Runner_EndIO();
        Runner_FreeAll();
        X11_DestroyWindow();
        EXPECT_EQ(g_RenderStateManager.StackCount(), before) << pass;
    }
    const std::string out = capture.Finish();
    EXPECT_EQ(out.find("GPU state stack has run out of space"), std::string::npos);
    Profiler_Free();
}

TEST_F(RunnerTest, AnotherPassReusesTheServiceObjectsAndMarksTheMainThread) {
    CaptureStdout capture;
    Runner_StartUp();
    JobManager* jobs = g_pJobManager;
    TextureLoadManager* textures = g_pTextureLoadManager;
    IOPlatformHook* inputHook = g_pIOPlatformHook;
    ASSERT_NE(jobs, nullptr);
    ASSERT_NE(textures, nullptr);
    ASSERT_NE(inputHook, nullptr);
    EXPECT_TRUE(MainThread_IsCurrent());
    EXPECT_NE(g_GameStartTime, 0);
    Runner_EndIO();
    Runner_FreeAll();
    X11_DestroyWindow();
    Runner_StartUp();
    capture.Finish();
    EXPECT_EQ(g_pJobManager, jobs);
    EXPECT_EQ(g_pTextureLoadManager, textures);
    EXPECT_EQ(g_pIOPlatformHook, inputHook);
    EXPECT_EQ(g_ExitCode, 0);
    Runner_EndIO();
    Runner_FreeAll();
}

// The end of a pass deletes every time source under the three roots with its table entry, so a relaunched
// game starts with only the global and the game source and no index of the first game names anything.
TEST_F(RunnerTest, APassEndsWithOnlyTheBuiltInTimeSources) {
    CaptureStdout capture;
    Runner_StartUp();
    RValue method;
    RValue_NewScriptRef(&method);
    const int32_t parent = TimeSource_Create(TIME_SOURCE_GAME_INDEX, TIME_SOURCE_FRAMES, &method, nullptr, 1, 1, 1);
    const int32_t child = TimeSource_Create(parent, TIME_SOURCE_SECONDS, &method, nullptr, -1, 0, 2);
    const int32_t global = TimeSource_Create(TIME_SOURCE_GLOBAL_INDEX, TIME_SOURCE_FRAMES, &method, nullptr, 1, 1, 1);
    TimeSource_CallLater(TIME_SOURCE_FRAMES, &method, true, 1);
    ASSERT_EQ(TimeSource_Count(), 4);
    Runner_EndIO();
    Runner_FreeAll();
    X11_DestroyWindow();
    Runner_StartUp();
    capture.Finish();
    EXPECT_EQ(TimeSource_Count(), 0);
    for (int32_t index : {parent, child, global}) EXPECT_FALSE(TimeSource_Exists(index)) << index;
    EXPECT_TRUE(TimeSource_Exists(TIME_SOURCE_GLOBAL_INDEX));
    EXPECT_TRUE(TimeSource_Exists(TIME_SOURCE_GAME_INDEX));
    for (CTimeSource* root : {TimeSource_Global(), static_cast<CTimeSource*>(TimeSource_Game()),
                              TimeSource_CallLaterRoot()})
        EXPECT_EQ(root->m_children.m_count, 0);
    Runner_EndIO();
    Runner_FreeAll();
}

// The end of a pass deletes every motion-planning grid the game left and frees the grid table.
TEST_F(RunnerTest, APassEndsWithNoMotionGrids) {
    CaptureStdout capture;
    Runner_StartUp();
    MPGrid_Create(0, 0, 4, 4, 16, 16);
    MPGrid_Create(0, 0, 2, 2, 8, 8);
    Runner_EndIO();
    Runner_FreeAll();
    capture.Finish();
    int32_t last = 0, slots = 0;
    EXPECT_EQ(MPGrid_CountSlots(&last, &slots), 0);
    EXPECT_EQ(last, -1);
    EXPECT_EQ(slots, 0);
}

// The end of a pass frees every particle type, system and emitter the game left, particles and all.
TEST_F(RunnerTest, APassEndsWithNoParticleTypesSystemsOrEmitters) {
    CaptureStdout capture;
    Runner_StartUp();
    const int32_t type = ParticleType_Create();
    const int32_t system = ParticleSystem_Create(-1, true);
    ParticleSystem_CreateForElement(-1, false, nullptr);
    ParticleSystem_CreateParticles(system, type, 25, 1, 2);
    ParticleEmitter_Create(system);
    ASSERT_EQ(ParticleEmitters_CountLive(), 2);
    Runner_EndIO();
    Runner_FreeAll();
    capture.Finish();
    int32_t last = 0, slots = 0;
    EXPECT_EQ(ParticleTypes_CountLive(&last, &slots), 0);
    EXPECT_EQ(slots, 0);
    EXPECT_EQ(ParticleSystems_CountLive(&last, &slots), 0);
    EXPECT_EQ(last, -1);
    EXPECT_EQ(slots, 0);
    EXPECT_EQ(ParticleEmitters_CountLive(), 0);
}

// The end of a pass closes every socket the game left and empties the socket table.
TEST_F(RunnerTest, APassEndsWithNoSockets) {
    CaptureStdout capture;
    Runner_StartUp();
    const int32_t index = SocketTable_Alloc();
    ASSERT_GE(index, 0);
    auto* socket = new qxSocket(eSocketType_udp);
    ASSERT_EQ(socket->Init(), 0);
    SocketTable[index].socket = socket;
    Runner_EndIO();
    Runner_FreeAll();
    X11_DestroyWindow();
    capture.Finish();
    for (const SocketSlot& slot : SocketTable) {
        EXPECT_EQ(slot.inUse, 0);
        EXPECT_EQ(slot.socket, nullptr);
    }
}

// The end of a pass writes the ini the game left open into its save area, as ini_close would, and
// closes it, so that a relaunched game neither finds it open nor has it written into its own area.
TEST_F(RunnerTest, APassEndsWithTheOpenIniWrittenAndClosed) {
    CaptureStdout capture;
    FileAreas areas;
    struct Discard {
        ~Discard() { Ini_Discard(); } // before the save area goes, should the pass leave it open
    } discard;
    Ini_Open("prefs.ini");
    ASSERT_NE(Ini_Current(), nullptr);
    Ini_Current()->WriteString("s", "k", "v");
    Runner_EndIO();
    Runner_FreeAll();
    capture.Finish();
    EXPECT_EQ(Ini_Current(), nullptr);
    EXPECT_EQ(areas.ReadSave("prefs.ini"), "[s]\r\nk=\"v\"\r\n");
}

// The end of a pass destroys every data structure the game left, nested ones included, so a relaunched
// game starts with empty pools.
TEST_F(RunnerTest, APassEndsWithNoDataStructures) {
    CaptureStdout capture;
    Runner_StartUp();
    const int32_t nested = DsMap_CreateFromPairs(1, "k", 1.0, static_cast<const char*>(nullptr));
    const int32_t list = DsList_Create();
    RValue mark;
    RValue_SetReal(&mark, nested);
    mark.kind |= DsMark_Map;
    DsList_Find(list)->Add(&mark);
    DsMap_CreateFromPairs(0);
    DsStack_Create();
    DsQueue_Create();
    DsPriority_Create();
    RValue handle;
    DsGrid_Create(&handle, 4, 4);
    Runner_EndIO();
    Runner_FreeAll();
    capture.Finish();
    int32_t maxIndex = 0, allocated = 0;
    using Count = int32_t (*)(int32_t*, int32_t*);
    const std::pair<const char*, Count> pools[] = {
        {"maps", DsMap_Count},       {"lists", DsList_Count}, {"stacks", DsStack_Count},
        {"queues", DsQueue_Count},   {"grids", DsGrid_Count}, {"priorities", DsPriority_Count},
    };
    for (const auto& [name, count] : pools) {
        EXPECT_EQ(count(&maxIndex, &allocated), 0) << name;
        EXPECT_EQ(maxIndex, -1) << name;
    }
}

// working_directory is the folder of the game the pass loads, and the end of the pass forgets it so that
// a relaunched game gets its own; a directory already set is kept.
TEST_F(RunnerTest, APassTakesTheWorkingDirectoryFromItsGameAndForgetsItAtItsEnd) {
    TempDir other;
    InstallMinimalGame(other.Path());
    const std::string games[] = {m_gameDir.Path(), other.Path()};
    auto workingDirectory = [] {
        const char* directory = Variable_GetWorkingDirectory();
        return std::string(directory != nullptr ? directory : "<unset>");
    };
    for (const std::string& directory : games) {
        Options_SetPath(&g_pGameFileName, (directory + "/game.unx").c_str());
        CaptureStdout capture;
        Runner_StartUp();
        const std::string started = workingDirectory();
        // Loading a game again in the same pass keeps the directory. The missing game's message waits
        // in the window's modal dialog: a click on its OK answers it.
        Options_SetPath(&g_pGameFileName, "/elsewhere/game.unx");
        {
            BackgroundShell answer(ClickWhenViewableScript(g_X11.dialogWindow, 240, 210));
            RunnerLoadGame();
            EXPECT_EQ(answer.Wait(), 0);
        }
        const std::string reloaded = workingDirectory();
        Runner_EndIO();
        Runner_FreeAll();
        X11_DestroyWindow();
        const std::string out = capture.Finish();
        EXPECT_EQ(started, directory + "/") << out;
        EXPECT_EQ(reloaded, directory + "/");
        EXPECT_EQ(workingDirectory(), "<unset>");
        GameRunning = false;
    }
}

// The raw recording file of -record and -playback lives from start-up's "IO Init" to the end of input.
// Playback reads the file; recording makes it afresh.
TEST_F(RunnerTest, StartUpOpensTheRawRecordingFileAndEndingInputClosesIt) {
    TempDir dir;
    const std::string file = dir.File("input.raw");
    const char* kMissing = "<missing>";
    struct Case {
        std::vector<std::string> args;
        const char* before; // the file's contents before start-up, or kMissing
        bool opened;        // a file is open after start-up
        const char* after;  // its contents after the end of input
    };
    const Case cases[] = {
        {{}, "kept", false, "kept"},
        {{"-playback", file}, kMissing, false, kMissing},
        {{"-playback", file}, "frames", true, "frames"},
        {{"-record", file}, "old frames", true, ""},
        {{"-record", file, "-playback", file}, "frames", true, "frames"},
    };
    for (const Case& c : cases) {
        std::remove(file.c_str());
        if (c.before != kMissing) WriteWholeFile(file, c.before);
        Runner_ParseArguments(c.args);
        CaptureStdout capture;
        Runner_StartUp();
        const bool opened = IO_GetRawRecordingFile() != nullptr;
        Runner_EndIO();
        const bool closed = IO_GetRawRecordingFile() == nullptr;
        Runner_FreeAll();
        X11_DestroyWindow();
        capture.Finish();
        const std::string label = c.args.empty() ? "no option" : c.args[0] + " " + c.before;
        EXPECT_EQ(opened, c.opened) << label;
        EXPECT_TRUE(closed) << label;
        if (c.after == kMissing) {
            EXPECT_NE(access(file.c_str(), F_OK), 0) << label;
        } else {
            EXPECT_EQ(ReadWholeFile(file), c.after) << label;
        }
    }
}

// A name the loader cannot bind, or a variable count no game has, ends start-up: the message on the
// main console and exit status 1.
TEST_F(RunnerTest, AGameTheLoaderRefusesEndsStartUpWithStatusOne) {
    const struct {
        const char* source;
        const char* message;
    } cases[] = {
        {".code c\n    call.i no_such_function 0\n    popz.v\n    exit.i\n",
         "Error on load\nUnable to find function no_such_function\n"},
        {".var speed self\n.varcounts 0x7FFFFFFF 1 0\n",
         "variable counts 2147483647, 1 and 0 exceed the limit of 1048576\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        qxgame::Image image;
        std::string error;
        ASSERT_TRUE(qxgame::Assemble(c.source, &image, &error)) << error;
        ASSERT_TRUE(qxgame::WriteFile(m_gameDir.File("game.unx"), image.game, &error)) << error;
        g_ExitCode = 0;
        CaptureStdout capture;
        Runner_StartUp();
        const std::string out = capture.Finish();
        EXPECT_EQ(g_ExitCode, 1);
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        Runner_EndIO();
        Runner_FreeAll();
        X11_DestroyWindow();
        g_ExitCode = 0;
    }
}
