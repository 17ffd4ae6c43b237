// The stack check as the loader runs it: after the chunk pass has converted and bound the bytecode,
// a code entry whose stack use cannot be proven fails the load with a message naming it and the
// offset; every game the tree's assembly texts describe passes it.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Code/CCode.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/GameImage.h"
#include "Files/Code/VM_Verify.h"
#include "Files/Option/GameOptions.h"
#include "Files/Code/Exception.h"
#include "Files/Runner/GameData.h"
#include "Files/Script/Script_Main.h"
#include "Files/Sequence/Sequence_Manager.h"
#include "qxgame/QxGame.h"
#include "support/FuzzFolders.h"
#include "support/SilentConsoles.h"
#include "uilayer/FlexPanel.h"
#include "uilayer/UILayer.h"

namespace {

class GameDataStackCheckTest : public ::testing::Test {
protected:
    void TearDown() override { Forget(); }
    void Forget() {
        // What the chunks registered goes as at the end of a runner pass (the demo has sequences and
        // UI layers): a later pass's preparation walks the sequence table.
        UILayer_FreeAll();
        FlexPanel_FreeAll();
        Sequence_Shutdown();
        // Code entries made from this image (rooms' creation code) go before the image does.
        CodeTable_Free();
        GameData_Free();
        GameOptions_Reset();
        Script_Init();
        Function_FreeAll();
        Code_Variable_Init(0, 0, 0);
    }
    // Both passes over the assembled source; the load error when they fail.
    bool Load(const std::string& source, std::string* error) {
        std::string assembly;
        if (!qxgame::Assemble(source, &m_image, &assembly)) {
            *error = "does not assemble: " + assembly;
            return false;
        }
        // A chunk loader may raise a script error (a kept fuzz finding does), which the runner's top-level
        // guard reports: a failed load here.
        try {
            const bool loaded =
                GameData_LoadHeaderPass(m_image.game.data(), uint32_t(m_image.game.size())) &&
                GameData_ProcessChunks(m_image.game.data(), uint32_t(m_image.game.size()));
            *error = loaded ? "" : GameData_GetError();
            return loaded;
        } catch (QxMVLException& e) {
            RValue_Destroy(&e.m_value);
            *error = "a script error ended the load";
            return false;
        }
    }
    qxgame::Image m_image;
};

TEST_F(GameDataStackCheckTest, ACodeEntryThatFailsTheCheckIsALoadErrorNamingItAndTheOffset) {
    const struct {
        const char* what;
        const char* body;
        const char* error;
    } cases[] = {
        {"popping below the frame", "    popz.v\n    exit.i\n",
         "Error on load\nCode bad: stack check failed at offset 0: pops a value below the frame's floor"},
        {"branches that join at different depths",
         "    push.i.e 1\n    bf done\n    push.i.e 2\ndone:\n    exit.i\n",
         "Error on load\nCode bad: stack check failed at offset 12: paths meet with different stack depths"},
        {"a call with more arguments than pushed", "    push.i.e 1\n    conv.i.v\n    call.i 0 3\n    exit.i\n",
         "Error on load\nCode bad: stack check failed at offset 8: calls with 3 arguments"},
        {"a with-loop whose body leaves a value behind",
         "    push.i.e -1\n    pushenv end\nbody:\n    push.i.e 1\nend:\n    popenv body\n    exit.i\n",
         "Error on load\nCode bad: stack check failed at offset 12: paths meet with different stack depths"},
        {"a dup of more bytes than the stack holds", "    push.i.e 1\n    dup.i 3\n    exit.i\n",
         "Error on load\nCode bad: stack check failed at offset 4: duplicates 16 bytes of a stack of 4 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SilentConsoles silent;
        std::string error;
        EXPECT_FALSE(Load(std::string(".code good\n    exit.i\n.code bad\n") + c.body, &error));
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
        Forget();
    }
}

// The depths of a loaded game's code: each entry's greatest depth, shared by entries that run the
// same words from different starts.
TEST_F(GameDataStackCheckTest, EveryCodeRecordGetsItsDepth) {
    SilentConsoles silent;
    std::string error;
    ASSERT_TRUE(Load(".code main\n    push.i.e 1\n    conv.i.v\n    popz.v\nagain:\n    push.i.e 2\n"
                     "    popz.i\n    exit.i\n"
                     ".code tail shares=main start=again\n"
                     ".code small\n    push.i.e 1\n    popz.i\n    exit.i\n",
                     &error))
        << error;
    EXPECT_EQ(GameData_CodeStackDepth(0), 16);
    EXPECT_EQ(GameData_CodeStackDepth(1), 16);
    EXPECT_EQ(GameData_CodeStackDepth(2), 4);
}

// No game written from the tree's assembly texts is refused: the demo, the test games and the fuzz
// seeds load through both passes with every code record proven. (The kept fuzz findings fail on
// purpose, each with its own load error, never the stack check's.)
TEST_F(GameDataStackCheckTest, EveryAssemblyTextOfTheTreePassesTheCheck) {
    const char* tests = std::getenv("QX_TEST_SOURCE_DIR");
    ASSERT_NE(tests, nullptr);
    const std::filesystem::path root = std::filesystem::path(tests) / "..";
    int texts = 0;
    const std::string findings = std::filesystem::path(FuzzRegressionFolder("")).lexically_normal().string();
    for (const char* folder : {"demo", "tests", "tools/fuzz/seeds"}) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root / folder)) {
            if (!entry.is_regular_file() || entry.path().extension() != ".qxs") continue;
            SCOPED_TRACE(entry.path().string());
            std::vector<uint8_t> bytes;
            std::string error;
            ASSERT_TRUE(qxgame::ReadFile(entry.path().string(), &bytes, &error)) << error;
            // A text with @DIR@ in it is a template its test completes with files it writes first.
            if (std::string(bytes.begin(), bytes.end()).find("@DIR@") != std::string::npos) continue;
            SilentConsoles silent;
            const bool loaded = Load(std::string(bytes.begin(), bytes.end()), &error);
            EXPECT_EQ(error.find("stack check"), std::string::npos) << error;
            if (entry.path().lexically_normal().string().rfind(findings, 0) != 0) {
                EXPECT_TRUE(loaded) << error;
                for (int32_t i = 0; i < GameData_CodeCount(); ++i) EXPECT_GE(GameData_CodeStackDepth(i), 0) << i;
            }
            Forget();
            ++texts;
        }
    }
    EXPECT_GE(texts, 5);
}

// The check runs the common instructions through a table of their fixed stack effects and walks
// straight on from label to label; working every instruction out one at a time by the general rules
// is the reference. On every code entry of the tree's assembly texts, and on mutations of them (a
// word replaced by another word of the same code, a type field or an immediate changed), both walks
// give the same answer: the same verdict, depth, failing offset and reason, the same marked words,
// and the same depth before every instruction. The check a load makes (the single pass over the
// code where it covers it) gives the same answer too.
TEST_F(GameDataStackCheckTest, TheTableDrivenWalkAgreesWithTheStepByStepWalk) {
    const char* tests = std::getenv("QX_TEST_SOURCE_DIR");
    ASSERT_NE(tests, nullptr);
    const std::filesystem::path root = std::filesystem::path(tests) / "..";
    std::mt19937 random(20261214);
    int entries = 0, refused = 0;
    int64_t onePass = 0;
    const auto compare = [&](const std::vector<uint32_t>& words, const std::vector<int32_t>& starts,
                             int32_t tryHook) {
        std::vector<uint32_t> fast = words, reference = words;
        VMStackProof fastProof, referenceProof;
        std::vector<int32_t> fastDepths, referenceDepths;
        const int32_t size = int32_t(words.size() * 4);
        const bool fastOk = VM_VerifyStackDepths(fast.data(), size, starts.data(), int32_t(starts.size()), tryHook,
                                                 false, &fastProof, &fastDepths);
        const bool referenceOk = VM_VerifyStackDepths(reference.data(), size, starts.data(),
                                                      int32_t(starts.size()), tryHook, true, &referenceProof,
                                                      &referenceDepths);
        ASSERT_EQ(fastOk, referenceOk) << referenceProof.message << " / " << fastProof.message;
        EXPECT_EQ(fastProof.maxDepth, referenceProof.maxDepth);
        EXPECT_EQ(fastProof.failOffset, referenceProof.failOffset);
        EXPECT_STREQ(fastProof.message, referenceProof.message);
        EXPECT_EQ(fast, reference);
        EXPECT_EQ(fastDepths, referenceDepths);
        // The load's own road: the single pass where it covers the code, else the same walk.
        std::vector<uint32_t> loaded = words;
        VMStackProof loadedProof;
        const int64_t onePassBefore = VM_OnePassChecks();
        const bool loadedOk =
            VM_VerifyStack(loaded.data(), size, starts.data(), int32_t(starts.size()), tryHook, &loadedProof);
        onePass += VM_OnePassChecks() - onePassBefore;
        ASSERT_EQ(loadedOk, referenceOk) << referenceProof.message << " / " << loadedProof.message;
        EXPECT_EQ(loadedProof.maxDepth, referenceProof.maxDepth);
        EXPECT_EQ(loadedProof.failOffset, referenceProof.failOffset);
        EXPECT_STREQ(loadedProof.message, referenceProof.message);
        EXPECT_EQ(loaded, reference);
        ++entries;
        refused += fastOk ? 0 : 1;
    };
    for (const char* folder : {"demo", "tests", "tools/fuzz/seeds"}) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root / folder)) {
            if (!entry.is_regular_file() || entry.path().extension() != ".qxs") continue;
            SCOPED_TRACE(entry.path().string());
            std::vector<uint8_t> bytes;
            std::string error;
            ASSERT_TRUE(qxgame::ReadFile(entry.path().string(), &bytes, &error)) << error;
            // A text with @DIR@ in it is a template its test completes with files it writes first.
            if (std::string(bytes.begin(), bytes.end()).find("@DIR@") != std::string::npos) continue;
            SilentConsoles silent;
            if (!Load(std::string(bytes.begin(), bytes.end()), &error)) {
                Forget();
                continue; // texts that fail on purpose (their own tests check why)
            }
            int32_t tryHook = -1;
            if (!Code_Function_Find("@@try_hook@@", &tryHook) || tryHook >= FUNCTION_ID_SCRIPT_BASE) tryHook = -1;
            // The code entries by their words, with the starts of every record that runs them.
            std::map<const uint32_t*, std::pair<std::vector<uint32_t>, std::vector<int32_t>>> codes;
            for (int32_t i = 0; i < GameData_CodeCount(); ++i) {
                int32_t length = 0;
                const uint32_t* code = GameData_GetCodeBytecode(i, &length);
                const uint32_t* record = GameData_GetCodeEntry(i);
                if (code == nullptr || record == nullptr || length <= 0) continue;
                auto& held = codes[code];
                held.first.assign(code, code + length / 4);
                const int32_t start = GameData_CurrentCodeLayout() ? int32_t(record[4]) : 0;
                if (std::find(held.second.begin(), held.second.end(), start) == held.second.end())
                    held.second.push_back(start);
            }
            for (const auto& [code, held] : codes) {
                const std::vector<uint32_t>& words = held.first;
                compare(words, held.second, tryHook);
                for (int k = 0; k < 500; ++k) {
                    std::vector<uint32_t> mutated = words;
                    for (int changes = random() % 4 == 0 ? 2 : 1; changes > 0; --changes) {
                        const size_t at = random() % words.size();
                        switch (random() % 3) {
                        case 0: // another word of the same code
                            mutated[at] = words[random() % words.size()];
                            break;
                        case 1: // a type field
                            mutated[at] ^= (random() % 15 + 1) << (random() % 2 == 0 ? 16 : 20);
                            break;
                        default: // the immediate
                            mutated[at] = (mutated[at] & 0xFFFF0000u) | (random() & 0xFFFF);
                            break;
                        }
                    }
                    compare(mutated, held.second, tryHook);
                }
            }
            Forget();
        }
    }
    EXPECT_GE(entries, 3000);
    EXPECT_GE(refused, 500) << "the mutations reach the refusals";
    EXPECT_LT(refused, entries) << "and the proofs";
    EXPECT_GE(onePass, entries / 4) << "and the single pass";
    EXPECT_LT(onePass, entries - refused) << "and the walk from label to label after it";
}

} // namespace
