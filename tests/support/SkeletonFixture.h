// The hand-written skeleton fixture (tests/SkeletonRuntime/fixture/: hero.json, hero.atlas with two
// pages, and their 4 x 4 page images) and a scope that installs recording runtime hooks.
#pragma once

#include <string>
#include <vector>

#include "SkeletonRuntime/SkeletonRuntime.h"

// tests/SkeletonRuntime/fixture/<name>.
std::string SkeletonFixturePath(const std::string& name);
// The file's whole text; fails the running test when it cannot be read.
std::string SkeletonFixtureText(const std::string& name);

// Installs page hooks that record each call (and give every page a distinct renderer object) and a
// file reader over real files; puts back the previous hooks when it goes.
class SkeletonHooksScope {
public:
    SkeletonHooksScope();
    ~SkeletonHooksScope();
    SkeletonHooksScope(const SkeletonHooksScope&) = delete;
    SkeletonHooksScope& operator=(const SkeletonHooksScope&) = delete;

    // Paths the page hook was given, in call order.
    std::vector<std::string> created;
    // Names of the pages the dispose hook was given, in call order.
    std::vector<std::string> disposed;
    // Paths the file reader was asked for.
    std::vector<std::string> read;

private:
    SkeletonRuntimeCalls m_saved;
};

// The fixture read whole: atlas and data (null on a failure, which is also a test failure).
struct SkeletonFixture {
    SkAtlas* atlas = nullptr;
    SkSkeletonJson* json = nullptr;
    SkSkeletonData* data = nullptr;
    SkeletonFixture();
    ~SkeletonFixture();
    SkeletonFixture(const SkeletonFixture&) = delete;
    SkeletonFixture& operator=(const SkeletonFixture&) = delete;
};
