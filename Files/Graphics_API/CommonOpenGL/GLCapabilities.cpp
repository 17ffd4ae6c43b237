/*
 * Turns the strings and probe a driver reports into the flags of a GLCapabilities.
 * GLCapabilities_Detect resets the struct, parses the version, lets known OpenGL ES strings
 * override it, and only then sets flags, because most of the later steps ask
 * GLCapabilities_AtLeast about the final number. What the version doesn't settle comes from the
 * extension list through GL_ExtensionPresent, and a null list skips those checks. The functions
 * work on the struct they are given; g_GLCapabilities is only defined here.
 */
#include "Files/Graphics_API/CommonOpenGL/GLCapabilities.h"

#include <cstring>

#include "Files/Base/Console.h"
#include "Platform/MemoryManager.h"
#include "Files/Value/Code_String.h"

GLCapabilities g_GLCapabilities;

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool IsNameChar(char c) {
    return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// Reads the run of digits at *p as a number (saturating, so a long run cannot overflow) and
// moves *p past it.
int32_t ReadNumber(const char** p) {
    // Saturation works in 64 bits: digits are added only while value is below INT32_MAX, so the
    // largest step is about ten times that and still fits. For "99999999999" value stops growing
    // at 9999999999 and the return clamps it to 2147483647.
    int64_t value = 0;
    const char* s = *p;
    while (IsDigit(*s)) {
        if (value < INT32_MAX) value = value * 10 + (*s - '0');
        ++s;
    }
    *p = s;
    return value > INT32_MAX ? INT32_MAX : static_cast<int32_t>(value);
}

// Major and minor from the first two runs of digits. Returns how many were found (0, 1 or 2).
int ParseVersion(const char* version, int32_t* major, int32_t* minor) {
    const char* p = version;
    while (*p != '\0' && !IsDigit(*p)) ++p;
    // No digit at all leaves both outputs untouched, so the caller keeps its defaults.
    if (*p == '\0') return 0;
    *major = ReadNumber(&p);
    while (*p != '\0' && !IsDigit(*p)) ++p;
    // Here major is already written and minor is not: "4" gives major 4, keeps the old minor and
    // returns 1.
    if (*p == '\0') return 1;
    *minor = ReadNumber(&p);
    // Later digits are ignored: "4.6.0" gives 4 and 6.
    return 2;
}

} // namespace

bool GL_ExtensionPresent(const char* extensions, const char* name) {
    // An empty name has to be turned away here, since strstr would find it at every position.
    if (extensions == nullptr || name == nullptr || *name == '\0') return false;
    size_t len = std::strlen(name);
    // Searching for GL_EXT_texture in "GL_EXT_texture3D GL_EXT_texture" first hits the longer
    // name, where '3' follows, then moves on one character and accepts the second hit, where the
    // terminator follows. Because name is not empty, hit + 1 never passes the end of the list.
    for (const char* hit = std::strstr(extensions, name); hit != nullptr; hit = std::strstr(hit + 1, name)) {
        if (!IsNameChar(hit[len])) return true;
    }
    return false;
}

bool GLCapabilities_AtLeast(const GLCapabilities& caps, int32_t major, int32_t minor) {
    // The minor number counts only when the majors are equal, so 3.0 satisfies 2.1.
    return caps.majorVersion > major || (caps.majorVersion == major && caps.minorVersion >= minor);
}

void GLCapabilities_Reset(GLCapabilities& caps) {
    // The string must be freed before the assignment below sets the pointer to null. A plain copy
    // of the struct shares this pointer, so only one of the copies may be reset.
    if (caps.glslVersion != nullptr) QX_FREE(caps.glslVersion);
    caps = GLCapabilities();
}

void GLCapabilities_Detect(GLCapabilities& caps, const GLDriverInfo& info) {
    // This frees the previous GLSL string, so info.glslVersion must not point to the one caps
    // owns.
    GLCapabilities_Reset(caps);
    const char* version = info.version != nullptr ? info.version : "";

    g_MainConsole->Output("OpenGL: version string %s\n", version);
    g_MainConsole->Output("OpenGL: vendor string %s\n", info.vendor != nullptr ? info.vendor : "");
    caps.maxTextureSize = info.maxTextureSize;

    if (info.glslVersion != nullptr) {
        caps.glslVersion = QxStrDup(info.glslVersion);
        g_MainConsole->Output("OpenGL GLSL: version string %s\n", caps.glslVersion);
    } else {
        g_MainConsole->Output("Error finding GLSL version, using 0\n");
        // The fallback is duplicated too, so GLCapabilities_Reset can free glslVersion the same
        // way in both cases.
        caps.glslVersion = QxStrDup("0");
    }

    // When fewer than two numbers are found, the fields not written keep the 1.0 set by the reset,
    // and the version checks below go on with that.
    int found = ParseVersion(version, &caps.majorVersion, &caps.minorVersion);
    if (found == 2) {
        g_MainConsole->Output("OpenGL version - detected %d.%d\n", caps.majorVersion, caps.minorVersion);
    } else {
        g_MainConsole->Output("OpenGL version - could not detect\n");
    }
    // These three matches replace whatever digits were parsed, wherever they stood in the string.
    // They must stay ahead of the first GLCapabilities_AtLeast call; the line logged above still
    // shows the parsed pair.
    if (std::strstr(version, "OpenGL ES-CM 1.1") != nullptr) {
        caps.majorVersion = 1;
        caps.minorVersion = 1;
    }
    if (std::strstr(version, "OpenGL ES 2.0") != nullptr) {
        caps.majorVersion = 2;
        caps.minorVersion = 0;
    }
    if (std::strstr(version, "OpenGL ES 3.2") != nullptr) {
        caps.majorVersion = 3;
        caps.minorVersion = 2;
    }

    if (GLCapabilities_AtLeast(caps, 1, 1)) {
        caps.vbo = true;
        g_MainConsole->Output("OpenGL: VBOs supported\n");
        if (GLCapabilities_AtLeast(caps, 2, 0)) {
            caps.npot = true;
            g_MainConsole->Output("OpenGL: Non-power-of-two textures supported\n");
        }
    }

    const char* ext = info.extensions;
    if (ext != nullptr) {
        if (GL_ExtensionPresent(ext, "GL_OES_depth24")) {
            caps.depth24 = true;
            g_MainConsole->Output("OpenGL: 24bit depth supported\n");
        }
        if (GL_ExtensionPresent(ext, "GL_OES_packed_depth_stencil") ||
            GL_ExtensionPresent(ext, "GL_EXT_packed_depth_stencil") ||
            GL_ExtensionPresent(ext, "WEBGL_depth_texture")) {
            // One of the three names is enough.
            caps.packedDepthStencil = true;
            g_MainConsole->Output("OpenGL: packed 24bit depth/8bit stencil supported\n");
        }
    }

    if (GLCapabilities_AtLeast(caps, 2, 0)) {
        caps.separateStencil8 = true;
        g_MainConsole->Output("OpenGL: seperate 8bit stencil supported\n");
    }

    if (ext != nullptr) {
        if (GL_ExtensionPresent(ext, "GL_EXT_texture_filter_anisotropic")) {
            int32_t maxAniso = 1;
            // Being listed is not enough: the probe must also succeed. Otherwise anisotropy stays
            // false and maxAnisotropy stays 1, even if the probe wrote to its output.
            if (info.probeAnisotropy != nullptr && info.probeAnisotropy(&maxAniso)) {
                caps.anisotropy = true;
                caps.maxAnisotropy = maxAniso;
                g_MainConsole->Output("Anisotropic filtering supported, max aniso %d\n", maxAniso);
            }
        }
        if (GL_ExtensionPresent(ext, "GL_OES_texture_npot")) {
            caps.npot = true;
            g_MainConsole->Output("OpenGL: Non-power-of-two textures supported (through extension)\n");
        }
        // Compressed formats of DDS data; not logged.
        caps.s3tc = GL_ExtensionPresent(ext, "GL_EXT_texture_compression_s3tc");
        // This assigns rather than adds, so the version check for 4.2 has to come after it; placed
        // earlier, its true would be overwritten when the list lacks the name. That check also
        // covers a null list.
        caps.bptc = GL_ExtensionPresent(ext, "GL_ARB_texture_compression_bptc");
    }
    if (GLCapabilities_AtLeast(caps, 4, 2)) caps.bptc = true;

    // Colour-target formats. Version 3.0 guarantees all of them, so that branch does not depend on
    // an extension list (a core context has none); below 3.0 only the ARB extensions give them.
    if (GLCapabilities_AtLeast(caps, 3, 0)) {
        caps.norm8x12 = caps.sizedNorm8Formats = true;
        caps.halfFloat4 = caps.halfFloat12 = caps.sizedHalfFormats = true;
        caps.float4 = caps.float12 = caps.sizedFloatFormats = true;
        g_MainConsole->Output("OpenGL: 1 and 2 channel integer surface formats supported\n");
        g_MainConsole->Output("OpenGL: 4 channel half-float surface formats supported\n");
        g_MainConsole->Output("OpenGL: 1 and 2 channel half-float surface formats supported\n");
        g_MainConsole->Output("OpenGL: 4 channel float surface formats supported\n");
        g_MainConsole->Output("OpenGL: 1 and 2 channel float surface formats supported\n");
    } else if (ext != nullptr && GL_ExtensionPresent(ext, "GL_ARB_color_buffer_float") &&
               GL_ExtensionPresent(ext, "GL_ARB_texture_float")) {
        // Both ARB names are required for this branch. It leaves norm8x12 and sizedNorm8Formats
        // false, and half-float targets need a third extension on top.
        caps.float4 = caps.float12 = caps.sizedFloatFormats = true;
        g_MainConsole->Output("OpenGL: 4 channel float surface formats supported (through extensions)\n");
        g_MainConsole->Output("OpenGL: 1 and 2 channel float surface formats supported\n");
        if (GL_ExtensionPresent(ext, "GL_ARB_half_float_pixel")) {
            caps.halfFloat4 = caps.sizedHalfFormats = caps.halfFloat12 = true;
            g_MainConsole->Output(
                "OpenGL: 4 channel half-float surface formats supported (through extensions)\n");
            g_MainConsole->Output(
                "OpenGL: 1 and 2 channel half-float surface formats supported (through extension)\n");
        }
    }
}
