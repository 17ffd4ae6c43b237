// Small video files made at test time by the system's ffmpeg, in a temporary folder that lives as
// long as the object: a 3 s and a 1 s clip (70 x 48 grey with a white bar two pixels wide at column
// 10, a 440 Hz tone at 48 kHz, MPEG-4 video and 16-bit PCM sound in AVI), the 3 s clip without sound,
// a copy of the 3 s clip cut after 40% of its bytes, a file that is no video, and a clip whose 3 s of
// sound lie in one packet (larger than the player's output block once resampled).
//
// A clip ffmpeg cannot make is a test failure (Problem() says which).
#pragma once

#include <string>

#include "support/TempDir.h"

class VideoClips {
public:
    VideoClips();
    VideoClips(const VideoClips&) = delete;
    VideoClips& operator=(const VideoClips&) = delete;

    // The folder holding the files, and their names in it.
    const std::string& Folder() const { return m_dir.Path(); }
    static constexpr const char* kClip = "clip.avi";
    static constexpr const char* kShort = "short.avi";
    static constexpr const char* kSilent = "silent.avi";
    static constexpr const char* kTruncated = "truncated.avi";
    static constexpr const char* kNotVideo = "notes.avi";
    static constexpr const char* kOnePacketSound = "onepacket.mkv";
    // 2 s at 10 pictures a second: in AVI, whose stream declares only its average rate (its base rate
    // reads 0/0), and in Matroska, which declares both.
    static constexpr const char* kTenPerSecondAvi = "ten.avi";
    static constexpr const char* kTenPerSecondMkv = "ten.mkv";
    // The clips' geometry and rate.
    static constexpr int kWidth = 70;
    static constexpr int kHeight = 48;
    static constexpr int kBarColumn = 10;
    static constexpr int kFramesPerSecond = 25;

    // "" when every file was made.
    const std::string& Problem() const { return m_problem; }

private:
    void Make(const std::string& name, const std::string& arguments);

    TempDir m_dir;
    std::string m_problem;
};
