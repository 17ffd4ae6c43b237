/*
 * Poses a small skeleton taken from SkeletonFixture and compares what the runtime computes with
 * values worked out by hand. Where world positions are read, the path is create, change the
 * skeleton or a bone, call SkSkeleton_updateWorldTransform, read, dispose; the update follows the
 * changes because the readers use the bones' world values. Skins, atlas coordinates and the setup
 * pose are checked without that update. The y direction is one process-wide switch, which
 * YDownScope sets for a single pass.
 */
#include <gtest/gtest.h>

#include <vector>

#include "SkeletonRuntime/SkeletonRuntime.h"
#include "support/SkeletonFixture.h"

namespace {

// Puts the process-wide switch back whatever a test set.
struct YDownScope {
    explicit YDownScope(bool on) { SkBone_setYDown(on); }
    // Writes false rather than a remembered value, so these scopes must not be nested: the end of
    // an inner one would also turn y-down off for the outer one.
    ~YDownScope() { SkBone_setYDown(false); }
};

// The length of want alone decides how many floats are compared, so got must hold at least that
// many. EXPECT_NEAR lets the loop go on after a mismatch.
void ExpectNear(const float* got, const std::vector<float>& want, const char* what) {
    for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-4) << what << " float " << i;
}

TEST(SkeletonPose, WorldVerticesOfRegionMeshAndPointEqualHandComputedValuesYUpAndYDown) {
    SkeletonFixture f;
    ASSERT_NE(f.data, nullptr);
    struct Case {
        bool yDown;
        std::vector<float> region, mesh, point;
    };
    // hand: a = 0, b = -0.5, c = 2, d = 0 at (10, 20); y-down mirrors every y.
    const Case cases[] = {
        {false, {10, 20, 8, 20, 8, 24, 10, 24}, {0, 0, 10, 0, 10, 10, 7.5f, 17.5f}, {10, 8}},
        {true, {10, -20, 8, -20, 8, -24, 10, -24}, {0, 0, 10, 0, 10, -10, 7.5f, -17.5f}, {10, -8}},
    };
    for (const Case& c : cases) {
        // In force before the skeleton is created and until the end of this pass, so creating,
        // posing and reading all see the same y direction.
        YDownScope yDown(c.yDown);
        SkSkeleton* skeleton = SkSkeleton_create(f.data);
        SkSkeleton_updateWorldTransform(skeleton);
        const SkSlot* body = SkSkeleton_findSlot(skeleton, "body");
        ASSERT_NE(body->attachment, nullptr);
        ASSERT_EQ(body->attachment->type, SK_ATTACHMENT_REGION);
        float world[8];
        // World x is a * lx + b * ly + 10 and world y is c * lx + d * ly + 20. The region's local
        // corner (2, 4) gives 0 - 2 + 10 = 8 and 4 + 0 + 20 = 24, the third pair of the y-up row.
        SkRegionAttachment_computeWorldVertices(reinterpret_cast<const SkRegionAttachment*>(body->attachment),
                                                body->bone, world, 0, 2);
        ExpectNear(world, c.region, "region");
        const SkSlot* cloak = SkSkeleton_findSlot(skeleton, "cloak");
        ASSERT_EQ(cloak->attachment->type, SK_ATTACHMENT_MESH);
        const SkVertexAttachment* mesh = reinterpret_cast<const SkVertexAttachment*>(cloak->attachment);
        SkVertexAttachment_computeWorldVertices(mesh, cloak, 0, mesh->worldVerticesLength, world, 0, 2);
        ExpectNear(world, c.mesh, "mesh");
        // From a start vertex and with a stride, the same values land in their places.
        float strided[8] = {};
        // Starts at float 4, the third vertex, and writes two vertices from index 1, three floats
        // apart: mesh floats 4 to 7 land at 1, 2, 4 and 5. Indices 1 and 5 are the first and last
        // of them.
        SkVertexAttachment_computeWorldVertices(mesh, cloak, 4, 4, strided, 1, 3);
        EXPECT_NEAR(strided[1], c.mesh[4], 1e-4);
        EXPECT_NEAR(strided[5], c.mesh[7], 1e-4);
        const SkPointAttachment* tip = reinterpret_cast<const SkPointAttachment*>(
            SkSkeleton_getAttachmentForSlotName(skeleton, "hitbox", "tip"));
        float px, py;
        SkPointAttachment_computeWorldPosition(tip, SkSkeleton_findBone(skeleton, "arm"), &px, &py);
        EXPECT_NEAR(px, c.point[0], 1e-4);
        EXPECT_NEAR(py, c.point[1], 1e-4);
        SkSkeleton_dispose(skeleton);
    }
}

TEST(SkeletonPose, BoneWorldValuesAndWorldToLocalInvertTheTransform) {
    SkeletonFixture f;
    ASSERT_NE(f.data, nullptr);
    SkSkeleton* skeleton = SkSkeleton_create(f.data);
    skeleton->x = 100;
    skeleton->y = -30;
    skeleton->scaleX = 1.5f;
    SkSkeleton_updateWorldTransform(skeleton);
    const SkBone* hand = SkSkeleton_findBone(skeleton, "hand");
    EXPECT_NEAR(SkBone_getWorldRotationX(hand), 90, 1e-4);
    EXPECT_NEAR(SkBone_getWorldScaleX(hand), 2, 1e-4);
    // The skeleton's scaleX stretches only world x: the hand's b of -0.5 becomes -0.75, while its
    // c of 2 belongs to world y and stays. Hence 0.75 here and an unchanged 2 for the x axis.
    EXPECT_NEAR(SkBone_getWorldScaleY(hand), 0.75f, 1e-4);
    EXPECT_EQ(hand->arotation, 0.0f);
    EXPECT_EQ(skeleton->root, skeleton->bones[0]);
    for (int32_t i = 0; i < skeleton->bonesCount; ++i) {
        const SkBone* bone = skeleton->bones[i];
        const float points[][2] = {{0, 0}, {3.5f, -2}, {-40, 17}};
        // World to local and back must return the start for each bone, wherever the point lies.
        // This needs a transform that can be inverted; the next test covers one that cannot.
        for (const auto& p : points) {
            float lx, ly, wx, wy;
            SkBone_worldToLocal(bone, p[0], p[1], &lx, &ly);
            SkBone_localToWorld(bone, lx, ly, &wx, &wy);
            EXPECT_NEAR(wx, p[0], 1e-3) << bone->data->name;
            EXPECT_NEAR(wy, p[1], 1e-3) << bone->data->name;
        }
    }
    // The world point of the hand's local (2, 4) comes back as (2, 4).
    float wx, wy, lx, ly;
    SkBone_localToWorld(hand, 2, 4, &wx, &wy);
    SkBone_worldToLocal(hand, wx, wy, &lx, &ly);
    EXPECT_NEAR(lx, 2, 1e-4);
    EXPECT_NEAR(ly, 4, 1e-4);
    SkSkeleton_dispose(skeleton);
}

TEST(SkeletonPose, ABoneScaledToNothingMapsEveryPointToItsOrigin) {
    SkeletonFixture f;
    ASSERT_NE(f.data, nullptr);
    SkSkeleton* skeleton = SkSkeleton_create(f.data);
    // With no x scale, a and c become 0, so the determinant a * d - b * c is 0 and there is no
    // inverse to apply. It is set before the update, which works out the world values.
    SkSkeleton_findBone(skeleton, "hand")->scaleX = 0;
    SkSkeleton_updateWorldTransform(skeleton);
    // Start values other than 0, so that outputs left unwritten would fail the test.
    float lx = 1, ly = 1;
    SkBone_worldToLocal(SkSkeleton_findBone(skeleton, "hand"), 5, 5, &lx, &ly);
    EXPECT_EQ(lx, 0.0f);
    EXPECT_EQ(ly, 0.0f);
    SkSkeleton_dispose(skeleton);
}

// Needs no skeleton, as the coordinates sit in the attachment data. Unrotated, going up the region
// lowers v from 1 to 0; rotated, going up lowers u from 1 to 0.5, and going right lowers v from
// 0.75 to 0.5.
TEST(SkeletonPose, RegionUvsFollowTheAtlasRegionAndARotatedRegionTurnsThem) {
    SkeletonFixture f;
    ASSERT_NE(f.data, nullptr);
    const int32_t body = SkSkeletonData_findSlotIndex(f.data, "body");
    const auto* plain =
        reinterpret_cast<const SkRegionAttachment*>(SkSkin_getAttachment(f.data->defaultSkin, body, "body"));
    const auto* turned =
        reinterpret_cast<const SkRegionAttachment*>(SkSkin_getAttachment(f.data->defaultSkin, body, "fist"));
    // Bottom-left, upper-left, upper-right, bottom-right.
    ExpectNear(plain->uvs, {0, 1, 0, 0, 0.5f, 0, 0.5f, 1}, "plain");
    ExpectNear(turned->uvs, {1, 0.75f, 0.5f, 0.75f, 0.5f, 0.5f, 1, 0.5f}, "rotated");
}

TEST(SkeletonPose, SkinsShowTheirAttachmentsAndTheChosenSkinWinsOverTheDefault) {
    SkeletonFixture f;
    ASSERT_NE(f.data, nullptr);
    SkSkeleton* skeleton = SkSkeleton_create(f.data);
    const SkSkin* armour = SkSkeletonData_findSkin(f.data, "armour");
    const int32_t body = SkSkeletonData_findSlotIndex(f.data, "body");
    SkSlot* slot = SkSkeleton_findSlot(skeleton, "body");
    // No skin: the default skin's setup attachment shows.
    EXPECT_EQ(slot->attachment, SkSkin_getAttachment(f.data->defaultSkin, body, "body"));
    // Attachments are compared by address: the slot must switch at once from the default skin's
    // "body" to the one armour holds under the same name.
    EXPECT_TRUE(SkSkeleton_setSkinByName(skeleton, "armour"));
    EXPECT_EQ(SkSkeleton_getAttachmentForSlotIndex(skeleton, body, "body"),
              SkSkin_getAttachment(armour, body, "body"));
    EXPECT_EQ(slot->attachment, SkSkin_getAttachment(armour, body, "body"));
    // What armour lacks comes from the default skin.
    EXPECT_EQ(SkSkeleton_getAttachmentForSlotName(skeleton, "body", "fist"),
              SkSkin_getAttachment(f.data->defaultSkin, body, "fist"));
    EXPECT_EQ(SkSkeleton_getAttachmentForSlotName(skeleton, "body", "missing"), nullptr);
    EXPECT_EQ(SkSkeleton_getAttachmentForSlotIndex(skeleton, 99, "body"), nullptr);
    // An unknown name is reported by false and leaves the current skin in place.
    EXPECT_FALSE(SkSkeleton_setSkinByName(skeleton, "nope"));
    EXPECT_EQ(skeleton->skin, armour);
    // Back to the default skin: slots showing armour's body take the default's.
    SkSkeleton_setSkin(skeleton, f.data->defaultSkin);
    EXPECT_EQ(slot->attachment, SkSkin_getAttachment(f.data->defaultSkin, body, "body"));
    SkSkeleton_dispose(skeleton);
}

TEST(SkeletonPose, SetupPoseRestoresDrawOrderColoursAndAttachments) {
    SkeletonFixture f;
    ASSERT_NE(f.data, nullptr);
    SkSkeleton* skeleton = SkSkeleton_create(f.data);
    SkSlot* body = SkSkeleton_findSlot(skeleton, "body");
    SkSlot* cloak = SkSkeleton_findSlot(skeleton, "cloak");
    ASSERT_NE(cloak->darkColour, nullptr);
    EXPECT_EQ(body->darkColour, nullptr);
    EXPECT_FLOAT_EQ(body->colour.g, 128.0f / 255.0f);
    // Needs at least four slots. Each thing the setup pose must restore is disturbed first: order,
    // both colours, attachment and a bone's rotation.
    std::swap(skeleton->drawOrder[0], skeleton->drawOrder[3]);
    SkColour_set(&body->colour, 0, 0, 0, 0);
    cloak->darkColour->r = 1;
    SkSlot_setAttachment(body, nullptr);
    SkSkeleton_findBone(skeleton, "arm")->rotation = 5;
    SkSkeleton_setToSetupPose(skeleton);
    // In the setup pose the draw order is the order of the slots array.
    for (int32_t i = 0; i < skeleton->slotsCount; ++i) EXPECT_EQ(skeleton->drawOrder[i], skeleton->slots[i]);
    EXPECT_FLOAT_EQ(body->colour.g, 128.0f / 255.0f);
    EXPECT_FLOAT_EQ(cloak->darkColour->r, 32.0f / 255.0f);
    EXPECT_NE(body->attachment, nullptr);
    EXPECT_EQ(SkSkeleton_findBone(skeleton, "arm")->rotation, 90.0f);
    EXPECT_EQ(SkSkeleton_findBone(skeleton, "none"), nullptr);
    EXPECT_EQ(SkSkeleton_findSlot(skeleton, "none"), nullptr);
    SkSkeleton_dispose(skeleton);
}

} // namespace
