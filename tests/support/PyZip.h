// Zip archives made and checked by python3's zipfile, an independent reader and writer for the
// archive tests. Each call runs python3 as a child process; a failed run fails the calling test.
#pragma once

#include <string>
#include <vector>

struct PyZipMember {
    std::string name;
    std::string data;
    bool deflate = true;
};

// Writes an archive of the members (in order, dated 2020-01-02 03:04:06) with the comment at path.
// Names ending in '/' are written as folders. False (with a test failure) when python fails.
bool PyZip_Write(const std::string& path, const std::vector<PyZipMember>& members, const std::string& comment = "");
// The archive's bytes, made as PyZip_Write makes them in a temporary folder.
std::string PyZip_Bytes(const std::vector<PyZipMember>& members, const std::string& comment = "");

// What python reads back from an archive: one line per entry,
// "name|compress type|version needed|flag bits|Y-M-D h:m:s|data as hex", then "comment|<text>" and
// "test|<first bad name or OK>". The run's error text instead when python cannot read it.
std::string PyZip_Describe(const std::string& path);
// The line Describe gives for one entry.
std::string PyZip_Line(const std::string& name, int compressType, int versionNeeded, int flagBits,
                       const std::string& when, const std::string& data);
// `python3 -m zipfile -t path`: true when it passes.
bool PyZip_TestPasses(const std::string& path);

// Bytes as lowercase hex.
std::string Hex(const std::string& bytes);
