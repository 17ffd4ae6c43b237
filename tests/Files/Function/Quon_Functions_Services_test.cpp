// The small services of the platform builtins: opening URLs and saved files (with a recording opener),
// Base64, digests checked against libcrypto, cloud saves and virtual keys. Files live in a save area
// and bundle of the test's own.
#include <openssl/evp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Code/Code_Function.h"
#include "Files/Value/RValue.h"
#include "Files/Function/Quon_Functions.h"
#include "Files/IO/AsyncRequest.h"
#include "Files/IO/VirtualKey.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/PlatformServices.h"
#include "support/BuiltinCall.h"
#include "support/CaptureStdout.h"
#include "support/FileAreas.h"
#include "support/ScriptErrors.h"
#include "support/TempDir.h"
#include "support/PyZip.h"
#include "support/RegisteredBuiltins.h"
#include "support/ValueMakers.h"

namespace quon_functions_services_test {

// Calls the registered builtin of that name (registering the family once).
RValue Call(const char* name, std::vector<RValue> args = {}) {
    return CallRegistered(Quon_Functions_Register, "virtual_key_add", name, std::move(args));
}

std::string CallText(const char* name, std::vector<RValue> args = {}) {
    return TakeText(Call(name, std::move(args)));
}

double CallReal(const char* name, std::vector<RValue> args = {}) {
    return TakeReal(Call(name, std::move(args)));
}

// The error a call raised, or nothing.
std::optional<std::string> ErrorOf(const char* name, std::vector<RValue> args) {
    return CaptureScriptError([&] { RValue r = Call(name, std::move(args)); RValue_Destroy(&r); });
}

// libcrypto's digest of the bytes, the oracle.
std::string Oracle(const EVP_MD* md, const std::string& bytes) {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(bytes.data(), bytes.size(), d, &n, md, nullptr);
    return Hex(std::string(reinterpret_cast<const char*>(d), n));
}

std::string Md5Of(const std::string& bytes) {
    return Oracle(EVP_md5(), bytes);
}

std::string Sha1Of(const std::string& bytes) {
    return Oracle(EVP_sha1(), bytes);
}

std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in.good()) return "<missing>";
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string RealPath(const std::string& path) {
    char real[PATH_MAX];
    return realpath(path.c_str(), real) != nullptr ? std::string(real) : "<unresolved>";
}

bool NoChildrenLeft() {
    errno = 0;
    return waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

// A save area and bundle of the test's own, and an opener that records its arguments.
class ServicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_args = m_dir.File("args");
        m_opener = m_dir.File("xdg-open");
        std::ofstream(m_opener) << "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > '" << m_args << "'\n";
        chmod(m_opener.c_str(), 0755);
        PlatformServicePaths paths{};
        paths.xdgOpen = m_opener.c_str();
        Platform_SetServicePaths(&paths);
    }
    void TearDown() override { Platform_SetServicePaths(nullptr); }

    // Runs url_open (or a form of it) and gives the error it raised and what the opener was started
    // with ("" when no opener ran). The opener is reaped here: this process adopts it as a subreaper.
    struct Opened {
        std::optional<std::string> error;
        std::string argv;
        std::string printed;
    };
    Opened Open(const char* name, std::vector<RValue> args) {
        std::remove(m_args.c_str());
        Opened o;
        EXPECT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        {
            CaptureStdout capture;
            o.error = ErrorOf(name, std::move(args));
            o.printed = capture.Finish();
        }
        errno = 0;
        int status = 0;
        if (waitpid(-1, &status, 0) > 0) o.argv = ReadWhole(m_args);
        EXPECT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 0), 0);
        EXPECT_TRUE(NoChildrenLeft());
        return o;
    }

    FileAreas m_areas;
    TempDir m_dir;
    std::string m_args;
    std::string m_opener;
};

const char kMissing[] =
    "Protocol missing from URL. Should start with http, https, mailto etc or reference a saved or included file.";
const char kUnsupported[] = "Requested URI protocol is not supported.";

TEST_F(ServicesTest, UrlOpenTakesWebAddressesAndResolvedFilesOnly) {
    m_areas.PutSave("a.txt", "saved");
    m_areas.PutSave("my notes+.txt", "saved");
    m_areas.PutBundle("b.txt", "bundled");
    const std::string save = RealPath(m_areas.Save());
    const std::string bundle = RealPath(m_areas.Bundle());
    const struct {
        const char* text;
        std::optional<std::string> error;
        std::string argv;
    } cases[] = {
        {"http://x.test", std::nullopt, "1|http://x.test|"},
        {"mailto:a@x.test", std::nullopt, "1|mailto:a@x.test|"},
        {"JavaScript:alert(1)", kUnsupported, ""},
        {"javascript:alert(1)", kUnsupported, ""},
        {"FILE:/etc/passwd", kUnsupported, ""},
        {"file:///etc/passwd", kUnsupported, ""},
        {"nosuchfile", kMissing, ""},
        {"a.txt", std::nullopt, "1|file://" + save + "/a.txt|"},
        {"my notes+.txt", std::nullopt, "1|file://" + save + "/my%20notes%2B.txt|"},
        {"b.txt", std::nullopt, "1|file://" + bundle + "/b.txt|"},
        // A drive-letter colon still names a file.
        {"c:x.txt", kMissing, ""},
        // Other schemes reach the platform opener, which refuses them without starting anything.
        {"ftp://x.test", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        const Opened o = Open("url_open", {Str(c.text)});
        EXPECT_EQ(o.error, c.error) << c.text;
        EXPECT_EQ(o.argv, c.argv) << c.text;
    }
}

TEST_F(ServicesTest, UrlOpenFormsUseOnlyTheUrlAndCheckTheirArguments) {
    EXPECT_EQ(Open("url_open_ext", {Str("http://x.test/e"), Str("_blank")}).argv, "1|http://x.test/e|");
    EXPECT_EQ(Open("url_open_full", {Str("http://x.test/f"), Str("_blank"), Str("opts")}).argv, "1|http://x.test/f|");
    EXPECT_EQ(Open("url_open_ext", {Str("http://x.test/g")}).argv, "1|http://x.test/g|");
    EXPECT_EQ(Open("url_open", {Real(1)}).error, "Illegal argument type");
    EXPECT_EQ(Open("url_open", {}).error, "Illegal argument count");
    EXPECT_EQ(Open("url_open", {Str("http://x.test"), Str("y")}).error, "Illegal argument count");
}

// A file whose real path lies outside the save area and the bundle (here through a link placed in
// them) is refused with a line naming the builtin: never opened, read or sent.
TEST_F(ServicesTest, FilesResolvingOutsideTheSaveAreaAndBundleAreRefused) {
    const std::string outside = m_dir.File("secret.txt");
    std::ofstream(outside) << "secret";
    m_areas.PutSave("keep.txt", "");
    m_areas.PutBundle("keep.txt", "");
    ASSERT_EQ(symlink(outside.c_str(), (m_areas.Save() + "saved-link.txt").c_str()), 0);
    ASSERT_EQ(symlink(outside.c_str(), (m_areas.Bundle() + "bundled-link.txt").c_str()), 0);
    for (const char* name : {"saved-link.txt", "bundled-link.txt"}) {
        const Opened o = Open("url_open", {Str(name)});
        EXPECT_EQ(o.error, kUnsupported) << name;
        EXPECT_EQ(o.argv, "") << name;
        EXPECT_NE(o.printed.find(std::string("url_open: refusing \"") + name + "\""), std::string::npos) << o.printed;

        for (const char* builtin : {"md5_file", "sha1_file"}) {
            CaptureStdout capture;
            EXPECT_EQ(CallText(builtin, {Str(name)}), "") << builtin;
            EXPECT_NE(capture.Finish().find(std::string(builtin) + ": refusing"), std::string::npos) << builtin;
        }
        CaptureStdout capture;
        EXPECT_EQ(CallReal("cloud_file_save", {Str(name), Str("d")}), 0.0);
        EXPECT_NE(capture.Finish().find(std::string("ERROR!!! :: Failed to open file: ") + name + "\n"),
                  std::string::npos);
    }
    // A name that climbs out of the save area maps to nothing at all.
    EXPECT_EQ(Open("url_open", {Str("../../../../../../etc/passwd")}).error, kMissing);
    EXPECT_EQ(CallText("md5_file", {Str("../../../../../../etc/passwd")}), "");
}

TEST_F(ServicesTest, StringDigestsAreTheStandardOnesOfTheBytesOrTheWideForm) {
    EXPECT_EQ(CallText("md5_string_utf8", {Str("abc")}), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(CallText("sha1_string_utf8", {Str("abc")}), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(CallText("md5_string_utf8", {Str("")}), Md5Of(""));
    const struct {
        const char* text;
        std::string wide;
    } cases[] = {
        {"abc", std::string("a\0b\0c\0", 6)},
        {"\xC3\xA9", std::string("\xE9\0", 2)},
        // U+1F600: its low 16 bits, then its high 16 bits.
        {"\xF0\x9F\x98\x80", std::string("\0\xF6\x01\0", 4)},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CallText("md5_string_unicode", {Str(c.text)}), Md5Of(c.wide)) << c.text;
        EXPECT_EQ(CallText("sha1_string_unicode", {Str(c.text)}), Sha1Of(c.wide)) << c.text;
    }
}

TEST_F(ServicesTest, FileDigestsReadTheSaveAreaThenTheBundle) {
    std::string big;
    for (int i = 0; i < 5000; ++i) big.push_back(char(i * 7 + 3));
    m_areas.PutSave("big.bin", big);
    m_areas.PutSave("empty.bin", "");
    m_areas.PutBundle("inbundle.txt", "from the bundle");
    m_areas.PutBundle("both.txt", "bundle copy");
    m_areas.PutSave("both.txt", "save copy");
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"big.bin", big},
        {"empty.bin", ""},
        {"inbundle.txt", "from the bundle"},
        {"both.txt", "save copy"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CallText("md5_file", {Str(c.name)}), Md5Of(c.bytes)) << c.name;
        EXPECT_EQ(CallText("sha1_file", {Str(c.name)}), Sha1Of(c.bytes)) << c.name;
    }
    EXPECT_EQ(CallText("md5_file", {Str("missing.txt")}), "");
    EXPECT_EQ(CallText("sha1_file", {Str("missing.txt")}), "");
}

// A save-area file that exists but may not be read gives the empty digest. Root reads everything, so
// the digest is taken in a child that has given up root, with the way to the file left open to it.
TEST_F(ServicesTest, AFileThatCannotBeReadGivesTheEmptyDigest) {
    m_areas.PutSave("locked.txt", "locked");
    m_areas.PutSave("open.txt", "open");
    const std::string locked = m_areas.Save() + "locked.txt";
    const std::string open = m_areas.Save() + "open.txt";
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);
    ASSERT_EQ(chmod(open.c_str(), 0644), 0);
    // Only the folders from the test's own HOME down.
    const std::string home = std::getenv("HOME");
    ASSERT_EQ(m_areas.Save().rfind(home, 0), 0u);
    for (std::string dir = m_areas.Save(); dir.size() > home.size();
         dir = dir.substr(0, dir.rfind('/', dir.size() - 2) + 1))
        chmod(dir.c_str(), 0755);
    chmod(home.c_str(), 0755);
    // Look the builtins up before forking: the child only calls.
    CallText("md5_file", {Str("open.txt")});
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(fds[0]);
        std::string out = "no-setuid";
        if (setgid(65534) == 0 && setuid(65534) == 0)
            out = CallText("md5_file", {Str("locked.txt")}) + "|" + CallText("sha1_file", {Str("locked.txt")}) + "|" +
                  CallText("md5_file", {Str("open.txt")});
        if (write(fds[1], out.data(), out.size()) < 0) _exit(2);
        _exit(0);
    }
    close(fds[1]);
    std::string got;
    char buffer[256];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) got.append(buffer, size_t(n));
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(got, "||" + Md5Of("open"));
}

TEST_F(ServicesTest, Base64RoundTrips) {
    const struct {
        const char* plain;
        const char* encoded;
    } cases[] = {{"", ""}, {"M", "TQ=="}, {"Ma", "TWE="}, {"Man", "TWFu"}, {"hello world", "aGVsbG8gd29ybGQ="}};
    for (const auto& c : cases) {
        EXPECT_EQ(CallText("base64_encode", {Str(c.plain)}), c.encoded) << c.plain;
        EXPECT_EQ(CallText("base64_decode", {Str(c.encoded)}), c.plain) << c.encoded;
    }
    // Decoding stops at a character outside the alphabet; the bytes read as text end at a zero byte.
    EXPECT_EQ(CallText("base64_decode", {Str("TWFu!TWFu")}), "Man");
    EXPECT_EQ(CallText("base64_decode", {Str("AE1h")}), "");
}

TEST_F(ServicesTest, CloudSavesAnswerTheCurrentRequestIdWithoutTakingOne) {
    const int32_t saved = g_AsyncRequestId;
    g_AsyncRequestId = 41;
    m_areas.PutSave("cloud.txt", "data");
    EXPECT_EQ(CallReal("cloud_string_save", {Str("data"), Str("desc")}), 41.0);
    EXPECT_EQ(CallReal("cloud_synchronise"), 41.0);
    EXPECT_EQ(CallReal("cloud_file_save", {Str("cloud.txt"), Str("desc")}), 41.0);
    EXPECT_EQ(g_AsyncRequestId, 41);
    {
        CaptureStdout capture;
        EXPECT_EQ(CallReal("cloud_file_save", {Str("absent.txt"), Str("desc")}), 0.0);
        EXPECT_EQ(capture.Finish(), "ERROR!!! :: Failed to open file: absent.txt\n");
    }
    EXPECT_EQ(ErrorOf("cloud_string_save", {Str("data")}), "Illegal argument count");
    EXPECT_EQ(ErrorOf("cloud_file_save", {Str("a"), Str("b"), Str("c")}), "Illegal argument count");
    EXPECT_EQ(ErrorOf("cloud_string_save", {Real(1), Real(2)}), "Illegal argument type");
    EXPECT_EQ(ErrorOf("cloud_string_save", {Real(1), Str("d")}), std::nullopt);
    g_AsyncRequestId = saved;
}

// What a cloud service would hand back: the description before the offset, the result after it, kept
// by the status. The event waits as the last request of the list; its completion gives the map.
TEST(CloudCompletion, PostsTheCloudEventWithTheDescriptionAndTheResultOrTheError) {
    Async_FreeAll();
    const struct {
        int32_t status;
        const char* description;
        const char* resultString;
        const char* errorString;
    } cases[] = {
        {0, "desc", "result", "<missing>"},
        {1, "desc", "<missing>", "<missing>"},
        {-2, "<missing>", "<missing>", "result"},
    };
    for (const auto& c : cases) {
        CaptureStdout capture;
        Cloud_Completion("descresult", 10, 4, 77, c.status);
        EXPECT_EQ(capture.Finish(), "CloudFuncAsync. nDownloadBufferSize: 10. nDownloadOffset: 4. Buffer: descresult.\n");
        HTTP_REQ_CONTEXT* last = HttpRequestList;
        ASSERT_NE(last, nullptr);
        while (last->next != nullptr) last = last->next;
        int32_t map = -1;
        EXPECT_EQ(last->onComplete(last, last->userData, &map), 67);
        EXPECT_EQ(DsMapReal(map, "id"), 77.0);
        EXPECT_EQ(DsMapReal(map, "status"), double(c.status));
        EXPECT_EQ(DsMapText(map, "description"), c.description) << c.status;
        EXPECT_EQ(DsMapText(map, "resultString"), c.resultString) << c.status;
        EXPECT_EQ(DsMapText(map, "errorString"), c.errorString) << c.status;
        DsMap_Destroy(map);
        Async_FreeAll();
    }
}

// A table of keys of the test's own, the previous one (if any) put back afterwards.
class VirtualKeyBuiltinsTest : public ::testing::Test {
protected:
    void SetUp() override {
        VirtualKey* table = VirtualKey_GetTable();
        m_had = table != nullptr;
        if (m_had) m_saved.assign(table, table + VirtualKey_GetCount());
        VirtualKey_InitAll();
    }
    void TearDown() override {
        VirtualKey_FreeAll();
        if (m_had) {
            VirtualKey_InitAll();
            std::copy(m_saved.begin(), m_saved.end(), VirtualKey_GetTable());
        }
    }
    bool m_had = false;
    std::vector<VirtualKey> m_saved;
};

TEST_F(VirtualKeyBuiltinsTest, HandlesOneTo128ThenMinusOne) {
    for (int32_t i = 1; i <= kVirtualKeyCapacity; ++i)
        ASSERT_EQ(CallReal("virtual_key_add", {Real(i), Real(20), Real(30), Real(40), Real(65)}), double(i));
    EXPECT_EQ(CallReal("virtual_key_add", {Real(0), Real(0), Real(1), Real(1), Real(65)}), -1.0);
    const VirtualKey& k = VirtualKey_GetTable()[2];
    EXPECT_EQ(k.flags, VIRTUAL_KEY_IN_USE);
    EXPECT_EQ(k.x, 3);
    EXPECT_EQ(k.y, 20);
    EXPECT_EQ(k.width, 30);
    EXPECT_EQ(k.height, 40);
    EXPECT_EQ(k.right, 33);
    EXPECT_EQ(k.bottom, 60);
    EXPECT_EQ(k.keyCode, 65);
    EXPECT_EQ(k.mouseButton, 0);

    Call("virtual_key_delete", {Real(5)});
    EXPECT_EQ(VirtualKey_GetTable()[4].flags, 0);
    EXPECT_EQ(CallReal("virtual_key_add", {Real(0), Real(0), Real(1), Real(1), Real(66)}), 5.0);
}

TEST_F(VirtualKeyBuiltinsTest, ShowAndHideSetTheVisibleFlagEvenOnADeletedKey) {
    ASSERT_EQ(CallReal("virtual_key_add", {Real(0), Real(0), Real(10), Real(10), Real(65)}), 1.0);
    VirtualKey* keys = VirtualKey_GetTable();
    Call("virtual_key_show", {Real(1)});
    EXPECT_EQ(keys[0].flags, VIRTUAL_KEY_IN_USE | VIRTUAL_KEY_VISIBLE);
    Call("virtual_key_hide", {Real(1)});
    EXPECT_EQ(keys[0].flags, VIRTUAL_KEY_IN_USE);
    Call("virtual_key_show", {Real(2)});
    EXPECT_EQ(keys[1].flags, VIRTUAL_KEY_VISIBLE);
    Call("virtual_key_hide", {Real(2)});
    EXPECT_EQ(keys[1].flags, 0);
}

TEST_F(VirtualKeyBuiltinsTest, HandlesOutsideTheTableRaise) {
    for (const char* name : {"virtual_key_delete", "virtual_key_show", "virtual_key_hide"}) {
        for (double handle : {0.0, 129.0, -1.0})
            EXPECT_EQ(ErrorOf(name, {Real(handle)}), "Illegal virtual key handle") << name << " " << handle;
        EXPECT_EQ(ErrorOf(name, {Real(128)}), std::nullopt) << name;
    }
}

} // namespace quon_functions_services_test
