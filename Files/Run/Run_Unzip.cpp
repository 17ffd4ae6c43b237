/*
 * Unpacks zip archives below a folder, giving each file a temporary name until its data is
 * complete. The direct route streams one entry at a time from the archive to disk. The
 * asynchronous route hands one UnzipJob from stage to stage: a load fills its buffer, OnZipLoaded
 * queues ExtractEntries on a worker, and that queues WriteFiles on the main thread. The stage that
 * ends the job, by success or failure, reports the status and frees it. Both routes test the
 * joined path as text first, then EntryFileWriter tests it again while walking the folders on
 * disk.
 */
#include "Files/Run/Run_Unzip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/IO/Buffer_Async.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Value/Error.h"
#include "Files/Code/IBuffer.h"
#include "Files/IO/AsyncRequest.h"
#include "Files/IO/LoadSave.h"
#include "Files/Runner/Runner.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Support/Zip.h"
#include "Platform/JobManager.h"
#include "Platform/MemoryManager.h"
#include "Platform/PlatformServices.h"
#include "Files/Value/Code_String.h"

namespace {

// Serves both as the read size when streaming and as the first capacity of the block in
// ReadWholeEntry.
constexpr size_t kPiece = 8192;
constexpr const char kSuspicious[] = "UNZIP: Suspicious zip entry file will be ignored: %s\n";
constexpr const char kWriteFailed[] = "UNZIP: Failed to write compressed file entry :o\n";

// Splits at each '/' and keeps empty parts: "a//b" gives "a", "", "b", and "a/" gives "a", "". An
// empty text gives one empty part, so the result has at least one element and front() is valid.
std::vector<std::string> Components(const std::string& rest) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= rest.size()) {
        const size_t slash = rest.find('/', start);
        const size_t end = slash == std::string::npos ? rest.size() : slash;
        parts.push_back(rest.substr(start, end - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return parts;
}

// The cast keeps isalpha defined for bytes above 127, which may be negative as plain char.
bool IsDriveLike(const std::string& part) {
    return part.size() >= 2 && std::isalpha(static_cast<unsigned char>(part[0])) && part[1] == ':';
}

// The real path of an open folder; "" when it cannot be told.
std::string RealPathOf(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX];
    // readlink writes no terminator, so the text is built from the returned length.
    const ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0) return std::string();
    return std::string(target, size_t(n));
}

// The character after the root must be a slash, or a sibling would pass: "/a/bc" starts with
// "/a/b" but is not within it. A root that itself ends in '/' has already matched that slash.
bool Within(const std::string& path, const std::string& root) {
    return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                            (root.back() == '/' || path[root.size()] == '/'));
}

// One extracted file on its way to disk: opened beside its final name under a temporary name, filled
// piece by piece, then moved into place; never through a symbolic link.
class EntryFileWriter {
public:
    // kRefused means the path is not acceptable and gets the suspicious-entry line; kFailed means
    // that the system could not do the work.
    enum Result { kOk, kRefused, kFailed };

    // An owner that returns before Commit leaves no temporary file behind; after Commit there is
    // nothing left to undo.
    ~EntryFileWriter() { Abort(); }

    // Maps both paths into the save area, then walks from the target down to the parent folder
    // through open descriptors, so each step is relative to the folder just opened and not to a
    // path looked up again. On kOk the temporary file is open for Write.
    Result Open(const char* targetDir, const char* path) {
        char mappedTarget[kLoadSavePathMax];
        char mappedPath[kLoadSavePathMax];
        if (LoadSave_SavePath(mappedTarget, sizeof mappedTarget, targetDir) != 0) return kFailed;
        if (LoadSave_SavePath(mappedPath, sizeof mappedPath, path) != 0) return kRefused;
        std::string target(mappedTarget);
        while (target.size() > 1 && target.back() == '/') target.pop_back();
        const std::string full(mappedPath);
        // At least one character must follow the slash: with the target "/s/out" (6 characters),
        // "/s/out/" is refused at 7 and "/s/out/a" passes at 8.
        if (full.size() <= target.size() + 1 || full.compare(0, target.size(), target) != 0 ||
            full[target.size()] != '/')
            return kRefused;
        std::vector<std::string> parts;
        for (std::string& part : Components(full.substr(target.size() + 1))) {
            // Empty and "." parts name no folder of their own, so "a//./b.txt" becomes "a",
            // "b.txt".
            if (part.empty() || part == ".") continue;
            if (part == "..") return kRefused;
            parts.push_back(std::move(part));
        }
        // A name made of nothing but "." and slashes leaves no file name, and parts.back() below
        // needs one.
        if (parts.empty()) return kRefused;
        // The target itself may be reached through a link, as O_NOFOLLOW is not given here; it
        // applies from the first folder below. The target is created only when it is missing.
        int dir = open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0 && errno == ENOENT && Directory_Create(target.c_str()))
            dir = open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0) return kFailed;
        const std::string realTarget = RealPathOf(dir);
        // Stops before the last part, which is the file: for "a/b/c.txt" it makes and enters "a"
        // and "b". A folder that exists already is no error.
        for (size_t i = 0; i + 1 < parts.size(); ++i) {
            if (mkdirat(dir, parts[i].c_str(), 0755) != 0 && errno != EEXIST) {
                close(dir);
                return kFailed;
            }
            const int next = openat(dir, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            // Saved at once because close() may overwrite errno. A link or a plain file where a
            // folder should be gives ELOOP or ENOTDIR and counts as a refusal.
            const int openError = errno;
            close(dir);
            if (next < 0) return openError == ELOOP || openError == ENOTDIR ? kRefused : kFailed;
            dir = next;
        }
        // Compares where the two descriptors really lead, whatever names were used to get there. A
        // real path that cannot be read refuses the entry too.
        const std::string realParent = RealPathOf(dir);
        if (realTarget.empty() || realParent.empty() || !Within(realParent, realTarget)) {
            close(dir);
            return kRefused;
        }
        struct stat existing {};
        // A missing file makes fstatat fail, which is the normal case for a new entry. An existing
        // link under the final name is refused rather than replaced.
        if (fstatat(dir, parts.back().c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(existing.st_mode)) {
            close(dir);
            return kRefused;
        }
        // From here the descriptor belongs to the object and Abort closes it; the returns above
        // had to close it themselves.
        m_dir = dir;
        m_name = parts.back();
        // Shared by all writers in the process, so together with the process id it gives names
        // such as ".unzip.512.0" and ".unzip.512.1". O_EXCL rejects a name that already exists,
        // and the loop then tries the next number; any other error ends it.
        static std::atomic<uint32_t> serial{0};
        for (int attempt = 0; attempt < 100 && m_fd < 0; ++attempt) {
            m_temp = ".unzip." + std::to_string(getpid()) + "." + std::to_string(serial.fetch_add(1));
            m_fd = openat(m_dir, m_temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
            if (m_fd < 0 && errno != EEXIST) break;
        }
        return m_fd >= 0 ? kOk : kFailed;
    }

    // write() may take less than asked: if 5000 of 8192 bytes go out, the next turn sends the
    // remaining 3192. An interrupted call is repeated, and a result of 0 counts as failure so that
    // the loop cannot spin.
    bool Write(const void* data, size_t size) {
        const auto* bytes = static_cast<const uint8_t*>(data);
        while (size > 0) {
            const ssize_t n = write(m_fd, bytes, size);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            bytes += n;
            size -= size_t(n);
        }
        return true;
    }

    // Needs an Open that returned kOk. The file is closed before the rename because close() can
    // still report a write error, and then the old file must stay. Both names lie in one folder,
    // so the rename replaces the old file in a single step.
    bool Commit() {
        const bool closed = close(m_fd) == 0;
        m_fd = -1;
        const bool moved = closed && renameat(m_dir, m_temp.c_str(), m_dir, m_name.c_str()) == 0;
        if (!moved) unlinkat(m_dir, m_temp.c_str(), 0);
        m_temp.clear();
        close(m_dir);
        m_dir = -1;
        return moved;
    }

    // Can be called repeatedly, since each member is reset once handled. The folder is closed last
    // because unlinkat needs it.
    void Abort() {
        if (m_fd >= 0) close(m_fd);
        m_fd = -1;
        if (m_dir >= 0 && !m_temp.empty()) unlinkat(m_dir, m_temp.c_str(), 0);
        if (m_dir >= 0) close(m_dir);
        m_dir = -1;
        m_temp.clear();
    }

private:
    // Owned descriptor of the folder that holds both the temporary and the final name; -1 when
    // none is open.
    int m_dir = -1;
    int m_fd = -1;
    std::string m_name;
    // Cleared once the temporary name has been moved or removed, which tells Abort that there is
    // nothing to unlink.
    std::string m_temp;
};

// A null name gives "dir/", which Unzip_IsSafeEntryPath rejects as an empty entry name.
std::string JoinedPath(const char* dir, const char* name) {
    return std::string(dir) + "/" + (name != nullptr ? name : "");
}

// Streams entry i to its file: 1 written, 0 refused, -1 failed (each failure printed).
int32_t ExtractEntry(ZipArchive* za, int64_t index, const char* targetDir, const std::string& path) {
    ZipFile* zf = Zip_FOpenIndex(za, index, 0);
    if (zf == nullptr) {
        g_MainConsole->Output(kWriteFailed);
        return -1;
    }
    EntryFileWriter writer;
    const EntryFileWriter::Result opened = writer.Open(targetDir, path.c_str());
    if (opened != EntryFileWriter::kOk) {
        // kWriteFailed has no placeholder, so the path argument matters only for the
        // suspicious-entry line.
        g_MainConsole->Output(opened == EntryFileWriter::kRefused ? kSuspicious : kWriteFailed, path.c_str());
        ZipFile_Close(zf);
        return opened == EntryFileWriter::kRefused ? 0 : -1;
    }
    uint8_t piece[kPiece];
    bool ok = true;
    for (;;) {
        const int64_t n = ZipFile_Read(zf, piece, sizeof piece);
        if (n == 0) break;
        if (n < 0) {
            // A damaged entry replaces nothing: what was read so far is dropped.
            g_MainConsole->Output("read underflow detected");
            ok = false;
            break;
        }
        if (!writer.Write(piece, size_t(n))) {
            g_MainConsole->Output(kWriteFailed);
            ok = false;
            break;
        }
    }
    ZipFile_Close(zf);
    // The writer's destructor drops the partial file here, and a file already present under the
    // final name keeps its content.
    if (!ok) return -1;
    if (writer.Commit()) return 1;
    g_MainConsole->Output(kWriteFailed);
    return -1;
}

// ---- the asynchronous pipeline ----

void PostEvent(UnzipJob* job) {
    const int32_t map =
        DsMap_CreateFromPairs(2, "id", double(job->requestId), nullptr, "status", double(job->status), nullptr);
    CreateAsyncEventWithDSMap(map, ASYNC_EVENT_SAVE_LOAD);
}

// Lowers the buffer's pending-user count; quietly nothing when it is gone.
void ReleaseBuffer(int32_t index) {
    // One hold of the lock covers both the lookup and the decrement, so the count is changed on
    // the buffer just found.
    MutexLock lock(&g_BufferAllocMutex);
    IBuffer* buffer = Buffer_Get(index);
    if (buffer == nullptr) return;
    if (buffer->m_refCount <= 0) g_MainConsole->Output("Decrementing buffer ref count to less than zero\n");
    --buffer->m_refCount;
}

void ReleaseAndDelete(int32_t index) {
    // A negative index means that there is no buffer, so fields set to -1 after release can be
    // passed again.
    if (index < 0) return;
    ReleaseBuffer(index);
    Buffer_Free(index);
}

// Reads the whole entry into a block that grows as its bytes arrive (the declared size is a claim,
// not an allocation); null when it fails or would pass the buffer maximum.
uint8_t* ReadWholeEntry(ZipArchive* za, int64_t index, int64_t* size, bool* tooLarge) {
    *size = 0;
    *tooLarge = false;
    ZipFile* zf = Zip_FOpenIndex(za, index, 0);
    if (zf == nullptr) {
        g_MainConsole->Output(kWriteFailed);
        return nullptr;
    }
    // The capacity doubles from kPiece: a 20000-byte entry goes through 8192, 16384 and 32768. The
    // first block is allocated before the first read, so an entry that yields no bytes still
    // returns a block with size 0, and null is left to mean failure.
    uint8_t* block = nullptr;
    int64_t capacity = 0;
    for (;;) {
        if (*size == capacity) {
            if (capacity >= kBufferMaxSize) {
                // The block is full at the maximum, so one more byte decides: an end here means
                // the entry fits exactly and is kept, anything else makes it too large.
                uint8_t probe = 0;
                if (ZipFile_Read(zf, &probe, 1) == 0) break;
                *tooLarge = true;
                QX_FREE(block);
                block = nullptr;
                break;
            }
            capacity = std::min<int64_t>(std::max<int64_t>(capacity * 2, int64_t(kPiece)), kBufferMaxSize);
            block = static_cast<uint8_t*>(QX_REALLOC(block, uint64_t(capacity)));
        }
        // Asks for at most 1 MiB (1 << 20) at a time and not for more than the free room in the
        // block.
        const int64_t n = ZipFile_Read(zf, block + *size, uint64_t(std::min<int64_t>(capacity - *size, 1 << 20)));
        if (n == 0) break;
        if (n < 0) {
            g_MainConsole->Output("read underflow detected");
            QX_FREE(block);
            block = nullptr;
            break;
        }
        *size += n;
    }
    ZipFile_Close(zf);
    return block;
}

void AddFile(UnzipJob* job, const std::string& path, int32_t buffer) {
    // The array grows by one element per file. The path is copied because the caller's string ends
    // with its loop turn; UnzipJob_Free releases the copy. The caller has already raised the
    // buffer's pending-user count.
    job->files = static_cast<UnzipJobFile*>(
        QX_REALLOC(job->files, uint64_t(job->fileCount + 1) * sizeof(UnzipJobFile)));
    job->files[job->fileCount] = UnzipJobFile{QxStrDup(path.c_str()), buffer, 0};
    ++job->fileCount;
}

void WriteFiles(void* context);

// Worker: every safe entry with data into a buffer of its own.
void ExtractEntries(void* context) {
    // Owns the job until WriteFiles is queued. Every way out before that must release the archive
    // buffer, post the event and free the job, in that order, as PostEvent still reads the job.
    auto* job = static_cast<UnzipJob*>(context);
    IBuffer* zipBuffer = nullptr;
    {
        MutexLock lock(&g_BufferAllocMutex);
        zipBuffer = Buffer_Get(job->buffer);
    }
    int32_t error = 0;
    ZipArchive* za = zipBuffer != nullptr ? Zip_OpenBuffer(zipBuffer, 0, &error, nullptr) : nullptr;
    if (za == nullptr) {
        // UnzipJob_Free does not touch job->buffer, so each stage that ends with the archive has
        // to release it.
        ReleaseAndDelete(job->buffer);
        job->buffer = -1;
        g_MainConsole->Output("Unable to open %s for decompression\n", job->zipPath);
        job->status = -1;
        PostEvent(job);
        UnzipJob_Free(job);
        return;
    }
    const int64_t count = Zip_GetEntryCount(za);
    for (int64_t i = 0; i < count; ++i) {
        const std::string path = JoinedPath(job->targetDir, Zip_GetName(za, i, ZIP_FL_UNCHANGED));
        if (!Unzip_IsSafeEntryPath(job->targetDir, path.c_str())) {
            g_MainConsole->Output(kSuspicious, path.c_str());
            continue;
        }
        ZipStat st;
        if (Zip_StatIndex(za, i, 0, &st) != 0 || st.size == 0) continue;
        int64_t size = 0;
        bool tooLarge = false;
        uint8_t* block = ReadWholeEntry(za, i, &size, &tooLarge);
        int32_t buffer = -1;
        if (block != nullptr) {
            // On success the new buffer keeps the block; on failure the block still belongs to
            // this function and is freed.
            buffer = Buffer_CreateFromMemory(block, int32_t(size), true, BUFFER_GROW, 1);
            if (buffer < 0) QX_FREE(block);
        }
        if (buffer < 0) {
            // Covers an entry that was too large or whose buffer could not be made. A read error
            // has already printed its own line in ReadWholeEntry.
            if (tooLarge || block != nullptr)
                g_MainConsole->Output("Couldn't allocate buffer for file %s in zip %s\n", path.c_str(), job->zipPath);
            // One bad entry marks the whole job as failed, but the loop goes on and the others are
            // still extracted.
            job->status = -1;
            continue;
        }
        {
            // Raises the count that UnzipJob_Free lowers again when it deletes the file's buffer.
            MutexLock lock(&g_BufferAllocMutex);
            if (IBuffer* made = Buffer_Get(buffer)) ++made->m_refCount;
        }
        AddFile(job, path, buffer);
    }
    // The archive reads its bytes in place from the buffer, so it must be let go before that
    // buffer is.
    Zip_Discard(za);
    ReleaseAndDelete(job->buffer);
    job->buffer = -1;
    // Once AddJob succeeds the job belongs to WriteFiles, which may already have freed it, so
    // nothing here may touch it afterwards. When queuing fails it is still ours to report and
    // free.
    if (g_pJobManager == nullptr || g_pJobManager->AddJob(&WriteFiles, job, true) < 0) {
        g_MainConsole->Output("Unable to start job to write files from zip %s\n", job->zipPath);
        job->status = -1;
        PostEvent(job);
        UnzipJob_Free(job);
    }
}

// Main thread: each extracted file to disk through the checked writer, then the event.
void WriteFiles(void* context) {
    auto* job = static_cast<UnzipJob*>(context);
    job->pendingWrites.store(job->fileCount);
    for (int32_t i = 0; i < job->fileCount; ++i) {
        const UnzipJobFile& file = job->files[i];
        const IBuffer* buffer = nullptr;
        {
            MutexLock lock(&g_BufferAllocMutex);
            // Looked up again by index because the buffer may have been deleted since the worker
            // made it. That file is then reported and the remaining ones are still written.
            buffer = Buffer_Get(file.buffer);
        }
        if (buffer == nullptr) {
            g_MainConsole->Output("Couldn't write file: %s - buffer %d no longer exists\n", file.path, file.buffer);
            job->status = -1;
        } else if (Unzip_WriteEntryFile(job->targetDir, file.path, buffer->m_pData, buffer->m_usedSize) < 0) {
            g_MainConsole->Output("Couldn't write file: %s\n", file.path);
            job->status = -1;
        }
        // Counts the file as handled whether it was written, refused or failed.
        job->pendingWrites.fetch_sub(1);
    }
    // Must come before the free, as the event takes its id and status from the job.
    PostEvent(job);
    UnzipJob_Free(job);
}

// Completion of the archive's load (main thread, in the asynchronous pass).
int32_t OnZipLoaded(HTTP_REQ_CONTEXT* base, void*, int32_t* map) {
    // Returns 0 when the worker has taken over and the event comes later. Otherwise it fills the
    // map and returns the event type, so the failure is reported through this load's own
    // completion.
    auto* request = static_cast<ASYNC_SAVE_LOAD_REQ_CONTEXT*>(base);
    auto* job = static_cast<UnzipJob*>(request->entries->user);
    // The job takes over the load's pending-user count on its buffer: the worker reads it.
    request->buffersReleased = true;
    // Set before the worker is queued, because PostEvent reads it from the later stages.
    job->requestId = request->id;
    bool exists = false;
    {
        MutexLock lock(&g_BufferAllocMutex);
        exists = Buffer_Get(job->buffer) != nullptr;
    }
    if (request->succeeded == 0) {
        g_MainConsole->Output("Couldn't load zip file: %s\n", job->zipPath);
        job->status = -1;
    }
    if (!exists) {
        g_MainConsole->Output("Couldn't load zip file: %s, as buffer %d no longer exists\n", job->zipPath, job->buffer);
        job->status = -1;
    }
    // After a successful AddJob the worker may be running or done with the job, so this returns
    // without reading it again. A failed load, a vanished buffer and a failed AddJob all fall
    // through to the lines below.
    if (job->status == 0 && g_pJobManager != nullptr && g_pJobManager->AddJob(&ExtractEntries, job, false) >= 0) return 0;
    job->status = -1;
    *map = DsMap_CreateFromPairs(2, "id", double(job->requestId), nullptr, "status", -1.0, nullptr);
    ReleaseAndDelete(job->buffer);
    job->buffer = -1;
    UnzipJob_Free(job);
    return ASYNC_EVENT_SAVE_LOAD;
}

} // namespace

// Looks at the text alone and does not touch the disk; links are dealt with in
// EntryFileWriter::Open. With dir "out", the path "out/a\..\b" is read as "a/../b" and rejected
// for its ".." part, while "out/..a" passes because only a whole part counts.
bool Unzip_IsSafeEntryPath(const char* dir, const char* path) {
    if (dir == nullptr || path == nullptr) return false;
    const size_t dirLength = std::strlen(dir);
    const size_t pathLength = std::strlen(path);
    // A path longer than dir also guarantees that path[dirLength] below is a real character. A
    // length of 1023 passes and 1024 does not.
    if (pathLength <= dirLength || pathLength > size_t(kUnzipPathMax)) return false;
    if (path[dirLength] != '/' && path[dirLength] != '\\') return false;
    for (size_t i = 0; i < dirLength; ++i)
        if (std::tolower(static_cast<unsigned char>(path[i])) != std::tolower(static_cast<unsigned char>(dir[i])))
            return false;
    std::string name(path + dirLength + 1);
    // Done before the tests below so that a leading backslash or one around ".." is caught like a
    // slash.
    for (char& c : name)
        if (c == '\\') c = '/';
    if (name.empty() || name[0] == '/') return false;
    const std::vector<std::string> parts = Components(name);
    if (IsDriveLike(parts.front())) return false;
    for (const std::string& part : parts)
        if (part == "..") return false;
    return true;
}

int32_t Unzip_WriteEntryFile(const char* targetDir, const char* path, const void* data, int64_t size) {
    // Runs the checks of Open but not Unzip_IsSafeEntryPath, which ExtractEntries has already
    // applied to the same path.
    EntryFileWriter writer;
    const EntryFileWriter::Result opened = writer.Open(targetDir, path);
    if (opened == EntryFileWriter::kRefused) {
        g_MainConsole->Output(kSuspicious, path);
        return 0;
    }
    // The order matters: data goes out only after a good Open, and the rename happens only after a
    // complete write. With size 0 the write is skipped, so data is not read. Any failure leaves
    // the clean-up to the writer's destructor.
    if (opened == EntryFileWriter::kOk && (size == 0 || writer.Write(data, size_t(size))) && writer.Commit()) return 1;
    g_MainConsole->Output(kWriteFailed);
    return -1;
}

namespace {

// Extracts every entry of an open archive (closed here); what Command_Unzip does after opening.
int32_t UnzipOpened(ZipArchive* za, const char* targetDir, char* nameTable, int32_t tableSize,
                    int32_t entryLength, UnzipReport* report) {
    const int64_t count = Zip_GetEntryCount(za);
    for (int64_t i = 0; i < count; ++i) {
        const std::string path = JoinedPath(targetDir, Zip_GetName(za, i, ZIP_FL_UNCHANGED));
        if (!Unzip_IsSafeEntryPath(targetDir, path.c_str())) {
            g_MainConsole->Output(kSuspicious, path.c_str());
            if (report != nullptr) ++report->refused;
            continue;
        }
        // Slots go by entry index, so a refused entry leaves its slot untouched and later ones do
        // not shift: entry 2 with an entryLength of 256 starts at byte 512. Longer paths are cut
        // to entryLength - 1 characters. Entries of size 0 get their name too, as this comes
        // before the size test.
        if (nameTable != nullptr && i < tableSize && entryLength > 0)
            std::snprintf(nameTable + i * entryLength, size_t(entryLength), "%s", path.c_str());
        ZipStat st;
        if (Zip_StatIndex(za, i, 0, &st) != 0) {
            g_MainConsole->Output(kWriteFailed);
            if (report != nullptr) ++report->failed;
            continue;
        }
        // Folders and empty files count neither as refused nor as failed.
        if (st.size == 0) continue;
        const int32_t outcome = ExtractEntry(za, i, targetDir, path);
        if (report != nullptr) {
            if (outcome == 0) ++report->refused;
            if (outcome < 0) ++report->failed;
        }
    }
    Zip_Close(za);
    return int32_t(count);
}

} // namespace

int32_t Command_Unzip(const char* zipPath, const char* targetDir, char* nameTable, int32_t tableSize,
                      int32_t entryLength, UnzipReport* report) {
    if (report != nullptr) *report = UnzipReport{};
    int32_t error = 0;
    ZipArchive* za = Zip_Open(zipPath, 0, &error);
    if (za == nullptr) {
        g_MainConsole->Output("Unable to open %s for decompression\n", zipPath != nullptr ? zipPath : "");
        // An empty archive also returns 0, so this flag is what tells the two cases apart.
        if (report != nullptr) report->opened = false;
        return 0;
    }
    return UnzipOpened(za, targetDir, nameTable, tableSize, entryLength, report);
}

int32_t Command_UnzipBuffer(IBuffer* archive, const char* name, const char* targetDir, UnzipReport* report) {
    if (report != nullptr) *report = UnzipReport{};
    int32_t error = 0;
    // A null archive takes the same path as one that cannot be opened.
    ZipArchive* za = archive != nullptr ? Zip_OpenBuffer(archive, 0, &error, nullptr) : nullptr;
    if (za == nullptr) {
        g_MainConsole->Output("Unable to open %s for decompression\n", name != nullptr ? name : "");
        if (report != nullptr) report->opened = false;
        return 0;
    }
    return UnzipOpened(za, targetDir, nullptr, 0, 0, report);
}

int32_t Command_UnzipAsync(const char* zipPath, const char* targetDir) {
    // Checked before anything is allocated, so the refusal has nothing to release.
    if (Buffer_AsyncGroupOpen()) {
        QxError("zip_unzip_async() not supported within buffer_async_group_begin()/buffer_async_group_end() block");
        return -1;
    }
    auto* job = new UnzipJob;
    job->zipPath = QxStrDup(zipPath != nullptr ? zipPath : "");
    job->targetDir = QxStrDup(targetDir != nullptr ? targetDir : "");
    // Starts with size 0 and relies on BUFFER_GROW to make room for the archive as it loads.
    job->buffer = Buffer_Create(0, BUFFER_GROW, 1);
    const int32_t id =
        job->buffer >= 0 ? Buffer_LoadAsync(job->buffer, job->zipPath, 0, -1, &OnZipLoaded, job, 0, false, nullptr) : -1;
    if (id < 0) {
        // Freed without lowering a pending-user count, because the job takes one over only in
        // OnZipLoaded. On success the job now belongs to the pipeline and is not touched here
        // again.
        if (job->buffer >= 0) Buffer_Free(job->buffer);
        job->buffer = -1;
        UnzipJob_Free(job);
    }
    return id;
}

void UnzipJob_Free(UnzipJob* job) {
    if (job == nullptr) return;
    // The archive buffer must have been released by the caller, since job->buffer is not looked at
    // here.
    QX_FREE(job->zipPath);
    QX_FREE(job->targetDir);
    for (int32_t i = 0; i < job->fileCount; ++i) {
        QX_FREE(job->files[i].path);
        ReleaseAndDelete(job->files[i].buffer);
    }
    QX_FREE(job->files);
    delete job;
}
