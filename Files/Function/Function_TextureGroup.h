// Texture, texture-group and cache builtins: prefetching and flushing the textures of sprites, texture
// indices and texture groups, the lists and status of the groups, loading and unloading dynamic
// groups through the texture load manager, its mode and the texture debug level. Missing sprites and
// unknown groups are lines on the main console, never script errors. Main thread only.
#pragma once

#include <cstdint>

class CInstance;
struct RValue;

// The debug overlay's window bit that shows each texture group's status.
constexpr uint32_t kDebugOverlayTextureGroups = 0x80u;

#define TEXTURE_GROUP_BUILTIN(Name)                                                                          \
    void Name(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
TEXTURE_GROUP_BUILTIN(F_TextureCacheSize);
TEXTURE_GROUP_BUILTIN(F_SpritePrefetch);
TEXTURE_GROUP_BUILTIN(F_SpritePrefetchMulti);
TEXTURE_GROUP_BUILTIN(F_SpriteFlush);
TEXTURE_GROUP_BUILTIN(F_SpriteFlushMulti);
TEXTURE_GROUP_BUILTIN(F_TextureIsReady);
TEXTURE_GROUP_BUILTIN(F_TexturePrefetch);
TEXTURE_GROUP_BUILTIN(F_TextureFlush);
TEXTURE_GROUP_BUILTIN(F_TextureGroupGetTextures);
TEXTURE_GROUP_BUILTIN(F_TextureGroupGetSprites);
TEXTURE_GROUP_BUILTIN(F_TextureGroupGetFonts);
TEXTURE_GROUP_BUILTIN(F_TextureGroupGetTilesets);
TEXTURE_GROUP_BUILTIN(F_TextureGroupGetNames);
TEXTURE_GROUP_BUILTIN(F_TextureGroupLoad);
TEXTURE_GROUP_BUILTIN(F_TextureGroupUnload);
TEXTURE_GROUP_BUILTIN(F_TextureGroupGetStatus);
TEXTURE_GROUP_BUILTIN(F_TextureGroupSetMode);
TEXTURE_GROUP_BUILTIN(F_TextureDebugMessages);
#undef TEXTURE_GROUP_BUILTIN
