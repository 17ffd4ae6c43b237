/*
 * Checks how skeleton JSON becomes SkSkeletonData, which input is refused and which features are
 * passed over. Tests either load the fixture or splice a small text together with Skeleton and
 * Mesh, so that a case differs in one part. The reader is made over an atlas that has to outlive
 * the data, because region attachments point at atlas regions. After a read, the reader's error
 * and warnings tell how it went. The last tests cover reading through the file hook and skins that
 * share attachments.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "SkeletonRuntime/SkeletonRuntime.h"
#include "support/SkeletonFixture.h"

namespace {

TEST(SkeletonJson, FixtureReadsBonesSlotsSkinsEventsAndAnimations) {
    SkeletonFixture f;
    ASSERT_NE(f.data, nullptr);
    const SkSkeletonData* data = f.data;
    ASSERT_EQ(data->bonesCount, 3);
    const SkBoneData* arm = SkSkeletonData_findBone(data, "arm");
    const SkBoneData* hand = SkSkeletonData_findBone(data, "hand");
    ASSERT_NE(arm, nullptr);
    ASSERT_NE(hand, nullptr);
    EXPECT_EQ(arm->index, 1);
    // Parents come before their children in the bones array, so a bone's parent has a lower index;
    // here arm is 1 and its parent is 0.
    EXPECT_EQ(arm->parent, data->bones[0]);
    EXPECT_EQ(arm->rotation, 90.0f);
    EXPECT_EQ(arm->length, 20.0f);
    EXPECT_EQ(arm->x, 10.0f);
    EXPECT_EQ(hand->parent, arm);
    EXPECT_EQ(hand->scaleX, 2.0f);
    EXPECT_EQ(hand->scaleY, 0.5f);
    EXPECT_EQ(hand->shearX, 0.0f);

    ASSERT_EQ(data->slotsCount, 4);
    const SkSlotData* body = SkSkeletonData_findSlot(data, "body");
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->boneData, hand);
    EXPECT_EQ(body->blendMode, SK_BLEND_ADDITIVE);
    // Colour channels are bytes divided by 255, so 128 gives about 0.502 and needs the tolerant
    // comparison, while a full 255 is exactly 1.
    EXPECT_FLOAT_EQ(body->colour.g, 128.0f / 255.0f);
    EXPECT_EQ(body->colour.a, 1.0f);
    EXPECT_STREQ(body->attachmentName, "body");
    // A null dark colour means the slot has none, so users must test the pointer before reading
    // it, as with the cloak below.
    EXPECT_EQ(body->darkColour, nullptr);
    const SkSlotData* cloak = SkSkeletonData_findSlot(data, "cloak");
    ASSERT_NE(cloak->darkColour, nullptr);
    EXPECT_FLOAT_EQ(cloak->darkColour->r, 32.0f / 255.0f);
    EXPECT_EQ(SkSkeletonData_findSlotIndex(data, "hitbox"), 3);
    EXPECT_EQ(SkSkeletonData_findSlotIndex(data, "nope"), -1);

    ASSERT_EQ(data->skinsCount, 2);
    // The default skin is one of the two counted skins, not a third: defaultSkin is a second
    // pointer to the same object.
    EXPECT_EQ(data->defaultSkin, SkSkeletonData_findSkin(data, "default"));
    EXPECT_NE(SkSkeletonData_findSkin(data, "armour"), nullptr);

    ASSERT_EQ(data->eventsCount, 1);
    const SkEventData* step = SkSkeletonData_findEvent(data, "step");
    EXPECT_EQ(step->intValue, 3);
    EXPECT_STREQ(step->stringValue, "left");

    ASSERT_EQ(data->animationsCount, 2);
    const SkAnimation* walk = SkSkeletonData_findAnimation(data, "walk");
    const SkAnimation* run = SkSkeletonData_findAnimation(data, "run");
    ASSERT_NE(walk, nullptr);
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(walk->duration, 1.0f);
    EXPECT_EQ(run->duration, 0.5f);
    const SkTimeline* events = nullptr;
    // The event timeline is searched for by its type, so the test does not depend on where it
    // stands among the walk's timelines.
    for (int32_t i = 0; i < walk->timelinesCount; ++i) {
        if (walk->timelines[i]->type == 23) events = walk->timelines[i];
    }
    ASSERT_NE(events, nullptr);
    ASSERT_EQ(events->frameCount, 1);
    // A key points back to the shared event data, but has its own time and its own values, which
    // here equal the event's.
    EXPECT_EQ(events->events[0]->data, step);
    EXPECT_EQ(events->events[0]->time, 0.5f);
    EXPECT_EQ(events->events[0]->intValue, 3);
    EXPECT_STREQ(events->events[0]->stringValue, "left");
    // The fixture uses only features the reader plays, so a warning here would mean that something
    // in it was skipped.
    EXPECT_EQ(f.json->warningsCount, 0);
}

TEST(SkeletonJson, AttachmentsOfTheFixtureHaveTheirKindsAndRegions) {
    SkeletonFixture f;
    ASSERT_NE(f.data, nullptr);
    const SkSkin* skin = f.data->defaultSkin;
    const int32_t body = SkSkeletonData_findSlotIndex(f.data, "body");
    const int32_t cloak = SkSkeletonData_findSlotIndex(f.data, "cloak");
    const int32_t hitbox = SkSkeletonData_findSlotIndex(f.data, "hitbox");
    const int32_t mask = SkSkeletonData_findSlotIndex(f.data, "mask");
    const SkAttachment* region = SkSkin_getAttachment(skin, body, "body");
    ASSERT_NE(region, nullptr);
    EXPECT_EQ(region->type, SK_ATTACHMENT_REGION);
    // The attachment keeps a pointer to the atlas region itself, which is why the atlas must still
    // exist while the skeleton is used.
    EXPECT_EQ(reinterpret_cast<const SkRegionAttachment*>(region)->rendererObject,
              SkAtlas_findRegion(f.atlas, "body"));
    const SkAttachment* mesh = SkSkin_getAttachment(skin, cloak, "cloak");
    ASSERT_NE(mesh, nullptr);
    ASSERT_EQ(mesh->type, SK_ATTACHMENT_MESH);
    const SkMeshAttachment* m = reinterpret_cast<const SkMeshAttachment*>(mesh);
    // Lengths count floats, so 8 is four vertices with x and y. The bones array holds one count
    // per vertex plus one index per influence: 4 + 6 = 10. Each of the six influences then has x,
    // y and weight, which makes 18 numbers in the vertices array.
    EXPECT_EQ(m->super.worldVerticesLength, 8);
    EXPECT_EQ(m->super.bonesCount, 4 + 6);
    EXPECT_EQ(m->super.verticesCount, 6 * 3);
    EXPECT_EQ(m->trianglesCount, 6);
    EXPECT_EQ(m->hullLength, 8);
    EXPECT_EQ(SkSkin_getAttachment(skin, hitbox, "hitbox")->type, SK_ATTACHMENT_BOUNDING_BOX);
    EXPECT_EQ(SkSkin_getAttachment(skin, hitbox, "tip")->type, SK_ATTACHMENT_POINT);
    const SkAttachment* clip = SkSkin_getAttachment(skin, mask, "mask");
    ASSERT_EQ(clip->type, SK_ATTACHMENT_CLIPPING);
    EXPECT_EQ(reinterpret_cast<const SkClippingAttachment*>(clip)->endSlot,
              SkSkeletonData_findSlot(f.data, "cloak"));
    // Lookup goes by slot and name together: "body" exists under the body slot but not under the
    // mask slot.
    EXPECT_EQ(SkSkin_getAttachment(skin, mask, "body"), nullptr);
}

TEST(SkeletonJson, TheJsonValueEndsWhereTheAtlasTextStarts) {
    const std::string json = SkeletonFixtureText("hero.json");
    const std::string both = json + SkeletonFixtureText("hero.atlas");
    const std::string atlasText = SkeletonFixtureText("hero.atlas");
    SkAtlas* atlas = SkAtlas_create(atlasText.data(), static_cast<int32_t>(atlasText.size()), "", nullptr);
    ASSERT_NE(atlas, nullptr);
    SkSkeletonJson* reader = SkSkeletonJson_create(atlas);
    SkSkeletonData* alone =
        SkSkeletonJson_readSkeletonData(reader, json.data(), static_cast<int32_t>(json.size()));
    // The atlas text directly follows the closing brace. Reading stops at the end of the JSON
    // value, so the bytes after it are not an error, although the size passed in covers them.
    SkSkeletonData* followed =
        SkSkeletonJson_readSkeletonData(reader, both.data(), static_cast<int32_t>(both.size()));
    ASSERT_NE(alone, nullptr);
    ASSERT_NE(followed, nullptr) << reader->error;
    EXPECT_EQ(followed->bonesCount, alone->bonesCount);
    EXPECT_EQ(followed->slotsCount, alone->slotsCount);
    EXPECT_EQ(followed->animationsCount, alone->animationsCount);
    EXPECT_EQ(reader->error, nullptr);
    SkSkeletonData_dispose(alone);
    SkSkeletonData_dispose(followed);
    SkSkeletonJson_dispose(reader);
    SkAtlas_dispose(atlas);
}

// A small skeleton in which each case replaces one marked part.
std::string Skeleton(const std::string& bones, const std::string& slots, const std::string& skin,
                     const std::string& animations = "{}") {
    // The pieces are spliced in as raw JSON, so a case can pass malformed values such as NaN. The
    // event "e" is always there, which leaves a case free to name "f" as an unknown one.
    return R"({"bones": )" + bones + R"(, "slots": )" + slots +
           R"(, "skins": [{"name": "default", "attachments": )" + skin +
           R"(}], "events": {"e": {}}, "animations": )" + animations + "}";
}

// Root is bone 0 and b is bone 1, so a weighted vertex that names bone 2 is out of range.
const std::string kBones = R"([{"name": "root"}, {"name": "b", "parent": "root"}])";
const std::string kSlots = R"([{"name": "s", "bone": "b"}])";

// The path "r" must match a region in the atlas given to the reader, or the mesh is refused before
// its arrays are tested.
std::string Mesh(const std::string& uvs, const std::string& triangles, const std::string& vertices) {
    return R"({"s": {"m": {"type": "mesh", "path": "r", "uvs": )" + uvs + R"(, "triangles": )" + triangles +
           R"(, "vertices": )" + vertices + "}}}";
}

// The expected error is a part to be found anywhere in the reader's message, so a case may leave
// out the leading words.
struct BadCase {
    std::string text;
    const char* error; // null: reads
};

TEST(SkeletonJson, BadInputGivesNullWithAClearErrorAndValidEdgesStillRead) {
    const std::string fixture = SkeletonFixtureText("hero.json");
    // Three uv pairs make three vertices. A vertices array of the same length, 6, is read as plain
    // x, y pairs; another length is read as weighted. So [0, 0, 1, 0] gives vertices 0 and 1 no
    // bones and vertex 2 one bone, which needs four more numbers where only one is left.
    const std::string tri = "[0, 0, 1, 0, 0, 1]";
    // A weighted vertex is a count, then bone, x, y and weight for each bone. Byte positions start
    // at 0, so the stray bracket in the second text is at byte 10. "Triangle index 2" is the place
    // in the list, whose value 3 is past the last vertex. A translate curve needs four numbers for
    // each of x and y, hence 8. The value 1e39 is above the largest float, while 1e7 fits. With a
    // single slot, a draw order offset of 1 leaves the order and 0 stays in it.
    const BadCase cases[] = {
        {fixture.substr(0, fixture.size() / 2), "skeleton: JSON text ends early at byte"},
        {"{\"bones\": ]", "at byte 10"},
        {"[1, 2]", "skeleton: the JSON value is not an object at byte 0"},
        {Skeleton(R"([{"name": "a", "parent": "b"}, {"name": "b"}])", "[]", "{}"),
         "bone \"a\": parent \"b\" is unknown or comes later"},
        {Skeleton(R"([{"name": "a", "parent": "a"}])", "[]", "{}"),
         "bone \"a\": parent \"a\" is unknown or comes later"},
        {Skeleton(kBones, R"([{"name": "s", "bone": "x"}])", "{}"), "slot \"s\": bone \"x\" is unknown"},
        {Skeleton(kBones, kSlots, R"({"t": {}})"), "skin \"default\": slot \"t\" is unknown"},
        {Skeleton(kBones, kSlots, Mesh(tri, "[0, 1, 3]", "[0, 0, 1, 0, 0, 1]")),
         "triangle index 2 is not a vertex (of 3)"},
        {Skeleton(kBones, kSlots, Mesh(tri, "[0, 1, 2]", "[1, 2, 0, 0, 1, 1, 0, 0, 0, 1, 1, 0, 0, 1]")),
         "vertex 0 names bone 2 out of range"},
        {Skeleton(kBones, kSlots, Mesh(tri, "[0, 1, 2]", "[1, 0, 0, 0, 1, 1, 0, 0, 0, 1, 5, 0, 0, 0]")),
         "vertex 2's bone count runs past the array"},
        {Skeleton(kBones, kSlots, Mesh(tri, "[0, 1, 2]", "[1, 0, 0, 0, 1, 1, 0, 0, 0, 1, 1, 0, 0, 0, 1, 7]")),
         "1 numbers follow the last weighted vertex"},
        {Skeleton(kBones, kSlots, Mesh(tri, "[0, 1, 2]", "[0, 0, 1, 0]")),
         "vertex 2's bone count runs past the array"},
        {Skeleton(kBones, kSlots, R"({"s": {"r": {"width": -2, "height": 4}}})"), "negative size"},
        {Skeleton(kBones, kSlots,
                  R"({"s": {"box": {"type": "boundingbox", "vertexCount": 4, "vertices": [0, 0, 1, 1]}}})"),
         "vertex 2's bone count runs past the array"},
        {Skeleton(kBones, kSlots,
                  R"({"s": {"box": {"type": "boundingbox", "vertexCount": 70000, "vertices": []}}})"),
         "70000 vertices is out of range"},
        {Skeleton(R"([{"name": "root", "x": 1e39}])", "[]", "{}"), "bone \"root\": \"x\" is out of range"},
        {Skeleton(R"([{"name": "root", "rotation": NaN}])", "[]", "{}"),
         "bone \"root\": \"rotation\" is out of range"},
        {Skeleton(R"([{"name": "root", "scaleX": -Infinity}])", "[]", "{}"),
         "bone \"root\": \"scaleX\" is out of range"},
        {Skeleton(R"([{"name": "root", "y": "1"}])", "[]", "{}"), "bone \"root\": \"y\" is not a number"},
        {Skeleton(kBones, kSlots, "{}",
                  R"({"a": {"bones": {"b": {"rotate": [{"time": 1}, {"time": 0.5}]}}}})"),
         "key 1 goes back in time"},
        {Skeleton(kBones, kSlots, "{}",
                  R"({"a": {"bones": {"b": {"translate": [{"curve": [0, 0, 1]}, {"time": 1}]}}}})"),
         "key 0's curve has 3 numbers, not 8"},
        {Skeleton(kBones, kSlots, "{}", R"({"a": {"bones": {"z": {"rotate": [{}]}}}})"),
         "bone \"z\" is unknown"},
        {Skeleton(kBones, kSlots, "{}", R"({"a": {"events": [{"name": "f"}]}})"), "event \"f\" is unknown"},
        {Skeleton(kBones, kSlots, "{}",
                  R"({"a": {"drawOrder": [{"offsets": [{"slot": "s", "offset": 1}]}]}})"),
         "moves slot \"s\" out of the order"},
        {Skeleton(kBones, kSlots, R"({"s": {"r": {"path": "missing"}}})"),
         "region \"missing\" of attachment \"r\" is not in the atlas"},
        // Valid edges beside the guards.
        {Skeleton(kBones, kSlots, Mesh(tri, "[0, 1, 2]", "[0, 0, 1, 0, 0, 1]")), nullptr},
        {Skeleton(kBones, kSlots,
                  Mesh(tri, "[0, 1, 2]", "[1, 1, 0, 0, 1, 2, 0, 0, 0, 0.5, 1, 1, 0, 0.5, 1, 1, 0, 0, 1]")),
         nullptr},
        {Skeleton(R"([{"name": "root", "x": 1e7, "rotation": -1e7}])", "[]", "{}"), nullptr},
        {Skeleton(kBones, kSlots, "{}",
                  R"({"a": {"drawOrder": [{"offsets": [{"slot": "s", "offset": 0}]}, {"time": 1}]}})"),
         nullptr},
    };
    // The only region is "r", which the mesh cases use, so the path "missing" cannot be found.
    const std::string atlasText = "p.png\nsize: 4, 4\nr\n  bounds: 0, 0, 2, 2\n";
    SkAtlas* atlas = SkAtlas_create(atlasText.data(), static_cast<int32_t>(atlasText.size()), "", nullptr);
    ASSERT_NE(atlas, nullptr);
    for (const BadCase& c : cases) {
        // Each case gets its own reader, so an error left by an earlier text cannot satisfy the
        // check.
        SkSkeletonJson* json = SkSkeletonJson_create(atlas);
        SkSkeletonData* data =
            SkSkeletonJson_readSkeletonData(json, c.text.data(), static_cast<int32_t>(c.text.size()));
        if (c.error == nullptr) {
            EXPECT_NE(data, nullptr) << c.text << "\n" << (json->error != nullptr ? json->error : "");
        } else {
            EXPECT_EQ(data, nullptr) << c.text;
            ASSERT_NE(json->error, nullptr) << c.text;
            EXPECT_NE(std::strstr(json->error, c.error), nullptr) << json->error << "\nwanted: " << c.error;
        }
        // For refused texts data is null here, so the dispose call has to accept null.
        SkSkeletonData_dispose(data);
        SkSkeletonJson_dispose(json);
    }
    SkAtlas_dispose(atlas);
}

TEST(SkeletonJson, FeaturesNotPlayedAreReadPastAndNamedOnceEach) {
    // Several features occur twice on purpose: two path attachments, two deform blocks, and two
    // bones with a special mode, one under the key "inherit" and one under "transform". Each must
    // give one warning. The empty "path" list must give none.
    const std::string text =
        R"({"bones": [{"name": "root", "inherit": "noScale"}, {"name": "b", "parent": "root", "transform": "onlyTranslation"}],
        "ik": [{"name": "k"}], "transform": [{"name": "t"}], "path": [], "physics": [{"name": "p"}],
        "slots": [{"name": "s", "bone": "b"}],
        "skins": [{"name": "default", "attachments": {"s": {"l": {"type": "linkedmesh"}, "q": {"type": "path"}, "w": {"type": "path"}}}}],
        "animations": {"a": {"bones": {"b": {"translatex": [{}], "rotate": [{}]}}, "deform": {}, "ik": {}},
                       "c": {"slots": {"s": {"alpha": [{}]}}, "deform": {}}}})";
    // No atlas is needed because this text has no attachment that looks up a region.
    SkSkeletonJson* json = SkSkeletonJson_create(nullptr);
    SkSkeletonData* data =
        SkSkeletonJson_readSkeletonData(json, text.data(), static_cast<int32_t>(text.size()));
    ASSERT_NE(data, nullptr) << json->error;
    std::vector<std::string> warnings(json->warnings, json->warnings + json->warningsCount);
    // The order is part of the check. IK constraints are named while animation "a" is read, before
    // the slot timeline of "c", and the transform and physics lists come after the animations.
    EXPECT_EQ(warnings, (std::vector<std::string>{"bone inherit modes other than normal (read as normal)",
                                                  "linked meshes", "attachment type \"path\"",
                                                  "bone timeline \"translatex\"", "deform timelines",
                                                  "IK constraints", "slot timeline \"alpha\"",
                                                  "transform constraints", "physics constraints"}));
    // What is played is still there.
    const SkAnimation* a = SkSkeletonData_findAnimation(data, "a");
    // The translatex timeline is dropped but its neighbour rotate on the same bone is kept, so an
    // unplayed timeline does not cost the animation the rest.
    ASSERT_EQ(a->timelinesCount, 1);
    EXPECT_EQ(a->timelines[0]->type, SK_TIMELINE_ROTATE);
    // The skin itself is still made although all three of its attachments were skipped.
    EXPECT_EQ(data->defaultSkin->entriesCount, 0);
    SkSkeletonData_dispose(data);
    SkSkeletonJson_dispose(json);
}

TEST(SkeletonJson, FilesAreReadThroughTheReadHook) {
    SkeletonHooksScope hooks;
    SkAtlas* atlas = SkAtlas_createFromFile(SkeletonFixturePath("hero.atlas").c_str(), nullptr);
    ASSERT_NE(atlas, nullptr);
    EXPECT_EQ(hooks.created,
              (std::vector<std::string>{SkeletonFixturePath("hero.png"), SkeletonFixturePath("hero2.png")}));
    SkSkeletonJson* json = SkSkeletonJson_create(atlas);
    SkSkeletonData* data =
        SkSkeletonJson_readSkeletonDataFile(json, SkeletonFixturePath("hero.json").c_str());
    EXPECT_NE(data, nullptr);
    // A failed read gives null and leaves the message in the reader; data from the earlier read is
    // separate and is still disposed below.
    EXPECT_EQ(SkSkeletonJson_readSkeletonDataFile(json, "/nonexistent/x.json"), nullptr);
    EXPECT_STREQ(json->error, "skeleton: cannot read \"/nonexistent/x.json\"");
    // The atlas, the JSON and the missing file make three, so the hook is also called for a path
    // that cannot be read.
    EXPECT_EQ(hooks.read.size(), 3u);
    SkSkeletonData_dispose(data);
    SkSkeletonJson_dispose(json);
    SkAtlas_dispose(atlas);
    // Without a reader no file can be read.
    g_SkeletonRuntimeCalls.SkeletonRuntime_ReadFile = nullptr;
    SkError error{};
    EXPECT_EQ(SkAtlas_createFromFile(SkeletonFixturePath("hero.atlas").c_str(), nullptr, &error), nullptr);
    EXPECT_NE(std::strstr(error.text, "cannot read files"), nullptr);
}

TEST(SkeletonSkin, AddSkinCopiesEntriesSharingTheAttachments) {
    SkeletonFixture f;
    ASSERT_NE(f.data, nullptr);
    SkSkin* mix = SkSkin_create("mix");
    // Entries are keyed by slot and name. Adding the armour second lets its body take the place of
    // the default one, so the order of the two calls decides which wins.
    SkSkin_addSkin(mix, f.data->defaultSkin);
    EXPECT_EQ(mix->entriesCount, f.data->defaultSkin->entriesCount);
    SkSkin_addSkin(mix, SkSkeletonData_findSkin(f.data, "armour"));
    // The armour's body replaced the default one; nothing else was added.
    EXPECT_EQ(mix->entriesCount, f.data->defaultSkin->entriesCount);
    const int32_t body = SkSkeletonData_findSlotIndex(f.data, "body");
    // Equal pointers show that the attachment is shared with the armour skin and not copied.
    EXPECT_EQ(SkSkin_getAttachment(mix, body, "body"),
              SkSkin_getAttachment(SkSkeletonData_findSkin(f.data, "armour"), body, "body"));
    // "fist" sits in the same slot under another name, so replacing "body" must leave it alone.
    EXPECT_EQ(SkSkin_getAttachment(mix, body, "fist"),
              SkSkin_getAttachment(f.data->defaultSkin, body, "fist"));
    // The copy outlives nothing it shares: disposing it leaves the data's skins whole.
    SkSkin_dispose(mix);
    // This reads through an attachment that mix also held; it would be freed memory if disposing
    // mix had released its attachments.
    EXPECT_NE(SkSkin_getAttachment(f.data->defaultSkin, body, "body")->name, nullptr);
}

} // namespace
