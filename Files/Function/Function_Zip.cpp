/*
 * Unpacks archives and builds new ones in the background for scripts. A save runs in stages:
 * F_ZipSave starts one load per file, OnFileLoaded counts them down, ArchiveJob builds the archive
 * on a worker, ArchiveDone returns to the main thread and starts the write, and OnZipSaved reports
 * the end. The QxZipFile carries the state between stages: m_status turns -1 on a failure,
 * m_pendingLoads tells when loading is over, and m_saving keeps scripts from changing the file
 * list. Buffer counts and the collector root taken at the start are given back through EndSave.
 */
#include "Files/Function/Function_Zip.h"

#include <cstring>
#include <exception>
#include <string>

#include "Files/Base/Console.h"
#include "Files/IO/Buffer_Async.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Code/Code_Main.h"
#include "Files/Value/Error.h"
#include "Files/Code/IBuffer.h"
#include "Files/Value/RValue.h"
#include "Files/IO/AsyncRequest.h"
#include "Files/IO/LoadSave.h"
#include "Files/Value/GC.h"
#include "Files/Run/Run_Unzip.h"
#include "Files/Runner/Runner.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Support/Zip.h"
#include "Platform/JobManager.h"
#include "Platform/MemoryManager.h"

namespace {

constexpr const char kGroupMessageSave[] =
    "zip_save() not supported within buffer_async_group_begin()/buffer_async_group_end() block";

// Null is copied as an empty text. The copy includes the terminator, so "ab" takes 3 bytes, and it
// comes from QX_MALLOC because the owner releases it with QX_FREE.
char* CopyText(const char* text) {
    if (text == nullptr) text = "";
    const size_t length = std::strlen(text);
    auto* copy = static_cast<char*>(QX_MALLOC(length + 1));
    std::memcpy(copy, text, length + 1);
    return copy;
}

bool IsString(const RValue* value) {
    return RValue_Kind(value) == VALUE_STRING;
}

// The object kind is tested before the cast, since a script may pass some other object. Callers
// must have checked argc first, as args[i] is read at once.
QxZipFile* ZipArg(RValue* args, int32_t i) {
    const RValue* v = &args[i];
    if (RValue_Kind(v) != VALUE_OBJECT || v->pObj == nullptr || v->pObj->m_objectKind != OBJECT_KIND_ZIPFILE)
        return nullptr;
    return static_cast<QxZipFile*>(v->pObj);
}

// The archive to unpack: the save area's file when there is one, else the bundle's, else the save
// area's name (which then fails to open).
std::string MapZipPath(const char* name) {
    char path[kLoadSavePathMax];
    int32_t status = -1;
    if (!LoadSave_SaveFileExists(name) && LoadSave_BundleFileExists(name))
        status = LoadSave_BundlePath(path, sizeof path, name);
    else
        status = LoadSave_SavePath(path, sizeof path, name);
    // The path array is read only when the mapping succeeded; a failure gives an empty string.
    return status == 0 ? std::string(path) : std::string();
}

// Unpacking writes files, so the target is mapped to the save area only, without the bundle choice
// MapZipPath makes.
std::string MapTarget(const char* name) {
    char path[kLoadSavePathMax];
    return LoadSave_SavePath(path, sizeof path, name) == 0 ? std::string(path) : std::string();
}

// An index of -1, the mark for no buffer, is answered false without a table lookup.
bool BufferExists(int32_t index) {
    MutexLock lock(&g_BufferAllocMutex);
    return index >= 0 && Buffer_Get(index) != nullptr;
}

// Lowers a pending-user count the save holds.
void ReleaseBuffer(int32_t index) {
    // A negative index or a buffer that is already gone is ignored, so the stages can release
    // without testing first.
    MutexLock lock(&g_BufferAllocMutex);
    IBuffer* buffer = index >= 0 ? Buffer_Get(index) : nullptr;
    if (buffer == nullptr) return;
    if (buffer->m_refCount <= 0) g_MainConsole->Output("Decrementing buffer ref count to less than zero\n");
    --buffer->m_refCount;
}

// The counterpart of ReleaseBuffer, under the same mutex so that count changes here don't collide.
void RaiseRef(int32_t index) {
    MutexLock lock(&g_BufferAllocMutex);
    if (IBuffer* buffer = index >= 0 ? Buffer_Get(index) : nullptr) ++buffer->m_refCount;
}

// Takes the index by pointer to reset it to -1, which makes a second call on the same field
// harmless.
void FreeBuffer(int32_t* index) {
    if (*index >= 0) Buffer_Free(*index);
    *index = -1;
}

// The status is a parameter, not read from the object, so a failing stage can report -1 directly.
int32_t EventMap(const QxZipFile* zip, int32_t status) {
    return DsMap_CreateFromPairs(2, "id", double(zip->m_asyncId), nullptr, "status", double(status), nullptr);
}

// Ends a save: every count it holds lowered, the object idle and no longer a root.
void EndSave(QxZipFile* zip, bool filesHeld, bool outputHeld) {
    // The flags say which counts the caller still holds. FinishLoads passes true for both, since
    // nothing has been lowered yet; ArchiveDone has already lowered the files; OnZipSaved has only
    // the archive's count left. A wrong flag would lower a count twice or leave it raised.
    if (filesHeld)
        for (int32_t i = 0; i < zip->m_fileCount; ++i) ReleaseBuffer(zip->m_pFiles[i].buffer);
    ReleaseBuffer(zip->m_archiveBuffer);
    if (outputHeld) ReleaseBuffer(zip->m_outputBuffer);
    zip->m_saving.exchange(false);
    // Done last: without the root the collector may take an object the script has dropped, so the
    // callers don't touch zip after EndSave.
    GC_RemoveRoot(zip);
}

int32_t OnZipSaved(HTTP_REQ_CONTEXT* base, void*, int32_t* map) {
    auto* request = static_cast<ASYNC_SAVE_LOAD_REQ_CONTEXT*>(base);
    auto* zip = static_cast<QxZipFile*>(request->entries->user);
    const bool exists = BufferExists(zip->m_archiveBuffer);
    if (request->succeeded == 0) {
        if (exists)
            g_MainConsole->Output("Couldn't write file: %s\n", zip->m_pOutputPath);
        else
            g_MainConsole->Output("Couldn't write file: %s - buffer %d no longer exists\n", zip->m_pOutputPath,
                                  zip->m_archiveBuffer);
        // Either problem gives -1: a failed write, or a write that succeeded while the archive
        // buffer disappeared meanwhile.
        zip->m_status = -1;
    } else if (!exists) {
        g_MainConsole->Output("File %s written, but buffer %d no longer exists\n", zip->m_pOutputPath,
                              zip->m_archiveBuffer);
        zip->m_status = -1;
    }
    *map = EventMap(zip, zip->m_status);
    // Called after the event map is filled, because the map needs the object's id and status.
    // ArchiveDone lowered the file and output counts earlier, hence both flags false.
    EndSave(zip, false, false);
    return ASYNC_EVENT_SAVE_LOAD;
}

// Main thread, after the archive job: the archive's save, or the end of a failed save.
void ArchiveDone(void* context) {
    auto* zip = static_cast<QxZipFile*>(context);
    // The archive is built or has failed, so the file buffers are no longer needed in either case.
    for (int32_t i = 0; i < zip->m_fileCount; ++i) ReleaseBuffer(zip->m_pFiles[i].buffer);
    if (zip->m_status == 0) {
        // The output buffer was needed only while the archive was built. The archive buffer keeps
        // its count, because the write still reads from it.
        ReleaseBuffer(zip->m_outputBuffer);
        const int32_t id = BufferExists(zip->m_archiveBuffer)
                               ? Buffer_SaveAsync(zip->m_archiveBuffer, zip->m_pOutputPath, 0, -1, &OnZipSaved, zip, 0,
                                                  false, nullptr)
                               : -1;
        // From here OnZipSaved ends the save, so the object stays rooted and marked as saving.
        if (id >= 0) return;
        g_MainConsole->Output("Unable to start job to write zip file %s\n", zip->m_pOutputPath);
        zip->m_status = -1;
        // No request is left to carry a map back, so the event is created directly.
        CreateAsyncEventWithDSMap(EventMap(zip, -1), ASYNC_EVENT_SAVE_LOAD);
        EndSave(zip, false, false);
        return;
    }
    CreateAsyncEventWithDSMap(EventMap(zip, -1), ASYNC_EVENT_SAVE_LOAD);
    // The output count is still held on this path, unlike in the branch above, so EndSave has to
    // lower it.
    EndSave(zip, false, true);
}

// Worker: the archive built in the archive buffer from the loaded files.
void ArchiveJob(void* context) {
    auto* zip = static_cast<QxZipFile*>(context);
    IBuffer* archive = nullptr;
    IBuffer* output = nullptr;
    {
        // The lock covers just the two lookups; holding it through the whole build would block
        // other threads' buffer work.
        MutexLock lock(&g_BufferAllocMutex);
        archive = zip->m_archiveBuffer >= 0 ? Buffer_Get(zip->m_archiveBuffer) : nullptr;
        output = zip->m_outputBuffer >= 0 ? Buffer_Get(zip->m_outputBuffer) : nullptr;
    }
    if (archive == nullptr || output == nullptr) {
        g_MainConsole->Output("Couldn't save buffers for zip: %s\n", zip->m_pOutputPath);
        zip->m_status = -1;
    } else if (ZipArchive* za = Zip_OpenBuffer(archive, 0, nullptr, output); za == nullptr) {
        g_MainConsole->Output("Couldn't start creation of zip: %s\n", zip->m_pOutputPath);
        zip->m_status = -1;
    } else {
        for (int32_t i = 0; i < zip->m_fileCount; ++i) {
            const QxZipFileEntry& file = zip->m_pFiles[i];
            const IBuffer* data = nullptr;
            {
                MutexLock lock(&g_BufferAllocMutex);
                data = file.buffer >= 0 ? Buffer_Get(file.buffer) : nullptr;
            }
            if (data == nullptr) continue;
            ZipSource* source = ZipSource_Buffer(za, data->m_pData, data->m_usedSize, false);
            // A successful add hands the source over to the archive. Only a refused one still
            // belongs to this loop and must be freed here.
            if (source != nullptr && Zip_Add(za, file.zipPath, source) < 0) ZipSource_Free(source);
        }
        // A failed close leaves the archive object alive, so it has to be discarded explicitly.
        if (Zip_Close(za) != 0) {
            g_MainConsole->Output("Couldn't finish creation of zip: %s\n", zip->m_pOutputPath);
            zip->m_status = -1;
            Zip_Discard(za);
        }
    }
    // Queued after failures as well, because ArchiveDone lowers the counts and sends the event.
    // The last argument, true, asks for the main thread, where FinishLoads passes false for a
    // worker.
    g_pJobManager->AddJob(&ArchiveDone, zip, true);
}

// The loads are over: the archive job, or the end of a failed save with its event.
int32_t FinishLoads(QxZipFile* zip, int32_t* map) {
    // A return of 0 means no event yet; ArchiveDone carries on from here. A failed load, a missing
    // job manager or a refused job falls through to the failure below.
    if (zip->m_status == 0 && g_pJobManager != nullptr && g_pJobManager->AddJob(&ArchiveJob, zip, false) >= 0)
        return 0;
    zip->m_status = -1;
    *map = EventMap(zip, -1);
    // The archive job never ran, so the file, archive and output counts are all still held.
    EndSave(zip, true, true);
    return ASYNC_EVENT_SAVE_LOAD;
}

// Runs once for each load that F_ZipSave started, and the last one to arrive moves the save on.
int32_t OnFileLoaded(HTTP_REQ_CONTEXT* base, void*, int32_t* map) {
    auto* request = static_cast<ASYNC_SAVE_LOAD_REQ_CONTEXT*>(base);
    const AsyncFileEntry* entry = request->entries;
    auto* zip = static_cast<QxZipFile*>(entry->user);
    // The save keeps the load's count on the file's buffer until the archive is built.
    request->buffersReleased = true;
    // The index F_ZipSave passed with the load; it is checked against the list before it is used
    // to find the entry for the messages.
    const int64_t index = request->fileContext;
    const QxZipFileEntry* file =
        zip != nullptr && index >= 0 && index < zip->m_fileCount ? &zip->m_pFiles[index] : nullptr;
    if (request->succeeded == 0) {
        if (file == nullptr)
            g_MainConsole->Output("Couldn't load file <unknown> to add to zip\n");
        else if (zip->m_pOutputPath == nullptr)
            g_MainConsole->Output("Couldn't load file: %s to add to zip\n", file->sourcePath);
        else
            g_MainConsole->Output("Couldn't load file: %s to add to zip: %s\n", file->sourcePath, zip->m_pOutputPath);
    }
    if (!BufferExists(entry->buffer))
        g_MainConsole->Output("Couldn't load file: %s, as buffer %d no longer exists\n",
                              file != nullptr ? file->sourcePath : "<unknown>", entry->buffer);
    if (zip == nullptr) return 0;
    // Only ever set to -1 here, so a later load that succeeds can't hide an earlier failure.
    if (request->succeeded == 0 || !BufferExists(entry->buffer)) zip->m_status = -1;
    // fetch_sub returns the value before the subtraction, hence the extra - 1. With three files
    // the calls see 2, 1 and 0, and only the 0 goes on. Failed loads count down too, so the save
    // doesn't end while others are still running.
    if (zip->m_pendingLoads.fetch_sub(1) - 1 > 0) return 0;
    return FinishLoads(zip, map);
}

} // namespace

QxZipFile::QxZipFile(int32_t level) : QxObjectBase(0, VALUE_UNSET), m_level(level) {
    // The table index has to exist before the generation's range can be extended to cover it.
    m_tableIndex = ObjectTable_Add(&g_ObjectTable, this);
    m_generation = GC_GetAllocGeneration();
    if (g_GCActive) GCGeneration_ExtendIndexRange(m_generation, m_tableIndex);
    m_objectKind = OBJECT_KIND_ZIPFILE;
}

QxZipFile::~QxZipFile() {
    // The texts and buffers hang off the entries, so they go before the array itself.
    for (int32_t i = 0; i < m_fileCount; ++i) {
        QX_FREE(m_pFiles[i].zipPath);
        QX_FREE(m_pFiles[i].sourcePath);
        FreeBuffer(&m_pFiles[i].buffer);
    }
    QX_FREE(m_pFiles);
    QX_FREE(m_pOutputPath);
    FreeBuffer(&m_archiveBuffer);
    FreeBuffer(&m_outputBuffer);
}

// Weak references are released while the object still exists, and the delete has to be the final
// step.
void QxZipFile::Free(bool /*flag*/) {
    ReleaseWeakRefs();
    FreeVariables(false, nullptr);
    delete this;
}

// Differs from Free in handing the release list on to FreeVariables.
void QxZipFile::Clear(bool /*flag*/, GCReleaseList* releaseList) {
    FreeVariables(false, releaseList);
    delete this;
}

// Blocks until unpacking is over and returns the number Command_Unzip gives.
void F_ZipUnzip(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    const std::string zip = MapZipPath(QxGetString(args, 0));
    const std::string target = MapTarget(QxGetString(args, 1));
    RValue_SetReal(&result, double(Command_Unzip(zip.c_str(), target.c_str(), nullptr, 0, 0)));
}

void F_ZipUnzipAsync(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    // Holds until the request's own number replaces it, so a bad argument leaves -1.
    RValue_SetReal(&result, -1.0);
    const std::string zip = MapZipPath(QxGetString(args, 0));
    const std::string target = MapTarget(QxGetString(args, 1));
    RValue_SetReal(&result, double(Command_UnzipAsync(zip.c_str(), target.c_str())));
}

void F_ZipCreate(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    int32_t level = 0;
    if (argc >= 1) {
        level = QxGetInt32(args, 0);
        // A level such as 12 is logged and replaced by 0; the object is still created.
        if (level < 0 || level > 9) {
            g_MainConsole->Output("zip_create() - compression level must be between 0 and 9 but specified value was "
                                  "%d - reverting to default\n",
                                  level);
            level = 0;
        }
    }
    // The old result is released before its fields are overwritten, as it may own something.
    RValue_Destroy(&result);
    result.pObj = new QxZipFile(level);
    result.flags = 0;
    result.kind = VALUE_OBJECT;
}

void F_ZipAddFile(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(&result, -1.0);
    if (argc < 3) {
        QxError("zip_add_file() - wrong number of arguments passed to function");
        return;
    }
    QxZipFile* zip = ZipArg(args, 0);
    if (zip == nullptr) {
        QxError("zip_add_file() - first argument should be zip file object");
        return;
    }
    if (!IsString(&args[1])) {
        QxError("zip_add_file() - second argument should be path to destination location in zip file");
        return;
    }
    if (!IsString(&args[2])) {
        QxError("zip_add_file() - third argument should be path to source file");
        return;
    }
    // Growing the list may move it in memory, and ArchiveJob reads it on a worker, so it must not
    // change during a save.
    if (zip->m_saving.load()) {
        QxError("zip_add_file() - can't add new file as specified zip file is currently being saved");
        return;
    }
    int32_t level = argc >= 4 ? QxGetInt32(args, 3) : 0;
    // An illegal level becomes 0 without a message, unlike in zip_create.
    if (level < 0 || level > 9) level = 0;
    zip->m_pFiles = static_cast<QxZipFileEntry*>(
        QX_REALLOC(zip->m_pFiles, uint64_t(zip->m_fileCount + 1) * sizeof(QxZipFileEntry)));
    // The new entry goes at the old count, which is raised only afterwards: with two files it
    // fills index 2 and the count becomes 3. Its buffer stays -1 until a save loads the file.
    zip->m_pFiles[zip->m_fileCount] =
        QxZipFileEntry{CopyText(RValue_StringText(&args[1])), CopyText(RValue_StringText(&args[2])), level, -1};
    ++zip->m_fileCount;
    RValue_SetReal(&result, 0.0);
}

void F_ZipSave(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(&result, -1.0);
    if (Buffer_AsyncGroupOpen()) {
        QxError(kGroupMessageSave);
        return;
    }
    if (argc != 2) {
        QxError("zip_save() - wrong number of arguments passed to function");
        return;
    }
    QxZipFile* zip = ZipArg(args, 0);
    if (zip == nullptr) {
        QxError("zip_save() - first argument should be zip file object");
        return;
    }
    if (!IsString(&args[1])) {
        QxError("zip_save() - second argument should be output path");
        return;
    }
    if (zip->m_saving.load()) {
        QxError("zip_save() - can't trigger save as a save of the specified zip file is currently in progress");
        return;
    }
    // Rooted before the work starts, so the object survives until EndSave even if the script drops
    // it.
    GC_AddRoot(zip);
    QX_FREE(zip->m_pOutputPath);
    zip->m_pOutputPath = CopyText(RValue_StringText(&args[1]));
    zip->m_saving.exchange(true);
    zip->m_status = 0;
    // The buffers of an earlier save are kept after it ends and are deleted here, when the next
    // one begins.
    FreeBuffer(&zip->m_archiveBuffer);
    FreeBuffer(&zip->m_outputBuffer);
    zip->m_archiveBuffer = Buffer_Create(0, BUFFER_GROW, 1);
    zip->m_outputBuffer = Buffer_Create(0, BUFFER_GROW, 1);
    // No counts have been raised yet, so the save is undone by hand; EndSave would lower counts
    // that were never taken.
    if (zip->m_archiveBuffer < 0 || zip->m_outputBuffer < 0) {
        zip->m_saving.exchange(false);
        GC_RemoveRoot(zip);
        QxError("zip_save() - couldn't create buffer for output zip");
        return;
    }
    for (int32_t i = 0; i < zip->m_fileCount; ++i) FreeBuffer(&zip->m_pFiles[i].buffer);
    RaiseRef(zip->m_archiveBuffer);
    RaiseRef(zip->m_outputBuffer);
    // Set to the full number before the first load starts, so the count can't reach zero while
    // files are still waiting to be started.
    zip->m_pendingLoads.store(zip->m_fileCount);

    // A load that raises ends the loop: the files not started leave the count, and when none started
    // the save ends here (its object unrooted, its counts lowered) before the error goes on.
    struct Unwind {
        QxZipFile* zip;
        int32_t next = 0;
        int32_t started = 0;
        // The number of exceptions in flight at the start. The destructor acts only when it has
        // grown, so a normal return does nothing, even if an outer exception is already being
        // handled.
        int32_t exceptions = std::uncaught_exceptions();
        ~Unwind() {
            if (std::uncaught_exceptions() <= exceptions) return;
            // If the second of three files raises, next is 1: entries 1 and 2 are dropped and the
            // count goes from 3 to 1, leaving the first file's load to finish the save.
            for (int32_t i = next; i < zip->m_fileCount; ++i) {
                FreeBuffer(&zip->m_pFiles[i].buffer);
                zip->m_pendingLoads.fetch_sub(1);
            }
            // With no load started, no callback will come to end the save. No file counts were
            // taken, so the first flag is false.
            if (started == 0) EndSave(zip, false, true);
        }
    } unwind{zip};
    // next is updated after ++i, so it names the entry being started whenever an error is raised
    // in the body.
    for (int32_t i = 0; i < zip->m_fileCount; ++i, unwind.next = i) {
        QxZipFileEntry& file = zip->m_pFiles[i];
        file.buffer = Buffer_Create(0, BUFFER_GROW, 1);
        const int32_t id = file.buffer >= 0 ? Buffer_LoadAsync(file.buffer, file.sourcePath, 0, -1, &OnFileLoaded,
                                                               zip, i, false, nullptr)
                                            : -1;
        // No callback will arrive for this file, so its share of the count is taken off here.
        if (id < 0) {
            FreeBuffer(&file.buffer);
            zip->m_pendingLoads.fetch_sub(1);
            continue;
        }
        ++unwind.started;
        if (i == 0) zip->m_asyncId = id;
    }
    if (unwind.started > 0) {
        // The same number goes into the event map as "id", which lets a script match the event to
        // this call.
        RValue_SetReal(&result, double(zip->m_asyncId));
        return;
    }
    // Reached when no load started, also for an empty file list. The result stays -1 and no event
    // follows.
    EndSave(zip, false, true);
}
