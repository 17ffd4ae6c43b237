/*
 * Implements the camera and view builtins that scripts call, and enters them in the builtin table.
 * A camera builtin turns its first argument into a camera through g_CameraManager, then reads or
 * changes that camera's fields and matrices. Changes to the view rectangle or angle only mark the
 * camera dirty, and the code here that reads or replaces a matrix rebuilds a dirty camera first.
 * The view builtins hold no state of their own: they look up a view_* builtin variable by name and
 * read or write the entry for the given view. Most builtins are thin wrappers that hand a script
 * name and a field to a shared helper.
 */
#include "Files/Function/Function_Camera.h"

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Value/Array.h"
#include "Files/Value/Error.h"
#include "Files/Value/RValue.h"
#include "Files/Variable/Variable_BuiltIn.h"

namespace {

// An argument that was not passed reads as undefined, so its accessor reports it.
const RValue* Arg(const RValue* args, int32_t argc, int32_t i) {
    // Static, because the caller gets its address and uses it after this function has returned.
    static const RValue undefined = {{0.0}, 0, VALUE_UNDEFINED};
    // The bound is tested before args is indexed, so a short argument list is not read past its
    // end. With argc 1, position 0 gives &args[0] and position 1 gives the undefined value.
    return i < argc ? &args[i] : &undefined;
}

// The common start of a camera builtin: the result -1, the exact argument count, the camera named by
// argument 0 (null, silently, when there is none).
CCamera* Start(RValue& result, int32_t argc, RValue* args, int32_t count, const char* name) {
    // Whatever the result held is released before -1 is written over it. The setters, camera_apply
    // and camera_destroy write nothing further, so they return -1 on success too and a script
    // cannot tell failure from it.
    RValue_Free(&result);
    RValue_SetReal(&result, -1.0);
    // The count is checked before any argument is read. Callers rely on this: once they hold a
    // camera, args[0] to args[count - 1] are there and they index them directly.
    if (argc != count) {
        QxError("%s() - wrong number of arguments", name);
        return nullptr;
    }
    return g_CameraManager.GetCamera(QxGetInt32(args, 0));
}

// A new array of 16 reals holding the matrix, row by row.
void MatrixArray(RValue& result, const float* m) {
    // The array maker takes doubles, so the floats are widened into a local copy first. Entry i of
    // the matrix becomes element i of the array, so row 1, column 2 is found at element 6.
    double values[16];
    for (int32_t i = 0; i < 16; ++i) values[i] = double(m[i]);
    RValue_MakeArrayOfReals(&result, 16, values);
}

// The 16 entries of argument 1; false (reported) when it is no array or has another length.
bool ReadMatrix(const RValue* args, const char* name, float* out) {
    // Indexed without a look at argc, so it may only be called after Start has accepted a count of
    // at least 2.
    const RValue* value = &args[1];
    // The kind is tested first, so pArray is looked at only when the value is an array.
    if (RValue_Kind(value) != VALUE_ARRAY || value->pArray == nullptr) {
        QxError("%s() - array invalid (has it been created properly?)", name);
        return false;
    }
    RValueArray* array = value->pArray;
    // The length must be exactly 16 in one flat array. Four nested rows of four have length 4 and
    // are refused.
    if (Array_GetLength(array) != 16) {
        QxError("%s() - must be 16 entries in array", name);
        return false;
    }
    // Each element is treated as an argument list of its own, hence the position 0: element 5 is
    // read as argument 0 of a list starting there and lands in out[5]. Both checks come before
    // this loop, so out is not written when they fail.
    for (int32_t i = 0; i < 16; ++i) out[i] = QxGetFloat(Array_GetElement(array, i), 0);
    return true;
}

// Shared body of camera_set_view_mat and camera_set_proj_mat, with view choosing the matrix. The
// array is read into a local first, so one that ReadMatrix rejects leaves the camera as it was.
void SetMatrixBuiltin(RValue& result, int32_t argc, RValue* args, const char* name, bool view) {
    CCamera* camera = Start(result, argc, args, 2, name);
    if (camera == nullptr) return;
    float m[16];
    if (!ReadMatrix(args, name, m)) return;
    // A pending rectangle change must not overwrite the matrix later.
    if (camera->IsViewDirty()) camera->BuildDefaultView();
    if (view) {
        camera->SetViewMatrix(m);
    } else {
        camera->SetProjMatrix(m);
    }
}

// Writes arguments 1 and 2 to the two fields named by the member pointers. For
// camera_set_view_pos(3, 100, 50) camera 3 gets m_viewX 100 and m_viewY 50. The dirty flag is true
// for position and size and false for speed and border, so changing the latter two asks for no
// rebuild and leaves a matrix that a script has set itself in place.
void SetPair(RValue& result, int32_t argc, RValue* args, const char* name, float CCamera::*a, float CCamera::*b,
             bool dirty) {
    CCamera* camera = Start(result, argc, args, 3, name);
    if (camera == nullptr) return;
    camera->*a = QxGetFloat(args, 1);
    camera->*b = QxGetFloat(args, 2);
    // The rebuild is put off until something tests IsViewDirty, so moving and then resizing a
    // camera need not build its matrices twice.
    if (dirty) camera->MarkDirty();
}

// Reads one float field through a member pointer. The value is widened to double, so a script that
// stored 0.1 gets back about 0.100000001. A missing camera gives the -1 that Start preset.
void GetFloat(RValue& result, int32_t argc, RValue* args, const char* name, float CCamera::*field) {
    CCamera* camera = Start(result, argc, args, 1, name);
    if (camera != nullptr) RValue_SetReal(&result, double(camera->*field));
}

// The script slots are whole RValues rather than numbers, so the slot goes out through
// RValue_Assign and keeps its kind.
void GetScript(RValue& result, int32_t argc, RValue* args, const char* name, RValue CCamera::*slot) {
    CCamera* camera = Start(result, argc, args, 1, name);
    if (camera != nullptr) RValue_Assign(&result, &(camera->*slot));
}

// ---- views: through the view_* builtin variables ----

bool ViewVariable(const char* name, int32_t* index) {
    *index = Variable_BuiltIn_Find(name);
    // A negative index means that no builtin variable has this name. Both callers then return
    // without touching the variable or, in ViewGet, the result.
    return *index >= 0;
}

// Reads one entry of a view_* variable: view_get_xport(2) gives view_xport[2]. The view number is
// not range-checked here but passed on to Variable_BuiltIn_Get. The result is preset to -1 before
// that call, so -1 remains if the getter writes nothing.
void ViewGet(RValue& result, CInstance* self, int32_t argc, RValue* args, const char* variable) {
    // Arg already points at the wanted argument, so the accessor is told position 0 from there,
    // whatever the argument's place in the list.
    const int32_t view = QxGetInt32(Arg(args, argc, 0), 0);
    int32_t index = -1;
    if (!ViewVariable(variable, &index)) return;
    RValue_Free(&result);
    RValue_SetReal(&result, -1.0);
    Variable_BuiltIn_Get(self, index, view, &result);
}

// Takes no result, so the view setters leave theirs as the caller passed it. The new value goes to
// the variable as an RValue, without conversion here.
void ViewSet(CInstance* self, int32_t argc, RValue* args, const char* variable) {
    const int32_t view = QxGetInt32(Arg(args, argc, 0), 0);
    const RValue* value = Arg(args, argc, 1); // a missing value is reported by the variable's setter
    int32_t index = -1;
    if (!ViewVariable(variable, &index)) return;
    Variable_BuiltIn_Set(self, index, view, value);
}

} // namespace

// ---- life cycle and the game's default camera ----

void F_CameraCreate(RValue& result, CInstance*, CInstance*, int32_t argc, RValue*) {
    // Repeats the opening of Start, which cannot be used because there is no camera argument to
    // look up.
    RValue_Free(&result);
    RValue_SetReal(&result, -1.0);
    if (argc != 0) {
        QxError("camera_create() - doesn't take any arguments");
        return;
    }
    RValue_SetReal(&result, g_CameraManager.CreateCamera()->GetID());
}

// Needs x, y, width and height; the rest are optional by position and cannot be skipped. A call
// with six arguments also sets angle and target, while both speeds stay at -1 and both borders at
// 0. Arguments after the tenth are ignored.
void F_CameraCreateView(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_Free(&result);
    RValue_SetReal(&result, -1.0);
    if (argc < 4) {
        QxError("camera_create_view() - must have at least 4 arguments");
        return;
    }
    const float x = QxGetFloat(args, 0), y = QxGetFloat(args, 1);
    const float w = QxGetFloat(args, 2), h = QxGetFloat(args, 3);
    const float angle = argc > 4 ? QxGetFloat(args, 4) : 0.0f;
    const int32_t target = argc > 5 ? QxGetInt32(args, 5) : -1;
    const float speedX = argc > 6 ? QxGetFloat(args, 6) : -1.0f;
    const float speedY = argc > 7 ? QxGetFloat(args, 7) : -1.0f;
    const float borderX = argc > 8 ? QxGetFloat(args, 8) : 0.0f;
    const float borderY = argc > 9 ? QxGetFloat(args, 9) : 0.0f;
    // The camera is created only after the arguments have been converted, so an accessor's
    // complaint about one of them comes before the new camera exists.
    CCamera* camera = g_CameraManager.CreateCamera();
    camera->m_viewX = x;
    camera->m_viewY = y;
    camera->m_viewWidth = w;
    camera->m_viewHeight = h;
    camera->m_angle = angle;
    camera->m_target = target;
    camera->m_speedX = speedX;
    camera->m_speedY = speedY;
    camera->m_borderX = borderX;
    camera->m_borderY = borderY;
    // The fields were written directly, without MarkDirty, so the matrices are built here to match
    // them from the start.
    camera->BuildDefaultView();
    RValue_SetReal(&result, camera->GetID());
}

void F_CameraDestroy(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    CCamera* camera = Start(result, argc, args, 1, "camera_destroy");
    if (camera == nullptr) return;
    // The camera is taken out of use before it is destroyed, so that the manager is not left with
    // a destroyed camera as the active one. The game's default camera id is not reset here;
    // F_CameraGetDefault deals with an id whose camera is gone.
    if (g_CameraManager.GetActiveCamera() == camera) g_CameraManager.SetActiveCamera(-1);
    g_CameraManager.DestroyCamera(camera->GetID());
}

void F_CameraApply(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    CCamera* camera = Start(result, argc, args, 1, "camera_apply");
    if (camera != nullptr) camera->ApplyMatrices();
}

// Argument 0 is the destination and argument 1 the source. Start is not used because it stays
// silent about an unknown camera, while here each of the two gets its own message.
void F_CameraCopyTransforms(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_Free(&result);
    RValue_SetReal(&result, -1.0);
    if (argc != 2) {
        QxError("camera_copy_transforms() - wrong number of arguments");
        return;
    }
    CCamera* destination = g_CameraManager.GetCamera(QxGetInt32(args, 0));
    if (destination == nullptr) {
        QxError("camera_copy_transforms() - camera to copy to doesn't exist");
        return;
    }
    const int32_t destinationId = destination->GetID();
    CCamera* source = g_CameraManager.GetCamera(QxGetInt32(args, 1));
    if (source == nullptr) {
        QxError("camera_copy_transforms() - camera to copy from doesn't exist");
        return;
    }
    // Looked up again by id, so that the copy below does not rest on a destination pointer
    // obtained before the source lookup.
    destination = g_CameraManager.GetCamera(destinationId);
    if (source == destination) {
        QxError("camera_copy_transforms() - source and destination cameras are the same");
        return;
    }
    // Rectangle, speeds, borders, angle and both matrices are copied. The destination keeps its
    // own id, target and scripts.
    destination->m_viewX = source->m_viewX;
    destination->m_viewY = source->m_viewY;
    destination->m_viewWidth = source->m_viewWidth;
    destination->m_viewHeight = source->m_viewHeight;
    destination->m_speedX = source->m_speedX;
    destination->m_speedY = source->m_speedY;
    destination->m_borderX = source->m_borderX;
    destination->m_borderY = source->m_borderY;
    destination->m_angle = source->m_angle;
    // The stored matrices are copied instead of being rebuilt from the rectangle, so matrices that
    // a script has set on the source carry over.
    destination->SetViewMatrix(source->m_view);
    destination->SetProjMatrix(source->m_projection);
}

// Does not check the argument count, unlike the builtins that go through Start. The result is -1
// when no camera is active.
void F_CameraGetActive(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_Free(&result);
    const CCamera* camera = g_CameraManager.GetActiveCamera();
    RValue_SetReal(&result, camera != nullptr ? camera->GetID() : -1);
}

void F_CameraGetDefault(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_Free(&result);
    const int32_t id = g_CameraManager.m_gameDefaultCameraId;
    // The remembered id can outlive its camera, since camera_destroy leaves it alone. It is
    // therefore checked against the manager on each read, and -1 is returned if the camera is
    // gone.
    RValue_SetReal(&result, id != -1 && g_CameraManager.GetCamera(id) != nullptr ? id : -1);
}

void F_CameraSetDefault(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const int32_t id = QxGetInt32(Arg(args, argc, 0), 0);
    // An id of -1 or of an unknown camera is ignored without a message and the previous default
    // stays, so a script cannot clear the default through this builtin. The result is left
    // untouched.
    if (id != -1 && g_CameraManager.GetCamera(id) != nullptr) g_CameraManager.m_gameDefaultCameraId = id;
}

// ---- setters ----

void F_CameraSetViewMat(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    SetMatrixBuiltin(result, argc, args, "camera_set_view_mat", true);
}

void F_CameraSetProjMat(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    SetMatrixBuiltin(result, argc, args, "camera_set_proj_mat", false);
}

void F_CameraSetUpdateScript(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    CCamera* camera = Start(result, argc, args, 2, "camera_set_update_script");
    // The three script setters pass argument 1 on as an RValue without converting it, in keeping
    // with the RValue slots that GetScript reads.
    if (camera != nullptr) camera->SetUpdateScript(&args[1]);
}

void F_CameraSetBeginScript(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    CCamera* camera = Start(result, argc, args, 2, "camera_set_begin_script");
    if (camera != nullptr) camera->SetBeginScript(&args[1]);
}

void F_CameraSetEndScript(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    CCamera* camera = Start(result, argc, args, 2, "camera_set_end_script");
    if (camera != nullptr) camera->SetEndScript(&args[1]);
}

void F_CameraSetViewPos(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    SetPair(result, argc, args, "camera_set_view_pos", &CCamera::m_viewX, &CCamera::m_viewY, true);
}

void F_CameraSetViewSize(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    SetPair(result, argc, args, "camera_set_view_size", &CCamera::m_viewWidth, &CCamera::m_viewHeight, true);
}

void F_CameraSetViewSpeed(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    SetPair(result, argc, args, "camera_set_view_speed", &CCamera::m_speedX, &CCamera::m_speedY, false);
}

void F_CameraSetViewBorder(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    SetPair(result, argc, args, "camera_set_view_border", &CCamera::m_borderX, &CCamera::m_borderY, false);
}

void F_CameraSetViewAngle(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    CCamera* camera = Start(result, argc, args, 2, "camera_set_view_angle");
    if (camera == nullptr) return;
    // Has its own body because SetPair writes two fields. Like position and size, the angle marks
    // the camera dirty so that its matrices are rebuilt.
    camera->m_angle = QxGetFloat(args, 1);
    camera->MarkDirty();
}

void F_CameraSetViewTarget(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    CCamera* camera = Start(result, argc, args, 2, "camera_set_view_target");
    // Stored as a plain number with no check that such an instance exists. The sign matters later:
    // F_CameraGetViewTarget returns negative values and the others in different forms.
    if (camera != nullptr) camera->m_target = QxGetInt32(args, 1);
}

// ---- getters ----

void F_CameraGetViewMat(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    CCamera* camera = Start(result, argc, args, 1, "camera_get_view_mat");
    if (camera == nullptr) return;
    // Without this, a script that calls camera_set_view_pos and then asks for the matrix would get
    // the one from before the move.
    if (camera->IsViewDirty()) camera->BuildDefaultView();
    MatrixArray(result, camera->m_view);
}

void F_CameraGetProjMat(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    CCamera* camera = Start(result, argc, args, 1, "camera_get_proj_mat");
    if (camera == nullptr) return;
    if (camera->IsViewDirty()) camera->BuildDefaultView();
    float projection[16];
    // Goes through GetAppliedProjection rather than reading m_projection, whereas
    // camera_copy_transforms takes the stored matrix. Keep the two apart when changing either.
    camera->GetAppliedProjection(projection);
    MatrixArray(result, projection);
}

void F_CameraGetUpdateScript(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    GetScript(result, argc, args, "camera_get_update_script", &CCamera::m_updateScript);
}

void F_CameraGetBeginScript(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    GetScript(result, argc, args, "camera_get_begin_script", &CCamera::m_beginScript);
}

void F_CameraGetEndScript(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    GetScript(result, argc, args, "camera_get_end_script", &CCamera::m_endScript);
}

void F_CameraGetViewX(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    GetFloat(result, argc, args, "camera_get_view_x", &CCamera::m_viewX);
}

void F_CameraGetViewY(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    GetFloat(result, argc, args, "camera_get_view_y", &CCamera::m_viewY);
}

void F_CameraGetViewWidth(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    GetFloat(result, argc, args, "camera_get_view_width", &CCamera::m_viewWidth);
}

void F_CameraGetViewHeight(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    GetFloat(result, argc, args, "camera_get_view_height", &CCamera::m_viewHeight);
}

void F_CameraGetViewSpeedX(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    GetFloat(result, argc, args, "camera_get_view_speed_x", &CCamera::m_speedX);
}

void F_CameraGetViewSpeedY(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    GetFloat(result, argc, args, "camera_get_view_speed_y", &CCamera::m_speedY);
}

void F_CameraGetViewBorderX(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    GetFloat(result, argc, args, "camera_get_view_border_x", &CCamera::m_borderX);
}

void F_CameraGetViewBorderY(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    GetFloat(result, argc, args, "camera_get_view_border_y", &CCamera::m_borderY);
}

void F_CameraGetViewAngle(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    GetFloat(result, argc, args, "camera_get_view_angle", &CCamera::m_angle);
}

void F_CameraGetViewTarget(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    CCamera* camera = Start(result, argc, args, 1, "camera_get_view_target");
    if (camera == nullptr) return;
    // A negative target, such as the -1 that camera_create_view uses by default, names no instance
    // and goes back as a plain number. From 0 up it becomes an instance reference: a stored 7
    // returns a reference to instance 7, not the real 7.
    if (camera->m_target < 0) {
        RValue_SetReal(&result, camera->m_target);
    } else {
        RValue_SetRef(&result, REFTYPE_INSTANCE, camera->m_target);
    }
}

// ---- views ----

void F_ViewGetCamera(RValue& result, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    // The view getters need self only to pass it to Variable_BuiltIn_Get. They differ in nothing
    // but the variable name, which must match a builtin variable exactly or the call does nothing.
    ViewGet(result, self, argc, args, "view_camera");
}

void F_ViewGetVisible(RValue& result, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    ViewGet(result, self, argc, args, "view_visible");
}

void F_ViewGetXPort(RValue& result, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    ViewGet(result, self, argc, args, "view_xport");
}

void F_ViewGetYPort(RValue& result, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    ViewGet(result, self, argc, args, "view_yport");
}

void F_ViewGetWPort(RValue& result, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    ViewGet(result, self, argc, args, "view_wport");
}

void F_ViewGetHPort(RValue& result, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    ViewGet(result, self, argc, args, "view_hport");
}

void F_ViewGetSurfaceId(RValue& result, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    ViewGet(result, self, argc, args, "view_surface_id");
}

// The view setters mirror the getters, with the view number in argument 0 and the value in
// argument 1. What a value does to the view is decided by the variable's setter.
void F_ViewSetCamera(RValue&, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    ViewSet(self, argc, args, "view_camera");
}

void F_ViewSetVisible(RValue&, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    ViewSet(self, argc, args, "view_visible");
}

void F_ViewSetXPort(RValue&, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    ViewSet(self, argc, args, "view_xport");
}

void F_ViewSetYPort(RValue&, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    ViewSet(self, argc, args, "view_yport");
}

void F_ViewSetWPort(RValue&, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    ViewSet(self, argc, args, "view_wport");
}

void F_ViewSetHPort(RValue&, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    ViewSet(self, argc, args, "view_hport");
}

void F_ViewSetSurfaceId(RValue&, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    ViewSet(self, argc, args, "view_surface_id");
}

// Adds the 48 camera and view builtins in a fixed order. The order gives each its index, and these
// come ahead of the families, so inserting, removing or moving an entry shifts the index of every
// builtin after it.
void Function_Camera_Register() {
    int32_t existing = -1;
    // Finding camera_create stands for finding the whole set, so a second call adds no duplicates.
    // An index outside 0 to 99999 does not count as registered, and the entries are then added.
    if (Code_Function_Find("camera_create", &existing) && existing >= 0 && existing < 100000) return;
    // The number after the handler is the argument count. It has to agree with the count the
    // handler passes to Start, or calls the table describes as correct would be refused there.
    Function_Add("camera_create", F_CameraCreate, 0, true);
    // The count is -1 because the number of arguments varies; the handler itself insists on at
    // least four.
    Function_Add("camera_create_view", F_CameraCreateView, -1, true);
    Function_Add("camera_destroy", F_CameraDestroy, 1, true);
    Function_Add("camera_apply", F_CameraApply, 1, true);
    Function_Add("camera_copy_transforms", F_CameraCopyTransforms, 2, true);
    Function_Add("camera_get_active", F_CameraGetActive, 0, true);
    Function_Add("camera_get_default", F_CameraGetDefault, 0, true);
    Function_Add("camera_set_default", F_CameraSetDefault, 1, true);
    Function_Add("camera_set_view_mat", F_CameraSetViewMat, 2, true);
    Function_Add("camera_set_proj_mat", F_CameraSetProjMat, 2, true);
    Function_Add("camera_set_update_script", F_CameraSetUpdateScript, 2, true);
    Function_Add("camera_set_begin_script", F_CameraSetBeginScript, 2, true);
    Function_Add("camera_set_end_script", F_CameraSetEndScript, 2, true);
    Function_Add("camera_set_view_pos", F_CameraSetViewPos, 3, true);
    Function_Add("camera_set_view_size", F_CameraSetViewSize, 3, true);
    Function_Add("camera_set_view_speed", F_CameraSetViewSpeed, 3, true);
    Function_Add("camera_set_view_border", F_CameraSetViewBorder, 3, true);
    Function_Add("camera_set_view_angle", F_CameraSetViewAngle, 2, true);
    Function_Add("camera_set_view_target", F_CameraSetViewTarget, 2, true);
    Function_Add("camera_get_view_mat", F_CameraGetViewMat, 1, true);
    Function_Add("camera_get_proj_mat", F_CameraGetProjMat, 1, true);
    Function_Add("camera_get_update_script", F_CameraGetUpdateScript, 1, true);
    Function_Add("camera_get_begin_script", F_CameraGetBeginScript, 1, true);
    Function_Add("camera_get_end_script", F_CameraGetEndScript, 1, true);
    Function_Add("camera_get_view_x", F_CameraGetViewX, 1, true);
    Function_Add("camera_get_view_y", F_CameraGetViewY, 1, true);
    Function_Add("camera_get_view_width", F_CameraGetViewWidth, 1, true);
    Function_Add("camera_get_view_height", F_CameraGetViewHeight, 1, true);
    Function_Add("camera_get_view_speed_x", F_CameraGetViewSpeedX, 1, true);
    Function_Add("camera_get_view_speed_y", F_CameraGetViewSpeedY, 1, true);
    Function_Add("camera_get_view_border_x", F_CameraGetViewBorderX, 1, true);
    Function_Add("camera_get_view_border_y", F_CameraGetViewBorderY, 1, true);
    Function_Add("camera_get_view_angle", F_CameraGetViewAngle, 1, true);
    Function_Add("camera_get_view_target", F_CameraGetViewTarget, 1, true);
    // The view handlers do not compare argc with these counts. They fetch arguments through Arg,
    // which turns a missing one into undefined.
    Function_Add("view_get_camera", F_ViewGetCamera, 1, true);
    Function_Add("view_get_visible", F_ViewGetVisible, 1, true);
    Function_Add("view_get_xport", F_ViewGetXPort, 1, true);
    Function_Add("view_get_yport", F_ViewGetYPort, 1, true);
    Function_Add("view_get_wport", F_ViewGetWPort, 1, true);
    Function_Add("view_get_hport", F_ViewGetHPort, 1, true);
    Function_Add("view_get_surface_id", F_ViewGetSurfaceId, 1, true);
    Function_Add("view_set_camera", F_ViewSetCamera, 2, true);
    Function_Add("view_set_visible", F_ViewSetVisible, 2, true);
    Function_Add("view_set_xport", F_ViewSetXPort, 2, true);
    Function_Add("view_set_yport", F_ViewSetYPort, 2, true);
    Function_Add("view_set_wport", F_ViewSetWPort, 2, true);
    Function_Add("view_set_hport", F_ViewSetHPort, 2, true);
    Function_Add("view_set_surface_id", F_ViewSetSurfaceId, 2, true);
}
