/*
 * Builds the paths of the fuzz inputs from the test source directory and lists the files in such a
 * folder. The directory comes from QX_TEST_SOURCE_DIR, or is tests below the working directory
 * when that is unset.
 */
#include "support/FuzzFolders.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace {

std::string TestSourceDirectory() {
    const char* tests = std::getenv("QX_TEST_SOURCE_DIR");
    return tests != nullptr ? tests : "tests";
}

std::string Joined(const std::string& folder, const std::string& sub) {
    return sub.empty() ? folder : folder + "/" + sub;
}

} // namespace

std::string FuzzSeedFolder(const std::string& sub) {
    return Joined(TestSourceDirectory() + "/../tools/fuzz/seeds", sub);
}

std::string FuzzRegressionFolder(const std::string& target) {
    return Joined(TestSourceDirectory() + "/fuzz_regressions", target);
}

std::vector<std::string> FuzzInputFiles(const std::string& folder, const std::string& suffix) {
    std::vector<std::string> files;
    // With an error code, a folder that cannot be opened gives an end iterator instead of an
    // exception.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (!entry.is_regular_file() || name[0] == '.' || name == "README") continue;
        if (name.size() < suffix.size() ||
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        files.push_back(entry.path().string());
    }
    // Directory order is unspecified; sorting makes replays repeatable.
    std::sort(files.begin(), files.end());
    return files;
}
