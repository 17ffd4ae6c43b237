// The zip archive library against python3's zipfile: opening (end-record search, lying records),
// reading entries (stored, deflated, raw, corrupt), changing and writing archives to files and
// buffers, TorrentZip output, and failures that must leave the archive and its file whole.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Buffer/Buffer_Table.h"
#include "Files/Code/IBuffer.h"
#include "Files/Support/Zip.h"
#include "Platform/MemoryManager.h"
#include "support/PyZip.h"
#include "support/TempDir.h"

namespace zip_test {

namespace {

// Zip fields are little-endian. Each byte goes through uint8_t first, because a signed char of
// 0xFF would otherwise widen to 0xFFFFFFFF and spoil the upper bytes.
uint32_t Get32(const std::string& s, size_t at) {
    return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8 | uint32_t(uint8_t(s[at + 2])) << 16 |
           uint32_t(uint8_t(s[at + 3])) << 24;
}
uint16_t Get16(const std::string& s, size_t at) {
    return uint16_t(uint8_t(s[at]) | uint8_t(s[at + 1]) << 8);
}
// Overwrites bytes in place and never grows the string, so both at and at + 1 must already lie
// inside it.
void Put16(std::string& s, size_t at, uint16_t v) {
    s[at] = char(v & 0xFF);
    s[at + 1] = char(v >> 8);
}
void Put32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + size_t(i)] = char((v >> (8 * i)) & 0xFF);
}

// Where the parts of an archive lie.
struct Layout {
    size_t eocd;
    uint32_t cdSize;
    uint32_t cdOffset;
    std::vector<size_t> central; // each central header
    std::vector<size_t> local;   // each local header
};

// Takes the last end-record signature in the bytes, so it suits only archives whose comment holds
// no such signature. The same index in central and local refers to the same entry.
Layout LayoutOf(const std::string& zip) {
    Layout l{};
    l.eocd = zip.rfind(std::string("PK\x05\x06", 4));
    EXPECT_NE(l.eocd, std::string::npos);
    l.cdSize = Get32(zip, l.eocd + 12);
    l.cdOffset = Get32(zip, l.eocd + 16);
    for (size_t at = l.cdOffset; at + 46 <= l.cdOffset + l.cdSize;) {
        l.central.push_back(at);
        l.local.push_back(Get32(zip, at + 42));
        // A central header is 46 fixed bytes followed by the name, extra field and comment, whose
        // lengths sit at 28, 30 and 32. A 7-byte name with neither of the others puts the next
        // header 53 bytes on.
        at += 46 + Get16(zip, at + 28) + Get16(zip, at + 30) + Get16(zip, at + 32);
    }
    return l;
}

// Builds the 22 fixed bytes only. The comment length is merely declared, so the caller has to
// append that many bytes, or deliberately not. The disk numbers stay 0 and both entry counts
// agree.
std::string EndRecord(uint16_t count, uint32_t cdSize, uint32_t cdOffset, uint16_t commentLength) {
    std::string e("PK\x05\x06", 4);
    e.resize(22, '\0');
    Put16(e, 8, count);
    Put16(e, 10, count);
    Put32(e, 12, cdSize);
    Put32(e, 16, cdOffset);
    Put16(e, 20, commentLength);
    return e;
}

// Text of n pseudo-random bytes that deflate well.
std::string Compressible(size_t n) {
    std::string s;
    // The seed is fixed, so two calls with the same n give the same text; tests rely on this when
    // they build the expected data a second time.
    uint32_t x = 12345;
    while (s.size() < n) {
        x = x * 1103515245u + 12345u;
        s += "word" + std::to_string((x >> 16) % 50) + " ";
    }
    // The loop can overshoot by part of a word, so the text is cut to exactly n bytes.
    s.resize(n);
    return s;
}

// Failures come back as text starting with "<", which lets a caller compare the result with the
// expected data and still see the error code when they differ.
std::string ReadAll(ZipArchive* za, const char* name, int32_t flags, int32_t* closeResult = nullptr) {
    ZipFile* zf = Zip_FOpen(za, name, flags);
    if (zf == nullptr) return "<no entry: " + std::to_string(Zip_GetError(za)->zipError) + ">";
    std::string out;
    // The small piece makes larger entries span many reads: 50,000 bytes need at least 50 calls,
    // so state kept between reads is tested too.
    char piece[1000];
    int64_t n = 0;
    while ((n = ZipFile_Read(zf, piece, sizeof piece)) > 0) out.append(piece, size_t(n));
    // The code of a failed read is taken from closing the file, so the close comes before n is
    // looked at.
    const int32_t closed = ZipFile_Close(zf);
    if (closeResult != nullptr) *closeResult = closed;
    if (n < 0) return "<read error " + std::to_string(closed) + ">";
    return out;
}

std::vector<std::string> FolderEntries(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
        closedir(d);
    }
    // readdir promises no order, so the names are sorted to make the comparison stable.
    std::sort(names.begin(), names.end());
    return names;
}

class ZipTest : public ::testing::Test {
protected:
    // Opens bytes written to a file; the error code in m_error.
    ZipArchive* OpenBytes(const std::string& bytes, int32_t flags = 0) {
        WriteWholeFile(m_path, bytes);
        return Zip_Open(m_path.c_str(), flags, &m_error);
    }
    std::vector<std::string> Names(ZipArchive* za) {
        std::vector<std::string> names;
        for (int64_t i = 0; i < Zip_GetEntryCount(za); ++i) names.push_back(Zip_GetName(za, i, 0));
        return names;
    }

    TempDir m_dir;
    // Uses m_dir in its initialiser, so it must stay declared after it: members are initialised in
    // order of declaration.
    std::string m_path = m_dir.File("a.zip");
    // Starts at a value other than 0, so a successful open has to store its own 0 to pass a check.
    int32_t m_error = -1;
};

TEST_F(ZipTest, OpeningFindsTheEndRecordAndRefusesRecordsThatLie) {
    const std::string plain = PyZip_Bytes({{"one.txt", "first"}, {"two.txt", "second", false}});
    // The longest comment a 16-bit length can state. It puts the start of the end record 22 +
    // 65,535 = 65,557 bytes before the end of the file, the furthest a search has to reach.
    const std::string bigComment(65535, 'c');
    const std::string withComment = PyZip_Bytes({{"one.txt", "first"}}, bigComment);
    std::string lyingComment = PyZip_Bytes({{"one.txt", "first"}}, "short");
    // The comment has 5 bytes and the record now claims 6, one more than the file holds.
    Put16(lyingComment, LayoutOf(lyingComment).eocd + 20, 6);

    const Layout l = LayoutOf(plain);
    // Each change is made to a fresh copy, so a case carries only its own lie. In the end record,
    // offset 4 is the disk number, 8 and 10 are the two entry counts, 12 is the directory's size
    // and 16 its offset.
    auto patched = [&](auto change) {
        std::string s = plain;
        change(s);
        return s;
    };
    const struct {
        const char* what;
        std::string bytes;
        int32_t error;          // 0: opens
        int64_t entries;        // when it opens
    } cases[] = {
        {"an empty file", "", 0, 0},
        {"a python archive", plain, 0, 2},
        {"a comment of 65,535 bytes", withComment, 0, 1},
        {"a comment longer than the bytes after it", lyingComment, ZIP_ER_NOZIP, 0},
        {"no end record", plain.substr(0, l.eocd), ZIP_ER_NOZIP, 0},
        {"a second disk", patched([&](std::string& s) { Put16(s, l.eocd + 4, 1); }), ZIP_ER_MULTIDISK, 0},
        {"counts that disagree", patched([&](std::string& s) { Put16(s, l.eocd + 8, 1); }), ZIP_ER_NOZIP, 0},
        {"more entries than the directory holds",
         patched([&](std::string& s) { Put16(s, l.eocd + 8, 9), Put16(s, l.eocd + 10, 9); }), ZIP_ER_NOZIP, 0},
        {"a directory past its end record", patched([&](std::string& s) { Put32(s, l.eocd + 16, l.cdOffset + 40); }),
         ZIP_ER_INCONS, 0},
        {"a directory size past the end record",
         patched([&](std::string& s) { Put32(s, l.eocd + 12, 0xFFFFFFF0u); }), ZIP_ER_INCONS, 0},
        {"an offset of 4 GiB", patched([&](std::string& s) { Put32(s, l.eocd + 16, 0xFFFFFFFFu); }), ZIP_ER_INCONS,
         0},
        {"a name running past the directory", patched([&](std::string& s) { Put16(s, l.central[1] + 28, 60000); }),
         ZIP_ER_NOZIP, 0},
        {"a broken central signature", patched([&](std::string& s) { s[l.central[0] + 2] = 'x'; }), ZIP_ER_NOZIP, 0},
        {"a ZIP64 size marker", patched([&](std::string& s) { Put32(s, l.central[0] + 20, 0xFFFFFFFFu); }),
         ZIP_ER_NOZIP, 0},
        {"a ZIP64 offset marker", patched([&](std::string& s) { Put32(s, l.central[1] + 42, 0xFFFFFFFFu); }),
         ZIP_ER_NOZIP, 0},
        // A count that wrapped past 65,535: the entries are read as far as the directory's bytes go.
        {"a count of 0 over two entries",
         patched([&](std::string& s) { Put16(s, l.eocd + 8, 0), Put16(s, l.eocd + 10, 0); }), 0, 2},
    };
    for (const auto& c : cases) {
        ZipArchive* za = OpenBytes(c.bytes);
        EXPECT_EQ(m_error, c.error) << c.what;
        if (c.error != 0) {
            EXPECT_EQ(za, nullptr) << c.what;
            continue;
        }
        ASSERT_NE(za, nullptr) << c.what;
        EXPECT_EQ(Zip_GetEntryCount(za), c.entries) << c.what;
        EXPECT_EQ(Zip_Close(za), 0) << c.what;
        EXPECT_EQ(ReadWholeFile(m_path), c.bytes) << c.what << ": nothing written";
    }
    ZipArchive* za = OpenBytes(withComment);
    ASSERT_NE(za, nullptr);
    EXPECT_EQ(za->cdir->comment, bigComment);
    Zip_Discard(za);
}

TEST_F(ZipTest, AFalseEndRecordInsideTheCommentLosesToTheRealOne) {
    const std::string entries = PyZip_Bytes({{"one.txt", "first"}, {"two.txt", "second"}});
    const Layout l = LayoutOf(entries);
    const std::string body = entries.substr(0, l.eocd);
    // The length of the first central header alone, so a record with count 1 and this size
    // describes a valid directory that holds just one.txt.
    const uint32_t firstHeader = uint32_t(l.central[1] - l.central[0]);
    std::string garbage("PK\x05\x06", 4);
    // With the 4 signature bytes this makes 22, the size of an end record. The real records below
    // declare a comment of 22 bytes, so whatever follows them is exactly their comment.
    garbage += std::string(18, '\xFF');
    const struct {
        const char* what;
        std::string bytes;
        std::vector<std::string> names;
    } cases[] = {
        {"garbage after the signature", body + EndRecord(2, l.cdSize, l.cdOffset, 22) + garbage,
         {"one.txt", "two.txt"}},
        {"a valid empty directory", body + EndRecord(2, l.cdSize, l.cdOffset, 22) + EndRecord(0, 0, 0, 0),
         {"one.txt", "two.txt"}},
        // Two valid records: the later one wins only when its entries span more of the archive.
        {"a later record spanning less", body + EndRecord(2, l.cdSize, l.cdOffset, 22) +
                                             EndRecord(1, firstHeader, l.cdOffset, 0),
         {"one.txt", "two.txt"}},
        {"a later record spanning more", body + EndRecord(1, firstHeader, l.cdOffset, 22) +
                                             EndRecord(2, l.cdSize, l.cdOffset, 0),
         {"one.txt", "two.txt"}},
        {"a first record spanning more, the later spanning less",
         body + EndRecord(1, firstHeader, l.cdOffset, 22) + EndRecord(1, firstHeader, l.cdOffset, 0), {"one.txt"}},
    };
    for (const auto& c : cases) {
        ZipArchive* za = OpenBytes(c.bytes);
        ASSERT_NE(za, nullptr) << c.what << " error " << m_error;
        EXPECT_EQ(Names(za), c.names) << c.what;
        EXPECT_EQ(ReadAll(za, "one.txt", 0), "first") << c.what;
        Zip_Discard(za);
    }
    // With the consistency check a record's comment must end the file: a shorter one is refused, and
    // the last rejection (a record whose comment runs past the end) gives the error.
    std::string zeroDisks("PK\x05\x06\0\0\0\0", 8);
    // The disk numbers are 0, so this record is not turned away as part of a multi-disk archive;
    // its comment length of 0xFFFF runs past the end of the file.
    zeroDisks += std::string(14, '\xFF');
    // The real record declares 10 comment bytes while 22 follow it. A plain open accepts that, the
    // consistency check does not.
    const std::string shortComment = body + EndRecord(2, l.cdSize, l.cdOffset, 10) + zeroDisks;
    ZipArchive* checked = OpenBytes(shortComment, 0);
    ASSERT_NE(checked, nullptr);
    EXPECT_EQ(Zip_GetEntryCount(checked), 2);
    Zip_Discard(checked);
    EXPECT_EQ(OpenBytes(shortComment, ZIP_CHECKCONS), nullptr);
    EXPECT_EQ(m_error, ZIP_ER_NOZIP);
    // An untouched archive has to pass the same check, or the refusal above would prove nothing.
    checked = OpenBytes(entries, ZIP_CHECKCONS);
    ASSERT_NE(checked, nullptr);
    Zip_Discard(checked);
}

TEST_F(ZipTest, TheConsistencyCheckComparesEachLocalHeaderWithTheDirectory) {
    const std::string zip = PyZip_Bytes({{"one.txt", "first"}, {"two.txt", "second"}});
    const Layout l = LayoutOf(zip);
    // Offsets are within the local header: 8 is the method, 10 the time, 14 the CRC and 30 the
    // first byte of the name. The central directory is left alone, so each change makes the two
    // disagree.
    const struct {
        const char* what;
        size_t at;
        int32_t error;
    } cases[] = {
        {"the method", l.local[1] + 8, ZIP_ER_INCONS},
        {"the time", l.local[0] + 10, ZIP_ER_INCONS},
        {"the CRC", l.local[1] + 14, ZIP_ER_INCONS},
        {"the name", l.local[1] + 30, ZIP_ER_INCONS},
        {"the local signature", l.local[0] + 1, ZIP_ER_NOZIP},
    };
    for (const auto& c : cases) {
        std::string bytes = zip;
        // XOR with a non-zero mask changes the byte whatever it held: the "t" of two.txt, 0x74,
        // becomes 0x55, a "U".
        bytes[c.at] = char(bytes[c.at] ^ 0x21);
        EXPECT_EQ(OpenBytes(bytes, ZIP_CHECKCONS), nullptr) << c.what;
        EXPECT_EQ(m_error, c.error) << c.what;
        ZipArchive* unchecked = OpenBytes(bytes, 0);
        EXPECT_NE(unchecked, nullptr) << c.what << ": opens without the check";
        Zip_Discard(unchecked);
    }
}

TEST_F(ZipTest, OpenFlagsAndLookups) {
    EXPECT_EQ(Zip_Open(nullptr, 0, &m_error), nullptr);
    EXPECT_EQ(m_error, ZIP_ER_INVAL);
    EXPECT_EQ(Zip_Open(m_dir.File("missing.zip").c_str(), 0, &m_error), nullptr);
    EXPECT_EQ(m_error, ZIP_ER_OPEN);
    ZipArchive* fresh = Zip_Open(m_dir.File("missing.zip").c_str(), ZIP_CREATE, &m_error);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(Zip_GetEntryCount(fresh), 0);
    EXPECT_EQ(Zip_Close(fresh), 0);
    EXPECT_NE(access(m_dir.File("missing.zip").c_str(), F_OK), 0) << "an unchanged new archive writes nothing";

    ZipArchive* za = OpenBytes(PyZip_Bytes({{"Docs/ReadMe.TXT", "read me"}, {"docs/other.txt", "other"}}));
    ASSERT_NE(za, nullptr);
    // The file exists because OpenBytes has just written it, and that alone makes ZIP_EXCL fail.
    EXPECT_EQ(Zip_Open(m_path.c_str(), ZIP_EXCL, &m_error), nullptr);
    EXPECT_EQ(m_error, ZIP_ER_EXISTS);
    // ZIP_FL_NODIR compares only the part after the last slash, so "ReadMe.TXT" finds entry 0 with
    // the flag and nothing without it. The flags combine.
    const struct {
        const char* name;
        int32_t flags;
        int64_t index;
    } lookups[] = {
        {"Docs/ReadMe.TXT", 0, 0}, {"docs/readme.txt", 0, -1},       {"docs/readme.txt", ZIP_FL_NOCASE, 0},
        {"ReadMe.TXT", 0, -1},     {"ReadMe.TXT", ZIP_FL_NODIR, 0}, {"OTHER.TXT", ZIP_FL_NODIR | ZIP_FL_NOCASE, 1},
    };
    for (const auto& c : lookups) EXPECT_EQ(Zip_LocateName(za, c.name, c.flags), c.index) << c.name << c.flags;
    // The last two lookups succeeded, so this error is left from the fourth: a lookup that finds
    // its name does not clear the archive's error.
    EXPECT_EQ(Zip_GetError(za)->zipError, ZIP_ER_NOENT);
    // With two entries the valid indexes are 0 and 1, so 2 is the first one out of range.
    EXPECT_EQ(Zip_GetName(za, 2, 0), nullptr);
    EXPECT_EQ(Zip_GetError(za)->zipError, ZIP_ER_INVAL);
    ZipStat st;
    ASSERT_EQ(Zip_Stat(za, "docs/readme.txt", ZIP_FL_NOCASE, &st), 0);
    EXPECT_STREQ(st.name, "Docs/ReadMe.TXT");
    EXPECT_EQ(st.index, 0);
    EXPECT_EQ(st.size, 7);
    EXPECT_EQ(st.compMethod, 8);
    // The CRC covers the uncompressed bytes, although the entry is stored deflated.
    EXPECT_EQ(st.crc, crc32(0, reinterpret_cast<const Bytef*>("read me"), 7));
    EXPECT_EQ(ReadAll(za, "DOCS/README.TXT", ZIP_FL_NOCASE), "read me");
    Zip_Discard(za);
}

TEST_F(ZipTest, EntriesReadStoredDeflatedAndRawOnlyForOtherMethods) {
    const std::string big = Compressible(50000);
    std::string zip = PyZip_Bytes({{"stored.bin", "stored bytes", false}, {"big.txt", big}, {"m12.bin", "other", false},
                                   {"aXb.txt", "named"}});
    const Layout l = LayoutOf(zip);
    // Entry 2 claims method 12; entry 3's name has a 0 byte where the X was.
    Put16(zip, l.central[2] + 10, 12);
    // The method sits at offset 10 in the central header and at 8 in the local one; both are
    // changed so that the two still agree.
    Put16(zip, l.local[2] + 8, 12);
    // The name starts 46 bytes into a central header and 30 bytes into a local one, and the X is
    // its second character.
    zip[l.central[3] + 46 + 1] = '\0';
    zip[l.local[3] + 30 + 1] = '\0';
    ZipArchive* za = OpenBytes(zip);
    ASSERT_NE(za, nullptr) << m_error;
    EXPECT_EQ(ReadAll(za, "stored.bin", 0), "stored bytes");
    EXPECT_EQ(ReadAll(za, "big.txt", 0), big);
    // With ZIP_FL_COMPRESSED the bytes come out as they lie in the archive, so their number has to
    // equal the compressed size at offset 20 of the central header.
    std::string raw = ReadAll(za, "big.txt", ZIP_FL_COMPRESSED);
    EXPECT_EQ(raw.size(), Get32(zip, l.central[1] + 20));
    EXPECT_EQ(Zip_FOpen(za, "m12.bin", 0), nullptr);
    EXPECT_EQ(Zip_GetError(za)->zipError, ZIP_ER_COMPNOTSUPP);
    EXPECT_STREQ(Zip_ErrorText(ZIP_ER_COMPNOTSUPP), "Compression method not supported");
    // Only the method number was changed and the entry had been stored, so its raw bytes are still
    // the plain text.
    EXPECT_EQ(ReadAll(za, "m12.bin", ZIP_FL_COMPRESSED), "other");
    // The zero byte reads as a space, so the name is not cut to "a" when used as a C string, and
    // the lookup below finds the entry under the changed name.
    EXPECT_STREQ(Zip_GetName(za, 3, 0), "a b.txt");
    EXPECT_EQ(ReadAll(za, "a b.txt", 0), "named");
    Zip_Discard(za);
}

TEST_F(ZipTest, ACorruptDeflateStreamEndsInAnErrorAndNeverGivesMoreThanItsSize) {
    const std::string data = Compressible(40000);
    const std::string zip = PyZip_Bytes({{"big.txt", data}});
    const Layout l = LayoutOf(zip);
    // The data follows the 30 fixed bytes, the name and the extra field. Both lengths come from
    // the local header, whose extra field may differ from the central one.
    const size_t start = l.local[0] + 30 + Get16(zip, l.local[0] + 26) + Get16(zip, l.local[0] + 28);
    const size_t length = Get32(zip, l.central[0] + 20);
    int32_t seen[ZIP_ER_COUNT] = {};
    // A step of 37 samples the whole stream without trying every byte. One mask flips a single
    // bit, the other inverts the byte.
    for (size_t at = start; at < start + length; at += 37) {
        for (const uint8_t mask : {uint8_t(0x01), uint8_t(0xFF)}) {
            std::string bytes = zip;
            bytes[at] = char(bytes[at] ^ mask);
            ZipArchive* za = OpenBytes(bytes);
            ASSERT_NE(za, nullptr);
            ZipFile* zf = Zip_FOpen(za, "big.txt", 0);
            ASSERT_NE(zf, nullptr);
            std::string got;
            char piece[4096];
            int64_t n = 0;
            while ((n = ZipFile_Read(zf, piece, sizeof piece)) > 0) got.append(piece, size_t(n));
            // Holds for damaged streams too: a stream that decodes to more than the entry's stated
            // size must not hand out the surplus.
            EXPECT_LE(got.size(), data.size()) << at;
            if (n == 0) { // the stream decoded whole: only right when the flip changed nothing it gives
                EXPECT_EQ(got, data) << at;
                EXPECT_EQ(ZipFile_Close(zf), 0) << at;
            } else {
                EXPECT_EQ(ZipFile_Read(zf, piece, sizeof piece), -1) << "the first error sticks";
                // zlib's refusal, a CRC that differs, or a stream that wants more than its bytes.
                const int32_t error = ZipFile_Close(zf);
                EXPECT_TRUE(error == ZIP_ER_ZLIB || error == ZIP_ER_CRC || error == ZIP_ER_INCONS)
                    << at << " gave " << error;
                ++seen[error];
            }
            Zip_Discard(za);
        }
    }
    // Both kinds of failure have to turn up: streams that zlib itself rejects, and streams that
    // decode but give the wrong data, which only the CRC reveals.
    EXPECT_GT(seen[ZIP_ER_ZLIB], 0);
    EXPECT_GT(seen[ZIP_ER_CRC], 0);
}

TEST_F(ZipTest, LyingEntryHeadersGiveErrorsWhenOpenedNotReadsPastTheArchive) {
    const std::string zip = PyZip_Bytes({{"one.txt", Compressible(3000)}, {"two.txt", "second", false}});
    const Layout l = LayoutOf(zip);
    // The field wide is the width of the patched value in bytes. A header placed at size - 10
    // leaves 10 bytes where the fixed part of a local header needs 30, so it starts inside the
    // archive but cannot be read whole.
    const struct {
        const char* what;
        size_t at;
        uint32_t value;
        int wide;
        const char* name;
        bool fails; // else it reads its real data
    } cases[] = {
        {"a local header past the end", l.central[0] + 42, 0x7FFFFFF0u, 4, "one.txt", true},
        {"a local header inside the directory's end", l.central[1] + 42, uint32_t(zip.size() - 10), 4, "two.txt",
         true},
        // The deflate stream ends where it ends: the lie only lets the reader look further.
        {"a compressed size past the end", l.central[0] + 20, 0x70000000u, 4, "one.txt", false},
        {"a stored size past the end", l.central[1] + 20, 0x70000000u, 4, "two.txt", true},
        {"a local name length past the end", l.local[1] + 26, 0xFFFF, 2, "two.txt", true},
    };
    for (const auto& c : cases) {
        std::string bytes = zip;
        if (c.wide == 4)
            Put32(bytes, c.at, c.value);
        else
            Put16(bytes, c.at, uint16_t(c.value));
        // For a stored entry the uncompressed size at offset 24 is raised as well, so the failure
        // has to come from the bytes that are not there and not from two sizes that differ.
        if (c.at == l.central[1] + 20) Put32(bytes, l.central[1] + 24, c.value); // both sizes agree
        // Opened without the consistency check, so the lie goes unnoticed until the entry itself
        // is opened or read.
        ZipArchive* za = OpenBytes(bytes);
        ASSERT_NE(za, nullptr) << c.what;
        // The real data starts with "word" or "second", so a "<" at position 0 can only be one of
        // ReadAll's error texts.
        const std::string got = ReadAll(za, c.name, 0);
        if (c.fails)
            EXPECT_EQ(got.rfind("<", 0), 0u) << c.what << ": " << got.size() << " bytes";
        else
            EXPECT_EQ(got, c.name == std::string("one.txt") ? Compressible(3000) : "second") << c.what;
        Zip_Discard(za);
    }
}

TEST_F(ZipTest, ClosingAnUnchangedArchiveWritesNothingAndAddingAUsedNameAddsNothing) {
    PyZip_Write(m_path, {{"one.txt", "first"}});
    const std::string before = ReadWholeFile(m_path);
    struct stat st1 {};
    stat(m_path.c_str(), &st1);
    ZipArchive* za = Zip_Open(m_path.c_str(), 0, &m_error);
    ASSERT_NE(za, nullptr);
    EXPECT_EQ(ReadAll(za, "one.txt", 0), "first");
    ZipSource* src = ZipSource_Buffer(za, "x", 1, false);
    ASSERT_NE(src, nullptr);
    EXPECT_EQ(Zip_Add(za, "one.txt", src), -1);
    EXPECT_EQ(Zip_GetError(za)->zipError, ZIP_ER_EXISTS);
    EXPECT_STREQ(Zip_ErrorText(ZIP_ER_EXISTS), "File already exists");
    EXPECT_EQ(Zip_GetEntryCount(za), 1);
    // A failed Zip_Add leaves the source with the caller. After a successful one the archive owns
    // it, and the other tests do not free theirs.
    ZipSource_Free(src);
    EXPECT_EQ(ZipSource_Buffer(za, nullptr, 3, false), nullptr);
    EXPECT_EQ(ZipSource_Buffer(za, "x", -1, false), nullptr);
    EXPECT_EQ(Zip_Add(za, nullptr, nullptr), -1);
    EXPECT_EQ(Zip_GetError(za)->zipError, ZIP_ER_INVAL);
    EXPECT_EQ(Zip_Close(za), 0);
    struct stat st2 {};
    stat(m_path.c_str(), &st2);
    EXPECT_EQ(ReadWholeFile(m_path), before);
    // A rewrite through a temporary file and a rename would leave equal contents but another
    // inode, which the comparison of bytes alone would miss.
    EXPECT_EQ(st1.st_ino, st2.st_ino) << "not replaced";
}

TEST_F(ZipTest, BufferSourcesClosedIntoAnOutputBufferMakeAnArchivePythonReads) {
    const int32_t archive = Buffer_Create(0, BUFFER_GROW, 1);
    const int32_t output = Buffer_Create(0, BUFFER_GROW, 1);
    ZipArchive* za = Zip_OpenBuffer(Buffer_Get(archive), 0, &m_error, Buffer_Get(output));
    ASSERT_NE(za, nullptr);
    const std::string big = Compressible(30000);
    const std::vector<std::pair<std::string, std::string>> files = {
        {"a.txt", "alpha"}, {"dir/b.bin", std::string("\0\1\2\3", 4)}, {"big.txt", big}};
    for (const auto& [name, data] : files) {
        auto* copy = static_cast<char*>(QX_MALLOC(data.size() + 1));
        std::memcpy(copy, data.data(), data.size());
        // The last argument, true, hands the allocated copy over to the source, so the test does
        // not free it.
        EXPECT_GE(Zip_Add(za, name.c_str(), ZipSource_Buffer(za, copy, int64_t(data.size()), true)), 0);
    }
    ASSERT_EQ(Zip_Close(za), 0);
    IBuffer* result = Buffer_Get(archive);
    const std::string bytes(reinterpret_cast<const char*>(result->m_pData), size_t(result->m_usedSize));
    IBuffer* out = Buffer_Get(output);
    // Closing puts the same archive in both places: the buffer it was opened on and the separate
    // output buffer.
    EXPECT_EQ(bytes, std::string(reinterpret_cast<const char*>(out->m_pData), size_t(out->m_usedSize)));
    WriteWholeFile(m_path, bytes);
    EXPECT_TRUE(PyZip_TestPasses(m_path));
    const std::string described = PyZip_Describe(m_path);
    for (const auto& [name, data] : files)
        EXPECT_NE(described.find(name + "|8|20|0|"), std::string::npos) << described.substr(0, 300);
    for (const auto& [name, data] : files) EXPECT_NE(described.find("|" + Hex(data) + "\n"), std::string::npos) << name;
    const Layout l = LayoutOf(bytes);
    // No comment was set, so the 22-byte end record is the last thing in the archive, and the
    // directory ends exactly where that record starts.
    EXPECT_EQ(l.eocd + 22, bytes.size());
    EXPECT_EQ(Get16(bytes, l.eocd + 8), 3);
    EXPECT_EQ(l.cdOffset + l.cdSize, l.eocd);
    // And read back here, from the buffer.
    ZipArchive* again = Zip_OpenBuffer(result, ZIP_CHECKCONS, &m_error, nullptr);
    ASSERT_NE(again, nullptr) << m_error;
    for (const auto& [name, data] : files) EXPECT_EQ(ReadAll(again, name.c_str(), 0), data);
    Zip_Discard(again);
    Buffer_Free(archive);
    Buffer_Free(output);
}

TEST_F(ZipTest, ATorrentZipArchiveIsSortedDatedAndSignedWithItsDirectoryCrc) {
    ZipArchive* za = Zip_Open(m_path.c_str(), ZIP_CREATE, &m_error);
    ASSERT_NE(za, nullptr);
    // Added out of order and in mixed case. The expected order A, b, C ignores case; sorting by
    // byte value would put C before b.
    for (const char* name : {"b.txt", "C.txt", "A.txt"})
        Zip_Add(za, name, ZipSource_Buffer(za, name, int64_t(std::strlen(name)), false));
    // Has to be set before closing, since the archive is written out there.
    Zip_SetArchiveFlag(za, ZIP_AFL_TORRENT, true);
    ASSERT_EQ(Zip_Close(za), 0);
    const std::string bytes = ReadWholeFile(m_path);
    const Layout l = LayoutOf(bytes);
    char expected[32];
    // The prefix of 14 characters and 8 hex digits make 22, which fits the array with its
    // terminator. The CRC is taken over the bytes of the central directory alone.
    std::snprintf(expected, sizeof expected, "TORRENTZIPPED-%08lX",
                  static_cast<unsigned long>(crc32(0, reinterpret_cast<const Bytef*>(bytes.data() + l.cdOffset), l.cdSize)));
    EXPECT_EQ(PyZip_Describe(m_path), PyZip_Line("A.txt", 8, 20, 2, "1996-12-24 23:32:0", "A.txt") +
                                          PyZip_Line("b.txt", 8, 20, 2, "1996-12-24 23:32:0", "b.txt") +
                                          PyZip_Line("C.txt", 8, 20, 2, "1996-12-24 23:32:0", "C.txt") +
                                          "comment|" + expected + "\ntest|OK\n");
    ZipArchive* again = Zip_Open(m_path.c_str(), 0, &m_error);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->flagsRead & ZIP_AFL_TORRENT, ZIP_AFL_TORRENT) << "recognised when read back";
    Zip_Discard(again);
}

TEST_F(ZipTest, AFailedCloseKeepsTheArchiveOpenAndItsFileWhole) {
    const std::string folder = m_dir.File("sub");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const std::string path = folder + "/a.zip";
    PyZip_Write(path, {{"one.txt", "first"}});
    const std::string before = ReadWholeFile(path);
    ZipArchive* za = Zip_Open(path.c_str(), 0, &m_error);
    ASSERT_NE(za, nullptr);
    // The pending entry gives the close something to write; an unchanged archive would close
    // without needing a temporary file.
    ASSERT_GE(Zip_Add(za, "two.txt", ZipSource_Buffer(za, "second", 6, false)), 0);
    // The archive's folder is replaced by a file: no temporary file can be made beside the archive.
    const std::string moved = m_dir.File("moved");
    ASSERT_EQ(rename(folder.c_str(), moved.c_str()), 0);
    WriteWholeFile(folder, "not a folder");
    EXPECT_EQ(Zip_Close(za), -1);
    EXPECT_EQ(Zip_GetError(za)->zipError, ZIP_ER_TMPOPEN);
    EXPECT_EQ(ReadWholeFile(moved + "/a.zip"), before);
    // The archive's path no longer leads to a file, so this read has to work from what the archive
    // already holds open.
    EXPECT_EQ(ReadAll(za, "one.txt", 0), "first") << "still open";
    // The entry that was added is still pending too, so the close can be tried again without
    // adding it a second time.
    EXPECT_EQ(Zip_GetEntryCount(za), 2);
    // The plain file has to go first, because a directory cannot be renamed over one.
    ASSERT_EQ(unlink(folder.c_str()), 0);
    ASSERT_EQ(rename(moved.c_str(), folder.c_str()), 0);
    ASSERT_EQ(Zip_Close(za), 0);
    const std::string described = PyZip_Describe(path);
    // The entry carried over is matched with its date and contents; the new entry is matched only
    // up to its date.
    EXPECT_NE(described.find("one.txt|8|20|0|2020-1-2 3:4:6|" + Hex("first")), std::string::npos) << described;
    EXPECT_NE(described.find("two.txt|8|20|0|"), std::string::npos) << described;
    EXPECT_NE(described.find("test|OK"), std::string::npos);
    EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{"a.zip"}) << "no temporary file left";
}

} // namespace

} // namespace zip_test
