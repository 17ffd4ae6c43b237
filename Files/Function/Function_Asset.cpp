#include "Files/Function/Function_Asset.h"

#include <cstring>

#include "Files/Background/Background_Main.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_String.h"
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

namespace {

// One table of the name search: its owner's lookup (-1 when the name is not there) and the kind a
// hit stores. The name is hashed once for every table.
struct AssetNameSearch {
    int32_t (*find)(const char* name, uint32_t hash);
    int32_t kind;
};

// Tables whose owners keep no index of their own yet hash the name again.
template <int32_t (*Find)(const char*)> int32_t Unhashed(const char* name, uint32_t) {
    return Find(name);
}

int32_t FindSound(const char* name) {
    return Audio_GetState() == AUDIO_STATE_RUNNING ? Audio_Find(name) : -1;
}

// The order decides between assets of different kinds that share a name: the earlier row wins (an
// object named like a sprite is the object), and scripts come before builtins of the same name.
constexpr AssetNameSearch kNameSearchOrder[] = {
    {Object_FindByName, ASSET_OBJECT},
    {Unhashed<Sprite_Find>, ASSET_SPRITE},
    {Unhashed<FindSound>, ASSET_SOUND},
    {Background_FindByName, ASSET_TILESET},
    {Path_FindByName, ASSET_PATH},
    {Font_FindIndex, ASSET_FONT},
    {TimeLine_FindByName, ASSET_TIMELINE},
    {Script_Find, ASSET_SCRIPT},
    {Function_FindBuiltin, ASSET_SCRIPT},
    {Room_FindByName, ASSET_ROOM},
    {Shader_Find, ASSET_SHADER},
    {Unhashed<Sequence_FindByName>, ASSET_SEQUENCE},
    {Unhashed<AnimCurve_FindByName>, ASSET_ANIMCURVE},
    {ParticleSystemAsset_FindByName, ASSET_PARTICLE_SYSTEM},
};

// The answers of earlier searches, so that a name asked for again (every frame, typically) costs one
// probe. The cache is emptied when any table's names may have changed (the index generation moves,
// which the sound table also moves), and each answer is checked against the
// table's current name before it is given. Sequences, curves and particle systems are searched
// after tables that keep no index, so their answers are not kept.
class AnswerCache {
public:
    bool Find(const char* name, uint32_t hash, int32_t* index, int32_t* kind) {
        if (!Current()) return false;
        const Answer* answer = m_map.Find(Key{name, hash});
        if (answer == nullptr) return false;
        *index = answer->index;
        *kind = answer->kind;
        return true;
    }
    void Keep(const char* name, uint32_t hash, int32_t index, int32_t kind) {
        if (kind == ASSET_SEQUENCE || kind == ASSET_ANIMCURVE || kind == ASSET_PARTICLE_SYSTEM) return;
        if (!Current() || m_map.Count() >= kMaxAnswers) Clear();
        char* copy = QxStrDup(name);
        bool added = false;
        Answer* answer = m_map.FindOrAdd(Key{copy, hash}, Answer{index, kind}, &added);
        if (!added) {
            QxFree(copy);
            *answer = Answer{index, kind};
        }
    }

private:
    static constexpr int32_t kMaxAnswers = 4096;
    struct Key {
        const char* text;
        uint32_t hash;
    };
    struct KeyOps {
        static uint32_t Hash(Key key) { return key.hash; }
        static bool Equal(Key a, Key b) { return strcmp(a.text, b.text) == 0; }
    };
    struct Answer {
        int32_t index;
        int32_t kind;
    };

    bool Current() const { return m_generation == AssetNameIndex::Generation(); }
    void Clear() {
        m_map.Drain([](auto& entry) { QxFree(const_cast<char*>(entry.key.text)); });
        m_generation = AssetNameIndex::Generation();
    }

    RobinHoodMap<Key, Answer, KeyOps> m_map;
    uint64_t m_generation = ~uint64_t(0);
};

AnswerCache& Answers() {
    static AnswerCache* cache = new AnswerCache();
    return *cache;
}

// The owners' own name queries answer "<undefined>" for a missing asset; here that is no name.
template <bool (*Exists)(int32_t), const char* (*Name)(int32_t)> const char* NameIfExists(int32_t index) {
    return Exists(index) ? Name(index) : nullptr;
}

// Sound ids from the buffer sounds up name no asset. Without the audio library running there are no
// sounds to find, and the lookups stay quiet.
bool SoundAssetExists(int32_t index) {
    return Audio_GetState() == AUDIO_STATE_RUNNING && index >= 0 && index < 100000 &&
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
    int32_t index = -1, found = -1;
    if (Answers().Find(name, hash, &index, &found)) {
        const char* current = Asset_GetName(index, found);
        if (current != nullptr && strcmp(current, name) == 0) {
            *kind = found;
            return index;
        }
    }
    for (const AssetNameSearch& table : kNameSearchOrder) {
        index = table.find(name, hash);
        if (index >= 0) {
            *kind = table.kind;
            Answers().Keep(name, hash, index, table.kind);
            return index;
        }
    }
    return -1;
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
