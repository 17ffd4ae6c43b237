// Cameras and the camera manager: the matrices a camera builds, following a target, the script slots,
// the camera array, rooms, the save block and the cache of 2D camera states.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "Files/Base/Matrix.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/IBuffer.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Surface.h"
#include "Files/Room/Room_CollectorRoots.h"
#include "Files/Run/Run_Event.h"
#include "Files/Script/Script_Main.h"
#include "Files/Value/CScriptRef.h"
#include "Files/Value/Error.h"
#include "Files/Value/JS_Object.h"
#include "support/InstanceWorld.h"
#include "support/RecordingConsoles.h"
#include "support/ScriptErrors.h"

namespace graphics_support_test {

namespace {

// Every test starts from an empty manager with its search start at 0 and no game default camera.
class CameraTest : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
    static void Reset() {
        // Ids are slot numbers, so tests can count on the first camera getting id 0 just because
        // the manager is empty and the search start is back at 0.
        g_CameraManager.Clear();
        g_CameraManager.m_searchStart = 0;
        g_CameraManager.m_gameDefaultCameraId = -1;
    }
    // Storing the rectangle does not touch the matrices; BuildDefaultView derives them, so it must
    // come after the four stores. The manager holds the camera, and callers do not delete it.
    static CCamera* ViewCamera(float x, float y, float w, float h) {
        CCamera* c = g_CameraManager.CreateCamera();
        c->m_viewX = x;
        c->m_viewY = y;
        c->m_viewWidth = w;
        c->m_viewHeight = h;
        c->BuildDefaultView();
        return c;
    }
};

bool AllFinite(const float* m) {
    for (int32_t i = 0; i < 16; ++i)
        if (!std::isfinite(m[i])) return false;
    return true;
}

// Compares exactly, with no tolerance, so a matrix that was computed and merely came close to the
// identity does not pass. Entries 0, 5, 10 and 15 are the diagonal.
bool IsIdentity(const float* m) {
    for (int32_t i = 0; i < 16; ++i)
        if (m[i] != ((i % 5 == 0) ? 1.0f : 0.0f)) return false;
    return true;
}

TEST_F(CameraTest, ANewCameraHasTheDocumentedDefaults) {
    CCamera* c = g_CameraManager.CreateCamera();
    EXPECT_TRUE(IsIdentity(c->m_view));
    EXPECT_TRUE(IsIdentity(c->m_projection));
    EXPECT_TRUE(IsIdentity(c->m_invViewProjection));
    EXPECT_EQ(c->m_speedX, 0.0f);
    EXPECT_EQ(c->m_borderY, 0.0f);
    EXPECT_EQ(c->m_target, -1);
    // An empty script slot holds the real -1, the same value a script slot is given below to clear
    // it.
    EXPECT_EQ(c->m_updateScript.val, -1.0);
    EXPECT_TRUE(c->Is2D());
    EXPECT_FALSE(c->IsViewDirty());
    EXPECT_FALSE(c->m_roomLocal);
}

TEST_F(CameraTest, ARectangleGivesAnOrthographicViewFromFarAway) {
    CCamera* c = ViewCamera(0, 0, 640, 480);
    EXPECT_TRUE(c->Is2D());
    float eye[3];
    c->GetPosition(eye);
    // The eye sits over the middle of the rectangle: 640 / 2 = 320 and 480 / 2 = 240. At z =
    // -16000 with a depth range of 0 to 32000, the plane z = 0 lies halfway between the near and
    // far planes.
    EXPECT_FLOAT_EQ(eye[0], 320.0f);
    EXPECT_FLOAT_EQ(eye[1], 240.0f);
    EXPECT_FLOAT_EQ(eye[2], -16000.0f);
    float ortho[16];
    Matrix_BuildOrtho(ortho, 640, 480, 0, 32000);
    // A byte comparison is right here because both sides come from the same builder with the same
    // arguments, so even the rounding must agree.
    EXPECT_EQ(0, std::memcmp(ortho, c->m_projection, sizeof ortho));
    float product[16];
    // The order matters: view first, then projection. The operands swapped would give a different
    // matrix.
    Matrix_Multiply(product, c->m_view, c->m_projection);
    EXPECT_EQ(0, std::memcmp(product, c->m_viewProjection, sizeof product));
}

// Setting the held matrix again keeps what was derived from it; a different one (or a set put back
// whole) leaves the camera exactly as a camera built for that view.
TEST_F(CameraTest, MatricesSetAgainOrPutBackAsASetLeaveTheDerivedMatricesRight) {
    // near and far are references built from their rectangles and left alone; c is moved between
    // their two views through its matrices.
    CCamera* near = ViewCamera(0, 0, 64, 48);
    CCamera* far = ViewCamera(100, 20, 64, 48);
    // Compares the six matrices and the 2D flag, but not the rectangle fields, because c is moved
    // by matrices rather than by a new rectangle.
    auto sameAs = [](const CCamera* a, const CCamera* b) {
        return std::memcmp(a->m_view, b->m_view, sizeof a->m_view) == 0 &&
               std::memcmp(a->m_projection, b->m_projection, sizeof a->m_projection) == 0 &&
               std::memcmp(a->m_viewProjection, b->m_viewProjection, sizeof a->m_viewProjection) == 0 &&
               std::memcmp(a->m_invView, b->m_invView, sizeof a->m_invView) == 0 &&
               std::memcmp(a->m_invProjection, b->m_invProjection, sizeof a->m_invProjection) == 0 &&
               std::memcmp(a->m_invViewProjection, b->m_invViewProjection, sizeof a->m_invViewProjection) ==
                   0 &&
               a->Is2D() == b->Is2D();
    };
    CCamera* c = ViewCamera(0, 0, 64, 48);
    CameraMatrixSet nearSet, farSet;
    near->GetMatrixSet(&nearSet);
    far->GetMatrixSet(&farSet);
    c->SetViewMatrix(near->m_view); // the held one
    EXPECT_TRUE(sameAs(c, near));
    c->SetViewMatrix(far->m_view); // moved: everything follows
    EXPECT_TRUE(sameAs(c, far));
    c->SetViewMatrix(near->m_view); // and back
    EXPECT_TRUE(sameAs(c, near));
    c->SetMatrixSet(farSet);
    EXPECT_TRUE(sameAs(c, far));
    // A set carries the derived matrices as well as the view and projection, so its combined
    // inverse must equal the one the camera itself hands out.
    EXPECT_EQ(0, std::memcmp(farSet.invViewProjection, far->GetInvViewProjMatrix(),
                             sizeof farSet.invViewProjection));
    // A perspective projection put on an orthographic camera makes it 3D, and a set puts it back.
    float perspective[16];
    Matrix_BuildPerspective(perspective, 1.0f, -0.75f, 1.0f, 32000.0f);
    c->SetProjMatrix(perspective);
    EXPECT_FALSE(c->Is2D());
    c->SetMatrixSet(nearSet);
    EXPECT_TRUE(sameAs(c, near));
    EXPECT_TRUE(c->Is2D());
}

TEST_F(CameraTest, APerspectiveProjectionMakesEveryRebuild3DUntilAnOrthographicOneIsSet) {
    CCamera* c = ViewCamera(0, 0, 320, 240);
    float perspective[16];
    Matrix_BuildPerspective(perspective, 1, -0.75f, 1, 32000);
    // Entry 11 is what tells the two kinds of projection apart: it feeds depth into w, so it is
    // nonzero for a perspective matrix and 0 for an orthographic one. The rest of the test relies
    // on that.
    ASSERT_NE(perspective[11], 0.0f);
    c->SetProjMatrix(perspective);
    EXPECT_FALSE(c->Is2D());
    // Two rounds, because the first rebuild stores a projection of its own. The second shows that
    // the stored one still counts as 3D and keeps the camera on the perspective path.
    for (int32_t i = 0; i < 2; ++i) {
        c->m_viewX = 100.0f * float(i);
        c->BuildDefaultView();
        float eye[3];
        c->GetPosition(eye);
        // The 3D view stands back by the width of the rectangle, so 320 wide gives z = -320
        // instead of the -16000 of the 2D view.
        EXPECT_FLOAT_EQ(eye[2], -320.0f) << "rebuild " << i;
        EXPECT_NE(c->m_projection[11], 0.0f);
        EXPECT_FALSE(c->Is2D());
    }
    float ortho[16];
    Matrix_BuildOrtho(ortho, 320, 240, 0, 32000);
    // Setting an orthographic matrix is enough to turn the camera back to 2D: the next default
    // rebuild chooses the far eye at -16000 again.
    c->SetProjMatrix(ortho);
    c->BuildDefaultView();
    float eye[3];
    c->GetPosition(eye);
    EXPECT_FLOAT_EQ(eye[2], -16000.0f);
    EXPECT_TRUE(c->Is2D());
}

TEST_F(CameraTest, AViewOfSizeZeroGetsTheIdentityProjectionAndNoNaN) {
    struct Case {
        float w, h;
        bool perspective;
    };
    // An orthographic projection scales by 2 / width and 2 / height, so a side of 0 would give an
    // infinity that products and inverses spread as NaN. The identity takes its place, for a
    // single zero side as well as for two.
    for (const Case& k : {Case{0, 0, false}, Case{0, 240, false}, Case{320, 0, false}, Case{0, 240, true},
                          Case{0, 0, true}}) {
        CCamera* c = g_CameraManager.CreateCamera();
        c->m_viewWidth = k.w;
        c->m_viewHeight = k.h;
        if (k.perspective) {
            c->Build3DView(0, 0);
        } else {
            c->Build2DView(0, 0);
        }
        EXPECT_TRUE(IsIdentity(c->m_projection)) << k.w << " x " << k.h << (k.perspective ? " 3D" : " 2D");
        for (const float* m : {c->m_view, c->m_viewProjection, c->m_invProjection, c->m_invView, c->m_invViewProjection})
            EXPECT_TRUE(AllFinite(m)) << k.w << " x " << k.h << (k.perspective ? " 3D" : " 2D");
        g_CameraManager.DestroyCamera(c->GetID());
    }
}

// ---- following ----

class FollowTest : public CameraTest {
protected:
    void SetUp() override {
        // The base set-up runs first so that the manager is empty. In a room 2000 wide a 320 wide
        // view can move from 0 to 1680, so the clamps take effect just near the edges.
        CameraTest::SetUp();
        m_world.m_room.m_width = 2000;
        m_world.m_room.m_height = 2000;
        m_object = m_world.AddObject(3, "obj_player");
    }
    // A member, so it is destroyed after TearDown has cleared the cameras: no camera outlives the
    // world in which it looks for its target.
    InstanceWorld m_world;
    CObject* m_object = nullptr;
};

// The wanted x keeps the floored player position at least the border away from both sides of the
// view. The speed then limits the step, and the room limits the result. A border above half the
// view counts as half, which centres the player.
TEST_F(FollowTest, BordersSpeedsAndTheRoomDecideWhereTheViewGoes) {
    struct Case {
        const char* what;
        float roomWidth, viewX, border, speed, playerX;
        float expectedX;
    };
    // Some rows worked out: 1000 + 32 - 320 = 712 moves right; 100 - 32 = 68 is wanted but speed 7
    // allows 500 - 7 = 493; a view at 100 with border 32 leaves 132 to 388 free, so a player at
    // 200 moves nothing. In the narrow room the right limit of 200 - 320 = -120 wins over the left
    // limit of 0.
    const Case cases[] = {
        {"border of half the view centres", 2000, 0, 160, -1, 1000.7f, 1000 - 160},
        {"border above half the view centres", 2000, 500, 400, -1, 700, 700 - 160},
        {"speed 0 never moves", 2000, 0, 160, 0, 1000, 0},
        {"speed -1 is unlimited", 2000, 0, 32, -1, 1000, 1000 + 32 - 320},
        {"speed limits each step", 2000, 0, 32, 5, 1000, 5},
        {"speed limits moving left", 2000, 500, 32, 7, 100, 493},
        {"inside the borders stays", 2000, 100, 32, -1, 200, 100},
        {"floor of x is used", 2000, 0, 0, -1, 330.9f, 10},
        {"clamped at the room's right edge", 2000, 0, 160, -1, 1990, 2000 - 320},
        {"clamped at the left edge", 2000, 300, 160, -1, 20, 0},
        {"a room narrower than the view gives a negative x", 200, 0, 160, -1, 100, 200 - 320},
    };
    // Targets above 100000 name instances, while small numbers name objects. Each case takes a new
    // id so that its camera cannot pick up the player of an earlier case.
    int32_t id = 100001;
    for (const Case& k : cases) {
        ++id;
        m_world.m_room.m_width = int32_t(k.roomWidth);
        CCamera* c = ViewCamera(k.viewX, 0, 320, 240);
        c->m_borderX = k.border;
        // The vertical axis is held still: with the player at y 0 and no border the view has no
        // reason to leave y 0, so the cases judge x alone.
        c->m_borderY = 0;
        c->m_speedX = k.speed;
        c->m_speedY = -1;
        c->m_target = id;
        CInstance* player = m_world.AddInstance(m_object, id);
        player->m_x = k.playerX;
        player->m_y = 0;
        c->Update();
        EXPECT_FLOAT_EQ(c->m_viewX, k.expectedX) << k.what;
        float eye[3];
        c->GetPosition(eye);
        EXPECT_FLOAT_EQ(eye[0], k.expectedX + 160.0f) << k.what << ": the view is rebuilt around the new place";
        player->m_instanceFlags |= INSTANCE_FLAG_DELETED;
        g_CameraManager.DestroyCamera(c->GetID());
    }
}

TEST_F(FollowTest, AnObjectTargetFollowsItsFirstLiveInstanceThenTheNext) {
    CInstance* first = m_world.AddInstance(m_object, 100001);
    CInstance* second = m_world.AddInstance(m_object, 100002);
    first->m_x = 500;
    second->m_x = 1500;
    CCamera* c = ViewCamera(0, 0, 320, 240);
    c->m_borderX = 160;
    c->m_speedX = -1;
    // 3 is the index SetUp gave the object, not an instance id, so the camera must look through
    // the object's instances at each update.
    c->m_target = 3;
    c->Update();
    EXPECT_FLOAT_EQ(c->m_viewX, 500 - 160);
    // Deactivated and waiting to be destroyed both count as not live. The view goes from 500 - 160
    // = 340 to 1500 - 160 = 1340 and then stays there.
    first->m_instanceFlags |= INSTANCE_FLAG_DEACTIVATED;
    c->Update();
    EXPECT_FLOAT_EQ(c->m_viewX, 1500 - 160);
    second->m_instanceFlags |= INSTANCE_FLAG_DEFERRED_DESTROY;
    c->Update();
    EXPECT_FLOAT_EQ(c->m_viewX, 1500 - 160) << "no live instance leaves the camera where it is";
}

TEST_F(FollowTest, ABorderOf64FollowsAPlayerWalkingRight) {
    CInstance* player = m_world.AddInstance(m_object, 100001);
    CCamera* c = ViewCamera(0, 0, 320, 240);
    c->m_borderX = 64;
    c->m_borderY = 64;
    c->m_speedX = -1;
    c->m_speedY = -1;
    c->m_target = 100001;
    player->m_y = 100;
    // The player starts inside the borders and walks past the right edge of the room. The view
    // first moves at x = 260, to 260 + 64 - 320 = 4, and stops at 1680 from x = 1940 on, where
    // 1684 is cut back.
    for (float x = 100; x < 2100; x += 10) {
        player->m_x = x;
        c->Update();
        // The expected place can be computed from x alone because the player walks just to the
        // right at unlimited camera speed. On a way back the view would wait for the left border,
        // and this formula would no longer hold.
        float expected = 0;
        if (x + 64 > 320) expected = std::floor(x) + 64 - 320;
        if (expected > 2000 - 320) expected = 2000 - 320;
        ASSERT_FLOAT_EQ(c->m_viewX, expected) << "player at " << x;
    }
}

// ---- script slots ----

int32_t s_scriptCalls = 0;
// The event object index as the script saw it during its last call. The code under test puts the
// old index back afterwards, so it has to be recorded from inside the call.
int32_t s_eventObjectSeen = 0;
bool s_scriptThrows = false;
double s_scriptResult = 1.0;

// The call is counted and the event object noted before the throw, so both can be checked after a
// failing run too. A throwing run leaves the result unwritten.
RValue& CountingScript(CInstance*, CInstance*, RValue& result, int32_t, RValue**) {
    ++s_scriptCalls;
    s_eventObjectSeen = g_EventContext.objectIndex;
    if (s_scriptThrows) QxError("camera script failed");
    RValue_SetReal(&result, s_scriptResult);
    return result;
}

class ScriptSlotTest : public FollowTest {
protected:
    void SetUp() override {
        FollowTest::SetUp();
        Script_Free();
        // Three entries share one function record, and the index kept is that of the last, so a
        // test does not pass by running the first script in the table by default.
        for (int32_t i = 0; i < 3; ++i) {
            auto* script = new CScript("camera_script");
            script->m_pCompiledFunction = &m_record;
            m_scriptIndex = Script_Add(script);
        }
        s_scriptCalls = 0;
        s_scriptThrows = false;
        // The manager has a script instance just between BeginRoom and EndRoom, so the room is
        // begun before a script slot is run.
        g_CameraManager.BeginRoom();
        m_savedEventObject = g_EventContext.objectIndex;
        // 77 is not the id of a camera in these tests, so a restored index cannot be confused with
        // the camera id the script sees.
        g_EventContext.objectIndex = 77;
    }
    // Undoes SetUp from the inside out. EndRoom runs while the manager still has its cameras, the
    // scripts are freed while m_record still exists, and the base class clears the manager last.
    void TearDown() override {
        g_EventContext.objectIndex = m_savedEventObject;
        g_CameraManager.EndRoom();
        Script_Free();
        FollowTest::TearDown();
    }
    // The scripts point at this record, so it must live until Script_Free has run in TearDown.
    CompiledFunctionRecord m_record = {"camera_script", CountingScript, nullptr};
    int32_t m_scriptIndex = -1;
    int32_t m_savedEventObject = 0;
};

TEST_F(ScriptSlotTest, ANumberBelow100000RunsThatScriptWithTheCameraAsEventObject) {
    // Three cameras are made and the last one, with id 2, is used. With id 0 a script that never
    // saw the camera could pass, since the recorded index starts at 0.
    CCamera* c = g_CameraManager.CreateCamera();
    g_CameraManager.CreateCamera(); // the id differs from 0
    c = g_CameraManager.CreateCamera();
    // The same script named in two ways: by its bare index in the table and by that index plus
    // SCRIPT_ID_BASE. Both must lead to a single call.
    for (double script : {double(m_scriptIndex), double(SCRIPT_ID_BASE + m_scriptIndex)}) {
        RValue value;
        RValue_SetReal(&value, script);
        c->SetBeginScript(&value);
        s_scriptCalls = 0;
        EXPECT_TRUE(c->RunBeginScript());
        EXPECT_EQ(s_scriptCalls, 1) << script;
        EXPECT_EQ(s_eventObjectSeen, c->GetID());
        EXPECT_EQ(g_EventContext.objectIndex, 77) << "restored after the call";
    }
    RValue none;
    RValue_SetReal(&none, -1);
    c->SetEndScript(&none);
    // An empty slot is no error: the run reports false to say that no script was called.
    EXPECT_FALSE(c->RunEndScript());
}

TEST_F(ScriptSlotTest, TheEventObjectComesBackAfterAThrow) {
    CCamera* c = g_CameraManager.CreateCamera();
    RValue value;
    RValue_SetReal(&value, m_scriptIndex);
    c->SetUpdateScript(&value);
    s_scriptThrows = true;
    // The script's error leaves Update as an exception, so code placed after the call does not
    // run. The old event object has to be put back on that path as well, or later events would see
    // the camera's id.
    const auto error = CaptureScriptError([&] { c->Update(); });
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->find("camera script failed"), std::string::npos);
    EXPECT_EQ(g_EventContext.objectIndex, 77);
}

TEST_F(ScriptSlotTest, AnUpdateScriptStopsFollowing) {
    CInstance* player = m_world.AddInstance(m_object, 100001);
    player->m_x = 1000;
    CCamera* c = ViewCamera(0, 0, 320, 240);
    c->m_borderX = 160;
    c->m_speedX = -1;
    c->m_target = 100001;
    RValue value;
    RValue_SetReal(&value, m_scriptIndex);
    c->SetUpdateScript(&value);
    // With a player at 1000 and a border of 160, following would move the view to 840. It stays at
    // 0 because the script takes the place of following, and the target is used again once the
    // slot is back at -1.
    c->Update();
    EXPECT_EQ(s_scriptCalls, 1);
    EXPECT_FLOAT_EQ(c->m_viewX, 0.0f);
    RValue none;
    RValue_SetReal(&none, -1);
    c->SetUpdateScript(&none);
    c->Update();
    EXPECT_FLOAT_EQ(c->m_viewX, 1000 - 160);
}

TEST_F(ScriptSlotTest, UndefinedIsNoScriptReference) {
    CCamera* c = g_CameraManager.CreateCamera();
    RValue text;
    // Despite its name the value is undefined, not a string. The setter must refuse it when it is
    // set, not when the slot is first run, and names the script function in its message.
    RValue_SetUndefined(&text);
    const auto error = CaptureScriptError([&] { c->SetBeginScript(&text); });
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->find("camera_set_begin_script :: invalid script reference"), std::string::npos);
}

// ---- the camera array ----

TEST_F(CameraTest, CreateTakesTheFirstEmptySlotFromTheSearchStartAndDoublesAFullArray) {
    std::vector<int32_t> ids;
    for (int32_t i = 0; i < 5; ++i) ids.push_back(g_CameraManager.CreateCamera()->GetID());
    EXPECT_EQ(ids, (std::vector<int32_t>{0, 1, 2, 3, 4}));
    const int32_t length = g_CameraManager.Length();
    // The starting length is left open; the growth checked below is measured against whatever
    // length the array has by then.
    EXPECT_GE(length, 5);
    g_CameraManager.DestroyCamera(1);
    g_CameraManager.DestroyCamera(3);
    // Slots 1 and 3 are both empty, and the lower one is handed out first.
    EXPECT_EQ(g_CameraManager.CreateCamera()->GetID(), 1);
    // Slot 1 is emptied again but lies below the search start of 2, so the search begins past it
    // and finds slot 3.
    g_CameraManager.m_searchStart = 2;
    g_CameraManager.DestroyCamera(1);
    EXPECT_EQ(g_CameraManager.CreateCamera()->GetID(), 3) << "slots before the search start are not handed out";
    while (g_CameraManager.Count() < g_CameraManager.Length() - 1) g_CameraManager.CreateCamera();
    // The one empty slot left is slot 1, below the search start. The next create therefore finds
    // nothing although the count is one short of the length; it doubles the array and takes the
    // first new slot, whose id is the old length.
    const int32_t full = g_CameraManager.Length();
    const int32_t next = g_CameraManager.CreateCamera()->GetID();
    EXPECT_EQ(next, full);
    EXPECT_EQ(g_CameraManager.Length(), 2 * full);
}

TEST_F(CameraTest, AddCameraGrowsToIdPlus16BeyondTwiceTheLength) {
    const int32_t length = g_CameraManager.Length();
    auto* far = new CCamera();
    // With a length of 32, for example, the id is 104. Doubling to 64 would not reach it, so the
    // array grows to 104 + 16 = 120.
    ASSERT_TRUE(g_CameraManager.AddCamera(far, 2 * length + 40));
    EXPECT_EQ(g_CameraManager.Length(), 2 * length + 40 + 16);
    EXPECT_EQ(g_CameraManager.GetCamera(2 * length + 40), far);
    auto* near = new CCamera();
    const int32_t grown = g_CameraManager.Length();
    // One past the last slot but below twice the length, so doubling is enough and the id + 16
    // rule does not apply.
    ASSERT_TRUE(g_CameraManager.AddCamera(near, grown + 1));
    EXPECT_EQ(g_CameraManager.Length(), 2 * grown);
    auto* replacement = new CCamera();
    // Adding at an id in use puts the new camera in the slot, so the pointer near must not be used
    // from here on.
    ASSERT_TRUE(g_CameraManager.AddCamera(replacement, grown + 1));
    EXPECT_EQ(g_CameraManager.GetCamera(grown + 1), replacement);
    auto* refused = new CCamera();
    // A refused camera stays with the caller, which is why the test deletes it. After a true
    // result the manager holds the camera, and a delete here would leave it a dangling pointer.
    EXPECT_FALSE(g_CameraManager.AddCamera(refused, -5));
    delete refused;
}

TEST_F(CameraTest, DestroyClearsActiveAndDefaultAndRefreshesViews) {
    InstanceWorld world;
    CCamera* def = g_CameraManager.GetDefaultCamera();
    const int32_t defId = def->GetID();
    CCamera* viewCamera = g_CameraManager.CreateCamera();
    const int32_t viewId = viewCamera->GetID();
    world.m_room.m_views[2].cameraId = viewId;
    g_CameraManager.BeginRoom();
    // View slots are one higher than the room's view numbers, because slot 0 is for the default
    // camera: view 2 is found in slot 3.
    EXPECT_EQ(g_CameraManager.ViewSlot(3), viewCamera);
    g_CameraManager.SetActiveCamera(viewId);
    g_CameraManager.DestroyCamera(viewId);
    EXPECT_EQ(g_CameraManager.GetActiveCamera(), nullptr);
    // The room's view 2 still names this id. The slot must be emptied by the destroy itself, or
    // drawing the view would use a dead pointer.
    EXPECT_EQ(g_CameraManager.ViewSlot(3), nullptr);
    EXPECT_EQ(g_CameraManager.GetCamera(viewId), nullptr);
    g_CameraManager.DestroyCamera(defId);
    // The default camera is made on demand, so asking again after its destruction must give one
    // the manager really holds, not a leftover of the old id.
    CCamera* again = g_CameraManager.GetDefaultCamera();
    EXPECT_NE(again, nullptr);
    EXPECT_EQ(g_CameraManager.GetCamera(again->GetID()), again);
    // Ids with no camera behind them, one of them negative, must be ignored rather than used as an
    // index.
    g_CameraManager.DestroyCamera(-1);
    g_CameraManager.DestroyCamera(12345);
    g_CameraManager.EndRoom();
}

TEST_F(CameraTest, BeginRoomMakesTheScriptInstanceAndEndRoomDestroysRoomLocalCameras) {
    InstanceWorld world;
    CCamera* gameDefault = g_CameraManager.CreateCamera();
    g_CameraManager.m_gameDefaultCameraId = gameDefault->GetID();
    CCamera* kept = g_CameraManager.CreateCamera();
    CCamera* local = g_CameraManager.CreateCamera();
    CCamera* persistent = g_CameraManager.CreateCamera();
    // Three outcomes at EndRoom are set up here: kept is not room-local and stays, local goes, and
    // persistent is room-local too but is spared by m_keep.
    local->m_roomLocal = true;
    persistent->m_roomLocal = true;
    persistent->m_keep = true;
    // The ids must be in the room before BeginRoom, which fills the slots from them: view 0 goes
    // to slot 1 and view 7 to slot 8, with the game default in slot 0.
    world.m_room.m_views[0].cameraId = local->GetID();
    world.m_room.m_views[7].cameraId = kept->GetID();
    const int32_t localId = local->GetID();
    g_CameraManager.BeginRoom();
    EXPECT_NE(g_CameraManager.ScriptInstance(), nullptr);
    EXPECT_EQ(g_CameraManager.ViewSlot(0), gameDefault);
    EXPECT_EQ(g_CameraManager.ViewSlot(1), local);
    EXPECT_EQ(g_CameraManager.ViewSlot(8), kept);
    EXPECT_EQ(g_CameraManager.ViewSlot(2), nullptr);
    // The current room keeps the script instance as a collector root while it exists.
    QxObjectBase* roots[ROOM_RUNNER_INSTANCE_COUNT] = {};
    ASSERT_TRUE(Room_GetCollectorRoots(roots));
    EXPECT_EQ(roots[ROOM_RUNNER_CAMERA_MANAGER], g_CameraManager.ScriptInstance());
    g_CameraManager.EndRoom();
    EXPECT_EQ(g_CameraManager.ScriptInstance(), nullptr);
    ASSERT_TRUE(Room_GetCollectorRoots(roots));
    // The room has to drop the root when the manager drops the instance; a root left behind would
    // keep the collector holding on to it.
    EXPECT_EQ(roots[ROOM_RUNNER_CAMERA_MANAGER], nullptr);
    EXPECT_EQ(g_CameraManager.GetCamera(localId), nullptr);
    EXPECT_EQ(g_CameraManager.GetCamera(kept->GetID()), kept);
    EXPECT_EQ(g_CameraManager.GetCamera(persistent->GetID()), persistent);
    // Nine slots: the default camera's and one for each of the eight views.
    for (int32_t i = 0; i < 9; ++i) EXPECT_EQ(g_CameraManager.ViewSlot(i), nullptr);

    // Without the rooms' calls the manager sees no room: no view takes its camera, and no room keeps
    // the script instance.
    const CameraCalls installed = g_CameraCalls;
    g_CameraCalls.currentRoom = nullptr;
    g_CameraCalls.setScriptInstanceRoot = nullptr;
    g_CameraManager.BeginRoom();
    // View 7 of the room still names the kept camera, so slot 8 can be empty just because the
    // manager has no way to ask for the room. The script instance is made all the same.
    const bool roomless = g_CameraManager.ViewSlot(8) == nullptr && g_CameraManager.ScriptInstance() != nullptr;
    ASSERT_TRUE(Room_GetCollectorRoots(roots));
    g_CameraManager.EndRoom();
    // The calls are global, so they are put back for the tests that follow.
    g_CameraCalls = installed;
    EXPECT_TRUE(roomless);
    EXPECT_EQ(roots[ROOM_RUNNER_CAMERA_MANAGER], nullptr);
}

TEST_F(CameraTest, DuplicatesAreRoomLocalCopiesOfTheView) {
    CCamera* source = ViewCamera(10, 20, 300, 200);
    source->m_speedX = 4;
    source->m_borderY = 9;
    source->m_target = 5;
    source->m_keep = true;
    CCamera* copy = g_CameraManager.DuplicateCamera(source->GetID());
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->GetID(), source->GetID());
    // The source is not room-local, so this flag is set by the duplication and not copied, while
    // m_keep, the speeds, the borders and the target are copied. A duplicate therefore goes at the
    // end of the room unless its source was to be kept.
    EXPECT_TRUE(copy->m_roomLocal);
    EXPECT_TRUE(copy->m_keep);
    EXPECT_EQ(copy->m_speedX, 4.0f);
    EXPECT_EQ(copy->m_borderY, 9.0f);
    EXPECT_EQ(copy->m_target, 5);
    EXPECT_EQ(0, std::memcmp(copy->m_view, source->m_view, sizeof copy->m_view));
    EXPECT_EQ(g_CameraManager.DuplicateCamera(9999), nullptr);
}

// ---- the save block ----

void NativeBuiltin(RValue&, CInstance*, CInstance*, int32_t, RValue*) {}

TEST_F(CameraTest, ASaveBlockBringsTheCamerasBackAtTheirIds) {
    CCamera* a = ViewCamera(1, 2, 300, 200);
    // Made and destroyed to leave a hole between the ids of a and b, so a load that numbered the
    // cameras in order would put b back at the wrong id.
    CCamera* gap = g_CameraManager.CreateCamera();
    CCamera* b = g_CameraManager.CreateCamera();
    g_CameraManager.DestroyCamera(gap->GetID());
    float perspective[16];
    Matrix_BuildPerspective(perspective, 1, -0.5f, 1, 32000);
    b->SetProjMatrix(perspective);
    b->MarkDirty();
    b->m_target = 100007;
    b->m_speedY = -1;
    RValue script;
    RValue_SetReal(&script, 12);
    a->SetBeginScript(&script);
    RValue method;
    method.kind = VALUE_OBJECT;
    method.flags = 0;
    method.pObj = JS_NewNativeFunction(NativeBuiltin, 0, false);
    b->SetEndScript(&method);
    // The load destroys a and b, so the ids and matrices needed for the comparison are copied out
    // while the pointers are still good.
    const int32_t aId = a->GetID(), bId = b->GetID();
    float aView[16], bProjection[16];
    std::memcpy(aView, a->m_view, sizeof aView);
    std::memcpy(bProjection, b->m_projection, sizeof bProjection);

    IBuffer buffer(64, BUFFER_GROW, 1);
    g_CameraManager.SaveToBuffer(&buffer);
    // Saving leaves the position behind the written block, so it has to go back to the start
    // before the load reads.
    buffer.Seek(0, 0);
    // Takes the free slot between a and b. Its id does not occur in the save, so after the load
    // that slot must be empty again.
    CCamera* extra = g_CameraManager.CreateCamera();
    const int32_t extraId = extra->GetID();
    ASSERT_TRUE(g_CameraManager.LoadFromBuffer(&buffer));
    EXPECT_EQ(g_CameraManager.Count(), 2) << "existing cameras are destroyed first";
    ASSERT_NE(extraId, aId);
    ASSERT_NE(extraId, bId);
    EXPECT_EQ(g_CameraManager.GetCamera(extraId), nullptr);
    const CCamera* a2 = g_CameraManager.GetCamera(aId);
    const CCamera* b2 = g_CameraManager.GetCamera(bId);
    ASSERT_NE(a2, nullptr);
    ASSERT_NE(b2, nullptr);
    EXPECT_EQ(0, std::memcmp(aView, a2->m_view, sizeof aView));
    EXPECT_EQ(0, std::memcmp(bProjection, b2->m_projection, sizeof bProjection));
    EXPECT_EQ(a2->m_viewX, 1.0f);
    EXPECT_EQ(a2->m_viewHeight, 200.0f);
    EXPECT_EQ(RValue_Kind(&a2->m_beginScript), VALUE_REAL);
    EXPECT_EQ(a2->m_beginScript.val, 12.0);
    // The slot that held a method comes back as the real -1, the empty value, so the loaded camera
    // simply has no end script.
    EXPECT_EQ(RValue_Kind(&b2->m_endScript), VALUE_REAL);
    EXPECT_EQ(b2->m_endScript.val, -1.0) << "a method does not survive a save";
    EXPECT_TRUE(a2->Is2D());
    EXPECT_FALSE(b2->Is2D());
    // The dirty flag is part of the record: b was marked before the save and a was not, and each
    // must come back as it was.
    EXPECT_TRUE(b2->IsViewDirty());
    EXPECT_FALSE(a2->IsViewDirty());
    EXPECT_EQ(b2->m_target, 100007);
    EXPECT_EQ(b2->m_speedY, -1.0f);
}

// The buffer takes its values as RValues and converts them to the given type. A real holds a
// 32-bit integer exactly, so nothing is lost on the way.
void WriteS32(IBuffer* buffer, int32_t v) {
    RValue value;
    RValue_SetReal(&value, v);
    buffer->Write(BUFFER_S32, &value);
}

TEST_F(CameraTest, ABadSaveBlockIsRefusedAndTheCamerasStay) {
    CCamera* kept = ViewCamera(5, 6, 100, 100);
    const int32_t keptId = kept->GetID();
    // A valid record of one camera, whose count or id is then spoiled.
    IBuffer good(64, BUFFER_GROW, 1);
    {
        // A camera outside the manager, used just to write a record, so it does not count among
        // the manager's cameras and its id is set by hand.
        CCamera record;
        record.m_id = 3;
        // The count lies at byte 0, a second number at byte 4, and the camera's record starts at
        // byte 8 with its id. The pokes at 0 and 8 below depend on this layout.
        WriteS32(&good, 1);
        WriteS32(&good, 1);
        record.SaveToBuffer(&good);
    }
    struct Case {
        const char* what;
        int32_t count;
        int32_t id;
        int32_t cut; // bytes removed from the end
    };
    // Each row spoils one thing and leaves the rest valid. A count of 400 is no problem for the
    // limit, so it must be refused by comparing it with the bytes that remain; the last row keeps
    // a sound count and id and loses 9 bytes at the end.
    const Case cases[] = {
        {"a negative count", -1, 3, 0},
        {"a count above the limit", 65537, 3, 0},
        {"a count beyond the bytes left", 400, 3, 0},
        {"a negative id", 1, -7, 0},
        {"an id above the limit", 1, 70000, 0},
        {"a record cut short", 1, 3, 9},
    };
    for (const Case& k : cases) {
        IBuffer bad(64, BUFFER_GROW, 1);
        // Starts from a fresh copy of the good block, so the damage of one case does not carry
        // over into the next.
        bad.WriteMemory(good.Data(), 1, good.UsedSize() - k.cut);
        RValue v;
        RValue_SetReal(&v, k.count);
        bad.Poke(0, BUFFER_S32, &v);
        RValue_SetReal(&v, k.id);
        bad.Poke(8, BUFFER_S32, &v);
        bad.Seek(0, 0);
        RecordingSlot consoles(g_MainConsole);
        EXPECT_FALSE(g_CameraManager.LoadFromBuffer(&bad, true)) << k.what << " (checked only)";
        // The first attempt may have moved the position before it gave up, so the second must
        // start from the beginning again.
        bad.Seek(0, 0);
        EXPECT_FALSE(g_CameraManager.LoadFromBuffer(&bad)) << k.what;
        EXPECT_NE(consoles.Text().find("Camera block of the save refused"), std::string::npos) << k.what;
        // Refusing is not enough: the block has to be checked to its end before a camera is
        // destroyed. The record cut short would otherwise fail after the old cameras were already
        // gone.
        EXPECT_EQ(g_CameraManager.GetCamera(keptId), kept) << k.what;
        EXPECT_EQ(g_CameraManager.Count(), 1) << k.what;
    }
    // Checked only, the sound block is read to its end and the cameras stay.
    good.Seek(0, 0);
    EXPECT_TRUE(g_CameraManager.LoadFromBuffer(&good, true));
    // The position ends up right behind the block, so a reader can go on with whatever comes next
    // even though nothing was loaded.
    EXPECT_EQ(good.Position(), good.UsedSize());
    EXPECT_EQ(g_CameraManager.GetCamera(keptId), kept);
    EXPECT_EQ(g_CameraManager.Count(), 1);
}

// ---- the cache of 2D camera states ----

TEST_F(CameraTest, TheSameRectangleTwiceInAFrameRebuildsOnce) {
    // The cache is shared by the cameras and outlasts a single test, so a rectangle left by
    // another test could turn the expected miss into a hit.
    Camera_ClearCache();
    CCamera* c = g_CameraManager.CreateCamera();
    CCamera* other = g_CameraManager.CreateCamera();
    // Counted as a difference, so the test does not depend on the counter starting at 0.
    const int32_t misses = Camera_CacheMisses();
    CCamera::SetViewRect(c, 10, 20, 320, 240, 0);
    EXPECT_EQ(Camera_CacheMisses(), misses + 1);
    float built[16];
    std::memcpy(built, c->m_view, sizeof built);
    // The key is the rectangle with its angle, not the camera, so a second camera gets the state
    // built for the first. The rectangle fields must be copied along with the matrices.
    CCamera::SetViewRect(other, 10, 20, 320, 240, 0);
    EXPECT_EQ(Camera_CacheMisses(), misses + 1) << "the second call copies the cached state";
    EXPECT_EQ(0, std::memcmp(built, other->m_view, sizeof built));
    EXPECT_EQ(other->m_viewX, 10.0f);
    EXPECT_EQ(other->m_viewHeight, 240.0f);
    CCamera::SetViewRect(c, 10, 20, 320, 240, 45);
    EXPECT_EQ(Camera_CacheMisses(), misses + 2) << "another angle is another state";
    // A null camera must be accepted without a crash; there is nothing more to check than that the
    // call returns.
    CCamera::SetViewRect(nullptr, 0, 0, 1, 1, 0);
}

TEST_F(CameraTest, The17thRectangleReplacesTheLeastRecentlyUsedSlot) {
    Camera_ClearCache();
    CCamera* c = g_CameraManager.CreateCamera();
    // Seventeen different x values meet sixteen slots: 0 to 15 fill the cache, and 16 pushes out
    // 0, the one used longest ago.
    for (int32_t i = 0; i < 17; ++i) CCamera::SetViewRect(c, float(i), 0, 100, 100, 0);
    int32_t misses = Camera_CacheMisses();
    CCamera::SetViewRect(c, 1, 0, 100, 100, 0);
    EXPECT_EQ(Camera_CacheMisses(), misses) << "rectangle 1 is still cached";
    CCamera::SetViewRect(c, 16, 0, 100, 100, 0);
    EXPECT_EQ(Camera_CacheMisses(), misses) << "rectangle 16 took a slot";
    // Asked for last on purpose: this miss stores rectangle 0 again and so takes a slot from
    // another rectangle, which could upset the two checks above.
    CCamera::SetViewRect(c, 0, 0, 100, 100, 0);
    EXPECT_EQ(Camera_CacheMisses(), misses + 1) << "rectangle 0 was replaced";
}

TEST_F(CameraTest, ANon2DCameraGetsThePerspectiveViewAndTheViewAreaIsStored) {
    CCamera* c = ViewCamera(0, 0, 320, 240);
    float perspective[16];
    Matrix_BuildPerspective(perspective, 1, -0.75f, 1, 32000);
    c->SetProjMatrix(perspective);
    ASSERT_FALSE(c->Is2D());
    // A 3D camera bypasses the cache, which holds 2D states, so the count must not move even
    // though this rectangle is new.
    const int32_t misses = Camera_CacheMisses();
    CCamera::SetViewRect(c, 100, 50, 400, 300, 30);
    EXPECT_EQ(Camera_CacheMisses(), misses);
    EXPECT_EQ(c->m_viewX, 0.0f) << "the camera's own rectangle stays";
    float eye[3];
    c->GetPosition(eye);
    // The eye comes from the rectangle passed in, not from the camera's own: 100 + 400 / 2 = 300,
    // 50 + 300 / 2 = 200, and 400 back for the width.
    EXPECT_FLOAT_EQ(eye[0], 300.0f);
    EXPECT_FLOAT_EQ(eye[1], 200.0f);
    EXPECT_FLOAT_EQ(eye[2], -400.0f);
    // The area is kept as five floats in the order x, y, width, height, angle, whether or not the
    // camera is 2D.
    const float expectedArea[5] = {100, 50, 400, 300, 30};
    EXPECT_EQ(0, std::memcmp(expectedArea, g_CameraViewArea, sizeof expectedArea));
}

TEST_F(CameraTest, SetupForSurfacePointsTheGameDefaultCameraAndReturnsThePreviousActive) {
    // Reset set the game default id to -1, so the default camera has to be made before the set-up,
    // which looks it up by that id.
    Camera_CreateDefault();
    const int32_t def = g_CameraManager.m_gameDefaultCameraId;
    ASSERT_NE(def, -1);
    CCamera* before = g_CameraManager.CreateCamera();
    g_CameraManager.SetActiveCamera(before->GetID());
    // The set-up makes the default camera active, so it hands back the one that was active before;
    // the caller needs that pointer to restore it afterwards.
    EXPECT_EQ(Camera_SetupForSurface(0, 0, 256, 128, 0), before);
    CCamera* active = g_CameraManager.GetActiveCamera();
    ASSERT_NE(active, nullptr);
    EXPECT_EQ(active->GetID(), def);
    EXPECT_EQ(active->m_viewWidth, 256.0f);
}

} // namespace

} // namespace graphics_support_test
