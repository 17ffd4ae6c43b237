/*
 * Owns the single current video and answers the script-facing calls from it. Opening builds a
 * player, creates the two surfaces at its size and queues the start event; each draw then asks the
 * player for a due picture and uploads its planes. Most other calls forward to the player if there
 * is one and otherwise do nothing or give a default. The loop flag and volume are stored apart
 * from the player, so they can be set before a video is opened.
 */
#include "Files/Sound/Video_Main.h"

#include <exception>
#include <memory>
#include <string>

#include "Files/Base/Console.h"
#include "Files/IO/AsyncRequest.h"
#include "Files/Sound/Video_Player.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/PlatformPaths.h"

VideoSurfaceCalls g_VideoSurfaceCalls = {};

namespace {

// Surface formats of the two planes: one and two 8-bit channels.
constexpr int32_t kLumaSurfaceFormat = 12;
constexpr int32_t kChromaSurfaceFormat = 13;

struct VideoState {
    // Null means that no video is open; the functions below test this before they use the player.
    std::unique_ptr<VideoPlayer> player;
    bool loop = false;
    double volume = 1.0;
    // -1 stands for no surface, both for VideoFreeSurface, which skips it, and for Video_Draw,
    // which reports it.
    int32_t lumaSurface = -1;
    int32_t chromaSurface = -1;
};

VideoState s_video;

int32_t VideoCreateSurface(int32_t width, int32_t height, int32_t format) {
    return g_VideoSurfaceCalls.create != nullptr ? g_VideoSurfaceCalls.create(width, height, -1, format) : -1;
}

void VideoFreeSurface(int32_t id) {
    if (id != -1 && g_VideoSurfaceCalls.free != nullptr) g_VideoSurfaceCalls.free(id, false);
}

void VideoWriteRows(int32_t id, const void* pixels, int32_t rowBytes, int32_t w, int32_t h) {
    if (g_VideoSurfaceCalls.writeRows != nullptr) g_VideoSurfaceCalls.writeRows(id, pixels, rowBytes, w, h);
}

// The ids go back to -1 so that a later call can't free the same surfaces twice.
void VideoFreeSurfaces() {
    VideoFreeSurface(s_video.lumaSurface);
    VideoFreeSurface(s_video.chromaSurface);
    s_video.lumaSurface = -1;
    s_video.chromaSurface = -1;
}

} // namespace

bool Video_IsOpen() {
    return s_video.player != nullptr;
}

int32_t Video_GetVoice() {
    return s_video.player != nullptr ? s_video.player->Voice() : -1;
}

// Builds the full path, closes any earlier video, then constructs the player. The old video is
// gone before the new one is tried, so a failed open leaves none, and -1 is returned even where 99
// was prepared. With the directory "/game" and the name "a.mp4" the path is "/game/a.mp4".
int32_t Video_Open(const char* name) {
    const char* directory = Platform_GetGameDirectory();
    std::string path = directory != nullptr ? directory : "";
    // The game's directory keeps its trailing separator; a second one would only show in messages.
    if (path.empty() || path.back() != '/') path += "/";
    path += name != nullptr ? name : "";
    int32_t result = 0;
    if (s_video.player != nullptr) {
        g_MainConsole->Output("video_open: Video already open, closing\n");
        result = 99;
        Video_Close();
    }
    // The constructor reports failure by throwing. The assignment then never happens, so the
    // player stays null.
    try {
        s_video.player = std::make_unique<VideoPlayer>(path.c_str(), VideoPlayer::kPixelFormatNV12,
                                                       s_video.loop, s_video.volume);
    } catch (const std::exception& e) {
        g_MainConsole->Output("video_open: %s\n", e.what());
        return -1;
    }
    const int32_t width = s_video.player->Width(), height = s_video.player->Height();
    s_video.lumaSurface = VideoCreateSurface(width, height, kLumaSurfaceFormat);
    // Integer halving rounds down: a 641 by 481 video gets a 320 by 240 chroma surface. Video_Draw
    // halves the picture size the same way when it uploads.
    s_video.chromaSurface = VideoCreateSurface(width / 2, height / 2, kChromaSurfaceFormat);
    const int32_t map = DsMap_CreateFromPairs(1, "type", 0.0, "video_start");
    CreateAsyncEventWithDSMap(map, ASYNC_EVENT_VIDEO);
    return result;
}

bool Video_Close() {
    if (s_video.player == nullptr) {
        g_MainConsole->Output("video_close: No video open\n");
        return false;
    }
    VideoFreeSurfaces();
    s_video.player.reset();
    return true;
}

// The surface ids are returned whatever the status is. A video that ends inside NextPicture still
// answers 0 in this call; the next call finds Ended() true and answers -2.
VideoDrawResult Video_Draw() {
    VideoDrawResult result{0, s_video.lumaSurface, s_video.chromaSurface};
    VideoPlayer* player = s_video.player.get();
    if (player == nullptr) {
        result.status = -1;
    } else if (player->Ended()) {
        result.status = -2;
    } else if (s_video.lumaSurface == -1) {
        result.status = -3;
    } else {
        VideoPicture picture;
        // False means that no new picture is due or available, so the surfaces keep the previous
        // one.
        if (player->NextPicture(&picture)) {
            VideoWriteRows(s_video.lumaSurface, picture.planes[0], picture.lineSizes[0], picture.width,
                           picture.height);
            VideoWriteRows(s_video.chromaSurface, picture.planes[1], picture.lineSizes[1], picture.width / 2,
                           picture.height / 2);
        }
    }
    return result;
}

// The value is stored even without a player, because Video_Open passes it to the next one.
void Video_SetVolume(double volume) {
    s_video.volume = volume;
    if (s_video.player != nullptr) s_video.player->SetVolume(volume);
}

void Video_Pause() {
    if (s_video.player != nullptr) s_video.player->Pause();
}

void Video_Resume() {
    if (s_video.player != nullptr) s_video.player->Resume();
}

void Video_EnableLoop(bool loop) {
    s_video.loop = loop;
    if (s_video.player != nullptr) s_video.player->SetLoop(loop);
}

// Milliseconds become seconds, with negative values raised to zero: 1500 gives 1.5 and -200 gives
// 0.0.
void Video_SeekTo(int64_t milliseconds) {
    if (s_video.player == nullptr) return;
    s_video.player->Seek(double(milliseconds > 0 ? milliseconds : 0) / 1000.0);
}

double Video_GetDuration() {
    return s_video.player != nullptr ? s_video.player->DurationMs() : 0.0;
}

double Video_GetPosition() {
    return s_video.player != nullptr ? s_video.player->PositionMs() : 0.0;
}

// Ended is tested before paused, so a video that is paused after its end still reports 0.
int32_t Video_GetStatus() {
    const VideoPlayer* player = s_video.player.get();
    if (player == nullptr || player->Ended()) return 0;
    return player->Paused() ? 3 : 2;
}

bool Video_IsLooping() {
    return s_video.loop;
}

double Video_GetVolume() {
    return s_video.volume;
}

// The test avoids the "No video open" message that Video_Close prints when there is nothing to
// close.
void Video_Shutdown() {
    if (s_video.player != nullptr) Video_Close();
    s_video.loop = false;
    s_video.volume = 1.0;
}
