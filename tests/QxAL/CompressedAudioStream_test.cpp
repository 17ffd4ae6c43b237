/*
 * Decodes a short Ogg Vorbis sine through the memory stream, the file stream and the whole-buffer
 * functions, and compares the samples with a separate reference decode. The tests also check loop
 * points, seeks, restarts after the end, damaged input, error texts and the size limit of a whole
 * decode. Streams go through Open, then loop settings or Seek, then Decode into a chunk, and the
 * chunk's position map tells which stream frame each stretch came from. Frames are 4 bytes here,
 * two interleaved 16-bit channels, so byte counts are frames x 4 and sample indices are frames x
 * 2. Log lines gather in the recording host until TakeLines collects them, so a test that counts
 * lines depends on what was taken before.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "QxAL/src/CompressedAudioStream.h"
#include "support/OggVorbisFixtures.h"
#include "support/QxALHost.h"
#include "support/TempDir.h"

namespace {

class CompressedAudioStreamTest : public QxALHostTest {
protected:
    // One second of 44,100 Hz stereo, made once for the whole suite.
    static const std::vector<uint8_t>& OneSecond() {
        // A function-local static is encoded on the first call and lives until the process ends,
        // so streams can read from its memory without a copy of their own. The tests take the
        // result to be 44,100 frames in two channels.
        static const std::vector<uint8_t> data = EncodeOggSine({});
        return data;
    }
};

// A chunk over a block of the test's own.
struct TestChunk {
    // The chunk writes straight into block, which is why Samples() can read the result there.
    // Resizing block after this would leave the chunk with an old address.
    explicit TestChunk(uint32_t bytes) : block(bytes) { chunk.Init(block.data(), bytes, 0); }
    std::vector<uint8_t> block;
    StreamChunk chunk;
    const int16_t* Samples() const { return reinterpret_cast<const int16_t*>(block.data()); }
};

// Used() counts bytes, so half of it is the number of 16-bit samples: 176,400 bytes give 88,200.
// The result is a copy and stays valid after the decoded chunk is freed.
std::vector<int16_t> WholeDecode(const StreamChunk* decoded) {
    const auto* words = reinterpret_cast<const int16_t*>(decoded->Data());
    return std::vector<int16_t>(words, words + decoded->Used() / 2);
}

// Puts an ended stream at a chosen frame without going through Seek, whose own ended check would
// hide the one the loop switch makes.
class PlacedStream : public VorbisMemoryStream {
public:
    using VorbisMemoryStream::VorbisMemoryStream;
    // Decoder and m_position move together, because a stream that resumes must read from the frame
    // it reports. A failed ASSERT leaves only this function, with position and state unchanged, so
    // callers check the state themselves where it matters.
    void EndAt(int64_t frame) {
        ASSERT_EQ(ov_pcm_seek(&m_decoder, frame), 0);
        m_position = frame;
        m_state = Stream_Ended;
    }
};

} // namespace

TEST_F(CompressedAudioStreamTest, AWholeMemoryDecodeGivesEveryFrameBitForBitWithTheStreamInformation) {
    StreamInfo info;
    ASSERT_TRUE(
        Vorbis_GetInfoFromMemory(OneSecond().data(), static_cast<int64_t>(OneSecond().size()), &info));
    EXPECT_DOUBLE_EQ(info.duration, 1.0);
    EXPECT_EQ(info.sampleRate, 44100);
    EXPECT_EQ(info.channels, 2);

    StreamChunk* decoded = Vorbis_DecodeMemory(OneSecond().data(), static_cast<int64_t>(OneSecond().size()));
    ASSERT_NE(decoded, nullptr);
    // 44,100 frames x 2 channels x 2 bytes. With Free() at 0 the buffer has exactly the size of
    // the decode.
    EXPECT_EQ(decoded->Used(), 176400u);
    EXPECT_EQ(decoded->Free(), 0u);
    EXPECT_EQ(decoded->Frequency(), 44100);
    EXPECT_EQ(decoded->Format(), QxOpenAL::AL_FORMAT_STEREO16);
    // A mark pairs a frame in the chunk with the stream frame found there. A straight decode needs
    // just the one at its start.
    EXPECT_EQ(decoded->PositionMap(), (QxOpenAL::PositionMap{{0, 0}}));
    std::vector<int16_t> reference = ReferenceDecode(OneSecond());
    EXPECT_EQ(WholeDecode(decoded), reference);
    // The sine is there, not silence: the reference and the stream could agree on nothing.
    int16_t peak = 0;
    for (int16_t s : reference) peak = std::max<int16_t>(peak, static_cast<int16_t>(std::abs(s)));
    EXPECT_GT(peak, 12000);
    // The caller owns the chunk that Vorbis_DecodeMemory returns and hands it back here, after the
    // last read of its data.
    Vorbis_FreeDecoded(decoded);
    EXPECT_TRUE(QxALRecordingHost::TakeLines().empty());
}

TEST_F(CompressedAudioStreamTest, ALoopingStreamFillsItsTargetJumpingBackAtTheLoopEndAndMarksEachJump) {
    const std::vector<int16_t> whole = ReferenceDecode(OneSecond());
    VorbisMemoryStream stream(OneSecond().data(), static_cast<int64_t>(OneSecond().size()));
    stream.Open();
    ASSERT_EQ(stream.GetState(), Stream_Decoding);
    stream.SetLoop(true);
    stream.SetLoopStart(0.5);
    stream.SetLoopEnd(0.75);
    // 0.5 s x 44,100 = 22,050 and 0.75 s x 44,100 = 33,075, so one pass of the loop is 11,025
    // frames.
    const int64_t start = 22050;
    const int64_t end = 33075;
    EXPECT_EQ(stream.GetLoopStart(), start);
    EXPECT_EQ(stream.GetLoopEnd(), end);

    // Two seconds of output from one second of data: the target can be filled only by jumping
    // back.
    const int64_t frames = 2 * 44100;
    TestChunk target(static_cast<uint32_t>(frames * 4));
    stream.Decode(&target.chunk);
    EXPECT_EQ(target.chunk.Free(), 0u) << "a looping stream fills its target";
    EXPECT_EQ(stream.GetState(), Stream_Decoding);

    // Expected: 0 to the loop end, then the loop again and again; a mark at the start and at each jump.
    // The jump that fills the target's last frame is marked too.
    QxOpenAL::PositionMap marks{{0, 0}};
    // Jumps fall at 33,075, 44,100, 55,125, 66,150, 77,175 and 88,200. The last equals frames,
    // hence <= and not <.
    for (int64_t at = end; at <= frames; at += end - start) marks.emplace_back(at, start);
    EXPECT_EQ(target.chunk.PositionMap(), marks);
    for (int64_t f = 0; f < frames; ++f) {
        // The loop end is exclusive: frame 33,074 is still the source's own, 33,075 comes from
        // 22,050 again, and so does 44,100, one full pass later.
        int64_t source = f < end ? f : start + (f - end) % (end - start);
        for (int c = 0; c < 2; ++c) {
            ASSERT_EQ(target.Samples()[f * 2 + c], whole[static_cast<size_t>(source * 2 + c)])
                << "frame " << f << " channel " << c;
        }
    }
    stream.Close();
    EXPECT_EQ(stream.GetState(), Stream_Closed);
}

TEST_F(CompressedAudioStreamTest, LoopPointsAreHeldToTheData) {
    struct Case {
        const char* what;
        double start; // seconds, set first
        double end;
        int64_t expectedStart;
        int64_t expectedEnd;
    };
    const int64_t total = 44100;
    const Case cases[] = {
        {"inside", 0.25, 0.5, 11025, 22050},
        {"end 0 is the total", 0.25, 0.0, 11025, total},
        {"end beyond the total is the total", 0.25, 3.0, 11025, total},
        {"start at the total is total - 1", 1.0, 0.0, total - 1, total},
        {"start past the total is total - 1", 9.0, 0.0, total - 1, total},
        {"end before the start is start + 1", 0.5, 0.25, 22050, 22051},
        {"end at the start is start + 1", 0.5, 0.5, 22050, 22051},
        {"a negative end is 1", 0.0, -0.5, 0, 1},
        {"a negative start is 0", -2.0, 0.5, 0, 22050},
        {"NaN is frame 0", std::nan(""), std::nan(""), 0, total},
        {"infinity is past the total", std::numeric_limits<double>::infinity(), 0.0, total - 1, total},
    };
    // The start is set while the end has not been touched, then the end is fitted to it. With
    // start 0.5 and end 0.25, the start stays at 22,050 and the end, asked for at 11,025, becomes
    // 22,051. An end of exactly 0 stands for the total, while a negative one is raised to start +
    // 1.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VorbisMemoryStream stream(OneSecond().data(), static_cast<int64_t>(OneSecond().size()));
        stream.Open();
        ASSERT_EQ(stream.GetTotal(), total);
        stream.SetLoopStart(c.start);
        stream.SetLoopEnd(c.end);
        EXPECT_EQ(stream.GetLoopStart(), c.expectedStart);
        EXPECT_EQ(stream.GetLoopEnd(), c.expectedEnd);
        stream.Close();
    }
    // The start stays below an end set earlier.
    VorbisMemoryStream stream(OneSecond().data(), static_cast<int64_t>(OneSecond().size()));
    // The opposite order: the end is held at 22,050, and the start asked for at 33,075 gives way
    // to 22,049. Whichever point is set later is the one adjusted, so the loop keeps at least one
    // frame.
    stream.Open();
    stream.SetLoopEnd(0.5);
    stream.SetLoopStart(0.75);
    EXPECT_EQ(stream.GetLoopStart(), 22049);
    stream.Close();
}

TEST_F(CompressedAudioStreamTest, AnEndedStreamDecodesAgainOnlyWhenMoreDataIsReachable) {
    const std::vector<int16_t> whole = ReferenceDecode(OneSecond());
    PlacedStream stream(OneSecond().data(), static_cast<int64_t>(OneSecond().size()));
    stream.Open();
    // The extra 64 bytes are room for 16 more frames, so Decode meets the end of the data before
    // the chunk is full and the stream becomes ended.
    TestChunk all(44100 * 4 + 64);
    stream.Decode(&all.chunk);
    ASSERT_EQ(stream.GetState(), Stream_Ended);
    EXPECT_EQ(all.chunk.Used(), 44100u * 4);
    EXPECT_EQ(stream.GetPosition(), 44100);

    // At the very end, looping on reaches nothing more (the loop ends at the total).
    stream.SetLoop(true);
    // Position and loop end are both 44,100, so no frame is left before the jump and the stream
    // has no reason to resume.
    EXPECT_EQ(stream.GetState(), Stream_Ended);
    stream.SetLoop(false);

    // Seeking back: decoding goes on from there with the same samples.
    stream.Seek(0.5);
    EXPECT_EQ(stream.GetState(), Stream_Decoding);
    EXPECT_EQ(stream.GetPosition(), 22050);
    TestChunk rest(1024 * 4);
    stream.Decode(&rest.chunk);
    EXPECT_EQ(rest.chunk.PositionMap(), (QxOpenAL::PositionMap{{0, 22050}}));
    // The reference is interleaved stereo, so frame 22,050 starts at sample 44,100; 1,024 frames
    // of 4 bytes are compared.
    EXPECT_EQ(std::memcmp(rest.Samples(), whole.data() + 22050 * 2, 1024 * 4), 0);

    // Ended inside the loop region: switching looping on makes it decode again, and so does any loop
    // change while frames are left.
    stream.SetLoopStart(0.5);
    stream.SetLoopEnd(0.75);
    // Frame 30,000 lies between the loop points 22,050 and 33,075. They are set beforehand, so
    // SetLoop(true) is the only change between the ended state and the decoding one.
    stream.EndAt(30000);
    ASSERT_EQ(stream.GetState(), Stream_Ended);
    stream.SetLoop(true);
    EXPECT_EQ(stream.GetState(), Stream_Decoding);
    stream.EndAt(30000);
    // 0.8 s is frame 35,280, still ahead of 30,000. Looping is already on here, so moving the end
    // is what wakes the stream.
    stream.SetLoopEnd(0.8);
    EXPECT_EQ(stream.GetState(), Stream_Decoding);

    // Seeks are held to the data instead of failing the stream.
    stream.Seek(-5.0);
    EXPECT_EQ(stream.GetPosition(), 0);
    stream.Seek(100.0);
    EXPECT_EQ(stream.GetPosition(), 44100);
    stream.Seek(std::nan(""));
    EXPECT_EQ(stream.GetPosition(), 0);
    EXPECT_EQ(stream.GetState(), Stream_Decoding);
    stream.Close();
}

TEST_F(CompressedAudioStreamTest, DataThatIsNotWholeOggVorbisFailsWithTheDecodersText) {
    const std::vector<uint8_t>& good = OneSecond();
    std::vector<uint8_t> garbage(4096);
    // Neighbouring bytes differ by 131 modulo 256, so two equal bytes never stand side by side and
    // the Ogg page mark "OggS" cannot turn up by chance.
    for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<uint8_t>(i * 131 + 7);
    // The first Ogg page of a Vorbis stream is 58 bytes: a 27-byte page header, one segment length
    // and the 30-byte identification header. The comment and setup headers that the decoder also
    // needs are cut off.
    std::vector<uint8_t> headerOnly(good.begin(), good.begin() + 58);
    std::vector<uint8_t> truncated(good.begin(), good.begin() + static_cast<ptrdiff_t>(good.size() / 2));
    std::vector<uint8_t> corrupt = good;
    // XOR with a nonzero value changes each of the 600 bytes. They start a third of the way in.
    for (size_t i = corrupt.size() / 3; i < corrupt.size() / 3 + 600; ++i) corrupt[i] ^= 0x5A;
    std::vector<uint8_t> empty;

    const std::string notVorbis = "Bitstream/page/packet is not Vorbis data.\n";
    const std::string falseStatus = "The call returned a 'false' status.\n";
    struct Case {
        const char* what;
        const std::vector<uint8_t>* data;
    };
    for (const Case& c :
         {Case{"garbage", &garbage}, Case{"header page only", &headerOnly}, Case{"empty", &empty}}) {
        SCOPED_TRACE(c.what);
        VorbisMemoryStream stream(c.data->data(), static_cast<int64_t>(c.data->size()));
        stream.Open();
        EXPECT_EQ(stream.GetState(), Stream_Failed);
        // The inputs break at different points of opening, so either text will do. The log line
        // below must then match the one this stream gave.
        EXPECT_TRUE(stream.GetError() == notVorbis || stream.GetError() == falseStatus) << stream.GetError();
        EXPECT_FALSE(stream.IsOpen());

        EXPECT_EQ(Vorbis_DecodeMemory(c.data->data(), static_cast<int64_t>(c.data->size())), nullptr);
        std::vector<QxALLogLine> lines = QxALRecordingHost::TakeLines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], (QxALLogLine{QxALLog_Error, stream.GetError()}));
        StreamInfo info;
        EXPECT_FALSE(Vorbis_GetInfoFromMemory(c.data->data(), static_cast<int64_t>(c.data->size()), &info));
        EXPECT_EQ(info.sampleRate, 0) << "the record is left alone";
        // Takes whatever the information call logged, because the next round expects exactly one
        // line.
        QxALRecordingHost::TakeLines();
    }

    // Damage after the headers: the stream opens; decoding it through ends in state 3 or 4 with a text,
    // never past the data, and the whole decode gives either a buffer or null with the text logged.
    for (const Case& c : {Case{"truncated", &truncated}, Case{"corrupt", &corrupt}}) {
        SCOPED_TRACE(c.what);
        VorbisMemoryStream stream(c.data->data(), static_cast<int64_t>(c.data->size()));
        stream.Open();
        if (stream.GetState() == Stream_Decoding) {
            // One second fills about 11 chunks of 16,384 bytes, so 100 rounds are ample, and the
            // bound keeps a stream that never ends from hanging the test.
            for (int round = 0; round < 100 && stream.GetState() == Stream_Decoding; ++round) {
                TestChunk chunk(16384);
                stream.Decode(&chunk.chunk);
            }
        }
        EXPECT_TRUE(stream.GetState() == Stream_Ended || stream.GetState() == Stream_Failed);
        if (stream.GetState() == Stream_Failed) {
            EXPECT_FALSE(stream.GetError().empty());
        }
        stream.Close();
        StreamChunk* decoded = Vorbis_DecodeMemory(c.data->data(), static_cast<int64_t>(c.data->size()));
        // decoded may be null here, since a damaged stream can be refused as a whole, and it is
        // passed on without a check.
        Vorbis_FreeDecoded(decoded);
        for (const QxALLogLine& line : QxALRecordingHost::TakeLines()) {
            EXPECT_TRUE(line.level == QxALLog_Error || line.level == QxALLog_Warning) << line.text;
        }
    }
}

TEST_F(CompressedAudioStreamTest, AFileStreamReadsThroughTheHostAndAMissingFileGivesTheOpenFailure) {
    TempDir dir;
    const std::string path = dir.File("tone.ogg");
    WriteWholeFile(path, std::string(OneSecond().begin(), OneSecond().end()));

    VorbisFileStream stream(path.c_str());
    stream.Open();
    ASSERT_EQ(stream.GetState(), Stream_Decoding) << stream.GetError();
    // Exactly the size of the decoded second, so the comparison below covers the whole buffer.
    TestChunk all(44100 * 4);
    stream.Decode(&all.chunk);
    std::vector<int16_t> samples(all.Samples(), all.Samples() + 44100 * 2);
    EXPECT_EQ(samples, ReferenceDecode(OneSecond()));
    stream.Close();

    StreamInfo info;
    ASSERT_TRUE(Vorbis_GetInfoFromFile(path.c_str(), &info));
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.sampleRate, 44100);
    EXPECT_DOUBLE_EQ(info.duration, 1.0);

    const std::string missing = dir.File("missing.ogg");
    VorbisFileStream absent(missing.c_str());
    absent.Open();
    EXPECT_EQ(absent.GetState(), Stream_Failed);
    EXPECT_EQ(absent.GetError(), "Failed to open file stream");
    EXPECT_FALSE(Vorbis_GetInfoFromFile(missing.c_str(), &info));
    // One line in all for the stream and the information call that failed above. The logged text
    // has a prefix and a line end that GetError() does not.
    EXPECT_EQ(QxALRecordingHost::TakeLines(),
              (std::vector<QxALLogLine>{{QxALLog_Error, "Error: Failed to open file stream\n"}}));

    // A file that opens but is not Ogg Vorbis: the host closes it again and the decoder's text is given.
    const std::string text = dir.File("text.ogg");
    WriteWholeFile(text, std::string(3000, 'x'));
    VorbisFileStream wrong(text.c_str());
    wrong.Open();
    EXPECT_EQ(wrong.GetState(), Stream_Failed);
    EXPECT_FALSE(Vorbis_GetInfoFromFile(text.c_str(), &info));
    std::vector<QxALLogLine> lines = QxALRecordingHost::TakeLines();
    ASSERT_EQ(lines.size(), 1u);
    // When the decoder gave the reason, its text follows a colon. It brings its own line end, so
    // none is added.
    EXPECT_EQ(lines[0].text, "Error: Failed to open file stream: " + wrong.GetError());
}

TEST_F(CompressedAudioStreamTest, EveryDecoderCodeHasItsText) {
    EXPECT_STREQ(VorbisStream_ErrorText(-1), "The call returned a 'false' status.\n");
    EXPECT_STREQ(VorbisStream_ErrorText(-132), "Bitstream/page/packet is not Vorbis data.\n");
    EXPECT_STREQ(VorbisStream_ErrorText(-138), "Bitstream is not seekable.\n");
    // Values around the known codes: 0 and 5 are not negative, -4 and -127 are the edges of the
    // gap between -3 and -128, and -139 is one past the last.
    for (int code : {0, -4, -127, -139, 5})
        EXPECT_STREQ(VorbisStream_ErrorText(code), "Unknown error code.\n");
    for (int code : {-2, -3, -128, -129, -130, -131, -133, -134, -135, -136, -137}) {
        EXPECT_STRNE(VorbisStream_ErrorText(code), "Unknown error code.\n") << code;
    }
}

// Needs no host or stream, as the function only calculates. A size is frames x channels x 2 bytes
// and must stay below 2^31: 536,870,912 stereo frames make exactly 2^31 and are refused, one fewer
// gives 2,147,483,644. With 255 channels a frame takes 510 bytes, so 4,210,752 frames fit and the
// next does not. Zero frames and channel counts of zero or less are refused too.
TEST(VorbisDecodedSizeTest, AWholeDecodeIsSizedInSixtyFourBitsAndRefusedPastTwoGibibytes) {
    struct Case {
        int channels;
        int64_t frames;
        bool fits;
        uint32_t bytes;
    };
    const Case cases[] = {
        {2, 44100, true, 176400},
        {2, 536870911, true, 2147483644u}, // the most stereo frames below 2^31 bytes
        {2, 536870912, false, 0},
        {1, 1073741823, true, 2147483646u},
        {1, 1073741824, false, 0},
        {255, 4210752, true, 2147483520u},
        {255, 4210753, false, 0},
        {2, int64_t{1} << 62, false, 0}, // 2^62 x 4 wraps a 64-bit product
        {2, INT64_MAX, false, 0},
        {2, 0, false, 0},
        {0, 100, false, 0},
        {-2, 100, false, 0},
    };
    for (const Case& c : cases) {
        // The preset 7 differs from every expected size, so a success that leaves bytes unwritten
        // shows up. After a refusal the value is not looked at.
        uint32_t bytes = 7;
        EXPECT_EQ(Vorbis_DecodedSize(c.channels, c.frames, &bytes), c.fits)
            << c.channels << " x " << c.frames;
        if (c.fits) {
            EXPECT_EQ(bytes, c.bytes);
        }
    }
}
