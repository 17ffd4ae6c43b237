/*
 * Decodes a video file with FFmpeg and paces its pictures and sound. NextPicture drives playback:
 * it has DecodeLoop read packets, takes the due picture from the video decoder and returns it
 * directly or through Convert. Sound packets met on the way go through AudioStep, the resampler
 * and a ring of buffers into a play queue, so sound is supplied only while NextPicture or Seek is
 * being called. Seek flushes everything, runs both decoders up to the target and leaves the
 * picture it landed on for the next NextPicture.
 */
#include "Files/Sound/Video_Player.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <stdexcept>

#include "Files/Base/Console.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Code/IBuffer.h"
#include "Files/IO/AsyncRequest.h"
#include "Files/Sound/Audio_Interface.h"
#include "Files/Sound/Video_FFmpeg.h"
#include "Files/Sound/Video_Main.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/MemoryManager.h"
#include "Platform/Timing.h"

namespace {

// A seek that lands more than this after its target is reported as having overshot.
constexpr double kSeekTolerance = 0.045;
// Bytes of one output sample frame (signed 16-bit stereo).
constexpr int32_t kOutputFrameBytes = 4;
// The play queue's format: signed 16-bit samples (buffer_s16), stereo (audio_stereo), at the output rate.
constexpr int32_t kQueueSampleFormat = 4;
constexpr int32_t kQueueLayout = 1;

// Demuxers that read other files or addresses named inside the file; a game's video never needs one.
constexpr const char* kPlaylistFormats[] = {"hls", "concat", "dash", "webm_dash_manifest", "mpegtsraw"};

// The comparison is with the whole format name, so a name that merely contains one of the entries
// doesn't match. A format without a name counts as no playlist.
bool VideoIsPlaylist(const AVInputFormat* format) {
    if (format == nullptr || format->name == nullptr) return false;
    for (const char* name : kPlaylistFormats) {
        if (std::strcmp(format->name, name) == 0) return true;
    }
    return false;
}

// The decoder calls this as a plain function, so the player is found through the opaque pointer
// that OpenStream stored in the context.
AVPixelFormat VideoGetFormat(AVCodecContext* context, const AVPixelFormat* offered) {
    auto* player = static_cast<VideoPlayer*>(context->opaque);
    static_assert(sizeof(AVPixelFormat) == sizeof(int32_t), "the chooser reads the list as int32");
    return static_cast<AVPixelFormat>(player->ChooseFormat(reinterpret_cast<const int32_t*>(offered)));
}

void VideoQueueEvent(const char* type) {
    const int32_t map = DsMap_CreateFromPairs(1, "type", 0.0, type);
    CreateAsyncEventWithDSMap(map, ASYNC_EVENT_VIDEO);
}

double VideoSeconds(AVRational base, int64_t units) {
    return double(units) * base.num / base.den;
}

// Seconds in stream units (truncated).
int64_t VideoUnits(AVRational base, double seconds) {
    // With a base of 1/1000, 1.2345 seconds become 1234 units.
    return int64_t(seconds * base.den / base.num);
}

} // namespace

VideoPlayer::VideoPlayer(const char* path, int32_t pixelFormat, bool loop, double volume)
    : m_path(path), m_pixelFormat(pixelFormat), m_volume(volume), m_loop(loop) {
    // Marks each buffer as not created, which EnsureQueue and Release rely on.
    std::fill(std::begin(m_buffers), std::end(m_buffers), -1);
    // Binding comes first because the FFmpeg calls below all go through the g_VideoFFmpeg table.
    VideoFFmpeg_Bind();
    const VideoFFmpegCalls& f = g_VideoFFmpeg;

    // Only local files: a playlist inside the game's folder must not make the decoder reach the
    // network or other files.
    AVDictionary* options = nullptr;
    f.av_dict_set(&options, "protocol_whitelist", "file", 0);
    const int opened = f.avformat_open_input(&m_format, m_path.c_str(), nullptr, &options);
    // Opening leaves the options it didn't use in the dictionary, so it is freed on success and
    // failure alike.
    f.av_dict_free(&options);
    if (opened < 0) {
        m_format = nullptr;
        throw std::runtime_error("Cannot open " + m_path);
    }
    try {
        // The demuxer is known only once the file is open, so this test can't come earlier. The
        // catch block below closes the file again.
        if (VideoIsPlaylist(m_format->iformat)) throw std::runtime_error("Cannot open " + m_path);
        // Both streams are required: a file without a sound stream throws here and doesn't open.
        OpenStream(AVMEDIA_TYPE_VIDEO, &m_videoIndex, &m_videoStream, &m_videoDecoder);
        OpenStream(AVMEDIA_TYPE_AUDIO, &m_audioIndex, &m_audioStream, &m_audioDecoder);
        // Timestamps in a stream need not begin at zero. These offsets are subtracted for reported
        // positions and added to seek targets; a stream that declares no start counts from 0.
        m_videoStart = m_videoStream->start_time != AV_NOPTS_VALUE ? m_videoStream->start_time : 0;
        m_audioStart = m_audioStream->start_time != AV_NOPTS_VALUE ? m_audioStream->start_time : 0;
        m_videoFrame = f.av_frame_alloc();
        m_audioFrame = f.av_frame_alloc();
        if (m_videoFrame == nullptr || m_audioFrame == nullptr)
            throw std::runtime_error("Unable to allocate AVFrame structure");
    } catch (...) {
        // C++ doesn't run the destructor of an object whose constructor throws, so what was
        // acquired so far must be released here.
        Release();
        throw;
    }
}

VideoPlayer::~VideoPlayer() {
    Release();
}

// Finds the best stream of the given type and opens a decoder for it. The context is stored as
// soon as it exists so that a later throw can't leak it, while index and stream are written only
// after everything has succeeded.
void VideoPlayer::OpenStream(int32_t mediaType, int32_t* index, AVStream** stream, AVCodecContext** context) {
    const VideoFFmpegCalls& f = g_VideoFFmpeg;
    const auto type = static_cast<AVMediaType>(mediaType);
    const char* typeName = f.av_get_media_type_string(type);
    const std::string name = typeName != nullptr ? typeName : "(unknown)";
    const int found = f.av_find_best_stream(m_format, type, -1, -1, nullptr, 0);
    if (found < 0) throw std::runtime_error("Could not find " + name + " stream in " + m_path);
    AVStream* s = m_format->streams[found];
    const AVCodec* codec = f.avcodec_find_decoder(s->codecpar->codec_id);
    if (codec == nullptr) throw std::runtime_error("Could not find " + name + " codec for " + m_path);
    AVCodecContext* c = f.avcodec_alloc_context3(codec);
    if (c == nullptr) throw std::runtime_error("Could not allocate " + name + " codec context");
    *context = c; // freed by Release from here on
    if (f.avcodec_parameters_to_context(c, s->codecpar) < 0)
        throw std::runtime_error("Could not copy " + name + " codec paramters to decoder context");
    // The callback and its opaque pointer must be in place before the decoder is opened and starts
    // choosing formats. The pointer is to this object, so the player must stay at its address
    // while the decoder lives.
    if (type == AVMEDIA_TYPE_VIDEO) {
        c->opaque = this;
        c->get_format = VideoGetFormat;
    }
    const int result = f.avcodec_open2(c, codec, nullptr);
    if (result < 0) {
        char text[AV_ERROR_MAX_STRING_SIZE];
        throw std::runtime_error("Could not initialize " + name +
                                 " decoder: " + VideoFFmpeg_ErrorText(result, text, sizeof text));
    }
    *index = found;
    *stream = s;
}

// Runs from the destructor and also on a half-built player, so each handle is tested before it is
// freed. The voice stops first, then the queue goes, and only then the buffers, because the queue
// was given pointers into their memory. The file is closed last: the stream pointers taken in
// OpenStream belong to it.
void VideoPlayer::Release() {
    const VideoFFmpegCalls& f = g_VideoFFmpeg;
    StopVoice();
    if (m_queue != -1) {
        Audio_QueueFree(m_queue);
        m_queue = -1;
    }
    for (int32_t& buffer : m_buffers) {
        if (buffer != -1) Buffer_Free(buffer);
        buffer = -1;
    }
    QX_FREE(m_resampleBlock);
    m_resampleBlock = nullptr;
    if (m_resampler != nullptr) f.swr_free(&m_resampler);
    if (m_audioFrame != nullptr) f.av_frame_free(&m_audioFrame);
    ReleasePending();
    if (m_convertedFrame != nullptr) f.av_frame_free(&m_convertedFrame);
    if (m_scaler != nullptr) f.sws_freeContext(m_scaler);
    m_scaler = nullptr;
    if (m_videoFrame != nullptr) f.av_frame_free(&m_videoFrame);
    if (m_videoDecoder != nullptr) f.avcodec_free_context(&m_videoDecoder);
    if (m_audioDecoder != nullptr) f.avcodec_free_context(&m_audioDecoder);
    if (m_format != nullptr) f.avformat_close_input(&m_format);
}

void VideoPlayer::ReleasePending() {
    // av_packet_free clears only the loop's copy of the pointer, so the list holds dangling
    // entries until the clear that follows.
    for (AVPacket* packet : m_pending) g_VideoFFmpeg.av_packet_free(&packet);
    m_pending.clear();
}

void VideoPlayer::PrintError(const char* what, int code) const {
    char text[AV_ERROR_MAX_STRING_SIZE];
    g_MainConsole->Output("%s: %s\n", what, VideoFFmpeg_ErrorText(code, text, sizeof text));
}

// Walks the offered list, which ends with -1, and takes the player's own format if it is there.
// Otherwise it settles for the last entry, and NextPicture later sees the mismatch and sends
// pictures through Convert.
int32_t VideoPlayer::ChooseFormat(const int32_t* offered) {
    for (const int32_t* p = offered; *p != -1; ++p) {
        if (*p == m_pixelFormat) return m_pixelFormat;
    }
    // The decoder may ask more than once, so the flag limits the warning to one per player.
    if (!m_warnedFormat) {
        const char* wanted = g_VideoFFmpeg.av_get_pix_fmt_name(static_cast<AVPixelFormat>(m_pixelFormat));
        g_MainConsole->Output(
            "Warning: %s cannot decode directly to %s - falling back to converting in software\n",
            m_path.c_str(), wanted != nullptr ? wanted : "(unknown)");
        m_warnedFormat = true;
    }
    // The decoder offers its hardware formats first and its own software format last; a hardware
    // format needs a device this player never makes, so choosing one only fails and asks again.
    if (offered[0] == -1) return -1;
    // For the list 7, 5, -1 with 9 wanted, the walk stops at 5 because -1 follows it. The empty
    // list was handled above, so last[1] is always within the list.
    const int32_t* last = offered;
    while (last[1] != -1) ++last;
    return *last;
}

int32_t VideoPlayer::Width() const {
    return m_videoDecoder->width;
}
int32_t VideoPlayer::Height() const {
    return m_videoDecoder->height;
}

// An undeclared or negative duration gives 0.0. With a base of 1/1000, a duration of 5000 gives
// 5000.0 ms.
double VideoPlayer::DurationMs() const {
    const double ms = VideoSeconds(m_videoStream->time_base, m_videoStream->duration) * 1000.0;
    return m_videoStream->duration != AV_NOPTS_VALUE && ms >= 0.0 ? ms : 0.0;
}

// The position is that of the frame last decoded, measured from the stream's start: with a base of
// 1/1000, pts 10000 and start 9000 give 1000.0 ms. A frame without a timestamp gives 0.0.
double VideoPlayer::PositionMs() const {
    if (m_videoFrame->pts == AV_NOPTS_VALUE) return 0.0;
    const double ms = VideoSeconds(m_videoStream->time_base, m_videoFrame->pts - m_videoStart) * 1000.0;
    return ms >= 0.0 ? ms : 0.0;
}

// The real base frame rate, else the average one, else 25 frames a second: a stream that declares
// no rate must not divide by zero.
int64_t VideoPlayer::FramePeriod() const {
    AVRational rate = m_videoStream->r_frame_rate;
    if (rate.num <= 0 || rate.den <= 0) rate = m_videoStream->avg_frame_rate;
    if (rate.num <= 0 || rate.den <= 0) rate = AVRational{25, 1};
    // The result is in microseconds, rounded down: 30000/1001 gives 33366. The 64-bit factor comes
    // first so that the product doesn't overflow 32 bits.
    return int64_t(1000000) * rate.den / rate.num;
}

// The ended flag stays set until Flush clears it, so a seek brings an ended video back to life.
// Video_Draw tests the flag before asking for a picture, which keeps the event from being queued
// on each later draw.
void VideoPlayer::QueueEnd() {
    m_ended = true;
    VideoQueueEvent("video_end");
}

// Returns true only when out has been filled. The planes in out belong to the player's own frames,
// so use them before the next call that decodes.
bool VideoPlayer::NextPicture(VideoPicture* out) {
    const VideoFFmpegCalls& f = g_VideoFFmpeg;
    if (m_paused) return false;
    const int64_t now = Timing_NowMicros();
    // A negative time means the clock is to start afresh, as after a seek or a resume: the next
    // picture is due now.
    if (m_nextFrameTime < 0) m_nextFrameTime = now;
    if (now < m_nextFrameTime) return false;
    const int64_t period = FramePeriod();
    // A seek has already decoded the picture to show into m_videoFrame. Receiving another one here
    // would overwrite it.
    if (m_landed) {
        m_nextFrameTime += period;
        m_landed = false;
    } else {
        int32_t decoded = 0;
        bool gotFrame = false;
        // Catches up when draws come late, decoding until the next due time lies in the future and
        // keeping only the last picture. With a period of 40000, a picture due at 0 and now at
        // 100000, the due time moves to 40000, 80000 and 120000: three pictures are decoded and
        // two are reported as skipped.
        while (m_nextFrameTime <= now) {
            // A negative target means plain playback: packets are supplied but nothing is dropped
            // to reach a position.
            DecodeLoop(-1.0);
            if (m_ended) break;
            const int result = f.avcodec_receive_frame(m_videoDecoder, m_videoFrame);
            if (result >= 0) {
                m_nextFrameTime += period;
                ++decoded;
                gotFrame = true;
                continue;
            }
            // The decoder needs more packets first. The due time stays in the past, so the next
            // call tries again at once.
            if (result == AVERROR(EAGAIN)) break;
            if (result == AVERROR_EOF) {
                if (!m_loop) {
                    QueueEnd();
                    break;
                }
                // Looping is a seek to the start, which also discards queued sound and takes the
                // decoders out of their drained state.
                Seek(0.0);
                if (!m_landed) {
                    g_MainConsole->Output("Something went wrong - we couldn't loop the video?!");
                    QueueEnd();
                    break;
                }
                // Seek left the clock unset and the first picture waiting. That picture is shown
                // in this very call, so the flag is cleared and the next one falls due a period
                // from now.
                m_nextFrameTime = now + period;
                m_landed = false;
                gotFrame = true;
                break;
            }
            PrintError("avcodec_receive_frame", result);
            break;
        }
        if (decoded > 1)
            g_MainConsole->Output("Skipped %d video frames (try calling video_draw() more frequently)\n",
                                  decoded - 1);
        if (!gotFrame) return false;
    }
    if (m_videoFrame->format == m_pixelFormat) {
        FillPicture(m_videoFrame, out);
        return true;
    }
    return Convert(out);
}

// Copies pointers and sizes, not pixels. Two planes are enough for NV12, which has luma in the
// first and interleaved chroma in the second.
void VideoPlayer::FillPicture(const AVFrame* frame, VideoPicture* out) const {
    out->planes[0] = frame->data[0];
    out->planes[1] = frame->data[1];
    out->lineSizes[0] = frame->linesize[0];
    out->lineSizes[1] = frame->linesize[1];
    out->width = frame->width;
    out->height = frame->height;
}

bool VideoPlayer::Convert(VideoPicture* out) {
    const VideoFFmpegCalls& f = g_VideoFFmpeg;
    const AVFrame* in = m_videoFrame;
    // The target frame is created once, at the size of the first picture that needs converting,
    // and reused afterwards.
    if (m_convertedFrame == nullptr) {
        m_convertedFrame = f.av_frame_alloc();
        if (m_convertedFrame == nullptr) return false;
        m_convertedFrame->format = m_pixelFormat;
        m_convertedFrame->width = in->width;
        m_convertedFrame->height = in->height;
        const int result = f.av_frame_get_buffer(m_convertedFrame, 0);
        if (result < 0) {
            PrintError("av_frame_get_buffer", result);
            // Freeing also nulls the pointer, so the next call starts over instead of scaling into
            // a frame without memory.
            f.av_frame_free(&m_convertedFrame);
            return false;
        }
    }
    if (m_scaler == nullptr) {
        m_scaler = f.sws_getContext(in->width, in->height, static_cast<AVPixelFormat>(in->format), in->width,
                                    in->height, static_cast<AVPixelFormat>(m_pixelFormat), SWS_BILINEAR,
                                    nullptr, nullptr, nullptr);
        if (m_scaler == nullptr)
            g_MainConsole->Output("cannot convert video format (sws_getContext() returned NULL)\n");
        return false;
    }
    // A picture of another size than the converter was made for would be read past its planes.
    if (in->width != m_convertedFrame->width || in->height != m_convertedFrame->height) return false;
    f.sws_scale(m_scaler, in->data, in->linesize, 0, in->height, m_convertedFrame->data,
                m_convertedFrame->linesize);
    FillPicture(m_convertedFrame, out);
    return true;
}

// Feeds both decoders from the file. Video packets the decoder refuses are kept in m_pending, and
// reading stops once kMaxPendingPackets are waiting, which bounds how far ahead of the pictures
// the file is read. With a target of zero or more, frames before that position are dropped. The
// result tells whether both streams reached the target and matters only to SeekStream.
bool VideoPlayer::DecodeLoop(double target) {
    const VideoFFmpegCalls& f = g_VideoFFmpeg;
    const bool seeking = target >= 0.0;
    // Packets refused earlier go first, to keep decoding order. A packet that is refused again
    // stays at the front, and one the decoder accepts still has to be freed here.
    while (!m_pending.empty()) {
        if (f.avcodec_send_packet(m_videoDecoder, m_pending.front()) < 0) break;
        AVPacket* packet = m_pending.front();
        m_pending.pop_front();
        f.av_packet_free(&packet);
    }
    // Once the file is read and the list is empty, a null packet tells the decoder to hand out its
    // remaining pictures and then report the end. Sent earlier, it would shut out the packets
    // still waiting.
    if (m_endOfInput && m_pending.empty()) f.avcodec_send_packet(m_videoDecoder, nullptr);

    if (!m_endOfInput) {
        while (int32_t(m_pending.size()) < kMaxPendingPackets) {
            AVPacket* packet = f.av_packet_alloc();
            if (packet == nullptr) return false;
            const int read = f.av_read_frame(m_format, packet);
            if (read < 0) {
                f.av_packet_free(&packet);
                if (read == AVERROR(EAGAIN)) return false;
                // Video is told of the end only if no packet is waiting; otherwise the step above
                // does so in a later call. Sound packets are never kept back, so the sound decoder
                // can be told right away.
                if (m_pending.empty()) f.avcodec_send_packet(m_videoDecoder, nullptr);
                f.avcodec_send_packet(m_audioDecoder, nullptr);
                if (read == AVERROR_EOF) {
                    m_endOfInput = true;
                    break;
                }
                PrintError("av_read_frame", read);
                return false;
            }
            if (packet->stream_index == m_videoIndex) {
                const int sent = f.avcodec_send_packet(m_videoDecoder, packet);
                // While seeking, pictures are taken out immediately so that the decoder keeps
                // accepting packets. Once the target is reached or passed this stops, and later
                // pictures stay in the decoder for normal playback.
                if (seeking && !m_videoSync && !m_videoOvershot && sent >= 0)
                    ReceiveSeekFrames(VideoUnits(m_videoStream->time_base, target) + m_videoStart);
                if (sent < 0)
                    m_pending.push_back(packet);
                else
                    f.av_packet_free(&packet);
            } else if (packet->stream_index == m_audioIndex) {
                // -1 tells AudioStep to play everything. A real target is converted to the sound
                // stream's own units and start offset, which can differ from the video's.
                int64_t audioTarget = -1;
                if (seeking && !m_audioSync && !m_audioOvershot)
                    audioTarget = VideoUnits(m_audioStream->time_base, target) + m_audioStart;
                f.avcodec_send_packet(m_audioDecoder, packet);
                AudioStep(audioTarget);
                f.av_packet_free(&packet);
            } else {
                f.av_packet_free(&packet);
            }
            if (m_endOfInput) break;
        }
    }
    if (seeking)
        g_MainConsole->Output("video_sync = %d audio_sync = %d\n", int(m_videoSync), int(m_audioSync));
    return m_videoSync && m_audioSync;
}

// Discards pictures until the first one at or after the target. With a base of 1/1000 and a target
// of 2000, pts 1960 is dropped, 2040 counts as in sync because 0.040 is within the tolerance, and
// 2080 counts as overshot. Either way the accepted picture stays in m_videoFrame and m_landed
// makes NextPicture show it.
void VideoPlayer::ReceiveSeekFrames(int64_t target) {
    const VideoFFmpegCalls& f = g_VideoFFmpeg;
    const AVRational base = m_videoStream->time_base;
    for (;;) {
        const int result = f.avcodec_receive_frame(m_videoDecoder, m_videoFrame);
        if (result == AVERROR_EOF) {
            QueueEnd();
            return;
        }
        if (result == AVERROR(EAGAIN)) return;
        if (result < 0) {
            PrintError("avcodec_receive_frame", result);
            return;
        }
        const int64_t pts = m_videoFrame->pts;
        // A picture without a timestamp can't be compared with the target, so it is dropped as
        // well.
        if (pts == AV_NOPTS_VALUE || pts < target) continue;
        if (VideoSeconds(base, pts - target) > kSeekTolerance) {
            g_MainConsole->Output("DEBUG: Tried seeking to video pts %" PRId64
                                  " (%fs), but wound up on %" PRId64 " (%fs)\n",
                                  target, VideoSeconds(base, target), pts, VideoSeconds(base, pts));
            m_videoOvershot = true;
        } else {
            m_videoSync = true;
        }
        m_landed = true;
        return;
    }
}

// Keeps the resampler as long as the format, layout, channel count and rate of the sound stay the
// same, and rebuilds it when one changes. On false the caller drops the frame.
bool VideoPlayer::ResampleReady(const AVFrame* frame) {
    const VideoFFmpegCalls& f = g_VideoFFmpeg;
    const AVChannelLayout& layout = frame->ch_layout;
    // Only a native-order layout has a meaningful channel mask. Others compare as 0 and are told
    // apart by their channel count.
    const uint64_t mask = layout.order == AV_CHANNEL_ORDER_NATIVE ? layout.u.mask : 0;
    if (m_resampler != nullptr && frame->format == m_resampleFormat && mask == m_resampleLayout &&
        layout.nb_channels == m_resampleChannels && frame->sample_rate == m_resampleRate)
        return true;
    if (m_resampler != nullptr) f.swr_free(&m_resampler);
    // This release's prototype takes the layouts as writable though it only reads them.
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    AVChannelLayout input = layout;
    if (f.swr_alloc_set_opts2(&m_resampler, &stereo, AV_SAMPLE_FMT_S16, kOutputRate, &input,
                              static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0,
                              nullptr) < 0 ||
        m_resampler == nullptr) {
        g_MainConsole->Output("Unable to set up m_audio_resample_ctx\n");
        g_MainConsole->Output("Dropped %d audio samples!\n", frame->nb_samples);
        return false;
    }
    const int result = f.swr_init(m_resampler);
    if (result < 0) {
        PrintError("swr_init", result);
        g_MainConsole->Output("Dropped %d audio samples!\n", frame->nb_samples);
        // Without this, the next frame could find a resampler that was never initialised; a null
        // pointer forces a fresh attempt.
        f.swr_free(&m_resampler);
        return false;
    }
    // Recorded only after success, so these fields describe the resampler that exists.
    m_resampleFormat = frame->format;
    m_resampleLayout = mask;
    m_resampleChannels = layout.nb_channels;
    m_resampleRate = frame->sample_rate;
    return true;
}

// Receives frames until the decoder has no more, trims them to a seek target, converts them to
// 16-bit stereo and queues the result. The target is in stream units, and a negative one switches
// trimming off.
void VideoPlayer::AudioStep(int64_t target) {
    const VideoFFmpegCalls& f = g_VideoFFmpeg;
    const AVRational base = m_audioStream->time_base;
    for (;;) {
        const int received = f.avcodec_receive_frame(m_audioDecoder, m_audioFrame);
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return;
        if (received < 0) {
            PrintError("avcodec_receive_frame", received);
            return;
        }
        const AVFrame* frame = m_audioFrame;
        double skip = 0.0;
        if (target >= 0 && !m_audioSync && !m_audioOvershot && frame->pts != AV_NOPTS_VALUE) {
            const int64_t start = frame->pts;
            // The frame ends at or before the target, so none of it is heard. With a target of
            // 48000, a frame at 46000 lasting 1024 ends at 47024 and is dropped.
            if (start + frame->pkt_duration <= target) continue;
            if (start > target) {
                if (VideoSeconds(base, start - target) > kSeekTolerance) {
                    g_MainConsole->Output("DEBUG: Tried seeking to audio pts %" PRId64
                                          " (%fs), but wound up on %" PRId64 " (%fs)\n",
                                          target, VideoSeconds(base, target), start,
                                          VideoSeconds(base, start));
                    m_audioOvershot = true;
                } else {
                    m_audioSync = true;
                }
            } else {
                // The target lies inside this frame, so only its front is cut. With a base of
                // 1/48000 and a target of 48000, a frame starting at 47500 loses 500 units, about
                // 0.0104 seconds.
                m_audioSync = true;
                skip = VideoSeconds(base, target - start);
            }
        }
        if (!ResampleReady(frame)) continue;
        // The block is allocated with the first sound, reused for each piece and freed in Release.
        if (m_resampleBlock == nullptr)
            m_resampleBlock = static_cast<uint8_t*>(QX_MALLOC(size_t(kOutputFrames) * kOutputFrameBytes));
        // Whole sample frames only, or every sample after the skip would sit in the wrong channel.
        int64_t skipBytes = skip > 0.0 ? int64_t(skip * kOutputRate) * kOutputFrameBytes : 0;
        // The resampler keeps what does not fit the block; the pieces after the first drain it.
        const uint8_t* const* input = frame->extended_data;
        int32_t inputSamples = frame->nb_samples;
        // The first pass hands over the frame's samples; later passes hand over none and only
        // empty the resampler. A piece shorter than kOutputFrames means nothing is left.
        for (;;) {
            uint8_t* output = m_resampleBlock;
            const int converted = f.swr_convert(m_resampler, &output, kOutputFrames,
                                                const_cast<const uint8_t**>(input), inputSamples);
            if (converted < 0) {
                PrintError("swr_convert", converted);
                g_MainConsole->Output("Dropped %d audio samples!\n", inputSamples);
                break;
            }
            const int64_t bytes = int64_t(converted) * kOutputFrameBytes;
            // The skip can span several pieces. With 6000 bytes to skip and a first piece of 4096,
            // nothing is queued and 1904 remain, so the next piece is queued from byte 1904.
            if (skipBytes < bytes) QueueSamples(m_resampleBlock + skipBytes, bytes - skipBytes);
            skipBytes = std::max<int64_t>(0, skipBytes - bytes);
            if (converted < kOutputFrames) break;
            inputSamples = 0;
        }
    }
}

// Queue and buffers are created when the first sound arrives. Buffers that already exist are kept,
// and a failed queue stays -1, which QueueSamples tests.
void VideoPlayer::EnsureQueue() {
    if (m_queue != -1) return;
    m_queue = Audio_QueueCreate(kQueueSampleFormat, kOutputRate, kQueueLayout, false);
    for (int32_t& buffer : m_buffers) {
        if (buffer == -1) buffer = Buffer_Create(kAudioBufferBytes, BUFFER_FAST, 1);
    }
}

// The queue is played like a sound, with its id in the request. The voice takes the volume of this
// moment; later changes reach it through SetVolume.
void VideoPlayer::PlayQueue() {
    SoundPlayRequest request;
    request.Init();
    request.sound = m_queue;
    request.priority = 10.0;
    request.loop = false;
    request.gain = m_volume;
    m_voice = Audio_SoundPlay(request);
}

// The voice may have stopped by itself, so it is checked first; the id is forgotten in both cases.
void VideoPlayer::StopVoice() {
    if (m_voice != -1 && Audio_SoundIsPlaying(m_voice)) Audio_SoundStop(m_voice);
    m_voice = -1;
}

// Copies the samples into the ring of buffers, one buffer-sized piece at a time, and queues each
// piece. What doesn't fit is dropped and reported, not kept for later.
void VideoPlayer::QueueSamples(const uint8_t* data, int64_t bytes) {
    EnsureQueue();
    if (m_queue == -1) return;
    if (Audio_QueueGetNumBuffers(m_queue) == 0)
        g_MainConsole->Output("Possible audio buffer underflow - did the sound stutter?\n");
    // No more than kAudioBufferCount buffers are queued at once, the size of the ring, so the
    // write index doesn't run a full lap ahead of playback.
    while (bytes > 0 && Audio_QueueGetNumBuffers(m_queue) < kAudioBufferCount) {
        const int32_t id = m_buffers[m_ringIndex];
        IBuffer* buffer = Buffer_Get(id);
        if (buffer == nullptr) break;
        const int32_t length = int32_t(std::min<int64_t>(bytes, kAudioBufferBytes));
        std::memcpy(buffer->Data(), data, size_t(length));
        buffer->m_usedSize = length;
        Audio_QueueBuffer(m_queue, buffer->Data(), id, 0, length);
        m_ringIndex = (m_ringIndex + 1) % kAudioBufferCount;
        data += length;
        bytes -= length;
        // Starts the voice once there is something to play, and again if it stopped after running
        // dry. While paused, samples are only queued and Resume starts the voice.
        if (!m_paused && (m_voice == -1 || !Audio_SoundIsPlaying(m_voice))) PlayQueue();
    }
    if (bytes > 0)
        g_MainConsole->Output("Dropped %u audio samples (queue full)!\n",
                              unsigned(bytes / kOutputFrameBytes));
}

// Drops everything that belongs to the old position: waiting packets, decoder contents, queued
// sound and the ended and landed flags. Clearing m_endOfInput lets DecodeLoop read the file again.
void VideoPlayer::Flush() {
    const VideoFFmpegCalls& f = g_VideoFFmpeg;
    m_endOfInput = false;
    m_ended = false;
    m_landed = false;
    f.avcodec_flush_buffers(m_videoDecoder);
    f.avcodec_flush_buffers(m_audioDecoder);
    ReleasePending();
    StopVoice();
    if (m_queue != -1) {
        // Freeing the queue and making a new one discards the sound still waiting in it. The
        // buffers are kept for reuse.
        Audio_QueueFree(m_queue);
        m_queue = Audio_QueueCreate(kQueueSampleFormat, kOutputRate, kQueueLayout, false);
    }
}

// Clamps the position to the stream, seeks and decodes up to it. With a base of 1/1000, a duration
// of 5000 and a start of 100, a request for 7 seconds becomes 4999, the file is asked for 5099 and
// the decoders run to 4.999 seconds.
bool VideoPlayer::SeekStream(AVStream* stream, int32_t index, int64_t start, double seconds) {
    int64_t timestamp = std::max<int64_t>(0, VideoUnits(stream->time_base, seconds));
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
        timestamp = std::min<int64_t>(timestamp, stream->duration - 1);
    timestamp += start;
    // The backward flag lands on a key frame at or before the timestamp, so decoding can begin
    // there and run forward. An error is only printed; the sync flags decide the outcome.
    const int result = g_VideoFFmpeg.av_seek_frame(m_format, index, timestamp, AVSEEK_FLAG_BACKWARD);
    if (result < 0) PrintError("av_seek_frame", result);
    m_videoSync = m_videoOvershot = m_audioSync = m_audioOvershot = false;
    // The target the decoders are run to: the clamped position, in seconds of the stream.
    return DecodeLoop(VideoSeconds(stream->time_base, timestamp - start));
}

// Tries the seek by the video stream, then by the sound stream if the two didn't both reach the
// target. In each outcome the clock is reset, so the picture landed on is due at once.
void VideoPlayer::Seek(double seconds) {
    Flush();
    if (SeekStream(m_videoStream, m_videoIndex, m_videoStart, seconds)) {
        m_nextFrameTime = -1;
        return;
    }
    // The first attempt left packets, sound and flags of its own, which must not mix with the
    // second.
    Flush();
    if (SeekStream(m_audioStream, m_audioIndex, m_audioStart, seconds)) {
        m_nextFrameTime = -1;
        return;
    }
    g_MainConsole->Output("video_seek_to: Unable to sync a/v streams, video may be out of sync!\n");
    m_nextFrameTime = -1;
}

// Only the voice is stopped. The queue keeps its sound for Resume, and NextPicture returns early
// while the flag is set, so no packets are read.
void VideoPlayer::Pause() {
    StopVoice();
    m_paused = true;
}

void VideoPlayer::Resume() {
    if (!m_paused) return;
    // Restarts the clock. Otherwise the pause would count as lateness: after two seconds at 25
    // frames a second, NextPicture would rush through about 50 pictures.
    m_nextFrameTime = -1;
    m_paused = false;
    if (m_queue != -1 && (m_voice == -1 || !Audio_SoundIsPlaying(m_voice))) PlayQueue();
}

// The value is kept for voices that PlayQueue starts later; a voice that is already playing is
// adjusted directly.
void VideoPlayer::SetVolume(double volume) {
    m_volume = volume;
    if (m_voice != -1 && Audio_SoundIsPlaying(m_voice)) Audio_SoundSetGain(m_voice, 1.0, float(volume));
}
