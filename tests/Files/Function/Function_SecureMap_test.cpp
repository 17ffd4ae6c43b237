// Maps saved for one machine: round trips through files and buffers, and the loads that must fail.
#include <cctype>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Base/Base64.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Code/IBuffer.h"
#include "Files/Function/Function_SecureMap.h"
#include "Files/Support/Json.h"
#include "Files/Value/RValue.h"
#include "Platform/MemoryManager.h"
#include "Platform/PlatformServices.h"
#include "support/BuiltinCall.h"
#include "support/DsBuiltins.h"
#include "support/FileAreas.h"
#include "support/TempDir.h"
#include "support/ValueMakers.h"

namespace {

// Checks that a map saved in the secure form loads again under the machine id it was saved with,
// and that damaged or foreign data loads none. The saved text is 80 lower-case hex characters
// derived from the machine id, then base64 of the map's JSON text with its ending zero byte. Each
// test starts with an id file in a temporary directory that the platform layer is pointed at, and
// rewriting that file stands for moving to another machine. Maps are compared by their JSON text,
// since a loaded map has a handle of its own.
class SecureMapTest : public DsBuiltinsTest {
protected:
    void SetUp() override {
        DsBuiltinsTest::SetUp();
        SetMachineId("0123456789abcdef0123456789abcdef\n");
        PlatformServicePaths paths{};
        // The path table holds bare pointers into these strings, so they are members and stay
        // valid until TearDown resets the paths.
        m_idPath = m_ids.File("machine-id");
        m_missing = m_ids.File("none");
        paths.machineId[0] = m_idPath.c_str();
        paths.machineId[1] = m_missing.c_str();
        Platform_SetServicePaths(&paths);
    }
    void TearDown() override {
        // This comes before the members are destroyed, because the paths set in SetUp point into
        // them.
        Platform_SetServicePaths(nullptr);
        Buffer_FreeAll(); // the buffer forms' table, so that no later test finds its slots
        DsBuiltinsTest::TearDown();
    }

    void SetMachineId(const std::string& id) { WriteWholeFile(m_ids.File("machine-id"), id); }

    static void Drop(RValue r) { RValue_Free(&r); }
    static int32_t NewMap() { return TakeHandle(CallDs("ds_map_create", {}), REFTYPE_DS_MAP); }
    // The text is allocated by the call and freed here. A call that yields none gives a marker, so
    // callers check the handle first: two missing maps would compare equal.
    static std::string Json(int32_t map) {
        char* text = nullptr;
        DsMap_ToJsonText(map, &text);
        std::string out = text != nullptr ? text : "<no map>";
        if (text != nullptr) QX_FREE(text);
        return out;
    }
    // A map holding a number, a string, a nested map and a nested list.
    static int32_t FilledMap() {
        const int32_t map = NewMap();
        const int32_t inner = NewMap();
        const int32_t list = TakeHandle(CallDs("ds_list_create", {}), REFTYPE_DS_LIST);
        Drop(CallDs("ds_map_add", {Ref(REFTYPE_DS_MAP, inner), Str("deep"), Real(3)}));
        Drop(CallDs("ds_list_add", {Ref(REFTYPE_DS_LIST, list), Str("x"), Real(2)}));
        Drop(CallDs("ds_map_add", {Ref(REFTYPE_DS_MAP, map), Str("n"), Real(1.5)}));
        Drop(CallDs("ds_map_add", {Ref(REFTYPE_DS_MAP, map), Str("s"), Str("text")}));
        // Adding through the map and list forms marks the values as nested, so the JSON holds
        // their contents; a plain ds_map_add would store just the handle.
        Drop(CallDs("ds_map_add_map", {Ref(REFTYPE_DS_MAP, map), Str("m"), Ref(REFTYPE_DS_MAP, inner)}));
        Drop(CallDs("ds_map_add_list", {Ref(REFTYPE_DS_MAP, map), Str("l"), Ref(REFTYPE_DS_LIST, list)}));
        return map;
    }
    static void Save(int32_t map, const char* name) {
        RValue r = CallDs("ds_map_secure_save", {Ref(REFTYPE_DS_MAP, map), Str(name)});
        EXPECT_EQ(TakeReal(r), 0);
    }
    static int32_t Load(const char* name) { return TakeHandle(CallDs("ds_map_secure_load", {Str(name)}), REFTYPE_DS_MAP); }

    FileAreas m_areas;
    TempDir m_ids;
    std::string m_idPath;
    std::string m_missing;
};

} // namespace

TEST_F(SecureMapTest, SaveThenLoadGivesAnEqualMapWithItsNestedMapsAndLists) {
    const int32_t map = FilledMap();
    // The name is saved with capitals and used in lower case afterwards, so both spellings must
    // reach one file.
    Save(map, "Saves/Secure.dat");
    const std::string saved = m_areas.ReadSave("saves/secure.dat");
    // The loop below indexes the first 80 characters, so a shorter file has to stop the test here.
    ASSERT_GT(saved.size(), 80u);
    for (size_t i = 0; i < 80; ++i)
        EXPECT_TRUE(std::isdigit(uint8_t(saved[i])) || (saved[i] >= 'a' && saved[i] <= 'f')) << i;
    const int32_t loaded = Load("saves/secure.dat");
    ASSERT_GE(loaded, 0);
    EXPECT_NE(loaded, map);
    EXPECT_EQ(Json(loaded), Json(map));
    // Two maps that had both lost their nested parts would still be equal, so the original's text
    // is searched for them.
    EXPECT_NE(Json(map).find("\"deep\""), std::string::npos);
    EXPECT_NE(Json(map).find("[ \"x\", 2"), std::string::npos);
}

TEST_F(SecureMapTest, AnEmptyMapSavesItsBracesAndLoadsBackEmpty) {
    Save(NewMap(), "empty.dat");
    const std::string saved = m_areas.ReadSave("empty.dat");
    ASSERT_GT(saved.size(), 80u);
    char decoded[16] = {};
    // The body starts right after the header: two braces, the space between them and the zero byte
    // make 4.
    EXPECT_EQ(Base64_Decode(saved.c_str() + 80, sizeof decoded, decoded, false), 4);
    EXPECT_EQ(std::string(decoded, 4), std::string("{ }\0", 4));
    const int32_t loaded = Load("empty.dat");
    ASSERT_GE(loaded, 0);
    EXPECT_EQ(Json(loaded), "{ }");
}

TEST_F(SecureMapTest, AnotherMachineOrAnyChangedHeaderByteLoadsNoMap) {
    Save(FilledMap(), "m.dat");
    const std::string saved = m_areas.ReadSave("m.dat");
    for (size_t i = 0; i < 80; ++i) {
        std::string changed = saved;
        // A '0' becomes '1' and everything else becomes '0', so the byte differs in each round but
        // is still a hex digit.
        changed[i] = changed[i] == '0' ? '1' : '0';
        m_areas.PutSave("changed.dat", changed);
        ASSERT_EQ(Load("changed.dat"), -1) << "byte " << i;
    }
    SetMachineId("fedcba9876543210fedcba9876543210\n");
    EXPECT_EQ(Load("m.dat"), -1);
    SetMachineId("0123456789abcdef0123456789abcdef\n");
    // With the first id back the same file loads, so the refusal came from the id, and the id is
    // not remembered from an earlier call.
    EXPECT_GE(Load("m.dat"), 0);
}

TEST_F(SecureMapTest, ShortFilesBadBodiesAndMissingFilesLoadNoMap) {
    // A header valid for this machine lets the cases that carry it whole get past the header check
    // and fail on their bodies.
    char* header = SecureMap_DeriveHeader();
    const std::string h(header);
    QX_FREE(header);
    ASSERT_EQ(h.size(), 80u);
    struct Case {
        const char* why;
        std::string contents;
    };
    const Case cases[] = {
        {"shorter than a header", h.substr(0, 40)},
        {"a header alone", h},
        {"a body that is not base64", h + "!!!!"},
        {"base64 of no JSON object", h + "WzFd"}, // "[1]"
        {"base64 cut short", h + "eyAi"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        m_areas.PutSave("bad.dat", c.contents);
        EXPECT_EQ(Load("bad.dat"), -1);
    }
    EXPECT_EQ(Load("missing.dat"), -1);
    EXPECT_EQ(Load("../outside.dat"), -1);
}

TEST_F(SecureMapTest, TheHeaderDependsOnlyOnTheMachineId) {
    // The ids include an empty one, a single character and bytes that are not UTF-8; each must
    // still give 80 characters.
    const std::vector<std::string> ids = {"", "x", "\xff\xfe\x80", "0123456789abcdef0123456789abcdef\n"};
    std::vector<std::string> headers;
    for (const std::string& id : ids) {
        SetMachineId(id);
        char* first = SecureMap_DeriveHeader();
        char* second = SecureMap_DeriveHeader();
        EXPECT_STREQ(first, second);
        EXPECT_EQ(std::string(first).size(), 80u);
        EXPECT_TRUE(SecureMap_HeaderMatches(first));
        headers.push_back(first);
        QX_FREE(first);
        QX_FREE(second);
    }
    for (size_t i = 1; i < headers.size(); ++i) EXPECT_NE(headers[i], headers[i - 1]);
}

TEST_F(SecureMapTest, BufferFormsReadFromThePosition) {
    const int32_t map = FilledMap();
    const int32_t buffer = Buffer_Create(16, BUFFER_GROW, 1);
    ASSERT_GE(buffer, 0);
    // Three bytes in front put the saved text at offset 3, so a load that began at the start of
    // the buffer would fail.
    Buffer_WriteBytes(buffer, "pre", 3);
    ASSERT_EQ(Buffer_Get(buffer)->Position(), 3);
    EXPECT_EQ(TakeReal(CallDs("ds_map_secure_save_buffer", {Ref(REFTYPE_DS_MAP, map), Ref(REFTYPE_BUFFER, buffer)})), 0);
    EXPECT_EQ(TakeHandle(CallDs("ds_map_secure_load_buffer", {Ref(REFTYPE_BUFFER, buffer)}), REFTYPE_DS_MAP), -1)
        << "the position is after the text";
    // The save left the position at its end; this goes back to the first header byte, just past
    // "pre".
    Buffer_Get(buffer)->Seek(0, 3);
    const int32_t loaded = TakeHandle(CallDs("ds_map_secure_load_buffer", {Ref(REFTYPE_BUFFER, buffer)}), REFTYPE_DS_MAP);
    ASSERT_GE(loaded, 0);
    EXPECT_EQ(Json(loaded), Json(map));
    Buffer_Free(buffer);
    EXPECT_EQ(TakeHandle(CallDs("ds_map_secure_load_buffer", {Ref(REFTYPE_BUFFER, buffer)}), REFTYPE_DS_MAP), -1);
}
