// The data-structure services for native code that no slot of the runner interface carries: typed
// adds through ds_map_add, list appends and reads, sizes, and the checked locked add.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "Files/Support/DS_Values.h"
#include "Files/Support/Support_DS_Containers.h"
#include "Files/Support/Support_DS_Services.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Value/RValue.h"
#include "support/DsBuiltins.h"
#include "support/ScriptErrors.h"
#include "support/ValueMakers.h"

namespace {

using DsServices = DsBuiltinsTest;

// The result points into the map's own element and is no copy, so it must not be used once the
// entry or the map is gone. The map has to exist, since DsMap_Get is dereferenced unchecked.
const RValue* Entry(int32_t map, const RValue& key) {
    DsMapElement* e = DsMap_Get(map)->Find(&key);
    return e != nullptr ? &e->value : nullptr;
}

TEST_F(DsServices, TypedMapAddsKeepTheirKindsAndTheFirstValue) {
    const int32_t map = DsMap_CreateIndex();
    ASSERT_GE(map, 0);
    int marker = 0;
    DsMap_AddInt(map, "i", 4);
    DsMap_AddDouble(map, "d", 2.5);
    DsMap_AddInt64(map, "w", int64_t(1) << 40);
    DsMap_AddText(map, "t", "text");
    DsMap_AddPointer(map, "p", &marker);
    RValue b = Bool(true);
    DsMap_AddValueByName(map, "b", &b);
    // A second add under "d" must leave the first value alone; the 2.5 is checked further down.
    DsMap_AddDouble(map, "d", 9);
    struct Case {
        const char* key;
        int32_t kind;
    } cases[] = {{"i", VALUE_REAL}, {"d", VALUE_REAL}, {"w", VALUE_INT64}, {"t", VALUE_STRING}, {"p", VALUE_PTR}, {"b", VALUE_BOOL}};
    // Plain ints are stored as reals, while 64-bit integers keep a kind of their own.
    for (const Case& c : cases) {
        RValue key = Str(c.key);
        const RValue* v = Entry(map, key);
        // The key is released before the assertion, which would otherwise leave the test early and
        // leak it. The value belongs to the map and is not affected.
        RValue_Destroy(&key);
        ASSERT_NE(v, nullptr) << c.key;
        EXPECT_EQ(RValue_Kind(v), c.kind) << c.key;
    }
    RValue d = Str("d");
    EXPECT_EQ(Entry(map, d)->val, 2.5);
    RValue_Destroy(&d);

    // The locked adds report whether an entry was really added: the first 7 is new, the second is
    // refused.
    EXPECT_TRUE(DsMap_AddRealRealLocked(map, 7, 1));
    EXPECT_FALSE(DsMap_AddRealRealLocked(map, 7, 2));
    EXPECT_TRUE(DsMap_AddRealStringLocked(map, 8, "x"));
    EXPECT_TRUE(DsMap_AddInt64Locked(map, "w2", 5));
    EXPECT_TRUE(DsMap_AddStringLocked(map, "s", "y"));
    EXPECT_FALSE(DsMap_AddStringLocked(map, nullptr, "y"));
    RValue v = Real(1);
    EXPECT_TRUE(DsMap_AddValueLocked(map, "v", &v));
    // Six typed keys plus 7, 8, "w2", "s" and "v" make 11; the repeated "d", the second 7 and the
    // null key add nothing.
    EXPECT_EQ(DsMap_Get(map)->Size(), 11);

    RValue key = Real(99);
    EXPECT_EQ(CaptureScriptError([&] { DsMap_AddLocked(map + 7, &key, &v); }),
              "Data structure with index " + std::to_string(map + 7) + ", does not exist");
    EXPECT_TRUE(DsMap_AddLocked(map, &key, &v));
    EXPECT_FALSE(DsMap_AddLocked(map, &key, &v));
}

TEST_F(DsServices, ListAppendsReadsAndSizes) {
    const int32_t list = DsList_CreateIndex();
    ASSERT_GE(list, 0);
    DsList_AddInt(list, 3);
    DsList_AddDouble(list, 0.5);
    DsList_AddText(list, "word");
    DsList_AddInt64(list, 7);
    EXPECT_EQ(DsList_SizeByIndex(list), 4);
    EXPECT_EQ(DsList_GetReal(list, 1), 0.5);
    // Element 0 is a number, and reading it as text gives null instead of a converted string.
    EXPECT_EQ(DsList_GetText(list, 0), nullptr);
    EXPECT_STREQ(DsList_GetText(list, 2), "word");
    // One index lies below the valid range and one names no list; sizes and appends raise the same
    // message for both.
    for (int32_t bad : {-1, list + 3}) {
        EXPECT_EQ(CaptureScriptError([&] { DsList_SizeByIndex(bad); }), "Data structure with index does not exist.");
        EXPECT_EQ(CaptureScriptError([&] { DsList_AddInt(bad, 1); }), "Data structure with index does not exist.");
    }
    DsList_ClearIndex(list);
    // Clearing empties the list but keeps its index valid, so asking for the size gives 0 and
    // raises nothing.
    EXPECT_EQ(DsList_SizeByIndex(list), 0);
}

} // namespace
