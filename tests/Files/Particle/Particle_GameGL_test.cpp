// Particles end to end under Xvfb: a game of one room whose asset layer holds a particle-system
// element, assembled with qxgame and loaded by the runner's own loader, runs 120 frames through
// Run_Frame (step and draw). The test gives the element a seeded system with a streaming emitter; the
// particle counts at frames 10, 60 and 120 must match the checked-in golden list on two runs, and the
// last frame read back must show particles inside the emitter's region and nothing outside it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "../Graphics_API/CommonOpenGL/GraphicsFixture.h"
#include "Files/Base/Random.h"
#include "Files/Value/Error.h"
#include "Files/Font/BuiltinImage.h"
#include "Files/Graphics_API/DisplayScaling.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Surface.h"
#include "Files/Graphics_API/CommonOpenGL/GLTarget.h"
#include "Files/Particle/Particle_Draw.h"
#include "Files/Particle/Particle_Emitter.h"
#include "Files/Particle/Particle_System.h"
#include "Files/Particle/Particle_Type.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_Room.h"
#include "Files/Script/Script_Main.h"
#include "Platform/MemoryManager.h"
#include "Platform/PlatformWindow.h"
#include "qxvm/QxVm.h"
#include "support/AssembledGameFixture.h"
#include "support/TempDir.h"

namespace particle_game_gl_test {

constexpr int kSide = 64;
// The emitter's region; particles are disks of radius 6 around points inside it.
constexpr float kRegionLeft = 20.0f, kRegionRight = 44.0f;
constexpr int kDiskReach = 7;

const char* const kGame = R"(
.project "particles"
.window 64 64
.room rm_fx width=64 height=64
.layer fx 1 3 100
.layerelement particles - -1 0 0 1 1 -1 0
.rooms 0
)";

// The loaded game beside the GL fixture: the assembled-game state set up when made, put back when it
// goes.
class GameBeside : public AssembledGameFixture {
public:
    GameBeside() { SetUp(); }
    ~GameBeside() override { TearDown(); }
    GameBeside(const GameBeside&) = delete;
    GameBeside& operator=(const GameBeside&) = delete;
    void TestBody() override {}
    bool Load(const std::string& source, std::string* error) {
        return qxgame::Assemble(source, &m_image, error) &&
               qxvm::Load(m_image.game.data(), uint32_t(m_image.game.size()), nullptr, 0, error);
    }
};

struct RunResult {
    std::vector<int32_t> counts; // at frames 10, 60 and 120
    std::vector<uint8_t> rgba;   // the last frame, kSide x kSide, rows from the top
};

class ParticleGameGLTest : public GraphicsTest {
protected:
    void SetUp() override {
        GraphicsTest::SetUp();
        if (HasFatalFailure() || !Ready()) return;
        ASSERT_TRUE(StartDevice(kSide, kSide));
        Window_SetDeviceSize(kSide, kSide);
        ASSERT_TRUE(BuiltinImage_InitTable(g_BuiltinImageTable, g_BuiltinImageTableSize));
        ParticleShapes_CreateTextures();
        g_AppSurface = AppSurfaceState{};
    }
    void TearDown() override {
        if (m_gl && m_gl->Current()) {
            ParticleShapes_FreeTextures();
            GR_Surface_FreeAll();
            // Before the built-in table is forgotten: textures made from it must leave its bytes alone.
            GR_Texture_FreeAll();
        }
        g_AppSurface = AppSurfaceState{};
        g_CameraManager.Clear();
        BuiltinImage_InitTable(nullptr, 0);
        GraphicsTest::TearDown();
    }

    // One whole run of the game; the element gets its system once the room has started.
    RunResult RunGame() {
        RunResult result;
        GameBeside game;
        std::string error;
        EXPECT_TRUE(game.Load(kGame, &error)) << error;
        if (!error.empty()) return result;
        ParticleTypes_Reset();
        EXPECT_TRUE(Script_Prepare());
        // What the runner's game preparation saves for the game start to restore.
        const int32_t stateDepth = g_RenderStateManager.StackCount();
        g_RenderStateManager.PushState();
        GameRunning = true;
        Run_StartGame(false);
        // The room draws straight into the back buffer read below, as with application_surface_enable
        // (false); the surface is composed only when the frame is presented.
        g_AppSurface.enabled = false;
        const int32_t system = AttachSystem();
        EXPECT_GE(system, 0);
        for (int32_t frame = 1; frame <= 120 && GameRunning; ++frame) {
            EXPECT_TRUE(GR_D3D_StartFrame());
            Run_Frame();
            if (frame == 120) {
                int32_t kind = 0;
                uint8_t* back = Graphics::ReadBackBufferRect(0, 0, kSide, kSide, &kind);
                EXPECT_NE(back, nullptr);
                if (back != nullptr) result.rgba.assign(back, back + kSide * kSide * 4);
                QX_FREE(back);
            }
            GR_D3D_EndFrame(false);
            Run_ProcessRoomChange();
            if (frame == 10 || frame == 60 || frame == 120)
                result.counts.push_back(ParticleSystem_CountParticles(system));
        }
        GameRunning = false;
        Run_EndGame();
        Run_PersistentFree();
        g_RenderStateManager.DropSavedLevels(stateDepth);
        ParticleTypes_Reset();
        return result;
    }

    // A seeded system on the room's element: a stream of one particle in two a step over the region,
    // each a small white disk living 20 to 40 steps that does not move.
    static int32_t AttachSystem() {
        CLayer* layer = Layer_FindByName(CurrentRoom, "fx");
        if (layer == nullptr) return -1;
        CLayerParticleElement* element = nullptr;
        for (CLayerElement* e = layer->m_pElementFirst; e != nullptr; e = e->m_pNext)
            if (e->m_type == LayerElementKind_ParticleSystem)
                element = static_cast<CLayerParticleElement*>(e);
        if (element == nullptr) return -1;
        Random_SetSeed(20261216);
        const int32_t type = ParticleType_Create();
        ParticleType_SetShape(type, 1);
        ParticleType_SetSize(type, 0.25f, 0.25f, 0.0f, 0.0f);
        ParticleType_SetLife(type, 20, 40);
        const int32_t system = ParticleSystem_CreateForElement(layer->m_id, false, element);
        const int32_t emitter = ParticleEmitter_Create(system);
        ParticleEmitter_SetRegion(system, emitter, kRegionLeft, kRegionRight, kRegionLeft, kRegionRight,
                                  ParticleShape_Rectangle, ParticleDistribution_Linear);
        ParticleEmitter_SetStream(system, emitter, type, -2.0f);
        return system;
    }

    static std::string Golden() {
        const char* sources = std::getenv("QX_TEST_SOURCE_DIR");
        EXPECT_NE(sources, nullptr) << "QX_TEST_SOURCE_DIR is not set";
        return sources != nullptr
                   ? ReadWholeFile(std::string(sources) + "/Files/Particle/golden/game_counts.txt")
                   : std::string();
    }
};

TEST_F(ParticleGameGLTest, AStreamOnARoomsElementCountsAsTheGoldenListAndDrawsInsideItsRegionOnly) {
    if (!Ready()) return;
    const RunResult first = RunGame();
    const RunResult second = RunGame();
    ASSERT_EQ(first.counts.size(), 3u);
    std::string counts;
    const int frames[3] = {10, 60, 120};
    for (size_t i = 0; i < 3; ++i)
        counts += std::to_string(frames[i]) + " " + std::to_string(first.counts[i]) + "\n";
    EXPECT_EQ(counts, Golden());
    EXPECT_EQ(second.counts, first.counts);

    ASSERT_EQ(first.rgba.size(), size_t(kSide) * kSide * 4);
    int lit = 0, stray = 0;
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            const uint8_t* p = &first.rgba[(size_t(y) * kSide + size_t(x)) * 4];
            const bool on = p[0] > 128 && p[1] > 128 && p[2] > 128;
            const bool inside = x >= int(kRegionLeft) - kDiskReach && x <= int(kRegionRight) + kDiskReach &&
                                y >= int(kRegionLeft) - kDiskReach && y <= int(kRegionRight) + kDiskReach;
            lit += on && inside ? 1 : 0;
            stray += on && !inside ? 1 : 0;
        }
    }
    EXPECT_GT(lit, 200);
    EXPECT_EQ(stray, 0);
    EXPECT_EQ(second.rgba, first.rgba);
}

} // namespace particle_game_gl_test
