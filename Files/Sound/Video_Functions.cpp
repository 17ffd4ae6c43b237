/*
 * Binds the video functions that scripts call to the process-wide video state. Each wrapper reads
 * at most one script argument, forwards to its Video_* counterpart and, where the script gets an
 * answer, writes it into result. No state is kept here, so the order in which scripts call these
 * functions matters only to the video state behind them. Video_Functions_Register hands the whole
 * table of names, argument counts and wrappers over in one call.
 */
#include "Files/Sound/Video_Functions.h"

#include "Files/Code/Code_FunctionRows.h"
#include "Files/Code/Code_Main.h"
#include "Files/Sound/Video_Main.h"
#include "Files/Value/Array.h"
#include "Files/Value/RValue.h"

namespace {

// The script sees Video_Open's code unchanged, as a real: 0, 99 or -1.
void F_VideoOpen(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(1, argc, args);
    RValue_SetReal(&result, Video_Open(QxGetString(padded.Get(), 0)));
}

// Video_Close's bool is dropped, so a script gets 99 whether or not a video was open.
void F_VideoClose(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    Video_Close();
    RValue_SetReal(&result, 99.0);
}

// The script receives a three-element array: status, luma surface, chroma surface. The status goes
// in first as the only real, then the two surface references are pushed, so the order of the
// pushes fixes the indices 1 and 2. With no video open the status is -1 and both references carry
// the id -1.
void F_VideoDraw(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    const VideoDrawResult draw = Video_Draw();
    const double status = draw.status;
    RValue_MakeArrayOfReals(&result, 1, &status);
    RValue surface;
    RValue_SetRef(&surface, REFTYPE_SURFACE, draw.lumaSurface);
    RValue_ArrayPush(&result, &surface);
    RValue_SetRef(&surface, REFTYPE_SURFACE, draw.chromaSurface);
    RValue_ArrayPush(&result, &surface);
}

void F_VideoSetVolume(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(1, argc, args);
    Video_SetVolume(QxGetReal(padded.Get(), 0));
}

void F_VideoPause(RValue&, CInstance*, CInstance*, int32_t, RValue*) {
    Video_Pause();
}

void F_VideoResume(RValue&, CInstance*, CInstance*, int32_t, RValue*) {
    Video_Resume();
}

void F_VideoEnableLoop(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(1, argc, args);
    Video_EnableLoop(QxGetBool(padded.Get(), 0));
}

// The argument is in milliseconds and is read as a 64-bit integer; Video_SeekTo deals with
// negative values.
void F_VideoSeekTo(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(1, argc, args);
    Video_SeekTo(QxGetInt64(padded.Get(), 0));
}

void F_VideoGetDuration(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(&result, Video_GetDuration());
}

void F_VideoGetPosition(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(&result, Video_GetPosition());
}

void F_VideoGetStatus(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(&result, Video_GetStatus());
}

// The answer is the constant 1.0, with or without an open video.
void F_VideoGetFormat(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(&result, 1.0);
}

void F_VideoIsLooping(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetBool(&result, Video_IsLooping());
}

void F_VideoGetVolume(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(&result, Video_GetVolume());
}

// In registration order.
constexpr BuiltinRoutineRow kVideoBuiltins[kVideoBuiltinCount] = {
    {{"video_open", 1}, F_VideoOpen},
    {{"video_close", 0}, F_VideoClose},
    {{"video_draw", 0}, F_VideoDraw},
    {{"video_set_volume", 1}, F_VideoSetVolume},
    {{"video_pause", 0}, F_VideoPause},
    {{"video_resume", 0}, F_VideoResume},
    {{"video_enable_loop", 1}, F_VideoEnableLoop},
    {{"video_seek_to", 1}, F_VideoSeekTo},
    {{"video_get_duration", 0}, F_VideoGetDuration},
    {{"video_get_position", 0}, F_VideoGetPosition},
    {{"video_get_status", 0}, F_VideoGetStatus},
    {{"video_get_format", 0}, F_VideoGetFormat},
    {{"video_is_looping", 0}, F_VideoIsLooping},
    {{"video_get_volume", 0}, F_VideoGetVolume},
};

} // namespace

// The table's size is fixed by kVideoBuiltinCount. A row too many fails to compile, but a row too
// few compiles and leaves an empty entry at the end, so change the count together with the rows.
void Video_Functions_Register() {
    Function_AddRoutineRows(kVideoBuiltins);
}
