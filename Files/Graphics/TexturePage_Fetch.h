// Making a page of the game data resident when it is needed: a page whose image is in the game file
// gets its texture from that image again; an external page is read from its own file, looked for in
// the save area first and then in the game bundle, under the name its texture group gives it:
//
//   "%s/%s_%d%s"        directory, group name, index in the group, extension (a group with a
//                       directory)
//   "%s_%d%s"           group name, index in the group, extension (a group without one)
//   "texture_%d.qxtex"  the page index (a page without a group)
//
// Missing texts count as empty. A name that does not fit is refused, never cut (a cut name could
// open another file). With the device ready the page is decoded and uploaded at once, so a file
// that cannot be decoded fails here; before that, decoding waits for the texture's first bind. Every
// failure marks the entry (loadFailed -1) and its group (failed); the message is printed once, when
// the page turns from loadable to failed. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

struct TextureEntry;

// The longest page file name, terminator included.
constexpr size_t kTexturePageFileNameMax = 260;

// Formats the page file name of entry into out (size bytes). False, with out empty, when it does not
// fit or the entry is no page of the game data.
bool TexturePage_FileName(const TextureEntry& entry, char* out, size_t size);
// Makes the page of slot index resident: true when its entry then holds a texture of its own (not
// borrowed). False for an index that names no page of the game data, and on the failures above.
bool TexturePage_MakeResident(int32_t index);
// Whether the page of slot index has its image inside the game data.
bool TexturePage_InGameData(int32_t index);
