/*
 * Opening with an error code makes a directory that cannot be opened yield an empty vector instead
 * of an exception.
 */
#include "support/DirectoryEntries.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

std::vector<std::string> FileNamesIn(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(dir, error))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}
