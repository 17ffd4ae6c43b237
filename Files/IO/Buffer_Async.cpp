/*
 * Saves buffers to files and loads files into buffers as requests on the shared asynchronous list.
 * Buffer_SaveAsync copies the bytes at once, while Buffer_LoadAsync raises the buffer's pending
 * count; either way the entry goes into a request of its own or onto the open group's list, which
 * Buffer_AsyncGroupEnd turns into one request. The file work is done by Worker, the request's
 * poll, when the pump reaches it, and the completion then reports the result. A group must be
 * opened before it is ended and holds either saves or loads, not both.
 */
#include "Files/IO/Buffer_Async.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Files/Base/Console.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/IBuffer.h"
#include "Files/IO/LoadSave.h"
#include "Files/IO/PathList.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Value/Error.h"
#include "Files/Value/RValue.h"
#include "Platform/MemoryManager.h"
#include "Platform/PlatformServices.h"

namespace {

char* AsyncFileCopyText(const char* text) {
    if (text == nullptr) text = "";
    const size_t length = std::strlen(text);
    auto* copy = static_cast<char*>(QX_MALLOC(length + 1));
    std::memcpy(copy, text, length + 1);
    return copy;
}

// ---- group state ----

char* s_groupName = nullptr; // the open group, null when none
// Entries waiting for the group's end, newest first because Queue links at the head. ClearLists
// empties the lists when their request is made.
AsyncFileEntry* s_saveList = nullptr;
AsyncFileEntry* s_loadList = nullptr;
AsyncFileEntry* s_otherList = nullptr; // accepted by the group's end; nothing fills it

// Options of other platforms' save systems: stored, read by nothing here.
struct StoredOptions {
    std::string subtitle;
    std::string slottitle;
    std::string ps4TitleId;
    std::string ps4Fingerprint;
    std::string ps5TitleId;
    std::string ps5Fingerprint;
    bool showDialog = false;
    int32_t savePadIndex = 0;
    int32_t saveSlotSize = 0;
    int32_t vitaOutOfSpaceMessage = 0;
    int32_t accountIndex = -1;
    int32_t psCreateBackup = 0;
    bool ps5NoSpaceDialog = false;
    bool ps5RetrySaveWhenNoSpace = false;
};
// Values last until Buffer_AsyncReset, except accountIndex, which goes back to -1 when a group's
// request is made.
StoredOptions s_options;

// Lowers the buffer's pending-user count. loud: say why when the buffer is gone or the count would go
// below zero (the lowering still happens).
void ReleaseBuffer(int32_t index, bool loud) {
    MutexLock lock(&g_BufferAllocMutex);
    if (index < 0 || index >= Buffer_TableSize()) {
        if (loud) g_MainConsole->Output("Attempting to dec buffer ref count on buffer with invalid index %d\n", index);
        return;
    }
    IBuffer* buffer = Buffer_Get(index);
    if (buffer == nullptr) {
        if (loud) g_MainConsole->Output("Attempting to dec buffer ref count on buffer that doesn't exist index: %d\n", index);
        return;
    }
    if (buffer->m_refCount <= 0 && loud) g_MainConsole->Output("Decrementing buffer ref count to less than zero\n");
    --buffer->m_refCount;
}

// Frees a list of entries; loads (entries without data) hand their buffers back quietly.
void FreeEntries(AsyncFileEntry* entry, bool releaseLoads) {
    while (entry != nullptr) {
        AsyncFileEntry* next = entry->next;
        if (releaseLoads) ReleaseBuffer(entry->buffer, false);
        QX_FREE(entry->fileName);
        QX_FREE(entry->data);
        delete entry;
        entry = next;
    }
}

// Empties the group lists for a new request. The list given as keep is not freed, since the
// request takes it over, but its pointer is cleared like the others so that the entries have one
// owner.
void ClearLists(const AsyncFileEntry* keep) {
    if (s_saveList != keep) FreeEntries(s_saveList, false);
    if (s_loadList != keep) FreeEntries(s_loadList, true);
    if (s_otherList != keep) FreeEntries(s_otherList, true);
    s_saveList = s_loadList = s_otherList = nullptr;
}

int32_t CountEntries(const AsyncFileEntry* entry) {
    int32_t n = 0;
    for (; entry != nullptr; entry = entry->next) ++n;
    return n;
}

// The name a file of the request has in the save area or the bundle: inside the group's folder, or
// plain when the request has none. Group names are checked when the group opens, and the mapping
// refuses names that climb out of the save area.
std::string FileNameIn(const ASYNC_SAVE_LOAD_REQ_CONTEXT* request, const char* fileName) {
    if (request->noGroupDirectory || request->groupName == nullptr || request->groupName[0] == '\0')
        return fileName;
    return std::string(request->groupName) + "/" + fileName;
}

// The file's bytes from the save area when it is there, else from the bundle. readFailed is set when a
// save-area file could not be read.
uint8_t* ReadEither(const char* name, int32_t* size, bool* readFailed) {
    if (LoadSave_SaveFileExists(name)) {
        uint8_t* file = LoadSave_ReadSaveFile(name, size);
        // A save-area file that cannot be read is not replaced by the bundle's copy, and the flag
        // tells DoLoads not to try the plain name either.
        if (file == nullptr) *readFailed = true;
        return file;
    }
    return LoadSave_ReadBundleFile(name, size);
}

void DoSaves(ASYNC_SAVE_LOAD_REQ_CONTEXT* request) {
    for (AsyncFileEntry* entry = request->entries; entry != nullptr; entry = entry->next) {
        const std::string name = FileNameIn(request, entry->fileName);
        // One failed file marks the whole request as failed, but the remaining files are still
        // written.
        if (!LoadSave_WriteSaveFile(name.c_str(), entry->data, entry->data != nullptr ? entry->size : 0))
            request->succeeded = 0;
    }
}

void DoLoads(ASYNC_SAVE_LOAD_REQ_CONTEXT* request) {
    for (AsyncFileEntry* entry = request->entries; entry != nullptr; entry = entry->next) {
        const std::string name = FileNameIn(request, entry->fileName);
        int32_t size = 0;
        bool readFailed = false;
        uint8_t* file = ReadEither(name.c_str(), &size, &readFailed);
        // For group "g" and file "a" the places are tried in this order: save area g/a, bundle
        // g/a, save area a, bundle a. A save-area file that exists but cannot be read ends the
        // search.
        if (file == nullptr && !readFailed) file = ReadEither(entry->fileName, &size, &readFailed);
        if (file == nullptr) {
            request->succeeded = 0;
            continue;
        }
        {
            // The mutex covers the look-up and the copy, not the slower reading of the file before
            // it.
            MutexLock lock(&g_BufferAllocMutex);
            if (IBuffer* buffer = Buffer_Get(entry->buffer))
                Buffer_CopyFromMemory(buffer, file, size, 0, entry->size, entry->offset,
                                      buffer->m_type == BUFFER_GROW || buffer->m_size == 0, false, false);
        }
        QX_FREE(file);
    }
}

// The pump calls this as the request's poll, on its own thread and with "HttpMutex" held, so the
// file work takes place inside the pump. The status is stored last, and since the pump reads it
// right after the poll, the request is delivered in the same walk.
void Worker(HTTP_REQ_CONTEXT* base) {
    if (base->Status() == HTTP_STATUS_COMPLETE) return;
    auto* request = static_cast<ASYNC_SAVE_LOAD_REQ_CONTEXT*>(base);
    if (request->isSave)
        DoSaves(request);
    else
        DoLoads(request);
    request->SetStatus(HTTP_STATUS_COMPLETE);
}

// Called from the default completion and again from the destructor; buffersReleased makes the
// second call do nothing, so a count raised once is lowered once. When the completion did not call
// it, the destructor's call lowers the counts.
void ReleaseLoadBuffers(ASYNC_SAVE_LOAD_REQ_CONTEXT* request, bool loud) {
    if (request->buffersReleased) return;
    request->buffersReleased = true;
    if (request->isSave) return;
    for (AsyncFileEntry* entry = request->entries; entry != nullptr; entry = entry->next)
        ReleaseBuffer(entry->buffer, loud);
}

AsyncFileEntry* NewEntry(int32_t buffer, const char* fileName, uint8_t* data, int32_t size, int32_t offset,
                         void* user) {
    return new AsyncFileEntry{nullptr, buffer, AsyncFileCopyText(fileName), data, size, offset, user};
}

// Where a queued entry goes: the open group's list (-1), or a request of its own.
int32_t Queue(bool isSave, AsyncFileEntry* entry, HttpCompleteFn completion, int64_t fileContext, bool useGroup,
              const char* groupName) {
    if (!useGroup) return AsyncSaveLoad_CreateRequest(isSave, entry, groupName, false, completion, fileContext, false);
    AsyncFileEntry*& list = isSave ? s_saveList : s_loadList;
    entry->next = list;
    list = entry;
    // In an open group the completion and fileContext given here go no further:
    // Buffer_AsyncGroupEnd makes the request with the default completion and context 0.
    if (s_groupName != nullptr) return -1;
    // No group is open, so the list holds just this entry. It becomes a request in the folder
    // "default", and clearLists empties the list again.
    return AsyncSaveLoad_CreateRequest(isSave, list, "default", false, completion, fileContext, true);
}

// One such character anywhere is enough: "my save" is refused, while "my_save" and the empty name
// pass. Without slashes the name stays a single folder in FileNameIn.
bool BadGroupName(const char* name) {
    return std::strpbrk(name, " \t\r\n\\/") != nullptr;
}

// The path, resolved, when it lies under the temporary or the cache directory; "" otherwise.
std::string AllowedTemporaryPath(const char* path) {
    char resolved[PATH_MAX];
    // realpath needs the path to exist and resolves links and dot-dot parts, so the comparison
    // below is between real locations rather than spellings.
    if (path == nullptr || path[0] == '\0' || realpath(path, resolved) == nullptr) return std::string();
    const std::string target(resolved);
    for (const char* base : {TempDirectory_Get(), CacheDirectory_Get()}) {
        char root[PATH_MAX];
        if (base == nullptr || realpath(base, root) == nullptr) continue;
        const std::string prefix(root);
        // The slash test keeps siblings out: under a root of /tmp/game, /tmp/game/x matches but
        // /tmp/game2 does not.
        if (target == prefix || (target.compare(0, prefix.size(), prefix) == 0 && target[prefix.size()] == '/'))
            return target;
    }
    return std::string();
}

void UnknownOption(const char* option) {
    g_MainConsole->Output("unknown option %s passed to F_BUFFER_Async_Group_Option\n", option);
}

} // namespace

// Takes over the list and is linked at the head by the base class, with Worker as its poll. No
// cleanup function is passed, because the destructor does the releasing. A null or empty group
// means plain file names.
ASYNC_SAVE_LOAD_REQ_CONTEXT::ASYNC_SAVE_LOAD_REQ_CONTEXT(bool save, AsyncFileEntry* list, const char* group,
                                                         bool madeByGroup, HttpCompleteFn completion,
                                                         int64_t context)
    : HTTP_REQ_CONTEXT(nullptr, 0, completion != nullptr ? completion : &AsyncSaveLoad_DefaultCompletion, nullptr,
                       nullptr, false, &Worker),
      entries(list), groupName(AsyncFileCopyText(group)), isSave(save), fromGroup(madeByGroup),
      noGroupDirectory(group == nullptr || group[0] == '\0'), fileContext(context) {}

// The order matters: ReleaseLoadBuffers walks the entries, so it must come before they are freed.
// FreeEntries gets false because the counts have been lowered by then.
ASYNC_SAVE_LOAD_REQ_CONTEXT::~ASYNC_SAVE_LOAD_REQ_CONTEXT() {
    ReleaseLoadBuffers(this, false);
    FreeEntries(entries, false);
    QX_FREE(groupName);
}

int32_t AsyncSaveLoad_DefaultCompletion(HTTP_REQ_CONTEXT* base, void*, int32_t* map) {
    auto* request = static_cast<ASYNC_SAVE_LOAD_REQ_CONTEXT*>(base);
    // Lowered before the map is returned, so this request no longer counts as a user of the
    // buffers when the event runs.
    ReleaseLoadBuffers(request, true);
    *map = DsMap_CreateFromPairs(3, "id", double(request->id), nullptr, "status", double(request->succeeded), nullptr,
                                 "error", double(request->errorCode), nullptr);
    return ASYNC_EVENT_SAVE_LOAD;
}

int32_t Buffer_SaveAsync(int32_t index, const char* fileName, int32_t offset, int32_t size,
                         HttpCompleteFn completion, void* user, int64_t fileContext, bool useGroup,
                         const char* groupName) {
    if (useGroup && (s_loadList != nullptr || s_otherList != nullptr)) {
        QxError("mixing async save and loads in the same group");
        return -1;
    }
    uint8_t* data = nullptr;
    int32_t length = 0;
    int32_t start = 0;
    {
        // The bytes are copied under the mutex, so later changes to the buffer, or its freeing, do
        // not affect the save.
        MutexLock lock(&g_BufferAllocMutex);
        const IBuffer* buffer = Buffer_Get(index);
        if (buffer != nullptr) {
            const int32_t used = buffer->m_usedSize;
            start = offset < 0 ? 0 : (offset > used ? used : offset);
            // With 100 bytes used, offset 90 and size 20 give start 90 and length 10; offset 120
            // gives start 100 and length 0; a negative size takes the rest. The sum is made in 64
            // bits so that a huge size cannot overflow it.
            length = (size < 0 || int64_t(start) + size > used) ? used - start : size;
            // The extra byte makes even an empty save ask for a block, so that null data below can
            // stand for a buffer that was not found.
            data = static_cast<uint8_t*>(QX_MALLOC(uint64_t(length) + 1));
            if (length > 0) std::memcpy(data, buffer->m_pData + start, size_t(length));
        }
    }
    if (data == nullptr) {
        QxError("Illegal Buffer Index %d", index);
        return -1;
    }
    return Queue(true, NewEntry(index, fileName, data, length, start, user), completion, fileContext, useGroup,
                 groupName);
}

int32_t Buffer_LoadAsync(int32_t index, const char* fileName, int32_t offset, int32_t count,
                         HttpCompleteFn completion, void* user, int64_t fileContext, bool useGroup,
                         const char* groupName) {
    if (useGroup && (s_saveList != nullptr || s_otherList != nullptr)) {
        QxError("mixing async save and loads in the same group");
        return -1;
    }
    bool found = false;
    {
        MutexLock lock(&g_BufferAllocMutex);
        if (IBuffer* buffer = Buffer_Get(index)) {
            // Counts this load as a user of the buffer until ReleaseBuffer lowers the count, at
            // completion or when the entry is dropped.
            ++buffer->m_refCount;
            found = true;
        }
    }
    if (!found) {
        QxError("Illegal Buffer Index %d", index);
        return -1;
    }
    return Queue(false, NewEntry(index, fileName, nullptr, count, offset, user), completion, fileContext, useGroup,
                 groupName);
}

bool Buffer_AsyncGroupOpen() {
    return s_groupName != nullptr;
}

int32_t AsyncSaveLoad_CreateRequest(bool isSave, AsyncFileEntry* entries, const char* groupName, bool fromGroup,
                                    HttpCompleteFn completion, int64_t fileContext, bool clearLists) {
    // Done before the bundle check, so an error there leaves no group list pointing at entries
    // that are freed.
    if (clearLists) ClearLists(entries);
    const int32_t count = CountEntries(entries);
    if (!isSave && count > 1) {
        int32_t bundleFiles = 0;
        for (const AsyncFileEntry* entry = entries; entry != nullptr; entry = entry->next) {
            g_MainConsole->Output("LOAD: checking file %s\n", entry->fileName);
            // Tests the plain name without the group's folder and stops at the first hit, so the
            // logged number of bundle files is 0 or 1. A load of one file skips this check.
            if (LoadSave_BundleFileExists(entry->fileName)) {
                bundleFiles = 1;
                break;
            }
        }
        g_MainConsole->Output("LOAD: numFiles %d, numBundleFiles %d\n", count, bundleFiles);
        if (bundleFiles != 0) {
            FreeEntries(entries, true); // before the error, which may not return
            QxError("Do not mix buffer loads from bundle and savedata in one group.");
            return -1;
        }
    }
    auto* request = new ASYNC_SAVE_LOAD_REQ_CONTEXT(isSave, entries, groupName, fromGroup, completion, fileContext);
    return request->id;
}

void Buffer_AsyncGroupBegin(const char* name) {
    if (s_groupName != nullptr) {
        QxError("only one buffer group at a time");
        return;
    }
    // A group opened without a name gets an empty string rather than null, so it counts as open
    // while its files go without a folder.
    if (name == nullptr) name = "";
    if (BadGroupName(name)) {
        QxError("Group name should not contain whitespace or slash characters.");
        return;
    }
    s_groupName = AsyncFileCopyText(name);
}

int32_t Buffer_AsyncGroupEnd() {
    if (s_groupName == nullptr) {
        QxError("no matching buffer_group_begin");
        return -1;
    }
    bool isSave = false;
    AsyncFileEntry* entries = nullptr;
    if (s_loadList != nullptr) {
        entries = s_loadList;
    } else if (s_saveList != nullptr) {
        entries = s_saveList;
        isSave = true;
    } else if (s_otherList != nullptr) {
        entries = s_otherList;
    } else {
        QxError("no content in group to save");
        return -1;
    }
    // The group closes whatever the request makes of it, also when the bundle check raises.
    const std::string name(s_groupName);
    QX_FREE(s_groupName);
    s_groupName = nullptr;
    s_options.accountIndex = -1;
    return AsyncSaveLoad_CreateRequest(isSave, entries, name.c_str(), true, nullptr, 0, true);
}

int32_t Buffer_AsyncGroupOption(const char* option, const RValue* value) {
    const std::string o(option != nullptr ? option : "");
    if (o == "subtitle" || o == "slottitle") {
        (o == "subtitle" ? s_options.subtitle : s_options.slottitle) = QxGetString(value, 0);
        return 1;
    }
    std::string* platformText = o == "ps4_titleid"       ? &s_options.ps4TitleId
                                : o == "ps4_fingerprint" ? &s_options.ps4Fingerprint
                                : o == "ps5_titleid"     ? &s_options.ps5TitleId
                                : o == "ps5_fingerprint" ? &s_options.ps5Fingerprint
                                                         : nullptr;
    if (platformText != nullptr) {
        // Cleared first, so a null text leaves the option empty instead of keeping the old value.
        platformText->clear();
        if (const char* text = QxGetString(value, 0)) *platformText = text;
        return 1;
    }
    if (o == "showdialog") {
        s_options.showDialog = QxGetBool(value, 0);
        return 1;
    }
    if (o == "temprloc") {
        // Only a folder the game may use anyway: anything else would let a script open the whole
        // file system to itself.
        const std::string allowed = AllowedTemporaryPath(QxGetString(value, 0));
        if (allowed.empty()) {
            UnknownOption(o.c_str());
            return 0;
        }
        // The resolved path is added, not the text the script gave. The result is 0 whether or not
        // the folder was accepted.
        PathList_Add(&g_ReadablePaths, allowed.c_str(), true);
        return 0;
    }
    int32_t* number = o == "savepadindex"          ? &s_options.savePadIndex
                      : o == "saveslotsize"        ? &s_options.saveSlotSize
                      : o == "vita_outofspace_msg" ? &s_options.vitaOutOfSpaceMessage
                      : o == "accountindex"        ? &s_options.accountIndex
                      : o == "ps_create_backup"    ? &s_options.psCreateBackup
                                                   : nullptr;
    if (number != nullptr) {
        *number = QxGetInt32(value, 0);
        return 0;
    }
    if (o == "ps5_nospace_dialog" || o == "ps5_retrysavewhennospace") {
        (o == "ps5_nospace_dialog" ? s_options.ps5NoSpaceDialog : s_options.ps5RetrySaveWhenNoSpace) =
            QxGetInt32(value, 0) != 0;
        return 0;
    }
    UnknownOption(o.c_str());
    return 0;
}

int32_t Buffer_AsyncAccountIndex() {
    return s_options.accountIndex;
}

// Requests already made are not touched; the waiting entries are freed, and waiting loads lower
// their buffers' counts.
void Buffer_AsyncReset() {
    ClearLists(nullptr);
    QX_FREE(s_groupName);
    s_groupName = nullptr;
    s_options = StoredOptions();
}
