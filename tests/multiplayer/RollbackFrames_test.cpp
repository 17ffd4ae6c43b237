// A game's frames saved and loaded: a managed mover fires managed bullets every third frame, each
// bullet flies ten frames and destroys itself, and the mover prints its step count, position, the
// number of bullets and the sum of their positions at the end of every frame. The frame after 30 is
// saved; after frame 40 it is loaded, and the next ten frames print exactly what frames 31 to 40
// printed: bullets made since are gone, bullets destroyed since are back, and everything moves on
// from the saved positions.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "Files/Base/Console.h"
#include "multiplayer/RollbackState.h"
#include "multiplayer/Rollback_Glue.h"
#include "support/AssembledGameFixture.h"
#include "support/GameAssembly.h"

namespace rollback_frames_test {

using gameasm::AddTo;
using gameasm::Call;
using gameasm::CallWith;
using gameasm::Code;
using gameasm::Discard;
using gameasm::Push;
using gameasm::Store;

std::string Game() {
    const std::string moverCreate = Store(Push("0"), "self.$n$") + Store(Push("0"), "self.$t$");
    // Every third step a bullet leaves from where the mover stands.
    const std::string moverStep =
        AddTo("self.$x$", "2") + AddTo("self.$n$", "1") + AddTo("self.$t$", "1") + Push("self.$t$") +
        Push("3") + " set.v.v eq\n bf nofire\n" + Store(Push("0"), "self.$t$") +
        Discard(
            CallWith("instance_create_depth", {Push("self.$x$"), Push("self.$y$"), Push("0"), Push("1")})) +
        "nofire:\n";
    // The sum of the bullets' positions, then one line for the frame.
    const std::string moverEndStep =
        Store(Push("0"), "self.$sum$") + " push.i 1\n pushenv summed\nsum:\n" +
        Store(Push("other.$sum$") + Push("self.$x$") + " add.v.v\n", "other.$sum$") +
        "summed:\n popenv sum\n" +
        Discard(
            CallWith("show_debug_message", {Push("'F {0} {1} {2} {3}"), Push("self.$n$"), Push("self.$x$"),
                                            Call("instance_number", {"1"}), Push("self.$sum$")}));
    const std::string bulletCreate = Store(Push("0"), "self.$age$");
    const std::string bulletStep = AddTo("self.$x$", "5") + AddTo("self.$age$", "1") + Push("self.$age$") +
                                   Push("10") + " set.v.v eq\n bf flying\n" +
                                   Discard(Call("instance_destroy")) + "flying:\n";
    return ".project \"rollback_frames\"\n" + Code("MoverCreate", moverCreate) +
           Code("MoverStep", moverStep) + Code("MoverEndStep", moverEndStep) +
           Code("BulletCreate", bulletCreate) + Code("BulletStep", bulletStep) +
           ".object obj_mover managed\n.event 0 0 MoverCreate\n.event 3 0 MoverStep\n.event 3 2 "
           "MoverEndStep\n"
           ".object obj_bullet managed\n.event 0 0 BulletCreate\n.event 3 0 BulletStep\n"
           ".room rm_main width=640 height=480\n.instance 0 16 0 100001\n.rooms 0\n";
}

// The lines the frames printed, in order.
std::vector<std::string> FrameLines(const std::string& output) {
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("F ", 0) == 0) lines.push_back(line);
    return lines;
}

class RollbackFramesTest : public AssembledGameFixture {};

TEST_F(RollbackFramesTest, LoadingFrameThirtyReplaysFramesThirtyOneToForty) {
    std::vector<uint8_t> state, ids;
    bool saved = false, loaded = false;
    m_betweenFrames = [&](int32_t frame) {
        if (frame == 30) {
            uint8_t *s = nullptr, *i = nullptr;
            int32_t size = 0, idSize = 0;
            saved = SaveState(&s, &size, &i, &idSize);
            if (saved) {
                state.assign(s, s + size);
                ids.assign(i, i + idSize);
            }
            RollbackState_FreeBuffer(s);
            RollbackState_FreeBuffer(i);
        } else if (frame == 40) {
            loaded = LoadState(state.data(), int32_t(state.size()), ids.data(), int32_t(ids.size()));
        }
    };
    ASSERT_EQ(RunGame(Game(), 50), 0) << m_output;
    ASSERT_TRUE(saved);
    ASSERT_TRUE(loaded);
    const std::vector<std::string> lines = FrameLines(m_output);
    ASSERT_EQ(lines.size(), 50u) << m_output;
    // The game did what it says: bullets come and go around the saved frame.
    // Step 30 at x 60 with bullets in flight (one made every third step, each flying ten).
    std::istringstream frame30(lines[29]);
    std::string mark;
    double step = 0, x = 0, bullets = 0, sum = 0;
    frame30 >> mark >> step >> x >> bullets >> sum;
    EXPECT_EQ(step, 30);
    EXPECT_EQ(x, 60);
    EXPECT_GE(bullets, 3);
    EXPECT_GT(sum, 0);
    const std::vector<std::string> original(lines.begin() + 30, lines.begin() + 40);
    const std::vector<std::string> replayed(lines.begin() + 40, lines.end());
    EXPECT_EQ(replayed, original) << m_output;
    EXPECT_NE(lines[30], lines[35]);
}

} // namespace rollback_frames_test
