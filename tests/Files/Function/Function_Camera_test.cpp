// The camera and view builtins: their argument checks and messages, the matrices they build and hand
// out, the game's default camera, and the views of the current room.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Files/Base/Matrix.h"
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Camera.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics_API/CommonOpenGL/GLTarget.h"
#include "Files/Value/Error.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "support/BuiltinCall.h"
#include "support/InstanceWorld.h"
#include "support/ScriptErrors.h"
#include "support/ValueFactory.h"
#include "support/ValueMakers.h"

namespace {

// Each test calls builtins through CallBuiltin with arguments built by Num, then checks both the
// script-visible result and the state of the CCamera or room behind it. The tests share
// g_CameraManager, so the fixture resets it before and after each one. Cameras are normally made
// by CreateView, whose id is both passed to further builtins and used to look up the object
// directly. Setters can mark a view as dirty and getters can rebuild it, so the order of calls and
// checks within a test matters. Errors are caught by CaptureScriptError as an optional message and
// matched by substring.
RValue Num(double d) {
    RValue v;
    RValue_SetReal(&v, d);
    return v;
}

// Frees a result the test has no use for. The tests use it inside error-capturing lambdas, where
// only the message is of interest.
void Drop(RValue v) {
    RValue_Free(&v);
}

class CameraBuiltinsTest : public ::testing::Test {
protected:
    // Reset also runs here, not just in TearDown, so a test starts with no cameras whatever ran
    // earlier in the process. The built-in variables are set up as well, because the view builtins
    // are tested as equivalents of the view variables.
    void SetUp() override {
        Reset();
        Variable_BuiltIn_Init();
    }
    void TearDown() override { Reset(); }
    // Puts back the two fields by hand along with clearing the cameras: the id search begins at 0
    // again and the default camera is -1, meaning none. Tests such as the one for the default
    // camera rely on that -1 as their starting point.
    static void Reset() {
        g_CameraManager.Clear();
        g_CameraManager.m_searchStart = 0;
        g_CameraManager.m_gameDefaultCameraId = -1;
    }
    // Uses the shortest accepted form of the builtin, four arguments, so angle, target, speed and
    // border keep their defaults. The returned id is the key for GetCamera and for the other
    // builtins.
    static int32_t CreateView(double x, double y, double w, double h) {
        return int32_t(TakeReal(CallBuiltin(F_CameraCreateView, {Num(x), Num(y), Num(w), Num(h)})));
    }
    // A 16-entry array result as floats; empty when it is no such array.
    static std::vector<float> Matrix(RValue result) {
        std::vector<float> m;
        if (RValue_Kind(&result) == VALUE_ARRAY && Array_GetLength(result.pArray) == 16) {
            // The entries are copied out before the array is freed below, so the returned vector
            // does not depend on the array's lifetime. Callers that index the result first assert
            // a size of 16, since a wrong kind or length yields an empty vector.
            for (int32_t i = 0; i < 16; ++i) m.push_back(float(Array_GetElement(result.pArray, i)->val));
        }
        RValue_Free(&result);
        return m;
    }
    // Turns a raw 16-float matrix into a vector so that EXPECT_EQ compares the entries and not the
    // pointers. The pointer must have 16 readable floats behind it.
    static std::vector<float> Copy(const float* m) { return std::vector<float>(m, m + 16); }
};

TEST_F(CameraBuiltinsTest, CreateViewGivesAReadyOrthographicCamera) {
    const int32_t id = CreateView(0, 0, 640, 480);
    CCamera* c = g_CameraManager.GetCamera(id);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->m_angle, 0.0f);
    EXPECT_EQ(c->m_target, -1);
    EXPECT_EQ(c->m_speedX, -1.0f);
    EXPECT_EQ(c->m_speedY, -1.0f);
    EXPECT_EQ(c->m_borderX, 0.0f);
    EXPECT_EQ(c->m_borderY, 0.0f);
    EXPECT_TRUE(c->Is2D());
    // A new camera already has its view built, so no getter has to run before the matrices can be
    // used.
    EXPECT_FALSE(c->IsViewDirty());
    float eye[3];
    c->GetPosition(eye);
    EXPECT_FLOAT_EQ(eye[2], -16000.0f);
    float ortho[16];
    // The eye sits at z = -16000 and the depth range runs from 0 to 32000, so the plane z = 0 lies
    // 16000 from the eye, exactly in the middle of the range.
    Matrix_BuildOrtho(ortho, 640, 480, 0, 32000);
    EXPECT_EQ(Copy(c->m_projection), Copy(ortho));

    // After the rectangle come angle 30, target 7, speeds 5 and 6, and borders 8 and 9. The
    // distinct values would expose two swapped arguments. The eleventh argument, 99, shows that
    // extra arguments do not stop the camera from being made.
    const int32_t full = int32_t(TakeReal(CallBuiltin(
        F_CameraCreateView, {Num(1), Num(2), Num(3), Num(4), Num(30), Num(7), Num(5), Num(6), Num(8), Num(9), Num(99)})));
    CCamera* f = g_CameraManager.GetCamera(full);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->m_angle, 30.0f);
    EXPECT_EQ(f->m_target, 7);
    EXPECT_EQ(f->m_speedX, 5.0f);
    EXPECT_EQ(f->m_speedY, 6.0f);
    EXPECT_EQ(f->m_borderX, 8.0f);
    EXPECT_EQ(f->m_borderY, 9.0f);
}

// Each case is called twice: once to capture the message, and once with errors suppressed so that
// the call returns and its result of -1 can be read.
TEST_F(CameraBuiltinsTest, ArgumentCountsAreCheckedWithTheBuiltinsMessages) {
    const int32_t id = CreateView(0, 0, 100, 100);
    struct Case {
        BuiltinFunction f;
        std::vector<RValue> args;
        const char* message;
    };
    const std::vector<Case> cases = {
        {F_CameraSetViewPos, {Num(id), Num(1)}, "camera_set_view_pos() - wrong number of arguments"},
        {F_CameraSetViewSize, {Num(id)}, "camera_set_view_size() - wrong number of arguments"},
        {F_CameraGetViewX, {}, "camera_get_view_x() - wrong number of arguments"},
        {F_CameraGetViewMat, {Num(id), Num(0)}, "camera_get_view_mat() - wrong number of arguments"},
        {F_CameraDestroy, {}, "camera_destroy() - wrong number of arguments"},
        {F_CameraSetViewAngle, {Num(id)}, "camera_set_view_angle() - wrong number of arguments"},
        {F_CameraCreate, {Num(1)}, "camera_create() - doesn't take any arguments"},
        {F_CameraCreateView, {Num(0), Num(0), Num(10)}, "camera_create_view() - must have at least 4 arguments"},
        {F_CameraCopyTransforms, {Num(id)}, "camera_copy_transforms() - wrong number of arguments"},
    };
    for (const Case& k : cases) {
        const auto error = CaptureScriptError([&] { Drop((CallBuiltin(k.f, k.args))); });
        ASSERT_TRUE(error.has_value()) << k.message;
        EXPECT_NE(error->find(k.message), std::string::npos) << *error;
        ScopedSuppressErrors quiet;
        EXPECT_EQ(TakeReal(CallBuiltin(k.f, k.args)), -1.0) << k.message;
    }
    // The single camera is the one made at the top of the test. The table includes failing calls
    // to both creating builtins, each made twice, so a camera added before the argument check
    // would raise this count.
    EXPECT_EQ(g_CameraManager.Count(), 1) << "no failed call made a camera";
}

// The argument count is right here and only the id is unknown: the manager was just cleared, so 42
// names no camera. A missing camera gives -1 without a script error, unlike a wrong argument
// count.
TEST_F(CameraBuiltinsTest, UnknownCamerasAreSilent) {
    const std::vector<BuiltinFunction> getters = {F_CameraGetViewX, F_CameraGetViewTarget, F_CameraGetViewMat,
                                                  F_CameraGetUpdateScript, F_CameraApply, F_CameraDestroy};
    for (BuiltinFunction f : getters) {
        const auto error = CaptureScriptError([&] { EXPECT_EQ(TakeReal(CallBuiltin(f, {Num(42)})), -1.0); });
        EXPECT_FALSE(error.has_value());
    }
    const auto error = CaptureScriptError([&] { EXPECT_EQ(TakeReal(CallBuiltin(F_CameraSetViewPos, {Num(42), Num(1), Num(2)})), -1.0); });
    EXPECT_FALSE(error.has_value());
}

TEST_F(CameraBuiltinsTest, CopyTransformsReportsEachFault) {
    const int32_t a = CreateView(0, 0, 100, 100);
    const int32_t b = CreateView(5, 6, 200, 150);
    struct Case {
        // The destination comes first, as in the builtin's own argument order. Swapping the two
        // would exchange the first two messages in the table.
        double destination, source;
        const char* message;
    };
    const Case cases[] = {
        {99, double(a), "camera_copy_transforms() - camera to copy to doesn't exist"},
        {double(a), 99, "camera_copy_transforms() - camera to copy from doesn't exist"},
        {double(a), double(a), "camera_copy_transforms() - source and destination cameras are the same"},
    };
    for (const Case& k : cases) {
        const auto error =
            CaptureScriptError([&] { Drop((CallBuiltin(F_CameraCopyTransforms, {Num(k.destination), Num(k.source)}))); });
        ASSERT_TRUE(error.has_value()) << k.message;
        EXPECT_NE(error->find(k.message), std::string::npos) << *error;
    }
    CCamera* ca = g_CameraManager.GetCamera(a);
    CCamera* cb = g_CameraManager.GetCamera(b);
    // These fields are changed on the source after both cameras exist, so the checks below can
    // tell what is copied from what is not: the speed of 3 must arrive, while target 8 and script
    // 4 must stay behind.
    cb->m_speedX = 3;
    cb->m_target = 8;
    RValue script = Num(4);
    cb->SetBeginScript(&script);
    EXPECT_EQ(TakeReal(CallBuiltin(F_CameraCopyTransforms, {Num(a), Num(b)})), -1.0);
    EXPECT_EQ(ca->m_viewX, 5.0f);
    EXPECT_EQ(ca->m_viewHeight, 150.0f);
    EXPECT_EQ(ca->m_speedX, 3.0f);
    EXPECT_EQ(ca->m_target, -1) << "the target is not copied";
    EXPECT_EQ(ca->m_beginScript.val, -1.0) << "the scripts are not copied";
    EXPECT_EQ(Copy(ca->m_view), Copy(cb->m_view));
    EXPECT_EQ(Copy(ca->m_projection), Copy(cb->m_projection));
}

TEST_F(CameraBuiltinsTest, SetViewPosThenGetViewMatGivesTheRebuiltView) {
    const int32_t id = CreateView(0, 0, 320, 240);
    EXPECT_EQ(TakeReal(CallBuiltin(F_CameraSetViewPos, {Num(id), Num(100), Num(50)})), -1.0);
    CCamera* c = g_CameraManager.GetCamera(id);
    // This has to be checked before camera_get_view_mat is called. Setting the position only marks
    // the view as dirty; the getter does the rebuild and clears the mark.
    EXPECT_TRUE(c->IsViewDirty());
    const std::vector<float> view = Matrix(CallBuiltin(F_CameraGetViewMat, {Num(id)}));
    // A separate camera with the same rectangle, built directly, gives the reference matrix. An
    // empty vector from Matrix would also fail this comparison, so no separate size check is
    // needed.
    CCamera expected;
    expected.m_viewX = 100;
    expected.m_viewY = 50;
    expected.m_viewWidth = 320;
    expected.m_viewHeight = 240;
    expected.BuildDefaultView();
    EXPECT_EQ(view, Copy(expected.m_view));
    EXPECT_FALSE(c->IsViewDirty());
}

TEST_F(CameraBuiltinsTest, SetViewMatRebuildsFirstAndKeepsTheGivenMatrix) {
    const int32_t id = CreateView(0, 0, 320, 240);
    // Leaves the view dirty on purpose. If camera_set_view_mat kept that mark, the next
    // camera_get_view_mat would rebuild from the position and overwrite the matrix the script had
    // given.
    CallBuiltin(F_CameraSetViewPos, {Num(id), Num(100), Num(50)});
    TestArray array;
    RValue value = array.Value();
    for (int32_t i = 0; i < 16; ++i) {
        // The multiples of 5 from 0 to 15 are 0, 5, 10 and 15, the diagonal of a 4 by 4 matrix, so
        // this is the identity scaled by 2.
        RValue item = Num(i % 5 == 0 ? 2.0 : 0.0);
        Array_SetElement(&value, &item, nullptr, i);
    }
    EXPECT_EQ(TakeReal(CallBuiltin(F_CameraSetViewMat, {Num(id), value})), -1.0);
    CCamera* c = g_CameraManager.GetCamera(id);
    EXPECT_FALSE(c->IsViewDirty());
    const std::vector<float> view = Matrix(CallBuiltin(F_CameraGetViewMat, {Num(id)}));
    ASSERT_EQ(view.size(), 16u);
    EXPECT_EQ(view[0], 2.0f);
    EXPECT_EQ(view[15], 2.0f);
    // Entry 12 was given as 0, so nothing of the view rebuilt for position 100, 50 may remain in
    // it.
    EXPECT_EQ(view[12], 0.0f);
}

TEST_F(CameraBuiltinsTest, MatrixArraysOfTheWrongShapeChangeNothing) {
    const int32_t id = CreateView(0, 0, 320, 240);
    CCamera* c = g_CameraManager.GetCamera(id);
    // Snapshots taken before the refused calls. They are compared at the end, after both setters
    // have failed on every shape.
    const std::vector<float> view = Copy(c->m_view), projection = Copy(c->m_projection);
    for (BuiltinFunction f : {F_CameraSetViewMat, F_CameraSetProjMat}) {
        const std::string name = f == F_CameraSetViewMat ? "camera_set_view_mat" : "camera_set_proj_mat";
        // The lengths 15 and 17 sit on either side of the required 16. For 0 the fill loop does
        // not run, so the array is passed without any element having been set.
        for (int32_t length : {15, 17, 0}) {
            TestArray array;
            RValue value = array.Value();
            for (int32_t i = 0; i < length; ++i) {
                // Filling with 7 makes a partial copy visible: an entry written before the length
                // check would differ from the snapshot.
                RValue item = Num(7);
                Array_SetElement(&value, &item, nullptr, i);
            }
            const auto error = CaptureScriptError([&] { Drop((CallBuiltin(f, {Num(id), value}))); });
            ASSERT_TRUE(error.has_value()) << name << " " << length;
            EXPECT_NE(error->find(name + "() - must be 16 entries in array"), std::string::npos) << *error;
        }
        // A plain number is not an array at all and gets its own message, different from the one
        // for a wrong length.
        const auto error = CaptureScriptError([&] { Drop((CallBuiltin(f, {Num(id), Num(3)}))); });
        ASSERT_TRUE(error.has_value());
        EXPECT_NE(error->find(name + "() - array invalid (has it been created properly?)"), std::string::npos) << *error;
    }
    EXPECT_EQ(Copy(c->m_view), view);
    EXPECT_EQ(Copy(c->m_projection), projection);
}

TEST_F(CameraBuiltinsTest, TheProjectionIsFlippedWhileDrawingToTheWindow) {
    const int32_t id = CreateView(0, 0, 320, 240);
    CCamera* c = g_CameraManager.GetCamera(id);
    // The orientation is global state that the fixture's Reset does not touch, so the old value is
    // kept and put back after the loop.
    const int32_t saved = g_GLTarget.orientation;
    for (int32_t orientation : {1, -1}) {
        g_GLTarget.orientation = orientation;
        const std::vector<float> projection = Matrix(CallBuiltin(F_CameraGetProjMat, {Num(id)}));
        ASSERT_EQ(projection.size(), 16u);
        for (int32_t i = 0; i < 16; ++i) {
            // With orientation 1, entries 1, 5, 9 and 13 come back negated; with -1 the matrix is
            // returned as stored. The comparison is against the camera's own m_projection, so the
            // flip applies to the returned copy and the stored matrix stays unflipped.
            const float sign = (orientation == 1 && i % 4 == 1) ? -1.0f : 1.0f;
            EXPECT_EQ(projection[i], sign * c->m_projection[i]) << "orientation " << orientation << " entry " << i;
        }
    }
    g_GLTarget.orientation = saved;
}

TEST_F(CameraBuiltinsTest, SettersAndGettersRoundTrip) {
    const int32_t id = CreateView(0, 0, 320, 240);
    struct Case {
        BuiltinFunction set;
        BuiltinFunction getA, getB;
        double a, b;
        // Whether the setter must leave the view needing a rebuild. Position and size do; speed
        // and border do not.
        bool dirty;
    };
    const Case cases[] = {
        {F_CameraSetViewPos, F_CameraGetViewX, F_CameraGetViewY, 12.5, -3, true},
        {F_CameraSetViewSize, F_CameraGetViewWidth, F_CameraGetViewHeight, 400, 300, true},
        {F_CameraSetViewSpeed, F_CameraGetViewSpeedX, F_CameraGetViewSpeedY, -1, 4, false},
        {F_CameraSetViewBorder, F_CameraGetViewBorderX, F_CameraGetViewBorderY, 64, 32, false},
    };
    CCamera* c = g_CameraManager.GetCamera(id);
    for (const Case& k : cases) {
        // Clears the dirty mark left by the previous case. Without this, the speed case would
        // still see the mark set by the size case and fail.
        c->BuildDefaultView();
        CallBuiltin(k.set, {Num(id), Num(k.a), Num(k.b)});
        // Exact comparison works because the values, such as 12.5 and -3, can be held by a float
        // without rounding.
        EXPECT_EQ(TakeReal(CallBuiltin(k.getA, {Num(id)})), k.a);
        EXPECT_EQ(TakeReal(CallBuiltin(k.getB, {Num(id)})), k.b);
        EXPECT_EQ(c->IsViewDirty(), k.dirty);
    }
    c->BuildDefaultView();
    CallBuiltin(F_CameraSetViewAngle, {Num(id), Num(45)});
    EXPECT_EQ(TakeReal(CallBuiltin(F_CameraGetViewAngle, {Num(id)})), 45.0);
    EXPECT_TRUE(c->IsViewDirty());
}

// The setter takes either a reference or a plain number and stores just the index. The getter
// returns a reference for a set target, but the real number -1 when there is none.
TEST_F(CameraBuiltinsTest, TheViewTargetIsAnInstanceReference) {
    const int32_t id = CreateView(0, 0, 320, 240);
    RValue none = CallBuiltin(F_CameraGetViewTarget, {Num(id)});
    EXPECT_EQ(RValue_Kind(&none), VALUE_REAL);
    EXPECT_EQ(none.val, -1.0);
    RValue ref;
    RValue_SetRef(&ref, REFTYPE_INSTANCE, 100004);
    CallBuiltin(F_CameraSetViewTarget, {Num(id), ref});
    EXPECT_EQ(g_CameraManager.GetCamera(id)->m_target, 100004);
    // The number 3 goes in as a real and comes back as a reference with index 3, so a script does
    // not get back the same kind of value it passed.
    CallBuiltin(F_CameraSetViewTarget, {Num(id), Num(3)});
    RValue target = CallBuiltin(F_CameraGetViewTarget, {Num(id)});
    EXPECT_EQ(RValue_Kind(&target), VALUE_REF);
    EXPECT_EQ(RValue_RefType(&target), 0x4000001);
    EXPECT_EQ(RValue_RefIndex(&target), 3);
}

TEST_F(CameraBuiltinsTest, ScriptSlotsAreValidatedAndHandedBack) {
    const int32_t id = CreateView(0, 0, 320, 240);
    CallBuiltin(F_CameraSetEndScript, {Num(id), Num(5)});
    EXPECT_EQ(TakeReal(CallBuiltin(F_CameraGetEndScript, {Num(id)})), 5.0);
    // Only the end slot was set, so the begin slot must still hold -1; this would catch slots that
    // share storage.
    EXPECT_EQ(TakeReal(CallBuiltin(F_CameraGetBeginScript, {Num(id)})), -1.0);
    struct Case {
        BuiltinFunction f;
        const char* message;
    };
    for (const Case& k : {Case{F_CameraSetBeginScript, "camera_set_begin_script :: invalid script reference"},
                          Case{F_CameraSetEndScript, "camera_set_end_script :: invalid script reference"},
                          Case{F_CameraSetUpdateScript, "camera_set_update_script :: invalid script reference"}}) {
        const auto error = CaptureScriptError([&] {
            // A string is not accepted as a script reference, even when it looks like a script
            // name.
            Drop((CallBuiltin(k.f, {Num(id), Str("scr_follow")})));
        });
        ASSERT_TRUE(error.has_value()) << k.message;
        EXPECT_NE(error->find(k.message), std::string::npos) << *error;
    }
    // The end slot held 5 when its setter was refused above, so this shows that the check comes
    // before the store.
    EXPECT_EQ(TakeReal(CallBuiltin(F_CameraGetEndScript, {Num(id)})), 5.0) << "a refused script changes nothing";
}

TEST_F(CameraBuiltinsTest, TheGameDefaultCameraChangesOnlyToAnExistingCamera) {
    EXPECT_EQ(TakeReal(CallBuiltin(F_CameraGetDefault, {})), -1.0);
    const int32_t a = CreateView(0, 0, 10, 10);
    RValue untouched = Num(123);
    RValue argument = Num(a);
    // Called directly and not through CallBuiltin, so the test owns the result value and can see
    // that the builtin never writes to it: the 123 put in beforehand is still there.
    F_CameraSetDefault(untouched, nullptr, nullptr, 1, &argument);
    EXPECT_EQ(untouched.val, 123.0) << "the result is left alone";
    EXPECT_EQ(TakeReal(CallBuiltin(F_CameraGetDefault, {})), double(a));
    // No camera has id 77, so the request is ignored and the default stays as it was.
    CallBuiltin(F_CameraSetDefault, {Num(77)});
    EXPECT_EQ(TakeReal(CallBuiltin(F_CameraGetDefault, {})), double(a));
    CallBuiltin(F_CameraDestroy, {Num(a)});
    EXPECT_EQ(TakeReal(CallBuiltin(F_CameraGetDefault, {})), -1.0) << "a destroyed default is no camera";
}

TEST_F(CameraBuiltinsTest, DestroyingTheActiveCameraLeavesNone) {
    const int32_t a = CreateView(0, 0, 10, 10);
    // The camera is made active through the manager directly, so that destroying it can be seen to
    // clear the active id as well as remove the camera.
    g_CameraManager.SetActiveCamera(a);
    EXPECT_EQ(TakeReal(CallBuiltin(F_CameraGetActive, {})), double(a));
    CallBuiltin(F_CameraDestroy, {Num(a)});
    EXPECT_EQ(TakeReal(CallBuiltin(F_CameraGetActive, {})), -1.0);
    EXPECT_EQ(g_CameraManager.GetCamera(a), nullptr);
}

TEST_F(CameraBuiltinsTest, ViewBuiltinsActAsTheViewVariables) {
    // These two run before InstanceWorld is created, since it supplies the room. Without a room
    // the port getter gives -1 but the camera getter gives 0.
    EXPECT_EQ(TakeReal(CallBuiltin(F_ViewGetXPort, {Num(0)})), -1.0) << "no room";
    EXPECT_EQ(TakeReal(CallBuiltin(F_ViewGetCamera, {Num(0)})), 0.0) << "no room";
    InstanceWorld world;
    world.m_room.m_views[0].portX = 11;
    world.m_room.m_views[3].portX = 33;
    struct Case {
        double view;
        double expected;
    };
    // Views 9 and -1 are out of range and read view 0, hence 11 for both. View 3 returning 33
    // shows that a valid index is not redirected in the same way.
    for (const Case& k : {Case{0, 11}, Case{3, 33}, Case{9, 11}, Case{-1, 11}})
        EXPECT_EQ(TakeReal(CallBuiltin(F_ViewGetXPort, {Num(k.view)})), k.expected) << "view " << k.view;
    // The port width is stored as a whole number by rounding: 99.6 becomes 100, where cutting off
    // the fraction would give 99.
    CallBuiltin(F_ViewSetWPort, {Num(2), Num(99.6)});
    EXPECT_EQ(world.m_room.m_views[2].portWidth, 100);
    EXPECT_EQ(TakeReal(CallBuiltin(F_ViewGetWPort, {Num(2)})), 100.0);
    CallBuiltin(F_ViewSetVisible, {Num(5), Num(1)});
    EXPECT_TRUE(world.m_room.m_views[5].visible);
    EXPECT_EQ(TakeReal(CallBuiltin(F_ViewGetVisible, {Num(5)})), 1.0);
    // No camera was created in this test, so id 7 is stored and read back without a check that
    // such a camera exists.
    CallBuiltin(F_ViewSetCamera, {Num(1), Num(7)});
    EXPECT_EQ(world.m_room.m_views[1].cameraId, 7);
    EXPECT_EQ(TakeReal(CallBuiltin(F_ViewGetCamera, {Num(1)})), 7.0);
    // A view with no surface set still yields a reference, with index -1, and not a plain number.
    RValue surface = CallBuiltin(F_ViewGetSurfaceId, {Num(4)});
    EXPECT_EQ(RValue_Kind(&surface), VALUE_REF);
    EXPECT_EQ(RValue_RefIndex(&surface), -1);
    const auto error = CaptureScriptError([&] { Drop((CallBuiltin(F_ViewGetXPort, {}))); });
    EXPECT_TRUE(error.has_value()) << "a missing view is reported by the accessor";
}

TEST_F(CameraBuiltinsTest, RegistrationAddsTheFamilyOnceInItsOrder) {
    // The function table is global, so it is emptied first; otherwise earlier entries would shift
    // the indexes checked below.
    Function_FreeAll();
    Function_Camera_Register();
    // The second call must add nothing: the count stays at 48, not 96.
    Function_Camera_Register();
    ASSERT_EQ(g_BuiltinFunctionTable.m_count, 48);
    struct Case {
        int32_t index;
        const char* name;
        int32_t argCount;
    };
    // The cases pin positions as well as names. Indexes 33 and 34 mark the step from the camera
    // functions to the view functions, and 47 is the last of the 48 entries.
    for (const Case& k : {Case{0, "camera_create", 0}, Case{4, "camera_copy_transforms", 2},
                          Case{13, "camera_set_view_pos", 3}, Case{33, "camera_get_view_target", 1},
                          Case{34, "view_get_camera", 1}, Case{47, "view_set_surface_id", 2}}) {
        EXPECT_STREQ(g_BuiltinFunctionTable.m_entries[k.index].m_name, k.name);
        EXPECT_EQ(g_BuiltinFunctionTable.m_entries[k.index].m_argCount, k.argCount) << k.name;
    }
    Function_FreeAll();
}

} // namespace
