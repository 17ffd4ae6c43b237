// The runner started as a user starts it, on a game with a valid skeleton sprite (two atlas pages, a
// two-second "walk") and an invalid one: only the invalid one is reported, and an instance of the
// valid one sees the animation's frames as its images and its Animation End after them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/GameImage.h"
#include "support/RunnerProcessFixture.h"
#include "support/SkeletonFixture.h"
#include "support/TempDir.h"
#include "support/TextChecks.h"

namespace skeleton_runner_test {

namespace {

class SkeletonRunnerTest : public RunnerProcessFixture {};

// hero.json's animations with "walk" stretched to two seconds.
std::string TwoSecondWalk() {
    std::string json = SkeletonFixtureText("hero.json");
    const std::string key = "{ \"time\": 1, \"value\": 30 }";
    const size_t at = json.find(key);
    EXPECT_NE(at, std::string::npos);
    if (at != std::string::npos) json.replace(at, key.size(), "{ \"time\": 2, \"value\": 30 }");
    return json;
}

// Create prints image_number; global.steps numbers the step running (the animation advances at the
// start of a step, before its Step event counts it); Animation End prints it and ends the game.
const char* const kGame = R"(
.project "skeleton runner"
.fps 30
.lastid 100001
.var steps global
.varcounts 1 0 0
.texture 4 4 file=@PNG
.texture 4 4 file=@PNG
.tpag 0 0 4 4 0 0 4 4 4 4 0
.tpag 0 0 4 4 0 0 4 4 4 4 1

.code Create
    push.i.e 1
    conv.i.v
    pop.v.v global.$steps$
    push.v self.$image_number$
    push.s "image_number {0}"
    conv.s.v
    call.i show_debug_message 2
    popz.v
    exit.i

.code Step
    push.v global.$steps$
    push.i.e 1
    conv.i.v
    add.v.v
    pop.v.v global.$steps$
    exit.i

.code AnimationEnd
    push.v global.$steps$
    push.s "animation end in step {0}"
    conv.s.v
    call.i show_debug_message 2
    popz.v
    call.i game_end 0
    popz.v
    exit.i

.sprite spr_hero 40 40 version=3 kind=2 speed=30 frames=0:1 skeleton=@GOOD pages=4:4,4:4
.sprite spr_broken 40 40 version=3 kind=2 speed=30 frames=0 skeleton=@BAD pages=4:4

.object obj_hero sprite=0
.event 0 0 Create
.event 3 0 Step
.event 7 7 AnimationEnd

.room rm_main width=320 height=240 speed=30
.instance 16 16 0 100001
.rooms 0
)";

TEST_F(SkeletonRunnerTest, ValidAndInvalidSkeletonsLoadAndAnInstanceAnimatesThroughItsWalk) {
    WriteWholeFile(m_root + "/hero.json", TwoSecondWalk());
    WriteWholeFile(m_root + "/hero.atlas", SkeletonFixtureText("hero.atlas"));
    WriteWholeFile(m_root + "/broken.json", "{ \"bones\": [ { \"name\": ");
    std::string source = kGame;
    const std::vector<std::pair<std::string, std::string>> files = {
        {"@PNG", SkeletonFixturePath("hero.png")},
        {"@GOOD", m_root + "/hero.json:" + m_root + "/hero.atlas"},
        {"@BAD", m_root + "/broken.json:" + m_root + "/hero.atlas"}};
    for (const auto& [mark, path] : files)
        for (size_t at; (at = source.find(mark)) != std::string::npos;) source.replace(at, mark.size(), path);
    const std::string game = m_root + "/skeleton.unx";
    WriteWholeFile(game, AssembledGameData(source));
    ChildRun r = RunChild(RunnerOptions({m_runner, "-game", game}, m_root, 120));
    EXPECT_FALSE(r.timedOut) << r.out << r.err;
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::string bangs(77, '!');
    EXPECT_EQ(CountOf(r.out, "Spine Error Detected: "), 1u) << r.out;
    EXPECT_EQ(CountOf(r.out, "Spine Error Detected: spr_broken - "), 1u) << r.out;
    EXPECT_EQ(CountOf(r.out, bangs + "\n"), 4u) << r.out;
    EXPECT_TRUE(InOrder(r.out, {bangs + "\n" + bangs + "\nSpine Error Detected: spr_broken", "image_number 60\n",
                                "animation end in step 60\n"}))
        << r.out;
}

} // namespace

} // namespace skeleton_runner_test
