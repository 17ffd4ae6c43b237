// One open video: its demuxer, both decoders, the picture conversion to NV12 when the decoder cannot
// give it directly, and the sound resampled to 44,100 Hz signed 16-bit stereo and fed through a play
// queue of 64 fast buffers of 4,096 bytes. Made by Video_Open, destroyed by Video_Close; main thread.
//
// Construction throws std::runtime_error with the reason (libraries missing, a file that will not open
// or is a playlist, no video or audio stream or decoder); whatever it made by then is freed.
// Decoding errors later are printed on the main console and the affected frame or packet dropped.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;
struct SwrContext;
struct SwsContext;

// A picture ready for upload: two planes, each with the bytes from one row's start to the next.
struct VideoPicture {
    const uint8_t* planes[2];
    int32_t lineSizes[2];
    int32_t width;
    int32_t height;
};

class VideoPlayer {
public:
    // The libavutil number of NV12.
    static constexpr int32_t kPixelFormatNV12 = 23;
    static constexpr int32_t kAudioBufferCount = 64;
    static constexpr int32_t kAudioBufferBytes = 4096;
    static constexpr int32_t kOutputRate = 44100;
    static constexpr int32_t kOutputFrames = 88200; // room of the resample output block
    static constexpr int32_t kMaxPendingPackets = 16;

    VideoPlayer(const char* path, int32_t pixelFormat, bool loop, double volume);
    ~VideoPlayer();
    VideoPlayer(const VideoPlayer&) = delete;
    VideoPlayer& operator=(const VideoPlayer&) = delete;

    // The picture due now, or false when none is (paused, not yet time, waiting for input, ended, or
    // the first converted picture while the converter is being made).
    bool NextPicture(VideoPicture* out);
    // Goes to the position (seconds, clamped into the stream) and decodes both streams up to it.
    void Seek(double seconds);
    void Pause();
    void Resume();
    void SetVolume(double volume);
    void SetLoop(bool loop) { m_loop = loop; }

    int32_t Width() const;
    int32_t Height() const;
    bool Ended() const { return m_ended; }
    bool Paused() const { return m_paused; }
    // Milliseconds (0 when unknown or negative).
    double DurationMs() const;
    double PositionMs() const;
    // The sound instance playing the queue (-1 when none) and the queue (-1 before the first sound).
    int32_t Voice() const { return m_voice; }
    int32_t Queue() const { return m_queue; }

    // The format chooser the video decoder calls (its get_format); public for the decoder's sake.
    int32_t ChooseFormat(const int32_t* offered);

private:
    void OpenStream(int32_t mediaType, int32_t* index, AVStream** stream, AVCodecContext** context);
    void Release();
    bool DecodeLoop(double target);
    void AudioStep(int64_t target);
    void ReceiveSeekFrames(int64_t target);
    bool ResampleReady(const AVFrame* frame);
    void QueueSamples(const uint8_t* data, int64_t bytes);
    void EnsureQueue();
    void PlayQueue();
    void StopVoice();
    void Flush();
    bool SeekStream(AVStream* stream, int32_t index, int64_t start, double seconds);
    void QueueEnd();
    int64_t FramePeriod() const;
    bool Convert(VideoPicture* out);
    void FillPicture(const AVFrame* frame, VideoPicture* out) const;
    void ReleasePending();
    void PrintError(const char* what, int code) const;

    std::string m_path;
    int32_t m_pixelFormat;
    AVFormatContext* m_format = nullptr;
    bool m_endOfInput = false;
    double m_volume;
    bool m_loop;
    bool m_paused = false;
    int64_t m_nextFrameTime = -1;

    AVFrame* m_videoFrame = nullptr;
    SwsContext* m_scaler = nullptr;
    AVFrame* m_convertedFrame = nullptr;

    int32_t m_videoIndex = -1;
    AVStream* m_videoStream = nullptr;
    int64_t m_videoStart = 0;
    std::deque<AVPacket*> m_pending;
    AVCodecContext* m_videoDecoder = nullptr;
    bool m_ended = false;
    bool m_landed = false;
    bool m_warnedFormat = false;

    int32_t m_audioIndex = -1;
    AVStream* m_audioStream = nullptr;
    int64_t m_audioStart = 0;
    AVCodecContext* m_audioDecoder = nullptr;
    AVFrame* m_audioFrame = nullptr;

    SwrContext* m_resampler = nullptr;
    int32_t m_resampleFormat = -1;
    uint64_t m_resampleLayout = 0;
    int32_t m_resampleChannels = 0;
    int32_t m_resampleRate = 0;
    uint8_t* m_resampleBlock = nullptr;

    int32_t m_queue = -1;
    int32_t m_buffers[kAudioBufferCount];
    int32_t m_ringIndex = 0;
    int32_t m_voice = -1;

    // Progress of the seek under way.
    bool m_videoSync = false;
    bool m_videoOvershot = false;
    bool m_audioSync = false;
    bool m_audioOvershot = false;
};
