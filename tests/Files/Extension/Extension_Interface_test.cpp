// The start-up binding of packages, the runner interface table, the initialisers and finalisers, and
// calls of extension functions by id (the virtual machine's and compiled code's entry points).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Files/Buffer/Buffer_Table.h"
#include "Files/Value/Array.h"
#include "Files/Code/Code_Function.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/Conversions.h"
#include "Files/Value/Error.h"
#include "Files/Code/IBuffer.h"
#include "Files/Value/RValue.h"
#include "Files/Code/VM_Call.h"
#include "Files/Extension/Extension_Class.h"
#include "Files/Extension/Extension_Interface.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/Extension/QxRunnerInterface.h"
#include "Files/IO/AsyncRequest.h"
#include "Files/Instance/Instance.h"
#include "Files/Value/QxObjectBase.h"
#include "Files/Script/Script_Main.h"
#include "Files/Support/DS_Values.h"
#include "Files/Support/Support_DS_Containers.h"
#include "Files/Support/Support_Data_Structures.h"
#include "support/CaptureStdout.h"
#include "support/RecordingConsoles.h"
#include "support/ValueMakers.h"
#include "support/DsBuiltins.h"
#include "support/ErrorStateFixture.h"
#include "support/ExtensionLibraries.h"
#include "support/GameImage.h"
#include "support/ScriptErrors.h"

namespace {

// Owns one RValue for a scope. It starts as undefined, so a call that writes no result is visible
// as VALUE_UNDEFINED, and the destructor releases whatever reference the value ends up holding,
// even when an ASSERT leaves the test early.
struct Value {
    RValue v;
    Value() { RValue_SetUndefined(&v); }
    ~Value() { RValue_Destroy(&v); }
};

// Gives each test its own directory of fixture libraries and its own assembled image. Libraries
// have to be copied into m_dir before Bind if a test wants them opened, because Bind both reads
// the packages and loads their files.
class ExtensionInterfaceTest : public ErrorStateFixture {
protected:
    // Drops the scripts registered through AddScript before the base fixture tears down, so a
    // script from one test cannot be found by name in the next.
    void TearDown() override {
        Script_Free();
        ErrorStateFixture::TearDown();
    }

    // Assembles the packages, reads them and binds them; returns what Extension_LoadAll returns.
    int32_t Bind(const std::string& source) {
        std::string error;
        EXPECT_TRUE(m_image.Load(source, &error)) << error;
        // Chunk gives the offset of the chunk's contents; the four bytes just before it hold their
        // length. memcpy reads that length whatever the alignment of the offset.
        const uint32_t data = m_image.Chunk("EXTN");
        uint32_t size;
        memcpy(&size, &m_image.game[data - 4], 4);
        // Reading comes first: EXTN_Load builds the package list from the chunk, and
        // Extension_LoadAll then walks that list to open libraries and fill the tables by id.
        EXPECT_TRUE(EXTN_Load(m_image.game.data() + data, size));
        return Extension_LoadAll();
    }
    // Reads a count kept inside the library by calling an exported function without arguments. A
    // missing symbol is recorded as a failure and gives -1, a value no count has, so the caller's
    // comparison fails too instead of calling through null.
    int Counter(const std::string& lib, const char* name) {
        auto f = ExtensionGameDir::Symbol<int (*)()>(lib, name);
        EXPECT_NE(f, nullptr) << name;
        return f != nullptr ? f() : -1;
    }

    ExtensionGameDir m_dir;
    TestGameImage m_image;
};

// Each declaration covers one case: id 9 sits in a reserved package, id 3 is declared twice with
// different native names, id 2 belongs to a script file, id 4 to a file without an extension, and
// id 0 is left as a gap.
const char* kPackages = R"(
.extension reserved internal=QuonGames
.extfile reserved.so
.extfunction res_fn 9 12 2 f__r
.extension main
.extfile plain.so
.extfunction one 1 12 2 f_d_r 2
.extfunction twice 3 11 2 f__r
.extfunction again 3 12 2 f_dd_r 2 2
.extfile code.mvlx
.extfunction scripted 2 12 2 f__r
.extfile noext
.extfunction bare 4 12 2 f__r
)";

TEST_F(ExtensionInterfaceTest, BindingSkipsReservedPackagesAndScriptFilesAndTheLaterIdWins) {
    const std::string plain = m_dir.Copy("plain", "plain.so");
    // The skipped names get a real, loadable library as well. If they then stay closed, it is
    // because the binding passed them over and not because the file was absent.
    for (const char* name : {"reserved.so", "code.mvlx", "noext"}) m_dir.Copy("plain", name);
    EXPECT_EQ(Bind(kPackages), 2);
    for (const char* name : {"reserved.so", "code.mvlx", "noext"})
        EXPECT_FALSE(ExtensionGameDir::IsOpen(m_dir.File(name))) << name;
    // The reserved package's id 9 is not counted.
    EXPECT_EQ(Extension_GetHighestId(), 4);
    // Both twice (f__r) and again (f_dd_r) claim id 3. The description table and the native index
    // must agree on the later one; a mix would call one function with the other's signature.
    EXPECT_STREQ(g_ppExtensionFunctionById[3]->m_pName, "again");
    // The reserved package keeps its place at index 0 of the package table although its functions
    // get no ids, so main is at index 1.
    EXPECT_EQ(g_ppExtensionFunctionById[3]->m_pPackage, g_ppExtensionPackages[1]);
    EXPECT_STREQ(DLL_GetFunction(g_pExtensionNativeIndex[3])->m_pFunctionName, "f_dd_r");
    EXPECT_EQ(DLL_GetFunction(g_pExtensionNativeIndex[1])->m_callKind, DLL_CALL_PLAIN_0);
    // These ids lie inside the table but have nothing native to call: 0 is never declared, 2 is in
    // the script file and 4 in the file without an extension. Each must hold the empty style and
    // -1, not leftover memory.
    for (int32_t id : {0, 2, 4}) {
        EXPECT_EQ(Extension_GetCallStyle(id), EXTENSION_CALL_NONE) << id;
        EXPECT_EQ(g_pExtensionNativeIndex[id], -1) << id;
    }
    // With a highest id of 4 the tables have entries 0 to 4, so 5 is the first index past the end
    // and the lookup must check its range.
    EXPECT_EQ(Extension_GetCallStyle(5), EXTENSION_CALL_NONE);

    Value arg;
    RValue_SetReal(&arg.v, 4.0);
    Value result;
    EXPECT_TRUE(Extension_Call(nullptr, nullptr, 1, 1, &arg.v, &result.v));
    EXPECT_EQ(result.v.val, 4.0);
    // Extension_Call takes the bare id, while Extension_CallById takes the function id used by
    // calling code, which is the same id offset by FUNCTION_ID_EXTENSION_BASE.
    EXPECT_TRUE(Extension_CallById(nullptr, nullptr, FUNCTION_ID_EXTENSION_BASE + 1, 1, &arg.v, &result.v));
    // Covers a negative id, a gap, a script function, the first id past the end and a huge one.
    // The result is reset on each round, since the 4.0 of the earlier successful call would
    // otherwise hide a missing or unwanted write.
    for (int32_t id : {-1, 0, 2, 5, 1 << 30}) {
        RValue_Destroy(&result.v);
        RValue_SetUndefined(&result.v);
        EXPECT_FALSE(Extension_Call(nullptr, nullptr, id, 1, &arg.v, &result.v)) << id;
        EXPECT_EQ(RValue_Kind(&result.v), VALUE_UNDEFINED);
    }
}

TEST_F(ExtensionInterfaceTest, IdsBeyondTheLimitOrNegativeAreNotBound) {
    m_dir.Copy("plain", "plain.so");
    CaptureStdout capture;
    Bind(".extension e\n.extfile plain.so\n.extfunction huge 2147483647 12 2 f__r\n"
         ".extfunction negative -5 12 2 f__r\n.extfunction fine 3 12 2 f__r\n");
    // The comparison is exact, so it also shows that the negative id is dropped without a message.
    // The huge id must be refused before the tables are sized, as they run up to the highest id
    // accepted, here 3.
    EXPECT_EQ(capture.Finish(), "ERROR :: Extension function huge has id 2147483647 (limit 1000000)\n");
    EXPECT_EQ(Extension_GetHighestId(), 3);
    EXPECT_EQ(Extension_GetCallStyle(3), EXTENSION_CALL_NATIVE);
    EXPECT_EQ(Extension_GetCallStyle(-5), EXTENSION_CALL_NONE);
}

TEST_F(ExtensionInterfaceTest, WithoutPackagesTheIdTablesHaveOneEntry) {
    // Clears any packages still loaded, so that the load below really starts from none. Entry 0
    // must exist even then, because the native index is read directly at 0.
    Extension_Free();
    EXPECT_EQ(Extension_LoadAll(), 0);
    EXPECT_EQ(Extension_GetHighestId(), 0);
    EXPECT_EQ(Extension_GetCallStyle(0), EXTENSION_CALL_NONE);
    EXPECT_EQ(g_pExtensionNativeIndex[0], -1);
    Value result;
    EXPECT_FALSE(Extension_Call(nullptr, nullptr, 0, 0, nullptr, &result.v));
}

TEST_F(ExtensionInterfaceTest, TheInitialiserGetsAFullTableOf800Bytes) {
    const std::string lib = m_dir.Copy("init", "init.so");
    CaptureStdout capture;
    Bind(".extension e\n.extfile init.so\n.extfunction raise 0 12 2 raise_error 2\n");
    // Bind alone produces this line: the library's initialiser runs while the libraries are being
    // loaded, not at the later call of the init functions.
    EXPECT_EQ(capture.Finish(), "init fixture received 800 bytes\n");
    EXPECT_EQ(Counter(lib, "fixture_initialise_calls"), 1);
    auto size = ExtensionGameDir::Symbol<size_t (*)()>(lib, "fixture_init_size");
    ASSERT_NE(size, nullptr);
    EXPECT_EQ(size(), 800u);
    auto slot = ExtensionGameDir::Symbol<void* (*)(int)>(lib, "fixture_slot");
    // 100 slots of 8-byte pointers make up the 800 bytes. A null slot would crash a library at its
    // first use, so each one is checked.
    for (int i = 0; i < 100; ++i) EXPECT_NE(slot(i), nullptr) << "slot " << i;
    EXPECT_EQ(*static_cast<const int32_t*>(slot(54)), 0);
    // This slot carries the address of the variable itself, not a copy of its value, so the
    // library sees later changes to the request id.
    EXPECT_EQ(slot(55), static_cast<void*>(&g_AsyncRequestId));
    EXPECT_EQ(slot(3), reinterpret_cast<void*>(&QxError));
}

TEST_F(ExtensionInterfaceTest, AScriptErrorRaisedThroughTheTableUnwindsTheLibraryFrames) {
    const std::string lib = m_dir.Copy("init", "init.so");
    Bind(".extension e\n.extfile init.so\n.extfunction raise 0 12 2 raise_error 2\n");
    // The count lives in the library, so the test compares it before and after instead of
    // expecting a fixed number.
    const int unwound = Counter(lib, "fixture_unwound");
    Value arg;
    RValue_SetReal(&arg.v, 7.0);
    Value result;
    const auto message =
        CaptureScriptError([&] { Extension_Call(nullptr, nullptr, 0, 1, &arg.v, &result.v); });
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(*message, "fixture error 7");
    // One more unwind shows that the error passed through the library's own frames and let them
    // clean up on the way to the handler here.
    EXPECT_EQ(Counter(lib, "fixture_unwound"), unwound + 1);
}

TEST_F(ExtensionInterfaceTest, SlotsKeepTheirContracts) {
    QxRunnerInterface t;
    // Fills a table directly, so the slots can be called here without any library.
    Extension_FillRunnerInterface(&t);

    // Base64: 3 bytes need an out size of 4 x (1 + 1) = 8.
    char out[16];
    memset(out, '#', sizeof out);
    // The text QUJD and its terminator would fit in 5 bytes, yet 7 is refused, because the check
    // uses the rounded-up size of 8. Nothing may be written on refusal, which the '#' filling
    // shows.
    EXPECT_FALSE(t.Base64Encode("ABC", 3, out, 7));
    EXPECT_EQ(out[0], '#');
    // Empty input still needs 4 x (0 + 1) = 4 bytes, so 3 is one too few.
    EXPECT_FALSE(t.Base64Encode("", 0, out, 3));
    EXPECT_TRUE(t.Base64Encode("ABC", 3, out, 8));
    EXPECT_STREQ(out, "QUJD");

    // Struct member names: a null count writes nothing.
    Value s;
    t.StructCreate(&s.v);
    t.StructAddReal(&s.v, "ext_a", 1.0);
    t.StructAddString(&s.v, "ext_b", "text");
    t.StructAddInt64(&s.v, "ext_c", 5);
    const char* names[4] = {"untouched", "untouched", "untouched", "untouched"};
    EXPECT_EQ(t.StructMemberNames(&s.v, names, nullptr), 0);
    EXPECT_STREQ(names[0], "untouched");
    // On entry count is the room in the array; the return value is the struct's total. With room
    // for 2 of the 3 members, two names may be written, count stays 2 and names[2] keeps its old
    // text. A caller compares the two numbers to learn that names were left out.
    int32_t count = 2;
    EXPECT_EQ(t.StructMemberNames(&s.v, names, &count), 3);
    EXPECT_EQ(count, 2);
    EXPECT_STREQ(names[2], "untouched");
    ASSERT_NE(t.StructMember(&s.v, "ext_b"), nullptr);
    EXPECT_STREQ(RValue_StringText(t.StructMember(&s.v, "ext_b")), "text");
    EXPECT_EQ(t.StructMember(&s.v, "ext_none"), nullptr);

    // A struct argument, else the error naming the running builtin.
    static const BuiltinFunctionEntry entry{"ext_struct_fn", nullptr, 2};
    // Makes this entry the running builtin, which is where the error text below gets its name. The
    // scope lasts to the end of the test.
    CurrentBuiltinScope current(&entry);
    // The slot indexes from &args[0].v as an array of RValue, so Value must have no member besides
    // v; any other would shift the second argument.
    Value args[2];
    RValue_SetReal(&args[0].v, 1.0);
    RValue_Assign(&args[1].v, &s.v);
    // The slot returns a pointer into the argument array, not a copy. Its index counts from 0
    // while the error text counts from 1, so index 0 is reported as argument 1.
    EXPECT_EQ(t.GetStruct(&args[0].v, 1), &args[1].v);
    const auto message = CaptureScriptError([&] { t.GetStruct(&args[0].v, 0); });
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(*message, "ext_struct_fn argument 1 incorrect type (number) expecting a struct (object)");

    // An array of reals, and its length.
    const double reals[3] = {1.5, 2.5, -1.0};
    Value array;
    t.ArrayOfReals(&array.v, 3, reals);
    EXPECT_EQ(t.ArrayLength(&array.v), 3);
    EXPECT_EQ(Array_GetElement(array.v.pArray, 2)->val, -1.0);
    // A value that is not an array gives -1, which keeps it apart from an empty array.
    EXPECT_EQ(t.ArrayLength(&s.v), -1);

    // Map helpers add typed values to a map made through the table.
    const int32_t map = t.DsMapCreate(1, "k", 2.0, static_cast<const char*>(nullptr));
    EXPECT_TRUE(t.DsMapAddInt64(map, "big", int64_t(1) << 40));
    t.DsMapAddBool(map, "flag", true);
    EXPECT_TRUE(t.DsMapAddValue(map, "v", &array.v));
    EXPECT_FALSE(t.DsMapAddValue(map, nullptr, &array.v));
    EXPECT_FALSE(t.DsMapAddValue(map + 1000, "v", &array.v));
    // The four entries are k from the creation, big, flag and v. The two refused adds, one with a
    // null key and one with an index that names no map, left nothing behind.
    EXPECT_EQ(DsMap_Get(map)->Size(), 4);
    // Lists: made, filled with an int64 and a map's index (marked: the list now owns the map), cleared.
    // The list services go through the ds builtins.
    DsEntry("ds_list_create");
    const int32_t list = t.DsListCreate();
    ASSERT_NE(DsList_Get(list), nullptr);
    t.DsListAddInt64(list, int64_t(1) << 40);
    t.DsListAddMap(list, map);
    // The map now has an entry for the list that owns it. Clearing the list therefore destroys a
    // map that refers back to the list being cleared, and the list must survive this, as its size
    // is read straight afterwards.
    t.DsMapAddList(map, "list", list);
    ASSERT_EQ(DsList_Get(list)->Size(), 2);
    EXPECT_EQ(DsList_Get(list)->items[0].v64, int64_t(1) << 40);
    EXPECT_EQ(DsList_Get(list)->items[1].val, double(map));
    // The mark is kept in the same field as the kind, beside it, so the item still reads as a
    // plain real through val.
    EXPECT_NE(DsList_Get(list)->items[1].kind & DsMark_Map, 0);
    EXPECT_EQ(DsMap_Get(map)->Size(), 5);
    t.DsListClear(list);
    EXPECT_EQ(DsList_Get(list)->Size(), 0);
    EXPECT_EQ(DsMap_Get(map), nullptr) << "clearing the list destroyed the map it owned";
    DsList_Destroy(list);
    const int32_t other = t.DsMapCreate(1, "k", 2.0, static_cast<const char*>(nullptr));
    t.DsMapClear(other);
    EXPECT_EQ(DsMap_Get(other)->Size(), 0);
    // Adding refuses a key that is already present, so true here shows that the clear removed k
    // from the lookup and not just from the size.
    EXPECT_TRUE(t.DsMapAddReal(other, "k", 3.0)) << "a cleared map takes the old keys again";
    EXPECT_EQ(DsMap_Get(other)->Size(), 1);
    t.DsMapDestroy(other);
    EXPECT_EQ(DsMap_Get(other), nullptr);

    // Console print is not cut; slot 0 is cut to 1,023 bytes.
    const std::string longText(3000, 'p');
    CaptureStdout capture;
    t.ConsolePrint("%s|", longText.c_str());
    t.ConsoleOutput("%s|", longText.c_str());
    // The first call prints all 3,000 letters and the bar. The second stops after 1,023 letters,
    // so its own bar lies beyond the cut and does not appear.
    EXPECT_EQ(capture.Finish(), longText + "|" + longText.substr(0, 1023));

    // Mutexes for the library's threads.
    Mutex* m = t.MutexCreate("ext");
    t.MutexLock(m);
    // The same thread locks twice, so the mutex has to be recursive; a plain one would hang here.
    // Each lock needs its own unlock.
    t.MutexLock(m);
    t.MutexUnlock(m);
    t.MutexUnlock(m);
    t.MutexDestroy(m);
    // Destroying a null mutex must do nothing.
    t.MutexDestroy(nullptr);
}

TEST_F(ExtensionInterfaceTest, BufferSlotsReachTheBufferTable) {
    // Empties the buffer table first, so that index + 1 below is certain to name no buffer.
    Buffer_FreeAll();
    QxRunnerInterface t;
    Extension_FillRunnerInterface(&t);
    const int32_t index = t.BufferCreate(2, BUFFER_GROW, 1);
    ASSERT_GE(index, 0);
    IBuffer* buffer = t.BufferGet(index);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(t.BufferAddress(buffer), buffer->m_pData);
    const uint8_t bytes[] = {1, 2, 3};
    // Three bytes from offset 1 end at 1 + 3 = 4, past the 2 bytes the buffer was made with, so it
    // has to grow. Byte 0 is never written and must read as zero.
    EXPECT_EQ(t.BufferWriteContent(index, 1, bytes, 3, true, false), 4);
    void* block = nullptr;
    int32_t size = 0;
    ASSERT_TRUE(t.BufferGetContent(index, &block, &size));
    ASSERT_EQ(size, 4);
    EXPECT_EQ(std::memcmp(block, "\0\x01\x02\x03", 4), 0);
    // The block handed out belongs to the caller, who frees it with QxFree.
    QxFree(block);
    EXPECT_EQ(t.BufferGet(index + 1), nullptr);
    EXPECT_FALSE(t.BufferGetContent(index + 1, &block, &size));
    // After the free above, block still held the old address. The failed call must set it to null,
    // or a caller that ignores the result could free it twice.
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(t.BufferWriteContent(index + 1, 0, bytes, 3, true, false), -1);
    Buffer_FreeAll();
}

// The data-structure slots through the table the library received: the locked add keeps the first
// value, a map index appended to a list carries the map mark, a freed list slot is handed out again,
// and a bad map index raises on the main thread but is only reported from the library's own thread.
TEST_F(ExtensionInterfaceTest, DataStructureSlotsThroughTheLibrarysTable) {
    // Starts from empty pools, since the test relies on the first list getting index 0.
    Ds_DestroyAll();
    DsEntry("ds_list_create");
    const std::string lib = m_dir.Copy("init", "init.so");
    {
        CaptureStdout quiet;
        Bind(".extension e\n.extfile init.so\n.extfunction raise 0 12 2 raise_error 2\n");
    }
    auto addReal = ExtensionGameDir::Symbol<bool (*)(int, const char*, double)>(lib, "fixture_map_add_real");
    auto addRealThread =
        ExtensionGameDir::Symbol<bool (*)(int, const char*, double)>(lib, "fixture_map_add_real_on_own_thread");
    auto listAddMap = ExtensionGameDir::Symbol<void (*)(int, int)>(lib, "fixture_list_add_map");
    auto listCreate = ExtensionGameDir::Symbol<int (*)()>(lib, "fixture_list_create");
    auto mapClear = ExtensionGameDir::Symbol<void (*)(int)>(lib, "fixture_map_clear");
    auto mapClearThread = ExtensionGameDir::Symbol<void (*)(int)>(lib, "fixture_map_clear_on_own_thread");
    // Checked together up front, because the calls below go straight through these pointers.
    ASSERT_TRUE(addReal && addRealThread && listAddMap && listCreate && mapClear && mapClearThread);

    const int32_t map = DsMap_CreateFromPairs(0);
    EXPECT_TRUE(addReal(map, "k", 1.0));
    EXPECT_FALSE(addReal(map, "k", 2.0));
    // The library's thread meets the same rule as the main thread: k exists, so 3.0 is refused,
    // while the new key j is accepted.
    EXPECT_FALSE(addRealThread(map, "k", 3.0));
    EXPECT_TRUE(addRealThread(map, "j", 3.0));
    RValue key;
    RValue_SetUndefined(&key);
    QxCreateString(&key, "k");
    EXPECT_EQ(DsMap_Get(map)->Find(&key)->value.val, 1.0) << "the first value stays";
    // key is a bare RValue, not a Value, so its string has to be released by hand.
    RValue_Destroy(&key);
    EXPECT_FALSE(addReal(map + 50, "k", 1.0)) << "a stale index is refused, not followed";
    EXPECT_FALSE(addRealThread(-1, "k", 1.0));

    const int32_t list = listCreate();
    ASSERT_EQ(list, 0);
    RValue two[2];
    RValue_SetReal(&two[0], 10);
    RValue_SetReal(&two[1], 20);
    DsList_Get(list)->Add(&two[0]);
    DsList_Get(list)->Add(&two[1]);
    // No map with index 3 has been made here. The slot stores the number and its mark without
    // looking the map up, and destroying the list further down has to cope with a mark that leads
    // to no map.
    listAddMap(list, 3);
    ASSERT_EQ(DsList_Get(list)->Size(), 3);
    EXPECT_EQ(DsList_Get(list)->items[2].val, 3.0);
    RValue isMap = CallDs("ds_list_is_map", {Ref(REFTYPE_DS_LIST, list), Real(2)});
    EXPECT_TRUE(RValue_ToBool(&isMap));
    RValue_Destroy(&isMap);

    const int32_t second = listCreate();
    EXPECT_EQ(second, list + 1);
    DsList_Destroy(list);
    EXPECT_EQ(listCreate(), list) << "the freed slot is handed out again";

    int32_t used = 0;
    DsMap_GetPool(&used);
    // The pool's used count is the first index out of range, so used + 5 is surely invalid, and
    // the message quotes both numbers.
    const std::string expected = "ds_map_clear argument 1 invalid reference to (ds_map) - requested " +
                                 std::to_string(used + 5) + " max is " + std::to_string(used);
    EXPECT_EQ(CaptureScriptError([&] { mapClear(used + 5); }), expected);
    {
        RecordingConsoles consoles;
        EXPECT_EQ(CaptureScriptError([&] { mapClearThread(used + 5); }), std::nullopt);
        EXPECT_EQ(consoles.Text(), expected + "\n");
    }
    // The two entries are k and j; neither failed clear touched them. The clear that follows shows
    // the library's thread can do the work when the index is good.
    EXPECT_EQ(DsMap_Get(map)->Size(), 2) << "nothing changed";
    mapClearThread(map);
    EXPECT_EQ(DsMap_Get(map)->Size(), 0);
    Ds_DestroyAll();
}

// The scripted initialiser's body.
int s_scriptedCalls = 0;
// Counts its runs and checks what an initialiser receives: an instance that is not null and serves
// as both self and other, although no game instance exists at that point.
RValue& ScriptedInit(CInstance* self, CInstance* other, RValue& result, int32_t, RValue**) {
    ++s_scriptedCalls;
    EXPECT_NE(self, nullptr);
    EXPECT_EQ(self, other);
    return result;
}
const CompiledFunctionRecord kScriptedRecord{"mvl_Script_scripted", ScriptedInit, nullptr};

void AddScript(const char* name) {
    CScript* script = new CScript(name);
    // All scripts added here share one record, so the counter rises whichever name was called. The
    // lookup must go by the CScript's name, since the record always says mvl_Script_scripted.
    script->m_pCompiledFunction = &kScriptedRecord;
    Script_Add(script);
}

TEST_F(ExtensionInterfaceTest, InitialisersRunAsScriptsOrNativeFunctionsInPackageOrder) {
    const std::string lib = m_dir.Copy("init", "init.so");
    AddScript("mvl_Script_scripted");
    s_scriptedCalls = 0;
    // An init or final name such as scripted is looked up as the script mvl_Script_scripted. The
    // reserved package's library does not exist in the directory, yet its scripted functions still
    // run, as they need no library.
    Bind(R"(
.extension reserved internal=QuonGames
.extfile nothing.so init=scripted final=scripted
.extension main
.extfile init.so init=ext_init final=ext_final
.extfunction ext_init 0 12 2 ext_init
.extfunction ext_final 1 12 2 ext_final
.extfunction ext_with_args 2 12 2 ext_with_args 2
.extfile other.so init=ext_with_args
)");
    // Returns true although ext_with_args was not called: the name was found, which is enough, and
    // a wrong argument count does not stop the walk.
    EXPECT_TRUE(Extension_CallInitFunctions());
    EXPECT_EQ(s_scriptedCalls, 1);
    EXPECT_EQ(Counter(lib, "fixture_init_calls"), 1);
    // Declared with an argument: the call without arguments does not reach it.
    EXPECT_EQ(Counter(lib, "fixture_args_calls"), 0);
    EXPECT_TRUE(Extension_CallFinalFunctions());
    EXPECT_EQ(s_scriptedCalls, 2);
    EXPECT_EQ(Counter(lib, "fixture_final_calls"), 1);
    // The placeholder instances are gone.
    EXPECT_EQ(InstanceIdMap_Find(0), nullptr);

    // A script of the function's name is preferred to the native function.
    AddScript("mvl_Script_ext_init");
    // The new script was added after Bind and still takes effect, so names are resolved at each
    // call. Both initialisers are now scripts: the count goes from 2 to 4 and the native count
    // stays at 1.
    EXPECT_TRUE(Extension_CallInitFunctions());
    EXPECT_EQ(Counter(lib, "fixture_init_calls"), 1);
    EXPECT_EQ(s_scriptedCalls, 4);
}

TEST_F(ExtensionInterfaceTest, AMissingInitialiserRaisesAndStopsTheWalk) {
    const std::string lib = m_dir.Copy("init", "init.so");
    Bind(R"(
.extension main
.extfile init.so init=not_there final=gone
.extfunction ext_init 0 12 2 ext_init
.extfile init2.so init=ext_init
)");
    const auto init = CaptureScriptError([] { Extension_CallInitFunctions(); });
    ASSERT_TRUE(init.has_value());
    EXPECT_EQ(*init, "Could not locate initialization function not_there");
    // The second file names ext_init, which does exist. Its count of 0 shows that the walk ended
    // at the first missing name and did not go on to the next file.
    EXPECT_EQ(Counter(lib, "fixture_init_calls"), 0);
    const auto final = CaptureScriptError([] { Extension_CallFinalFunctions(); });
    ASSERT_TRUE(final.has_value());
    EXPECT_EQ(*final, "Could not locate finalization function gone");
    // The placeholder instance has to be removed on the error path as well, or id 0 would stay
    // registered.
    EXPECT_EQ(InstanceIdMap_Find(0), nullptr);
    {
        // While errors are suppressed, the same missing name comes back as a false result, and the
        // raised error is recorded in the scope.
        ScopedSuppressErrors suppressed;
        EXPECT_FALSE(Extension_CallInitFunctions());
        EXPECT_TRUE(suppressed.Raised());
    }
}

TEST_F(ExtensionInterfaceTest, CompiledCodeCallsByTheIdsCallStyleAndReleasesItsCopies) {
    const std::string plain = m_dir.Copy("plain", "plain.so");
    Bind(".extension e\n.extfile plain.so\n.extfunction text 0 12 2 f_s_r 1\n.extfunction other 1 12 2 "
         "f__r\n");
    Value arg;
    QxCreateString(&arg.v, "abc");
    // Keeps the string's record so its reference count can be watched. The baseline of 1 is the
    // reference held by arg itself.
    RefString* record = arg.v.pRefString;
    RValue* args[1] = {&arg.v};
    // This symbol is a variable in the library, not a function, so it is read through the pointer.
    int* calls = ExtensionGameDir::Symbol<int*>(plain, "fixture_calls");
    ASSERT_NE(calls, nullptr);
    struct Row {
        int32_t style;
        bool called;
    } rows[] = {{EXTENSION_CALL_NATIVE, true},
                {EXTENSION_CALL_BUILTIN, false},
                {EXTENSION_CALL_NONE, false},
                {7, false}};
    for (const Row& row : rows) {
        // Overwrites the style bound for id 0, so the same function and argument go through each
        // branch of the call. Of these rows, the native style alone reaches the library.
        g_pExtensionCallStyle[0] = row.style;
        const int before = *calls;
        Value result;
        QxCallExtension(nullptr, nullptr, &result.v, 1, FUNCTION_ID_EXTENSION_BASE, args);
        EXPECT_EQ(*calls, before + (row.called ? 1 : 0)) << row.style;
        if (row.called) {
            // The function adds up the characters: 97 + 98 + 99 = 294.
            EXPECT_EQ(result.v.val, double('a' + 'b' + 'c'));
        } else {
            EXPECT_EQ(RValue_Kind(&result.v), VALUE_UNDEFINED) << row.style;
        }
        // The copy's reference is released whatever the call did.
        EXPECT_EQ(record->m_refCount.load(), 1) << row.style;
    }
    // An id beyond the table calls nothing.
    Value result;
    // The highest id bound here is 1, so 50 lies well outside the tables; the result stays
    // undefined and the argument's count unchanged.
    QxCallExtension(nullptr, nullptr, &result.v, 1, FUNCTION_ID_EXTENSION_BASE + 50, args);
    EXPECT_EQ(RValue_Kind(&result.v), VALUE_UNDEFINED);
    EXPECT_EQ(record->m_refCount.load(), 1);
}

} // namespace
