// The particle builtins called through the family's registered entries: the family's order and
// shared spellings, handle checks and their exact errors, lenient and silent arguments, systems made
// on layers and from assets, emitter settings, the effect builtins, and what every builtin does when
// an error was ignored and the thing it names does not exist.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Particle.h"
#include "Files/Particle/Particle_Effects.h"
#include "Files/Particle/Particle_Emitter.h"
#include "Files/Particle/Particle_System.h"
#include "Files/Particle/Particle_Type.h"
#include "Files/Particle/Particle_Update.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_LayerOps.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Value/RValue.h"
#include "support/ErrorStateFixture.h"
#include "support/InstanceWorld.h"
#include "support/RecordingConsoles.h"
#include "support/RegisteredBuiltins.h"
#include "support/ScriptErrors.h"
#include "support/ValueMakers.h"

namespace function_particle_test {

// The frame time in microseconds that the fixture's replacement frameMicros reports. It lives at
// namespace scope so that a lambda without captures can read it, and SetUp zeroes it so a value
// set by one test does not reach the next.
int64_t s_frameMicros = 0;

// Each test gets its own world, an empty particle type table and a layer named "fx". Tests usually
// prepare state with the ParticleType_, ParticleSystem_ and ParticleEmitter_ functions, act
// through the builtins by name, then read the structures directly. A fault in one builtin
// therefore does not hide behind another builtin used to check it.
class ParticleBuiltinsTest : public ErrorStateFixture {
protected:
    void SetUp() override {
        ErrorStateFixture::SetUp();
        // The whole call table is saved before one member of it is replaced, so TearDown can put
        // it back in a single assignment and the other members keep working during the test.
        m_savedCalls = g_ParticleUpdateCalls;
        g_ParticleUpdateCalls.frameMicros = [] { return s_frameMicros; };
        s_frameMicros = 0;
        // The layer target is global state too: it is held at -1 during the test and put back
        // afterwards, so a target room set elsewhere cannot influence how layers are found here.
        m_savedTarget = g_LayerTargetRoom;
        g_LayerTargetRoom = -1;
        // Clearing the types makes numbering start at 0 again. The tests count on this: they
        // expect the first handle to be 0, and they spell out the table size in the error texts.
        ParticleTypes_Reset();
        // The tests name this layer in three ways, by the text "fx", by a layer reference holding
        // m_id and by m_id as a plain number, and compare its id with what the builtins report.
        m_fx = Layer_Create(&m_world.m_room, 20, "fx", LayerKind_Room);
    }
    void TearDown() override {
        // Members of the fixture are destroyed only after TearDown returns, so m_world's room
        // still exists while the types are reset and the saved globals are put back.
        CurrentRoom = &m_world.m_room;
        ParticleTypes_Reset();
        g_ParticleUpdateCalls = m_savedCalls;
        g_LayerTargetRoom = m_savedTarget;
        ErrorStateFixture::TearDown();
    }
    // Every builtin call in this fixture goes through here. The result is handed to the caller, so
    // the wrappers below first read what they need and then call RValue_Destroy on it.
    static RValue Call(const char* name, std::vector<RValue> args) {
        return CallRegistered(Particle_Functions_Register, "part_type_create", name, std::move(args));
    }
    // The index of a handle result of that type; -2 for any other result.
    static int32_t Handle(const char* name, std::vector<RValue> args, int32_t refType) {
        // Both the value kind and the reference type must match before the index is read. The
        // fallback is -2 because -1 is a real answer: it is the index a builtin gives when it
        // could not make the thing.
        RValue r = Call(name, std::move(args));
        const int32_t index =
            (r.kind & KIND_MASK) == VALUE_REF && RValue_RefType(&r) == refType ? RValue_RefIndex(&r) : -2;
        RValue_Destroy(&r);
        return index;
    }
    static double CallReal(const char* name, std::vector<RValue> args) {
        RValue r = Call(name, std::move(args));
        // A result that is not a real becomes -999, a number no test expects, so a bool or an
        // undefined fails the comparison instead of passing as 0 or 1. A builtin that answers with
        // a bool has to be checked through Call.
        const double d = (r.kind & KIND_MASK) == VALUE_REAL ? r.val : -999.0;
        RValue_Destroy(&r);
        return d;
    }
    static void Run(const char* name, std::vector<RValue> args) {
        RValue r = Call(name, std::move(args));
        RValue_Destroy(&r);
    }
    // The message the call raised, "" when none.
    static std::string ErrorOf(const char* name, std::vector<RValue> args) {
        // Run receives a copy of args, so the caller's list stays usable and a test can make the
        // same call again to look at its result.
        return CaptureScriptError([&] { Run(name, args); }).value_or("");
    }
    // These three build a typed reference from an index, whether or not anything exists at it.
    // Tests use them for destroyed, out of range and negative handles as well as for live ones.
    static RValue Type(int32_t i) { return Ref(REFTYPE_PARTICLE_TYPE, i); }
    static RValue System(int32_t i) { return Ref(REFTYPE_PARTICLE_SYSTEM_INSTANCE, i); }
    static RValue Emitter(int32_t i) { return Ref(REFTYPE_PARTICLE_EMITTER, i); }

    InstanceWorld m_world;
    CLayer* m_fx = nullptr;
    ParticleUpdateCalls m_savedCalls{};
    int32_t m_savedTarget = -1;
};

TEST_F(ParticleBuiltinsTest, TheFamilyHoldsItsNamesInOrderWithTheSpellingsSharingRoutines) {
    // RegisteredBuiltin is not told which family to register, so one call through CallRegistered
    // goes first to have the entries in place before they are looked up.
    Run("effect_clear", {});
    const BuiltinFunctionEntry* first = RegisteredBuiltin("part_type_create");
    const BuiltinFunctionEntry* last = RegisteredBuiltin("effect_clear");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(last, nullptr);
    // Subtracting the pointers works because the entries lie in one array. With the first name at
    // 0 and the last at kParticleBuiltinCount - 1, a builtin added or dropped between them shows
    // up here until the constant agrees.
    EXPECT_EQ(last - first, kParticleBuiltinCount - 1);
    const char* const pairs[][2] = {{"part_type_color_mix", "part_type_colour_mix"},
                                    {"part_type_color_rgb", "part_type_colour_rgb"},
                                    {"part_type_color_hsv", "part_type_colour_hsv"},
                                    {"part_type_color1", "part_type_colour1"},
                                    {"part_type_color2", "part_type_colour2"},
                                    {"part_type_color3", "part_type_colour3"},
                                    {"part_system_color", "part_system_colour"},
                                    {"part_particles_create_color", "part_particles_create_colour"}};
    for (const auto& pair : pairs) {
        SCOPED_TRACE(pair[0]);
        const BuiltinFunctionEntry* a = RegisteredBuiltin(pair[0]);
        const BuiltinFunctionEntry* b = RegisteredBuiltin(pair[1]);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        // Both spellings must run the same routine with the same argument count, yet each has an
        // entry of its own. A spelling that merely resolved to the other one's entry would fail
        // the last check.
        EXPECT_EQ(a->m_function, b->m_function);
        EXPECT_EQ(a->m_argCount, b->m_argCount);
        EXPECT_NE(a, b);
    }
}

TEST_F(ParticleBuiltinsTest, HandlesComeBackTyped) {
    EXPECT_EQ(Handle("part_type_create", {}, REFTYPE_PARTICLE_TYPE), 0);
    EXPECT_EQ(Handle("part_system_create", {}, REFTYPE_PARTICLE_SYSTEM_INSTANCE), 0);
    // Emitters are numbered within their system, starting at 0. The second call names the same
    // system by a plain number and gets emitter 1, which shows that Real(0) and System(0) reach
    // the same system.
    EXPECT_EQ(Handle("part_emitter_create", {System(0)}, REFTYPE_PARTICLE_EMITTER), 0);
    EXPECT_EQ(Handle("part_emitter_create", {Real(0)}, REFTYPE_PARTICLE_EMITTER), 1); // a plain number too
}

TEST_F(ParticleBuiltinsTest, TypeExistsIsQuietAboutAnythingThatIsNotAType) {
    // The first type gets index 0 and the second index 1. Destroying the second leaves an index
    // that was once valid, which is a different case from one that was never given out.
    const int32_t live = ParticleType_Create();
    const int32_t gone = ParticleType_Create();
    ParticleType_Destroy(gone);
    struct Case {
        const char* what;
        RValue arg;
        double expected;
    };
    // The system handle carries the same index 0 as the live type, so only its reference type can
    // make the answer 0. The plain number 0 has no type to contradict and is accepted as the live
    // type.
    const Case cases[] = {
        {"live", Type(live), 1},          {"destroyed", Type(gone), 0}, {"minus one", Real(-1), 0},
        {"undefined", Undefined(), 0},    {"far", Real(1e6), 0},        {"a system handle", System(live), 0},
        {"a plain number", Real(live), 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each argument is passed twice, once to see that no error is raised and once to read the
        // answer. That works because asking whether a type exists changes nothing.
        EXPECT_EQ(ErrorOf("part_type_exists", {c.arg}), "");
        EXPECT_EQ(CallReal("part_type_exists", {c.arg}), c.expected);
    }
}

TEST_F(ParticleBuiltinsTest, BadHandlesRaiseTheReferenceErrorNamingTheBuiltinAndArgument) {
    const int32_t t = ParticleType_Create();
    // Destroying a type does not shrink the table: two types were made, so the messages below say
    // "max is 2" although only one is live. A request for index 1 therefore fails because its slot
    // is empty, not because it is out of range.
    const int32_t gone = ParticleType_Create();
    ParticleType_Destroy(gone);
    const int32_t s = ParticleSystem_Create(-1, true);
    ParticleEmitter_Create(s);
    // The sprite limit in the message depends on how many sprites are loaded, so the expected text
    // is built from the current count instead of a fixed number.
    const std::string sprites = std::to_string(g_Sprites.count);
    struct Case {
        const char* name;
        std::vector<RValue> args;
        std::string message;
    };
    // Argument numbers in the messages count from 1. The systems and emitters report a limit of 1
    // because one of each was made, so Emitter(1) is the first index past the end. The last case
    // shows that part_type_step refuses a reference of the wrong type, even though it takes a
    // plain number for a missing type without complaint.
    const Case cases[] = {
        {"part_type_sprite",
         {Type(t), Real(-1), Bool(false), Bool(false), Bool(false)},
         "part_type_sprite argument 2 invalid reference to (sprite) - requested -1 max is " + sprites},
        {"part_type_shape",
         {Type(gone), Real(1)},
         "part_type_shape argument 1 invalid reference to (particle_type) - requested 1 max is 2"},
        {"part_type_life",
         {Type(5), Real(1), Real(2)},
         "part_type_life argument 1 invalid reference to (particle_type) - requested 5 max is 2"},
        {"part_system_depth",
         {System(3), Real(1)},
         "part_system_depth argument 1 invalid reference to (particle_system_instance) - requested 3 max is "
         "1"},
        {"part_emitter_clear",
         {System(s), Emitter(1)},
         "part_emitter_clear argument 2 invalid reference to (particle_emitter) - requested 1 max is 1"},
        {"part_particles_create",
         {System(s), Real(0), Real(0), Type(-1), Real(1)},
         "part_particles_create argument 4 invalid reference to (particle_type) - requested -1 max is 2"},
        {"part_system_create",
         {Ref(REFTYPE_PARTICLE_SYSTEM_RESOURCE, 9)},
         "part_system_create particle system resource 9 does not exist"},
        {"part_system_create_layer",
         {Str("nope")},
         "part_system_create_layer invalid argument 1 layer name (nope) does not exist"},
        {"part_system_create_layer",
         {Ref(REFTYPE_LAYER, 4444)},
         "part_system_create_layer invalid argument 1 layer ID (4444) does not exist"},
        {"part_system_create_layer",
         {Str("fx"), Bool(true), Real(9)},
         "part_system_create_layer particle system resource 9 does not exist"},
        {"part_system_layer",
         {System(s), Str("nope")},
         "part_system_layer invalid argument 2 layer name (nope) does not exist"},
        {"part_emitter_delay",
         {System(s), Emitter(0), Real(1), Real(1), Real(2)},
         "part_emitter_delay invalid argument 5 expecting a time source unit"},
        {"part_emitter_interval",
         {System(s), Emitter(0), Real(1), Real(1), Real(-1)},
         "part_emitter_interval invalid argument 5 expecting a time source unit"},
        {"effect_create_layer",
         {Str("nope"), Real(0), Real(0), Real(0), Real(0), Real(0)},
         "effect_create_layer invalid argument 1 layer name (nope) does not exist"},
        {"part_type_step",
         {Type(t), Real(1), Ref(REFTYPE_PARTICLE_SYSTEM_INSTANCE, 0)},
         "part_type_step argument 3 incorrect type (particle_system_instance) expecting a particle_type"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ErrorOf(c.name, c.args), c.message);
    }
    EXPECT_EQ(ParticleSystems_CountLive(nullptr, nullptr), 1); // none of them made a system
}

TEST_F(ParticleBuiltinsTest, LenientArgumentsRaiseNothingForMissingThings) {
    const int32_t t = ParticleType_Create();
    const int32_t s = ParticleSystem_Create(-1, true);
    struct Case {
        const char* name;
        std::vector<RValue> args;
    };
    // Two rules are covered: the step and death setters accept a type number that does not exist,
    // and the destroy and exists builtins treat a missing system or emitter as nothing to do. The
    // system in the emitter cases is missing once and present once, so both lookups are exercised.
    const Case cases[] = {
        {"part_type_step", {Type(t), Real(1), Real(-1)}},
        {"part_type_death", {Type(t), Real(2), Real(77)}},
        {"part_system_destroy", {System(42)}},
        {"part_emitter_destroy", {System(42), Emitter(9)}},
        {"part_emitter_destroy", {System(s), Emitter(9)}},
        {"part_emitter_exists", {System(s), Emitter(9)}},
        {"part_emitter_exists", {Undefined(), Undefined()}},
        {"part_system_exists", {Ref(REFTYPE_PARTICLE_TYPE, 0)}},
        {"particle_exists", {Real(3)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ErrorOf(c.name, c.args), "");
    }
    const ParticleType* type = ParticleType_Get(t);
    // The setters store the number as given and do not replace it: -1 stays -1, and 77 is kept
    // although type 0 is the only one there is.
    EXPECT_EQ(type->step_type, -1);
    EXPECT_EQ(type->step_number, 1);
    EXPECT_EQ(type->death_type, 77);
    EXPECT_EQ(CallReal("part_emitter_exists", {System(s), Emitter(9)}), 0.0);
    EXPECT_EQ(CallReal("part_system_exists", {System(s)}), 1.0);
    // This builtin answers with a bool, where the other exists builtins here give a real. CallReal
    // would turn it into -999, so the value is inspected directly.
    RValue exists = Call("particle_exists", {Real(3)});
    EXPECT_EQ(exists.kind & KIND_MASK, VALUE_BOOL);
    EXPECT_EQ(exists.val, 0.0);
}

TEST_F(ParticleBuiltinsTest, SystemsAreMadeOnLayersPersistentOrNot) {
    const int32_t plain = Handle("part_system_create", {}, REFTYPE_PARTICLE_SYSTEM_INSTANCE);
    ASSERT_TRUE(ParticleSystem_Exists(plain));
    // A system made without a layer argument outlives the room and sits on a layer at depth 0.
    // Systems made on a named layer do the opposite by default, as the cases below show.
    EXPECT_FALSE(ParticleSystem_Get(plain)->destroy_at_room_end);
    EXPECT_EQ(Layer_GetDepthByID(CurrentRoom, ParticleSystem_GetLayer(plain)), 0);
    EXPECT_EQ(ParticleSystem_Get(plain)->depth, 0.0f);

    struct Case {
        std::vector<RValue> args;
        bool destroyedWithRoom;
    };
    // The optional second argument says whether the system is persistent, and the flag stored is
    // its inverse. Leaving it out equals false, so the system goes with the room; only the two
    // cases passing true give destroy_at_room_end as false.
    const Case cases[] = {{{Str("fx")}, true},
                          {{Str("fx"), Bool(false)}, true},
                          {{Str("fx"), Bool(true)}, false},
                          {{Ref(REFTYPE_LAYER, m_fx->m_id), Bool(true)}, false},
                          {{Real(m_fx->m_id)}, true}};
    for (const Case& c : cases) {
        const int32_t s = Handle("part_system_create_layer", c.args, REFTYPE_PARTICLE_SYSTEM_INSTANCE);
        ASSERT_TRUE(ParticleSystem_Exists(s));
        EXPECT_EQ(ParticleSystem_Get(s)->destroy_at_room_end, c.destroyedWithRoom);
        EXPECT_EQ(ParticleSystem_GetLayer(s), m_fx->m_id);
        EXPECT_EQ(CallReal("part_system_get_layer", {System(s)}), double(m_fx->m_id));
    }
    // The two counts sit just outside what is allowed: part_system_create_layer cannot do without
    // its layer, and part_system_create takes no more than one argument.
    EXPECT_EQ(ErrorOf("part_system_create_layer", {}),
              "part_system_create_layer() - wrong number of arguments");
    EXPECT_EQ(ErrorOf("part_system_create", {Real(0), Real(0)}),
              "part_system_create() - wrong number of arguments");
}

TEST_F(ParticleBuiltinsTest, AfterAnIgnoredErrorNothingIsMadeOrTouchedAndHandlesAreMinusOne) {
    const int32_t t = ParticleType_Create();
    const int32_t s = ParticleSystem_Create(-1, true);
    ParticleEmitter_Create(s);
    // The stream is set to 1 so that a later change is visible. The failing calls below all ask
    // for 5, and if one of them reached this emitter its number would no longer be 1.
    ParticleEmitter_SetStream(s, 0, t, 1.0f);
    // Console output is recorded for the rest of the test. A builtin that carried on after its
    // ignored error and passed the bad index to the code below it would leave a report there.
    RecordingConsoles consoles;
    struct Case {
        const char* name;
        std::vector<RValue> args;
        int32_t handleType; // 0: no handle result
    };
    const Case cases[] = {
        {"part_system_create", {Real(9)}, REFTYPE_PARTICLE_SYSTEM_INSTANCE},
        {"part_system_create_layer", {Str("nope")}, REFTYPE_PARTICLE_SYSTEM_INSTANCE},
        {"part_system_create_layer", {Str("fx"), Bool(true), Real(9)}, REFTYPE_PARTICLE_SYSTEM_INSTANCE},
        {"part_emitter_create", {System(9)}, REFTYPE_PARTICLE_EMITTER},
        {"part_emitter_stream", {System(9), Emitter(0), Type(t), Real(5)}, 0},
        {"part_emitter_stream", {System(s), Emitter(3), Type(t), Real(5)}, 0},
        {"part_emitter_stream", {System(s), Emitter(0), Type(8), Real(5)}, 0},
        {"part_emitter_region",
         {System(9), Emitter(0), Real(0), Real(1), Real(0), Real(1), Real(0), Real(0)},
         0},
        {"part_emitter_burst", {System(9), Emitter(0), Type(t), Real(5)}, 0},
        {"part_emitter_delay", {System(9), Emitter(0), Real(1), Real(1), Real(0)}, 0},
        {"part_emitter_enable", {System(s), Emitter(5), Bool(false)}, 0},
        {"part_particles_create", {System(9), Real(0), Real(0), Type(t), Real(5)}, 0},
        {"part_particles_create_colour", {System(s), Real(0), Real(0), Type(8), Real(0), Real(5)}, 0},
        {"part_particles_burst", {System(9), Real(0), Real(0), Real(0)}, 0},
        {"part_system_layer", {System(s), Str("nope")}, 0},
        {"part_type_sprite", {Type(t), Real(-1), Bool(true), Bool(true), Bool(true)}, 0},
        {"effect_create_layer", {Str("nope"), Real(0), Real(0), Real(0), Real(0), Real(0)}, 0},
    };
    // Taken before the loop, because part_system_layer with an unknown layer name must leave the
    // system on the layer it already had.
    const int32_t layerBefore = ParticleSystem_GetLayer(s);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With errors suppressed the builtin continues after raising one, and that continuation is
        // what this test examines. The guard is made anew for each case, so Raised speaks for this
        // call only and not for an earlier one.
        ScopedSuppressErrors suppressed;
        RValue r = Call(c.name, c.args);
        EXPECT_TRUE(suppressed.Raised());
        if (c.handleType != 0) {
            // A failed creation still gives a reference of the right type with index -1, not an
            // undefined. Script code that stores the result can hand it on to other builtins,
            // which then see a typed handle to nothing.
            EXPECT_EQ(r.kind & KIND_MASK, VALUE_REF);
            EXPECT_EQ(RValue_RefType(&r), c.handleType);
            EXPECT_EQ(RValue_RefIndex(&r), -1);
        }
        RValue_Destroy(&r);
    }
    EXPECT_EQ(consoles.Text(), ""); // no worker reported a missing system
    EXPECT_EQ(ParticleSystems_CountLive(nullptr, nullptr), 1);
    const ParticleSystem* system = ParticleSystem_Get(s);
    ASSERT_EQ(system->emitters.size(), 1u);
    EXPECT_EQ(system->emitters[0]->number, 1.0f);
    // The case that disables emitter 5 must not fall back to emitter 0, the only one the system
    // has.
    EXPECT_TRUE(system->emitters[0]->enabled);
    EXPECT_EQ(ParticleSystem_CountParticles(s), 0);
    EXPECT_EQ(ParticleSystem_GetLayer(s), layerBefore);
    EXPECT_EQ(ParticleType_Get(t)->sprite, -1);
    EXPECT_EQ(ParticleEffects_BelowSystem(), -1); // no effect was made
}

TEST_F(ParticleBuiltinsTest, EmitterSettingsTakeWholeNumbersAndAnyUnitButStepsCountsSeconds) {
    const int32_t t = ParticleType_Create();
    const int32_t s = ParticleSystem_Create(-1, true);
    ParticleEmitter_Create(s);
    // Counts are cut toward zero: 2.9 becomes 2 and -2.9 becomes -2, where rounding down would
    // give -3. The sign has to survive because a negative number means a chance of one particle
    // instead of a count.
    Run("part_emitter_stream", {System(s), Emitter(0), Type(t), Real(2.9)});
    EXPECT_EQ(ParticleSystem_Get(s)->emitters[0]->number, 2.0f);
    Run("part_emitter_stream", {System(s), Emitter(0), Type(t), Real(-2.9)});
    EXPECT_EQ(ParticleSystem_Get(s)->emitters[0]->number, -2.0f);
    // The final stream is 3, so the count of 3 at the end stands for exactly one emission.
    Run("part_emitter_stream", {System(s), Emitter(0), Type(t), Real(3)});
    {
        // Unit 2 raises an error, but once that is ignored the value is stored and the delay is
        // set all the same. Lowest and highest delay are both 1, which leaves no randomness in
        // when the stream starts.
        ScopedSuppressErrors suppressed;
        Run("part_emitter_delay", {System(s), Emitter(0), Real(1), Real(1), Real(2)});
        EXPECT_TRUE(suppressed.Raised());
    }
    EXPECT_EQ(ParticleSystem_Get(s)->emitters[0]->delay_unit, 2);
    // Half a second a step: nothing after one step, the stream's first emission after two.
    s_frameMicros = 500000;
    // After this step 0.5 of the 1 second has passed, and after the next one 1.0. Had the unit
    // counted as steps, the delay of 1 would not have needed half a million microseconds twice to
    // run out.
    ParticleSystem_Update(s);
    EXPECT_EQ(ParticleSystem_CountParticles(s), 0);
    ParticleSystem_Update(s);
    EXPECT_EQ(ParticleSystem_CountParticles(s), 3);
}

TEST_F(ParticleBuiltinsTest, HugeRequestsAddNothingAndAllocateNothing) {
    const int32_t t = ParticleType_Create();
    const int32_t s = ParticleSystem_Create(-1, true);
    // The largest 32-bit count is turned down whole, not cut to some limit, so the system stays at
    // 0 particles.
    Run("part_particles_create", {System(s), Real(0), Real(0), Type(t), Real(INT32_MAX)});
    EXPECT_EQ(ParticleSystem_CountParticles(s), 0);
    Run("part_particles_create_colour", {System(s), Real(0), Real(0), Type(t), Real(0), Real(INT32_MAX)});
    EXPECT_EQ(ParticleSystem_CountParticles(s), 0);
    // The system was made without an emitter, so the one found here came from the create builtins.
    // Its small capacity shows that no room was reserved for the huge count before it was refused.
    ASSERT_EQ(ParticleSystem_Get(s)->emitters.size(), 1u);
    EXPECT_LT(ParticleSystem_Get(s)->emitters[0]->capacity, 1000);
    // An ordinary request afterwards still works, so the refusal left the emitter usable.
    Run("part_particles_create", {System(s), Real(0), Real(0), Type(t), Real(3)});
    EXPECT_EQ(ParticleSystem_CountParticles(s), 3);
    // A stream of -2^31: one particle in 2^31 - 1 per step at most.
    Run("part_emitter_stream", {System(s), Emitter(0), Type(t), Real(INT32_MIN)});
    // INT32_MIN is the edge case because its positive counterpart does not fit in 32 bits. The
    // bound of 7 is the 3 particles already there, at most 1 from this burst and at most 1 from
    // each of the 3 updates; the check is an upper bound because the outcome is random.
    Run("part_emitter_burst", {System(s), Emitter(0), Type(t), Real(INT32_MIN)});
    for (int k = 0; k < 3; ++k) ParticleSystem_Update(s);
    EXPECT_LE(ParticleSystem_CountParticles(s), 7);
    EXPECT_LT(ParticleSystem_Get(s)->emitters[0]->capacity, 1000);
}

TEST_F(ParticleBuiltinsTest, SettersReachTheirTypeAndSystem) {
    const int32_t t = ParticleType_Create();
    const int32_t s = ParticleSystem_Create(-1, true);
    // Neighbouring arguments differ throughout these calls, so a setter that shifts or swaps them
    // is caught. The checks pick telling positions: the sixth colour value, the fourth orientation
    // value, the middle alpha and the second size.
    Run("part_type_colour_rgb", {Type(t), Real(1), Real(2), Real(3), Real(4), Real(5), Real(6)});
    Run("part_type_orientation", {Type(t), Real(1), Real(2), Real(3), Real(4), Bool(true)});
    Run("part_type_alpha3", {Type(t), Real(0.25), Real(0.5), Real(0.75)});
    Run("part_type_size_y", {Type(t), Real(1), Real(2), Real(3), Real(4)});
    Run("part_system_colour", {System(s), Real(0x123456), Real(0.5)});
    Run("part_system_automatic_draw", {System(s), Bool(false)});
    Run("part_system_draw_order", {System(s), Bool(false)});
    const ParticleType* type = ParticleType_Get(t);
    EXPECT_EQ(type->colour_mode, ParticleColour_RGB);
    EXPECT_EQ(type->colour_params[5], 6);
    EXPECT_FLOAT_EQ(type->ang_wiggle, 4.0f);
    EXPECT_TRUE(type->ang_relative);
    EXPECT_FLOAT_EQ(type->alpha2, 0.5f);
    EXPECT_FLOAT_EQ(type->size_ymax, 2.0f);
    EXPECT_FLOAT_EQ(type->size_xmax, 1.0f); // the x axis keeps its default
    const ParticleSystem* system = ParticleSystem_Get(s);
    EXPECT_EQ(system->colour, 0x123456);
    EXPECT_FLOAT_EQ(system->alpha, 0.5f);
    EXPECT_FALSE(system->automatic_draw);
    EXPECT_FALSE(system->oldtonew);
}

TEST_F(ParticleBuiltinsTest, InfoOfASystemHandleOrAMissingOne) {
    const int32_t s = ParticleSystem_Create(-1, true);
    ParticleEmitter_Create(s);
    // Both names are given the handle of a system instance and both must answer with an object.
    for (const char* name : {"particle_get_info", "part_system_get_info"}) {
        SCOPED_TRACE(name);
        RValue info = Call(name, {System(s)});
        ASSERT_EQ(info.kind & KIND_MASK, VALUE_OBJECT);
        RValue_Destroy(&info);
    }
    // Missing things give undefined, both for a particle system resource and for an instance. The
    // instance index is s + 3, well past the single system made here.
    RValue none = Call("particle_get_info", {Ref(REFTYPE_PARTICLE_SYSTEM_RESOURCE, 4)});
    EXPECT_EQ(none.kind & KIND_MASK, VALUE_UNDEFINED);
    RValue gone = Call("particle_get_info", {System(s + 3)});
    EXPECT_EQ(gone.kind & KIND_MASK, VALUE_UNDEFINED);
}

TEST_F(ParticleBuiltinsTest, EffectBuiltinsPickTheirSystems) {
    Run("effect_create_below", {Real(ParticleEffect_Ring), Real(10), Real(10), Real(0), Real(0xFF)});
    Run("effect_create_above", {Real(ParticleEffect_Firework), Real(10), Real(10), Real(0), Real(0xFF)});
    // The two effects use different systems: the ring adds 1 particle to the lower one and the
    // firework 75 to the upper one, so an effect sent to the wrong side changes both counts.
    EXPECT_EQ(ParticleSystem_CountParticles(ParticleEffects_BelowSystem()), 1);
    EXPECT_EQ(ParticleSystem_CountParticles(ParticleEffects_AboveSystem()), 75);
    Run("effect_create_layer", {Str("fx"), Real(ParticleEffect_Star), Real(1), Real(2), Real(0), Real(0xFF)});
    EXPECT_EQ(ParticleSystem_CountParticles(m_fx->m_effectSystem), 1);
    // Checked beforehand so that the layer found at depth 333 afterwards is known to have been
    // made by effect_create_depth.
    EXPECT_EQ(Layer_FindAtDepth(CurrentRoom, 333, true), nullptr);
    Run("effect_create_depth",
        {Real(333), Real(ParticleEffect_Cloud), Real(1), Real(2), Real(0), Real(0xFF)});
    CLayer* deep = Layer_FindAtDepth(CurrentRoom, 333, true);
    ASSERT_NE(deep, nullptr);
    EXPECT_EQ(ParticleSystem_CountParticles(deep->m_effectSystem), 1);
    Run("effect_create_depth",
        {Real(333), Real(ParticleEffect_Cloud), Real(1), Real(2), Real(0), Real(0xFF)});
    EXPECT_EQ(ParticleSystem_CountParticles(deep->m_effectSystem), 2); // the same layer and system
    Run("effect_clear", {});
    EXPECT_EQ(ParticleSystem_CountParticles(ParticleEffects_BelowSystem()), 0);
    EXPECT_EQ(ParticleSystem_CountParticles(ParticleEffects_AboveSystem()), 0);
    // effect_clear empties the two shared systems only. The star on the "fx" layer belongs to that
    // layer's own effect system and stays.
    EXPECT_EQ(ParticleSystem_CountParticles(m_fx->m_effectSystem), 1);
    // A missing layer raises both errors when the first is ignored.
    std::vector<std::string> messages;
    {
        ScopedSuppressErrors suppressed;
        Run("effect_create_layer", {Real(9999), Real(0), Real(0), Real(0), Real(0), Real(0)});
        EXPECT_TRUE(suppressed.Raised());
    }
    // The layer is given as a plain number, so the message speaks of a layer ID; a text argument
    // gets the layer name wording instead.
    EXPECT_EQ(ErrorOf("effect_create_layer", {Real(9999), Real(0), Real(0), Real(0), Real(0), Real(0)}),
              "effect_create_layer invalid argument 1 layer ID (9999) does not exist");
}

} // namespace function_particle_test
