// The skeleton builtins through the builtin table: an instance showing a skeleton sprite whose
// animations are one second (60 frames at the test's game speed) long, its bounding triangle, the
// texture builtins registered beside them, and the errors and console lines scripts see.
#include "Files/Function/Function_Skeleton.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Animation/SkeletonAnimation.h"
#include "Files/Animation/SkeletonDraw.h"
#include "Files/Sprite/SkeletonSprite.h"
#include "Files/Value/Array.h"
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Graphics_API/PNG_Main.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/Instance_Skeleton.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Support_DS_Containers.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/Timing.h"
#include "support/BuiltinCall.h"
#include "support/ErrorStateFixture.h"
#include "support/InstanceWorld.h"
#include "support/RecordingConsoles.h"
#include "support/ScriptErrors.h"
#include "support/SkeletonSprites.h"
#include "support/ValueFactory.h"
#include "support/ValueMakers.h"

namespace {

// One 16 by 16 page with a single 2 by 2 region, sq, which the body slot's attachment is named
// after.
const char* const kAtlas = "p.png\nsize: 16, 16\nsq\n\tbounds: 0, 0, 2, 2\n";
// Two slots hang on the root bone: body shows the region sq, and hb holds the triangle (0,0),
// (10,0), (0,10). The rotation keys of walk and run go from 0 to 0, so they give a length of one
// second without moving anything. The event step fires halfway through walk; hop is declared but
// no animation uses it, which makes it the missing event.
const char* const kJson =
    R"({"bones":[{"name":"root"}],)"
    R"("slots":[{"name":"body","bone":"root","attachment":"sq"},{"name":"hb","bone":"root","attachment":"tri"}],)"
    R"("skins":[{"name":"default","attachments":{"body":{"sq":{"width":2,"height":2}},)"
    R"("hb":{"tri":{"type":"boundingbox","vertexCount":3,"vertices":[0,0,10,0,0,10]}}}}],)"
    R"("events":{"step":{},"hop":{}},)"
    R"("animations":{"walk":{"bones":{"root":{"rotate":[{"value":0},{"time":1,"value":0}]}},)"
    R"("events":[{"time":0.5,"name":"step"}]},)"
    R"("run":{"bones":{"root":{"rotate":[{"value":0},{"time":1,"value":0}]}}}}})";

// An array result's elements as texts: reals in the shortest form, strings as they are; the result is
// released.
std::vector<std::string> Elements(RValue result) {
    std::vector<std::string> texts;
    // Anything but an array yields an empty list, which fails against the non-empty lists the
    // tests expect.
    if (RValue_Kind(&result) == VALUE_ARRAY && result.pArray != nullptr) {
        for (int32_t i = 0; i < Array_GetLength(result.pArray); ++i) {
            const RValue* e = Array_GetElement(result.pArray, i);
            if (RValue_Kind(e) == VALUE_STRING) {
                texts.emplace_back(RValue_StringText(e));
            } else {
                char text[64];
                // %g drops trailing zeros, so 100.0 becomes "100" and can be compared with a short
                // text.
                std::snprintf(text, sizeof text, "%g", e->val);
                texts.emplace_back(text);
            }
        }
    }
    // The strings were copied into texts above, so releasing the array here leaves the returned
    // list intact.
    RValue_Destroy(&result);
    return texts;
}

// Holds two instances of the same object: m_self shows the skeleton sprite and m_plain shows none,
// so a test can run one builtin on both and compare the answer with the one given without a
// skeleton. Builtins are reached by name through Call, or through Answer for a number from m_self,
// while State gives the animation state behind m_self for checks that bypass the builtins.
class SkeletonBuiltinsTest : public ErrorStateFixture {
protected:
    void SetUp() override {
        ErrorStateFixture::SetUp();
        // At 60 frames per second the one-second animations are 60 frames long; the frame numbers
        // expected in the tests rest on this.
        GameSpeed_SetFPS(60.0);
        m_sprite = m_sprites.Add(kJson, kAtlas);
        // This name appears in the console line about sprites unfit for attachments.
        Sprite_Get(m_sprite)->m_pName = "spr_skel";
        m_object = m_world.AddObject(0, "obj");
        m_self = m_world.AddInstance(m_object, 100001, INSTANCE_FLAG_CREATED);
        m_self->m_spriteIndex = m_sprite;
        m_plain = m_world.AddInstance(m_object, 100002, INSTANCE_FLAG_CREATED);
    }
    // Runs before the fixture's members are destroyed, so the sprites and the instances still
    // exist while the skeletons are freed. The pointers are cleared so that nothing later can
    // reach the freed state, and the game speed, which outlives the fixture, is put back to 0.
    void TearDown() override {
        for (CInstance* i : {m_self, m_plain}) {
            Skeleton_Free(i->m_pSkeleton);
            i->m_pSkeleton = nullptr;
        }
        GameSpeed_SetFPS(0.0);
        ErrorStateFixture::TearDown();
    }
    // Static, so that lambdas that capture nothing can call it. A name that is not registered
    // fails the test and gives undefined, instead of going on with a null entry.
    static RValue Call(const char* name, std::vector<RValue> args, CInstance* self) {
        const BuiltinFunctionEntry* entry = RegisteredEntry(name, &Function_Skeleton_Register);
        EXPECT_NE(entry, nullptr) << name;
        if (entry == nullptr) return Undefined();
        // Marks this entry as the current builtin until the call has returned.
        CurrentBuiltinScope named(entry);
        return CallBuiltin(entry->m_function, std::move(args), self);
    }
    double Answer(const char* name, std::vector<RValue> args) {
        return TakeReal(Call(name, std::move(args), m_self));
    }
    SkeletonAnimation* State() { return m_self->GetSkeleton(); }

    // Declared before m_world and therefore destroyed after it, so the sprites outlive the
    // instances that show them.
    SkeletonSpriteScope m_sprites;
    InstanceWorld m_world;
    CObject* m_object = nullptr;
    CInstance* m_self = nullptr;
    CInstance* m_plain = nullptr; // shows no sprite
    int32_t m_sprite = -1;
};

TEST_F(SkeletonBuiltinsTest, AnimationSetAnswersOneWithASkeletonWhetherOrNotTheAnimationExists) {
    EXPECT_EQ(TakeReal(Call("skeleton_animation_set", {Str("walk")}, m_plain)), 0.0);
    EXPECT_EQ(Answer("skeleton_animation_set", {Str("run")}), 1.0);
    EXPECT_EQ(TakeText(Call("skeleton_animation_get", {}, m_self)), "run");
    // The animation fly does not exist. The answer is still 1, since it reports that the instance
    // has a skeleton, and run stays in place.
    EXPECT_EQ(Answer("skeleton_animation_set", {Str("fly")}), 1.0);
    EXPECT_EQ(TakeText(Call("skeleton_animation_get", {}, m_self)), "run");
    // The loop flag defaults to true and is read when given.
    EXPECT_EQ(Answer("skeleton_animation_set", {Str("walk"), Bool(false)}), 1.0);
    EXPECT_FALSE(SkeletonAnimation_IsTrackLooping(State(), 0));
    // Leaving the flag out loops again even though the previous call turned looping off: the
    // default applies to each call and is not carried over.
    EXPECT_EQ(Answer("skeleton_animation_set", {Str("run")}), 1.0);
    EXPECT_TRUE(SkeletonAnimation_IsTrackLooping(State(), 0));
}

TEST_F(SkeletonBuiltinsTest, AnimationSetRestartsTheImageIndexUnlessItMixes) {
    ASSERT_EQ(Answer("skeleton_animation_set", {Str("walk")}), 1.0);
    // A non-zero index is set first, so that the 0 below proves a restart.
    m_self->SetImageIndex(12.0f);
    ASSERT_EQ(Answer("skeleton_animation_set", {Str("run")}), 1.0);
    EXPECT_EQ(m_self->m_imageIndex, 0.0f);
    // The mix is registered from run to walk, and run is the animation now playing, so the next
    // set blends and keeps the image index at 12. The first half had no mix from walk to run and
    // went back to 0.
    EXPECT_EQ(Answer("skeleton_animation_mix", {Str("run"), Str("walk"), Real(0.5)}), 1.0);
    m_self->SetImageIndex(12.0f);
    ASSERT_EQ(Answer("skeleton_animation_set", {Str("walk")}), 1.0);
    EXPECT_EQ(m_self->m_imageIndex, 12.0f);
}

TEST_F(SkeletonBuiltinsTest, PositionsAreWholeFramesOfTheTrackAsAFraction) {
    ASSERT_EQ(Answer("skeleton_animation_set", {Str("walk")}), 1.0);
    // Frame 30.7 counts as whole frame 30, and 30 of 60 is exactly 0.5; without dropping the
    // fraction it would be about 0.512.
    m_self->SetImageIndex(30.7f);
    EXPECT_DOUBLE_EQ(Answer("skeleton_animation_get_position", {Real(0)}), 0.5);
    struct Case {
        double position;
        float frame;
    };
    // Positions wrap into one pass of the track and then become whole frames: 1.25 leaves 0.25,
    // which is frame 15; -0.25 wraps to 0.75, frame 45; 0.9999 gives 59.994, which is cut to 59. A
    // position that is not a number gives frame 0.
    for (const Case c : {Case{1.25, 15.0f}, Case{-0.25, 45.0f}, Case{0.9999, 59.0f}, Case{NAN, 0.0f}}) {
        SCOPED_TRACE(c.position);
        Answer("skeleton_animation_set_position", {Real(0), Real(c.position)});
        EXPECT_FLOAT_EQ(SkeletonAnimation_GetTrackFrame(State(), 0), c.frame);
    }
}

TEST_F(SkeletonBuiltinsTest, EventFramesOfAMissingEventAreMinusOneWithTheWarning) {
    RecordingConsoles consoles;
    // The event at 0.5 seconds falls on frame 30 at 60 frames per second.
    EXPECT_EQ(Elements(Call("skeleton_animation_get_event_frames", {Str("walk"), Str("step")}, m_self)),
              (std::vector<std::string>{"30"}));
    EXPECT_EQ(Elements(Call("skeleton_animation_get_event_frames", {Str("walk"), Str("hop")}, m_self)),
              (std::vector<std::string>{"-1"}));
    // Exactly one warning: the successful lookup before it must not have added another.
    EXPECT_EQ(consoles.Count("WARNING: Could not find event with name \"hop\" in animation \"walk\""), 1u);
    EXPECT_EQ(Elements(Call("skeleton_animation_get_event_frames", {Str("walk"), Str("step")}, m_plain)),
              (std::vector<std::string>{"-1"}));
}

TEST_F(SkeletonBuiltinsTest, BoundsGiveTheCountTheNameAndThePairs) {
    m_self->m_x = 100.0f;
    m_self->m_y = 50.0f;
    // The position was written straight into the instance, so the skeleton has to be brought up to
    // date before its bounds are read.
    SkeletonAnimation_SyncFromInstance(State(), m_self);
    EXPECT_EQ(Answer("skeleton_get_num_bounds", {}), 1.0);
    // The list is the point count, the attachment's name, then x and y for each point. With the
    // instance at (100, 50) the point (10, 0) lands on (110, 50), and (0, 10) on (100, 40),
    // because up in the skeleton is a smaller y in the room.
    EXPECT_EQ(Elements(Call("skeleton_get_bounds", {Real(0)}, m_self)),
              (std::vector<std::string>{"3", "tri", "100", "50", "110", "50", "100", "40"}));
    // There is one bounding box, so index 1 is past the end and gives a count of 0 and an empty
    // name, without an error.
    EXPECT_EQ(Elements(Call("skeleton_get_bounds", {Real(1)}, m_self)), (std::vector<std::string>{"0", ""}));
    // The order is smallest x, smallest y, largest x, largest y.
    EXPECT_EQ(Elements(Call("skeleton_get_minmax", {}, m_self)),
              (std::vector<std::string>{"100", "40", "110", "50"}));
    EXPECT_EQ(Elements(Call("skeleton_get_minmax", {}, m_plain)),
              (std::vector<std::string>{"0", "0", "0", "0"}));
}

TEST_F(SkeletonBuiltinsTest, AttachmentSetClearsWithMinusOneAndMakesASpritesAttachmentOnce) {
    const int32_t bitmap = m_sprites.AddBitmap("spr_hat");
    EXPECT_EQ(TakeText(Call("skeleton_attachment_get", {Str("body")}, m_self)), "sq");
    EXPECT_EQ(Answer("skeleton_attachment_set", {Str("body"), Real(-1)}), 1.0);
    EXPECT_EQ(TakeText(Call("skeleton_attachment_get", {Str("body")}, m_self)), "");
    // The first pass has to make an attachment for the sprite; the second must find it again, so
    // customCount stays at 1.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        EXPECT_EQ(Answer("skeleton_attachment_set", {Str("body"), Ref(REFTYPE_SPRITE, bitmap)}), 1.0);
        EXPECT_EQ(TakeText(Call("skeleton_attachment_get", {Str("body")}, m_self)), "spr_hat");
        EXPECT_EQ(State()->customCount, 1);
    }
    // A string picks an attachment of the skeleton's own by name, which also shows that the
    // sprite's attachment did not replace sq.
    EXPECT_EQ(Answer("skeleton_attachment_set", {Str("body"), Str("sq")}), 1.0);
    EXPECT_EQ(TakeText(Call("skeleton_attachment_get", {Str("body")}, m_self)), "sq");
    // Without a skeleton this builtin answers -1, where skeleton_animation_set answers 0.
    EXPECT_EQ(TakeReal(Call("skeleton_attachment_set", {Str("body"), Real(-1)}, m_plain)), -1.0);
}

TEST_F(SkeletonBuiltinsTest, TheGlobalTextureScaleTakesOnlyPositivePowersOfTwo) {
    // The scale is shared by the whole process, so the test first makes sure it starts from 1 and
    // puts that back at the end.
    ASSERT_EQ(Image_GetTextureGlobalScale(), 1);
    EXPECT_EQ(CaptureScriptError([] { TakeReal(Call("texture_global_scale", {Real(2)}, nullptr)); }),
              std::nullopt);
    EXPECT_EQ(Image_GetTextureGlobalScale(), 2);
    // 2.5 must be refused and not cut to 2. Since the scale is already 2, the value alone could
    // not show the difference; the error message does.
    for (const double bad : {0.0, 3.0, -4.0, 2.5}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(CaptureScriptError([bad] { TakeReal(Call("texture_global_scale", {Real(bad)}, nullptr)); }),
                  "texture global scale needs to be a positive power of 2 integer (i.e. 1, 2, 4, 8....)");
        EXPECT_EQ(Image_GetTextureGlobalScale(), 2);
    }
    Image_SetTextureGlobalScale(1);
}

TEST_F(SkeletonBuiltinsTest, TextureUvsOfAnythingButAKnownPageEntryAreTheWholeTexture) {
    // The same eight numbers are expected for each value below, as none of them leads to a
    // registered page entry.
    const std::vector<std::string> whole{"0", "0", "1", "1", "0", "0", "1", "1"};
    // A texture index, -1, and a number no page entry lives at (never read as an address).
    for (const double value : {5.0, -1.0, 0.0, 123456789.0, 4294967296.0}) {
        SCOPED_TRACE(value);
        EXPECT_EQ(Elements(Call("texture_get_uvs", {Real(value)}, nullptr)), whole);
    }
}

TEST_F(SkeletonBuiltinsTest, ScriptErrorsNameWhatWentWrong) {
    struct Case {
        const char* name;
        // The sprite indices are known only once the test runs, so each row holds a function that
        // builds its arguments from them. The lambdas capture nothing, which lets them convert to
        // this plain function pointer.
        std::vector<RValue> (*args)(int32_t skeleton, int32_t bitmap);
        bool asInstance;
        const char* message;
    };
    const int32_t bitmap = m_sprites.AddBitmap("spr_plain");
    // Each row is meant to fail at one particular check. The skeleton_skin_list row passes the
    // real skeleton sprite, so the sprite is accepted and the missing list 9999 is what gets
    // reported. The message expected from skeleton_slot_data starts with skeleton_slot_map;
    // scripts see that text, so it is compared as it stands.
    const Case cases[] = {
        {"skeleton_animation_get", [](int32_t, int32_t) { return std::vector<RValue>{}; }, false,
         "skeleton_animation_get() must be called in an instance context"},
        {"skeleton_animation_list",
         [](int32_t, int32_t b) {
             return std::vector<RValue>{Ref(REFTYPE_SPRITE, b), Real(0)};
         },
         true, "skeleton_animation_list: Sprite is not a Skeleton"},
        {"skeleton_slot_data",
         [](int32_t, int32_t b) {
             return std::vector<RValue>{Ref(REFTYPE_SPRITE, b), Real(0)};
         },
         true, "skeleton_slot_map: Sprite is not a Skeleton"},
        {"skeleton_skin_list",
         [](int32_t s, int32_t) {
             return std::vector<RValue>{Ref(REFTYPE_SPRITE, s), Real(9999)};
         },
         true, "Data structure with index does not exist."},
        {"skeleton_find_slot",
         [](int32_t, int32_t) {
             return std::vector<RValue>{Real(0), Real(0), Real(9999)};
         },
         true, "Data structure with index does not exist."},
        {"skeleton_skin_create",
         [](int32_t, int32_t) {
             return std::vector<RValue>{Str("mix"), Real(1)};
         },
         true, "skeleton_skin_create argument 2 incorrect type (number) expecting an Array"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A null instance stands for a call made outside any instance.
        CInstance* self = c.asInstance ? m_self : nullptr;
        const int32_t sprite = m_sprite;
        EXPECT_EQ(CaptureScriptError([&] {
                      RValue r = Call(c.name, c.args(sprite, bitmap), self);
                      RValue_Destroy(&r);
                  }),
                  c.message);
    }
    // The array itself is accepted here, and so is its first element; the number at index 1 is
    // what must be refused, and the message has to name that index.
    TestArray names;
    FillStrings(&names, {"default"});
    RValue value = names.Value();
    RValue* second = RValue_ArrayElementForWrite(&value, 1);
    ASSERT_NE(second, nullptr);
    RValue_SetReal(second, 4.0);
    EXPECT_EQ(CaptureScriptError([&] {
                  RValue r = Call("skeleton_skin_create", {Str("mix"), value}, m_self);
                  RValue_Destroy(&r);
              }),
              "skeleton_skin_create argument 2 [array element 1] incorrect type (number) expecting a String");
}

TEST_F(SkeletonBuiltinsTest, ConsoleLinesReportMissingInstancesAndSpritesUnfitForAttachments) {
    RecordingConsoles consoles;
    // No instance has the id 424242. The answer is -1 even for a draw that works, as the next test
    // shows, so the console line is what tells the failures apart. Its prefix,
    // skeleton_draw_instance, differs from the builtin's own name.
    EXPECT_EQ(TakeReal(Call("draw_skeleton_instance", {Real(424242), Str("walk"), Str("default"), Real(0)},
                            nullptr)),
              -1.0);
    EXPECT_EQ(consoles.Count("skeleton_draw_instance: could not find specified instance 424242\n"), 1u);
    EXPECT_EQ(TakeReal(Call("draw_skeleton_instance",
                            {Real(m_plain->m_id), Str("walk"), Str("default"), Real(0)}, nullptr)),
              -1.0);
    EXPECT_EQ(
        consoles.Count("skeleton_draw_instance: specified instance 100002 does not have skeleton data\n"),
        1u);
    const std::vector<RValue> args{
        Str("hat"), Ref(REFTYPE_SPRITE, m_sprite), Real(0), Real(0), Real(0), Real(1), Real(1), Real(0)};
    // The sprite given is the skeleton sprite itself, which is not a bitmap, so no attachment is
    // made from it.
    EXPECT_EQ(TakeReal(Call("skeleton_attachment_create", args, m_self)), -1.0);
    EXPECT_EQ(
        consoles.Count("ERROR: Sprite 'spr_skel' is not valid for use as an attachment (must be a bitmap)\n"),
        1u);
}

TEST_F(SkeletonBuiltinsTest, DrawSkeletonInstanceCalledWithItsRegisteredFourReadsNoFurther) {
    // Only four values exist; the seven the builtin reads beyond them take their defaults.
    EXPECT_EQ(TakeReal(Call("draw_skeleton_instance",
                            {Real(m_self->m_id), Str("walk"), Str("default"), Real(0)}, nullptr)),
              -1.0);
    // The draw leaves its animation set on the instance, so walk can be read back afterwards.
    EXPECT_EQ(TakeText(Call("skeleton_animation_get", {}, m_self)), "walk");
    // Optional arguments past the count take their defaults: a clear without reset or mix.
    EXPECT_EQ(Answer("skeleton_animation_clear", {Real(0)}), 0.0);
    // With the track cleared there is no animation to name, and the text is empty.
    EXPECT_EQ(TakeText(Call("skeleton_animation_get", {}, m_self)), "");
}

TEST_F(SkeletonBuiltinsTest, BlendModesAreSwitchedProcessWide) {
    // No instance is passed here, since the switch belongs to the process and not to a skeleton.
    // It is expected to be off at the start, and the test turns it off again at the end so that
    // other tests find it that way.
    EXPECT_EQ(TakeReal(Call("draw_get_enable_skeleton_blendmodes", {}, nullptr)), 0.0);
    EXPECT_EQ(TakeReal(Call("draw_enable_skeleton_blendmodes", {Bool(true)}, nullptr)), -1.0);
    EXPECT_TRUE(g_SkeletonBlendModesEnabled);
    EXPECT_EQ(TakeReal(Call("draw_get_enable_skeleton_blendmodes", {}, nullptr)), 1.0);
    TakeReal(Call("draw_enable_skeleton_blendmodes", {Bool(false)}, nullptr));
    EXPECT_FALSE(g_SkeletonBlendModesEnabled);
}

} // namespace
