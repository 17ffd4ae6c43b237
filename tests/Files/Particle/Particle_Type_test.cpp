// Particle types: the table and its slots, the defaults and what clearing keeps, the setters, and the
// start of a particle (its random draws in their order, sizes, subimages, global space) and its colour
// over life.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "Files/Base/Colour.h"
#include "Files/Base/Matrix.h"
#include "Files/Base/Random.h"
#include "Files/Particle/Particle_System.h"
#include "Files/Particle/Particle_Type.h"

namespace particle_type_test {

// Checks the particle type table and how a particle is born from a type. The table cases create,
// destroy or set types and compare the stored record with Defaults() after applying just the
// expected changes. The birth cases seed the generator, call Particle_Init on a local Particle and
// compare its fields with draws replayed in the same order, so the order of random calls is part
// of what is fixed here. The type table and the generator are shared state: the fixture empties
// the table around each test, and tests that look at draws seed the generator themselves.
class ParticleTypeTest : public ::testing::Test {
protected:
    void SetUp() override { ParticleTypes_Reset(); }
    void TearDown() override { ParticleTypes_Reset(); }
};

// Fields compared as a whole record, so that a default missed anywhere shows.
bool SameType(const ParticleType& a, const ParticleType& b) {
    // Bytes are compared rather than values, so padding counts too and 0.0f differs from -0.0f.
    // Both records therefore have to start from zeroed memory.
    return memcmp(&a, &b, sizeof a) == 0;
}

ParticleType Defaults() {
    ParticleType t;
    // Zeroing the whole record first settles the padding bytes and each field not named below, so
    // a field added to ParticleType is expected to default to zero unless it is listed here.
    memset(&t, 0, sizeof t);
    t.sprite = -1;
    t.animate = true;
    t.size_xmin = t.size_xmax = t.size_ymin = t.size_ymax = 1.0f;
    t.xscale = t.yscale = 1.0f;
    t.life_min = t.life_max = 100;
    // Gravity points down by default but has no effect, because its amount stays at the zero left
    // by memset.
    t.grav_dir = 270.0f;
    // Only the first three of the six parameters are white; the last three stay zero, which
    // matters when a test compares what clearing leaves behind.
    t.colour_params[0] = t.colour_params[1] = t.colour_params[2] = 0xFFFFFF;
    t.alpha1 = t.alpha2 = t.alpha3 = 1.0f;
    return t;
}

// The generator's state, to tell how many numbers a call drew.
std::vector<uint32_t> GeneratorState() {
    RandomState s;
    Random_SaveState(&s);
    std::vector<uint32_t> words(s.words, s.words + 16);
    // The index joins the sixteen words so that two snapshots are equal only when both the
    // contents and the position in them agree.
    words.push_back(uint32_t(s.index));
    return words;
}

TEST_F(ParticleTypeTest, ANewTypeIsAWhiteUnitShapeThatLivesAHundredStepsAndDoesNotMove) {
    const int32_t t = ParticleType_Create();
    // This has to stop the test on failure, because the next line dereferences what
    // ParticleType_Get returns, and that is null for an index that names no type.
    ASSERT_TRUE(ParticleType_Exists(t));
    const ParticleType& type = *ParticleType_Get(t);
    EXPECT_EQ(type.shape, 0);
    EXPECT_EQ(type.sprite, -1);
    EXPECT_EQ(type.colour_params[0], 0xFFFFFF);
    EXPECT_EQ(type.speed_min, 0.0f);
    EXPECT_EQ(type.speed_max, 0.0f);
    EXPECT_FALSE(type.additive);
    EXPECT_TRUE(SameType(type, Defaults()));
}

TEST_F(ParticleTypeTest, AFreedSlotIsTakenFirstAndCountsFollowTheTable) {
    for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(ParticleType_Create(), i);
    ParticleType_Destroy(3);
    EXPECT_FALSE(ParticleType_Exists(3));
    int32_t last = 0, slots = 0;
    // With slot 3 empty, the live types are 0, 1, 2 and 4: four of them, the last at index 4, in a
    // table that still has five slots.
    EXPECT_EQ(ParticleTypes_CountLive(&last, &slots), 4);
    EXPECT_EQ(last, 4);
    EXPECT_EQ(slots, 5);
    EXPECT_EQ(ParticleType_Create(), 3);
    // The hole at 3 has just been filled, so the table is full and has to grow to give index 5.
    EXPECT_EQ(ParticleType_Create(), 5);
    ParticleType_Destroy(5);
    ParticleType_Destroy(4);
    // Destroying the two highest slots moves the last live index back to 3, but the table does not
    // shrink: six slots remain, and ParticleType_Count reports slots rather than live types.
    EXPECT_EQ(ParticleTypes_CountLive(&last, &slots), 4);
    EXPECT_EQ(last, 3);
    EXPECT_EQ(slots, 6);
    EXPECT_EQ(ParticleType_Count(), 6);
    // Unlike destroying types one by one, a reset gives up the slots as well, so the last index
    // becomes -1 and numbering starts again at 0.
    ParticleTypes_Reset();
    EXPECT_EQ(ParticleTypes_CountLive(&last, &slots), 0);
    EXPECT_EQ(last, -1);
    EXPECT_EQ(slots, 0);
}

TEST_F(ParticleTypeTest, ClearingKeepsTheAdditiveFlagAndTheLastThreeColourParameters) {
    const int32_t t = ParticleType_Create();
    // Six different values make it visible which parameters survive the clear: 1, 2 and 3 must
    // turn white again while 4, 5 and 6 stay.
    const int32_t hsv[6] = {1, 2, 3, 4, 5, 6};
    ParticleType_SetColourHSV(t, hsv);
    ParticleType_SetBlend(t, true);
    ParticleType_SetSpeed(t, 1, 2, 3, 4);
    ParticleType_SetLife(t, 5, 6);
    ParticleType_SetSprite(t, 7, false, true, true);
    ParticleType_Clear(t);
    // Starting from the defaults also demands that the colour mode goes back to 0, although the
    // HSV setter had changed it, and that speed, life and sprite are undone.
    ParticleType expected = Defaults();
    expected.additive = true;
    expected.colour_params[3] = 4;
    expected.colour_params[4] = 5;
    expected.colour_params[5] = 6;
    EXPECT_TRUE(SameType(*ParticleType_Get(t), expected));
}

// Each setter writes exactly its fields, as given: backward ranges, negative counts and any type.
TEST_F(ParticleTypeTest, EachSetterWritesItsFieldsUncheckedAndNothingElse) {
    // Pairs a setter call with the change it should make to a default record. The call takes the
    // index as an argument so that the same setter can be run again on indices that name no type.
    struct Case {
        const char* what;
        std::function<void(int32_t)> set;
        std::function<void(ParticleType&)> expect;
    };
    // One backward pair, one equal pair and one pair of integer extremes: sorting, clamping or
    // masking on the way in would show as a difference.
    const int32_t ranges[6] = {300, -5, 7, 7, 0x7FFFFFFF, INT32_MIN};
    const Case cases[] = {
        {"shape drops the sprite",
         [](int32_t t) {
             // The sprite is set first so that there is something to drop. Its flags equal the
             // defaults, so the expected record differs from Defaults() in the shape alone and the
             // sprite must be back at -1.
             ParticleType_SetSprite(t, 4, true, false, false);
             ParticleType_SetShape(t, 99);
         },
         [](ParticleType& e) { e.shape = 99; }},
        {"sprite", [](int32_t t) { ParticleType_SetSprite(t, -7, false, true, true); },
         [](ParticleType& e) { e.sprite = -7, e.animate = false, e.stretch = true, e.random = true; }},
        {"subimage", [](int32_t t) { ParticleType_SetSubimage(t, -3); },
         [](ParticleType& e) { e.frame = -3; }},
        {"size on both axes", [](int32_t t) { ParticleType_SetSize(t, 3, 1, -0.5f, 2); },
         [](ParticleType& e) {
             e.size_xmin = e.size_ymin = 3, e.size_xmax = e.size_ymax = 1;
             e.size_xincr = e.size_yincr = -0.5f, e.size_xwiggle = e.size_ywiggle = 2;
         }},
        {"size x", [](int32_t t) { ParticleType_SetSizeX(t, 3, 1, -0.5f, 2); },
         [](ParticleType& e) { e.size_xmin = 3, e.size_xmax = 1, e.size_xincr = -0.5f, e.size_xwiggle = 2; }},
        {"size y", [](int32_t t) { ParticleType_SetSizeY(t, 3, 1, -0.5f, 2); },
         [](ParticleType& e) { e.size_ymin = 3, e.size_ymax = 1, e.size_yincr = -0.5f, e.size_ywiggle = 2; }},
        {"scale", [](int32_t t) { ParticleType_SetScale(t, -2, 0); },
         [](ParticleType& e) { e.xscale = -2, e.yscale = 0; }},
        {"life backwards", [](int32_t t) { ParticleType_SetLife(t, 30, -10); },
         [](ParticleType& e) { e.life_min = 30, e.life_max = -10; }},
        {"step", [](int32_t t) { ParticleType_SetStep(t, -10, 12345); },
         [](ParticleType& e) { e.step_number = -10, e.step_type = 12345; }},
        {"death", [](int32_t t) { ParticleType_SetDeath(t, 3, -1); },
         [](ParticleType& e) { e.death_number = 3, e.death_type = -1; }},
        {"speed", [](int32_t t) { ParticleType_SetSpeed(t, 5, 1, -1, 2); },
         [](ParticleType& e) { e.speed_min = 5, e.speed_max = 1, e.speed_incr = -1, e.speed_wiggle = 2; }},
        {"direction", [](int32_t t) { ParticleType_SetDirection(t, 400, -30, 1, 10); },
         [](ParticleType& e) { e.dir_min = 400, e.dir_max = -30, e.dir_incr = 1, e.dir_wiggle = 10; }},
        {"orientation", [](int32_t t) { ParticleType_SetOrientation(t, 1, 2, 3, 4, true); },
         [](ParticleType& e) {
             e.ang_min = 1, e.ang_max = 2, e.ang_incr = 3, e.ang_wiggle = 4, e.ang_relative = true;
         }},
        {"gravity", [](int32_t t) { ParticleType_SetGravity(t, 0.5f, 90); },
         [](ParticleType& e) { e.grav_amount = 0.5f, e.grav_dir = 90; }},
        {"colour1", [](int32_t t) { ParticleType_SetColour1(t, 0x123456); },
         [](ParticleType& e) { e.colour_mode = 0, e.colour_params[0] = 0x123456; }},
        {"colour2", [](int32_t t) { ParticleType_SetColour2(t, 1, 2); },
         [](ParticleType& e) { e.colour_mode = 1, e.colour_params[0] = 1, e.colour_params[1] = 2; }},
        {"colour3", [](int32_t t) { ParticleType_SetColour3(t, 1, 2, 3); },
         [](ParticleType& e) {
             e.colour_mode = 2, e.colour_params[0] = 1, e.colour_params[1] = 2, e.colour_params[2] = 3;
         }},
        {"colour rgb", [&ranges](int32_t t) { ParticleType_SetColourRGB(t, ranges); },
         [&ranges](ParticleType& e) {
             e.colour_mode = 3;
             for (int32_t k = 0; k < 6; ++k) e.colour_params[k] = ranges[k];
         }},
        {"colour hsv", [&ranges](int32_t t) { ParticleType_SetColourHSV(t, ranges); },
         [&ranges](ParticleType& e) {
             e.colour_mode = 4;
             for (int32_t k = 0; k < 6; ++k) e.colour_params[k] = ranges[k];
         }},
        {"colour mix", [](int32_t t) { ParticleType_SetColourMix(t, 5, 6); },
         [](ParticleType& e) { e.colour_mode = 5, e.colour_params[0] = 5, e.colour_params[1] = 6; }},
        {"alpha1", [](int32_t t) { ParticleType_SetAlpha1(t, 0.25f); },
         [](ParticleType& e) { e.alpha1 = e.alpha2 = e.alpha3 = 0.25f; }},
        {"alpha2 puts the middle halfway", [](int32_t t) { ParticleType_SetAlpha2(t, 1, 0); },
         [](ParticleType& e) { e.alpha1 = 1, e.alpha2 = 0.5f, e.alpha3 = 0; }},
        {"alpha3 out of range", [](int32_t t) { ParticleType_SetAlpha3(t, 2, -1, 0.5f); },
         [](ParticleType& e) { e.alpha1 = 2, e.alpha2 = -1, e.alpha3 = 0.5f; }},
        {"blend", [](int32_t t) { ParticleType_SetBlend(t, true); },
         [](ParticleType& e) { e.additive = true; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The types of earlier cases were destroyed, so from the second case on this reuses a
        // freed slot. The comparison below then also requires Create to write a complete set of
        // defaults over it.
        const int32_t t = ParticleType_Create();
        c.set(t);
        ParticleType expected = Defaults();
        c.expect(expected);
        EXPECT_TRUE(SameType(*ParticleType_Get(t), expected));
        // Indices that name no type change nothing and reach no memory.
        const int32_t empty = ParticleType_Create();
        // Destroying the second type leaves a hole inside the table, so the list below covers an
        // empty slot as well as negative indices and indices past the end.
        ParticleType_Destroy(empty);
        for (const int32_t bad : {INT32_MIN, -1, empty, ParticleType_Count(), INT32_MAX}) {
            c.set(bad);
            EXPECT_FALSE(ParticleType_Exists(bad));
            EXPECT_EQ(ParticleType_Get(bad), nullptr);
        }
        ParticleType_Clear(-1);
        ParticleType_Destroy(-1);
        // Comparing the live type a second time shows that none of the calls with bad indices
        // ended up writing to it.
        EXPECT_TRUE(SameType(*ParticleType_Get(t), expected));
        ParticleType_Destroy(t);
    }
}

// The draws replayed by hand: speed, direction, angle, life, the colour draws (red, green, blue),
// one size draw, the subimage and the seed, each from a range only when the range is not empty.
TEST_F(ParticleTypeTest, InitDrawsInItsOrderAndGivesTheGoldenFields) {
    const int32_t t = ParticleType_Create();
    ParticleType_SetSpeed(t, 2, 6, 0, 0);
    ParticleType_SetDirection(t, 10, 100, 0, 0);
    ParticleType_SetOrientation(t, -45, 45, 0, 0, false);
    ParticleType_SetLife(t, 20, 60);
    ParticleType_SetSize(t, 0.5f, 1.5f, 0, 0);
    // Red and blue have real ranges, while green is 50 to 50, so the replay below must skip a draw
    // between them.
    const int32_t rgb[6] = {10, 200, 50, 50, 0, 255};
    ParticleType_SetColourRGB(t, rgb);
    ParticleType_SetAlpha3(t, 0.75f, 0.5f, 0.25f);
    ParticleType_SetSprite(t, 2, true, false, true);

    Random_SetSeed(42);
    // The draw is narrowed to float before it is scaled, as the exact comparisons below depend on
    // the same rounding. The colour draws further down stay in double until they are truncated.
    const float speed = 2 + 4 * float(Random_Real(1));
    const float direction = 10 + 90 * float(Random_Real(1));
    const float angle = -45 + 90 * float(Random_Real(1));
    // The conversion drops the fraction: the golden life of 50 means 20 + 40 * r fell in 50 to 51,
    // so r was at least 0.75 and below 0.775.
    const int32_t life = int32_t(20 + 40 * float(Random_Real(1)));
    const int32_t red = int32_t(10 + 190 * Random_Real(1)) & 0xFF; // green's range is empty: no draw
    const int32_t blue = int32_t(0 + 255 * Random_Real(1)) & 0xFF;
    // The size range is 0.5 to 1.5, one unit wide, so the draw is used unscaled: the golden size
    // of about 1.2487 comes from a draw of about 0.7487.
    const float h = float(Random_Real(1));
    const int32_t subimage = int32_t(Random_Int(10000));
    const int32_t seed = int32_t(Random_Int(100000));
    const std::vector<uint32_t> after = GeneratorState();

    // Going back to the same seed makes Particle_Init start from the state the replay started
    // from; without it the two sequences could not be compared.
    Random_SetSeed(42);
    Particle p;
    memset(&p, 0, sizeof p);
    // System -1 names no system, so no matrix turns the direction and it can be compared with the
    // plain draw.
    Particle_Init(-1, t, &p, 12.5f, -3);
    // Comparing the state catches a draw that is added or lost after the last compared field,
    // which the field checks alone would miss.
    EXPECT_EQ(GeneratorState(), after) << "the same number of draws";
    EXPECT_TRUE(p.alive);
    EXPECT_EQ(p.type, t);
    EXPECT_EQ(p.x, 12.5f);
    EXPECT_EQ(p.xprevious, 12.5f);
    EXPECT_EQ(p.y, -3.0f);
    EXPECT_EQ(p.yprevious, -3.0f);
    EXPECT_EQ(p.speed, speed);
    EXPECT_EQ(p.direction, direction);
    EXPECT_EQ(p.angle, angle);
    EXPECT_EQ(p.life, life);
    EXPECT_EQ(p.age, 0);
    EXPECT_EQ(p.colour_mode, 3);
    // Red sits in the low byte and blue in the third: the golden 0xC63297 is blue 198, green 50
    // and red 151.
    EXPECT_EQ(p.colour, red | 50 << 8 | blue << 16);
    // At birth the alpha is the first of the three values; the other two come into play as the
    // particle ages.
    EXPECT_EQ(p.alpha, 0.75f);
    EXPECT_EQ(p.xsize, 0.5f + h);
    EXPECT_EQ(p.ysize, p.xsize);
    EXPECT_EQ(p.subimage, subimage);
    EXPECT_EQ(p.image, float(subimage));
    EXPECT_EQ(p.seed, seed);
    // The same values written out: a change of the generator or of the draw order shows here too.
    const struct {
        // The float values below are hexadecimal literals, which are exact, so these comparisons
        // allow no rounding difference at all.
        float speed, direction, angle;
        int32_t life, colour, seed;
        float xsize;
        int32_t subimage;
    } golden = {0x1.3d2d4ep+1f, 0x1.58aebp+5f, 0x1.529a2p+1f, 50, 0xC63297, 95352, 0x1.3fa8b4p+0f, 9900};
    EXPECT_EQ(p.speed, golden.speed);
    EXPECT_EQ(p.direction, golden.direction);
    EXPECT_EQ(p.angle, golden.angle);
    EXPECT_EQ(p.life, golden.life);
    EXPECT_EQ(p.colour, golden.colour);
    EXPECT_EQ(p.seed, golden.seed);
    EXPECT_EQ(p.xsize, golden.xsize);
    EXPECT_EQ(p.subimage, golden.subimage);
}

TEST_F(ParticleTypeTest, EmptyRangesDrawOnlyTheSizeAndTheSeed) {
    const int32_t t = ParticleType_Create();
    // A backward range counts as empty: the particle takes the minimum of 30 and no number is
    // drawn.
    ParticleType_SetLife(t, 30, 10);
    ParticleType_SetSpeed(t, 3, 3, 0, 0);
    Random_SetSeed(7);
    // The default size runs from 1 to 1, yet it still costs a draw, unlike the other ranges.
    // Making it conditional would shift the numbers that later draws receive.
    Random_Real(1);
    Random_Int(100000);
    const std::vector<uint32_t> after = GeneratorState();
    Random_SetSeed(7);
    Particle p{};
    Particle_Init(-1, t, &p, 0, 0);
    EXPECT_EQ(p.life, 30);
    EXPECT_EQ(p.speed, 3.0f);
    EXPECT_EQ(GeneratorState(), after);
    // A type that does not exist starts nothing and draws nothing.
    Particle untouched{};
    Particle_Init(-1, t + 1, &untouched, 5, 5);
    Particle_Init(-1, -1, &untouched, 5, 5);
    EXPECT_FALSE(untouched.alive);
    EXPECT_EQ(untouched.x, 0.0f);
    // The state is still the one left by the one valid start, so both rejected calls returned
    // before drawing anything.
    EXPECT_EQ(GeneratorState(), after);
}

TEST_F(ParticleTypeTest, OneSizeDrawKeepsTheAxesInProportion) {
    const int32_t t = ParticleType_Create();
    ParticleType_SetSize(t, 1, 2, 0, 0);
    Random_SetSeed(5);
    // Each bound starts at the opposite end of the range, so the first draw already pulls both
    // inwards.
    float lowest = 2, highest = 1;
    for (int32_t i = 0; i < 500; ++i) {
        Particle p{};
        Particle_Init(-1, t, &p, 0, 0);
        // Exact equality holds only because one draw serves both axes; two separate draws would
        // soon differ.
        ASSERT_EQ(p.xsize, p.ysize) << i;
        ASSERT_GE(p.xsize, 1.0f);
        ASSERT_LT(p.xsize, 2.0f);
        lowest = std::fmin(lowest, p.xsize);
        highest = std::fmax(highest, p.xsize);
    }
    // With 500 draws about 50 should land in the lowest tenth and as many in the highest, so these
    // bounds show that the range is really spread over.
    EXPECT_LT(lowest, 1.1f);
    EXPECT_GT(highest, 1.9f);
}

TEST_F(ParticleTypeTest, ARandomStartSubimageComesFromTenThousandWhateverTheFrame) {
    const int32_t t = ParticleType_Create();
    ParticleType_SetSprite(t, 0, true, false, true);
    // The fixed frame must neither limit nor shift the random start.
    ParticleType_SetSubimage(t, 3);
    Random_SetSeed(11);
    int32_t highest = 0;
    for (int32_t i = 0; i < 2000; ++i) {
        Particle p{};
        Particle_Init(-1, t, &p, 0, 0);
        ASSERT_GE(p.subimage, 0);
        ASSERT_LT(p.subimage, 10000);
        ASSERT_EQ(p.image, float(p.subimage));
        highest = std::max(highest, p.subimage);
    }
    // About one draw in ten lies above 9000, so 2000 draws reach it easily; a range cut down to a
    // sprite's frame count would not.
    EXPECT_GT(highest, 9000);
}

TEST_F(ParticleTypeTest, InGlobalSpaceTheDirectionTurnsWithTheSystemsMatrix) {
    const int32_t t = ParticleType_Create();
    // An empty range gives exactly 10 without a draw, so the two particles below can differ only
    // by the turn.
    ParticleType_SetDirection(t, 10, 10, 0, 0);
    const int32_t s = ParticleSystem_CreateForElement(-1, true, nullptr);
    float rotation[16];
    Matrix_BuildRotationZ(rotation, 30);
    ParticleSystem_SetMatrix(s, rotation);
    // The angle is read back from the matrix, so the test does not depend on which way
    // Matrix_BuildRotationZ turns. The check below accepts 30 degrees of either sign.
    const double turn = std::atan2(rotation[4], rotation[0]) * 57.295776;
    ASSERT_NEAR(std::fabs(turn), 30.0, 1e-3);

    Particle local{};
    Particle_Init(s, t, &local, 0, 0);
    EXPECT_EQ(local.direction, 10.0f);
    // The matrix was already set for the first particle, so it is this flag alone that makes the
    // turn count at birth.
    ParticleSystem_SetGlobalSpace(s, true);
    Particle global{};
    Particle_Init(s, t, &global, 0, 0);
    EXPECT_FLOAT_EQ(global.direction, float(10.0f + float(turn)));
}

TEST_F(ParticleTypeTest, ColoursFollowTheAgeInModesZeroToTwoAndKeepTheBirthDrawOtherwise) {
    const int32_t c1 = 0x000000, c2 = 0x0000FF, c3 = 0xFFFF00;
    Particle p{};
    // A life of 100 lets the ages below be read as percentages of the life.
    p.life = 100;
    p.colour_params[0] = c1;
    p.colour_params[1] = c2;
    p.colour_params[2] = c3;
    struct Case {
        int32_t mode, age, colour;
    };
    // Mode 2 gives each pair of colours half of the life, so age 25 is halfway from the first to
    // the second and age 75 halfway from the second to the third. Mode 1 spreads two colours over
    // the whole life, and ages past the end hold the last colour.
    const Case cases[] = {
        {2, 0, c1},   {2, 25, Colour_Merge(c1, c2, 0.5f)},
        {2, 50, c2},  {2, 75, Colour_Merge(c2, c3, 0.5f)},
        {2, 100, c3}, {2, 300, c3},
        {1, 0, c1},   {1, 50, Colour_Merge(c1, c2, 0.5f)},
        {1, 150, c2}, {0, 60, c1},
    };
    for (const Case& c : cases) {
        p.colour_mode = c.mode;
        p.age = c.age;
        // None of the expected colours is -1, so a mode that failed to write the colour would be
        // noticed.
        p.colour = -1;
        Particle_UpdateColour(&p);
        EXPECT_EQ(p.colour, c.colour) << "mode " << c.mode << " age " << c.age;
    }
    // Half of 255 is 127.5, which rounds up to 0x80; this pins the rounding that the table above
    // merely takes over from Colour_Merge.
    EXPECT_EQ(Colour_Merge(c1, c2, 0.5f), 0x000080);
    EXPECT_EQ(Colour_Merge(c2, c3, 0.5f), 0x808080);
    // These modes draw their colour at birth, so the update must leave it alone even though the
    // particle is partly aged and has other colours in its parameters.
    for (const int32_t mode : {3, 4, 5}) {
        p.colour_mode = mode;
        p.age = 40;
        p.colour = 0x123456;
        Particle_UpdateColour(&p);
        EXPECT_EQ(p.colour, 0x123456) << mode;
    }
}

TEST_F(ParticleTypeTest, BirthDrawsOfTheChannelModesStayInTheirRanges) {
    const int32_t t = ParticleType_Create();
    const int32_t rgb[6] = {20, 40, 100, 100, 250, 255};
    ParticleType_SetColourRGB(t, rgb);
    const int32_t mixType = ParticleType_Create();
    ParticleType_SetColourMix(mixType, 0x000000, 0x0000FF);
    const int32_t hsvType = ParticleType_Create();
    const int32_t grey[6] = {0, 255, 0, 0, 128, 128}; // no saturation: every hue is the same grey
    ParticleType_SetColourHSV(hsvType, grey);
    Random_SetSeed(3);
    for (int32_t i = 0; i < 300; ++i) {
        Particle p{};
        Particle_Init(-1, t, &p, 0, 0);
        const int32_t red = p.colour & 0xFF, green = p.colour >> 8 & 0xFF, blue = p.colour >> 16 & 0xFF;
        // The upper end is never reached because the fraction is dropped: for red, 20 + 20 * 0.99
        // is 39.8 and becomes 39.
        ASSERT_TRUE(red >= 20 && red < 40) << red;
        ASSERT_EQ(green, 100);
        ASSERT_TRUE(blue >= 250 && blue < 255) << blue;
        Particle mix{};
        Particle_Init(-1, mixType, &mix, 0, 0);
        // Both ends of the mix have zero green and blue, so any blend of them may vary only in the
        // low byte.
        ASSERT_EQ(mix.colour & 0xFFFF00, 0);
        Particle hsv{};
        Particle_Init(-1, hsvType, &hsv, 0, 0);
        ASSERT_EQ(hsv.colour, Colour_FromHSV(Colour_MakeHSV(0, 0, 128)));
    }
}

} // namespace particle_type_test
