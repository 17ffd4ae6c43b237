// The camera builtins (camera_*) over the camera manager, and the view builtins (view_*) over the
// views of the current room, which behave exactly as the view_* builtin variables indexed by view.
#pragma once

#include <cstdint>

class CInstance;
struct RValue;

// Registers the 34 camera builtins, then the 14 view builtins, in their fixed order; nothing when the
// table holds them already.
void Function_Camera_Register();

// Every camera and view builtin, for tests that call them directly.
#define CAMERA_BUILTIN(Name) void Name(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
CAMERA_BUILTIN(F_CameraCreate);
CAMERA_BUILTIN(F_CameraCreateView);
CAMERA_BUILTIN(F_CameraDestroy);
CAMERA_BUILTIN(F_CameraApply);
CAMERA_BUILTIN(F_CameraCopyTransforms);
CAMERA_BUILTIN(F_CameraGetActive);
CAMERA_BUILTIN(F_CameraGetDefault);
CAMERA_BUILTIN(F_CameraSetDefault);
CAMERA_BUILTIN(F_CameraSetViewMat);
CAMERA_BUILTIN(F_CameraSetProjMat);
CAMERA_BUILTIN(F_CameraSetUpdateScript);
CAMERA_BUILTIN(F_CameraSetBeginScript);
CAMERA_BUILTIN(F_CameraSetEndScript);
CAMERA_BUILTIN(F_CameraSetViewPos);
CAMERA_BUILTIN(F_CameraSetViewSize);
CAMERA_BUILTIN(F_CameraSetViewSpeed);
CAMERA_BUILTIN(F_CameraSetViewBorder);
CAMERA_BUILTIN(F_CameraSetViewAngle);
CAMERA_BUILTIN(F_CameraSetViewTarget);
CAMERA_BUILTIN(F_CameraGetViewMat);
CAMERA_BUILTIN(F_CameraGetProjMat);
CAMERA_BUILTIN(F_CameraGetUpdateScript);
CAMERA_BUILTIN(F_CameraGetBeginScript);
CAMERA_BUILTIN(F_CameraGetEndScript);
CAMERA_BUILTIN(F_CameraGetViewX);
CAMERA_BUILTIN(F_CameraGetViewY);
CAMERA_BUILTIN(F_CameraGetViewWidth);
CAMERA_BUILTIN(F_CameraGetViewHeight);
CAMERA_BUILTIN(F_CameraGetViewSpeedX);
CAMERA_BUILTIN(F_CameraGetViewSpeedY);
CAMERA_BUILTIN(F_CameraGetViewBorderX);
CAMERA_BUILTIN(F_CameraGetViewBorderY);
CAMERA_BUILTIN(F_CameraGetViewAngle);
CAMERA_BUILTIN(F_CameraGetViewTarget);
CAMERA_BUILTIN(F_ViewGetCamera);
CAMERA_BUILTIN(F_ViewGetVisible);
CAMERA_BUILTIN(F_ViewGetXPort);
CAMERA_BUILTIN(F_ViewGetYPort);
CAMERA_BUILTIN(F_ViewGetWPort);
CAMERA_BUILTIN(F_ViewGetHPort);
CAMERA_BUILTIN(F_ViewGetSurfaceId);
CAMERA_BUILTIN(F_ViewSetCamera);
CAMERA_BUILTIN(F_ViewSetVisible);
CAMERA_BUILTIN(F_ViewSetXPort);
CAMERA_BUILTIN(F_ViewSetYPort);
CAMERA_BUILTIN(F_ViewSetWPort);
CAMERA_BUILTIN(F_ViewSetHPort);
CAMERA_BUILTIN(F_ViewSetSurfaceId);
#undef CAMERA_BUILTIN
