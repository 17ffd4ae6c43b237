#include "Files/Function/Function_Asset.h"

#include <cstring>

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
#include "Files/Sound/Audio_Assets.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/TimeLine/TimeLine_Table.h"

namespace {

// One table of the name search: its owner's lookup (-1 when the name is not there) and the kind a
// hit stores.
struct AssetNameSearch {
    int32_t (*find)(const char* name);
    int32_t kind;
};

int32_t FindBuiltin(const char* name) {
    for (int32_t i = 0; i < g_BuiltinFunctionTable.m_count; ++i) {
        const char* builtin = g_BuiltinFunctionTable.m_entries[i].m_name;
        if (builtin != nullptr && strcmp(builtin, name) == 0) return i;
    }
    return -1;
}

// The order decides between assets of different kinds that share a name: the earlier row wins (an
// object named like a sprite is the object), and scripts come before builtins of the same name.
constexpr AssetNameSearch kNameSearchOrder[] = {
    {Object_FindByName, ASSET_OBJECT},
    {Sprite_Find, ASSET_SPRITE},
    {Audio_Find, ASSET_SOUND},
    {Background_FindByName, ASSET_TILESET},
    {Path_FindByName, ASSET_PATH},
    {Font_FindIndex, ASSET_FONT},
    {TimeLine_FindByName, ASSET_TIMELINE},
    {Script_Find, ASSET_SCRIPT},
    {FindBuiltin, ASSET_SCRIPT},
    {Room_FindByName, ASSET_ROOM},
    {Shader_Find, ASSET_SHADER},
    {Sequence_FindByName, ASSET_SEQUENCE},
    {AnimCurve_FindByName, ASSET_ANIMCURVE},
    {ParticleSystemAsset_FindByName, ASSET_PARTICLE_SYSTEM},
};

// The owners' own name queries answer "<undefined>" for a missing asset; here that is no name.
template <bool (*Exists)(int32_t), const char* (*Name)(int32_t)> const char* NameIfExists(int32_t index) {
    return Exists(index) ? Name(index) : nullptr;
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
    for (const AssetNameSearch& table : kNameSearchOrder) {
        const int32_t index = table.find(name);
        if (index >= 0) {
            *kind = table.kind;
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
        return Audio_SoundGetName(index);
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
