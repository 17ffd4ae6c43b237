// Ogg Vorbis data for the audio decoding tests, made at test time: sines of known frequency and
// length encoded with libvorbisenc, a second encoding of the same kind by sox (an independent
// encoder), and the reference decode of any Ogg Vorbis data by a plain ov_read loop.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct OggSine {
    int rate = 44100;
    int channels = 2;
    int64_t frames = 44100;
    double frequency = 440.0; // channel c sounds at frequency x (c + 1)
    float quality = 0.3f;     // libvorbisenc's VBR quality, -0.1 to 1
};

// The whole Ogg Vorbis file of the sine.
std::vector<uint8_t> EncodeOggSine(const OggSine& sine);

// sox writes seconds of a stereo sine at rate to path as Ogg Vorbis; the command's output on failure
// goes into the test's failure message. False when sox did not make the file.
bool SoxWriteOggSine(const std::string& path, int rate, double seconds, double frequency);

// A decode of the data by the decoder's own calls (ov_open_callbacks over the bytes, ov_read into a
// 4,096-byte block until it gives 0): 16-bit signed little-endian samples. Each seek lists the frame
// after which (counted in decoded frames) the reference seeks to the given frame; empty for a straight
// decode. A decoder failure fails the current test.
struct ReferenceSeek {
    int64_t afterFrames;
    int64_t toFrame;
};
std::vector<int16_t> ReferenceDecode(const std::vector<uint8_t>& data, int64_t maxFrames = -1,
                                     const std::vector<ReferenceSeek>& seeks = {});
