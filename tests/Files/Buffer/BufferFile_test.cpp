// Buffers saved into the save area and loaded from the save area or the bundle, under a fresh HOME
// and a temporary bundle directory.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Buffer/Buffer.h"
#include "Files/IO/Buffer_File.h"
#include "Files/Code/IBuffer.h"
#include "Files/IO/LoadSave.h"
#include "Files/Runner/ProjectName.h"
#include "Platform/PlatformPaths.h"
#include "support/CaptureStdout.h"
#include "support/TempDir.h"
#include "support/TempHome.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Gives each test its own home and bundle directories. The two temporary directories are members,
// so they exist before SetUp runs and outlive TearDown, which resets the process-wide project name
// and paths so that the next test does not inherit them.
class BufferFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        Game_SetProjectName("Demo");
        Platform_ForgetPaths();
        m_bundleDir = m_bundle.Path() + "/";
        Platform_SetGameDirectory(m_bundleDir.c_str());
        CaptureStdout quiet; // the first reads print the executable and the save prefix
        // Asked for last, once the project name and game directory are in place.
        m_save = Platform_GetSaveDirectory();
    }
    void TearDown() override {
        Platform_SetGameDirectory(nullptr);
        Game_SetProjectName(nullptr);
        Platform_ForgetPaths();
    }

    // The name is joined without a separator, so m_save has to end in one already.
    std::string SavedFile(const std::string& name) const { return ReadWholeFile(m_save + name); }

    // Builds a buffer whose capacity equals the text length. The bytes go straight into the block,
    // past the buffer's own writes, so the used size has to be set by hand.
    static std::unique_ptr<IBuffer> Holding(const std::string& text, int32_t type = BUFFER_FIXED) {
        std::unique_ptr<IBuffer> buffer(Buffer_New(int32_t(text.size()), type, 1));
        for (size_t i = 0; i < text.size(); ++i) buffer->m_pData[i] = uint8_t(text[i]);
        buffer->m_usedSize = int32_t(text.size());
        return buffer;
    }
    // Covers the capacity rather than the used bytes, so zeros that a load leaves around its data
    // show up in the comparison.
    static std::string Content(const IBuffer& b) { return std::string(b.m_pData, b.m_pData + b.m_size); }

    TempHome m_home;
    TempDir m_bundle;
    std::string m_bundleDir;
    std::string m_save;
};

TEST_F(BufferFileTest, SaveWritesTheUsedRange) {
    auto buffer = Holding("0123456789", BUFFER_GROW);
    buffer->Resize(32); // capacity beyond the used bytes is never written
    struct Case {
        int32_t offset, size;
        std::string written;
    };
    // The range is clamped to the ten used bytes: size 100 from offset 5 leaves five, offset -3
    // becomes 0 with the size still 2, and offset 40 becomes 9, the last used byte. With
    // INT32_MAX, a plain int32 sum of offset and size would overflow.
    const Case cases[] = {
        {5, 100, "56789"}, {0, -1, "0123456789"}, {-3, 2, "01"}, {40, 1, "9"}, {2, INT32_MAX, "23456789"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(Buffer_Save(buffer.get(), "out.bin", c.offset, c.size)) << c.offset;
        EXPECT_EQ(SavedFile("out.bin"), c.written) << c.offset << "," << c.size;
    }
    auto empty = Holding("");
    // Saving no bytes still succeeds, and the mixed-case name is read back under its lower-case
    // path.
    ASSERT_TRUE(Buffer_Save(empty.get(), "Sub/Empty.BIN", 0, -1));
    EXPECT_EQ(SavedFile("sub/empty.bin"), "");
}

TEST_F(BufferFileTest, LoadFillsByTheBufferType) {
    ASSERT_TRUE(LoadSave_WriteSaveFile("ten.bin", "abcdefghij", 10));
    struct Case {
        const char* what;
        int32_t size, type;
        int32_t sourceOffset, count, destinationOffset;
        std::string content;
        int32_t used;
    };
    // A grow buffer loading ten bytes at offset 3 ends at 13, with zeros in front. The partial
    // load puts source bytes 2 to 4 at 1 to 3, so the used size is 4. In the wrap case six bytes
    // start at offset 2 of 4: a and b are written first, then c and d at 0 and 1, and finally e
    // and f replace a and b.
    const Case cases[] = {
        {"fixed takes what fits", 4, BUFFER_FIXED, 0, -1, 0, "abcd", 4},
        {"grow grows to the file", 2, BUFFER_GROW, 0, -1, 0, "abcdefghij", 10},
        {"grow at an offset", 0, BUFFER_GROW, 0, -1, 3, std::string(3, '\0') + "abcdefghij", 13},
        {"partial", 6, BUFFER_FIXED, 2, 3, 1, std::string("\0cde\0\0", 6), 4},
        {"wrap takes it around", 4, BUFFER_WRAP, 0, 6, 2, "cdef", 4},
        {"a fixed buffer of size 0 stays empty", 0, BUFFER_FIXED, 0, -1, 0, "", 0},
    };
    for (const Case& c : cases) {
        std::unique_ptr<IBuffer> buffer(Buffer_New(c.size, c.type, 1));
        EXPECT_TRUE(Buffer_Load(buffer.get(), "ten.bin", c.sourceOffset, c.count, c.destinationOffset)) << c.what;
        EXPECT_EQ(Content(*buffer), c.content) << c.what;
        EXPECT_EQ(buffer->m_usedSize, c.used) << c.what;
    }
}

TEST_F(BufferFileTest, LoadPrefersTheSaveAreaThenTheBundle) {
    WriteWholeFile(m_bundleDir + "both.bin", "bundle");
    WriteWholeFile(m_bundleDir + "only.bin", "bundled");
    // The two files of the same name differ in content, so the loaded bytes tell which one was
    // read.
    ASSERT_TRUE(LoadSave_WriteSaveFile("both.bin", "saved", 5));
    std::unique_ptr<IBuffer> both(Buffer_New(0, BUFFER_GROW, 1));
    ASSERT_TRUE(Buffer_Load(both.get(), "both.bin", 0, -1, 0));
    EXPECT_EQ(Content(*both), "saved");
    std::unique_ptr<IBuffer> only(Buffer_New(0, BUFFER_GROW, 1));
    ASSERT_TRUE(Buffer_Load(only.get(), "only.bin", 0, -1, 0));
    EXPECT_EQ(Content(*only), "bundled");
}

TEST_F(BufferFileTest, RefusedNamesLeaveTheBufferUntouched) {
    const char* names[] = {"http://example.invalid/x.bin", "https://example.invalid/x.bin", "missing.bin", nullptr};
    for (const char* name : names) {
        auto buffer = Holding("keep");
        // A position other than 0 makes a reset by a failed load visible.
        buffer->m_position = 2;
        EXPECT_FALSE(Buffer_Load(buffer.get(), name, 0, -1, 0)) << (name ? name : "null");
        EXPECT_EQ(Content(*buffer), "keep");
        EXPECT_EQ(buffer->m_usedSize, 4);
        EXPECT_EQ(buffer->m_position, 2);
    }
    EXPECT_FALSE(Buffer_Save(nullptr, "x.bin", 0, -1));
}

} // namespace
