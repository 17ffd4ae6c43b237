// The whole road a skeleton sprite takes: files read through the read hook from a folder of their
// own, the walk posed at 0.25 s, clipped, and its triangle list compared with a committed one.
#include <gtest/gtest.h>

#include <cstdlib>

#include "SkeletonRuntime/SkeletonRuntime.h"
#include "support/SkeletonFixture.h"
#include "support/SkeletonTriangles.h"
#include "support/TempDir.h"

namespace {

// Without the variable the path is relative, so the run must start in the folder that holds tests.
std::string GoldenPath() {
    const char* tests = std::getenv("QX_TEST_SOURCE_DIR");
    return std::string(tests != nullptr ? tests : "tests") + "/SkeletonRuntime/golden/walk_0.25.txt";
}

TEST(SkeletonEndToEnd, WalkAtAQuarterSecondClippedGivesTheCommittedTriangleList) {
    TempDir folder;
    for (const char* name : {"hero.json", "hero.atlas", "hero.png", "hero2.png"}) {
        WriteWholeFile(folder.File(name), SkeletonFixtureText(name));
    }
    SkeletonHooksScope hooks;
    SkError error{};
    SkAtlas* atlas = SkAtlas_createFromFile(folder.File("hero.atlas").c_str(), nullptr, &error);
    ASSERT_NE(atlas, nullptr) << error.text;
    // The page paths are built from the folder of the atlas file that was passed in.
    EXPECT_EQ(hooks.created, (std::vector<std::string>{folder.File("hero.png"), folder.File("hero2.png")}));
    SkSkeletonJson* json = SkSkeletonJson_create(atlas);
    SkSkeletonData* data = SkSkeletonJson_readSkeletonDataFile(json, folder.File("hero.json").c_str());
    ASSERT_NE(data, nullptr) << json->error;
    // The page images go to the texture hook and do not appear among the reads.
    EXPECT_EQ(hooks.read, (std::vector<std::string>{folder.File("hero.atlas"), folder.File("hero.json")}));

    SkSkeleton* skeleton = SkSkeleton_create(data);
    skeleton->x = 3;
    skeleton->y = 1;
    SkAnimationStateData* stateData = SkAnimationStateData_create(data);
    SkAnimationState* state = SkAnimationState_create(stateData);
    SkAnimationState_setAnimationByName(state, 0, "walk", true);
    // The order matters: update moves the track time, apply writes the pose into the skeleton, and
    // the world transforms are then worked out from that pose.
    SkAnimationState_update(state, 0.25f);
    SkAnimationState_apply(state, skeleton);
    SkSkeleton_updateWorldTransform(skeleton);
    SkSkeletonClipping* clipping = SkSkeletonClipping_create();
    const SkeletonTriangleList list = SkeletonTriangles(skeleton, clipping);
    ASSERT_FALSE(list.indices.empty());
    // Positions are x, y pairs, so eight floats allow indices 0 to 3.
    for (const uint32_t index : list.indices) ASSERT_LT(index, list.positions.size() / 2);
    const std::string text = list.Text();
    // With this variable set the file is rewritten just before it is compared, so the check below
    // then proves nothing about the new list.
    if (std::getenv("QX_WRITE_SKELETON_GOLDEN") != nullptr) WriteWholeFile(GoldenPath(), text);
    EXPECT_EQ(text, ReadWholeFile(GoldenPath()));

    // Users go before what they point to: the state before its state data, the skeleton before its
    // data, and the atlas last, since attachments refer to its regions.
    SkSkeletonClipping_dispose(clipping);
    SkAnimationState_dispose(state);
    SkAnimationStateData_dispose(stateData);
    SkSkeleton_dispose(skeleton);
    SkSkeletonData_dispose(data);
    SkSkeletonJson_dispose(json);
    SkAtlas_dispose(atlas);
    EXPECT_EQ(hooks.disposed, (std::vector<std::string>{"hero.png", "hero2.png"}));
}

} // namespace
