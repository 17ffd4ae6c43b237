// Sound assets and audio groups: the SOND, AGRP and AUDO chunks of the game data, and the group files
// "audiogroup<id>.dat" read from the bundle on demand.
#include <cstdio>
#include <cstring>
#include <exception>

#include "Files/Base/Console.h"
#include "Files/Code/GameDataReader.h"
#include "Files/Code/GameImage.h"
#include "Files/IO/LoadSave.h"
#include "Files/Option/CommandLineOptions.h"
#include "Files/Sound/Audio_Interface.h"
#include "Files/Sound/Audio_InterfaceState.h"
#include "Files/Support/AssetNameIndex.h"
#include "Platform/MemoryManager.h"

namespace {

constexpr uint32_t kSondRecordSize = 40;
constexpr uint32_t kSondStreamed = 100;
// The group file's header: FORM and its size, the AUDO tag and its size, then the table's count.
constexpr uint32_t kGroupFileTag = 8;
constexpr uint32_t kGroupFileChunkSize = 12;
constexpr uint32_t kGroupFileTable = 16;

// A group file read and waiting to be handed to the library.
struct PendingGroupFile {
    PendingGroupFile* next = nullptr;
    char* name = nullptr; // owned
    int32_t state = 0;    // 2 once read
    uint8_t* image = nullptr;
    uint32_t size = 0;
    int32_t group = -1;
};
constexpr int32_t kGroupFileRead = 2;

PendingGroupFile* s_pendingFiles = nullptr;

void FreePendingFile(PendingGroupFile* node) {
    QX_FREE(node->image);
    QX_FREE(node->name);
    delete node;
}

char* CopyText(const char* text) {
    const size_t n = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(QX_MALLOC(n));
    std::memcpy(copy, text, n);
    return copy;
}

// Checks an AUDO table whose count lies at tableOffset inside the image: the count and its offsets
// inside limit bytes from there, and every entry (offset 0: absent) with its length word and all its
// bytes inside the image.
bool AudoTableFits(const GameDataReader& r, uint64_t tableOffset, uint64_t limit, uint32_t* count) {
    if (!r.List(tableOffset, limit, count) || *count > INT32_MAX) return false;
    for (uint32_t i = 0; i < *count; ++i) {
        uint32_t entry = 0, length = 0;
        r.U32(tableOffset + 4 + 4 * uint64_t(i), &entry);
        if (entry == 0) continue;
        if (!r.U32(entry, &length) || !r.Contains(uint64_t(entry) + 4, length)) return false;
    }
    return true;
}

// Hands every entry of a checked table to the library. An entry the library refuses is reported
// after every other entry has been handed over, so that a raised error leaves none half-bound.
void BindAudoTable(const GameDataReader& r, uint64_t tableOffset, uint32_t count, int32_t group,
                   std::exception_ptr* pending) {
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t entry = 0;
        r.U32(tableOffset + 4 + 4 * uint64_t(i), &entry);
        const QxALResult code = entry != 0
                                    ? QxAL_AudioSetData(group, int32_t(i), r.base + entry, r.size - entry)
                                    : QxAL_AudioSetData(group, int32_t(i), nullptr, 0);
        try {
            Audio_CheckError(code);
        } catch (...) {
            if (!*pending) *pending = std::current_exception();
        }
    }
}

void UnbindAudoTable(uint32_t count, int32_t group) {
    for (uint32_t i = 0; i < count; ++i) QxAL_AudioSetData(group, int32_t(i), nullptr, 0);
}

// A group file whose layout holds goes to the library, which keeps the image until it hands it back;
// any other is refused with the format line and freed.
void ProcessGroupFile(PendingGroupFile* node) {
    const GameDataReader r{node->image, node->size};
    uint32_t tag = 0, chunkSize = 0, count = 0;
    r.U32(kGroupFileTag, &tag);
    r.U32(kGroupFileChunkSize, &chunkSize);
    const bool fits = std::memcmp(&tag, "AUDO", 4) == 0 && chunkSize != 0 &&
                      AudoTableFits(r, kGroupFileTable,
                                    node->size >= kGroupFileTable ? node->size - kGroupFileTable : 0, &count);
    if (!fits) {
        g_MainConsole->Output("Format error loading %s, id=%08x, size=%08x\n", node->name, tag, chunkSize);
        return;
    }
    std::exception_ptr pending;
    BindAudoTable(r, kGroupFileTable, count, node->group, &pending);
    const QxALResult loaded = QxAL_GroupLoad(node->group, node->image);
    if (loaded == QxAL_Success)
        node->image = nullptr; // the library hands it back when done
    else
        UnbindAudoTable(count, node->group);
    try {
        Audio_CheckError(loaded);
    } catch (...) {
        if (!pending) pending = std::current_exception();
    }
    if (pending) std::rethrow_exception(pending);
}

const char* GroupStateText(int32_t state) {
    switch (state) {
    case 1:
        return "currently loading";
    case 2:
        return "already loaded";
    case 3:
        return "currently unloading";
    default:
        return "in an unknown state";
    }
}

bool ChunkListFails(const char* tag, uint32_t dataOffset, uint32_t dataSize, uint32_t* count) {
    const GameDataReader r = GameData_Reader();
    if (r.List(dataOffset, dataSize, count) && *count <= INT32_MAX) return false;
    GameData_SetError("Error on load\n%s chunk at %u: its list of records lies outside the chunk\n", tag,
                      dataOffset);
    return true;
}

uint32_t RecordOffset(uint32_t dataOffset, uint32_t i) {
    uint32_t offset = 0;
    GameData_Reader().U32(uint64_t(dataOffset) + 4 + 4 * uint64_t(i), &offset);
    return offset;
}

bool RecordFails(const char* tag, uint32_t dataOffset, uint32_t i, uint32_t offset, const char* what) {
    GameData_SetError("Error on load\n%s chunk at %u: record %u at %u: %s lies outside the game data\n", tag,
                      dataOffset, i, offset, what);
    return false;
}

} // namespace

void Audio_FreePendingGroupFiles() {
    while (s_pendingFiles != nullptr) {
        PendingGroupFile* node = s_pendingFiles;
        s_pendingFiles = node->next;
        FreePendingFile(node);
    }
}

int32_t Audio_PendingGroupFileCount() {
    int32_t n = 0;
    for (const PendingGroupFile* node = s_pendingFiles; node != nullptr; node = node->next) ++n;
    return n;
}

void Audio_ProcessGroupFiles() {
    // Every read file leaves the list first; the others keep their order.
    PendingGroupFile* taken = nullptr;
    PendingGroupFile** link = &s_pendingFiles;
    while (*link != nullptr) {
        PendingGroupFile* node = *link;
        if (node->state != kGroupFileRead) {
            link = &node->next;
            continue;
        }
        *link = node->next;
        node->next = taken;
        taken = node;
    }
    // Each node is freed whatever its processing raises.
    std::exception_ptr pending;
    while (taken != nullptr) {
        PendingGroupFile* node = taken;
        taken = node->next;
        try {
            ProcessGroupFile(node);
        } catch (...) {
            if (!pending) pending = std::current_exception();
        }
        FreePendingFile(node);
    }
    if (pending) std::rethrow_exception(pending);
}

bool Audio_GroupLoad(int32_t group) {
    if (!Audio_EnterGuard(__func__)) return false;
    int32_t count = 0;
    if (Audio_CheckError(QxAL_GroupGetCount(&count)) != QxAL_Success) return false;
    if (group == 0 || group >= count) return false;
    int32_t state = 0;
    if (Audio_CheckError(QxAL_GroupGetState(group, &state)) != QxAL_Success) return false;
    if (state != 0) {
        const char* name = nullptr;
        if (QxAL_GroupGetName(group, &name) != QxAL_Success || name == nullptr) name = "";
        g_MainConsole->Output("audio_group_load() -> Group '%s' is %s\n", name, GroupStateText(state));
        return false;
    }
    char fileName[128];
    std::snprintf(fileName, sizeof fileName, "audiogroup%d.dat", group);
    int32_t size = 0;
    uint8_t* image = LoadSave_ReadBundleFile(fileName, &size);
    if (image == nullptr) {
        g_MainConsole->Output("Failed to load %s\n", fileName);
        return false;
    }
    auto* node = new PendingGroupFile;
    node->name = CopyText(fileName);
    node->state = kGroupFileRead;
    node->image = image;
    node->size = uint32_t(size);
    node->group = group;
    node->next = s_pendingFiles;
    s_pendingFiles = node;
    Audio_ProcessGroupFiles();
    return true;
}

// ---- The sound chunks ------------------------------------------------------------------------------
// With audio disabled they register nothing, yet let the chunk pass go on: a game runs without sound.

bool SOND_Load(uint32_t dataOffset, uint32_t dataSize) {
    if (g_bAudioDisabled) return true;
    uint32_t count = 0;
    if (ChunkListFails("SOND", dataOffset, dataSize, &count)) return false;
    const GameDataReader r = GameData_Reader();
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t at = RecordOffset(dataOffset, i);
        QxALAssetDesc desc{"unused", nullptr, 102, 1.0f, -1, -1, -1.0f};
        char path[1024];
        if (at != 0) {
            uint32_t nameAt = 0, flags = 0, fileAt = 0;
            if (!r.Contains(at, kSondRecordSize)) return RecordFails("SOND", dataOffset, i, at, "the record");
            r.U32(at, &nameAt);
            r.U32(uint64_t(at) + 4, &flags);
            r.U32(uint64_t(at) + 12, &fileAt);
            r.F32(uint64_t(at) + 20, &desc.gain);
            r.I32(uint64_t(at) + 28, &desc.groupId);
            r.I32(uint64_t(at) + 32, &desc.indexInGroup);
            r.F32(uint64_t(at) + 36, &desc.duration);
            desc.name = r.String(nameAt);
            if (desc.name == nullptr) return RecordFails("SOND", dataOffset, i, at, "its name");
            desc.storageCode = int32_t(flags);
            if (flags == kSondStreamed) {
                const char* file = r.String(fileAt);
                if (file == nullptr) return RecordFails("SOND", dataOffset, i, at, "its file name");
                if (LoadSave_BundlePath(path, sizeof path, file) == 0) desc.path = path;
            }
        }
        int32_t index = -1;
        Audio_CheckError(QxAL_AudioCreate(&desc, &index));
    }
    // The sounds are found by name from now on.
    AssetNameIndex::NoteChange();
    return true;
}

bool AGRP_Load(uint32_t dataOffset, uint32_t dataSize) {
    if (g_bAudioDisabled) return true;
    uint32_t count = 0;
    if (ChunkListFails("AGRP", dataOffset, dataSize, &count)) return false;
    const GameDataReader r = GameData_Reader();
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t at = RecordOffset(dataOffset, i);
        const char* name = "unused";
        if (at != 0) {
            uint32_t nameAt = 0;
            if (!r.U32(at, &nameAt)) return RecordFails("AGRP", dataOffset, i, at, "the record");
            name = nameAt != 0 ? r.String(nameAt) : "";
            if (name == nullptr) return RecordFails("AGRP", dataOffset, i, at, "its name");
        }
        int32_t group = -1;
        Audio_CheckError(QxAL_GroupCreate(name, &group));
    }
    return true;
}

bool AUDO_Load(uint32_t dataOffset, uint32_t dataSize) {
    if (g_bAudioDisabled) return true;
    const GameDataReader r = GameData_Reader();
    uint32_t count = 0;
    if (ChunkListFails("AUDO", dataOffset, dataSize, &count)) return false;
    if (!AudoTableFits(r, dataOffset, dataSize, &count)) {
        GameData_SetError("Error on load\nAUDO chunk at %u: a sound's data lies outside the game data\n",
                          dataOffset);
        return false;
    }
    // The game data's image stays for the whole run, so the library may point into it.
    std::exception_ptr pending;
    BindAudoTable(r, dataOffset, count, 0, &pending);
    if (pending) std::rethrow_exception(pending);
    return true;
}
