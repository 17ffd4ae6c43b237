/*
 * Checks the map that Platform_AddGLInfo builds, once with a current GL context on the test X
 * server and once with none. The expected texts are asked from glGetString at run time, so no
 * driver's wording is fixed here. Each test owns the map it gets and destroys it by index.
 */
#include <GL/gl.h>

#include <string>

#include <gtest/gtest.h>

#include "Files/Value/RValue.h"
#include "Files/Value/Code_String.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/PlatformServices.h"
#include "support/XvfbFixture.h"

namespace {

// The text stored under key in map index, or "<missing>".
std::string MapText(int32_t index, const char* key) {
    // The bracketed results keep a missing map, a missing key and a wrong kind apart from a stored
    // empty string, which the test without a context expects.
    CDS_Map* map = DsMap_Get(index);
    if (map == nullptr) return "<no map>";
    RValue k;
    QxCreateString(&k, key);
    DsMapElement* e = map->Find(&k);
    RValue_Destroy(&k);
    if (e == nullptr) return "<missing>";
    if (RValue_Kind(&e->value) != VALUE_STRING) return "<not a string>";
    const char* text = RValue_StringText(&e->value);
    return text != nullptr ? text : "";
}

// glGetString gives null when no context is current, and a string cannot be built from null.
std::string GLText(GLenum name) {
    const GLubyte* s = glGetString(name);
    return s != nullptr ? reinterpret_cast<const char*>(s) : "<null>";
}

} // namespace

class GLInfoTest : public XvfbFixture {};

TEST_F(GLInfoTest, HoldsTheCurrentContextsStrings) {
    XvfbGLContext gl;
    ASSERT_TRUE(gl.Current()) << gl.Problem();
    int32_t index = Platform_AddGLInfo();
    ASSERT_NE(DsMap_Get(index), nullptr);
    EXPECT_EQ(DsMap_Get(index)->Size(), 3);
    EXPECT_EQ(MapText(index, "gl_vendor_string"), GLText(GL_VENDOR));
    EXPECT_EQ(MapText(index, "gl_renderer_string"), GLText(GL_RENDERER));
    EXPECT_EQ(MapText(index, "gl_version_string"), GLText(GL_VERSION));
    // A software context under the test server: real strings, a version that starts with a digit.
    EXPECT_FALSE(MapText(index, "gl_vendor_string").empty());
    EXPECT_FALSE(MapText(index, "gl_renderer_string").empty());
    std::string version = MapText(index, "gl_version_string");
    ASSERT_FALSE(version.empty());
    EXPECT_TRUE(version[0] >= '0' && version[0] <= '9') << version;
    DsMap_Destroy(index);
}

// No fixture and no XvfbGLContext here, so there is nothing to ask; the three keys must exist all
// the same.
TEST(GLInfoWithoutContext, GivesEmptyStringsInsteadOfFailing) {
    int32_t index = Platform_AddGLInfo();
    ASSERT_NE(DsMap_Get(index), nullptr);
    EXPECT_EQ(DsMap_Get(index)->Size(), 3);
    for (const char* key : {"gl_vendor_string", "gl_renderer_string", "gl_version_string"})
        EXPECT_EQ(MapText(index, key), "") << key;
    DsMap_Destroy(index);
}
