/*
 * Has Python's zipfile write, list and test zip archives, each time in a child process that runs a
 * script held here or the module's own command line. To write, the members become a JSON
 * description in a temporary file: names as JSON strings, contents and comment as hex so that
 * arbitrary bytes survive. Listing prints entry lines in the form PyZip_Line builds, so a test can
 * compare the two as text.
 */
#include "support/PyZip.h"

#include <gtest/gtest.h>

#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace {

std::string JsonText(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", static_cast<unsigned char>(c));
            out += esc;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// A folder's attributes hold the Unix mode in the upper 16 bits and the DOS directory flag below.
// Zip times have two-second steps, so the even second reads back unchanged. The comment must be
// set inside the with block, because closing the archive writes it.
constexpr const char kWriter[] = R"PY(
import json, sys, zipfile
archive = json.load(open(sys.argv[1]))
with zipfile.ZipFile(archive["path"], "w") as z:
    for m in archive["members"]:
        info = zipfile.ZipInfo(m["name"], date_time=(2020, 1, 2, 3, 4, 6))
        info.compress_type = zipfile.ZIP_DEFLATED if m["deflate"] else zipfile.ZIP_STORED
        if m["name"].endswith("/"):
            info.external_attr = (0o40755 << 16) | 0x10
        z.writestr(info, bytes.fromhex(m["hex"]))
    z.comment = bytes.fromhex(archive["comment"])
)PY";

// z.read checks the entry's CRC and raises on a mismatch, so a damaged entry ends the script and
// PyZip_Describe returns the error text.
constexpr const char kReader[] = R"PY(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    for i in z.infolist():
        t = "%d-%d-%d %d:%d:%d" % i.date_time
        print("%s|%d|%d|%d|%s|%s" % (i.filename, i.compress_type, i.extract_version, i.flag_bits, t,
                                     z.read(i).hex()))
    print("comment|" + z.comment.decode("latin-1"))
    print("test|" + (z.testzip() or "OK"))
)PY";

} // namespace

std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // The unsigned type keeps both indexes within 0 to 15 for bytes from 0x80 up: 0xaf gives a,
    // then f.
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

bool PyZip_Write(const std::string& path, const std::vector<PyZipMember>& members, const std::string& comment) {
    std::string archive = "{\"path\":" + JsonText(path) + ",\"comment\":\"" + Hex(comment) + "\",\"members\":[";
    for (size_t i = 0; i < members.size(); ++i) {
        if (i > 0) archive += ",";
        archive += "{\"name\":" + JsonText(members[i].name) + ",\"hex\":\"" + Hex(members[i].data) +
                "\",\"deflate\":" + (members[i].deflate ? "true" : "false") + "}";
    }
    archive += "]}";
    TempDir dir; // the description goes in a file: a long one would not fit an argument
    WriteWholeFile(dir.File("archive.json"), archive);
    const ChildRun run = RunChild({.argv = {TestPython(), "-c", kWriter, dir.File("archive.json")}});
    // Does not end the test, so the caller still receives false and can stop by itself.
    EXPECT_EQ(run.status, 0) << run.err;
    return run.status == 0;
}

std::string PyZip_Bytes(const std::vector<PyZipMember>& members, const std::string& comment) {
    TempDir dir;
    const std::string path = dir.File("made.zip");
    // The test failure is already recorded by then; the caller sees an empty string.
    if (!PyZip_Write(path, members, comment)) return std::string();
    return ReadWholeFile(path);
}

std::string PyZip_Describe(const std::string& path) {
    const ChildRun run = RunChild({.argv = {TestPython(), "-c", kReader, path}});
    // A failed run is no test failure here, so a test can also expect an archive to be unreadable.
    return run.status == 0 ? run.out : "python failed: " + run.err;
}

// The time must be written as the script prints it, without leading zeros: "2020-1-2 3:4:6".
std::string PyZip_Line(const std::string& name, int compressType, int versionNeeded, int flagBits,
                       const std::string& when, const std::string& data) {
    return name + "|" + std::to_string(compressType) + "|" + std::to_string(versionNeeded) + "|" +
           std::to_string(flagBits) + "|" + when + "|" + Hex(data) + "\n";
}

bool PyZip_TestPasses(const std::string& path) {
    const ChildRun run = RunChild({.argv = {TestPython(), "-m", "zipfile", "-t", path}});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    return run.status == 0;
}
