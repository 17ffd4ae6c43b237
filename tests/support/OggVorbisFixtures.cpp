/*
 * Makes Ogg Vorbis data and decodes it again for comparison. The encoder pushes a computed sine
 * through libvorbis block by block and collects the finished Ogg pages in a vector, while sox
 * writes its version to a file. The decoder reads a byte vector through cursor callbacks that
 * stand in for a file, and can seek at chosen points on the way.
 */
#include "support/OggVorbisFixtures.h"

#include <gtest/gtest.h>
#include <vorbis/vorbisenc.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "support/ChildProcess.h"

namespace {

void AppendPage(std::vector<uint8_t>* out, const ogg_page& page) {
    out->insert(out->end(), page.header, page.header + page.header_len);
    out->insert(out->end(), page.body, page.body + page.body_len);
}

struct MemoryCursor {
    const std::vector<uint8_t>* data;
    size_t position;
};

// Copies at most what is left, so a read at the end gives 0, which vorbisfile takes as end of
// data. The result counts bytes, which equals items because vorbisfile reads with size 1.
size_t CursorRead(void* destination, size_t size, size_t count, void* source) {
    auto* cursor = static_cast<MemoryCursor*>(source);
    size_t n = std::min(size * count, cursor->data->size() - cursor->position);
    std::memcpy(destination, cursor->data->data() + cursor->position, n);
    cursor->position += n;
    return n;
}

int CursorSeek(void* source, ogg_int64_t offset, int whence) {
    auto* cursor = static_cast<MemoryCursor*>(source);
    int64_t base = whence == SEEK_SET   ? 0
                   : whence == SEEK_CUR ? static_cast<int64_t>(cursor->position)
                                        : static_cast<int64_t>(cursor->data->size());
    int64_t target = base + offset;
    // The position just past the last byte is allowed, as vorbisfile seeks there to learn the
    // length. A refused seek leaves the cursor where it was.
    if (target < 0 || target > static_cast<int64_t>(cursor->data->size())) return -1;
    cursor->position = static_cast<size_t>(target);
    return 0;
}

long CursorTell(void* source) {
    return static_cast<long>(static_cast<MemoryCursor*>(source)->position);
}

} // namespace

std::vector<uint8_t> EncodeOggSine(const OggSine& sine) {
    std::vector<uint8_t> out;
    vorbis_info vi;
    vorbis_info_init(&vi);
    EXPECT_EQ(vorbis_encode_init_vbr(&vi, sine.channels, sine.rate, sine.quality), 0);
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    vorbis_dsp_state vd;
    vorbis_analysis_init(&vd, &vi);
    vorbis_block vb;
    vorbis_block_init(&vd, &vb);
    ogg_stream_state os;
    ogg_stream_init(&os, 1);

    ogg_packet header;
    ogg_packet comments;
    ogg_packet codebooks;
    vorbis_analysis_headerout(&vd, &vc, &header, &comments, &codebooks);
    ogg_stream_packetin(&os, &header);
    ogg_stream_packetin(&os, &comments);
    ogg_stream_packetin(&os, &codebooks);
    // Flushing forces the three headers out even if they do not fill a page, so the audio starts
    // on a fresh page as Vorbis in Ogg requires.
    ogg_page page;
    while (ogg_stream_flush(&os, &page) != 0) AppendPage(&out, page);

    const int64_t block = 1024;
    int64_t written = 0;
    bool done = false;
    while (!done) {
        // The last block may be shorter: 44,100 frames give 43 blocks of 1,024 and one of 68.
        // After that n is 0 and the end is signalled.
        int64_t n = std::min(block, sine.frames - written);
        if (n > 0) {
            float** buffer = vorbis_analysis_buffer(&vd, static_cast<int>(n));
            for (int c = 0; c < sine.channels; ++c) {
                // Radians per frame. With 440 Hz, channel 0 sounds at 440 and channel 1 at 880, so
                // swapped channels can be told apart.
                double step = 2.0 * std::numbers::pi * sine.frequency * (c + 1) / sine.rate;
                for (int64_t i = 0; i < n; ++i) {
                    // The angle uses the frame's index in the whole sine, which keeps the wave
                    // continuous across blocks.
                    buffer[c][i] =
                        static_cast<float>(0.5 * std::sin(step * static_cast<double>(written + i)));
                }
            }
            vorbis_analysis_wrote(&vd, static_cast<int>(n));
            written += n;
        } else {
            // A count of 0 tells libvorbis that the input has ended; the last packet then carries
            // the end mark that sets done below.
            vorbis_analysis_wrote(&vd, 0);
        }
        // One write can yield no block or several, so each stage is drained before more input is
        // given.
        while (vorbis_analysis_blockout(&vd, &vb) == 1) {
            vorbis_analysis(&vb, nullptr);
            vorbis_bitrate_addblock(&vb);
            ogg_packet packet;
            while (vorbis_bitrate_flushpacket(&vd, &packet) != 0) {
                ogg_stream_packetin(&os, &packet);
                while (ogg_stream_pageout(&os, &page) != 0) {
                    AppendPage(&out, page);
                    if (ogg_page_eos(&page)) done = true;
                }
            }
        }
    }
    // Cleared in the reverse order of their setup, with vorbis_info last because the other states
    // refer to it.
    ogg_stream_clear(&os);
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
    return out;
}

bool SoxWriteOggSine(const std::string& path, int rate, double seconds, double frequency) {
    // The null input (-n) lets synth generate the sound; vol 0.5 halves it, matching the 0.5
    // amplitude of EncodeOggSine.
    ChildRun run =
        RunChild({.argv = {"sox", "-n", "-r", std::to_string(rate), "-c", "2", "-t", "vorbis", path, "synth",
                           std::to_string(seconds), "sine", std::to_string(frequency), "vol", "0.5"},
                  .timeoutSeconds = 60.0});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    return run.status == 0;
}

std::vector<int16_t> ReferenceDecode(const std::vector<uint8_t>& data, int64_t maxFrames,
                                     const std::vector<ReferenceSeek>& seeks) {
    std::vector<int16_t> samples;
    MemoryCursor cursor{&data, 0};
    OggVorbis_File file;
    // There is no close callback, as the bytes stay with the caller.
    const ov_callbacks callbacks = {CursorRead, CursorSeek, nullptr, CursorTell};
    int failure = ov_open_callbacks(&cursor, &file, nullptr, 0, callbacks);
    EXPECT_EQ(failure, 0) << "the reference decoder could not open the data";
    if (failure != 0) return samples;
    const int channels = ov_info(&file, -1)->channels;
    size_t nextSeek = 0;
    char block[4096];
    for (;;) {
        // Counts the frames kept so far, not the place in the stream, so seeks do not reset it.
        int64_t frames = static_cast<int64_t>(samples.size()) / channels;
        if (maxFrames >= 0 && frames >= maxFrames) break;
        // The block holds 1,024 stereo frames of 16-bit samples.
        int64_t want = static_cast<int64_t>(sizeof block) / (2 * channels);
        if (maxFrames >= 0) want = std::min(want, maxFrames - frames);
        // Shortens the read so that it stops exactly at the seek point: for afterFrames 1500, no
        // read goes past frame 1500. The seeks must be listed in rising order of afterFrames.
        if (nextSeek < seeks.size()) want = std::min(want, seeks[nextSeek].afterFrames - frames);
        if (nextSeek < seeks.size() && want <= 0) {
            EXPECT_EQ(ov_pcm_seek(&file, seeks[nextSeek].toFrame), 0);
            ++nextSeek;
            continue;
        }
        int section = 0;
        // The arguments 0, 2, 1 ask for little-endian, 2-byte, signed samples. The result is in
        // bytes and may be less than asked for, hence the loop.
        long got = ov_read(&file, block, static_cast<int>(want * 2 * channels), 0, 2, 1, &section);
        EXPECT_GE(got, 0) << "the reference decoder failed";
        if (got <= 0) break;
        const auto* words = reinterpret_cast<const int16_t*>(block);
        samples.insert(samples.end(), words, words + got / 2);
    }
    ov_clear(&file);
    return samples;
}
