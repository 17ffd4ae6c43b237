/*
 * Reads zip archives from a file or a buffer, hands out their entries plain or compressed, and
 * writes changed archives back. Opening finds the end record near the archive's end, parses the
 * central directory and builds a parallel list of entry states; additions go into that list and
 * touch nothing on disk. Closing writes all surviving entries, then the directory and end record,
 * into a temporary file or the output buffer, and only then replaces the old file. Entry files
 * share the archive's input but keep their own offsets, so several can be read in turn. Errors are
 * kept in the archive or the entry file, and a failed close leaves the archive open for the caller
 * to inspect or discard.
 */
#include "Files/Support/Zip.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "Files/Code/IBuffer.h"
#include "Platform/MemoryManager.h"
#include "Platform/ByteOrder.h"

namespace {

constexpr uint32_t kCentralMagic = 0x02014b50;
constexpr uint32_t kLocalMagic = 0x04034b50;
constexpr uint32_t kEndMagic = 0x06054b50;
constexpr int64_t kCentralSize = 46;
constexpr int64_t kLocalSize = 30;
constexpr int64_t kEndSize = 22;
constexpr int64_t kTailMax = 65535 + kEndSize + 1; // the longest comment, the end record, one spare
constexpr size_t kPiece = 8192;
constexpr uint16_t kDataDescriptor = 8;
constexpr const char kTorrentPrefix[] = "TORRENTZIPPED-";
constexpr size_t kTorrentCommentLength = 22;
// 1996-12-24 23:32:00 as MS-DOS time and date.
constexpr uint16_t kTorrentDosTime = (23 << 11) | (32 << 5);
constexpr uint16_t kTorrentDosDate = ((1996 - 1980) << 9) | (12 << 5) | 24;

// Indexed by error code, so the order must follow the ZIP_ER values: code 19, for instance, picks
// "Not a zip archive".
const char* const kErrorTexts[ZIP_ER_COUNT] = {
    "No error",
    "Multi-disk zip archives not supported",
    "Renaming temporary file failed",
    "Closing zip archive failed",
    "Seek error",
    "Read error",
    "Write error",
    "CRC error",
    "Containing zip archive was closed",
    "No such file",
    "File already exists",
    "Can't open file",
    "Failure to create temporary file",
    "Zlib error",
    "Malloc failure",
    "Entry has been changed",
    "Compression method not supported",
    "Premature EOF",
    "Invalid argument",
    "Not a zip archive",
    "Internal error",
    "Zip archive inconsistent",
    "Can't remove file",
    "Entry has been deleted",
};

void SetError(ZipError* error, int32_t zip, int32_t system = 0) {
    if (error == nullptr) return;
    error->zipError = zip;
    error->systemError = system;
}

// zlib's working memory comes from the memory manager. The product is formed in 64 bits so that
// two large 32-bit counts cannot wrap.
voidpf ZAlloc(voidpf, uInt items, uInt size) {
    return QX_MALLOC(uint64_t(items) * size);
}
void ZFree(voidpf, voidpf address) {
    QX_FREE(address);
}

// ---- little-endian fields ----

uint16_t Get16(const uint8_t* p) {
    return uint16_t(p[0] | (p[1] << 8));
}
void Put16(std::string& out, uint16_t v) {
    out.push_back(char(v & 0xFF));
    out.push_back(char(v >> 8));
}
// Lowest byte first: kEndMagic, 0x06054b50, goes out as the bytes 50 4b 05 06, which ReadLE32
// turns back into the same number.
void Put32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(char((v >> (8 * i)) & 0xFF));
}

// Unpacks the two bit fields as local time; tm_isdst of -1 leaves daylight saving to the C
// library. The date 0x2198 holds 16, 12 and 24, giving tm_year 96, tm_mon 11 and tm_mday 24, and
// the time 0xBC00 gives 23:32:00. Seconds are stored halved, so the shift and the mask 62 yield
// even values from 0 to 62.
time_t DosToTime(uint16_t dtime, uint16_t ddate) {
    tm t{};
    t.tm_isdst = -1;
    t.tm_year = ((ddate >> 9) & 127) + 80;
    t.tm_mon = ((ddate >> 5) & 15) - 1;
    t.tm_mday = ddate & 31;
    t.tm_hour = (dtime >> 11) & 31;
    t.tm_min = (dtime >> 5) & 63;
    t.tm_sec = (dtime << 1) & 62;
    return mktime(&t);
}

// The reverse of DosToTime, also in local time. Odd seconds are lost: 45 is stored as 22 and comes
// back as 44.
void TimeToDos(time_t when, uint16_t* dtime, uint16_t* ddate) {
    tm t{};
    localtime_r(&when, &t);
    if (t.tm_year < 80) { // before the format's epoch: its first moment
        t.tm_year = 80;
        t.tm_mon = 0;
        t.tm_mday = 1;
        t.tm_hour = t.tm_min = t.tm_sec = 0;
    }
    *ddate = uint16_t(((t.tm_year - 80) << 9) + ((t.tm_mon + 1) << 5) + t.tm_mday);
    *dtime = uint16_t((t.tm_hour << 11) + (t.tm_min << 5) + (t.tm_sec >> 1));
}

time_t TorrentTime() {
    return DosToTime(kTorrentDosTime, kTorrentDosDate);
}

// ---- the archive's input: its file or its source buffer, read by offset ----

// Reads up to len bytes at offset; the count read, or -1 with the error set (4 seek, 5 read).
int64_t InputRead(ZipArchive* za, uint64_t offset, void* data, uint64_t len, ZipError* error) {
    if (za->source != nullptr) {
        // The buffer's used size is looked up on each read, so if the buffer has shrunk since
        // opening, the read stops at its present end instead of the old one.
        const int64_t used = std::min<int64_t>(za->source->m_usedSize, za->inputSize);
        if (int64_t(offset) >= used || len == 0) return 0;
        const uint64_t n = std::min<uint64_t>(len, uint64_t(used) - offset);
        std::memcpy(data, za->source->m_pData + offset, n);
        return int64_t(n);
    }
    if (za->file == nullptr) {
        SetError(error, ZIP_ER_ZIPCLOSED);
        return -1;
    }
    // By offset, without moving the stream: one call per piece.
    const int fd = fileno(za->file);
    uint64_t done = 0;
    // pread may deliver less than asked, so the loop goes on until len bytes are in or the file
    // ends. At the end of the file the count is simply short; the callers decide whether that is
    // an error.
    while (done < len) {
        const ssize_t n = pread(fd, static_cast<uint8_t*>(data) + done, len - done, off_t(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            SetError(error, errno == EINVAL || errno == ESPIPE ? ZIP_ER_SEEK : ZIP_ER_READ, errno);
            return -1;
        }
        if (n == 0) break;
        done += uint64_t(n);
    }
    return int64_t(done);
}

// Reads exactly len bytes at offset; false with 19 when the archive ends first (or the read's error).
bool InputReadExact(ZipArchive* za, uint64_t offset, void* data, uint64_t len, ZipError* error) {
    // Comparing len with what remains after offset avoids the sum offset + len, which could wrap.
    // The first test must come first, since it keeps the subtraction from going below zero.
    if (offset > uint64_t(za->inputSize) || len > uint64_t(za->inputSize) - offset) {
        SetError(error, ZIP_ER_NOZIP);
        return false;
    }
    const int64_t n = InputRead(za, offset, data, len, error);
    if (n < 0) return false;
    // The range was inside the size measured at opening, so a short count means the input has
    // become smaller since then.
    if (uint64_t(n) != len) {
        SetError(error, ZIP_ER_READ, 0);
        return false;
    }
    return true;
}

// ---- headers ----

// Parses a central (46 bytes) or local (30 bytes) header and its variable parts from p, which holds
// left bytes. The bytes it took in *used. 0 or the error code (19).
int32_t ParseHeader(const uint8_t* p, int64_t left, bool local, ZipDirEntry* de, int64_t* used) {
    const int64_t fixed = local ? kLocalSize : kCentralSize;
    if (left < fixed) return ZIP_ER_NOZIP;
    if (ReadLE32(p) != (local ? kLocalMagic : kCentralMagic)) return ZIP_ER_NOZIP;
    const uint8_t* q = p + 4;
    // The central header has one more 2-byte field here. Once q is past it, both layouts agree up
    // to the extra length, so the same offsets serve both. The fixed parts add up to 4 + 26 = 30
    // bytes for a local header and 4 + 2 + 26 + 14 = 46 for a central one.
    if (!local) {
        de->versionMadeBy = Get16(q);
        q += 2;
    }
    de->versionNeeded = Get16(q);
    de->bitFlags = Get16(q + 2);
    de->compMethod = Get16(q + 4);
    const uint16_t dtime = Get16(q + 6);
    const uint16_t ddate = Get16(q + 8);
    de->lastMod = DosToTime(dtime, ddate);
    de->crc = ReadLE32(q + 10);
    de->compSize = ReadLE32(q + 14);
    de->uncompSize = ReadLE32(q + 18);
    const uint16_t nameLength = Get16(q + 22);
    const uint16_t extraLength = Get16(q + 24);
    uint16_t commentLength = 0;
    q += 26;
    if (!local) {
        commentLength = Get16(q);
        de->diskNumber = Get16(q + 2);
        de->internalAttributes = Get16(q + 4);
        de->externalAttributes = ReadLE32(q + 6);
        de->offset = ReadLE32(q + 10);
        q += 14;
    } else {
        de->diskNumber = 0;
        de->internalAttributes = 0;
        de->externalAttributes = 0;
        de->offset = 0;
    }
    const int64_t total = fixed + nameLength + extraLength + commentLength;
    // The three lengths come from the data, so their sum has to fit in the bytes left before any
    // of the variable parts is copied.
    if (left < total) return ZIP_ER_NOZIP;
    de->name.assign(reinterpret_cast<const char*>(q), nameLength);
    // Names are handed out and compared as C strings, where a zero byte would cut them short.
    // Local and central names get the same treatment, so Zip_CheckConsistency can still compare
    // them.
    std::replace(de->name.begin(), de->name.end(), '\0', ' ');
    q += nameLength;
    de->extra.assign(reinterpret_cast<const char*>(q), extraLength);
    q += extraLength;
    de->comment.assign(reinterpret_cast<const char*>(q), commentLength);
    *used = total;
    return ZIP_ER_OK;
}

// Reads the local header at offset into de; 0 or the error code.
int32_t ReadLocalHeader(ZipArchive* za, uint32_t offset, ZipDirEntry* de, int64_t* used) {
    uint8_t fixed[kLocalSize];
    ZipError error;
    if (!InputReadExact(za, offset, fixed, kLocalSize, &error)) return error.zipError;
    if (ReadLE32(fixed) != kLocalMagic) return ZIP_ER_NOZIP;
    // The name length is at byte 26 and the extra length at byte 28. With a 9-byte name and 28
    // extra bytes the rest is 37, so *used becomes 67 and the entry's data starts 67 bytes after
    // offset. The lengths must be taken from this header, because the directory's extra field may
    // have another length.
    const int64_t rest = int64_t(Get16(fixed + 26)) + Get16(fixed + 28);
    std::string whole(reinterpret_cast<const char*>(fixed), kLocalSize);
    whole.resize(size_t(kLocalSize + rest));
    if (rest > 0 && !InputReadExact(za, uint64_t(offset) + kLocalSize, whole.data() + kLocalSize, uint64_t(rest), &error))
        return error.zipError;
    return ParseHeader(reinterpret_cast<const uint8_t*>(whole.data()), int64_t(whole.size()), true, de, used);
}

// Writes the layout that ParseHeader reads. WriteArchive uses it for the directory and WriteHeader
// for single headers, so a field added here needs its counterpart there.
void WriteHeaderBytes(std::string& out, const ZipDirEntry& de, bool local, bool torrent) {
    Put32(out, local ? kLocalMagic : kCentralMagic);
    if (!local) Put16(out, de.versionMadeBy);
    Put16(out, de.versionNeeded);
    Put16(out, de.bitFlags);
    Put16(out, de.compMethod);
    // In torrent form the constant date goes out as it is, without a conversion through the local
    // time zone.
    uint16_t dtime = kTorrentDosTime;
    uint16_t ddate = kTorrentDosDate;
    if (!torrent) TimeToDos(de.lastMod, &dtime, &ddate);
    Put16(out, dtime);
    Put16(out, ddate);
    Put32(out, de.crc);
    Put32(out, de.compSize);
    Put32(out, de.uncompSize);
    Put16(out, uint16_t(de.name.size()));
    Put16(out, uint16_t(de.extra.size()));
    if (!local) {
        Put16(out, uint16_t(de.comment.size()));
        Put16(out, de.diskNumber);
        Put16(out, de.internalAttributes);
        Put32(out, de.externalAttributes);
        Put32(out, de.offset);
    }
    out += de.name;
    out += de.extra;
    if (!local) out += de.comment;
}

// Gives each field that does not describe the contents a fixed value; the name, CRC, sizes and
// offset stay. Callers that know better restore the method afterwards, as CopyEntry does for data
// it does not recompress.
void TorrentNormalise(ZipDirEntry* de) {
    de->versionMadeBy = 0;
    de->versionNeeded = 20;
    de->bitFlags = 2;
    de->compMethod = 8;
    de->lastMod = TorrentTime();
    de->extra.clear();
    de->comment.clear();
    de->diskNumber = 0;
    de->internalAttributes = 0;
    de->externalAttributes = 0;
}

// ---- the directory ----

// Reads the directory that the end record at tail[pos] describes. tailStart: the archive offset of
// tail[0]. Null with the error set when the record or its directory is not sound.
ZipCentralDirectory* ReadDirectory(ZipArchive* za, const uint8_t* tail, int64_t tailLength, int64_t pos,
                                   int64_t tailStart, int32_t flags, ZipError* error) {
    const uint8_t* eocd = tail + pos;
    // Bytes 4 and 6 hold the number of this disk and of the disk where the directory starts. Both
    // are 0 in an archive that is in one piece.
    if (Get16(eocd + 4) != 0 || Get16(eocd + 6) != 0) {
        SetError(error, ZIP_ER_MULTIDISK);
        return nullptr;
    }
    const uint16_t onDisk = Get16(eocd + 8);
    const uint16_t total = Get16(eocd + 10);
    const uint32_t cdSize = ReadLE32(eocd + 12);
    const uint32_t cdOffset = ReadLE32(eocd + 16);
    const uint16_t commentLength = Get16(eocd + 20);
    if (onDisk != total || commentLength > tailLength - (pos + kEndSize)) {
        SetError(error, ZIP_ER_NOZIP);
        return nullptr;
    }
    // Bytes after the archive's comment are tolerated in a normal open; the strict check demands
    // that the comment ends exactly at the end of the input.
    if ((flags & ZIP_CHECKCONS) != 0 && pos + kEndSize + commentLength != tailLength) {
        SetError(error, ZIP_ER_INCONS);
        return nullptr;
    }
    // The directory must lie before its end record; offsets past it describe another archive.
    const int64_t eocdOffset = tailStart + pos;
    if (int64_t(cdOffset) + int64_t(cdSize) > eocdOffset) {
        SetError(error, ZIP_ER_INCONS);
        return nullptr;
    }
    std::string block;
    const uint8_t* cd = nullptr;
    // A directory that starts inside the tail is used where it lies. The check above has shown
    // that it ends before the end record, so it is fully in memory. One that starts earlier is
    // read into block, which must live as long as cd is used.
    if (int64_t(cdOffset) >= tailStart) {
        cd = tail + (int64_t(cdOffset) - tailStart);
    } else {
        block.resize(cdSize);
        if (cdSize > 0 && !InputReadExact(za, cdOffset, block.data(), cdSize, error)) return nullptr;
        cd = reinterpret_cast<const uint8_t*>(block.data());
    }
    auto* cdir = new ZipCentralDirectory;
    cdir->size = cdSize;
    cdir->offset = cdOffset;
    cdir->comment.assign(reinterpret_cast<const char*>(eocd + kEndSize), commentLength);
    int64_t left = cdSize;
    int64_t announced = total;
    // The announced count is only a claim, so the reservation is capped by how many 46-byte
    // headers the directory's bytes could hold.
    cdir->entries.reserve(size_t(std::min<int64_t>(announced, left / kCentralSize)));
    int64_t read = 0;
    // Runs until the announced entries are read and the bytes are used up. When more entries are
    // announced than the bytes hold, ParseHeader finds too few bytes left and the whole directory
    // is rejected.
    while (read < announced || left > 0) {
        if (read >= announced) {
            // The count wrapped past 65,535: more entries follow, as many as the bytes can hold.
            const int64_t room = left / kCentralSize;
            if (room == 0) {
                SetError(error, ZIP_ER_NOZIP);
                delete cdir;
                return nullptr;
            }
            // The end record keeps only 16 bits of the count. An archive of 65,537 entries
            // announces 1; after that one entry bytes are left, so 65,536 more are expected.
            announced += std::min<int64_t>(65536, room);
        }
        ZipDirEntry de;
        int64_t used = 0;
        const int32_t status = ParseHeader(cd + (int64_t(cdSize) - left), left, false, &de, &used);
        if (status != ZIP_ER_OK) {
            SetError(error, status);
            delete cdir;
            return nullptr;
        }
        // ZIP64 markers: the real values live in records this reader does not handle.
        if (de.compSize == 0xFFFFFFFFu || de.uncompSize == 0xFFFFFFFFu || de.offset == 0xFFFFFFFFu) {
            SetError(error, ZIP_ER_NOZIP);
            delete cdir;
            return nullptr;
        }
        cdir->entries.push_back(std::move(de));
        left -= used;
        ++read;
    }
    return cdir;
}

ZipArchive* NewArchive(const char* path) {
    auto* za = new ZipArchive;
    za->path = path != nullptr ? path : "";
    return za;
}

// Makes one unchanged state for each directory entry, so index i means the same entry in both
// lists. Zip_Add appends after them, which is why an index valid for entries may have no
// counterpart in the directory. Without a directory the list is empty.
void BuildEntries(ZipArchive* za) {
    za->entries.assign(za->cdir != nullptr ? za->cdir->entries.size() : 0, ZipEntry());
}

// Finds the end record in the last bytes of the archive and reads its directory (the caller set
// file or source and inputSize). False with the error set.
bool FindDirectory(ZipArchive* za, int32_t flags, ZipError* error) {
    // For an input of 100,000 bytes the tail is the last 65,558, starting at offset 34,442; a
    // shorter input is read whole.
    const int64_t tailLength = std::min<int64_t>(za->inputSize, kTailMax);
    const int64_t tailStart = za->inputSize - tailLength;
    std::string tailBytes(size_t(tailLength), '\0');
    const int64_t n = InputRead(za, uint64_t(tailStart), tailBytes.data(), uint64_t(tailLength), error);
    if (n < 0) return false;
    if (n != tailLength) {
        SetError(error, ZIP_ER_READ, 0);
        return false;
    }
    const auto* tail = reinterpret_cast<const uint8_t*>(tailBytes.data());
    ZipCentralDirectory* best = nullptr;
    int64_t bestSpan = 0;
    ZipError last; // the last rejection
    SetError(&last, ZIP_ER_NOZIP);
    ZipError spanFailure; // why the kept directory's consistency check failed
    // The signature may also turn up inside a comment or in entry data, so every place in the tail
    // is tried. Among the directories that parse, the one whose entries span the most bytes wins,
    // and a tie keeps the earlier one. An input shorter than 22 bytes never enters the loop and
    // ends as "Not a zip archive".
    for (int64_t pos = 0; pos + kEndSize <= tailLength; ++pos) {
        if (ReadLE32(tail + pos) != kEndMagic) continue;
        ZipError candidateError;
        ZipCentralDirectory* cdir = ReadDirectory(za, tail, tailLength, pos, tailStart, flags, &candidateError);
        if (cdir == nullptr) {
            last = candidateError;
            continue;
        }
        if (best == nullptr) {
            best = cdir;
            // Checking reads the local header of every entry, so for a first candidate it is done
            // only on request. Otherwise 0 stands for "not checked", and the check is made up for
            // once a second candidate has to be compared.
            bestSpan = (flags & ZIP_CHECKCONS) != 0 ? Zip_CheckConsistency(za, cdir, &spanFailure) : 0;
            continue;
        }
        if (bestSpan <= 0) bestSpan = Zip_CheckConsistency(za, best, &spanFailure);
        ZipError spanError;
        const int64_t span = Zip_CheckConsistency(za, cdir, &spanError);
        if (span > bestSpan) {
            delete best;
            best = cdir;
            bestSpan = span;
            spanFailure = spanError;
        } else {
            delete cdir;
        }
    }
    // A negative span means that the kept directory failed its check. That can happen without
    // ZIP_CHECKCONS too, when two candidates had to be compared and neither passed.
    if (best == nullptr || bestSpan < 0) {
        *error = best != nullptr ? spanFailure : last;
        delete best;
        return false;
    }
    za->cdir = best;
    return true;
}

// The last step of every successful open. The entries are built first, then the torrent mark is
// tested, and flags is set equal to flagsRead so that Changed sees no difference until a caller
// makes one.
ZipArchive* FinishOpen(ZipArchive* za) {
    BuildEntries(za);
    Zip_CheckTorrentZip(za);
    za->flags = za->flagsRead;
    return za;
}

bool ValidIndex(const ZipArchive* za, int64_t index) {
    return za != nullptr && index >= 0 && index < int64_t(za->entries.size());
}

// Null for entries added since opening. The text belongs to the directory and is gone once the
// archive is freed.
const char* NameAsRead(const ZipArchive* za, int64_t index) {
    if (za->cdir == nullptr || index >= int64_t(za->cdir->entries.size())) return nullptr;
    return za->cdir->entries[size_t(index)].name.c_str();
}

bool NameMatches(const char* entryName, const char* name, int32_t flags) {
    if (entryName == nullptr) return false;
    // With this flag only the part after the last slash counts, so "maps/a.txt" matches "a.txt".
    if ((flags & ZIP_FL_NODIR) != 0) {
        const char* slash = std::strrchr(entryName, '/');
        if (slash != nullptr) entryName = slash + 1;
    }
    return (flags & ZIP_FL_NOCASE) != 0 ? strcasecmp(entryName, name) == 0 : std::strcmp(entryName, name) == 0;
}

// ---- entry files ----

void FreeZipFile(ZipFile* zf) {
    if (zf->zstream != nullptr) {
        inflateEnd(static_cast<z_stream*>(zf->zstream));
        delete static_cast<z_stream*>(zf->zstream);
    }
    QX_FREE(zf->inBuffer);
    delete zf;
}

// Reads up to the entry's next compressed bytes into buf: the count, 0 at the end of its data, -1
// with the file's error set.
int64_t ReadCompressed(ZipFile* zf, uint8_t* buf, uint64_t len) {
    if (zf->archive == nullptr) {
        SetError(&zf->error, ZIP_ER_ZIPCLOSED);
        return -1;
    }
    // fpos and cbytesLeft belong to the entry file, so reads of different entries do not disturb
    // each other, and no read runs into the next entry's header.
    len = std::min(len, zf->cbytesLeft);
    if (len == 0) return 0;
    const int64_t n = InputRead(zf->archive, zf->fpos, buf, len, &zf->error);
    if (n < 0) return -1;
    // The directory promised more compressed bytes, but the input has ended.
    if (n == 0) {
        SetError(&zf->error, ZIP_ER_EOF);
        return -1;
    }
    zf->fpos += uint64_t(n);
    zf->cbytesLeft -= uint64_t(n);
    return n;
}

// ---- writing ----

// Where a written archive goes: the output buffer (from its position) or the temporary file.
struct ZipOutput {
    FILE* file = nullptr;
    IBuffer* buffer = nullptr;
    int64_t start = 0; // the buffer's position when writing began

    // Positions count from where the archive begins, so that the offsets stored in it do not
    // depend on what the buffer held before. With start 100 and the buffer at 164, Tell gives 64,
    // and Seek(64) returns to 164.
    int64_t Tell() const {
        if (buffer != nullptr) return int64_t(buffer->m_position) - start;
        return int64_t(ftello(file));
    }
    bool Seek(int64_t pos) {
        if (buffer != nullptr) {
            buffer->Seek(0, int32_t(start + pos));
            return true;
        }
        return fseeko(file, off_t(pos), SEEK_SET) == 0;
    }
    bool Write(const void* data, size_t len, ZipError* error) {
        if (len == 0) return true;
        if (buffer != nullptr) {
            // The limit is tested in 64 bits before len is narrowed to the int32_t that WriteRaw
            // takes.
            if (int64_t(buffer->m_position) + int64_t(len) > kBufferMaxSize ||
                buffer->WriteRaw(BUFFER_U8, data, int32_t(len)) != BUFFER_OK) {
                SetError(error, ZIP_ER_WRITE, ENOSPC);
                return false;
            }
            return true;
        }
        if (fwrite(data, 1, len, file) != len) {
            SetError(error, ZIP_ER_WRITE, errno);
            return false;
        }
        return true;
    }
};

bool WriteHeader(ZipOutput& out, const ZipDirEntry& de, bool local, bool torrent, ZipError* error) {
    std::string bytes;
    WriteHeaderBytes(bytes, de, local, torrent);
    return out.Write(bytes.data(), bytes.size(), error);
}

// The source's error as the archive's error.
void SourceError(ZipSource* src, ZipError* error) {
    int32_t codes[2] = {ZIP_ER_INTERNAL, 0};
    if (src->callback(src->state, codes, sizeof codes, ZIP_SOURCE_ERROR) < 0) codes[0] = ZIP_ER_INTERNAL;
    SetError(error, codes[0], codes[1]);
}

// Writes an added or replaced entry: a provisional local header, the data (copied when the source
// gives it compressed, deflated otherwise), the completed header in its place.
bool WriteAddedEntry(ZipArchive* za, ZipOutput& out, ZipSource* src, ZipDirEntry* de, bool torrent) {
    ZipStat st;
    ZipStat_Init(&st);
    if (src->callback(src->state, &st, sizeof st, ZIP_SOURCE_STAT) < 48) {
        SourceError(src, &za->error);
        return false;
    }
    // From here on each way out must send ZIP_SOURCE_CLOSE once, the failing ones included.
    if (src->callback(src->state, nullptr, 0, ZIP_SOURCE_OPEN) < 0) {
        SourceError(src, &za->error);
        return false;
    }
    const int64_t headerAt = out.Tell();
    // The header written now only reserves the space. CRC, sizes and method are not known until
    // the data has passed through.
    if (torrent) TorrentNormalise(de);
    if (!WriteHeader(out, *de, true, torrent, &za->error)) {
        src->callback(src->state, nullptr, 0, ZIP_SOURCE_CLOSE);
        return false;
    }
    const int64_t dataAt = out.Tell();
    uint8_t in[kPiece];
    uint8_t packed[kPiece];
    uint64_t inputSize = 0;
    uint32_t crc = uint32_t(crc32(0, nullptr, 0));
    bool ok = true;
    // A method other than 0 says that the source delivers data which is already compressed. Its
    // bytes are copied, and the CRC and plain size are taken from its ZipStat instead of being
    // computed.
    const bool raw = st.compMethod != 0;
    z_stream zs{};
    if (!raw) {
        zs.zalloc = ZAlloc;
        zs.zfree = ZFree;
        // Negative window bits make zlib produce bare deflate data without its own header and
        // checksum, the form that zip entries hold. Zip_FOpenIndex inflates with the same setting.
        const int status = deflateInit2(&zs, 9, Z_DEFLATED, -MAX_WBITS, torrent ? 8 : 9, Z_DEFAULT_STRATEGY);
        if (status != Z_OK) {
            SetError(&za->error, ZIP_ER_ZLIB, status);
            src->callback(src->state, nullptr, 0, ZIP_SOURCE_CLOSE);
            return false;
        }
    }
    for (bool end = false; ok && !end;) {
        const int64_t n = src->callback(src->state, in, sizeof in, ZIP_SOURCE_READ);
        if (n < 0) {
            SourceError(src, &za->error);
            ok = false;
            break;
        }
        // A read of 0 bytes marks the source's end. The round still runs for deflated data,
        // because that is when Z_FINISH flushes what zlib has held back; an empty source thus gets
        // a valid empty deflate stream.
        end = n == 0;
        if (raw) {
            ok = out.Write(in, size_t(n), &za->error);
            inputSize += uint64_t(n);
            continue;
        }
        crc = uint32_t(crc32(crc, in, uInt(n)));
        inputSize += uint64_t(n);
        zs.next_in = in;
        zs.avail_in = uInt(n);
        // A completely filled output piece may mean that more is waiting, so deflate is called
        // again until it leaves room. Z_BUF_ERROR is not a failure here: it only says that there
        // was nothing more to do.
        do {
            zs.next_out = packed;
            zs.avail_out = sizeof packed;
            const int status = deflate(&zs, end ? Z_FINISH : Z_NO_FLUSH);
            if (status == Z_STREAM_ERROR) {
                SetError(&za->error, ZIP_ER_ZLIB, status);
                ok = false;
                break;
            }
            ok = out.Write(packed, sizeof packed - zs.avail_out, &za->error);
        } while (ok && zs.avail_out == 0);
    }
    if (!raw) deflateEnd(&zs);
    src->callback(src->state, nullptr, 0, ZIP_SOURCE_CLOSE);
    if (!ok) return false;
    const int64_t endAt = out.Tell();
    const uint64_t compSize = uint64_t(endAt - dataAt);
    // 0xFFFFFFFF is kept free, since it marks a ZIP64 entry and ReadDirectory turns such entries
    // away.
    if (compSize > 0xFFFFFFFEu || inputSize > 0xFFFFFFFEu) { // would need ZIP64 records
        SetError(&za->error, ZIP_ER_INVAL);
        return false;
    }
    if (raw) {
        de->compMethod = st.compMethod;
        de->crc = st.crc;
        de->uncompSize = st.size >= 0 ? uint32_t(st.size) : 0;
    } else {
        de->compMethod = 8;
        de->crc = crc;
        de->uncompSize = uint32_t(inputSize);
    }
    de->lastMod = st.mtime != time_t(-1) ? st.mtime : time(nullptr);
    de->compSize = uint32_t(compSize);
    // The method and time were just set from the data, so the fixed torrent values have to be put
    // back before the header is written.
    if (torrent) TorrentNormalise(de);
    // The final header overwrites the provisional one. It has the same length because the name and
    // the extra field have not changed in between. The position must then return to the end of the
    // data, or the next entry would be written over this one.
    if (!out.Seek(headerAt)) {
        SetError(&za->error, ZIP_ER_SEEK, errno);
        return false;
    }
    if (!WriteHeader(out, *de, true, torrent, &za->error)) return false;
    if (!out.Seek(endAt)) {
        SetError(&za->error, ZIP_ER_SEEK, errno);
        return false;
    }
    return true;
}

// Copies an unchanged entry: its local header (sizes from the directory when it used a data
// descriptor) and its compressed bytes.
bool CopyEntry(ZipArchive* za, ZipOutput& out, ZipDirEntry* de, bool torrent) {
    ZipDirEntry local;
    int64_t used = 0;
    const int32_t status = ReadLocalHeader(za, de->offset, &local, &used);
    if (status != ZIP_ER_OK) {
        SetError(&za->error, status);
        return false;
    }
    // With a data descriptor the true CRC and sizes follow the data, and the local header may hold
    // zeros. The descriptor is not copied, so the directory's values go into the header and the
    // flag is cleared in both records.
    if ((local.bitFlags & kDataDescriptor) != 0) {
        local.crc = de->crc;
        local.compSize = de->compSize;
        local.uncompSize = de->uncompSize;
        local.bitFlags = uint16_t(local.bitFlags & ~kDataDescriptor);
    }
    de->bitFlags = uint16_t(de->bitFlags & ~kDataDescriptor);
    if (torrent) {
        // The compressed bytes are copied as they are, so the entry has to keep its real method
        // through the normalising.
        const uint16_t method = local.compMethod;
        TorrentNormalise(&local);
        TorrentNormalise(de);
        local.compMethod = de->compMethod = method;
    }
    if (!WriteHeader(out, local, true, torrent, &za->error)) return false;
    uint64_t from = uint64_t(de->offset) + uint64_t(used);
    uint64_t left = local.compSize;
    uint8_t piece[kPiece];
    while (left > 0) {
        const uint64_t want = std::min<uint64_t>(left, sizeof piece);
        const int64_t n = InputRead(za, from, piece, want, &za->error);
        if (n < 0) return false;
        // The input ended inside the entry. Without this test the loop would never finish, as left
        // would stop shrinking.
        if (n == 0) {
            SetError(&za->error, ZIP_ER_EOF);
            return false;
        }
        if (!out.Write(piece, size_t(n), &za->error)) return false;
        from += uint64_t(n);
        left -= uint64_t(n);
    }
    return true;
}

// Writes every surviving entry, the directory and the end record.
bool WriteArchive(ZipArchive* za, ZipOutput& out, const std::vector<int64_t>& order) {
    const bool torrent = (za->flags & ZIP_AFL_TORRENT) != 0;
    std::string comment;
    if (torrent) {
        comment = "TORRENTZIPPED-XXXXXXXX";
    } else if ((za->flagsRead & ZIP_AFL_TORRENT) == 0) {
        if (za->changedCommentLength >= 0)
            comment = za->changedComment;
        else if (za->cdir != nullptr)
            comment = za->cdir->comment;
    }
    std::vector<ZipDirEntry> written;
    written.reserve(order.size());
    for (int64_t i : order) {
        ZipEntry& e = za->entries[size_t(i)];
        ZipDirEntry de;
        if (e.state == ZIP_ST_ADDED || e.state == ZIP_ST_REPLACED) {
            de.versionMadeBy = 0;
            de.versionNeeded = 20;
            de.bitFlags = 0;
            de.name = e.hasChangedName ? e.changedName : std::string(NameAsRead(za, i) ? NameAsRead(za, i) : "");
        } else {
            // Works on a copy, so a write that fails leaves the archive's own directory as it was
            // read.
            de = za->cdir->entries[size_t(i)];
            if (e.hasChangedName) de.name = e.changedName;
        }
        const int64_t at = out.Tell();
        if (at > 0xFFFFFFFEll) {
            SetError(&za->error, ZIP_ER_INVAL);
            return false;
        }
        const uint32_t offset = uint32_t(at);
        const bool ok = (e.state == ZIP_ST_ADDED || e.state == ZIP_ST_REPLACED)
                            ? WriteAddedEntry(za, out, e.source, &de, torrent)
                            : CopyEntry(za, out, &de, torrent);
        if (!ok) return false;
        // Set only after the entry is written, because CopyEntry still needs the old offset to
        // find the entry in the input.
        de.offset = offset;
        written.push_back(std::move(de));
    }
    const int64_t cdAt = out.Tell();
    std::string cd;
    // The directory is built in memory first, since its size goes into the end record and, in
    // torrent form, its CRC into the comment.
    for (const ZipDirEntry& de : written) WriteHeaderBytes(cd, de, false, torrent);
    if (cdAt > 0xFFFFFFFFll || cd.size() > 0xFFFFFFFFull) {
        SetError(&za->error, ZIP_ER_INVAL);
        return false;
    }
    std::string end;
    Put32(end, kEndMagic);
    Put16(end, 0);
    Put16(end, 0);
    // Only the low 16 bits are stored, so 65,537 entries are written as 1. ReadDirectory makes up
    // for this by reading on while directory bytes remain.
    Put16(end, uint16_t(written.size() & 0xFFFF));
    Put16(end, uint16_t(written.size() & 0xFFFF));
    Put32(end, uint32_t(cd.size()));
    Put32(end, uint32_t(cdAt));
    if (torrent) {
        char hex[9];
        std::snprintf(hex, sizeof hex, "%08lX",
                      static_cast<unsigned long>(crc32(0, reinterpret_cast<const Bytef*>(cd.data()), uInt(cd.size()))));
        // Replaces the eight X after the 14-byte prefix with the directory's CRC in upper-case
        // hexadecimal, padded with zeros. Zip_CheckTorrentZip compares this number on the next
        // open.
        std::memcpy(comment.data() + 14, hex, 8);
    }
    Put16(end, uint16_t(comment.size()));
    end += comment;
    return out.Write(cd.data(), cd.size(), &za->error) && out.Write(end.data(), end.size(), &za->error);
}

// Entry files that are still open outlive the archive: they are detached and given an error, so
// further reads return -1, but their holder still has to close them. Sources of added entries are
// freed here, whereas the source and output buffers stay with the caller.
void FreeArchive(ZipArchive* za) {
    for (ZipFile* zf : za->files) {
        zf->archive = nullptr;
        SetError(&zf->error, ZIP_ER_ZIPCLOSED);
    }
    for (ZipEntry& e : za->entries) ZipSource_Free(e.source);
    if (za->file != nullptr) fclose(za->file);
    delete za->cdir;
    delete za;
}

// A difference between flags and flagsRead counts as a change, so setting or clearing an archive
// flag alone makes Zip_Close write the archive anew. The survivors are counted in the same pass.
bool Changed(const ZipArchive* za, int64_t* survivors) {
    bool changed = za->changedCommentLength >= 0 || za->flags != za->flagsRead;
    *survivors = 0;
    for (const ZipEntry& e : za->entries) {
        if (e.state != ZIP_ST_UNCHANGED || e.hasChangedName) changed = true;
        if (e.state != ZIP_ST_DELETED) ++*survivors;
    }
    return changed;
}

// The buffer source's state.
struct BufferSourceState {
    const uint8_t* data;
    uint64_t length;
    uint64_t position;
    bool freeData;
    time_t mtime;
};

// Answers the commands that WriteAddedEntry sends: stat, open, reads until one returns 0, close.
// Opening rewinds, so the source can be read again if a close failed and is repeated. Free deletes
// the state and must be the last command.
int64_t BufferSourceCallback(void* state, void* data, uint64_t len, int32_t command) {
    auto* s = static_cast<BufferSourceState*>(state);
    switch (command) {
    case ZIP_SOURCE_OPEN:
        s->position = 0;
        return 0;
    case ZIP_SOURCE_READ: {
        // position never exceeds length, so the subtraction cannot wrap; at the end n is 0.
        const uint64_t n = std::min(len, s->length - s->position);
        if (n > 0) std::memcpy(data, s->data + s->position, n);
        s->position += n;
        return int64_t(n);
    }
    case ZIP_SOURCE_CLOSE:
        return 0;
    case ZIP_SOURCE_STAT: {
        if (len < sizeof(ZipStat)) return -1;
        auto* st = static_cast<ZipStat*>(data);
        ZipStat_Init(st);
        st->mtime = s->mtime;
        st->size = int64_t(s->length);
        // The compressed size is not known yet, and method 0 tells WriteAddedEntry to deflate the
        // bytes.
        st->compSize = -1;
        st->compMethod = 0;
        return int64_t(sizeof(ZipStat));
    }
    case ZIP_SOURCE_ERROR: {
        if (len < 2 * sizeof(int32_t)) return -1;
        auto* codes = static_cast<int32_t*>(data);
        codes[0] = ZIP_ER_OK;
        codes[1] = 0;
        return int64_t(2 * sizeof(int32_t));
    }
    case ZIP_SOURCE_FREE:
        if (s->freeData) QX_FREE(const_cast<uint8_t*>(s->data));
        delete s;
        return 0;
    default:
        return -1;
    }
}

} // namespace

const char* Zip_ErrorText(int32_t code) {
    return code >= 0 && code < ZIP_ER_COUNT ? kErrorTexts[code] : "Unknown error";
}

void ZipStat_Init(ZipStat* stat) {
    stat->name = nullptr;
    stat->index = -1;
    stat->crc = 0;
    stat->size = -1;
    stat->mtime = time_t(-1);
    stat->compSize = -1;
    stat->compMethod = 0;
    stat->encryptionMethod = 0;
}

ZipArchive* Zip_Open(const char* path, int32_t flags, int32_t* errorCode) {
    int32_t scratch = 0;
    if (errorCode == nullptr) errorCode = &scratch;
    *errorCode = ZIP_ER_OK;
    if (path == nullptr) {
        *errorCode = ZIP_ER_INVAL;
        return nullptr;
    }
    struct stat st {};
    // With ZIP_CREATE a path that cannot be examined gives an empty archive in memory. Nothing
    // appears on disk until Zip_Close has an entry to write.
    if (stat(path, &st) != 0) {
        if ((flags & ZIP_CREATE) == 0) {
            *errorCode = ZIP_ER_OPEN;
            return nullptr;
        }
        return FinishOpen(NewArchive(path));
    }
    if ((flags & ZIP_EXCL) != 0) {
        *errorCode = ZIP_ER_EXISTS;
        return nullptr;
    }
    // Directories, devices and the like are refused with the same error as a file that cannot be
    // opened.
    FILE* fp = S_ISREG(st.st_mode) ? fopen(path, "rb") : nullptr;
    if (fp == nullptr) {
        *errorCode = ZIP_ER_OPEN;
        return nullptr;
    }
    ZipArchive* za = NewArchive(path);
    za->file = fp;
    if (fseeko(fp, 0, SEEK_END) != 0) {
        *errorCode = ZIP_ER_SEEK;
        FreeArchive(za);
        return nullptr;
    }
    za->inputSize = int64_t(ftello(fp));
    // An empty file counts as an archive without entries and has no directory, so later code has
    // to allow for a null cdir.
    if (za->inputSize <= 0) return FinishOpen(za);
    ZipError error;
    if (!FindDirectory(za, flags, &error)) {
        *errorCode = error.zipError;
        FreeArchive(za);
        return nullptr;
    }
    return FinishOpen(za);
}

// Both buffers stay the caller's and must live as long as the archive reads or writes them. The
// path "buff" is only a label: Zip_Close removes or replaces files only for archives without a
// source buffer. Without an output buffer the archive can be read, but a close that has entries to
// write fails.
ZipArchive* Zip_OpenBuffer(IBuffer* source, int32_t flags, int32_t* errorCode, IBuffer* output) {
    int32_t scratch = 0;
    if (errorCode == nullptr) errorCode = &scratch;
    *errorCode = ZIP_ER_OK;
    if (source == nullptr) {
        *errorCode = ZIP_ER_INVAL;
        return nullptr;
    }
    ZipArchive* za = NewArchive("buff");
    za->source = source;
    za->output = output;
    za->inputSize = source->m_usedSize;
    if (za->inputSize <= 0) return FinishOpen(za);
    ZipError error;
    if (!FindDirectory(za, flags, &error)) {
        *errorCode = error.zipError;
        FreeArchive(za);
        return nullptr;
    }
    return FinishOpen(za);
}

const ZipError* Zip_GetError(const ZipArchive* archive) {
    return archive != nullptr ? &archive->error : nullptr;
}

int64_t Zip_GetEntryCount(const ZipArchive* archive) {
    return archive != nullptr ? int64_t(archive->entries.size()) : -1;
}

const char* Zip_GetName(ZipArchive* za, int64_t index, int32_t flags) {
    if (!ValidIndex(za, index)) {
        if (za != nullptr) SetError(&za->error, ZIP_ER_INVAL);
        return nullptr;
    }
    const ZipEntry& e = za->entries[size_t(index)];
    // By default the current state counts: deleted entries have no name and a changed name wins.
    // ZIP_FL_UNCHANGED gives the name from the directory, even for a deleted entry. A changed name
    // is stored in the entry list, which Zip_Add may move, so the pointer should not be kept
    // across an addition.
    if ((flags & ZIP_FL_UNCHANGED) == 0) {
        if (e.state == ZIP_ST_DELETED) {
            SetError(&za->error, ZIP_ER_DELETED);
            return nullptr;
        }
        if (e.hasChangedName) return e.changedName.c_str();
    }
    const char* name = NameAsRead(za, index);
    if (name == nullptr) SetError(&za->error, ZIP_ER_INVAL);
    return name;
}

int64_t Zip_LocateName(ZipArchive* za, const char* name, int32_t flags) {
    if (za == nullptr) return -1;
    if (name == nullptr) {
        SetError(&za->error, ZIP_ER_INVAL);
        return -1;
    }
    // With ZIP_FL_UNCHANGED only the entries read from the archive are searched, which are none
    // when there is no directory; otherwise added ones are included. The first match wins.
    const int64_t count = (flags & ZIP_FL_UNCHANGED) != 0 && za->cdir != nullptr ? int64_t(za->cdir->entries.size())
                          : (flags & ZIP_FL_UNCHANGED) != 0                        ? 0
                                                                                   : int64_t(za->entries.size());
    for (int64_t i = 0; i < count; ++i) {
        const char* entryName = nullptr;
        if ((flags & ZIP_FL_UNCHANGED) != 0) {
            entryName = NameAsRead(za, i);
        } else {
            const ZipEntry& e = za->entries[size_t(i)];
            if (e.state == ZIP_ST_DELETED) continue;
            entryName = e.hasChangedName ? e.changedName.c_str() : NameAsRead(za, i);
        }
        if (NameMatches(entryName, name, flags)) return i;
    }
    SetError(&za->error, ZIP_ER_NOENT);
    return -1;
}

int32_t Zip_StatIndex(ZipArchive* za, int64_t index, int32_t flags, ZipStat* st) {
    if (st == nullptr) {
        if (za != nullptr) SetError(&za->error, ZIP_ER_INVAL);
        return -1;
    }
    // Also does the checking of the archive, the index and the deleted state, which is why e can
    // be taken without a test afterwards.
    const char* name = Zip_GetName(za, index, flags);
    if (name == nullptr) return -1;
    const ZipEntry& e = za->entries[size_t(index)];
    if ((flags & ZIP_FL_UNCHANGED) == 0 && (e.state == ZIP_ST_REPLACED || e.state == ZIP_ST_ADDED)) {
        ZipStat_Init(st);
        if (e.source == nullptr || e.source->callback(e.source->state, st, sizeof *st, ZIP_SOURCE_STAT) < 0) {
            SetError(&za->error, ZIP_ER_CHANGED);
            return -1;
        }
    } else {
        if (za->cdir == nullptr || index >= int64_t(za->cdir->entries.size())) {
            SetError(&za->error, ZIP_ER_INVAL);
            return -1;
        }
        const ZipDirEntry& de = za->cdir->entries[size_t(index)];
        ZipStat_Init(st);
        st->crc = de.crc;
        st->size = de.uncompSize;
        st->mtime = de.lastMod;
        st->compSize = de.compSize;
        st->compMethod = de.compMethod;
        // Bit 0 marks an encrypted entry and bit 6 strong encryption: flags 0x01 give 1, flags
        // 0x41 give -1.
        if ((de.bitFlags & 1) != 0) st->encryptionMethod = (de.bitFlags & 0x40) != 0 ? -1 : 1;
    }
    // Filled in last, because a source that answers the stat resets the whole structure, index and
    // name included.
    st->index = index;
    st->name = name;
    return 0;
}

int32_t Zip_Stat(ZipArchive* za, const char* name, int32_t flags, ZipStat* st) {
    const int64_t index = Zip_LocateName(za, name, flags);
    if (index < 0) return -1;
    return Zip_StatIndex(za, index, flags, st);
}

void Zip_SetArchiveFlag(ZipArchive* za, uint32_t flag, bool value) {
    if (za == nullptr) return;
    za->flags = value ? (za->flags | flag) : (za->flags & ~flag);
}

ZipFile* Zip_FOpen(ZipArchive* za, const char* name, int32_t flags) {
    const int64_t index = Zip_LocateName(za, name, flags);
    if (index < 0) return nullptr;
    return Zip_FOpenIndex(za, index, flags);
}

ZipFile* Zip_FOpenIndex(ZipArchive* za, int64_t index, int32_t flags) {
    if (!ValidIndex(za, index)) {
        if (za != nullptr) SetError(&za->error, ZIP_ER_INVAL);
        return nullptr;
    }
    const ZipEntry& e = za->entries[size_t(index)];
    // Contents of added or replaced entries exist only in their source until the archive is
    // written, so they cannot be opened here.
    if ((flags & ZIP_FL_UNCHANGED) == 0 && e.state != ZIP_ST_UNCHANGED) {
        SetError(&za->error, e.state == ZIP_ST_DELETED ? ZIP_ER_DELETED : ZIP_ER_CHANGED);
        return nullptr;
    }
    if (za->cdir == nullptr || index >= int64_t(za->cdir->entries.size())) {
        SetError(&za->error, ZIP_ER_INVAL);
        return nullptr;
    }
    const ZipDirEntry& de = za->cdir->entries[size_t(index)];
    const bool raw = (flags & ZIP_FL_COMPRESSED) != 0;
    int32_t zfFlags = 0;
    // The CRC covers the plain bytes. It can be checked for stored entries and for inflated ones,
    // but not for deflated data handed out raw. Other methods can only be opened raw.
    if (de.compMethod == 0) {
        zfFlags = ZIP_ZF_CRC;
    } else if (de.compMethod == 8) {
        zfFlags = raw ? 0 : (ZIP_ZF_DECOMP | ZIP_ZF_CRC);
    } else if (!raw) {
        SetError(&za->error, ZIP_ER_COMPNOTSUPP);
        return nullptr;
    }
    // The directory does not say where the data begins; only the local header's own lengths do.
    ZipDirEntry local;
    int64_t used = 0;
    const int32_t status = ReadLocalHeader(za, de.offset, &local, &used);
    if (status != ZIP_ER_OK) {
        SetError(&za->error, status);
        return nullptr;
    }
    auto* zf = new ZipFile;
    zf->archive = za;
    zf->flags = zfFlags;
    zf->method = de.compMethod;
    zf->crcOrig = de.crc;
    zf->crc = uint32_t(crc32(0, nullptr, 0));
    zf->fpos = uint64_t(de.offset) + uint64_t(used);
    zf->cbytesLeft = de.compSize;
    // bytesLeft counts what the reader will be given, cbytesLeft what is still to be fetched from
    // the archive. For a deflated entry of 1,000 bytes packed into 300 they start at 1,000 and
    // 300, or both at 300 when it is opened raw.
    zf->bytesLeft = (zfFlags & ZIP_ZF_DECOMP) != 0 || de.compMethod == 0 ? de.uncompSize : de.compSize;
    if (de.compMethod == 0 && !raw) zf->bytesLeft = std::min<uint64_t>(de.uncompSize, de.compSize);
    if ((zfFlags & ZIP_ZF_DECOMP) != 0) {
        zf->inBuffer = static_cast<uint8_t*>(QX_MALLOC(kPiece));
        const int64_t n = ReadCompressed(zf, zf->inBuffer, kPiece);
        if (n < 0) {
            SetError(&za->error, zf->error.zipError, zf->error.systemError);
            FreeZipFile(zf);
            return nullptr;
        }
        auto* zs = new z_stream{};
        zs->zalloc = ZAlloc;
        zs->zfree = ZFree;
        zs->next_in = zf->inBuffer;
        zs->avail_in = uInt(n);
        // On failure zs is deleted here and never stored in zf, since FreeZipFile would call
        // inflateEnd on it.
        const int zStatus = inflateInit2(zs, -MAX_WBITS);
        if (zStatus != Z_OK) {
            delete zs;
            SetError(&za->error, ZIP_ER_ZLIB, zStatus);
            FreeZipFile(zf);
            return nullptr;
        }
        zf->zstream = zs;
    }
    // The file is still returned, but it already carries an error: the first ZipFile_Read gives -1
    // and ZipFile_Close returns the code.
    if (de.compMethod == 0 && !raw && de.uncompSize != de.compSize) {
        // A stored entry whose two sizes disagree: what it gives cannot be checked.
        SetError(&zf->error, ZIP_ER_INCONS);
    }
    // Listed so that FreeArchive can detach the file if the archive goes first.
    za->files.push_back(zf);
    return zf;
}

int64_t ZipFile_Read(ZipFile* zf, void* data, uint64_t len) {
    if (zf == nullptr) return -1;
    // Errors stick: after one failed read all later ones fail too.
    if (zf->error.zipError != ZIP_ER_OK) return -1;
    if ((zf->flags & ZIP_ZF_EOF) != 0 || len == 0) return 0;
    // The CRC is compared only on the read after the last byte. A caller who stops at exactly the
    // announced size has not had the data checked; it has to read on until it gets 0 or -1.
    if (zf->bytesLeft == 0) {
        zf->flags |= ZIP_ZF_EOF;
        if ((zf->flags & ZIP_ZF_CRC) != 0 && zf->crc != zf->crcOrig) {
            SetError(&zf->error, ZIP_ER_CRC);
            return -1;
        }
        return 0;
    }
    auto* out = static_cast<uint8_t*>(data);
    if ((zf->flags & ZIP_ZF_DECOMP) == 0) {
        const int64_t n = ReadCompressed(zf, out, std::min<uint64_t>(len, zf->bytesLeft));
        if (n < 0) return -1;
        if (n == 0) {
            SetError(&zf->error, ZIP_ER_EOF);
            return -1;
        }
        zf->bytesLeft -= uint64_t(n);
        if ((zf->flags & ZIP_ZF_CRC) != 0) zf->crc = uint32_t(crc32(zf->crc, out, uInt(n)));
        return n;
    }
    auto* zs = static_cast<z_stream*>(zf->zstream);
    // Limited to the announced size, so a stream that would inflate to more gives no further
    // bytes, and to what zlib's 32-bit counter can hold.
    const uint64_t want = std::min<uint64_t>({len, zf->bytesLeft, uint64_t(UINT32_MAX)});
    zs->next_out = out;
    zs->avail_out = uInt(want);
    // Returns as soon as inflate has produced anything, so a read may give fewer bytes than asked
    // for and callers have to loop. When nothing came out, the next round either goes on with the
    // input at hand or fetches the next piece.
    for (;;) {
        const uInt before = zs->avail_out;
        const int status = inflate(zs, Z_SYNC_FLUSH);
        const uint64_t produced = want - zs->avail_out;
        // Adds only the bytes of this round to the CRC, from where the output stood before the
        // call.
        if (before != zs->avail_out) zf->crc = uint32_t(crc32(zf->crc, out + (want - before), before - zs->avail_out));
        switch (status) {
        case Z_OK:
        case Z_STREAM_END:
            // The stream has ended before the announced size was reached. This counts as the end
            // of the entry, and the CRC decides whether it was complete.
            if (produced == 0 && status == Z_STREAM_END) {
                zf->flags |= ZIP_ZF_EOF;
                if ((zf->flags & ZIP_ZF_CRC) != 0 && zf->crc != zf->crcOrig) {
                    SetError(&zf->error, ZIP_ER_CRC);
                    return -1;
                }
                return 0;
            }
            if (produced > 0) {
                zf->bytesLeft -= produced;
                return int64_t(produced);
            }
            break; // nothing yet: more input
        case Z_NEED_DICT:
        case Z_DATA_ERROR:
        case Z_STREAM_ERROR:
        case Z_MEM_ERROR:
            SetError(&zf->error, ZIP_ER_ZLIB, status);
            return -1;
        case Z_BUF_ERROR:
            if (produced > 0) {
                zf->bytesLeft -= produced;
                return int64_t(produced);
            }
            // inflate could not go on although it had input and room for output, so another piece
            // would not help.
            if (zs->avail_in != 0) {
                SetError(&zf->error, ZIP_ER_ZLIB, status);
                return -1;
            }
            {
                const int64_t n = ReadCompressed(zf, zf->inBuffer, kPiece);
                if (n < 0) return -1;
                // All compressed bytes are used up, yet the stream has not ended.
                if (n == 0) {
                    SetError(&zf->error, ZIP_ER_INCONS);
                    return -1;
                }
                zs->next_in = zf->inBuffer;
                zs->avail_in = uInt(n);
            }
            break;
        default:
            SetError(&zf->error, ZIP_ER_ZLIB, status);
            return -1;
        }
    }
}

int32_t ZipFile_Close(ZipFile* zf) {
    if (zf == nullptr) return ZIP_ER_INVAL;
    if (zf->archive != nullptr) {
        auto& files = zf->archive->files;
        files.erase(std::remove(files.begin(), files.end(), zf), files.end());
    }
    int32_t result = zf->error.zipError;
    // A mismatch is reported only when the end was reached. Closing a file that was read in part
    // returns 0 unless an error had occurred.
    if (result == ZIP_ER_OK && (zf->flags & ZIP_ZF_EOF) != 0 && (zf->flags & ZIP_ZF_CRC) != 0 &&
        zf->crc != zf->crcOrig)
        result = ZIP_ER_CRC;
    FreeZipFile(zf);
    return result;
}

// Once an index is returned the archive owns the source and frees it with itself; on -1 it still
// belongs to the caller. Names are compared with the current ones, so the name of a deleted entry
// can be used again.
int64_t Zip_Add(ZipArchive* za, const char* name, ZipSource* source) {
    if (za == nullptr) return -1;
    if (name == nullptr || source == nullptr) {
        SetError(&za->error, ZIP_ER_INVAL);
        return -1;
    }
    if (Zip_LocateName(za, name, 0) >= 0) {
        SetError(&za->error, ZIP_ER_EXISTS);
        return -1;
    }
    // The search above has left ZIP_ER_NOENT behind, which here is the good outcome.
    SetError(&za->error, ZIP_ER_OK);
    const int64_t index = int64_t(za->entries.size());
    ZipEntry e;
    e.state = za->cdir != nullptr && index < int64_t(za->cdir->entries.size()) ? ZIP_ST_REPLACED : ZIP_ST_ADDED;
    e.source = source;
    e.changedName = name;
    e.hasChangedName = true;
    za->entries.push_back(std::move(e));
    return index;
}

// The archive is used only to report a bad argument and may be null. The entry's time is the
// moment of this call, not that of writing.
ZipSource* ZipSource_Buffer(ZipArchive* za, const void* data, int64_t len, bool freeData) {
    if (len < 0 || (data == nullptr && len > 0)) {
        if (za != nullptr) SetError(&za->error, ZIP_ER_INVAL);
        return nullptr;
    }
    auto* state = new BufferSourceState{static_cast<const uint8_t*>(data), uint64_t(len), 0, freeData, time(nullptr)};
    return new ZipSource{&BufferSourceCallback, state};
}

void ZipSource_Free(ZipSource* source) {
    if (source == nullptr) return;
    // The callback has to release its state before the source that points to it is deleted.
    source->callback(source->state, nullptr, 0, ZIP_SOURCE_FREE);
    delete source;
}

// Returns 0 when the archive is gone. On -1 it still exists with its error set, and the caller has
// to try again or call Zip_Discard. An unchanged archive is freed without any writing.
int32_t Zip_Close(ZipArchive* za) {
    if (za == nullptr) return 0;
    int64_t survivors = 0;
    if (!Changed(za, &survivors)) {
        FreeArchive(za);
        return 0;
    }
    // An archive with no entries left is not written: its file is deleted instead. For a buffer
    // archive nothing is stored in either buffer.
    if (survivors == 0) {
        if (za->file != nullptr && za->source == nullptr) {
            if (std::remove(za->path.c_str()) != 0) {
                SetError(&za->error, ZIP_ER_REMOVE, errno);
                return -1;
            }
        }
        FreeArchive(za);
        return 0;
    }
    std::vector<int64_t> order;
    for (int64_t i = 0; i < int64_t(za->entries.size()); ++i)
        if (za->entries[size_t(i)].state != ZIP_ST_DELETED) order.push_back(i);
    if ((za->flags & ZIP_AFL_TORRENT) != 0) {
        // Torrent form orders the entries by name without regard to case, and names that differ
        // only in case keep their order. Deleted entries are already left out, so Zip_GetName has
        // a name for each.
        std::stable_sort(order.begin(), order.end(), [za](int64_t a, int64_t b) {
            return strcasecmp(Zip_GetName(za, a, 0), Zip_GetName(za, b, 0)) < 0;
        });
    }
    ZipOutput out;
    std::string tempPath;
    if (za->source != nullptr && za->output == nullptr) { // a buffer archive has no file to write
        SetError(&za->error, ZIP_ER_INVAL);
        return -1;
    }
    if (za->output != nullptr) {
        out.buffer = za->output;
        out.start = za->output->m_position;
    } else {
        // The temporary file lies beside the archive, so that the rename stays within one file
        // system. mkstemp replaces the six X in place, and the name is needed again for the rename
        // or the removal.
        tempPath = za->path + ".XXXXXX";
        const int fd = mkstemp(tempPath.data());
        if (fd < 0) {
            SetError(&za->error, ZIP_ER_TMPOPEN, errno);
            return -1;
        }
        out.file = fdopen(fd, "r+b");
        if (out.file == nullptr) {
            SetError(&za->error, ZIP_ER_TMPOPEN, errno);
            close(fd);
            std::remove(tempPath.c_str());
            return -1;
        }
    }
    if (!WriteArchive(za, out, order)) {
        if (out.file != nullptr) {
            fclose(out.file);
            std::remove(tempPath.c_str());
        }
        return -1;
    }
    if (out.buffer != nullptr) {
        // The source is overwritten only now, because CopyEntry was reading from it until the last
        // entry was written.
        if (za->source != nullptr && za->source != za->output) {
            const int32_t length = int32_t(out.Tell());
            za->source->Resize(0);
            za->source->m_usedSize = 0;
            za->source->Seek(0, 0);
            if (length > 0 &&
                za->source->WriteRaw(BUFFER_U8, za->output->m_pData + out.start, length) != BUFFER_OK) {
                SetError(&za->error, ZIP_ER_WRITE, ENOSPC);
                return -1;
            }
        }
        FreeArchive(za);
        return 0;
    }
    // Closing flushes the last buffered bytes, so a full disk may show only here. The old archive
    // is still untouched at this point.
    if (fclose(out.file) != 0) {
        SetError(&za->error, ZIP_ER_CLOSE, errno);
        std::remove(tempPath.c_str());
        return -1;
    }
    if (za->file != nullptr) {
        fclose(za->file);
        za->file = nullptr;
    }
    // The rename puts the finished file in the old one's place in one step. If it fails, the old
    // archive is opened again so that the caller can still read from it.
    if (std::rename(tempPath.c_str(), za->path.c_str()) != 0) {
        SetError(&za->error, ZIP_ER_RENAME, errno);
        std::remove(tempPath.c_str());
        za->file = fopen(za->path.c_str(), "rb");
        return -1;
    }
    FreeArchive(za);
    return 0;
}

void Zip_Discard(ZipArchive* za) {
    if (za == nullptr) return;
    FreeArchive(za);
}

// The CRC fits in 32 bits and is never negative as an int64_t, which leaves -1 free for failure.
// The error then goes into the archive.
int64_t Zip_FileRangeCrc(ZipArchive* za, uint64_t offset, uint64_t len) {
    uLong crc = crc32(0, nullptr, 0);
    uint8_t piece[kPiece];
    while (len > 0) {
        const uint64_t want = std::min<uint64_t>(len, sizeof piece);
        if (!InputReadExact(za, offset, piece, want, &za->error)) return -1;
        crc = crc32(crc, piece, uInt(want));
        offset += want;
        len -= want;
    }
    return int64_t(crc);
}

// Returns the number of bytes from the first entry to the end of the last, 0 for no entries or -1
// with the error set. FindDirectory uses this as the measure for choosing between directories.
int64_t Zip_CheckConsistency(ZipArchive* za, const ZipCentralDirectory* cdir, ZipError* error) {
    if (cdir->entries.empty()) return 0;
    uint64_t minOffset = UINT64_MAX;
    uint64_t maxEnd = 0;
    for (const ZipDirEntry& de : cdir->entries) {
        minOffset = std::min<uint64_t>(minOffset, de.offset);
        // A lower bound of the entry's end, as the local extra field is not counted: offset 0, 100
        // compressed bytes and a 5-byte name give 135.
        maxEnd = std::max<uint64_t>(maxEnd, uint64_t(de.offset) + de.compSize + de.name.size() + kLocalSize);
    }
    // All entries have to lie before the directory.
    if (minOffset > cdir->offset || maxEnd > cdir->offset) {
        SetError(error, ZIP_ER_NOZIP);
        return -1;
    }
    for (const ZipDirEntry& de : cdir->entries) {
        ZipDirEntry local;
        int64_t used = 0;
        const int32_t status = ReadLocalHeader(za, de.offset, &local, &used);
        if (status != ZIP_ER_OK) {
            SetError(error, status);
            return -1;
        }
        bool same = local.versionNeeded == de.versionNeeded && local.compMethod == de.compMethod &&
                    local.lastMod == de.lastMod && local.name == de.name;
        // With a data descriptor the CRC and sizes in the local header must be zero; without one
        // they have to equal the directory's.
        if ((local.bitFlags & kDataDescriptor) != 0)
            same = same && local.crc == 0 && local.compSize == 0 && local.uncompSize == 0;
        else
            same = same && local.crc == de.crc && local.compSize == de.compSize && local.uncompSize == de.uncompSize;
        if (!same) {
            SetError(error, ZIP_ER_INCONS);
            return -1;
        }
    }
    return int64_t(maxEnd - minOffset);
}

void Zip_CheckTorrentZip(ZipArchive* za) {
    // The check applies to archives read from a file. Those in a buffer never get the flag from
    // here.
    if (za->cdir == nullptr || za->source != nullptr || za->file == nullptr) return;
    const std::string& comment = za->cdir->comment;
    if (comment.size() != kTorrentCommentLength || comment.compare(0, 14, kTorrentPrefix) != 0) return;
    char* end = nullptr;
    const std::string hex = comment.substr(14);
    // strtoul would also take blanks, a sign or a "0x" prefix, so each of the eight characters is
    // tested first.
    if (!std::all_of(hex.begin(), hex.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
        return;
    const unsigned long expected = std::strtoul(hex.c_str(), &end, 16);
    // This is only a probe: a failed read means that the archive is not a torrent zip, so the
    // error it leaves is undone.
    ZipError ignored = za->error;
    const int64_t crc = Zip_FileRangeCrc(za, za->cdir->offset, za->cdir->size);
    za->error = ignored;
    // The number in the comment is the CRC of the directory's bytes. If the directory has been
    // altered since, the two differ and the archive is treated as a plain one.
    if (crc < 0 || uint64_t(crc) != expected) return;
    za->flagsRead |= ZIP_AFL_TORRENT;
    za->flags |= ZIP_AFL_TORRENT;
}
