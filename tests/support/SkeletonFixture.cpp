/*
 * Feeds the skeleton runtime from files on disk and logs what it asks of its hooks. The hooks are
 * plain functions without a context argument, so they reach the living SkeletonHooksScope through
 * a file-wide pointer. SkeletonFixture stands apart from the hooks: it reads both texts itself and
 * hands them to the runtime from memory.
 */
#include "support/SkeletonFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "Platform/MemoryManager.h"

namespace {

// Set only while a scope lives. The hooks use it unchecked, and a scope's end sets it to null, so
// scopes must not overlap.
SkeletonHooksScope* g_scope = nullptr;

int g_pageObjects = 0;

void RecordCreate(SkAtlasPage* page, const char* path) {
    g_scope->created.emplace_back(path);
    // A distinct non-null object per page, so that the dispose hook's page can be told apart.
    page->rendererObject = &g_pageObjects;
}

void RecordDispose(SkAtlasPage* page) {
    g_scope->disposed.emplace_back(page->name);
    page->rendererObject = nullptr;
}

// The path is logged before the file is opened, so failed reads are listed too; they return null
// and leave *length alone.
char* ReadRealFile(const char* path, int32_t* length) {
    g_scope->read.emplace_back(path);
    std::ifstream in(path, std::ios::binary);
    if (!in) return nullptr;
    std::stringstream text;
    text << in.rdbuf();
    const std::string s = text.str();
    // One byte more than the file for the terminator, which *length leaves out: 5 bytes of text
    // give a block of 6 and a length of 5.
    char* block = static_cast<char*>(QX_MALLOC(s.size() + 1));
    std::memcpy(block, s.data(), s.size());
    block[s.size()] = '\0';
    *length = static_cast<int32_t>(s.size());
    return block;
}

} // namespace

// Without the environment variable the path is relative to the working directory.
std::string SkeletonFixturePath(const std::string& name) {
    const char* tests = std::getenv("QX_TEST_SOURCE_DIR");
    return std::string(tests != nullptr ? tests : "tests") + "/SkeletonRuntime/fixture/" + name;
}

std::string SkeletonFixtureText(const std::string& name) {
    std::ifstream in(SkeletonFixturePath(name), std::ios::binary);
    EXPECT_TRUE(in.good()) << "cannot read fixture " << name;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

SkeletonHooksScope::SkeletonHooksScope() : m_saved(g_SkeletonRuntimeCalls) {
    g_scope = this;
    g_SkeletonRuntimeCalls = {RecordCreate, RecordDispose, ReadRealFile};
}

SkeletonHooksScope::~SkeletonHooksScope() {
    g_SkeletonRuntimeCalls = m_saved;
    g_scope = nullptr;
}

SkeletonFixture::SkeletonFixture() {
    const std::string atlasText = SkeletonFixtureText("hero.atlas");
    const std::string jsonText = SkeletonFixtureText("hero.json");
    SkError error{};
    atlas = SkAtlas_create(atlasText.data(), static_cast<int32_t>(atlasText.size()), "", nullptr, &error);
    EXPECT_NE(atlas, nullptr) << error.text;
    if (atlas == nullptr) return;
    json = SkSkeletonJson_create(atlas);
    data = SkSkeletonJson_readSkeletonData(json, jsonText.data(), static_cast<int32_t>(jsonText.size()));
    EXPECT_NE(data, nullptr) << (json->error != nullptr ? json->error : "");
}

SkeletonFixture::~SkeletonFixture() {
    // The reverse of the order of creation: the reader was made on the atlas, and the data came
    // from the reader.
    SkSkeletonData_dispose(data);
    SkSkeletonJson_dispose(json);
    SkAtlas_dispose(atlas);
}
