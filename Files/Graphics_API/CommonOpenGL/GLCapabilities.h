// What the OpenGL driver can do, found once when the device starts and read by texture creation,
// render targets and sampler application.
#pragma once

#include <cstdint>

struct GLCapabilities {
    int32_t majorVersion = 1;
    int32_t minorVersion = 0;
    // These start true and stay true whatever the driver reports; detection only logs them.
    bool vbo = true;
    bool npot = true;
    bool depth24 = true;
    bool depthTexture = true;
    bool minMaxLod = true;
    bool lodBias = true;

    bool packedDepthStencil = false;
    bool separateStencil8 = false;
    bool anisotropy = false;
    int32_t maxAnisotropy = 1;
    int32_t maxTextureSize = 2048;
    // Compressed uploads: DXT1/3/5 and BC7.
    bool s3tc = false;
    bool bptc = false;
    char* glslVersion = nullptr; // owned (memory manager); "0" when the driver gives none

    // Colour-target formats: 4-channel and 1/2-channel half-float and float targets, 1/2-channel
    // 8-bit targets, and whether the sized internal formats may be used for them.
    bool halfFloat4 = false;
    bool halfFloat12 = false;
    bool float4 = false;
    bool float12 = false;
    bool norm8x12 = false;
    bool sizedHalfFormats = false;
    bool sizedFloatFormats = false;
    bool sizedNorm8Formats = false;
};

// The device's capabilities. Main thread only.
extern GLCapabilities g_GLCapabilities;

// What the driver reports, as detection reads it. Any string may be null.
struct GLDriverInfo {
    const char* version;     // GL_VERSION
    const char* vendor;      // GL_VENDOR
    const char* glslVersion; // GL_SHADING_LANGUAGE_VERSION
    const char* extensions;  // GL_EXTENSIONS
    int32_t maxTextureSize;  // GL_MAX_TEXTURE_SIZE
    // Tries anisotropic filtering on a scratch texture; true when the driver accepted it, with the
    // largest supported anisotropy in *maxAnisotropy. Null: the probe fails.
    bool (*probeAnisotropy)(int32_t* maxAnisotropy);
};

// True when name occurs in the extension list as a whole name: the character after an occurrence
// is not a digit, a letter or an underscore (later occurrences are tried when one is not whole).
bool GL_ExtensionPresent(const char* extensions, const char* name);

// True when the parsed version is at least major.minor.
bool GLCapabilities_AtLeast(const GLCapabilities& caps, int32_t major, int32_t minor);

// Resets caps to its initial values (freeing the GLSL string) and fills it from info, logging each
// finding on the main console.
void GLCapabilities_Detect(GLCapabilities& caps, const GLDriverInfo& info);

// Frees the owned GLSL string and puts every field back to its initial value.
void GLCapabilities_Reset(GLCapabilities& caps);
