#include "Files/Function/Function_Asset.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "Files/Background/Background_Main.h"
#include "Files/Code/Code_Function.h"
#include "Files/Font/Font_Main.h"
#include "Files/Object/Object.h"
#include "Files/Object/Object_Table.h"
#include "Files/Particle/Particle_Asset.h"
#include "Files/Path/Path.h"
#include "Files/Room/Room_Main.h"
#include "Files/Script/Script_Main.h"
#include "Files/Sequence/Sequence_Assets.h"
#include "Files/Shader/Shader_Asset.h"
#include "Files/Sound/Audio_Interface.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/AssetNameIndex.h"
#include "Files/TimeLine/TimeLine_Table.h"
#include "Files/Value/Code_String.h"

namespace {

// Hands each name a table answers to, one at a time (null names are skipped by the receiver).
using NameVisit = void (*)(void* context, const char* name);

// One table of the name search: its owner's lookup (-1 when the name is not there), the kind a hit
// stores, and the owner's list of every name that lookup can answer to (null for a table whose names
// can change without the table saying so: those are searched afresh every time).
struct AssetNameSearch {
    int32_t (*find)(const char* name, uint32_t hash);
    int32_t kind;
    void (*names)(NameVisit visit, void* context);
};

// Tables whose owners keep no index of their own yet hash the name again.
template <int32_t (*Find)(const char*)> int32_t Unhashed(const char* name, uint32_t) {
    return Find(name);
}

int32_t FindSound(const char* name) {
    return Audio_GetState() == AUDIO_STATE_RUNNING ? Audio_Find(name) : -1;
}

// Sound ids from the buffer sounds up name no asset.
constexpr int32_t kSoundAssetIdLimit = 100000;

void SoundNames(NameVisit visit, void* context) {
    if (Audio_GetState() != AUDIO_STATE_RUNNING) return;
    std::vector<int32_t> ids;
    Audio_SoundList(&ids);
    for (const int32_t id : ids)
        if (id >= 0 && id < kSoundAssetIdLimit) visit(context, Audio_SoundGetName(id));
}

// The order decides between assets of different kinds that share a name: the earlier row wins (an
// object named like a sprite is the object), and scripts come before builtins of the same name.
constexpr AssetNameSearch kNameSearchOrder[] = {
    {Object_FindByName, ASSET_OBJECT, Object_ForEachName},
    {Unhashed<Sprite_Find>, ASSET_SPRITE, Sprite_ForEachName},
    {Unhashed<FindSound>, ASSET_SOUND, SoundNames},
    {Background_FindByName, ASSET_TILESET, Background_ForEachName},
    {Path_FindByName, ASSET_PATH, Path_ForEachName},
    {Font_FindIndex, ASSET_FONT, Font_ForEachName},
    {TimeLine_FindByName, ASSET_TIMELINE, TimeLine_ForEachName},
    {Script_Find, ASSET_SCRIPT, Script_ForEachName},
    {Function_FindBuiltin, ASSET_SCRIPT, Function_ForEachName},
    {Room_FindByName, ASSET_ROOM, Room_ForEachName},
    {Shader_Find, ASSET_SHADER, Shader_ForEachName},
    // Sequences and curves are named and renamed by scripts without notice.
    {Unhashed<Sequence_FindByName>, ASSET_SEQUENCE, nullptr},
    {Unhashed<AnimCurve_FindByName>, ASSET_ANIMCURVE, nullptr},
    {ParticleSystemAsset_FindByName, ASSET_PARTICLE_SYSTEM, nullptr},
};
constexpr size_t kSearchRows = sizeof kNameSearchOrder / sizeof kNameSearchOrder[0];

// The rows the directory covers come first.
constexpr size_t CountDirectoryRows() {
    size_t n = 0;
    while (n < kSearchRows && kNameSearchOrder[n].names != nullptr) ++n;
    return n;
}
constexpr size_t kDirectoryRows = CountDirectoryRows();
static_assert([] {
    for (size_t i = kDirectoryRows; i < kSearchRows; ++i)
        if (kNameSearchOrder[i].names != nullptr) return false;
    return true;
}());

int32_t SearchEveryTable(const char* name, uint32_t hash, int32_t* kind) {
    for (const AssetNameSearch& table : kNameSearchOrder) {
        const int32_t index = table.find(name, hash);
        if (index >= 0) {
            *kind = table.kind;
            return index;
        }
    }
    return -1;
}

// Whether the asset (index, kind) still answers to name: its name, or for a script its stored name or
// that name without its prefix.
bool StillAnswers(int32_t index, int32_t kind, const char* name) {
    if (kind == ASSET_SCRIPT && index >= SCRIPT_ID_BASE) {
        const char* stored = Script_GetStoredName(index);
        return stored != nullptr && (strcmp(stored, name) == 0 || strcmp(Script_GetName(index), name) == 0);
    }
    const char* current = Asset_GetName(index, kind);
    return current != nullptr && strcmp(current, name) == 0;
}

// Every name the covered tables answer to, with the answer of the first table that has it: a lookup
// is one hash and one probe, and the answer carries its kind. It is built from the tables' own
// lookups, so it gives what asking them in order would give, and it is used while the index
// generation has not moved since (every table's change moves it). It keeps no copies of the names:
// an entry holds the name's hash and the answer, and matches a name only while that asset's current
// name is the name asked for. So a name changed without notice is no longer found here, and a miss
// searches every table, which finds what such a change (a test swapping a whole table in) made.
//
// A build asks the tables about each of their names, which costs about what searching them costs
// for as many lookups. So after a change the lookups search the tables until as many have been made
// without a further change as the last build held names, and only then is the directory built: a
// game that keeps changing its assets between lookups never pays for builds, and one that has
// settled pays for one build with as many searches as it cost (at most twice the searches alone).
class NameDirectory {
public:
    struct Answer {
        int32_t index;
        int32_t kind;
    };

    // True when the directory can answer: built over the tables as they are now.
    bool Ready() {
        const uint64_t generation = AssetNameIndex::Generation();
        if (m_built && generation == m_generation) return true;
        if (generation != m_seenGeneration) {
            m_seenGeneration = generation;
            m_quietLookups = 0;
            return false;
        }
        if (++m_quietLookups < std::max<int32_t>(kMinQuietLookups, m_builtNames)) return false;
        Build();
        return true;
    }

    // The answer for name (hash: HashCString(name)), null when the directory has none.
    const Answer* Find(const char* name, uint32_t hash) const {
        if (m_slots.empty()) return nullptr;
        const uint32_t mask = uint32_t(m_slots.size()) - 1;
        for (uint32_t i = hash & mask;; i = (i + 1) & mask) {
            const Slot& slot = m_slots[i];
            if (slot.answer.kind < 0) return nullptr;
            if (slot.hash == hash && StillAnswers(slot.answer.index, slot.answer.kind, name))
                return &slot.answer;
        }
    }

private:
    static constexpr int32_t kMinQuietLookups = 8;
    // Open addressing, at most half full: an entry holds the name's hash and the answer, 12 bytes, so
    // that the table stays small enough to sit in the cache. Kind -1 marks an empty slot.
    struct Slot {
        uint32_t hash;
        Answer answer;
    };
    static constexpr Slot kEmpty{0, Answer{-1, -1}};

    void Add(uint32_t hash, Answer answer) {
        if (2 * (m_count + 1) > m_slots.size()) {
            std::vector<Slot> old(std::max<size_t>(64, 2 * m_slots.size()), kEmpty);
            old.swap(m_slots);
            m_count = 0;
            for (const Slot& slot : old)
                if (slot.answer.kind >= 0) Add(slot.hash, slot.answer);
        }
        const uint32_t mask = uint32_t(m_slots.size()) - 1;
        uint32_t i = hash & mask;
        while (m_slots[i].answer.kind >= 0) i = (i + 1) & mask;
        m_slots[i] = Slot{hash, answer};
        ++m_count;
    }

    struct Building {
        NameDirectory* directory;
        const AssetNameSearch* row;
        // Names a table answers to that are not its asset's own name: left out, and kept from the
        // later tables too, so their lookups search every table in order.
        std::unordered_set<std::string>* uncovered;
    };

    static void Visit(void* context, const char* name) {
        if (name == nullptr) return;
        const Building& b = *static_cast<const Building*>(context);
        const uint32_t hash = HashCString(name);
        if (b.directory->Find(name, hash) != nullptr) return; // an earlier row has it
        if (!b.uncovered->empty() && b.uncovered->count(name) != 0) return;
        const int32_t index = b.row->find(name, hash);
        if (index < 0) return;
        // An entry matches only while the asset's own name is the name asked for (or, for a script,
        // its stored name or that without the prefix).
        if (!StillAnswers(index, b.row->kind, name)) {
            b.uncovered->insert(name);
            return;
        }
        b.directory->Add(hash, Answer{index, b.row->kind});
    }

    void Build() {
        std::fill(m_slots.begin(), m_slots.end(), kEmpty);
        m_count = 0;
        // Every table's own index is brought up to date first: its rebuild moves the generation.
        const uint32_t emptyHash = HashCString("");
        for (const AssetNameSearch& row : kNameSearchOrder) row.find("", emptyHash);
        std::unordered_set<std::string> uncovered;
        for (size_t i = 0; i < kDirectoryRows; ++i) {
            Building building{this, &kNameSearchOrder[i], &uncovered};
            kNameSearchOrder[i].names(Visit, &building);
        }
        m_builtNames = int32_t(m_count);
        m_generation = m_seenGeneration = AssetNameIndex::Generation();
        m_built = true;
    }

    std::vector<Slot> m_slots;
    size_t m_count = 0;
    bool m_built = false;
    uint64_t m_generation = 0;
    uint64_t m_seenGeneration = ~uint64_t(0);
    int32_t m_quietLookups = 0;
    int32_t m_builtNames = 0;
};

NameDirectory& Directory() {
    static NameDirectory* directory = new NameDirectory();
    return *directory;
}

// The owners' own name queries answer "<undefined>" for a missing asset; here that is no name.
template <bool (*Exists)(int32_t), const char* (*Name)(int32_t)> const char* NameIfExists(int32_t index) {
    return Exists(index) ? Name(index) : nullptr;
}

// Sound ids from the buffer sounds up name no asset. Without the audio library running there are no
// sounds to find, and the lookups stay quiet.
bool SoundAssetExists(int32_t index) {
    return Audio_GetState() == AUDIO_STATE_RUNNING && index >= 0 && index < kSoundAssetIdLimit &&
           Audio_SoundExists(index);
}

const char* ObjectName(int32_t index) {
    const CObject* object = Object_Get(index);
    return object != nullptr ? object->m_pName : nullptr;
}

const char* ScriptOrBuiltinName(int32_t index) {
    if (index < 0) return nullptr;
    if (index < SCRIPT_ID_BASE)
        return index < g_BuiltinFunctionTable.m_count ? g_BuiltinFunctionTable.m_entries[index].m_name
                                                      : nullptr;
    return Script_Exists(index) ? Script_GetName(index) : nullptr;
}

} // namespace

int32_t Asset_FindByName(const char* name, int32_t* kind) {
    if (name == nullptr) return -1;
    const uint32_t hash = HashCString(name);
    NameDirectory& directory = Directory();
    if (directory.Ready()) {
        const NameDirectory::Answer* answer = directory.Find(name, hash);
        if (answer != nullptr) {
            *kind = answer->kind;
            return answer->index;
        }
    }
    return SearchEveryTable(name, hash, kind);
}

const char* Asset_GetName(int32_t index, int32_t kind) {
    switch (kind) {
    case ASSET_OBJECT:
        return ObjectName(index);
    case ASSET_SPRITE:
        return NameIfExists<Sprite_Exists, Sprite_GetName>(index);
    case ASSET_SOUND:
        return NameIfExists<SoundAssetExists, Audio_SoundGetName>(index);
    case ASSET_ROOM:
        return NameIfExists<Room_Exists, Room_GetName>(index);
    case ASSET_PATH:
        return NameIfExists<Path_Exists, Path_GetName>(index);
    case ASSET_SCRIPT:
        return ScriptOrBuiltinName(index);
    case ASSET_FONT:
        return NameIfExists<Font_Exists, Font_GetName>(index);
    case ASSET_TIMELINE:
        return NameIfExists<TimeLine_Exists, TimeLine_GetName>(index);
    case ASSET_SHADER:
        return NameIfExists<Shader_Exists, Shader_GetName>(index);
    case ASSET_SEQUENCE:
        return Sequence_GetName(index);
    case ASSET_ANIMCURVE:
        return AnimCurve_GetName(index);
    case ASSET_PARTICLE_SYSTEM:
        return ParticleSystemAsset_GetName(index);
    case ASSET_TILESET:
        return NameIfExists<Background_Exists, Background_GetName>(index);
    default: // tile maps have no names
        return nullptr;
    }
}
