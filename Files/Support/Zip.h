// Zip archives: reading, changing and writing them, with a small C-style interface (an archive handle,
// entry handles, data sources and an error record with a numeric code).
//
// An archive lives in a file or in a buffer (IBuffer). A written archive goes to its file (through a
// temporary file beside it that then replaces it by rename) or into an output buffer. Only what
// fits 32 bits is handled: ZIP64 records, several disks and encryption are refused with an error;
// methods other than stored (0) and deflate (8) are reachable only as raw data. zlib does the raw
// deflate and inflate and the CRC-32s; every header is read and written here, through bounds checks:
// counts, sizes and offsets come from the archive and are checked against the bytes there really
// are before anything is read or allocated.
//
// Thread use: an archive, its entry files and its sources belong to one thread at a time. A buffer
// archive reads its buffer's bytes in place, so the caller keeps the buffer alive and unresized
// while the archive is open (job workers hold its pending-user count).
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include <cstdio>

class IBuffer;

// Error codes; Zip_ErrorText gives each one's text.
enum ZipErrorCode : int32_t {
    ZIP_ER_OK = 0,
    ZIP_ER_MULTIDISK = 1,
    ZIP_ER_RENAME = 2,
    ZIP_ER_CLOSE = 3,
    ZIP_ER_SEEK = 4,
    ZIP_ER_READ = 5,
    ZIP_ER_WRITE = 6,
    ZIP_ER_CRC = 7,
    ZIP_ER_ZIPCLOSED = 8,
    ZIP_ER_NOENT = 9,
    ZIP_ER_EXISTS = 10,
    ZIP_ER_OPEN = 11,
    ZIP_ER_TMPOPEN = 12,
    ZIP_ER_ZLIB = 13,
    ZIP_ER_MEMORY = 14,
    ZIP_ER_CHANGED = 15,
    ZIP_ER_COMPNOTSUPP = 16,
    ZIP_ER_EOF = 17,
    ZIP_ER_INVAL = 18,
    ZIP_ER_NOZIP = 19,
    ZIP_ER_INTERNAL = 20,
    ZIP_ER_INCONS = 21,
    ZIP_ER_REMOVE = 22,
    ZIP_ER_DELETED = 23,
};
constexpr int32_t ZIP_ER_COUNT = 24;
// The text of a code ("No error" ... "Entry has been deleted"); "Unknown error" outside them.
const char* Zip_ErrorText(int32_t code);

// An error: the zip code and, for codes 2 to 6, 11, 12 and 22, the system's errno; for 13 zlib's
// result code; else 0.
struct ZipError {
    int32_t zipError = 0;
    int32_t systemError = 0;
};

// Flags of opening.
constexpr int32_t ZIP_CREATE = 1;     // a missing file gives a new empty archive
constexpr int32_t ZIP_EXCL = 2;       // an existing file is an error (10)
constexpr int32_t ZIP_CHECKCONS = 4;  // check the local headers against the directory
// Flags of lookups and reading.
constexpr int32_t ZIP_FL_NOCASE = 1;     // names compare without case
constexpr int32_t ZIP_FL_NODIR = 2;      // compare only the part of the entry name after its last '/'
constexpr int32_t ZIP_FL_COMPRESSED = 4; // read the raw compressed data
constexpr int32_t ZIP_FL_UNCHANGED = 8;  // the archive as read, ignoring changes
// Archive flags.
constexpr uint32_t ZIP_AFL_TORRENT = 1;

// An entry's stat. A fresh record (ZipStat_Init) holds index, sizes and time -1, method and
// encryption 0 and no name.
struct ZipStat {
    const char* name;          // the archive's copy; valid while the archive is unchanged
    int64_t index;
    uint32_t crc;
    int64_t size;
    time_t mtime;
    int64_t compSize;
    uint16_t compMethod;
    int16_t encryptionMethod; // 0 none, 1 traditional encryption, -1 strong encryption
};
void ZipStat_Init(ZipStat* stat);

// A data source: a callback and its state. The callback takes a command and a buffer and answers a
// byte count or -1.
enum ZipSourceCommand : int32_t {
    ZIP_SOURCE_OPEN = 0,  // prepare to read
    ZIP_SOURCE_READ = 1,  // the bytes given (at most len), 0 at the end
    ZIP_SOURCE_CLOSE = 2, // reading is done
    ZIP_SOURCE_STAT = 3,  // fill the ZipStat at data; the bytes filled
    ZIP_SOURCE_ERROR = 4, // fill two int32s (zip code, system code); their bytes
    ZIP_SOURCE_FREE = 5,  // release the state
};
typedef int64_t (*ZipSourceCallback)(void* state, void* data, uint64_t len, int32_t command);
struct ZipSource {
    ZipSourceCallback callback;
    void* state;
};

// One file of the archive: the fields of its central header.
struct ZipDirEntry {
    uint16_t versionMadeBy = 0;
    uint16_t versionNeeded = 0;
    uint16_t bitFlags = 0; // bit 0 encrypted, bit 3 data descriptor, bit 6 strong encryption
    uint16_t compMethod = 0;
    time_t lastMod = 0; // from and to MS-DOS date and time in local time
    uint32_t crc = 0;
    uint32_t compSize = 0;
    uint32_t uncompSize = 0;
    std::string name;    // a 0 byte read inside becomes a space
    std::string extra;   // raw bytes
    std::string comment; // raw bytes
    uint16_t diskNumber = 0;
    uint16_t internalAttributes = 0;
    uint32_t externalAttributes = 0;
    uint32_t offset = 0; // of the local header
};

struct ZipCentralDirectory {
    std::vector<ZipDirEntry> entries;
    uint32_t size = 0;
    uint32_t offset = 0;
    std::string comment;
};

enum ZipEntryState : int32_t {
    ZIP_ST_UNCHANGED = 0,
    ZIP_ST_DELETED = 1,
    ZIP_ST_REPLACED = 2,
    ZIP_ST_ADDED = 3,
};

// The change state of one entry; the source is owned by the entry.
struct ZipEntry {
    int32_t state = ZIP_ST_UNCHANGED;
    ZipSource* source = nullptr;
    std::string changedName;
    bool hasChangedName = false;
};

struct ZipArchive;

// An entry open for reading.
struct ZipFile {
    ZipArchive* archive = nullptr; // null once the archive was discarded (error 8)
    ZipError error;
    int32_t flags = 0; // ZIP_ZF_*
    uint16_t method = 0;
    uint64_t bytesLeft = 0;  // uncompressed bytes still to hand out
    uint64_t cbytesLeft = 0; // compressed bytes still to read
    uint64_t fpos = 0;       // position of the next compressed byte in the archive
    uint32_t crcOrig = 0;
    uint32_t crc = 0;
    uint8_t* inBuffer = nullptr; // 8 KiB while inflating
    void* zstream = nullptr;     // a z_stream while inflating
};
constexpr int32_t ZIP_ZF_EOF = 1;
constexpr int32_t ZIP_ZF_DECOMP = 2;
constexpr int32_t ZIP_ZF_CRC = 4;

struct ZipArchive {
    std::string path; // "buff" for an archive held in a buffer
    FILE* file = nullptr;
    IBuffer* source = nullptr;
    IBuffer* output = nullptr;
    int64_t inputSize = 0; // bytes of the file or buffer when opened
    ZipError error;
    uint32_t flagsRead = 0;
    uint32_t flags = 0;
    ZipCentralDirectory* cdir = nullptr; // null for a new archive
    std::string changedComment;
    int32_t changedCommentLength = -1; // -1 while unchanged
    std::vector<ZipEntry> entries;
    std::vector<ZipFile*> files;
};

// Opens the archive at path. Null path: 18. A missing file: a new empty archive with ZIP_CREATE,
// else 11; an existing one with ZIP_EXCL: 10. Null on failure with the code in *errorCode (when not
// null); nothing stays open then.
ZipArchive* Zip_Open(const char* path, int32_t flags, int32_t* errorCode);
// Opens the archive held in the used bytes of source; an empty source gives a new empty archive.
// A written archive goes to output (from its position) when given, and then replaces source's
// contents. Null on failure with the code in *errorCode.
ZipArchive* Zip_OpenBuffer(IBuffer* source, int32_t flags, int32_t* errorCode, IBuffer* output);

// The archive's error record.
const ZipError* Zip_GetError(const ZipArchive* archive);
// Number of entries, -1 for a null archive.
int64_t Zip_GetEntryCount(const ZipArchive* archive);
// The entry's name (unless ZIP_FL_UNCHANGED: null for a deleted entry (23), the changed name when
// there is one); null for a bad index (18).
const char* Zip_GetName(ZipArchive* archive, int64_t index, int32_t flags);
// The first entry whose name matches; -1 with 9 when none, 18 for a null name.
int64_t Zip_LocateName(ZipArchive* archive, const char* name, int32_t flags);
int32_t Zip_Stat(ZipArchive* archive, const char* name, int32_t flags, ZipStat* stat);
int32_t Zip_StatIndex(ZipArchive* archive, int64_t index, int32_t flags, ZipStat* stat);
// Sets or clears an archive flag (ZIP_AFL_TORRENT); written by the next Zip_Close.
void Zip_SetArchiveFlag(ZipArchive* archive, uint32_t flag, bool value);

// Opens an entry for reading; null on failure (the archive's error record says why).
ZipFile* Zip_FOpen(ZipArchive* archive, const char* name, int32_t flags);
ZipFile* Zip_FOpenIndex(ZipArchive* archive, int64_t index, int32_t flags);
// Reads at most len bytes: the count, 0 at the end, -1 on error (the first error sticks).
int64_t ZipFile_Read(ZipFile* file, void* data, uint64_t len);
// Closes and frees the entry file: 0, or its error code (7 when it read to the end with a bad CRC).
int32_t ZipFile_Close(ZipFile* file);

// Adds an entry named name whose data the source gives; the archive owns the source from then on.
// The new index, or -1: 18 for a null name or source, 10 for a name already used (nothing added,
// the source stays the caller's).
int64_t Zip_Add(ZipArchive* archive, const char* name, ZipSource* source);
// A source over len bytes at data; with freeData the memory (a memory-manager block) is freed with
// the source. Null with 18 for a negative length or no data with a length.
ZipSource* ZipSource_Buffer(ZipArchive* archive, const void* data, int64_t len, bool freeData);
// Frees the source and its state.
void ZipSource_Free(ZipSource* source);

// Writes the archive when it changed and frees it: 0. -1 on failure, the archive kept open and
// usable with the error in its record, its file untouched.
int32_t Zip_Close(ZipArchive* archive);
// Frees everything without writing; entry files still open get error 8.
void Zip_Discard(ZipArchive* archive);

// The zlib CRC-32 of len bytes at offset of the archive's input; -1 (error 4, 5 or 19 in the record)
// when the range cannot be read.
int64_t Zip_FileRangeCrc(ZipArchive* archive, uint64_t offset, uint64_t len);
// The consistency span of the archive's directory (largest end minus smallest local-header offset),
// or -1 with 19 or 21 in error.
int64_t Zip_CheckConsistency(ZipArchive* archive, const ZipCentralDirectory* cdir, ZipError* error);
// Sets ZIP_AFL_TORRENT (as read and current) when a file archive's comment names its directory's CRC.
void Zip_CheckTorrentZip(ZipArchive* archive);
