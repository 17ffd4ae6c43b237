// The zip builtins: zip_unzip and zip_unzip_async unpack an archive into a save-area folder
// (Files/Run/Run_Unzip.h does the work); zip_create, zip_add_file and zip_save build a new archive
// from files, in the background, ending in one asynchronous Save/Load event (subtype 72) whose map
// holds "id" (what zip_save returned) and "status" (0, or -1 once any step failed).
//
// A zip file object (QxZipFile) lists the files to add. zip_save roots it in the collector until its
// event, so a script may drop it meanwhile; the object then dies with the collector, which deletes its
// buffers. Main thread only, except the archive job, which runs on a job worker over buffers whose
// pending-user counts the save holds.
#pragma once

#include <atomic>
#include <cstdint>

#include "Files/Value/QxObjectBase.h"

class CInstance;
struct RValue;

constexpr int32_t OBJECT_KIND_ZIPFILE = 28;

// One file to add: where it goes in the archive, where it is read from, its level, and the buffer it
// is loaded into while a save runs (-1 when none).
struct QxZipFileEntry {
    char* zipPath;    // owned
    char* sourcePath; // owned
    int32_t level;
    int32_t buffer;
};

class QxZipFile : public QxObjectBase {
public:
    // Registered in the object table with the allocation generation; async id -1, no files, buffers -1.
    explicit QxZipFile(int32_t level);
    // Frees the texts and deletes the file buffers and both archive buffers.
    ~QxZipFile() override;
    // Never pooled: both free the variables and delete the object.
    void Free(bool flag) override;
    void Clear(bool flag, GCReleaseList* releaseList) override;

    int32_t m_asyncId = -1;
    int32_t m_level = 0;
    int32_t m_fileCount = 0;
    QxZipFileEntry* m_pFiles = nullptr; // owned
    std::atomic<int32_t> m_pendingLoads{0};
    std::atomic<bool> m_saving{false};
    char* m_pOutputPath = nullptr; // owned
    int32_t m_archiveBuffer = -1;
    int32_t m_outputBuffer = -1;
    int32_t m_status = 0;
};

// The builtins, in the file family's order.
void F_ZipUnzip(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ZipUnzipAsync(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ZipCreate(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ZipAddFile(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ZipSave(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
