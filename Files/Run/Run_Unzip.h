// Extracting every file of a zip archive into a folder: at once (Command_Unzip, zip_unzip) or as a
// background pipeline that ends in one asynchronous Save/Load event (Command_UnzipAsync,
// zip_unzip_async) whose map holds "id" and "status" (0, or -1 once anything failed).
//
// Entry names are outside input. An entry is written only when its name, with '\' read as '/', has
// no ".." component, no leading '/', no drive-like first component ("C:") and fits the path buffer,
// when its save-area path lies under the target folder's, and when every folder below the target is
// a real folder (never a symbolic link): folders are made and opened without following links, the
// file is opened with O_NOFOLLOW and moved into place by rename, and a parent whose real path lies
// outside the target's is refused. A refused entry prints "UNZIP: Suspicious zip entry file will be
// ignored: %s\n" (the joined path) and still counts. Entries of size 0 (folders, empty files) create
// nothing. Extraction streams each entry in 8 KiB pieces, so memory does not grow with entry size.
//
// Messages go to the main console. Both commands run on the main thread; the pipeline's extraction
// runs on a job worker and touches only its own job, archive and buffers.
#pragma once

#include <atomic>
#include <cstdint>

class IBuffer;

// The joined path of an entry is at most this many characters (the path buffer less its terminator).
constexpr int32_t kUnzipPathMax = 1023;

// True when path is dir, a separator and an entry name that stays inside dir (the tests above; the
// dir prefix compares without case).
bool Unzip_IsSafeEntryPath(const char* dir, const char* path);

// What one unpacking did besides writing: entries refused by the checks above, entries that could not
// be read or written (each printed), and whether the archive could be opened at all.
struct UnzipReport {
    bool opened = true;
    int32_t refused = 0;
    int32_t failed = 0;
};

// Extracts every entry of the archive at zipPath (a real path) below targetDir (a real path; it is
// mapped again into the save area as each file is written, so names below the save prefix are
// lower-cased). With a name table, slot i (entryLength bytes at i * entryLength, i below tableSize)
// receives entry i's joined path when it is safe. The number of entries, skipped ones included; 0 with
// "Unable to open %s for decompression\n" when the archive cannot be opened. A report, when given, is
// filled from scratch.
int32_t Command_Unzip(const char* zipPath, const char* targetDir, char* nameTable, int32_t tableSize,
                      int32_t entryLength, UnzipReport* report = nullptr);

// Command_Unzip over an archive already in memory: the used bytes of archive (read in place, never
// read again from any file), named name in the "Unable to open" line. Without a name table.
int32_t Command_UnzipBuffer(IBuffer* archive, const char* name, const char* targetDir,
                            UnzipReport* report = nullptr);

// Starts the pipeline: an asynchronous load of zipPath into a new buffer, extraction on a worker, the
// writes on the main thread, then the event. The id of the load (reported as "id"), or -1 when
// refused: inside a buffer async group it raises "zip_unzip_async() not supported within
// buffer_async_group_begin()/buffer_async_group_end() block".
int32_t Command_UnzipAsync(const char* zipPath, const char* targetDir);

// One extracted file of the pipeline.
struct UnzipJobFile {
    char* path;     // owned; the joined path
    int32_t buffer; // -1 when none could be made
    int32_t reserved;
};

// One zip_unzip_async request, owned by the pipeline until its event.
struct UnzipJob {
    int32_t requestId = -1;
    char* zipPath = nullptr;   // owned
    char* targetDir = nullptr; // owned
    int32_t buffer = -1;       // the loaded archive; the job holds one pending-user count on it
    std::atomic<int32_t> pendingWrites{0};
    int32_t fileCount = 0;
    int32_t status = 0;
    UnzipJobFile* files = nullptr; // each file's buffer holds one pending-user count for the job
};

// Frees the job's texts and files, lowering and deleting each file's buffer, and the job itself.
void UnzipJob_Free(UnzipJob* job);

// Writes size bytes as the file at path (a joined entry path below targetDir) with the checks above:
// 1 when written; 0 when the path was refused (after the suspicious-entry line); -1 when the writing
// failed (after "UNZIP: Failed to write compressed file entry :o\n").
int32_t Unzip_WriteEntryFile(const char* targetDir, const char* path, const void* data, int64_t size);
