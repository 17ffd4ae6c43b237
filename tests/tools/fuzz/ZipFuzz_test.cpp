// The zip fuzz target's inputs through its own input step: its seeds (small python-made archives) open
// and rewrite whole, and its kept findings (tests/fuzz_regressions/zip/) run to an end; the
// AddressSanitizer build checks that nothing reads or leaks what it should not.
#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Buffer/Buffer_Table.h"
#include "fuzz/ZipFuzzInput.h"
#include "support/FuzzFolders.h"
#include "support/TempDir.h"

namespace {

std::string FuzzFolder(const char* kind) {
    const char* tests = std::getenv("QX_TEST_SOURCE_DIR");
    return std::string(tests != nullptr ? tests : "tests") + "/../tools/fuzz/" + kind;
}

std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.') names.push_back(folder + "/" + entry->d_name);
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

ZipFuzzResult RunFile(const std::string& path) {
    const std::string bytes = ReadWholeFile(path);
    return ZipFuzz_OneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

TEST(ZipFuzzInputs, EverySeedOpensAndRewritesWhole) {
    const std::vector<std::string> seeds = FilesIn(FuzzFolder("seeds/zip"));
    ASSERT_GE(seeds.size(), 4u);
    for (const std::string& seed : seeds) {
        const ZipFuzzResult r = RunFile(seed);
        EXPECT_TRUE(r.opened) << seed;
        EXPECT_TRUE(r.rewritten) << seed;
    }
    EXPECT_EQ(Buffer_CountLive(nullptr, nullptr), 0);
}

TEST(ZipFuzzInputs, EveryKeptFindingRunsToAnEnd) {
    for (const std::string& finding : FilesIn(FuzzRegressionFolder("zip"))) {
        SCOPED_TRACE(finding);
        (void)RunFile(finding);
    }
    // Inputs that are no archive, or whose records lie, end cleanly too.
    for (const std::string& text : {std::string(), std::string("PK\x05\x06", 4), std::string(100, '\xFF')}) {
        const ZipFuzzResult r = ZipFuzz_OneInput(reinterpret_cast<const uint8_t*>(text.data()), text.size());
        EXPECT_EQ(r.opened, text.empty()) << text.size();
    }
    EXPECT_EQ(Buffer_CountLive(nullptr, nullptr), 0);
}

} // namespace
