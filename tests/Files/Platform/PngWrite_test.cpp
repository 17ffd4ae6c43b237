/*
 * Writes pixels through the two PNG writers, one taking a bitmap and one raw RGBA rows, and checks
 * the result with libpng's own reader. Each test gets a save area under a temporary home; the
 * files are read back from there as bytes and decoded, so the writers are not judged by the
 * project's decoder. Standard output is captured around the writes because the exact text printed,
 * or its absence, is part of what is checked. The fixture resets the project name, the cached
 * paths and the sandbox switch after each test.
 */
#include <png.h>
#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Graphics_API/PNG_Main.h"
#include "Files/IO/LoadSave.h"
#include "Files/Platform/TBitmap.h"
#include "Files/Runner/ProjectName.h"
#include "Platform/MemoryManager.h"
#include "Platform/PlatformPaths.h"
#include "support/CaptureStdout.h"
#include "support/PngWriter.h"
#include "support/TempHome.h"

namespace {

// The save area under a fresh HOME.
class PngWriteTest : public ::testing::Test {
protected:
    void SetUp() override {
        Game_SetProjectName("Shots");
        Platform_ForgetPaths();
        CaptureStdout quiet; // the first reads print the executable and the save prefix
        // Both directories are asked for while quiet is alive, so their one-time lines cannot turn
        // up in a later capture that expects an exact text. The name is set and the old paths are
        // forgotten first, so that this call works the path out anew.
        m_save = Platform_GetSaveDirectory();
        Platform_GetProgramDirectory();
    }
    void TearDown() override {
        // Reset here rather than in the test that sets it, so it is undone even when an assertion
        // ends that test early.
        g_SandboxDisabled = false;
        Game_SetProjectName(nullptr);
        Platform_ForgetPaths();
    }

    // An empty string stands for a missing file as well as an empty one. The buffer belongs to the
    // caller and is freed once it is copied.
    std::string ReadSaved(const char* name) {
        int32_t size = 0;
        uint8_t* data = LoadSave_ReadSaveFile(name, &size);
        if (data == nullptr) return std::string();
        std::string out(reinterpret_cast<const char*>(data), static_cast<size_t>(size));
        QX_FREE(data);
        return out;
    }

    // Members are destroyed after TearDown has run, so the temporary home still exists while the
    // paths are being forgotten.
    TempHome m_home;
    std::string m_save;
};

// libpng's own reading of a PNG: width, height, colour type and the rows' bytes.
struct LibpngImage {
    // These defaults are what a failed read returns, and they match no real image.
    uint32_t width = 0, height = 0;
    int colourType = -1, bitDepth = 0;
    std::vector<uint8_t> rows;
};

LibpngImage ReadWithLibpng(const std::string& file) {
    LibpngImage out;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) return out;
    out.width = image.width;
    out.height = image.height;
    // Both format checks must come before image.format is overwritten below: until then it
    // describes the file, afterwards the output asked for. 6 is PNG's colour type for RGB with
    // alpha.
    out.colourType = (image.format & PNG_FORMAT_FLAG_ALPHA) && (image.format & PNG_FORMAT_FLAG_COLOR) ? 6 : -1;
    out.bitDepth = (image.format & PNG_FORMAT_FLAG_LINEAR) ? 16 : 8;
    image.format = PNG_FORMAT_RGBA;
    out.rows.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.rows.data(), 0, nullptr)) out.rows.clear();
    return out;
}

// 37 is odd, so any 256 bytes in a block differ from each other, and i >> 8 shifts each further
// block by one. Swapped channels or misplaced rows therefore change the data.
std::vector<uint8_t> Pattern(int w, int h) {
    std::vector<uint8_t> p(static_cast<size_t>(w) * h * 4);
    for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>(i * 37 + (i >> 8));
    return p;
}

} // namespace

// Decoded pixels written by the stream writer read back byte for byte through libpng.
TEST_F(PngWriteTest, StreamWriterRoundTripsDecodedPixels) {
    std::vector<uint8_t> rgba = Pattern(37, 11);
    std::string source = EncodePNG_RGBA(37, 11, rgba);
    int32_t w = 0, h = 0;
    PngDecoder decoder;
    const uint8_t* decoded = DecodePNGWith(&decoder, source.data(), source.size(), &w, &h, false);
    ASSERT_NE(decoded, nullptr);
    CaptureStdout capture;
    // The name has capitals and two folders, and is read back in lower case below: the writer has
    // to create the folders and store the lowered name.
    EXPECT_TRUE(write_png_file_stream("Shots/Deep/One.png", decoded, w, h));
    EXPECT_EQ(capture.Finish(), "");
    // Released only after the writer has read the pixels, which came from this decoder.
    PngDecoder_Release(&decoder, true);
    std::string written = ReadSaved("shots/deep/one.png");
    ASSERT_FALSE(written.empty());
    LibpngImage back = ReadWithLibpng(written);
    EXPECT_EQ(back.width, 37u);
    EXPECT_EQ(back.height, 11u);
    EXPECT_EQ(back.colourType, 6);
    EXPECT_EQ(back.bitDepth, 8);
    EXPECT_EQ(back.rows, rgba);
}

// The file writer writes a CBitmap32's bytes as they lie in memory.
TEST_F(PngWriteTest, FileWriterWritesTheBitmapsBytes) {
    CBitmap32 bitmap;
    bitmap.InitSolid(3, 2, 0x332211);
    // The last of the 3 x 2 pixels gets four different bytes and an alpha of its own, so a change
    // of channel order or a forced alpha would show.
    bitmap.pixels[5] = 0x80405060;
    CaptureStdout capture;
    EXPECT_TRUE(write_png_file(&bitmap, "Frame.png"));
    EXPECT_EQ(capture.Finish(), "");
    LibpngImage back = ReadWithLibpng(ReadSaved("frame.png"));
    ASSERT_EQ(back.rows.size(), 24u);
    std::vector<uint8_t> want(reinterpret_cast<const uint8_t*>(bitmap.pixels),
                              reinterpret_cast<const uint8_t*>(bitmap.pixels) + 24);
    EXPECT_EQ(back.rows, want);
}

TEST_F(PngWriteTest, FailuresPrintTheirLineAndReturnFalse) {
    CBitmap32 invalid;
    CBitmap32 good;
    good.InitSolid(2, 2, 0);
    std::vector<uint8_t> pixels = Pattern(2, 2);
    // One name of 2100 characters is beyond what file systems accept, so the open itself fails.
    std::string tooLong(2100, 'a');
    struct Case {
        const char* name;
        std::function<bool()> write;
        std::string printed;
    };
    const Case cases[] = {
        {"file writer: cannot open", [&] { return write_png_file(&good, tooLong.c_str()); },
         "[write_png_file] File " + tooLong + " could not be opened for writing\n"},
        {"file writer: a null name", [&] { return write_png_file(&good, nullptr); },
         "[write_png_file] File  could not be opened for writing\n"},
        {"file writer: invalid bitmap", [&] { return write_png_file(&invalid, "bad.png"); },
         "[write_png_file] Error during writing header\n"},
        {"stream writer: cannot open", [&] { return write_png_file_stream(tooLong.c_str(), pixels.data(), 2, 2); },
         ""},
        {"stream writer: zero width", [&] { return write_png_file_stream("zero.png", pixels.data(), 0, 2); },
         "[write_png_file] Error during writing header\n"},
        {"stream writer: no pixels", [&] { return write_png_file_stream("none.png", nullptr, 2, 2); },
         "[write_png_file] Error during writing header\n"},
    };
    // The stream writer stays silent when it cannot open the file, while its later errors print
    // the same line as the file writer's.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureStdout capture;
        EXPECT_FALSE(c.write());
        EXPECT_EQ(capture.Finish(), c.printed);
    }
    EXPECT_EQ(ReadSaved("zero.png"), "");
}

// A device that takes no bytes fails the rows (libpng's writes fail once its buffer is flushed);
// the structures and the file are released all the same (AddressSanitizer checks).
TEST_F(PngWriteTest, AWriteErrorInTheRowsIsReported) {
    struct stat info {};
    ASSERT_EQ(stat("/dev/full", &info), 0) << "the test needs /dev/full";
    // The device lies outside the save area, so its absolute path is reached only with the sandbox
    // off.
    g_SandboxDisabled = true;
    CBitmap32 big;
    big.InitSolid(512, 512, 0);
    // The product wraps modulo 2^32 and gives noise that barely compresses. A solid image would
    // shrink so far that the failure might not appear while the rows are being written.
    for (int i = 0; i < 512 * 512; ++i) big.pixels[i] = static_cast<uint32_t>(i * 2654435761u);
    CaptureStdout capture;
    EXPECT_FALSE(write_png_file(&big, "/dev/full"));
    std::string printed = capture.Finish();
    EXPECT_EQ(printed, "[write_png_file] Error during writing bytes\n");
}
