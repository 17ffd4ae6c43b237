// The replay program of a fuzz target in the builds without libFuzzer: linked with one target's
// source, it feeds each file named on the command line (a folder: each regular file directly in it,
// by name) through the target's entry functions, as libFuzzer replays files it is given:
//   <target>_replay <file or folder>...
// It names each input before feeding it, so that a finding (an abort, a sanitizer report) says which
// file it was, and ends with the count of inputs replayed. Exit status 2: an argument could not be
// read (a missing folder is an error, not an empty replay).
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/FuzzEntry.h"

namespace {

// The regular files directly in a folder, by name; false when it cannot be opened.
bool FilesIn(const std::string& folder, std::vector<std::string>* files) {
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return false;
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir)) {
        const std::string path = folder + "/" + entry->d_name;
        struct stat info;
        if (entry->d_name[0] != '.' && stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode))
            names.push_back(path);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    files->insert(files->end(), names.begin(), names.end());
    return true;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> inputs;
    for (int i = 1; i < argc; ++i) {
        struct stat info;
        if (stat(argv[i], &info) != 0) {
            std::fprintf(stderr, "replay: cannot read %s\n", argv[i]);
            return 2;
        }
        if (S_ISDIR(info.st_mode)) {
            if (!FilesIn(argv[i], &inputs)) {
                std::fprintf(stderr, "replay: cannot list %s\n", argv[i]);
                return 2;
            }
        } else {
            inputs.push_back(argv[i]);
        }
    }
    LLVMFuzzerInitialize(&argc, &argv);
    for (const std::string& input : inputs) {
        std::ifstream file(input, std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(file)),
                                      std::istreambuf_iterator<char>());
        if (!file.good() && !file.eof()) {
            std::fprintf(stderr, "replay: cannot read %s\n", input.c_str());
            return 2;
        }
        std::fprintf(stderr, "replay: %s (%zu bytes)\n", input.c_str(), bytes.size());
        std::fflush(stderr);
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    std::fprintf(stderr, "replay: %zu inputs replayed\n", inputs.size());
    return 0;
}
