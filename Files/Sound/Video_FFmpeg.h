// The decoder libraries behind video playback, bound at run time (never linked): the runner still
// starts, and plays games without video, on a machine that lacks them.
//
// This header brings the libraries' own headers (for their structure layouts and prototypes), and
// with them many macros, so only the two files of the video player include it; they are compiled
// alone (QX_RUNTIME_ALONE). Everything else reaches video through Video_Player.h and Video_Main.h.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

// The bound entry points, each typed from the library's own prototype.
struct VideoFFmpegCalls {
#define QX_VIDEO_CALL(name) decltype(&::name) name = nullptr;
    // libavcodec
    QX_VIDEO_CALL(av_packet_alloc)
    QX_VIDEO_CALL(av_packet_free)
    QX_VIDEO_CALL(av_packet_unref)
    QX_VIDEO_CALL(avcodec_alloc_context3)
    QX_VIDEO_CALL(avcodec_find_decoder)
    QX_VIDEO_CALL(avcodec_flush_buffers)
    QX_VIDEO_CALL(avcodec_free_context)
    QX_VIDEO_CALL(avcodec_open2)
    QX_VIDEO_CALL(avcodec_parameters_to_context)
    QX_VIDEO_CALL(avcodec_receive_frame)
    QX_VIDEO_CALL(avcodec_send_packet)
    // libavformat
    QX_VIDEO_CALL(av_find_best_stream)
    QX_VIDEO_CALL(av_read_frame)
    QX_VIDEO_CALL(av_seek_frame)
    QX_VIDEO_CALL(avformat_close_input)
    QX_VIDEO_CALL(avformat_open_input)
    // libavutil
    QX_VIDEO_CALL(av_dict_free)
    QX_VIDEO_CALL(av_dict_set)
    QX_VIDEO_CALL(av_frame_alloc)
    QX_VIDEO_CALL(av_frame_free)
    QX_VIDEO_CALL(av_frame_get_buffer)
    QX_VIDEO_CALL(av_get_media_type_string)
    QX_VIDEO_CALL(av_get_pix_fmt_name)
    QX_VIDEO_CALL(av_strerror)
    // libswresample
    QX_VIDEO_CALL(swr_alloc_set_opts2)
    QX_VIDEO_CALL(swr_convert)
    QX_VIDEO_CALL(swr_free)
    QX_VIDEO_CALL(swr_init)
    // libswscale
    QX_VIDEO_CALL(sws_freeContext)
    QX_VIDEO_CALL(sws_getContext)
    QX_VIDEO_CALL(sws_scale)
#undef QX_VIDEO_CALL
};

// Valid once VideoFFmpeg_Bind has succeeded.
extern VideoFFmpegCalls g_VideoFFmpeg;

// Opens the libraries named by g_VideoLibraries (Video_Main.h) in their order and looks up every entry
// point; nothing when already bound. The first failure throws std::runtime_error with "Cannot load
// <library> - video playback not available" or "Cannot find symbol <name> in <library> - video
// playback not available", and the next call tries again. Library handles are never closed.
void VideoFFmpeg_Bind();

// The library's text for an error code.
const char* VideoFFmpeg_ErrorText(int code, char* text, size_t size);
