// The rollback inputs: definitions parsed into the sorted layout, the default keys, the local devices
// packed into a record and read back as rollback_get_input's struct, and the mock definitions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Files/Code/Array.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/RValue.h"
#include "Files/IO/Gamepad_Class.h"
#include "Files/IO/IO_Input.h"
#include "Files/IO/IO_Mouse.h"
#include "Files/Instance/JS_Object.h"
#include "Files/Instance/QxObjectBase.h"
#include "multiplayer/RollbackInput.h"
#include "multiplayer/Rollback_Glue.h"
#include "RollbackStateFixture.h"
#include "support/RecordingConsoles.h"
#include "support/ScriptErrors.h"
#include "support/ValueMakers.h"

namespace rollback_input_test {

// Takes input definitions through the whole path a frame uses: a struct is parsed into the layout,
// device state is packed into a bit record, the record is handed out to the players, and a
// player's struct is read back. The steps meet only in g_RollbackGlue, so a definition has to come
// first and its buffers must be allocated before a frame is gathered or applied. That glue, the
// key states, the mouse devices and the pad slots are global, so the fixture clears what its tests
// touch before or after each one.
class RollbackInputTest : public rollback_state_fixture::RollbackStateTest {
protected:
    void SetUp() override {
        RollbackStateTest::SetUp();
        ResetInputs();
        IO_ClearKey(32);
    }
    void TearDown() override {
        ResetInputs();
        IO_ClearKey(32);
        g_IOMouseDevices[0].windowX = 0;
        Gamepad_SetSlotCount(0);
        RollbackStateTest::TearDown();
    }
    // Releasing alone is not enough: it keeps the definitions and the combined buffer's length, as
    // the last test checks. The layout, the record size and the buffers are therefore emptied by
    // hand, or one test's definition would still be there in the next.
    static void ResetInputs() {
        RollbackInput_Release();
        g_RollbackGlue.definitions.clear();
        g_RollbackGlue.inputSize = 0;
        g_RollbackGlue.localInput.Resize(0);
        g_RollbackGlue.combinedCurrent.Resize(0);
        g_RollbackGlue.combinedPrevious.Resize(0);
    }

    // A struct holding the members in order.
    static QxObjectBase* Holder(std::vector<std::pair<const char*, RValue>> members) {
        QxObjectBase* object = Struct();
        for (auto& [name, value] : members) Set(object, name, value);
        return object;
    }
    // Flattens the definitions in stored order, so one comparison checks labels, codes and sorting
    // together.
    static std::vector<std::pair<std::string, int32_t>> Layout() {
        std::vector<std::pair<std::string, int32_t>> layout;
        for (const RollbackInputDefinition& d : g_RollbackGlue.definitions)
            layout.emplace_back(d.label, d.code);
        return layout;
    }
    // One simulated frame of player 0: this machine's record goes in as the session would deliver it.
    static QxObjectBase* Frame() {
        const uint8_t* local = RollbackInput_GatherLocal();
        // Copies one record of inputSize bytes to the front of the combined buffer, which is
        // player 0's place. The buffers must already be allocated for the current definition.
        memcpy(g_RollbackGlue.combinedCurrent.Data(), local, size_t(g_RollbackGlue.inputSize));
        // Has to run between the copy and the read: the players' inputs are taken from the
        // combined record here.
        RollbackInput_Distribute();
        return Rollback_ApplyInputs(0, false);
    }
    // A missing member fails the test without ending it, so -999 is returned in place of a null
    // dereference; no expected value equals it.
    static double Member(QxObjectBase* object, const char* name) {
        const RValue* v = object->FindSlot(Code_Variable_FindOrAdd(name));
        EXPECT_NE(v, nullptr) << name;
        return v != nullptr ? v->val : -999.0;
    }
};

TEST_F(RollbackInputTest, ADefinitionBecomesTheLayoutSortedByCode) {
    RollbackInput_Define(Holder({{"fire", ArrayOf({Real(32), Real(1)})}, {"left", Real(37)}}));
    const std::vector<std::pair<std::string, int32_t>> expected = {{"fire", 1}, {"fire", 32}, {"left", 37}};
    EXPECT_EQ(Layout(), expected);
    // Three keys of one bit each round up to a single byte: (3 + 7) / 8 = 1.
    EXPECT_EQ(g_RollbackGlue.inputSize, 1);
    // The members are pushed in the struct's own order, which follows when their names were first
    // seen in the process: each key is pushed once, and the sizes count 1, 2, 3 in whatever order.
    const std::string& log = m_consoles.Text();
    for (const char* line : {"Pushing 'fire' with keycode '32' to input definition, size ",
                             "Pushing 'fire' with keycode '1' to input definition, size ",
                             "Pushing 'left' with keycode '37' to input definition, size "})
        EXPECT_NE(log.find(line), std::string::npos) << line << log;
    for (const char* size : {"size 1 bits.\n", "size 2 bits.\n", "size 3 bits.\n"})
        EXPECT_NE(log.find(size), std::string::npos) << size << log;
}

TEST_F(RollbackInputTest, HoldingSpaceIsPressedOnTheFirstFrameAndReleasedWhenLetGo) {
    RollbackInput_Define(Holder({{"fire", ArrayOf({Real(32), Real(1)})}, {"left", Real(37)}}));
    RollbackInput_AllocateBuffers(1);
    struct Step {
        bool held;
        double fire, pressed, released;
    } steps[] = {{true, 1, 1, 0}, {true, 1, 0, 0}, {false, 0, 0, 1}, {false, 0, 0, 0}};
    // Pressed and released come from comparing a frame with the one before. Held, held, up, up
    // gives pressed 1, 0, 0, 0 and released 0, 0, 1, 0.
    for (const Step& s : steps) {
        if (s.held) {
            // Only the first flag is set, yet the first frame must report fire_pressed, so the
            // edge cannot come from the other flags.
            IO_SetCurrentKeyState(32, true, false, false);
        } else {
            IO_ClearKey(32);
        }
        QxObjectBase* inputs = Frame();
        EXPECT_EQ(Member(inputs, "fire"), s.fire);
        EXPECT_EQ(Member(inputs, "fire_pressed"), s.pressed);
        EXPECT_EQ(Member(inputs, "fire_released"), s.released);
        EXPECT_EQ(Member(inputs, "left"), 0.0);
    }
}

TEST_F(RollbackInputTest, DefinitionErrorsAreRaisedAndParsingGoesOn) {
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, RValue>> members;
        const char* message;
        int32_t entries;
    };
    std::vector<Case> cases;
    // The second use of the code raises the error but is still stored, hence two entries.
    cases.push_back({"a code under two labels",
                     {{"jump", Real(32)}, {"fire", Real(32)}},
                     "Input definition contains constant 32 twice which is not allowed.",
                     2});
    cases.push_back({"a text label",
                     {{"name", Str("x")}, {"fire", Real(32)}},
                     "Input definition with label name is not a real value or array of reals.",
                     1});
    // Only the text element is dropped; the codes on both sides of it, 32 and 1, stay.
    cases.push_back({"a text element",
                     {{"fire", ArrayOf({Real(32), Str("y"), Real(1)})}},
                     "Input definition with label fire is not a real value or array of reals.",
                     2});
    cases.push_back({"no variables", {}, "Empty input definition.", 0});
    for (Case& c : cases) {
        ResetInputs();
        QxObjectBase* holder = Holder(std::move(c.members));
        // Each case is parsed twice: this run catches the message, and the one with errors
        // suppressed shows what parsing keeps once it goes on past the error.
        const auto error = CaptureScriptError([&] { RollbackInput_Define(holder); });
        ASSERT_TRUE(error.has_value()) << c.what;
        EXPECT_NE(error->find(c.message), std::string::npos) << c.what << ": " << *error;
        // Empties the layout again so that entries left by the first run are not counted in the
        // second.
        ResetInputs();
        {
            ScopedSuppressErrors quiet;
            RollbackInput_Define(holder);
        }
        EXPECT_EQ(int32_t(g_RollbackGlue.definitions.size()), c.entries) << c.what;
    }
    // The repeated code is counted twice in the record's size.
    EXPECT_NE(m_consoles.Text().find("to input definition, size 2 bits.\n"), std::string::npos);
}

TEST_F(RollbackInputTest, TheDefaultKeysTakeBitsZeroToElevenInCodeOrder) {
    RollbackInput_SetDefaultKeys();
    const std::vector<std::pair<std::string, int32_t>> expected = {
        {"space", 32}, {"left", 37}, {"up", 38}, {"right", 39}, {"down", 40}, {"a", 65},
        {"c", 67},     {"d", 68},    {"s", 83},  {"w", 87},     {"x", 88},    {"z", 90}};
    EXPECT_EQ(Layout(), expected);
    // Twelve one-bit keys need (12 + 7) / 8 = 2 bytes.
    EXPECT_EQ(g_RollbackGlue.inputSize, 2);
    // A definition that exists stays.
    RollbackInput_Define(Holder({{"fire", Real(1)}}));
    RollbackInput_SetDefaultKeys();
    // One entry also shows that defining replaced the twelve defaults; appending would have left
    // thirteen.
    EXPECT_EQ(g_RollbackGlue.definitions.size(), 1u);
}

TEST_F(RollbackInputTest, PadAxesAndTriggersEncodeAndReadBack) {
    RollbackInput_Define(
        Holder({{"lx", Real(32785)}, {"ly", Real(32786)}, {"rx", Real(32787)}, {"lt", Real(32775)}}));
    // Three axes of 9 bits and a trigger of 8 make 35 bits, which round up to 5 bytes.
    EXPECT_EQ(g_RollbackGlue.inputSize, (9 * 3 + 8 + 7) / 8);
    RollbackInput_AllocateBuffers(1);
    // Without a pad slot the bits stay 0: an axis reads -1 and a trigger 0.
    QxObjectBase* none = Frame();
    EXPECT_EQ(Member(none, "lx"), -1.0);
    EXPECT_EQ(Member(none, "lt"), 0.0);

    Gamepad_SetSlotCount(1);
    auto* pad = new GamepadDevice(16, 4);
    Gamepad_SetDevice(0, pad);
    // Only index 6 is pressed, the button that lt reads; the elements not listed are zero.
    const float buttons[16] = {0, 0, 0, 0, 0, 0, 1.0f};
    const float axes[4] = {1.0f, -1.0f, 0.0f, 0.0f};
    pad->Update(buttons, axes, nullptr);
    QxObjectBase* read = Frame();
    EXPECT_EQ(Member(read, "lx"), 1.0);
    EXPECT_EQ(Member(read, "ly"), -1.0);
    // A centred axis must come back as exactly 0. It differs from an axis with no pad, whose zero
    // bits read as -1.
    EXPECT_EQ(Member(read, "rx"), 0.0);
    EXPECT_EQ(Member(read, "lt"), 1.0);
}

TEST_F(RollbackInputTest, MouseCoordinatesKeepTheirWidthAndSign) {
    RollbackInput_Define(Holder({{"wx", Real(40962)}, {"rx", Real(40960)}}));
    RollbackInput_AllocateBuffers(1);
    // One more than 14 bits can hold is 16384, so 16500 wraps to 16500 - 16384 = 116.
    g_IOMouseDevices[0].windowX = 16500;
    QxObjectBase* read = Frame();
    EXPECT_EQ(Member(read, "wx"), 116.0); // the low 14 bits of 16500

    // A room coordinate is read back as a signed 32-bit value: -37 written at its place reads -37.
    g_RollbackGlue.localInput.Zero();
    // Position 0 is rx although wx is listed first, because 40960 sorts before 40962. The record
    // is written by hand and not through Frame, which would gather it from the devices again.
    RollbackInput_WriteBits(uint32_t(-37), 32, 0);
    memcpy(g_RollbackGlue.combinedCurrent.Data(), g_RollbackGlue.localInput.Data(),
           size_t(g_RollbackGlue.inputSize));
    RollbackInput_Distribute();
    EXPECT_EQ(Member(Rollback_ApplyInputs(0, false), "rx"), -37.0);
}

TEST_F(RollbackInputTest, BitsAreWrittenMostSignificantFirstFromTheLowBit) {
    // There is no definition here, so the record size and buffer are set directly.
    g_RollbackGlue.inputSize = 2;
    g_RollbackGlue.localInput.Resize(2);
    RollbackInput_WriteBits(0x1F5, 9, 3); // 1 1111 0101
    const uint8_t* bytes = g_RollbackGlue.localInput.Data();
    // Positions 3..11 hold 1,1,1,1,1,0,1,0,1.
    EXPECT_EQ(bytes[0], 0xF8);
    EXPECT_EQ(bytes[1], 0x0A);
    int32_t position = 3;
    // The width comes from the code: 32785 is an axis, so 9 bits are read and the position moves
    // from 3 to 12.
    EXPECT_EQ(RollbackInput_ReadBits(bytes, 32785, &position), 0x1F5u);
    EXPECT_EQ(position, 12);
}

TEST_F(RollbackInputTest, AMockDefinitionOverwritesPlayerMembersFromThisMachine) {
    RollbackInput_Define(Holder({{"fire", Real(32)}}));
    RollbackInput_AllocateBuffers(2);
    RollbackInput_DefineMock(1, Holder({{"fire", Real(32)}}));
    EXPECT_NE(m_consoles.Text().find("Pushing 'fire' with keycode '32' to mock input definition for "
                                     "player_id 1.\n"),
              std::string::npos);
    IO_SetCurrentKeyState(32, true, true, false);
    // No record is gathered or distributed first: with mocks on, the key state set just above is
    // read directly.
    QxObjectBase* mocked = Rollback_ApplyInputs(1, true);
    for (const char* name : {"fire", "fire_pressed", "fire_released"}) {
        const RValue* v = mocked->FindSlot(Code_Variable_FindOrAdd(name));
        ASSERT_NE(v, nullptr) << name;
        // The kind tells the two paths apart: mocked members are booleans, while those read from a
        // record are reals.
        EXPECT_EQ(RValue_Kind(v), VALUE_BOOL) << name;
    }
    EXPECT_EQ(Member(mocked, "fire"), 1.0);
    EXPECT_EQ(Member(mocked, "fire_pressed"), 1.0);
    EXPECT_EQ(Member(mocked, "fire_released"), 0.0);
    // Without mocks player 1 reads its own (empty) record.
    EXPECT_EQ(RValue_Kind(Rollback_ApplyInputs(1, false)->FindSlot(Code_Variable_FindOrAdd("fire"))),
              VALUE_REAL);

    const auto empty = CaptureScriptError([&] { RollbackInput_DefineMock(3, Holder({})); });
    ASSERT_TRUE(empty.has_value());
    EXPECT_NE(empty->find("Empty mock input definition for player_id 3."), std::string::npos);
    const auto text = CaptureScriptError([&] { RollbackInput_DefineMock(0, Holder({{"fire", Str("no")}})); });
    ASSERT_TRUE(text.has_value());
    EXPECT_NE(text->find("Mock definition contains non-real value."), std::string::npos);
}

TEST_F(RollbackInputTest, APlayerOutOfRangeGetsTheErrorAndAnEmptyStruct) {
    RollbackInput_Define(Holder({{"fire", Real(32)}}));
    RollbackInput_AllocateBuffers(2);
    // With two players the valid ids are 0 and 1, so these are the nearest values outside each
    // end.
    for (int32_t player : {-1, 2}) {
        QxObjectBase* result = nullptr;
        const auto error = CaptureScriptError([&] { result = Rollback_ApplyInputs(player, false); });
        ASSERT_TRUE(error.has_value());
        EXPECT_NE(error->find("Input player_id " + std::to_string(player) + " is out of range."),
                  std::string::npos);
        ScopedSuppressErrors quiet;
        // Called again with errors suppressed, because the returned struct can only be checked
        // when the call runs to its end.
        result = Rollback_ApplyInputs(player, false);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result->FindSlot(Code_Variable_FindOrAdd("fire")), nullptr);
    }
}

TEST_F(RollbackInputTest, ReleasingKeepsTheDefinitionForTheNextGame) {
    RollbackInput_Define(Holder({{"fire", Real(32)}}));
    RollbackInput_AllocateBuffers(3);
    RollbackInput_DefineMock(1, Holder({{"fire", Real(32)}}));
    RollbackInput_Release();
    EXPECT_EQ(g_RollbackGlue.bufferPlayers, 0);
    EXPECT_TRUE(g_RollbackGlue.currentInputs.empty());
    EXPECT_TRUE(g_RollbackGlue.mockInputs.empty());
    EXPECT_EQ(g_RollbackGlue.definitions.size(), 1u);
    // Three players at one byte each: the combined buffer keeps its length after release, so
    // bufferPlayers, not this length, shows that the buffers are gone.
    EXPECT_EQ(g_RollbackGlue.combinedCurrent.Length(), 3);
}

} // namespace rollback_input_test
