/*
 * Makes a uniquely named directory, deletes its whole tree on destruction, and reads or writes
 * files as raw bytes.
 */
#include "support/TempDir.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <stdlib.h>

TempDir::TempDir() {
    char pattern[] = "/tmp/qx_test_XXXXXX";
    // mkdtemp replaces the X's in place, so the pattern is a writable array, copied only
    // afterwards.
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("TempDir: mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // A failed removal lands in ec rather than throwing from the destructor.
    std::filesystem::remove_all(m_path, ec);
}

std::string TempDir::File(const std::string& name) const {
    return m_path + "/" + name;
}

std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteWholeFile(const std::string& path, const std::string& contents) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
}
