// Script file handles: binary and text files through their builtins, over a save area and a bundle of
// the test's own.
#include <sys/stat.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/IO/AsyncRequest.h"
#include "Files/IO/File_Handles.h"
#include "Files/IO/LoadSaveFile.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/RValue.h"
#include "support/BuiltinCall.h"
#include "support/FileAreas.h"
#include "support/RecordingConsoles.h"
#include "support/ScriptErrors.h"
#include "support/ValueMakers.h"

namespace {

// Drives the file builtins as a script does, by handle number, and compares the results with real
// files in a save area and a bundle. Text and binary writes stay with the handle until it is
// closed or rewritten, so most tests look at the disk after closing. The handle tables are shared
// by the whole process, which is why every handle is closed before and after each test. The last
// test goes below the builtins and checks stream positions directly.
class FileHandlesTest : public ::testing::Test {
protected:
    void SetUp() override { File_CloseAllHandles(); }
    // Runs before m_areas is destroyed, so handles a test left open are still written back into
    // that test's own folders.
    void TearDown() override { File_CloseAllHandles(); }

    static double Num(BuiltinFunction f, std::vector<RValue> args) { return TakeReal(CallBuiltin(f, std::move(args))); }
    static std::string Text(BuiltinFunction f, std::vector<RValue> args) {
        return TakeText(CallBuiltin(f, std::move(args)));
    }
    // For calls whose result does not matter; the returned value still has to be freed.
    static void Call(BuiltinFunction f, std::vector<RValue> args) {
        RValue r = CallBuiltin(f, std::move(args));
        RValue_Free(&r);
    }

    // A text file in the save area holding contents, open for reading.
    int32_t ReadHandle(const std::string& contents) {
        // Each call replaces in.txt, so a test that needs a second text closes the first handle
        // before asking for it.
        m_areas.PutSave("in.txt", contents);
        return int32_t(Num(F_FileTextOpenRead, {Str("in.txt")}));
    }

    FileAreas m_areas;
};

} // namespace

TEST_F(FileHandlesTest, HandlesRunOneToThirtyOneThenTheNextOpenIsRefused) {
    struct Kind {
        const char* name;
        std::function<double()> open;
    };
    const Kind kinds[] = {
        {"binary", [] { return TakeReal(CallBuiltin(F_FileBinOpen, {Str("b.bin"), Real(1)})); }},
        {"text", [] { return TakeReal(CallBuiltin(F_FileTextOpenWrite, {Str("t.txt")})); }},
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        // Frees the handles of the previous kind, so that counting starts at 1 again.
        File_CloseAllHandles();
        // The same name is opened 31 times over: a file that is already open is not refused, only
        // a 32nd handle is.
        for (int32_t expected = 1; expected <= 31; ++expected) ASSERT_EQ(kind.open(), expected);
        EXPECT_EQ(CaptureScriptError([&] { kind.open(); }), "Cannot open another file (maximum exceeded).");
    }
    // A freed handle is the lowest one taken next.
    Call(F_FileTextClose, {Real(7)});
    // Text is the last kind in the table, so all 31 text handles are open here and 7 is the only
    // gap.
    EXPECT_EQ(Num(F_FileTextOpenWrite, {Str("t.txt")}), 7);
}

TEST_F(FileHandlesTest, MisusedHandlesRaiseTheirMessages) {
    // With every handle free at the start, the two opens take text handles 1 and 2. The other
    // numbers in the table are free handles or, like 0, -1 and 32, out of range.
    const int32_t reading = ReadHandle("x");
    const int32_t writing = int32_t(Num(F_FileTextOpenWrite, {Str("w.txt")}));
    struct Case {
        BuiltinFunction f;
        double handle;
        const char* message;
    };
    const Case cases[] = {
        {F_FileBinSeek, 0, "File is not opened."},
        {F_FileBinSize, 3, "File is not opened."},
        {F_FileBinPosition, 32, "File is not opened."},
        {F_FileBinReadByte, -1, "File is not opened."},
        {F_FileBinWriteByte, 5, "File is not opened."},
        {F_FileBinClose, 4, "Trying to close unopened file."},
        {F_FileBinRewrite, 4, "Trying to rewrite unopened file."},
        {F_FileTextClose, 0, "Trying to close text file that has not been opened."},
        {F_FileTextClose, 32, "Trying to close text file that has not been opened."},
        {F_FileTextReadString, double(writing), "File is not opened for reading."},
        {F_FileTextReadln, 20, "File is not opened for reading."},
        {F_FileTextEof, double(writing), "File is not opened for reading."},
        {F_FileTextWriteString, double(reading), "File not opened for writing."},
        {F_FileTextWriteln, 20, "File not opened for writing."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // The second value serves the builtins that take one, such as a position or a byte; the
        // message must concern the handle.
        EXPECT_EQ(CaptureScriptError([&] { Call(c.f, {Real(c.handle), Real(1)}); }), c.message);
    }
    // Closing a free handle in range is silent.
    EXPECT_EQ(CaptureScriptError([&] { EXPECT_EQ(Num(F_FileTextClose, {Real(25)}), 0); }), std::nullopt);
}

TEST_F(FileHandlesTest, TextReadsStopAtLineEndsAndNumbers) {
    const int32_t h = ReadHandle("12 ab\r\nxy");
    // Reading a string stops in front of the line end and leaves it unread. That is why eoln is
    // true next and readln then returns just "\r\n".
    EXPECT_EQ(Text(F_FileTextReadString, {Real(h)}), "12 ab");
    EXPECT_EQ(Num(F_FileTextEoln, {Real(h)}), 1);
    EXPECT_EQ(Text(F_FileTextReadln, {Real(h)}), "\r\n");
    EXPECT_EQ(Text(F_FileTextReadString, {Real(h)}), "xy");
    EXPECT_EQ(Num(F_FileTextEof, {Real(h)}), 1);
    EXPECT_EQ(Text(F_FileTextReadln, {Real(h)}), "") << "at the end readln gives nothing and stays open";
    EXPECT_EQ(Num(F_FileTextEof, {Real(h)}), 1);
    Call(F_FileTextClose, {Real(h)});

    const int32_t r = ReadHandle("  3.5e2x\n7");
    // Skips two blanks, takes "3.5e2" as 350 and stops at the x, which the next string read
    // returns.
    EXPECT_EQ(Num(F_FileTextReadReal, {Real(r)}), 350);
    EXPECT_EQ(Text(F_FileTextReadString, {Real(r)}), "x");
    EXPECT_EQ(Num(F_FileTextReadReal, {Real(r)}), 7) << "white space, line ends included, is skipped";
    EXPECT_EQ(Num(F_FileTextReadReal, {Real(r)}), 0) << "no number at the end";
}

TEST_F(FileHandlesTest, AByteOrderMarkIsPassedOver) {
    // The three bytes are the UTF-8 mark. Text put after it here must not begin with a hex digit
    // such as "a", because the compiler would read that as part of the \xBF escape.
    const int32_t h = ReadHandle("\xEF\xBB\xBFhello\n");
    EXPECT_EQ(Text(F_FileTextReadString, {Real(h)}), "hello");
}

TEST_F(FileHandlesTest, WrittenTextHasCrLfLineEndsAndNumbersWithABlank) {
    // The name is turned into lower case with forward slashes, so the file is later found as
    // out/notes.txt.
    const int32_t h = int32_t(Num(F_FileTextOpenWrite, {Str("Out\\Notes.TXT")}));
    ASSERT_GT(h, 0);
    Call(F_FileTextWriteString, {Real(h), Str("a")});
    Call(F_FileTextWriteln, {Real(h)});
    Call(F_FileTextWriteString, {Real(h), Str("b")});
    Call(F_FileTextWriteReal, {Real(h), Real(1.5)});
    // The existing "\r\n" stays as it is and the lone "\n" becomes "\r\n". The blank before "c"
    // comes from writing the real 1.5.
    Call(F_FileTextWriteString, {Real(h), Str("c\r\nd\n")});
    EXPECT_EQ(m_areas.ReadSave("out/notes.txt"), "<missing>") << "nothing reaches the disk before closing";
    EXPECT_EQ(Num(F_FileTextClose, {Real(h)}), 1);
    EXPECT_EQ(m_areas.ReadSave("out/notes.txt"), "a\r\nb1.5 c\r\nd\r\n");
}

TEST_F(FileHandlesTest, OpenFailuresPrintAndGiveMinusOne) {
    // Captures the console for the rest of the test; a failed open reports there and returns -1
    // without raising a script error.
    RecordingSlot main(g_MainConsole);
    EXPECT_EQ(Num(F_FileTextOpenRead, {Str("nowhere.txt")}), -1);
    // A number in place of the text gives the wrong-type message.
    EXPECT_EQ(Num(F_FileTextOpenFromString, {Real(5)}), -1);
    EXPECT_EQ(Num(F_FileBinOpen, {Str("nowhere.bin"), Real(0)}), -1);
    EXPECT_EQ(main.Text(), "ERROR!!! :: Failed to open file: nowhere.txt\n"
                           "ERROR!!! :: wrong type for filename\n"
                           "Error opening binary file nowhere.bin\n");
}

TEST_F(FileHandlesTest, TextFromAStringReadsAndIsNeverWritten) {
    const int32_t h = int32_t(Num(F_FileTextOpenFromString, {Str("one\ntwo")}));
    ASSERT_GT(h, 0);
    // Reading leaves a bare "\n" unchanged; only writing turns it into "\r\n".
    EXPECT_EQ(Text(F_FileTextReadln, {Real(h)}), "one\n");
    EXPECT_EQ(Text(F_FileTextReadString, {Real(h)}), "two");
    // Closing gives 0 when nothing is written back, against 1 for a handle that was written to
    // disk.
    EXPECT_EQ(Num(F_FileTextClose, {Real(h)}), 0);
}

TEST_F(FileHandlesTest, BinaryFilesReadWriteAndSeek) {
    m_areas.PutBundle("data.bin", std::string("\x01\xFF", 2));
    const int32_t r = int32_t(Num(F_FileBinOpen, {Str("Data.bin"), Real(0)}));
    ASSERT_GT(r, 0);
    EXPECT_EQ(Num(F_FileBinSize, {Real(r)}), 2);
    EXPECT_EQ(Num(F_FileBinReadByte, {Real(r)}), 1);
    EXPECT_EQ(Num(F_FileBinReadByte, {Real(r)}), 255);
    double atEnd = -1;
    EXPECT_EQ(CaptureScriptError([&] { atEnd = Num(F_FileBinReadByte, {Real(r)}); }), "Error reading byte.");
    {
        ScopedSuppressErrors quiet;
        // With errors suppressed, the same read past the end yields 0 instead of raising.
        EXPECT_EQ(Num(F_FileBinReadByte, {Real(r)}), 0);
    }
    Call(F_FileBinWriteByte, {Real(r), Real(7)});
    EXPECT_EQ(Num(F_FileBinSize, {Real(r)}), 2) << "a read-only file takes no bytes";
    EXPECT_EQ(Num(F_FileBinClose, {Real(r)}), 0) << "a read-only file is not written back";
    EXPECT_EQ(m_areas.ReadSave("data.bin"), "<missing>");

    // Mode 2 of a file that exists nowhere starts empty; closing creates it (folders included).
    const int32_t rw = int32_t(Num(F_FileBinOpen, {Str("New\\Deep\\rw.bin"), Real(2)}));
    ASSERT_GT(rw, 0);
    EXPECT_EQ(Num(F_FileBinSize, {Real(rw)}), 0);
    // Only the low byte is stored: 0x141 becomes 0x41, the letter A.
    Call(F_FileBinWriteByte, {Real(rw), Real(0x141)});
    Call(F_FileBinWriteByte, {Real(rw), Real(0x42)});
    // Reading and writing share one position, so it goes back to 0 before the first byte can be
    // read.
    Call(F_FileBinSeek, {Real(rw), Real(0)});
    EXPECT_EQ(Num(F_FileBinPosition, {Real(rw)}), 0);
    EXPECT_EQ(Num(F_FileBinReadByte, {Real(rw)}), 0x41);
    EXPECT_EQ(Num(F_FileBinClose, {Real(rw)}), 1);
    EXPECT_EQ(m_areas.ReadSave("new/deep/rw.bin"), "AB");

    // Rewrite empties the file and writes it back.
    const int32_t w = int32_t(Num(F_FileBinOpen, {Str("new/deep/rw.bin"), Real(2)}));
    // Position 2 is the end of "AB", so the next byte extends the file to "ABC".
    Call(F_FileBinSeek, {Real(w), Real(2)});
    Call(F_FileBinWriteByte, {Real(w), Real(0x43)});
    Call(F_FileBinRewrite, {Real(w)});
    // Rewrite first saves what the handle held, so the disk has "ABC" while the open handle is
    // already empty. The single byte written after it replaces that content on closing.
    EXPECT_EQ(m_areas.ReadSave("new/deep/rw.bin"), "ABC");
    EXPECT_EQ(Num(F_FileBinSize, {Real(w)}), 0);
    Call(F_FileBinWriteByte, {Real(w), Real(0x5A)});
    EXPECT_EQ(Num(F_FileBinClose, {Real(w)}), 1);
    EXPECT_EQ(m_areas.ReadSave("new/deep/rw.bin"), "Z");
}

TEST_F(FileHandlesTest, AppendingToABundleFileCopiesItIntoTheSaveArea) {
    m_areas.PutBundle("log.txt", "old\r\n");
    const int32_t h = int32_t(Num(F_FileTextOpenAppend, {Str("log.txt")}));
    ASSERT_GT(h, 0);
    Call(F_FileTextWriteString, {Real(h), Str("new")});
    EXPECT_EQ(Num(F_FileTextClose, {Real(h)}), 1);
    EXPECT_EQ(m_areas.ReadSave("log.txt"), "old\r\nnew");
    // The bundle serves only as the source of the copy and keeps its old text.
    EXPECT_EQ(m_areas.ReadBundle("log.txt"), "old\r\n");
}

TEST_F(FileHandlesTest, NamesThatClimbOutOfTheSaveAreaAreRefused) {
    RecordingSlot main(g_MainConsole);
    EXPECT_EQ(Num(F_FileTextOpenWrite, {Str("../escape.txt")}), -1);
    // Goes down one folder and up two, so it ends above the save area although it begins inside.
    EXPECT_EQ(Num(F_FileTextOpenAppend, {Str("a/../../escape.txt")}), -1);
    EXPECT_EQ(Num(F_FileBinOpen, {Str("..\\escape.bin"), Real(1)}), -1);
    const int32_t h = int32_t(Num(F_FileTextOpenWrite, {Str("a/b/../c.txt")}));
    ASSERT_GT(h, 0) << "dots that stay inside are resolved";
    EXPECT_EQ(Num(F_FileTextClose, {Real(h)}), 1);
    // A file opened for writing is created on closing even if nothing was written: the text is
    // empty, not "<missing>".
    EXPECT_EQ(m_areas.ReadSave("a/c.txt"), "");
    struct stat st;
    // Looks one folder above the save area itself, where a name that got through would have left
    // its file.
    EXPECT_NE(stat((m_areas.Save() + "../escape.txt").c_str(), &st), 0);
    EXPECT_NE(stat((m_areas.Save() + "../escape.bin").c_str(), &st), 0);
}

TEST_F(FileHandlesTest, CloseAllWritesBackBothTablesAndFreesPendingRequests) {
    const int32_t text = int32_t(Num(F_FileTextOpenWrite, {Str("t.txt")}));
    Call(F_FileTextWriteString, {Real(text), Str("kept")});
    const int32_t bin = int32_t(Num(F_FileBinOpen, {Str("b.bin"), Real(1)}));
    Call(F_FileBinWriteByte, {Real(bin), Real(0x31)});
    // A request never delivered: its cleanup must run (LeakSanitizer sees the block otherwise).
    static bool cleaned;
    // Static, so the cleanup lambda can reach it without a capture and still pass as a plain
    // function pointer. It is reset because a static keeps its value if the test runs again in the
    // same process.
    cleaned = false;
    new HTTP_REQ_CONTEXT("http://127.0.0.1/", 16, nullptr, [](HTTP_REQ_CONTEXT*) { cleaned = true; }, nullptr, true);
    // Unlike File_CloseAllHandles in the fixture, this call is expected to free the pending
    // requests too.
    File_CloseAll();
    EXPECT_EQ(m_areas.ReadSave("t.txt"), "kept");
    EXPECT_EQ(m_areas.ReadSave("b.bin"), "1");
    EXPECT_TRUE(cleaned);
    EXPECT_EQ(HttpRequestList, nullptr);
    EXPECT_EQ(Num(F_FileTextOpenWrite, {Str("t.txt")}), 1) << "every handle is free again";
}

TEST(LoadSaveFileTest, ReadsNeverPassTheEnd) {
    FileAreas areas;
    areas.PutSave("n.txt", "1e");
    LoadSaveFilePtr file(LoadSave_fopen("n.txt", "r"));
    ASSERT_NE(file, nullptr);
    double value = -1;
    // An "e" without digits after it is no exponent, so the number is just "1" and the "e" stays
    // for the next read.
    EXPECT_EQ(LoadSave_freadreal(file.get(), &value), 1);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(LoadSave_fgetc(file.get()), 'e');
    EXPECT_EQ(LoadSave_fgetc(file.get()), -1);
    // The number moves the position to 1, the "e" to 2 and the failed read to 3, one past the
    // two-byte file.
    EXPECT_EQ(LoadSave_ftell(file.get()), 3) << "a read at the end still moves one on";
    char bytes[8] = {};
    LoadSave_fseek(file.get(), 1, 0);
    // Eight bytes are asked for, but from position 1 there is one left, and that is the count
    // returned.
    EXPECT_EQ(LoadSave_fread(file.get(), bytes, 1, 8), 1);
    EXPECT_EQ(LoadSave_fseek(file.get(), 1, 2), 1);
    // The seek before went one past the end, to 3, which is allowed. Five back from there would be
    // -2, in front of the start, and is refused with 0.
    EXPECT_EQ(LoadSave_fseek(file.get(), -5, 1), 0);
    EXPECT_EQ(LoadSave_fopen("missing.txt", "rb"), nullptr);
}
