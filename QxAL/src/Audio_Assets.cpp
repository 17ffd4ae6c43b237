// Asset records, their tables and names, preparing their samples, and the asset and stream operations
// of QxAL_Audio.h.
#include <algorithm>
#include <cstring>

#include "QxAL/src/AudioAsset.h"
#include "QxAL/src/AudioGroup.h"
#include "QxAL/src/Audio_Voices.h"
#include "QxAL/src/QxOpenAL/QxOpenAL.h"
#include "QxAL/src/WavImage.h"

namespace {

// Keeps the asset records in four tables, gives them ids and names, and turns their data entries
// into playable samples. An id is a table number times kAudioIdRange plus an index, which
// Audio_FindAsset splits again; the name, group and duration queries first turn an instance id
// into its live voice's asset id. An asset is recorded by QxAL_AudioCreate, given its entry by
// QxAL_AudioSetData and made playable by Audio_PrepareGroup, in that order. The tables own the
// records, and a freed entry stays as null so that the other ids keep their meaning.
struct AssetTables {
    std::vector<AudioAsset*> tables[4];
    // Runs parallel to the AudioTable_Assets table: names[i] belongs to asset i, and an empty
    // string means an unnamed or freed entry.
    std::vector<std::string> names;
    std::unordered_map<std::string, int32_t> nameMap;
};

// Never destroyed: the host registers into it before the library starts and may still ask after it
// quit; Audio_FreeAllAssets empties it.
AssetTables& Assets() {
    static auto* tables = new AssetTables;
    return *tables;
}

constexpr const char* kNoAsset = "Index did not map to an existing audio asset\n";
constexpr const char* kNoInstance = "Index did not map to an existing sound instance\n";

// The bytes of the asset's data entry: null and 0 without an entry or without room for its length
// word; 0 bytes when the length word claims more than the block holds after it, so that the readers
// see an entry that does not read rather than memory past the block.
void EntryBytes(const AudioAsset& asset, const uint8_t** bytes, uint32_t* size) {
    *bytes = nullptr;
    *size = 0;
    // The length word takes 4 bytes, so this test also keeps the subtraction of 4 below from
    // wrapping around.
    if (asset.dataEntry == nullptr || asset.entryAvailable < 4) return;
    uint32_t length = 0;
    // Copied rather than read through a cast pointer, because the entry may not be aligned for a
    // 32-bit read.
    std::memcpy(&length, asset.dataEntry, 4);
    *bytes = asset.dataEntry + 4;
    // With 100 bytes available a length of 96 is accepted, while 97 leaves size at 0 with bytes
    // still set.
    if (length <= asset.entryAvailable - 4) *size = length;
}

// Instance ids name a voice, never an asset.
bool IsInstanceId(int32_t id) {
    return id >= kAudioInstanceBase;
}

// The asset id an id answers for: an asset id itself, an instance id the asset of its live voice (6
// when the instance has none, so a sound that ended or is fading out no longer answers).
QxALResult AssetIdOf(int32_t id, int32_t* assetId) {
    if (!IsInstanceId(id)) {
        *assetId = id;
        return QxAL_Success;
    }
    const AudioNoise* voice = Audio_FindLiveVoice(id);
    // On failure assetId is not written, so callers must test the result before they use it.
    if (voice == nullptr) return QxAL_SetError(QxAL_InvalidInstance, "%s", kNoInstance);
    *assetId = voice->assetId;
    return QxAL_Success;
}

// Freed entries remain in the table as null, so the table's size would count too many.
int32_t CountOf(const std::vector<AudioAsset*>& table) {
    return static_cast<int32_t>(
        std::count_if(table.begin(), table.end(), [](AudioAsset* a) { return a != nullptr; }));
}

// Stores the record in the first empty entry of the table, else appends it; returns its index.
int32_t StoreRecord(std::vector<AudioAsset*>* table, AudioAsset* asset) {
    // Reusing the first gap means that the id of a freed record is given out again: with entries 0
    // and 2 in use, the next record becomes 1.
    auto empty = std::find(table->begin(), table->end(), nullptr);
    if (empty != table->end()) {
        *empty = asset;
        return static_cast<int32_t>(empty - table->begin());
    }
    table->push_back(asset);
    return static_cast<int32_t>(table->size() - 1);
}

} // namespace

// Returns the live table, not a copy, so the caller's changes to it are changes to the assets that
// exist.
std::vector<AudioAsset*>& Audio_Table(AudioTable table) {
    return Assets().tables[table];
}

std::vector<std::string>& Audio_NameList() {
    return Assets().names;
}

AudioAsset* Audio_FindAsset(int32_t id) {
    // Without this test a negative multiple of kAudioIdRange would have remainder 0 and find entry
    // 0 of the asset table.
    if (id < 0) return nullptr;
    const int32_t quotient = id / kAudioIdRange;
    const auto index = static_cast<size_t>(id % kAudioIdRange);
    // Quotients 1 to 3 pick their own table and the rest fall to the asset table. The id 2 *
    // kAudioIdRange + 5 is therefore entry 5 of table 2, and plain 5 is entry 5 of the assets.
    const auto& table = Assets().tables[quotient >= 1 && quotient <= 3 ? quotient : AudioTable_Assets];
    return index < table.size() ? table[index] : nullptr;
}

// Codes 1 to 100 are streamed and compressed, 102 is compressed only and 103 is decoded on load.
// Others, such as 0 or 101, clear all three flags, which makes Prepare read the entry as a WAV
// image.
void Audio_StorageFlags(int32_t code, AudioAsset* asset) {
    asset->streamed = code >= 1 && code <= 100 ? 1 : 0;
    asset->compressed = (code >= 1 && code <= 100) || code == 102 ? 1 : 0;
    asset->decodeOnLoad = code == 103 ? 1 : 0;
}

// Rebuilds a word of storage bits from the flags. The original code cannot be recovered from it,
// since 1 and 100 give the same word.
int32_t Audio_StorageWord(const AudioAsset& asset) {
    return (asset.streamed != 0 ? QxALStorage_Streamed : 0) |
           (asset.compressed != 0 ? QxALStorage_Compressed : 0) |
           (asset.decodeOnLoad != 0 ? QxALStorage_DecodeOnLoad : 0);
}

// Fills a new record from the host's description; putting it into a table and a group is left to
// the caller. The texts are copied, so the description need not outlive the call, and a null name
// becomes the empty string that stands for no name.
void Audio_InitAsset(AudioAsset* asset, const QxALAssetDesc& desc) {
    asset->name = desc.name != nullptr ? desc.name : "";
    if (desc.path != nullptr) asset->path = desc.path;
    asset->gain.Set(0.0, desc.gain);
    asset->pitch = 1.0f;
    asset->indexInGroup = desc.indexInGroup;
    asset->dataEntry = nullptr;
    asset->entryAvailable = 0;
    asset->coreBuffer = 0;
    asset->info.duration = desc.duration;
    asset->startOffset = 0.0f;
    asset->group = desc.groupId;
    Audio_StorageFlags(desc.storageCode, asset);
    asset->memory = nullptr;
    asset->memorySize = 0;
}

// Decodes the whole entry at asset->memory into a new core buffer and returns its name, or 0 when
// decoding or buffering fails. The caller must set memory and memorySize first. Each failure path
// deletes the buffer it generated.
int DecodeMemoryStream(AudioAsset* asset) {
    using namespace QxOpenAL;
    QxAL_Log(QxALLog_Info, "Decoding %s...\n", asset->name.c_str());
    int buffer = 0;
    alGenBuffers(1, &buffer);
    QXAL_CHECK_AL_ERROR("Generating buffer");
    StreamChunk* decoded = Vorbis_DecodeMemory(asset->memory, asset->memorySize);
    if (decoded == nullptr) {
        alDeleteBuffers(1, &buffer);
        QXAL_CHECK_AL_ERROR("Deleting buffer");
        return 0;
    }
    alBufferData(buffer, decoded->Format(), decoded->Data(), static_cast<int>(decoded->Used()),
                 decoded->Frequency());
    if (QXAL_CHECK_AL_ERROR("Buffering data") != AL_NO_ERROR) {
        alDeleteBuffers(1, &buffer);
        // The buffer has not taken over the samples yet, so the record and its samples are both
        // freed here.
        Vorbis_FreeDecoded(decoded);
        return 0;
    }
    // From here the buffer frees the samples; only the chunk record is ours.
    SetBufferOwnsData(buffer);
    QXAL_CHECK_AL_ERROR("Flagging buffer");
    delete decoded;
    return buffer;
}

// The storage flags choose the way: decode on load fills a core buffer now, compressed only notes
// where the bytes are, and the rest is read as a WAV image. Streamed assets have nothing to
// prepare. Noted bytes are not copied, so the host's block must stay in place while the asset uses
// them.
void Prepare(AudioAsset* asset) {
    if (asset->dataEntry == nullptr || asset->streamed != 0) return;
    const uint8_t* bytes = nullptr;
    uint32_t size = 0;
    EntryBytes(*asset, &bytes, &size);
    // A buffer made by an earlier load would be lost under the new one.
    if (asset->coreBuffer > 0) FreeALBuffer(asset);
    if (asset->decodeOnLoad != 0) {
        asset->memory = bytes;
        asset->memorySize = size;
        asset->coreBuffer = DecodeMemoryStream(asset);
    } else if (asset->compressed != 0) {
        // No core buffer is made in this case; coreBuffer keeps its 0 or -1, and the compressed
        // bytes are left in the entry.
        asset->memory = bytes;
        asset->memorySize = size;
    } else {
        const int buffer = Wav_CreateBufferFromImage(bytes, size);
        QXAL_CHECK_AL_ERROR("Creating buffer from image");
        if (buffer == 0) QxAL_Log(QxALLog_Error, "Error: Failed to create AL buffer from file image\n");
        asset->coreBuffer = buffer;
    }
}

// Prepares again each asset of the group that has an entry and is not streamed, replacing any core
// buffer from an earlier run.
void Audio_PrepareGroup(int32_t group) {
    for (AudioAsset* asset : Assets().tables[AudioTable_Assets]) {
        if (asset != nullptr && asset->group == group) Prepare(asset);
    }
}

// Leaves coreBuffer at -1 even when there was nothing to delete, so calling it twice does no harm.
// Both 0 and -1 mean no buffer, which is why callers test for more than 0.
void FreeALBuffer(AudioAsset* asset) {
    if (QxOpenAL::alIsBuffer(asset->coreBuffer) != 0) {
        QxOpenAL::alDeleteBuffers(1, &asset->coreBuffer);
        QXAL_CHECK_AL_ERROR("Deleting buffer");
    }
    asset->coreBuffer = -1;
}

// Lets go of the samples but keeps the record, its name and its group, so the asset can be given
// an entry and prepared again. The entry itself belongs to the host and is not freed.
void Audio_ReleaseSamples(AudioAsset* asset) {
    FreeALBuffer(asset);
    asset->dataEntry = nullptr;
    asset->entryAvailable = 0;
    asset->memory = nullptr;
    asset->memorySize = 0;
}

// Releases what the record holds but not the record: the caller deletes it and clears its table
// entry. The gain is part of the record, so its fade has to be removed before that delete.
void Audio_FreeAsset(AudioAsset* asset) {
    FreeALBuffer(asset);
    GainFade_Remove(&asset->gain);
    asset->name.clear();
    asset->path.clear();
}

// A group is busy while a voice in use plays one of its assets. A voice whose asset no longer
// exists does not hold any group.
bool Audio_GroupIsIdle(int32_t group) {
    for (const AudioNoise* voice : Audio_Voices()) {
        if (!voice->inUse) continue;
        const AudioAsset* asset = Audio_FindAsset(voice->assetId);
        if (asset != nullptr && asset->group == group) return false;
    }
    return true;
}

void Audio_FreeAllAssets() {
    // The groups were handed pointers to these records, so they go before the records are deleted.
    Audio_Groups().DestroyAll();
    AssetTables& all = Assets();
    for (auto& table : all.tables) {
        for (AudioAsset* asset : table) {
            if (asset == nullptr) continue;
            Audio_FreeAsset(asset);
            delete asset;
        }
        table.clear();
    }
    all.names.clear();
    all.nameMap.clear();
}

// ---- Assets -------------------------------------------------------------------------------------

QxALResult QxAL_AudioCreate(const QxALAssetDesc* desc, int32_t* index) {
    if (desc == nullptr || index == nullptr) {
        return QxAL_SetError(QxAL_InvalidParameter, "Audio asset description or index pointer was null\n");
    }
    AssetTables& all = Assets();
    auto& table = all.tables[AudioTable_Assets];
    auto empty = std::find(table.begin(), table.end(), nullptr);
    // Without a gap this equals the table's size, which is the index the appended record will get.
    const auto slot = static_cast<size_t>(empty - table.begin());
    // A gap whose name is still set is refused, so a slot can be reused only after its name was
    // cleared, as QxAL_AudioFree does.
    if (empty != table.end() && slot < all.names.size() && !all.names[slot].empty()) {
        return QxAL_SetError(QxAL_Failure, "Audio index already contains asset data\n");
    }
    // An index of kAudioIdRange or more would have an id that belongs to the next table.
    if (empty == table.end() && table.size() >= static_cast<size_t>(kAudioIdRange)) {
        return QxAL_SetError(QxAL_Failure, "Audio asset table is full\n");
    }
    auto* asset = new AudioAsset;
    Audio_InitAsset(asset, *desc);
    if (empty != table.end()) {
        *empty = asset;
    } else {
        table.push_back(asset);
    }
    if (all.names.size() <= slot) all.names.resize(slot + 1);
    all.names[slot] = asset->name;
    // emplace leaves an existing key alone, so when two assets share a name the lookup keeps
    // answering with the earlier one.
    all.nameMap.emplace(asset->name, static_cast<int32_t>(slot));
    if (AudioGroup* group = Audio_Groups().FindGroup(asset->group)) Audio_Groups().AddAsset(group, asset);
    *index = static_cast<int32_t>(slot);
    return QxAL_Success;
}

QxALResult QxAL_AudioFree(int32_t index) {
    AssetTables& all = Assets();
    auto& table = all.tables[AudioTable_Assets];
    // The same index is used for both lists below, so they must have the same length.
    if (table.size() != all.names.size()) {
        return QxAL_SetError(QxAL_Failure, "Number of audio assets was not as expected\n");
    }
    if (index < 0 || static_cast<size_t>(index) >= table.size() || table[index] == nullptr) {
        return QxAL_SetError(QxAL_InvalidIndex, "%s", kNoAsset);
    }
    AudioAsset* asset = table[index];
    // A voice left playing would read the samples freed below.
    Audio_StopAssetVoices(index, true);
    QxALResult result = QxAL_Success;
    if (AudioGroup* group = Audio_Groups().FindGroup(asset->group)) {
        Audio_Groups().RemoveAsset(group, asset);
    } else {
        // The record is still released below: refusing here would leave it in the table for ever.
        result = QxAL_SetError(QxAL_Failure, "Audio asset's audio group could not be found\n");
    }
    auto named = all.nameMap.find(asset->name);
    // A later asset of the same name never took the name: the map entry is only this asset's to erase.
    if (named != all.nameMap.end() && named->second == index) all.nameMap.erase(named);
    Audio_FreeAsset(asset);
    delete asset;
    table[index] = nullptr;
    // Clearing the name together with the entry is what lets QxAL_AudioCreate fill this slot
    // again.
    all.names[index].clear();
    return result;
}

// Attaches an entry to the asset with this group and index, or detaches it when entry is null.
// Only the pointer is stored, and no samples are made until the group is prepared.
QxALResult QxAL_AudioSetData(int32_t group, int32_t indexInGroup, const void* entry, size_t available) {
    for (AudioAsset* asset : Assets().tables[AudioTable_Assets]) {
        if (asset == nullptr || asset->group != group || asset->indexInGroup != indexInGroup) continue;
        // A loader still reading the entry ends first.
        Audio_Groups().WaitForLoader(group);
        if (asset->coreBuffer > 0) FreeALBuffer(asset);
        asset->dataEntry = static_cast<const uint8_t*>(entry);
        asset->entryAvailable = entry != nullptr ? available : 0;
        return QxAL_Success;
    }
    return QxAL_SetError(
        QxAL_InvalidIndex,
        "An audio asset from the given audio group with the given index could not be found\n");
}

QxALResult QxAL_AudioGetIdFromName(const char* name, int32_t* index) {
    if (name == nullptr || index == nullptr)
        return QxAL_SetError(QxAL_InvalidParameter, "Name or index pointer was null\n");
    const auto& map = Assets().nameMap;
    auto found = map.find(name);
    if (found == map.end())
        return QxAL_SetError(QxAL_InvalidValue, "Name did not map to an existing audio asset\n");
    *index = found->second;
    return QxAL_Success;
}

// Ids with no entry in the name list, such as those of streams, succeed with a null name. The
// returned text lives in that list, so it should be copied before assets are created or freed.
QxALResult QxAL_AudioGetName(int32_t id, const char** name) {
    if (name == nullptr) return QxAL_SetError(QxAL_InvalidParameter, "Name pointer was null\n");
    if (QxALResult result = AssetIdOf(id, &id); result != QxAL_Success) return result;
    const auto& names = Assets().names;
    const bool named = id >= 0 && static_cast<size_t>(id) < names.size() && !names[id].empty();
    *name = named ? names[id].c_str() : nullptr;
    return QxAL_Success;
}

// The text belongs to the record and goes when the record is freed; an empty path is reported as
// null with success.
QxALResult QxAL_AudioGetStreamPath(int32_t id, const char** path) {
    if (path == nullptr) return QxAL_SetError(QxAL_InvalidParameter, "Path pointer was null\n");
    const AudioAsset* asset = Audio_FindAsset(id);
    if (asset == nullptr) return QxAL_SetError(QxAL_InvalidIndex, "%s", kNoAsset);
    *path = asset->path.empty() ? nullptr : asset->path.c_str();
    return QxAL_Success;
}

QxALResult QxAL_AudioGetType(int32_t id, int32_t* type) {
    if (type == nullptr) return QxAL_SetError(QxAL_InvalidParameter, "Type pointer was null\n");
    const AudioAsset* asset = Audio_FindAsset(id);
    if (asset == nullptr) return QxAL_SetError(QxAL_InvalidIndex, "%s", kNoAsset);
    *type = Audio_StorageWord(*asset);
    return QxAL_Success;
}

namespace {

// The asset an id names for the group and duration queries: an instance answers for the asset of its
// live voice (1 when that asset was freed under it), an asset id for itself (5 when there is none).
QxALResult AssetForQuery(int32_t id, const AudioAsset** asset) {
    int32_t assetId = -1;
    if (QxALResult result = AssetIdOf(id, &assetId); result != QxAL_Success) return result;
    *asset = Audio_FindAsset(assetId);
    if (*asset != nullptr) return QxAL_Success;
    // An instance id gets here only when its voice is live but the voice's asset is gone, which is
    // a different failure from a wrong index.
    if (IsInstanceId(id))
        return QxAL_SetError(QxAL_Failure, "Sound instance did not map to a valid audio asset\n");
    return QxAL_SetError(QxAL_InvalidIndex, "%s", kNoAsset);
}

} // namespace

QxALResult QxAL_AudioGetGroupId(int32_t id, int32_t* group) {
    if (group == nullptr) return QxAL_SetError(QxAL_InvalidParameter, "Group pointer was null\n");
    const AudioAsset* asset = nullptr;
    if (QxALResult result = AssetForQuery(id, &asset); result != QxAL_Success) return result;
    *group = asset->group;
    return QxAL_Success;
}

QxALResult QxAL_AudioGetDuration(int32_t id, float* seconds) {
    if (seconds == nullptr) return QxAL_SetError(QxAL_InvalidParameter, "Duration pointer was null\n");
    const AudioAsset* asset = nullptr;
    if (QxALResult result = AssetForQuery(id, &asset); result != QxAL_Success) return result;
    *seconds = static_cast<float>(asset->info.duration);
    return QxAL_Success;
}

QxALResult QxAL_AudioGetAssetCount(int32_t* count) {
    if (count == nullptr) return QxAL_SetError(QxAL_InvalidParameter, "Count pointer was null\n");
    int32_t total = 0;
    for (const auto& table : Assets().tables) total += CountOf(table);
    *count = total;
    return QxAL_Success;
}

// Writes at most capacity ids, table by table in rising order, and stops quietly when the array is
// full. QxAL_AudioGetAssetCount gives the capacity needed for all of them; with capacity 0 ids may
// be null.
QxALResult QxAL_AudioGetAssetIds(int32_t* ids, int32_t capacity, int32_t* written) {
    if (written == nullptr || (ids == nullptr && capacity > 0)) {
        return QxAL_SetError(QxAL_InvalidParameter, "Id array or count pointer was null\n");
    }
    int32_t n = 0;
    for (int32_t t = 0; t < 4; ++t) {
        const auto& table = Assets().tables[t];
        for (size_t i = 0; i < table.size() && n < capacity; ++i) {
            // The reverse of the split in Audio_FindAsset: entry 3 of table 1 becomes
            // kAudioIdRange + 3.
            if (table[i] != nullptr) ids[n++] = t * kAudioIdRange + static_cast<int32_t>(i);
        }
    }
    *written = n;
    return QxAL_Success;
}

// ---- Streams ------------------------------------------------------------------------------------

QxALResult QxAL_StreamCreate(const char* path, int32_t* id) {
    if (path == nullptr || id == nullptr)
        return QxAL_SetError(QxAL_InvalidParameter, "Path or id pointer was null\n");
    auto* asset = new AudioAsset;
    asset->coreBuffer = 0;
    asset->info.channels = 1;
    // The same two flags that storage codes 1 to 100 set.
    asset->streamed = 1;
    asset->compressed = 1;
    asset->name = path;
    asset->path = path;
    Vorbis_GetInfoFromFile(path, &asset->info);
    *id = kAudioStreamBase + StoreRecord(&Assets().tables[AudioTable_Streams], asset);
    return QxAL_Success;
}

// Stops the stream's voices before the record they play from is deleted; the emptied entry can
// then be reused by a later stream.
QxALResult QxAL_StreamFree(int32_t id) {
    auto& streams = Assets().tables[AudioTable_Streams];
    const int32_t index = id - kAudioStreamBase;
    // The lower bound is tested first, so a negative index is never converted to size_t.
    if (id < kAudioStreamBase || index >= kAudioIdRange || static_cast<size_t>(index) >= streams.size() ||
        streams[index] == nullptr) {
        return QxAL_SetError(QxAL_InvalidIndex, "Index did not map to an existing audio stream\n");
    }
    Audio_StopAssetVoices(id, true);
    Audio_FreeAsset(streams[index]);
    delete streams[index];
    streams[index] = nullptr;
    return QxAL_Success;
}
