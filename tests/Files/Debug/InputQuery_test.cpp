// The dialog requests: the queue shows one dialog at a time, answers become Dialog events with the
// maps scripts read, a login's password is wiped once its map exists, the modal forms return what the
// dialog left, and requests that never complete are freed at shutdown. The dialogs are the stand-in of
// support/DialogFake, the pump the one the frame runs.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Debug/InputQuery.h"
#include "Files/Debug/InputQuery_Async.h"
#include "Files/IO/AsyncRequest.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Value/Code_String.h"
#include "support/DialogFake.h"

namespace input_query_test {

// Each test starts with no queued requests and a freshly installed dialog fake and event recorder.
// Requests are cleared first because the tests compare exact pending counts. TearDown frees what a
// test left open while the fakes are still installed, then removes the fakes in reverse order of
// installation.
class InputQueryTest : public ::testing::Test {
protected:
    void SetUp() override {
        Async_FreeAll();
        TestDialogs_Install();
        TestDialogEvents_Install();
    }
    void TearDown() override {
        Async_FreeAll();
        TestDialogEvents_Remove();
        TestDialogs_Remove();
    }
};

// An empty string also passes, since the search finds no non-zero byte in it either.
bool AllZero(const std::string& bytes) {
    return bytes.find_first_not_of('\0') == std::string::npos;
}

TEST_F(InputQueryTest, OneDialogIsShownAtATimeAndTheNextOnlyAfterTheEventsOfTheFirst) {
    const int32_t first = InputQuery_MessageAsync("Cap", "one");
    // Another asynchronous request between the two takes the next id of the shared counter.
    const int32_t posted = CreateAsyncEventWithDSMap(DsMap_CreateFromPairs(0), ASYNC_EVENT_SYSTEM);
    const int32_t second = InputQuery_MessageAsync("Cap", "two");
    EXPECT_EQ(posted, first + 1);
    EXPECT_EQ(second, first + 2);
    // Both messages are queued by now, yet just the first has a dialog; the second waits for the
    // first one's event.
    ASSERT_EQ(TestDialogs_Shown().size(), 1u);
    EXPECT_EQ(TestDialogs_Shown()[0].text, "one");
    EXPECT_EQ(TestDialogs_Shown()[0].title, "Cap");
    EXPECT_FALSE(TestDialogs_Shown()[0].modal);

    TestDialogs_Pump(); // only the posted map: the dialogs are unanswered
    ASSERT_EQ(TestDialogEvents().size(), 1u);
    EXPECT_EQ(TestDialogEvents()[0].subtype, ASYNC_EVENT_SYSTEM);
    EXPECT_EQ(TestDialogs_Shown().size(), 1u);

    ASSERT_TRUE(TestDialogs_Answer(1));
    EXPECT_EQ(TestDialogs_Shown().size(), 1u); // not before the event
    TestDialogs_Pump();
    ASSERT_EQ(TestDialogEvents().size(), 2u);
    const TestDialogEvent& e = TestDialogEvents()[1];
    EXPECT_EQ(e.subtype, ASYNC_EVENT_DIALOG);
    EXPECT_EQ(e.id, std::to_string(first));
    EXPECT_EQ(e.status, "1");
    // A message's map carries its id and status and nothing else, hence two keys.
    EXPECT_EQ(e.keys, 2);
    // The recorder notes how many dialogs had been shown when the event ran: 1 here against 2
    // after the pump, so the event came before the second dialog.
    EXPECT_EQ(e.shownBefore, 1u);
    ASSERT_EQ(TestDialogs_Shown().size(), 2u); // after it
    EXPECT_EQ(TestDialogs_Shown()[1].text, "two");

    TestDialogs_Pump();
    EXPECT_EQ(TestDialogEvents().size(), 2u);
    ASSERT_TRUE(TestDialogs_Answer(1));
    TestDialogs_Pump();
    ASSERT_EQ(TestDialogEvents().size(), 3u);
    EXPECT_EQ(TestDialogEvents()[2].id, std::to_string(second));
    EXPECT_EQ(InputQuery_PendingCount(), 0);
}

TEST_F(InputQueryTest, AnswersBecomeTheMapsOfTheDialogEvents) {
    enum Kind { kString, kQuestion, kMessage };
    // One dialog, the answer given to it and the map its event must carry. A text answer gives its
    // leading number as "value", so "12abc" reads as 12 and "-2.5e1" as -25; "<missing>" stands
    // for a key the map does not have.
    struct Case {
        Kind kind;
        const char* defaultText;
        int32_t answer;
        const char* typed;
        const char* result;
        const char* value;
        const char* status;
        int32_t keys;
    } cases[] = {
        {kString, "7", 1, "12abc", "12abc", "12", "1", 4}, // get_integer_async: "value" is the number
        {kString, "bob", 0, "typed", "", "0", "0", 4},     // cancelled: nothing typed survives
        {kString, "", 1, "-2.5e1", "-2.5e1", "-25", "1", 4},
        {kQuestion, "", 1, "", "1", "1", "1", 4},
        {kQuestion, "", 0, "", "", "0", "0", 4},
        {kMessage, "", 1, "", "<missing>", "<missing>", "1", 2},
    };
    // The cases share one fixture, so shown dialogs and events pile up; each pass looks at the
    // last entry and at the growth since its own answer.
    for (const Case& c : cases) {
        const int32_t id = c.kind == kString     ? InputQuery_GetStringAsync("C", "Name?", c.defaultText)
                           : c.kind == kQuestion ? InputQuery_QuestionAsync("C", "Sure?")
                                                 : InputQuery_MessageAsync("C", "hi");
        ASSERT_FALSE(TestDialogs_Shown().empty());
        if (c.kind == kString) {
            EXPECT_EQ(TestDialogs_Shown().back().defaultText, c.defaultText);
        }
        const size_t before = TestDialogEvents().size();
        ASSERT_TRUE(TestDialogs_Answer(c.answer, c.typed));
        TestDialogs_Pump();
        // Stops here if no event came, as back() would otherwise read the previous case's event.
        ASSERT_EQ(TestDialogEvents().size(), before + 1) << c.typed;
        const TestDialogEvent& e = TestDialogEvents().back();
        EXPECT_EQ(e.id, std::to_string(id));
        EXPECT_EQ(e.result, c.result) << c.typed;
        EXPECT_EQ(e.value, c.value) << c.typed;
        EXPECT_EQ(e.status, c.status) << c.typed;
        EXPECT_EQ(e.keys, c.keys) << c.typed;
    }
}

TEST_F(InputQueryTest, AMessageClosedWithoutOkNeverCompletes) {
    InputQuery_MessageAsync("C", "hi");
    ASSERT_TRUE(TestDialogs_Answer(0));
    TestDialogs_Pump();
    EXPECT_TRUE(TestDialogEvents().empty());
    // The request stays queued after the pump; Async_FreeAll in TearDown releases it.
    EXPECT_EQ(InputQuery_PendingCount(), 1);
}

TEST_F(InputQueryTest, ALoginGivesUserAndPasswordSplitAfterTheUserNameAndWipesWhatItHeld) {
    // The password itself contains '#', so the joined text "bob#x#y" has to be divided by the
    // length of the user name; a split at the last '#' would give "bob#x" and "y".
    const int32_t id = InputQuery_LoginAsync("bob", "x#y");
    ASSERT_EQ(TestDialogs_Shown().size(), 1u);
    EXPECT_EQ(TestDialogs_Shown()[0].kind, TestDialogKind::kLogin);
    EXPECT_EQ(TestDialogs_Shown()[0].text, "bob");
    EXPECT_EQ(TestDialogs_Shown()[0].defaultText, "x#y");
    ASSERT_TRUE(TestDialogs_Answer(1, "bob", "x#y"));
    // The answer left the dialog's buffers at once.
    EXPECT_TRUE(AllZero(TestDialogs_LoginPasswordBytes()));
    EXPECT_TRUE(AllZero(TestDialogs_LoginUserBytes()));
    {
        // The request is looked up and read under the lock, and the block releases the lock before
        // the pump runs.
        HttpMutexLock lock;
        const DIALOG_REQ_CONTEXT* request = InputQuery_FindRequest(id);
        ASSERT_NE(request, nullptr);
        // The answer alone completes the request; its event waits for the next pump.
        EXPECT_EQ(request->Status(), HTTP_STATUS_COMPLETE);
    }
    TestDialogs_Pump();
    ASSERT_EQ(TestDialogEvents().size(), 1u);
    const TestDialogEvent& e = TestDialogEvents()[0];
    EXPECT_EQ(e.id, std::to_string(id));
    EXPECT_EQ(e.username, "bob");
    EXPECT_EQ(e.password, "x#y");
    // Status is the length of the user name plus one for the separator: 3 + 1 = 4, which is also
    // where the password begins in "bob#x#y".
    EXPECT_EQ(e.status, "4");
    EXPECT_EQ(e.keys, 4);
}

TEST_F(InputQueryTest, ALoginAnswerIsCutToItsLimitAtThePasswordNeverPastTheText) {
    const std::string longUser(kDialogLoginTextMax + 500, 'u');
    // Name, separator and password share one limit. A name of 1000 characters, 1 separator and 22
    // password characters make 1023, so 78 of the 100 password characters are dropped, and the
    // status is 1000 + 1 = 1001. A name that fills the limit leaves no room for a password.
    struct Case {
        std::string user, password;
        int32_t answer;
        std::string wantUser, wantPassword, wantStatus;
    } cases[] = {
        {"bob", "x#y", 0, "", "", "0"}, // cancelled: nothing of what was typed
        {"", "pw", 1, "", "pw", "0"},   // no user name: status as after Cancel, the password kept
        {std::string(1000, 'a'), std::string(100, 'p'), 1, std::string(1000, 'a'), std::string(22, 'p'),
         "1001"},
        {longUser, "secret", 1, std::string(kDialogLoginTextMax, 'u'), "",
         std::to_string(kDialogLoginTextMax + 1)},
    };
    for (const Case& c : cases) {
        // These defaults differ from all expected values, so a default leaking into the map would
        // fail the checks.
        InputQuery_LoginAsync("d", "e");
        ASSERT_TRUE(TestDialogs_Answer(c.answer, c.user, c.password));
        TestDialogs_Pump();
        ASSERT_FALSE(TestDialogEvents().empty());
        const TestDialogEvent& e = TestDialogEvents().back();
        EXPECT_EQ(e.username, c.wantUser) << c.user.size();
        EXPECT_EQ(e.password, c.wantPassword) << c.user.size();
        EXPECT_EQ(e.status, c.wantStatus) << c.user.size();
    }
}

TEST_F(InputQueryTest, DefaultsAreCutToTheirBuffersAndNullTextsReadAsEmpty) {
    // Longer than both the login and the answer buffers, so each copy has to be cut, with one byte
    // kept for the terminator.
    const std::string huge(20000, 'd');
    InputQuery_LoginAsync(huge.c_str(), huge.c_str());
    ASSERT_EQ(TestDialogs_Shown().size(), 1u);
    EXPECT_EQ(TestDialogs_Shown()[0].text, std::string(kDialogPasswordBytes - 1, 'd'));
    EXPECT_EQ(TestDialogs_Shown()[0].defaultText, std::string(kDialogPasswordBytes - 1, 'd'));
    // The login has to finish first, or the text query below would stay queued without a dialog.
    ASSERT_TRUE(TestDialogs_Answer(0));
    TestDialogs_Pump();

    InputQuery_GetStringAsync(nullptr, nullptr, huge.c_str());
    ASSERT_EQ(TestDialogs_Shown().size(), 2u);
    EXPECT_EQ(TestDialogs_Shown()[1].title, "");
    EXPECT_EQ(TestDialogs_Shown()[1].text, "");
    EXPECT_EQ(TestDialogs_Shown()[1].defaultText, std::string(kDialogAnswerBytes - 1, 'd'));
    ASSERT_TRUE(TestDialogs_Answer(1, huge));
    TestDialogs_Pump();
    ASSERT_EQ(TestDialogEvents().size(), 2u);
    EXPECT_EQ(TestDialogEvents()[1].result, std::string(kDialogAnswerBytes - 1, 'd'));
}

TEST_F(InputQueryTest, ACompletionForAnIdNoLongerQueuedDoesNothing) {
    const int32_t id = InputQuery_QuestionAsync("C", "q");
    ASSERT_TRUE(TestDialogs_Answer(1));
    TestDialogs_Pump();
    ASSERT_EQ(TestDialogEvents().size(), 1u);
    // A late second answer, an unknown id, and a request that is not a dialog.
    const int32_t posted = CreateAsyncEventWithDSMap(DsMap_CreateFromPairs(0), ASYNC_EVENT_SYSTEM);
    // The request with this id left the queue with its event above, so the second answer finds
    // nothing to change.
    InputQuery_Complete(id, 0, "late");
    InputQuery_Complete(id + 1000, 1, "x");
    // A request does exist under this id, but it is of another kind; its map must not receive a
    // user name, password or status.
    InputQuery_CompleteLogin(posted, 3, "abc#d");
    TestDialogs_Pump();
    ASSERT_EQ(TestDialogEvents().size(), 2u);
    EXPECT_EQ(TestDialogEvents()[1].subtype, ASYNC_EVENT_SYSTEM);
    EXPECT_EQ(TestDialogEvents()[1].keys, 0);
}

TEST_F(InputQueryTest, UnansweredRequestsAreFreedAtShutdownWithoutEvents) {
    InputQuery_LoginAsync("u", "p");
    InputQuery_GetStringAsync("C", "t", "d");
    InputQuery_MessageAsync("C", "m");
    EXPECT_EQ(InputQuery_PendingCount(), 3);
    Async_FreeAll();
    EXPECT_EQ(InputQuery_PendingCount(), 0);
    EXPECT_TRUE(TestDialogEvents().empty());
    // The dialog still on screen answers into nothing, and nothing new shows.
    ASSERT_TRUE(TestDialogs_Answer(1, "late", "pw"));
    TestDialogs_Pump();
    EXPECT_TRUE(TestDialogEvents().empty());
    // The two requests queued behind the login were freed too, so its answer brings up no further
    // dialog.
    EXPECT_EQ(TestDialogs_Shown().size(), 1u);
}

TEST_F(InputQueryTest, AModalQuestionReturnsItsAnswerAndNoDialogReadsAsNo) {
    TestDialogs_SetModalAnswer(1);
    EXPECT_EQ(InputQuery_Question("C", "Sure?"), 1);
    ASSERT_EQ(TestDialogs_Shown().size(), 1u);
    EXPECT_TRUE(TestDialogs_Shown()[0].modal);
    EXPECT_EQ(TestDialogs_Shown()[0].title, "C");
    // A dialog that cannot be shown never answers: it must not repeat the earlier yes.
    TestDialogs_Install();
    EXPECT_EQ(InputQuery_Question("C", "Again?"), 0);
}

TEST_F(InputQueryTest, AModalTextQueryReturnsTheEditedTextAndCutsALongDefault) {
    // What the modal query returns and leaves in out. Cancelling (result 0) still hands back the
    // edited text "half" but returns false, so the return value tells the outcomes apart, not the
    // text.
    struct Case {
        bool answered;
        int32_t result;
        std::string typed, defaultText, want;
        bool ok;
    } cases[] = {
        {true, 1, "edited", "start", "edited", true},
        {true, 0, "half", "start", "half", false},
        {false, 0, "", "start", "start", false}, // no dialog: the default stays
        {false, 0, "", std::string(9000, 'z'), std::string(kDialogAnswerBytes - 1, 'z'), false},
    };
    for (const Case& c : cases) {
        // Installing again drops the answer preset by the previous case, which the unanswered rows
        // depend on.
        TestDialogs_Install();
        if (c.answered) TestDialogs_SetModalAnswer(c.result, c.typed);
        char* out = nullptr;
        EXPECT_EQ(InputQuery_GetString("C", "Name?", c.defaultText.c_str(), &out), c.ok) << c.typed;
        // The text is set even when the call returns false, and the caller frees it in either
        // case.
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(std::string(out), c.want) << c.typed;
        QxFree(out);
    }
    TestDialogs_Install();
    char* out = nullptr;
    // Null title, prompt and default are accepted; the result is an allocated empty string, not
    // null.
    InputQuery_GetString(nullptr, nullptr, nullptr, &out);
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(out, "");
    QxFree(out);
}

} // namespace input_query_test
