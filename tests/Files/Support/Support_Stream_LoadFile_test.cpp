/*
 * Checks which file Stream_LoadFile picks and what the stream holds afterwards. The fixture builds
 * a save area and a bundle directory inside one temporary directory; the tests put files into
 * either and load them by bare name. A load replaces what the stream held, and a failed one leaves
 * it without data. Project name, game directory and cached paths are process-wide, so TearDown
 * resets them for the tests that follow.
 */
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "Files/Runner/ProjectName.h"
#include "Files/Support/Support_Stream.h"
#include "Platform/PlatformPaths.h"
#include "support/CaptureStdout.h"
#include "support/TempHome.h"

namespace {

// A save area under a fresh HOME and a bundle directory, both inside one temporary directory.
class StreamLoadFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        Game_SetProjectName("StreamDemo");
        // Cached paths are dropped after the name is set and before the save directory is asked
        // for, so that it is worked out anew.
        Platform_ForgetPaths();
        m_bundle = m_dir.File("bundle") + "/";
        std::string mk = "mkdir -p '" + m_bundle + "'";
        ASSERT_EQ(system(mk.c_str()), 0);
        Platform_SetGameDirectory(m_bundle.c_str());
        CaptureStdout quiet;
        m_save = Platform_GetSaveDirectory();
    }
    void TearDown() override {
        Platform_SetGameDirectory(nullptr);
        Game_SetProjectName(nullptr);
        Platform_ForgetPaths();
    }
    static void Write(const std::string& path, const std::string& bytes) {
        FILE* f = fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr) << path;
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }

    TempHome m_dir; // HOME while the test runs
    std::string m_bundle;
    std::string m_save;
};

TEST_F(StreamLoadFileTest, SaveAreaFirstThenBundleWithTheSkipDropped) {
    Write(m_bundle + "both.bin", "BUNDLE-DATA");
    Write(m_save + "both.bin", "HEADsave-data");
    Write(m_bundle + "only.bin", "xxbundle");

    Stream s;
    Stream_Init(&s, 0);
    // The skip of 4 removes "HEAD" from the save copy. Had the bundle copy been chosen, "LE-DATA"
    // would be left.
    ASSERT_TRUE(Stream_LoadFile(&s, "both.bin", 4));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(s.data), size_t(s.size)), "save-data");
    EXPECT_EQ(s.position, 0);

    ASSERT_TRUE(Stream_LoadFile(&s, "only.bin", 2)) << "the old data is replaced";
    EXPECT_EQ(std::string(reinterpret_cast<char*>(s.data), size_t(s.size)), "bundle");
    Stream_Free(&s);
}

TEST_F(StreamLoadFileTest, MissingOrTooShortFilesLeaveNoData) {
    Write(m_save + "short.bin", "abc");
    Stream s;
    // The stream starts out with 16 bytes, so the failed load has something to discard.
    Stream_Init(&s, 16);
    EXPECT_FALSE(Stream_LoadFile(&s, "absent.bin", 0));
    EXPECT_EQ(s.data, nullptr);
    EXPECT_EQ(s.size, 0);
    // Skipping all three bytes leaves nothing to load, which counts as a failure just like
    // skipping past the end.
    EXPECT_FALSE(Stream_LoadFile(&s, "short.bin", 3));
    EXPECT_EQ(s.data, nullptr);
    EXPECT_FALSE(Stream_LoadFile(&s, "short.bin", 100));
    EXPECT_EQ(s.data, nullptr);

    uint8_t foreign[4] = {1, 2, 3, 4};
    Stream_Wrap(&s, foreign, 4);
    ASSERT_TRUE(Stream_LoadFile(&s, "short.bin", 0)) << "a borrowed view is dropped, not freed";
    EXPECT_FALSE(s.borrowed);
    EXPECT_EQ(foreign[0], 1);
    Stream_Free(&s);
}

} // namespace
