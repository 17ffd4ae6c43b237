// Buffers saved to and loaded from files in the background, as seen by scripts: each operation is an
// asynchronous request whose poll does the file work on the main thread in the next pump (with
// "HttpMutex" held), after which the same pump delivers an Async Save/Load event (subtype 72) whose
// map holds "id", "status" (1, or 0 when a file failed) and "error" (0).
//
// Saves snapshot their bytes when they are queued, so later changes to the buffer are not written.
// Loads keep their buffer's pending-user count raised until the event, so buffer_delete refuses it.
// Several saves, or several loads, may be collected into a named group (buffer_async_group_begin and
// _end): the group's files live in the save-area folder of that name and the group reports once.
// Outside a group the folder is "default"; a load there falls back to the file's plain name.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "Files/IO/AsyncRequest.h"

struct RValue;

// One file of an operation.
struct AsyncFileEntry {
    AsyncFileEntry* next;
    int32_t buffer;  // the buffer's index
    char* fileName;  // owned
    uint8_t* data;   // owned: the saved bytes, snapshotted when queued; null for loads
    int32_t size;    // saves: bytes to write; loads: bytes to copy, negative for all
    int32_t offset;  // saves: where the snapshot began; loads: where the bytes go in the buffer
    void* user;      // opaque, null from the builtins
};

class ASYNC_SAVE_LOAD_REQ_CONTEXT : public HTTP_REQ_CONTEXT {
public:
    // Takes the entries; links itself at the head of the request list with the worker as its poll.
    ASYNC_SAVE_LOAD_REQ_CONTEXT(bool isSave, AsyncFileEntry* entries, const char* groupName, bool fromGroup,
                                HttpCompleteFn completion, int64_t fileContext);
    // Frees the entries. A load whose buffers were not handed back yet (a request never delivered, or
    // a completion other than the default one) hands them back here, quietly.
    ~ASYNC_SAVE_LOAD_REQ_CONTEXT() override;

    AsyncFileEntry* entries = nullptr;
    char* groupName = nullptr; // owned; "default" outside any group
    bool isSave = false;
    int32_t succeeded = 1; // 0 once a file failed
    int32_t errorCode = 0;
    bool fromGroup = false;
    bool noGroupDirectory = false; // an empty group name: files by their plain names
    int64_t fileContext = 0;
    bool buffersReleased = false; // the loads' buffer counts were lowered already
};

// The default completion: hands back a load's buffers (with a message for each that is gone or whose
// count would go below zero) and builds the {"id", "status", "error"} map; returns 72.
int32_t AsyncSaveLoad_DefaultCompletion(HTTP_REQ_CONTEXT* request, void* userData, int32_t* map);

// Queues a save of the buffer's used range (offset clamped into it, a negative or too large size
// meaning to its end). With useGroup it joins the open group (result -1) or, outside one, becomes a
// request of its own in "default"; without, a request in groupName (null: plain names). Raises
// "mixing async save and loads in the same group" or "Illegal Buffer Index %d" (result -1).
int32_t Buffer_SaveAsync(int32_t buffer, const char* fileName, int32_t offset, int32_t size,
                         HttpCompleteFn completion, void* user, int64_t fileContext, bool useGroup,
                         const char* groupName);
// Queues a load of count bytes (negative: all) of the file to the buffer at offset; the same rules.
int32_t Buffer_LoadAsync(int32_t buffer, const char* fileName, int32_t offset, int32_t count,
                         HttpCompleteFn completion, void* user, int64_t fileContext, bool useGroup,
                         const char* groupName);
// True while a group is open (other asynchronous producers refuse to run inside one).
bool Buffer_AsyncGroupOpen();
// The request of these entries (taken, also when refused); with clearLists the group's queued lists
// are emptied first. A load of several files of which one is in the bundle is refused: it prints
// each name checked and the counts, raises "Do not mix buffer loads from bundle and savedata in one
// group." and gives -1. Otherwise the request's id.
int32_t AsyncSaveLoad_CreateRequest(bool isSave, AsyncFileEntry* entries, const char* groupName, bool fromGroup,
                                    HttpCompleteFn completion, int64_t fileContext, bool clearLists);

// The group builtins' work. Begin raises "only one buffer group at a time" or "Group name should not
// contain whitespace or slash characters.". End raises "no matching buffer_group_begin" or "no content
// in group to save" (the group stays open) and otherwise gives the group's request id.
void Buffer_AsyncGroupBegin(const char* name);
int32_t Buffer_AsyncGroupEnd();
// Stores another platform's save option (result 1 for the text and dialog options, 0 for the rest).
// "temprloc" allows scripts to use a folder, but only one that lies, once resolved, under the
// temporary or the cache directory; an option it does not know, or a "temprloc" elsewhere, prints
// "unknown option %s passed to F_BUFFER_Async_Group_Option\n".
int32_t Buffer_AsyncGroupOption(const char* option, const RValue* value);
// The stored "accountindex" (-1 until set, and again after each group ends).
int32_t Buffer_AsyncAccountIndex();
// Closes any open group, drops the queued entries (handing back their buffers) and the stored
// options. Shutdown and tests.
void Buffer_AsyncReset();
