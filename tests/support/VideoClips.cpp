/*
 * Generates test clips by running ffmpeg on synthetic picture and tone sources. The constructor
 * joins argument fragments into one command per clip, and Make runs it and adds any failure to
 * m_problem, so one bad clip does not stop the next. The truncated file is cut from the first clip
 * and so has to come after it.
 */
#include "support/VideoClips.h"

#include <filesystem>

#include "support/ChildProcess.h"

namespace {

// The trailing space lets fragments be joined directly.
std::string VideoPicture(int seconds, int rate = 25) {
    return "-f lavfi -i color=c=gray:s=70x48:r=" + std::to_string(rate) + ":d=" + std::to_string(seconds) +
           " ";
}

std::string VideoTone(int seconds, const std::string& extra = "") {
    return "-f lavfi -i sine=f=440:sample_rate=48000:d=" + std::to_string(seconds) + extra + " ";
}

} // namespace

VideoClips::VideoClips() {
    const std::string bar = "-vf drawbox=x=10:y=0:w=2:h=48:color=white:t=fill -c:v mpeg4 -q:v 2 ";
    const std::string codecs = bar + "-c:a pcm_s16le ";
    Make(kClip, VideoPicture(3) + VideoTone(3) + codecs);
    Make(kShort, VideoPicture(1) + VideoTone(1) + codecs);
    Make(kSilent, VideoPicture(3) + bar + "-an ");
    Make(kTenPerSecondAvi, VideoPicture(2, 10) + VideoTone(2) + codecs);
    Make(kTenPerSecondMkv, VideoPicture(2, 10) + VideoTone(2) + codecs);
    // 144000 samples are 3 s at 48000 a second, so the whole tone forms one frame.
    Make(kOnePacketSound, VideoPicture(3) + VideoTone(3, ":samples_per_frame=144000") + codecs);
    const std::string whole = ReadWholeFile(m_dir.File(kClip));
    // Without bytes to cut, the last two files are not written.
    if (whole.empty()) return;
    WriteWholeFile(m_dir.File(kTruncated), whole.substr(0, whole.size() * 2 / 5));
    WriteWholeFile(m_dir.File(kNotVideo), "These are notes, not a video.\n");
}

void VideoClips::Make(const std::string& name, const std::string& arguments) {
    const std::string path = m_dir.File(name);
    const std::string output =
        RunCommand("ffmpeg -nostdin -hide_banner -loglevel error -y " + arguments + "'" + path + "'", 60.0);
    std::error_code error;
    // Success is judged by a file with content, not by the command's result. The error_code
    // overloads report trouble without throwing.
    if (!std::filesystem::exists(path, error) || std::filesystem::file_size(path, error) == 0)
        m_problem += "ffmpeg could not make " + name + ": " + output + "\n";
}
