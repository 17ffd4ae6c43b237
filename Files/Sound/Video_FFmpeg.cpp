/*
 * Loads the decoder libraries with dlopen and fills one table of function pointers, through which
 * video code calls them. VideoFFmpeg_Bind opens all the libraries, looks up each entry point into
 * a local table and publishes that table only when it is complete. A failure leaves by exception
 * with the published table unchanged. Video code must bind before it calls through the table; only
 * the error text copes without it.
 */
#include "Files/Sound/Video_FFmpeg.h"

#include <dlfcn.h>

#include <stdexcept>
#include <string>

#include "Files/Sound/Video_Main.h"

VideoFFmpegCalls g_VideoFFmpeg;

// The order must match VideoLibraryIndex, which is used to index this table's copy. The number in
// each file name is the library's major version, which has to agree with the headers compiled in,
// as structure layouts may change between major versions.
const VideoLibrary kVideoDefaultLibraries[kVideoLibraryCount] = {
    {"avcodec", "libavcodec.so.59"}, {"avformat", "libavformat.so.59"},    {"avutil", "libavutil.so.57"},
    {"swscale", "libswscale.so.6"},  {"swresample", "libswresample.so.4"},
};

// The binder reads this writable copy, so a changed entry counts only until a bind has succeeded.
VideoLibrary g_VideoLibraries[kVideoLibraryCount] = {
    kVideoDefaultLibraries[0], kVideoDefaultLibraries[1], kVideoDefaultLibraries[2],
    kVideoDefaultLibraries[3], kVideoDefaultLibraries[4],
};

namespace {

// Set only after the last entry point was found, so a failed bind is tried again in full.
bool s_videoBound = false;

enum VideoLibraryIndex { kAvcodec, kAvformat, kAvutil, kSwscale, kSwresample };

void* VideoOpenLibrary(const VideoLibrary& library) {
    // RTLD_NOW resolves the library's own symbols at once, so a missing dependency shows up here
    // and not in the middle of playback.
    void* handle = dlopen(library.file, RTLD_NOW);
    if (handle == nullptr)
        throw std::runtime_error(std::string("Cannot load ") + library.shortName +
                                 " - video playback not available");
    return handle;
}

// Fn is deduced from the table field, so the symbol gets exactly that field's type.
template <typename Fn> void VideoFind(void* handle, const VideoLibrary& library, const char* name, Fn* out) {
    void* symbol = dlsym(handle, name);
    if (symbol == nullptr)
        throw std::runtime_error(std::string("Cannot find symbol ") + name + " in " + library.shortName +
                                 " - video playback not available");
    *out = reinterpret_cast<Fn>(symbol);
}

} // namespace

void VideoFFmpeg_Bind() {
    if (s_videoBound) return;
    void* handles[kVideoLibraryCount];
    for (int32_t i = 0; i < kVideoLibraryCount; ++i) handles[i] = VideoOpenLibrary(g_VideoLibraries[i]);

    VideoFFmpegCalls c;
// One name serves as both symbol and field: av_packet_alloc is looked up by that text in
// handles[0] and stored in c.av_packet_alloc.
#define QX_VIDEO_FIND(library, name) VideoFind(handles[library], g_VideoLibraries[library], #name, &c.name)
    QX_VIDEO_FIND(kAvcodec, av_packet_alloc);
    QX_VIDEO_FIND(kAvcodec, av_packet_free);
    QX_VIDEO_FIND(kAvcodec, av_packet_unref);
    QX_VIDEO_FIND(kAvcodec, avcodec_alloc_context3);
    QX_VIDEO_FIND(kAvcodec, avcodec_find_decoder);
    QX_VIDEO_FIND(kAvcodec, avcodec_flush_buffers);
    QX_VIDEO_FIND(kAvcodec, avcodec_free_context);
    QX_VIDEO_FIND(kAvcodec, avcodec_open2);
    QX_VIDEO_FIND(kAvcodec, avcodec_parameters_to_context);
    QX_VIDEO_FIND(kAvcodec, avcodec_receive_frame);
    QX_VIDEO_FIND(kAvcodec, avcodec_send_packet);
    QX_VIDEO_FIND(kAvformat, av_find_best_stream);
    QX_VIDEO_FIND(kAvformat, av_read_frame);
    QX_VIDEO_FIND(kAvformat, av_seek_frame);
    QX_VIDEO_FIND(kAvformat, avformat_close_input);
    QX_VIDEO_FIND(kAvformat, avformat_open_input);
    QX_VIDEO_FIND(kAvutil, av_dict_free);
    QX_VIDEO_FIND(kAvutil, av_dict_set);
    QX_VIDEO_FIND(kAvutil, av_frame_alloc);
    QX_VIDEO_FIND(kAvutil, av_frame_free);
    QX_VIDEO_FIND(kAvutil, av_frame_get_buffer);
    QX_VIDEO_FIND(kAvutil, av_get_media_type_string);
    QX_VIDEO_FIND(kAvutil, av_get_pix_fmt_name);
    QX_VIDEO_FIND(kAvutil, av_strerror);
    QX_VIDEO_FIND(kSwresample, swr_alloc_set_opts2);
    QX_VIDEO_FIND(kSwresample, swr_convert);
    QX_VIDEO_FIND(kSwresample, swr_free);
    QX_VIDEO_FIND(kSwresample, swr_init);
    QX_VIDEO_FIND(kSwscale, sws_freeContext);
    QX_VIDEO_FIND(kSwscale, sws_getContext);
    QX_VIDEO_FIND(kSwscale, sws_scale);
#undef QX_VIDEO_FIND
    // Copied only after every lookup succeeded, so a half-filled table is never seen.
    g_VideoFFmpeg = c;
    s_videoBound = true;
}

// Clears only the flag; the old pointers stay in the table until the next successful bind.
void Video_ForgetBindingForTest() {
    s_videoBound = false;
}

const char* VideoFFmpeg_ErrorText(int code, char* text, size_t size) {
    // Works before binding too: with no av_strerror, or when it has no text for the code, -5
    // becomes "error -5".
    if (g_VideoFFmpeg.av_strerror == nullptr || g_VideoFFmpeg.av_strerror(code, text, size) < 0)
        snprintf(text, size, "error %d", code);
    return text;
}
