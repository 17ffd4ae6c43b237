/*
 * Tests capability detection without a GL context: the version, extension list, GLSL version and
 * anisotropy probe are supplied as plain values. Detect runs the detection with standard output
 * captured, and the tests compare both the resulting flags and the log lines. The cases separate
 * what follows from the version number from what needs an extension, and cover missing or
 * malformed strings.
 */
#include "Files/Graphics_API/CommonOpenGL/GLCapabilities.h"

#include <climits>
#include <string>

#include <gtest/gtest.h>

#include "support/CaptureStdout.h"

namespace {

// The pieces join into one string, so searching for it demands all five lines, in this order, with
// nothing between them.
const char* const kFormatLines = "OpenGL: 1 and 2 channel integer surface formats supported\n"
                                 "OpenGL: 4 channel half-float surface formats supported\n"
                                 "OpenGL: 1 and 2 channel half-float surface formats supported\n"
                                 "OpenGL: 4 channel float surface formats supported\n"
                                 "OpenGL: 1 and 2 channel float surface formats supported\n";

// Keeps its value from one test to the next, so a block that checks it sets it to zero first.
int s_probeCalls = 0;
bool ProbeOk(int32_t* maxAniso) {
    ++s_probeCalls;
    *maxAniso = 8;
    return true;
}
// Writes a value although it reports failure, so a detection that uses the output without looking
// at the result would show 99.
bool ProbeFails(int32_t* maxAniso) {
    ++s_probeCalls;
    *maxAniso = 99;
    return false;
}

// The destructor resets the capabilities however the test ends, which releases what detection
// stored in them. Pass it by reference, since a copy would be reset a second time.
struct Detected {
    GLCapabilities caps;
    std::string log;
    ~Detected() { GLCapabilities_Reset(caps); }
};

// The defaults describe a driver whose GLSL string is present and whose probe succeeds, so a test
// names only what it varies. The texture size of 4096 is fixed here and is expected back
// unchanged.
void Detect(Detected& d, const char* version, const char* extensions, const char* glsl = "4.60",
            bool (*probe)(int32_t*) = ProbeOk) {
    GLDriverInfo info{version, "Vendor", glsl, extensions, 4096, probe};
    CaptureStdout capture;
    GLCapabilities_Detect(d.caps, info);
    d.log = capture.Finish();
}

bool AllFormats(const GLCapabilities& c) {
    return c.halfFloat4 && c.halfFloat12 && c.float4 && c.float12 && c.norm8x12 && c.sizedHalfFormats &&
           c.sizedFloatFormats && c.sizedNorm8Formats;
}
// Not the opposite of AllFormats: a mix of set and unset flags makes both return false.
bool NoFormats(const GLCapabilities& c) {
    return !c.halfFloat4 && !c.halfFloat12 && !c.float4 && !c.float12 && !c.norm8x12 && !c.sizedHalfFormats &&
           !c.sizedFloatFormats && !c.sizedNorm8Formats;
}

} // namespace

// The extension names are unrelated to any format, so every flag must come from the version. The
// vendor text after the number, with digits of its own, must not disturb the 4.6.
TEST(GLCapabilities, VersionFourSixSetsEveryFormatWithItsFiveLines) {
    Detected d;
    Detect(d, "4.6.0 Some Vendor 1.2", "GL_ARB_foo GL_EXT_bar");
    EXPECT_EQ(d.caps.majorVersion, 4);
    EXPECT_EQ(d.caps.minorVersion, 6);
    EXPECT_TRUE(AllFormats(d.caps));
    EXPECT_TRUE(d.caps.vbo);
    EXPECT_TRUE(d.caps.npot);
    EXPECT_TRUE(d.caps.separateStencil8);
    EXPECT_EQ(d.caps.maxTextureSize, 4096);
    EXPECT_STREQ(d.caps.glslVersion, "4.60");
    EXPECT_NE(d.log.find("OpenGL: version string 4.6.0 Some Vendor 1.2\n"), std::string::npos);
    EXPECT_NE(d.log.find("OpenGL GLSL: version string 4.60\n"), std::string::npos);
    EXPECT_NE(d.log.find("OpenGL version - detected 4.6\n"), std::string::npos);
    EXPECT_NE(d.log.find(kFormatLines), std::string::npos) << d.log;
}

// GL_ARB_texture_float alone is not enough below version 3, and neither formats nor their log
// lines may appear, while the features granted by 2.1 are still reported.
TEST(GLCapabilities, VersionTwoOneWithoutFloatExtensionsHasNoFloatTargets) {
    Detected d;
    Detect(d, "2.1 Mesa 22.3.6", "GL_ARB_texture_float GL_EXT_texture_filter_anisotropic");
    EXPECT_EQ(d.caps.majorVersion, 2);
    EXPECT_EQ(d.caps.minorVersion, 1);
    EXPECT_TRUE(d.caps.vbo);
    EXPECT_TRUE(d.caps.npot);
    EXPECT_TRUE(d.caps.separateStencil8);
    EXPECT_TRUE(NoFormats(d.caps));
    EXPECT_NE(d.log.find("OpenGL: VBOs supported\nOpenGL: Non-power-of-two textures supported\n"),
              std::string::npos);
    EXPECT_NE(d.log.find("OpenGL: seperate 8bit stencil supported\n"), std::string::npos);
    EXPECT_EQ(d.log.find("surface formats"), std::string::npos);
}

TEST(GLCapabilities, FloatTargetsBelowThreeComeOnlyFromTheArbExtensions) {
    struct Case {
        const char* extensions;
        bool floats;
        bool halves;
    };
    // Float targets need the colour-buffer and texture extensions together, and half floats need
    // the pixel extension on top. The third case has no texture extension and gets nothing; the
    // fourth fails because of the suffix on the first name.
    const Case cases[] = {
        {"GL_ARB_color_buffer_float GL_ARB_texture_float", true, false},
        {"GL_ARB_color_buffer_float GL_ARB_texture_float GL_ARB_half_float_pixel", true, true},
        {"GL_ARB_color_buffer_float GL_ARB_half_float_pixel", false, false},
        {"GL_ARB_color_buffer_float_x GL_ARB_texture_float", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extensions);
        Detected d;
        Detect(d, "2.1", c.extensions);
        EXPECT_EQ(d.caps.float4, c.floats);
        EXPECT_EQ(d.caps.float12, c.floats);
        EXPECT_EQ(d.caps.sizedFloatFormats, c.floats);
        EXPECT_EQ(d.caps.halfFloat4, c.halves);
        EXPECT_EQ(d.caps.halfFloat12, c.halves);
        EXPECT_EQ(d.caps.sizedHalfFormats, c.halves);
        EXPECT_FALSE(d.caps.norm8x12);
        EXPECT_EQ(d.log.find("4 channel float surface formats supported (through extensions)\n") !=
                      std::string::npos,
                  c.floats);
    }
}

TEST(GLCapabilities, VersionParsing) {
    struct Case {
        const char* version;
        int32_t major;
        int32_t minor;
        const char* line;
    };
    // Text before the first digit is skipped. Without digits the version becomes 1.0, and a lone 7
    // gives 7.0, yet both log that detection failed. A number too large for 32 bits stops at
    // INT32_MAX instead of wrapping.
    const Case cases[] = {
        {"OpenGL ES 3.2 x", 3, 2, "OpenGL version - detected 3.2\n"},
        {"OpenGL ES-CM 1.1 abc", 1, 1, "OpenGL version - detected 1.1\n"},
        {"OpenGL ES 2.0 x", 2, 0, "OpenGL version - detected 2.0\n"},
        {"abc", 1, 0, "OpenGL version - could not detect\n"},
        {"", 1, 0, "OpenGL version - could not detect\n"},
        {"version 7 only", 7, 0, "OpenGL version - could not detect\n"},
        {"99999999999999999999.5", INT32_MAX, 5, "OpenGL version - detected 2147483647.5\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        Detected d;
        Detect(d, c.version, "");
        EXPECT_EQ(d.caps.majorVersion, c.major);
        EXPECT_EQ(d.caps.minorVersion, c.minor);
        EXPECT_NE(d.log.find(c.line), std::string::npos) << d.log;
    }
}

// At version 1.0 buffer objects and free texture sizes are already on, without a log line saying
// so. The null extension list must be accepted too.
TEST(GLCapabilities, VersionOneZeroKeepsTheStartingCapabilities) {
    Detected d;
    Detect(d, "abc", nullptr);
    EXPECT_TRUE(d.caps.vbo);
    EXPECT_TRUE(d.caps.npot);
    EXPECT_FALSE(d.caps.separateStencil8);
    EXPECT_EQ(d.log.find("VBOs supported"), std::string::npos);
    EXPECT_TRUE(NoFormats(d.caps));
}

TEST(GLCapabilities, ExtensionNamesMatchOnlyWhole) {
    struct Case {
        const char* list;
        bool present;
    };
    // A name counts when a space or the end of the list follows it. The search must also go on
    // after a partial match, as in the lists where a longer name comes before the exact one.
    const Case cases[] = {
        {"GL_EXT_packed_depth_stencil", true},
        {"GL_A GL_EXT_packed_depth_stencil GL_B", true},
        {"GL_EXT_packed_depth_stencil_x", false},
        {"GL_EXT_packed_depth_stencilx", false},
        {"GL_EXT_packed_depth_stencil2", false},
        {"GL_EXT_packed_depth_stencil_x GL_EXT_packed_depth_stencil", true},
        {"GL_EXT_packed_depth_stencilA GL_EXT_packed_depth_stencil ", true},
        {"GL_EXT_packed_depth", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        EXPECT_EQ(GL_ExtensionPresent(c.list, "GL_EXT_packed_depth_stencil"), c.present);
        // Runs the same list through full detection, so the flag and its log line have to agree
        // with the direct search.
        Detected d;
        Detect(d, "2.1", c.list);
        EXPECT_EQ(d.caps.packedDepthStencil, c.present);
        EXPECT_EQ(d.log.find("OpenGL: packed 24bit depth/8bit stencil supported\n") != std::string::npos,
                  c.present);
    }
    EXPECT_FALSE(GL_ExtensionPresent(nullptr, "GL_X"));
}

TEST(GLCapabilities, AnisotropyNeedsTheExtensionAndASuccessfulProbe) {
    {
        s_probeCalls = 0;
        Detected d;
        Detect(d, "3.0", "GL_EXT_texture_filter_anisotropic", "1.30", ProbeOk);
        EXPECT_EQ(s_probeCalls, 1);
        EXPECT_TRUE(d.caps.anisotropy);
        EXPECT_EQ(d.caps.maxAnisotropy, 8);
        EXPECT_NE(d.log.find("Anisotropic filtering supported, max aniso 8\n"), std::string::npos);
    }
    {
        s_probeCalls = 0;
        Detected d;
        Detect(d, "3.0", "GL_EXT_texture_filter_anisotropic", "1.30", ProbeFails);
        EXPECT_EQ(s_probeCalls, 1);
        EXPECT_FALSE(d.caps.anisotropy);
        // The 99 written by the failing probe is ignored and the value stays at 1.
        EXPECT_EQ(d.caps.maxAnisotropy, 1);
    }
    {
        s_probeCalls = 0;
        Detected d;
        Detect(d, "3.0", "GL_EXT_texture_filter_anisotropic_extra", "1.30", ProbeOk);
        // The longer name is no match, so the probe must not be called at all.
        EXPECT_EQ(s_probeCalls, 0);
        EXPECT_FALSE(d.caps.anisotropy);
    }
}

// A null GLSL string is replaced by the text 0, so readers of the field get a string rather than a
// null pointer.
TEST(GLCapabilities, MissingGlslVersionIsStoredAsZero) {
    Detected d;
    Detect(d, "3.3", "", nullptr);
    EXPECT_STREQ(d.caps.glslVersion, "0");
    EXPECT_NE(d.log.find("Error finding GLSL version, using 0\n"), std::string::npos);
}

// A version 3 context without an extension list (as a core profile gives) still has the formats
// that version guarantees.
TEST(GLCapabilities, CoreContextWithoutExtensionListKeepsVersionFormats) {
    Detected d;
    Detect(d, "4.5 (Core Profile)", nullptr);
    EXPECT_TRUE(AllFormats(d.caps));
    EXPECT_FALSE(d.caps.packedDepthStencil);
    EXPECT_FALSE(d.caps.anisotropy);
}

TEST(GLCapabilities, ExtensionNpotAndDepthLines) {
    Detected d;
    Detect(d, "1.1", "GL_OES_texture_npot GL_OES_depth24 WEBGL_depth_texture");
    EXPECT_TRUE(d.caps.npot);
    EXPECT_TRUE(d.caps.packedDepthStencil);
    EXPECT_NE(d.log.find("OpenGL: Non-power-of-two textures supported (through extension)\n"),
              std::string::npos);
    EXPECT_NE(d.log.find("OpenGL: 24bit depth supported\n"), std::string::npos);
    // The newline directly after the word is what keeps this search from matching the line that
    // ends in the note about the extension.
    EXPECT_EQ(d.log.find("OpenGL: Non-power-of-two textures supported\n"), std::string::npos);
}
