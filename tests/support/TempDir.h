// A fresh directory under /tmp, removed with its contents when the object goes.
#pragma once

#include <string>

class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& Path() const { return m_path; }
    // Path() + "/" + name.
    std::string File(const std::string& name) const;

    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

private:
    std::string m_path;
};

// Whole contents of a file; "" when it cannot be read.
std::string ReadWholeFile(const std::string& path);
// Replaces the file's contents.
void WriteWholeFile(const std::string& path, const std::string& contents);
