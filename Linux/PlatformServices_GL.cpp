// The OpenGL strings of os_get_info.
#include <GL/gl.h>

#include <cstdio>

#include "Files/Support/Support_Data_Structures.h"
#include "Platform/PlatformServices.h"

namespace {

// Each string is cut to this many characters.
constexpr int kGLStringMax = 2047;

void AddGLString(int32_t map, const char* key, GLenum name) {
    // Without a current context there is no string: the entry is then empty.
    const GLubyte* value = glGetString(name);
    char text[kGLStringMax + 1];
    std::snprintf(text, sizeof text, "%.*s", kGLStringMax,
                  value != nullptr ? reinterpret_cast<const char*>(value) : "");
    DsMap_AddString(map, key, text);
}

} // namespace

int32_t Platform_AddGLInfo() {
    DsMutexLock lock;
    int32_t map = DsMap_CreateFromPairs(0);
    AddGLString(map, "gl_vendor_string", GL_VENDOR);
    AddGLString(map, "gl_renderer_string", GL_RENDERER);
    AddGLString(map, "gl_version_string", GL_VERSION);
    return map;
}
