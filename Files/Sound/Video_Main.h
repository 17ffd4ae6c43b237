// Video playback: one video at a time, decoded by libraries loaded at run time. Its pictures arrive in
// two surfaces (the full-size luma plane and the half-size interleaved chroma plane, NV12) that the
// game draws with a shader of its own, its sound plays through a play queue of the audio library, and
// "video_start" and "video_end" reach scripts as asynchronous events (subtype 70).
//
// The process-wide state lives here: the current player, the loop flag and volume kept across
// videos, and the ids of the current video's two surfaces, which belong to that video and are freed
// with it. Main thread only.
#pragma once

#include <cstdint>

// Asynchronous event subtype of the video events.
constexpr int32_t ASYNC_EVENT_VIDEO = 70;

// The libraries bound at the first video_open, in the order they are opened: the short name used in
// messages and the file dlopen is given. Tests may point entries at other files (and put them back).
struct VideoLibrary {
    const char* shortName;
    const char* file;
};
constexpr int32_t kVideoLibraryCount = 5;
extern VideoLibrary g_VideoLibraries[kVideoLibraryCount];
// The files of the decoder release this system carries.
extern const VideoLibrary kVideoDefaultLibraries[kVideoLibraryCount];

// video_open's work. 0 opened, 99 opened after closing the video that was open, -1 failed ("video_open:
// <reason>\n" printed and no player left). On success the surfaces exist and "video_start" is queued.
int32_t Video_Open(const char* name);
// Frees both surfaces and the player; false (and "video_close: No video open\n") without one.
bool Video_Close();
// What video_draw gives: the status (-1 no video, -2 ended, -3 no luma surface, 0 otherwise) and the
// two surface ids; a new picture, when one is due, is uploaded into the surfaces first.
struct VideoDrawResult {
    int32_t status;
    int32_t lumaSurface;
    int32_t chromaSurface;
};
VideoDrawResult Video_Draw();
void Video_SetVolume(double volume);
void Video_Pause();
void Video_Resume();
void Video_EnableLoop(bool loop);
void Video_SeekTo(int64_t milliseconds);
double Video_GetDuration();
double Video_GetPosition();
// 0 no video or ended, 2 playing, 3 paused.
int32_t Video_GetStatus();
bool Video_IsLooping();
double Video_GetVolume();
// True while a player exists.
bool Video_IsOpen();
// The sound instance playing the current video's sound; -1 without a video or while none plays.
int32_t Video_GetVoice();

// The surfaces live in the drawing layer above, which installs these at start-up (GR_Surface_Create,
// GR_Surface_Free, GR_Surface_WriteRows). Null entries (no drawing layer): a video opens without
// surfaces (-1), so video_draw answers -3 and its pictures go nowhere.
struct VideoSurfaceCalls {
    int32_t (*create)(int32_t width, int32_t height, int32_t id, int32_t format);
    void (*free)(int32_t id, bool force);
    bool (*writeRows)(int32_t id, const void* pixels, int32_t rowBytes, int32_t w, int32_t h);
};
extern VideoSurfaceCalls g_VideoSurfaceCalls;

// Closes any video and puts the loop flag and volume back to their defaults (shutdown, tests).
void Video_Shutdown();
// Test seam: the libraries count as not bound again, so that the next video_open binds afresh (the
// handles already open stay open).
void Video_ForgetBindingForTest();
