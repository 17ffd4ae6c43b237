// Reading rollback state bytes back: round trips over a graph with sharing and cycles, instance
// records onto live instances, references through the instance-id list, late instance links, and
// malformed or hostile bytes in both the saved and the received (checked) mode.
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "Files/Code/ScriptMethod.h"
#include "Files/Sequence/AnimCurve.h"
#include "Files/Value/Array.h"
#include "Files/Value/CScriptRef.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/GC.h"
#include "Platform/MemoryManager.h"
#include "RollbackStateFixture.h"
#include "support/ScriptErrors.h"
#include "support/ValueMakers.h"

namespace rollback_deserialize_test {

using rollback_state_fixture::Bytes;

class RollbackReaderTest : public rollback_state_fixture::RollbackStateTest {
protected:
    // Reads a lone value from the bytes; the value read (undefined when nothing was).
    RValue ReadLone(const std::vector<uint8_t>& bytes, RollbackStateOrigin origin, bool* ok = nullptr) {
        auto source = Source(bytes);
        RollbackStateReader reader(origin);
        RValue value;
        const bool read = reader.ReadValue(source.get(), nullptr, nullptr, &value);
        if (ok != nullptr) *ok = read;
        return value;
    }

    // Two instances whose variables reach a struct they share, a struct holding itself, an array of
    // arrays sharing one record, a builtin method with its self, a script method without one, a
    // curve, and references to each other.
    void BuildGraph(CInstance* a, CInstance* b) {
        QxObjectBase* shared = Struct();
        Set(shared, "rbr_hp", Real(10));
        Set(shared, "rbr_name", Str("shared"));
        QxObjectBase* loop = Struct();
        Set(loop, "rbr_me", ObjectOf(loop));
        Set(a, "rbr_shared", ObjectOf(shared));
        Set(b, "rbr_shared", ObjectOf(shared));
        Set(a, "rbr_loop", ObjectOf(loop));
        RValue row = ArrayOf({Real(1), Int32(2)});
        Set(a, "rbr_grid", ArrayOf({row, row, ArrayOf({Str("deep")})}));
        Set(a, "rbr_bound", Method(m_builtin, shared));
        Set(b, "rbr_unbound", Method(ROLLBACK_SCRIPT_FUNCTION_BASE + m_script, nullptr));
        CAnimCurve* curve = AnimCurve_Create();
        curve->m_pName = QxStrDup("curve_arc");
        auto* channel = new CAnimCurveChannel();
        channel->m_pName = QxStrDup("x");
        CCurvePoint* points[] = {new CCurvePoint(), new CCurvePoint()};
        points[1]->m_posx = 1.0f;
        points[1]->m_value = 3.0f;
        channel->SetPoints(points, 2);
        curve->SetChannels(&channel, 1);
        Set(b, "rbr_curve", ObjectOf(curve));
        Set(b, "rbr_partner", Ref(REFTYPE_INSTANCE, a->m_id));
        Set(a, "rbr_self", ObjectOf(a));
        Set(a, "rbr_peer", ObjectOf(b));
    }
    std::vector<uint8_t> WriteFrame(CInstance* a, CInstance* b) {
        IBuffer* buffer = NewBuffer();
        CInstance* captured[] = {a, b};
        RollbackStateWriter writer(captured, 2);
        writer.WriteInstance(buffer, a);
        writer.WriteInstance(buffer, b);
        return Used(buffer);
    }
    // Reads both records of a frame blob onto the instances; true when everything was read.
    bool ReadFrame(const std::vector<uint8_t>& blob, CInstance* a, CInstance* b,
                   RollbackStateOrigin origin = ROLLBACK_ORIGIN_SAVED) {
        auto source = Source(blob);
        const int32_t ids[] = {a->m_id, b->m_id};
        RollbackStateReader reader(ids, 2, origin);
        const bool first = reader.ReadInstance(source.get(), a, false);
        const bool second = reader.ReadInstance(source.get(), b, false);
        const bool links = reader.ResolveInstanceFixups();
        return first && second && links && source->Position() == source->UsedSize();
    }
    static void ClearVariables(QxObjectBase* object) { object->FreeVariables(false, nullptr); }
};

TEST_F(RollbackReaderTest, AFrameWrittenReadAndWrittenAgainGivesTheSameBytes) {
    CInstance* a = m_world.AddInstance(m_object, 100020);
    CInstance* b = m_world.AddInstance(m_other, 100021);
    BuildGraph(a, b);
    const std::vector<uint8_t> blob = WriteFrame(a, b);
    ClearVariables(a);
    ClearVariables(b);
    ASSERT_TRUE(ReadFrame(blob, a, b));
    EXPECT_EQ(WriteFrame(a, b), blob);
}

TEST_F(RollbackReaderTest, SharingCyclesAndBindingsComeBackAsTheyWere) {
    CInstance* a = m_world.AddInstance(m_object, 100020);
    CInstance* b = m_world.AddInstance(m_other, 100021);
    BuildGraph(a, b);
    QxObjectBase* oldShared = Get(a, "rbr_shared")->pObj;
    const std::vector<uint8_t> blob = WriteFrame(a, b);
    ClearVariables(a);
    ClearVariables(b);
    ASSERT_TRUE(ReadFrame(blob, a, b));

    QxObjectBase* shared = Get(a, "rbr_shared")->pObj;
    ASSERT_NE(shared, nullptr);
    EXPECT_NE(shared, oldShared);
    EXPECT_EQ(Get(b, "rbr_shared")->pObj, shared);
    EXPECT_STREQ(shared->m_pClassName, "___struct___");
    Set(Get(b, "rbr_shared")->pObj, "rbr_hp", Real(4)); // a change through one holder ...
    EXPECT_EQ(Get(shared, "rbr_hp")->val, 4.0);         // ... is seen through the other
    QxObjectBase* loop = Get(a, "rbr_loop")->pObj;
    EXPECT_EQ(Get(loop, "rbr_me")->pObj, loop);
    const RValue* grid = Get(a, "rbr_grid");
    ASSERT_EQ(RValue_Kind(grid), VALUE_ARRAY);
    ASSERT_EQ(grid->pArray->m_length, 3);
    EXPECT_EQ(grid->pArray->m_pItems[0].pArray, grid->pArray->m_pItems[1].pArray);
    EXPECT_EQ(grid->pArray->m_pItems[0].pArray->m_pItems[1].v32, 2);
    auto* bound = static_cast<CScriptRef*>(Get(a, "rbr_bound")->pObj);
    EXPECT_EQ(bound->m_boundSelf.pObj, shared);
    EXPECT_EQ(Method_ResolveIndex(bound), m_builtin);
    auto* unbound = static_cast<CScriptRef*>(Get(b, "rbr_unbound")->pObj);
    EXPECT_EQ(RValue_Kind(&unbound->m_boundSelf), VALUE_UNDEFINED);
    CAnimCurve* curve = AnimCurve_FromValue(Get(b, "rbr_curve"));
    ASSERT_NE(curve, nullptr);
    EXPECT_STREQ(curve->m_pName, "curve_arc");
    ASSERT_EQ(curve->m_channelCount, 1);
    ASSERT_EQ(curve->m_pChannels[0]->m_pointCount, 2);
    EXPECT_EQ(curve->m_pChannels[0]->m_pPoints[1]->m_value, 3.0f);
    EXPECT_EQ(RValue_RefIndex(Get(b, "rbr_partner")), 100020);
    EXPECT_EQ(Get(a, "rbr_self")->pObj, a);
    EXPECT_EQ(Get(a, "rbr_peer")->pObj, b);
}

TEST_F(RollbackReaderTest, AMethodWithoutASavedSelfComesBackBoundToItsHolder) {
    const Bytes blob = Bytes()
                           .U32(VALUE_OBJECT)
                           .S32(0)
                           .S32(OBJECT_KIND_PLAIN)
                           .U8(REFERENCE_FIRST)
                           .S32(0)
                           .S32(1)
                           .Str("rbr_call")
                           .U32(VALUE_OBJECT)
                           .S32(0)
                           .S32(OBJECT_KIND_METHOD)
                           .U8(REFERENCE_FIRST)
                           .S32(1)
                           .S32(m_builtin)
                           .S32(0)
                           .S32(0);
    bool ok = false;
    RValue holder = ReadLone(blob.Get(), ROLLBACK_ORIGIN_SAVED, &ok);
    ASSERT_TRUE(ok);
    ASSERT_NE(holder.pObj, nullptr);
    auto* method = static_cast<CScriptRef*>(Get(holder.pObj, "rbr_call")->pObj);
    ASSERT_NE(method, nullptr);
    EXPECT_EQ(method->m_boundSelf.pObj, holder.pObj);
}

TEST_F(RollbackReaderTest, AnInstanceReadLaterIsLinkedAndAMissingOneStaysEmpty) {
    CInstance* a = m_world.AddInstance(m_object, 100040);
    const auto value = [](int32_t id, int32_t object) {
        return Bytes().U32(VALUE_OBJECT).S32(0).S32(OBJECT_KIND_INSTANCE).S32(id).S32(object);
    };
    const Bytes block = Bytes()
                            .S32(2)
                            .Str("rbr_later")
                            .Append(value(100041, 4).Get())
                            .Str("rbr_never")
                            .Append(value(100042, 5).Get());
    auto source = Source(block.Get());
    RollbackStateReader reader(ROLLBACK_ORIGIN_SAVED);
    ASSERT_TRUE(reader.ReadVariables(source.get(), a));
    EXPECT_EQ(Get(a, "rbr_later")->pObj, nullptr);
    CInstance* later = m_world.AddInstance(m_object, 100041);
    EXPECT_EQ(CaptureScriptError([&] { reader.ResolveInstanceFixups(); }),
              std::optional<std::string>(
                  "Couldn't find instance 100042 of object 5 (obj_enemy) referenced in rollback data."));
    EXPECT_EQ(Get(a, "rbr_later")->pObj, later);
    EXPECT_EQ(RValue_Kind(Get(a, "rbr_never")), VALUE_OBJECT);
    EXPECT_EQ(Get(a, "rbr_never")->pObj, nullptr);
}

TEST_F(RollbackReaderTest, ReferencesReadBackThroughTheInstanceIdList) {
    const int32_t ids[] = {100050, 100051, 100052};
    struct Case {
        int32_t position;
        int32_t index;
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {0, 100050, std::nullopt},
        {2, 100052, std::nullopt},
        {3, 3,
         "Instance mapping is enabled but we tried to deserialise an out of range index. 3 is not in [0, "
         "3]."},
        {-1, -1,
         "Instance mapping is enabled but we tried to deserialise an out of range index. -1 is not in [0, "
         "3]."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        auto source = Source(Bytes().U32(VALUE_REF).S32(c.position).Get());
        RollbackStateReader reader(ids, 3, ROLLBACK_ORIGIN_SAVED);
        RValue value;
        ScopedSuppressErrors suppressed;
        reader.ReadValue(source.get(), nullptr, nullptr, &value);
        EXPECT_EQ(suppressed.Raised(), c.error.has_value());
        EXPECT_EQ(reader.FirstError(), c.error.value_or(""));
        EXPECT_EQ(RValue_Kind(&value), VALUE_REF);
        EXPECT_EQ(RValue_RefType(&value), REFTYPE_INSTANCE);
        EXPECT_EQ(RValue_RefIndex(&value), c.index);
    }
    // Without a list (a lone value) the index is taken as it was written.
    RValue lone = ReadLone(Bytes().U32(VALUE_REF).S32(100077).Get(), ROLLBACK_ORIGIN_SAVED);
    EXPECT_EQ(RValue_RefIndex(&lone), 100077);
}

TEST_F(RollbackReaderTest, ANameKeptFromAnEarlierBlockStandsOnlyForTheSameWholeName) {
    // Each name is met first at entry 0 of one struct's block and then, in the same reader, a related
    // name at entry 0 of the next: at every length around the word sizes names are compared in,
    // and with or without bytes after the block.
    const auto block = [](int32_t referenceId, const std::string& name, double number) {
        return Bytes()
            .U32(VALUE_OBJECT)
            .S32(0)
            .S32(OBJECT_KIND_PLAIN)
            .U8(REFERENCE_FIRST)
            .S32(referenceId)
            .S32(1)
            .Str(name)
            .U32(VALUE_REAL)
            .F64(number);
    };
    const auto read = [](RollbackStateReader* reader, Bytes bytes, size_t padding) {
        bytes.Append(std::vector<uint8_t>(padding, 0x5a));
        auto source = Source(bytes.Get());
        RValue value;
        EXPECT_TRUE(reader->ReadValue(source.get(), nullptr, nullptr, &value));
        return RValue_Kind(&value) == VALUE_OBJECT ? value.pObj : nullptr;
    };
    for (size_t length = 1; length <= 18; ++length) {
        const std::string kept = "rbk" + std::string(length - 1, char('a' + length % 26)) + "q";
        std::string changedLast = kept;
        changedLast.back() = 'r';
        const std::string related[] = {kept, changedLast, kept + "s", kept.substr(0, kept.size() - 1)};
        for (const std::string& next : related) {
            for (size_t padding : {size_t(0), size_t(24)}) {
                SCOPED_TRACE(kept + " then " + next + " padded " + std::to_string(padding));
                RollbackStateReader reader(ROLLBACK_ORIGIN_SAVED);
                QxObjectBase* first = read(&reader, block(0, kept, 1.0), padding);
                QxObjectBase* second = read(&reader, block(1, next, 2.0), padding);
                ASSERT_NE(first, nullptr);
                ASSERT_NE(second, nullptr);
                ASSERT_NE(Get(first, kept.c_str()), nullptr);
                EXPECT_EQ(Get(first, kept.c_str())->val, 1.0);
                ASSERT_NE(Get(second, next.c_str()), nullptr);
                EXPECT_EQ(Get(second, next.c_str())->val, 2.0);
                if (next != kept) {
                    EXPECT_EQ(Get(second, kept.c_str()), nullptr);
                }
            }
        }
    }
}

// Entries holding numbers under names kept from the block before are read in a run straight onto
// the variables; every entry of another shape, and the last 28 bytes of the bytes, take the
// entry-by-entry read. Each case reads a first block (keeping its names), then the block under test,
// into the same struct, and every variable ends as the second block says.
TEST_F(RollbackReaderTest, NumberRunsAndTheEntriesThatEndThemReadAsTheBlockSays) {
    struct Entry {
        std::string name;
        int32_t kindWord; // each payload an f64
        double number;
    };
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, RValue>> held; // the struct's variables before the reads
        std::vector<Entry> first, second;
        size_t padding; // bytes after the second block
    };
    const auto numbers = [](std::initializer_list<const char*> names, double base) {
        std::vector<Entry> entries;
        for (const char* name : names) entries.push_back({name, VALUE_REAL, base++});
        return entries;
    };
    const Case cases[] = {
        {"numbers onto numbers",
         {{"rbn_a", Real(0)}, {"rbn_b", Real(0)}, {"rbn_c", Real(0)}},
         numbers({"rbn_a", "rbn_b", "rbn_c"}, 1),
         numbers({"rbn_a", "rbn_b", "rbn_c"}, 10),
         32},
        {"a number over a string",
         {{"rbn_a", Real(0)}, {"rbn_b", Str("held")}, {"rbn_c", Real(0)}},
         {{"rbn_a", VALUE_REAL, 1}, {"rbn_b", VALUE_STRING, 0}, {"rbn_c", VALUE_REAL, 3}},
         numbers({"rbn_a", "rbn_b", "rbn_c"}, 10),
         32},
        {"a number onto a variable not made yet",
         {{"rbn_a", Real(0)}},
         numbers({"rbn_a", "rbn_d"}, 1),
         numbers({"rbn_a", "rbn_d"}, 10),
         32},
        {"a bool among numbers",
         {{"rbn_a", Real(0)}, {"rbn_b", Real(0)}, {"rbn_c", Real(0)}},
         numbers({"rbn_a", "rbn_b", "rbn_c"}, 1),
         {{"rbn_a", VALUE_REAL, 10}, {"rbn_b", VALUE_BOOL, 1}, {"rbn_c", VALUE_REAL, 12}},
         32},
        {"a kind word with upper bits",
         {{"rbn_a", Real(0)}, {"rbn_b", Real(0)}},
         numbers({"rbn_a", "rbn_b"}, 1),
         {{"rbn_a", 0x01000000, 10}, {"rbn_b", VALUE_REAL, 11}},
         32},
        {"a name of 16 bytes",
         {{"rbn_sixteen_byte", Real(0)}, {"rbn_a", Real(0)}},
         numbers({"rbn_sixteen_byte", "rbn_a"}, 1),
         numbers({"rbn_sixteen_byte", "rbn_a"}, 10),
         32},
        {"names in another order than the kept ones",
         {{"rbn_a", Real(0)}, {"rbn_b", Real(0)}, {"rbn_c", Real(0)}},
         numbers({"rbn_a", "rbn_b", "rbn_c"}, 1),
         numbers({"rbn_c", "rbn_a", "rbn_b"}, 10),
         32},
        {"a block at the end of the bytes",
         {{"rbn_a", Real(0)}, {"rbn_b", Real(0)}, {"rbn_c", Real(0)}},
         numbers({"rbn_a", "rbn_b", "rbn_c"}, 1),
         numbers({"rbn_a", "rbn_b", "rbn_c"}, 10),
         0},
    };
    const auto block = [](const std::vector<Entry>& entries) {
        Bytes bytes;
        bytes.S32(int32_t(entries.size()));
        for (const Entry& e : entries) {
            bytes.Str(e.name).U32(uint32_t(e.kindWord));
            if (e.kindWord == VALUE_STRING)
                bytes.Str("text");
            else
                bytes.F64(e.number);
        }
        return bytes;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QxObjectBase* holder = Struct();
        for (const auto& [name, value] : c.held) Set(holder, name.c_str(), value);
        RollbackStateReader reader(ROLLBACK_ORIGIN_SAVED);
        auto first = Source(block(c.first).Get());
        ASSERT_TRUE(reader.ReadVariables(first.get(), holder));
        const Bytes second = block(c.second);
        Bytes padded = second;
        padded.Append(std::vector<uint8_t>(c.padding, 0x5a));
        auto source = Source(padded.Get());
        ASSERT_TRUE(reader.ReadVariables(source.get(), holder));
        EXPECT_EQ(source->Position(), int32_t(second.Get().size()));
        for (const Entry& e : c.second) {
            SCOPED_TRACE(e.name);
            const RValue* held = Get(holder, e.name.c_str());
            ASSERT_NE(held, nullptr);
            EXPECT_EQ(RValue_Kind(held), e.kindWord & KIND_MASK);
            EXPECT_EQ(held->val, e.number);
        }
    }
}

// A string entry over a variable holding a string keeps the record it holds when the texts are
// equal (strings are values) and takes the saved text otherwise; the bytes stay in step either way,
// the saved text ending at its first NUL. The same whether the entry is read on its own or in a run
// (its name kept from an earlier block), where any string but an equal one ends the run.
TEST_F(RollbackReaderTest, AStringEntryKeepsAnEqualHeldTextAndTakesAnyOther) {
    struct Case {
        const char* what;
        std::string held;  // may hold a NUL inside
        std::string saved; // no NUL
        const char* next;  // the name of a number entry after the string; null: the string ends the bytes
        bool kept;
    };
    const std::string long40(40, 'x');
    const std::string long31(31, 'y');
    const Case cases[] = {
        {"an equal text", "name 12", "name 12", "rbs_after", true},
        {"another text of the same length", "name 12", "name 13", "rbs_after", false},
        {"a shorter text", "name 12", "name 1", "rbs_after", false},
        {"a longer text", "name 1", "name 12", "rbs_after", false},
        {"an empty text over an empty one", "", "", "rbs_after", true},
        {"an equal text of 31 bytes", long31, long31, "rbs_after", true},
        {"an equal text of 40 bytes", long40, long40, "rbs_after", true},
        {"an equal text as the last bytes", "name 12", "name 12", nullptr, true},
        // The bytes after the saved text's NUL spell the rest of the held text: only the saved text
        // up to its NUL is compared, and the next entry is read where it begins.
        {"a held text with a NUL inside", std::string("ab\0cd", 5), "ab", "cd", true},
    };
    for (const Case& c : cases)
        for (bool namesKept : {false, true}) {
            SCOPED_TRACE(c.what);
            SCOPED_TRACE(namesKept ? "in a run" : "on its own");
            QxObjectBase* holder = Struct();
            RValue held = Undefined();
            char* text = static_cast<char*>(QX_MALLOC(c.held.size() + 1));
            std::memcpy(text, c.held.c_str(), c.held.size() + 1);
            QxSetStringOwned(&held, text, int32_t(c.held.size()));
            Set(holder, "rbs_text", held);
            if (c.next != nullptr) Set(holder, c.next, Real(0));
            const RefString* before = Get(holder, "rbs_text")->pRefString;
            Bytes bytes;
            bytes.S32(c.next != nullptr ? 2 : 1).Str("rbs_text").U32(VALUE_STRING).Str(c.saved);
            if (c.next != nullptr) bytes.Str(c.next).U32(VALUE_REAL).F64(7);
            RollbackStateReader reader(ROLLBACK_ORIGIN_SAVED);
            if (namesKept) {
                auto names = Source(bytes.Get());
                ASSERT_TRUE(reader.ReadVariables(names.get(), Struct()));
            }
            auto source = Source(bytes.Get());
            ASSERT_TRUE(reader.ReadVariables(source.get(), holder));
            EXPECT_EQ(source->Position(), int32_t(bytes.Get().size()));
            const RValue* now = Get(holder, "rbs_text");
            ASSERT_EQ(RValue_Kind(now), VALUE_STRING);
            EXPECT_EQ(now->pRefString == before, c.kept);
            EXPECT_EQ(std::string(now->pRefString->m_text, size_t(now->pRefString->Length())),
                      c.kept ? c.held : c.saved);
            if (c.next != nullptr) {
                EXPECT_EQ(Get(holder, c.next)->val, 7.0);
            }
        }
}

// An array's numbers are taken from the bytes as many in a row as there are; any other item ends the
// row, is read on its own and the numbers after it start a new one. Each item comes back as it was,
// at the end of the bytes as well as before more of them.
TEST_F(RollbackReaderTest, AnArraysNumbersAndTheItemsBetweenThemReadBackInPlace) {
    // Items by letter: n number, b bool, i int32, s string, a an array of one number.
    const char* const patterns[] = {"n",     "nnnnnnnn", "snnn",  "nnns", "nnsnn",
                                    "nbnbn", "ninn",     "nnann", "s",    ""};
    const auto item = [](char letter, int32_t i) {
        switch (letter) {
        case 'b':
            return Bool(i % 2 == 0);
        case 'i':
            return Int32(100 + i);
        case 's':
            return Str(("text " + std::to_string(i)).c_str());
        case 'a':
            return ArrayOf({Real(200 + i)});
        default:
            return Real(0.5 + i);
        }
    };
    for (const char* pattern : patterns) {
        for (const size_t padding : {size_t(0), size_t(16)}) {
            SCOPED_TRACE(std::string(pattern) + " padding " + std::to_string(padding));
            const std::string letters = pattern;
            std::vector<RValue> items;
            for (size_t i = 0; i < letters.size(); ++i) items.push_back(item(letters[i], int32_t(i)));
            RValue array = ArrayOf(items);
            std::vector<uint8_t> bytes = LoneBytes(array);
            RValue_Destroy(&array);
            bytes.insert(bytes.end(), padding, 0x5a);
            bool ok = false;
            RValue read = ReadLone(bytes, ROLLBACK_ORIGIN_SAVED, &ok);
            EXPECT_TRUE(ok);
            ASSERT_EQ(RValue_Kind(&read), VALUE_ARRAY);
            ASSERT_EQ(RValue_ArrayLength(&read), int32_t(letters.size()));
            for (size_t i = 0; i < letters.size(); ++i) {
                SCOPED_TRACE(i);
                const RValue* got = Array_GetElement(read.pArray, int32_t(i));
                RValue want = item(letters[i], int32_t(i));
                ASSERT_EQ(RValue_Kind(got), RValue_Kind(&want));
                switch (letters[i]) {
                case 's':
                    EXPECT_STREQ(RValue_StringText(got), RValue_StringText(&want));
                    break;
                case 'a':
                    ASSERT_EQ(RValue_ArrayLength(got), 1);
                    EXPECT_EQ(Array_GetElement(got->pArray, 0)->val, 200.0 + double(i));
                    break;
                case 'i':
                    EXPECT_EQ(got->v32, want.v32);
                    break;
                default:
                    EXPECT_EQ(got->val, want.val);
                }
                RValue_Destroy(&want);
            }
            RValue_Destroy(&read);
        }
    }
}

// An array's head (its reference, id and length) reads as its bytes say whether it is whole with a
// length the bytes after it can hold or not: each case is a lone array read from elsewhere, its
// outcome, console line and length (-1 for a value left without an array).
TEST_F(RollbackReaderTest, AnArrayHeadReadsAsItsBytesSayWhereverTheyEnd) {
    const auto head = [](uint8_t reference) { return Bytes().U32(VALUE_ARRAY).U8(reference); };
    const std::string cut = "Rollback data ends in the middle of an item (malformed input?).\n";
    const auto count = [](int32_t n) {
        return "Rollback data holds a array length count of " + std::to_string(n) +
               " that its bytes cannot hold (malformed input?).\n";
    };
    const struct {
        const char* name;
        Bytes bytes;
        bool ok;
        int32_t length;
        std::string message;
        int32_t firstKind; // of the first item, when one is read
    } cases[] = {
        {"a new array and its items",
         head(REFERENCE_FIRST).S32(0).S32(2).U32(VALUE_REAL).F64(1.5).U32(VALUE_UNDEFINED), true, 2, "",
         VALUE_REAL},
        {"items of the fewest bytes the length allows",
         head(REFERENCE_FIRST).S32(0).S32(2).U32(VALUE_UNDEFINED).U32(VALUE_NULL), true, 2, "",
         VALUE_UNDEFINED},
        {"one item more than the bytes can hold",
         head(REFERENCE_FIRST).S32(0).S32(3).U32(VALUE_UNDEFINED).U32(VALUE_NULL), false, 0, count(3)},
        {"a negative length", head(REFERENCE_FIRST).S32(0).S32(-1), false, 0, count(-1)},
        {"no items", head(REFERENCE_FIRST).S32(0).S32(0), true, 0, ""},
        {"an id past the next one", head(REFERENCE_FIRST).S32(40).S32(1).U32(VALUE_REAL).F64(2.5), true, 1,
         "", VALUE_REAL},
        {"an array without a record", head(REFERENCE_NONE).S32(0), true, 0, ""},
        {"bytes that end in the length", head(REFERENCE_FIRST).S32(0).U8(1), false, 0, cut},
        {"bytes that end in the id", head(REFERENCE_FIRST).U8(0), false, -1, cut},
        {"bytes that end after the reference", head(REFERENCE_FIRST), false, -1, cut},
        {"a back reference to nothing", head(REFERENCE_BACK).S32(0), false, -1,
         "RefID 0 has no object (malformed input?).\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_consoles.Clear();
        bool ok = !c.ok;
        RValue read = ReadLone(c.bytes.Get(), ROLLBACK_ORIGIN_RECEIVED, &ok);
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(m_consoles.Text(), c.message);
        EXPECT_EQ(RValue_Kind(&read), VALUE_ARRAY);
        EXPECT_EQ(RValue_ArrayLength(&read), c.length);
        if (c.ok && c.length > 0) {
            const RValue* first = Array_GetElement(read.pArray, 0);
            EXPECT_EQ(RValue_Kind(first), c.firstKind);
            if (c.firstKind == VALUE_REAL) EXPECT_EQ(first->val, c.length == 2 ? 1.5 : 2.5);
        }
        if (RValue_ArrayLength(&read) >= 0) RValue_Destroy(&read);
    }
    // An array made from a whole head is found again by its id.
    const Bytes item = head(REFERENCE_FIRST).S32(7).S32(1).U32(VALUE_REAL).F64(4.5);
    bool ok = false;
    RValue pair = ReadLone(head(REFERENCE_FIRST)
                               .S32(0)
                               .S32(2)
                               .Append(item.Get())
                               .Append(head(REFERENCE_BACK).S32(7).Get())
                               .Get(),
                           ROLLBACK_ORIGIN_RECEIVED, &ok);
    EXPECT_TRUE(ok);
    ASSERT_EQ(RValue_ArrayLength(&pair), 2);
    const RValue* made = Array_GetElement(pair.pArray, 0);
    const RValue* again = Array_GetElement(pair.pArray, 1);
    ASSERT_EQ(RValue_Kind(again), VALUE_ARRAY);
    EXPECT_EQ(again->pArray, made->pArray);
    ASSERT_EQ(RValue_ArrayLength(made), 1);
    EXPECT_EQ(Array_GetElement(made->pArray, 0)->val, 4.5);
    RValue_Destroy(&pair);
}

// Reference ids are found again whatever order they come in: the next id in order, one before it,
// one past it, one too large for the bytes to number densely, and the next one after that.
TEST_F(RollbackReaderTest, ArraysNamedOutOfOrderAreFoundAgainByTheirIds) {
    const int32_t ids[] = {2, 1, 3, 100000, 4};
    Bytes bytes;
    bytes.U32(VALUE_ARRAY).U8(REFERENCE_FIRST).S32(0).S32(10);
    for (int32_t i = 0; i < 5; ++i)
        bytes.U32(VALUE_ARRAY).U8(REFERENCE_FIRST).S32(ids[i]).S32(1).U32(VALUE_REAL).F64(double(ids[i]));
    for (int32_t id : ids) bytes.U32(VALUE_ARRAY).U8(REFERENCE_BACK).S32(id);
    bool ok = false;
    RValue read = ReadLone(bytes.Get(), ROLLBACK_ORIGIN_SAVED, &ok);
    EXPECT_TRUE(ok);
    ASSERT_EQ(RValue_Kind(&read), VALUE_ARRAY);
    ASSERT_EQ(RValue_ArrayLength(&read), 10);
    for (int32_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(ids[i]);
        const RValue* first = Array_GetElement(read.pArray, i);
        const RValue* again = Array_GetElement(read.pArray, 5 + i);
        ASSERT_EQ(RValue_Kind(first), VALUE_ARRAY);
        ASSERT_EQ(RValue_Kind(again), VALUE_ARRAY);
        EXPECT_EQ(again->pArray, first->pArray);
        ASSERT_EQ(RValue_ArrayLength(first), 1);
        EXPECT_EQ(Array_GetElement(first->pArray, 0)->val, double(ids[i]));
    }
    RValue_Destroy(&read);
}

// An array whose bytes end early is left whole: the items read before the end as they were saved,
// every other one the number 0 with no flags, wherever the end falls (in a row of numbers, at or in
// an item of another kind, or in a number after one).
TEST_F(RollbackReaderTest, AnArrayCutShortHoldsTheNumberZeroInEveryItemNotRead) {
    RValue array = ArrayOf({Real(1.5), Real(2.5), Real(3.5), Str("middle"), Real(5.5), Real(6.5)});
    const std::vector<uint8_t> whole = LoneBytes(array);
    RValue_Destroy(&array);
    // The items end the bytes: five numbers of 12 bytes and the string's 11. Every cut leaves at
    // least the four bytes an item takes at least, so that the array is made.
    const size_t itemsAt = whole.size() - (5 * 12 + 11);
    const struct {
        const char* name;
        size_t cut;
        int32_t readWhole; // items read before the end
    } cases[] = {
        // A string item whose text the end cuts is the number 0 too, not a string with no text.
        {"in the third number", itemsAt + 24 + 5, 2},
        {"at the string's kind word", itemsAt + 36, 3},
        {"in the string's text", itemsAt + 36 + 6, 3},
        {"right after the string's kind word", itemsAt + 36 + 4, 3},
        {"in the number after the string", itemsAt + 47 + 7, 4},
        {"in the last number", whole.size() - 3, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool ok = true;
        RValue read = ReadLone(std::vector<uint8_t>(whole.begin(), whole.begin() + std::ptrdiff_t(c.cut)),
                               ROLLBACK_ORIGIN_RECEIVED, &ok);
        EXPECT_FALSE(ok);
        ASSERT_EQ(RValue_Kind(&read), VALUE_ARRAY);
        ASSERT_EQ(RValue_ArrayLength(&read), 6);
        for (int32_t i = 0; i < 6; ++i) {
            SCOPED_TRACE(i);
            const RValue* got = Array_GetElement(read.pArray, i);
            if (i == 3 && i < c.readWhole) {
                EXPECT_STREQ(RValue_StringText(got), "middle");
                continue;
            }
            EXPECT_EQ(got->kind, VALUE_REAL);
            EXPECT_EQ(got->flags, 0);
            EXPECT_EQ(got->val, i < c.readWhole ? 1.5 + i : 0.0);
        }
        RValue_Destroy(&read);
    }
}

// A struct entry moved onto a variable of an older holder is told to the collector as a store of it
// would tell it, whether the struct is made by the read or named again by a back reference: the
// struct and the holder are remembered.
TEST_F(RollbackReaderTest, AStructEntryOverAnOlderHolderIsRememberedWhicheverRoadReadsIt) {
    const bool wasActive = g_GCActive;
    g_GCActive = true;
    QxObjectBase* first = Struct();
    QxObjectBase* second = Struct();
    for (QxObjectBase* holder : {first, second}) {
        holder->m_generation = 3;
        Set(holder, "rbw_struct", Real(0));
    }
    const auto entry = [](uint8_t reference) {
        Bytes bytes;
        bytes.S32(1).Str("rbw_struct").U32(VALUE_OBJECT).S32(0).S32(OBJECT_KIND_PLAIN).U8(reference).S32(0);
        if (reference == REFERENCE_FIRST) bytes.S32(0); // its variable block: empty
        return bytes;
    };
    RollbackStateReader reader(ROLLBACK_ORIGIN_SAVED);
    auto made = Source(entry(REFERENCE_FIRST).Get());
    ASSERT_TRUE(reader.ReadVariables(made.get(), first));
    const RValue* held = Get(first, "rbw_struct");
    ASSERT_EQ(RValue_Kind(held), VALUE_OBJECT);
    QxObjectBase* shared = held->pObj;
    ASSERT_NE(shared, nullptr);
    ASSERT_LT(shared->m_generation, 3);
    EXPECT_NE(shared->m_flags & OBJECT_FLAG_REMEMBERED, 0u);
    EXPECT_NE(first->m_flags & OBJECT_FLAG_REMEMBERED, 0u);
    shared->m_flags &= ~OBJECT_FLAG_REMEMBERED;
    auto again = Source(entry(REFERENCE_BACK).Get());
    ASSERT_TRUE(reader.ReadVariables(again.get(), second));
    EXPECT_EQ(Get(second, "rbw_struct")->pObj, shared);
    EXPECT_NE(shared->m_flags & OBJECT_FLAG_REMEMBERED, 0u);
    EXPECT_NE(second->m_flags & OBJECT_FLAG_REMEMBERED, 0u);
    for (QxObjectBase* object : {shared, first, second}) GC_RememberedSetRemoveAll(object);
    g_GCActive = wasActive;
}

// An object value entry whose name was kept from an earlier block is read in a run when it names a
// struct already read through a back reference, and by the general read otherwise: either way the
// read ends as the general read alone ends it (its outcome, its message, the value held).
TEST_F(RollbackReaderTest, AnObjectEntryReadsAsTheGeneralReadReadsItWhicheverRoadItTakes) {
    const std::string name = "rbo_object_var1"; // 15 bytes: the longest name a run takes
    const auto object = [](int32_t kind, uint8_t reference) {
        return Bytes().U32(VALUE_OBJECT).S32(0).S32(kind).U8(reference);
    };
    struct Case {
        const char* what;
        Bytes entry; // the kind word and what follows it
        bool more;   // a number entry follows; else the entry ends the bytes
    };
    const Case cases[] = {
        {"a back reference to the struct", object(OBJECT_KIND_PLAIN, REFERENCE_BACK).S32(0), true},
        {"a back reference to it as the last bytes", object(OBJECT_KIND_PLAIN, REFERENCE_BACK).S32(0), false},
        {"a back reference under a method's kind", object(OBJECT_KIND_METHOD, REFERENCE_BACK).S32(0), true},
        {"a back reference to no object", object(OBJECT_KIND_PLAIN, REFERENCE_BACK).S32(7), true},
        {"a back reference to the array", object(OBJECT_KIND_PLAIN, REFERENCE_BACK).S32(1), true},
        {"a null object", Bytes().U32(VALUE_OBJECT).S32(1), true},
        {"a new struct", object(OBJECT_KIND_PLAIN, REFERENCE_FIRST).S32(5).S32(0), true},
        {"a self reference", object(OBJECT_KIND_PLAIN, REFERENCE_SELF), true},
        {"the record's own instance",
         Bytes().U32(VALUE_OBJECT).S32(0).S32(OBJECT_KIND_INSTANCE).S32(-1).S32(0), true},
        {"an unknown reference byte", object(OBJECT_KIND_PLAIN, 9).S32(0), true},
        {"a back reference cut in its id", object(OBJECT_KIND_PLAIN, REFERENCE_BACK).U8(0).U8(0), false},
        {"cut after its reference byte", object(OBJECT_KIND_PLAIN, REFERENCE_BACK), false},
    };
    // Makes the struct (id 0) and the array (id 1) under the names given, and a number under the last.
    const auto made = [](const std::vector<std::string>& names) {
        return Bytes()
            .S32(3)
            .Str(names[0])
            .Append(Bytes()
                        .U32(VALUE_OBJECT)
                        .S32(0)
                        .S32(OBJECT_KIND_PLAIN)
                        .U8(REFERENCE_FIRST)
                        .S32(0)
                        .S32(0)
                        .Get())
            .Str(names[1])
            .Append(Bytes().U32(VALUE_ARRAY).U8(REFERENCE_FIRST).S32(1).S32(0).Get())
            .Str(names[2])
            .U32(VALUE_REAL)
            .F64(1);
    };
    struct Outcome {
        bool ok;
        std::string console;
        int32_t kind;
        bool theStruct; // the variable holds the struct made first
        bool flagsDefault;
    };
    const auto read = [&](const Case& c, bool namesKept) {
        RollbackStateReader reader(ROLLBACK_ORIGIN_RECEIVED);
        QxObjectBase* maker = Struct();
        // Kept names that are the block's own let its entries run; names of 16 bytes and more never do.
        auto first = Source(made(namesKept ? std::vector<std::string>{"rbo_struct", "rbo_list", name}
                                           : std::vector<std::string>{"rbo_struct_made_1", "rbo_list_made_1",
                                                                      "rbo_object_made_1"})
                                .Get());
        EXPECT_TRUE(reader.ReadVariables(first.get(), maker));
        QxObjectBase* shared = Get(maker, namesKept ? "rbo_struct" : "rbo_struct_made_1")->pObj;
        QxObjectBase* holder = Struct();
        Set(holder, "rbo_struct", Real(0));
        Set(holder, "rbo_list", Real(0));
        Set(holder, name.c_str(), Str("held before"));
        Set(holder, "rbo_after", Real(0));
        Bytes block;
        block.S32(c.more ? 4 : 3)
            .Str("rbo_struct")
            .Append(Bytes().U32(VALUE_OBJECT).S32(0).S32(OBJECT_KIND_PLAIN).U8(REFERENCE_BACK).S32(0).Get())
            .Str("rbo_list")
            .Append(Bytes().U32(VALUE_ARRAY).U8(REFERENCE_BACK).S32(1).Get())
            .Str(name)
            .Append(c.entry.Get());
        if (c.more) block.Str("rbo_after").U32(VALUE_REAL).F64(7);
        m_consoles.Clear();
        auto source = Source(block.Get());
        Outcome outcome;
        outcome.ok = reader.ReadVariables(source.get(), holder);
        outcome.console = m_consoles.Text();
        const RValue* held = Get(holder, name.c_str());
        outcome.kind = RValue_Kind(held);
        outcome.theStruct = outcome.kind == VALUE_OBJECT && held->pObj == shared;
        outcome.flagsDefault = held->flags == PROPERTY_DEFAULT;
        return outcome;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome general = read(c, false);
        const Outcome run = read(c, true);
        EXPECT_EQ(run.ok, general.ok);
        EXPECT_EQ(run.console, general.console);
        EXPECT_EQ(run.kind, general.kind);
        EXPECT_EQ(run.theStruct, general.theStruct);
        EXPECT_EQ(run.flagsDefault, general.flagsDefault);
    }
    // The struct named again is the one held, whichever road read it.
    EXPECT_TRUE(read(cases[0], true).theStruct);
    EXPECT_TRUE(read(cases[0], false).theStruct);
}

// An array or struct entry read onto a variable the holder already has is moved there; onto one it
// has not made yet it is stored as a copy. Either way the variable ends as a store of the read value
// would leave it: the new value with the default flags, an array shared by nothing else (count 1)
// that has taken the current copy owner, and an array the variable held before one sharer fewer.
TEST_F(RollbackReaderTest, AnArrayOrStructEntryEndsAsAStoreOfTheReadValueWouldLeaveIt) {
    struct Case {
        const char* what;
        bool held;      // the variable exists before the read
        bool heldArray; // ... holding an array another value shares
        bool array;     // the entry holds an array, else a struct
    };
    const Case cases[] = {
        {"an array over a number", true, false, true},
        {"an array over an array", true, true, true},
        {"a struct over an array", true, true, false},
        {"a struct over a number", true, false, false},
        {"an array onto a variable not made yet", false, false, true},
        {"a struct onto a variable not made yet", false, false, false},
    };
    const int64_t savedOwner = CurrentArrayOwner;
    CurrentArrayOwner = 77;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QxObjectBase* holder = Struct();
        RValue old = Undefined();
        if (c.held) {
            if (c.heldArray) {
                old = ArrayOf({Real(1)}); // this value shares the array with the variable
                Set(holder, "rbm_value", old);
            } else {
                Set(holder, "rbm_value", Real(5));
            }
        }
        const int32_t oldCount = c.heldArray ? old.pArray->m_refCount.load() : 0;
        // An array let go by a holder without a copy owner takes the current one, as a release does.
        if (c.heldArray) old.pArray->m_copyOwner = 0;
        Bytes bytes;
        bytes.S32(1).Str("rbm_value");
        if (c.array)
            bytes.U32(VALUE_ARRAY)
                .U8(REFERENCE_FIRST)
                .S32(0)
                .S32(2)
                .U32(VALUE_REAL)
                .F64(3)
                .U32(VALUE_REAL)
                .F64(4);
        else
            bytes.U32(VALUE_OBJECT)
                .S32(0)
                .S32(OBJECT_KIND_PLAIN)
                .U8(REFERENCE_FIRST)
                .S32(0)
                .S32(1)
                .Str("rbm_inner")
                .U32(VALUE_REAL)
                .F64(6);
        auto source = Source(bytes.Get());
        RollbackStateReader reader(ROLLBACK_ORIGIN_SAVED);
        ASSERT_TRUE(reader.ReadVariables(source.get(), holder));
        EXPECT_EQ(source->Position(), source->UsedSize());
        const RValue* value = Get(holder, "rbm_value");
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(value->flags, PROPERTY_DEFAULT);
        if (c.array) {
            ASSERT_EQ(RValue_Kind(value), VALUE_ARRAY);
            ASSERT_EQ(value->pArray->m_length, 2);
            EXPECT_EQ(value->pArray->m_pItems[1].val, 4.0);
            EXPECT_NE(value->pArray, old.pArray);
            EXPECT_EQ(value->pArray->m_refCount.load(), 1);
            EXPECT_EQ(value->pArray->m_copyOwner, 77);
        } else {
            ASSERT_EQ(RValue_Kind(value), VALUE_OBJECT);
            ASSERT_NE(value->pObj, nullptr);
            ASSERT_NE(Get(value->pObj, "rbm_inner"), nullptr);
            EXPECT_EQ(Get(value->pObj, "rbm_inner")->val, 6.0);
        }
        if (c.heldArray) {
            EXPECT_EQ(old.pArray->m_refCount.load(), oldCount - 1);
            EXPECT_EQ(old.pArray->m_copyOwner, 77);
            RValue_Destroy(&old);
        }
    }
    CurrentArrayOwner = savedOwner;
}

// A run reads an array of numbers onto the array its variable already holds when nothing else can
// tell: the variable alone holds it, it may change, and it holds no array. Every other array gets a
// new one, and whatever shared the old one still sees it as it was. Either way the variable ends as
// a store of the read array would leave it.
TEST_F(RollbackReaderTest, AnArrayOfNumbersGoesOntoTheArrayItsVariableAloneHolds) {
    struct Case {
        const char* what;
        std::vector<RValue> (*held)(); // the items of the array the variable holds
        bool shared;                   // another value shares that array
        bool immutable;
        bool copyOnWrite;
        bool stringItem; // the entry's second item is a string, else a number
        bool refilled;   // the held array is the one read onto
    };
    const auto numbers = [] { return std::vector<RValue>{Real(1), Real(2)}; };
    const auto more = [] { return std::vector<RValue>{Real(1), Real(2), Real(3)}; };
    const auto texts = [] { return std::vector<RValue>{Str("old one"), Real(2)}; };
    const auto nested = [] { return std::vector<RValue>{ArrayOf({Real(1)}), Real(2)}; };
    const Case cases[] = {
        {"numbers, held alone", numbers, false, false, true, false, true},
        {"more items than read", more, false, false, true, false, true},
        {"a string among them", texts, false, false, true, false, true},
        {"shared with another value", numbers, true, false, true, false, false},
        {"immutable", numbers, false, true, true, false, false},
        {"an array among them", nested, false, false, true, false, false},
        {"without copy-on-write", numbers, false, false, false, false, false},
        {"a string read into it", numbers, false, false, true, true, false},
    };
    const int64_t savedOwner = CurrentArrayOwner;
    const bool savedCopyOnWrite = ArrayCopyOnWrite;
    CurrentArrayOwner = 77;
    const auto block = [](int32_t id, bool stringItem) {
        Bytes bytes;
        bytes.S32(2).Str("rbh_list").U32(VALUE_ARRAY).U8(REFERENCE_FIRST).S32(id).S32(2);
        bytes.U32(VALUE_REAL).F64(8);
        if (stringItem)
            bytes.U32(VALUE_STRING).Str("new");
        else
            bytes.U32(VALUE_BOOL).F64(1);
        return bytes.Str("rbh_after").U32(VALUE_REAL).F64(5).Append(std::vector<uint8_t>(32, 0x5a));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ArrayCopyOnWrite = true;
        QxObjectBase* holder = Struct();
        Set(holder, "rbh_after", Real(0));
        RollbackStateReader reader(ROLLBACK_ORIGIN_SAVED);
        // Keeps the names at their positions (and leaves an array this reader made in the variable).
        auto keep = Source(block(0, c.stringItem).Get());
        ASSERT_TRUE(reader.ReadVariables(keep.get(), holder));
        // The array the game holds, made elsewhere; a string among its items is shared with `text`.
        RValue text = Str("old one");
        RValue held = ArrayOf(c.held());
        Set(holder, "rbh_list", held);
        RValueArray* const array = held.pArray;
        if (!c.shared) RValue_Destroy(&held);
        if (c.immutable) array->m_flags = ARRAY_FLAG_IMMUTABLE;
        RValue inner = Undefined();
        if (RValue_Kind(&array->m_pItems[0]) == VALUE_ARRAY) RValue_Assign(&inner, &array->m_pItems[0]);
        if (RValue_Kind(&array->m_pItems[0]) == VALUE_STRING) RValue_Assign(&text, &array->m_pItems[0]);
        const int32_t textCount = text.pRefString->m_refCount.load();
        const int32_t innerCount = inner.pArray != nullptr ? inner.pArray->m_refCount.load() : 0;
        const int32_t heldLength = array->m_length;
        const RValue* const heldItems = array->m_pItems;
        array->m_copyOwner = 0;
        // Without copy-on-write the count the array was made with says nothing of who holds it.
        ArrayCopyOnWrite = c.copyOnWrite;

        auto source = Source(block(1, c.stringItem).Get());
        ASSERT_TRUE(reader.ReadVariables(source.get(), holder));
        EXPECT_EQ(source->Position(), source->UsedSize() - 32);
        const RValue* list = Get(holder, "rbh_list");
        ASSERT_EQ(list->kind, VALUE_ARRAY);
        EXPECT_EQ(list->flags, PROPERTY_DEFAULT);
        RValueArray* const read = list->pArray;
        EXPECT_EQ(read == array, c.refilled);
        ASSERT_EQ(read->m_length, 2);
        EXPECT_TRUE(read->m_capacity == 2 || read->m_capacity == 0);
        EXPECT_EQ(read->m_flags, 0);
        EXPECT_EQ(read->m_refCount.load(), c.copyOnWrite ? 1 : 0);
        if (c.copyOnWrite) EXPECT_EQ(read->m_copyOwner, 77);
        EXPECT_EQ(read->m_pItems[0].kind, VALUE_REAL);
        EXPECT_EQ(read->m_pItems[0].flags, 0);
        EXPECT_EQ(read->m_pItems[0].val, 8.0);
        if (c.stringItem) {
            ASSERT_EQ(read->m_pItems[1].kind, VALUE_STRING);
            EXPECT_STREQ(RValue_StringText(&read->m_pItems[1]), "new");
        } else {
            EXPECT_EQ(read->m_pItems[1].kind, VALUE_BOOL);
            EXPECT_EQ(read->m_pItems[1].val, 1.0);
        }
        // The same block of items when the held one had as many, another when it had more.
        if (c.refilled) EXPECT_EQ(read->m_pItems == heldItems, heldLength == 2);
        EXPECT_EQ(Get(holder, "rbh_after")->val, 5.0);
        // A string the refilled array held is let go; one the old array still holds is not.
        EXPECT_EQ(text.pRefString->m_refCount.load(), textCount - (c.refilled && c.held == texts ? 1 : 0));
        if (inner.pArray != nullptr) EXPECT_EQ(inner.pArray->m_refCount.load(), innerCount);
        if (!c.refilled) {
            // The array that was held is as it was.
            ASSERT_EQ(array->m_length, heldLength);
            EXPECT_EQ(array->m_pItems[1].val, 2.0);
        }
        if (c.shared) RValue_Destroy(&held);
        RValue_Destroy(&inner);
        RValue_Destroy(&text);
    }
    ArrayCopyOnWrite = savedCopyOnWrite;
    CurrentArrayOwner = savedOwner;
}

// A read refills an array at most once: one it refilled (or made) is what an earlier value was read
// as, and a later entry over the same variable gets an array of its own, so that a back reference to
// the first stays as the first was read.
TEST_F(RollbackReaderTest, AnArrayAReadRefilledIsNotRefilledAgainByTheSameRead) {
    QxObjectBase* holder = Struct();
    Set(holder, "rbo_other", Undefined());
    const auto entry = [](Bytes& bytes, int32_t id, double number) {
        bytes.Str("rbo_list").U32(VALUE_ARRAY).U8(REFERENCE_FIRST).S32(id).S32(1).U32(VALUE_REAL).F64(number);
    };
    const auto block = [&entry](int32_t firstId) {
        Bytes bytes;
        bytes.S32(3);
        entry(bytes, firstId, 1);
        entry(bytes, firstId + 1, 2);
        bytes.Str("rbo_other").U32(VALUE_ARRAY).U8(REFERENCE_BACK).S32(firstId);
        return bytes.Append(std::vector<uint8_t>(32, 0x5a));
    };
    RollbackStateReader reader(ROLLBACK_ORIGIN_SAVED);
    auto keep = Source(block(0).Get());
    ASSERT_TRUE(reader.ReadVariables(keep.get(), holder));
    // An array made elsewhere, which the first entry of the next block may refill.
    RValue made = ArrayOf({Real(0)});
    Set(holder, "rbo_list", made);
    RValue_Destroy(&made);
    RValueArray* const held = Get(holder, "rbo_list")->pArray;
    auto source = Source(block(2).Get());
    ASSERT_TRUE(reader.ReadVariables(source.get(), holder));
    const RValue* list = Get(holder, "rbo_list");
    const RValue* other = Get(holder, "rbo_other");
    ASSERT_EQ(RValue_Kind(list), VALUE_ARRAY);
    ASSERT_EQ(RValue_Kind(other), VALUE_ARRAY);
    EXPECT_NE(list->pArray, other->pArray);
    EXPECT_EQ(other->pArray, held);
    ASSERT_EQ(list->pArray->m_length, 1);
    ASSERT_EQ(other->pArray->m_length, 1);
    EXPECT_EQ(list->pArray->m_pItems[0].val, 2.0);
    EXPECT_EQ(other->pArray->m_pItems[0].val, 1.0);
}

// A number run finds a variable in its home cell of the holder's map, else through the map's search,
// and tries first the cell where it found the variable in the last holder: a variable whose home
// cell another took first is still the one written, and so is one that another holder keeps in the
// cell where the last one kept the other variable.
TEST_F(RollbackReaderTest, ANumberRunWritesAVariableOutsideItsHomeCell) {
    // Two names whose ids share a home cell in a map of eight cells.
    const int32_t first = Id("rbh_first");
    std::string other;
    for (int32_t i = 0; other.empty(); ++i) {
        const std::string name = "rbh_other" + std::to_string(i);
        if (((Id(name.c_str()) - first) & 7) == 0) other = name;
    }
    // The first holder made the first name's variable first, the second the other.
    QxObjectBase* holders[2];
    for (int32_t h = 0; h < 2; ++h) {
        holders[h] = Struct();
        Set(holders[h], h == 0 ? "rbh_first" : other.c_str(), Real(0));
        Set(holders[h], h == 0 ? other.c_str() : "rbh_first", Real(0));
        ASSERT_EQ(holders[h]->m_pVariables->Capacity(), 8);
    }
    const auto block = [&](double base) {
        return Bytes()
            .S32(2)
            .Str("rbh_first")
            .U32(VALUE_REAL)
            .F64(base)
            .Str(other)
            .U32(VALUE_REAL)
            .F64(base + 1)
            .Append(std::vector<uint8_t>(32, 0x5a));
    };
    RollbackStateReader reader(ROLLBACK_ORIGIN_SAVED);
    auto names = Source(block(1).Get()); // keeps the names for the runs of the next blocks
    ASSERT_TRUE(reader.ReadVariables(names.get(), holders[0]));
    // Each holder in turn, each after the other and after itself.
    for (int32_t h : {0, 1, 1, 0, 1}) {
        SCOPED_TRACE(h == 0 ? "the first name's variable made first" : "the other made first");
        const double base = 10.0 * (h + 1);
        auto source = Source(block(base).Get());
        ASSERT_TRUE(reader.ReadVariables(source.get(), holders[h]));
        EXPECT_EQ(Get(holders[h], "rbh_first")->val, base);
        EXPECT_EQ(Get(holders[h], other.c_str())->val, base + 1);
        EXPECT_EQ(holders[h]->m_pVariables->Count(), 2);
        // The values are written anew each time: the next one must not find this one's.
        for (QxObjectBase* holder : holders)
            for (const char* name : {"rbh_first", other.c_str()}) Set(holder, name, Real(-1));
    }
}

// The cell a run remembers belongs to the name met at its entry position: once another name takes
// that position, a holder keeping the old name's variable in that very cell must still have the new
// name's variable written, and the old one left alone.
TEST_F(RollbackReaderTest, ANumberRunForgetsTheCellOfTheNameItsPositionHeldBefore) {
    QxObjectBase* holder = Struct();
    Set(holder, "rbf_old", Real(0));
    Set(holder, "rbf_new", Real(0));
    const auto block = [](const char* name, double value) {
        return Bytes().S32(1).Str(name).U32(VALUE_REAL).F64(value).Append(std::vector<uint8_t>(32, 0x5a));
    };
    RollbackStateReader reader(ROLLBACK_ORIGIN_SAVED);
    // Kept, then read by a run, which remembers where the old name's variable lies.
    for (double value : {1.0, 2.0}) {
        auto source = Source(block("rbf_old", value).Get());
        ASSERT_TRUE(reader.ReadVariables(source.get(), holder));
    }
    ASSERT_EQ(Get(holder, "rbf_old")->val, 2.0);
    // The new name is kept by its first read and taken by a run on the second.
    for (double value : {3.0, 4.0}) {
        SCOPED_TRACE(value);
        auto source = Source(block("rbf_new", value).Get());
        ASSERT_TRUE(reader.ReadVariables(source.get(), holder));
        EXPECT_EQ(Get(holder, "rbf_new")->val, value);
        EXPECT_EQ(Get(holder, "rbf_old")->val, 2.0);
    }
}

// A run takes an array entry with the general read and moves the array onto the variable of the
// entry's name. The blocks read inside that array may keep other names at the run's entry positions:
// the array still goes onto its own variable, not onto the variable of the name kept there now.
TEST_F(RollbackReaderTest, AnArrayInARunGoesOntoItsOwnVariableWhateverTheBlocksInsideItKeep) {
    QxObjectBase* holder = Struct();
    Set(holder, "rba_list", Real(0));
    Set(holder, "rba_count", Real(0));
    // An array of one struct whose block names inner (or nothing), then the number.
    const auto block = [](const char* inner, int32_t firstId) {
        Bytes bytes;
        bytes.S32(2).Str("rba_list").U32(VALUE_ARRAY).U8(REFERENCE_FIRST).S32(firstId).S32(1);
        bytes.U32(VALUE_OBJECT).S32(0).S32(OBJECT_KIND_PLAIN).U8(REFERENCE_FIRST).S32(firstId + 1);
        if (inner != nullptr)
            bytes.S32(1).Str(inner).U32(VALUE_REAL).F64(7);
        else
            bytes.S32(0);
        return bytes.Str("rba_count").U32(VALUE_REAL).F64(3).Append(std::vector<uint8_t>(32, 0x5a));
    };
    RollbackStateReader reader(ROLLBACK_ORIGIN_SAVED);
    // Keeps both names at their positions; the struct's empty block keeps none.
    auto keep = Source(block(nullptr, 0).Get());
    ASSERT_TRUE(reader.ReadVariables(keep.get(), holder));
    // The run takes the array; the struct inside keeps "rba_count" at the array's position.
    auto source = Source(block("rba_count", 10).Get());
    ASSERT_TRUE(reader.ReadVariables(source.get(), holder));
    const RValue* list = Get(holder, "rba_list");
    ASSERT_EQ(RValue_Kind(list), VALUE_ARRAY);
    ASSERT_EQ(list->pArray->m_length, 1);
    const RValue& item = list->pArray->m_pItems[0];
    ASSERT_EQ(RValue_Kind(&item), VALUE_OBJECT);
    ASSERT_NE(Get(item.pObj, "rba_count"), nullptr);
    EXPECT_EQ(Get(item.pObj, "rba_count")->val, 7.0);
    EXPECT_EQ(list->flags, PROPERTY_DEFAULT);
    EXPECT_EQ(RValue_Kind(Get(holder, "rba_count")), VALUE_REAL);
    EXPECT_EQ(Get(holder, "rba_count")->val, 3.0);
    EXPECT_EQ(holder->m_pVariables->Count(), 2);
}

// A run expects at each entry position the kind met there last: an entry of another kind under the
// same name is read for what it is, and that kind expected from then on, whichever way it changes.
TEST_F(RollbackReaderTest, AnEntryWhoseKindChangesFromBlockToBlockReadsAsItsBytesSay) {
    QxObjectBase* holder = Struct();
    Set(holder, "rbk_value", Real(0));
    Set(holder, "rbk_after", Real(0));
    struct Step {
        const char* what;
        int32_t kind; // of rbk_value's entry
        double number;
        const char* text;
    };
    const Step steps[] = {
        {"a number", VALUE_REAL, 1, nullptr},           {"a number again", VALUE_REAL, 2, nullptr},
        {"a string", VALUE_STRING, 0, "abc"},           {"the same string", VALUE_STRING, 0, "abc"},
        {"a number over it", VALUE_REAL, 5, nullptr},   {"an array", VALUE_ARRAY, 6, nullptr},
        {"a number over that", VALUE_REAL, 7, nullptr},
    };
    RollbackStateReader reader(ROLLBACK_ORIGIN_SAVED);
    int32_t arrayId = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        Bytes bytes;
        bytes.S32(2).Str("rbk_value").U32(uint32_t(step.kind));
        if (step.kind == VALUE_REAL) bytes.F64(step.number);
        if (step.kind == VALUE_STRING) bytes.Str(step.text);
        if (step.kind == VALUE_ARRAY)
            bytes.U8(REFERENCE_FIRST).S32(arrayId++).S32(1).U32(VALUE_REAL).F64(step.number);
        bytes.Str("rbk_after").U32(VALUE_REAL).F64(step.number + 0.5).Append(std::vector<uint8_t>(32, 0x5a));
        auto source = Source(bytes.Get());
        ASSERT_TRUE(reader.ReadVariables(source.get(), holder));
        const RValue* value = Get(holder, "rbk_value");
        ASSERT_EQ(RValue_Kind(value), step.kind);
        if (step.kind == VALUE_REAL) EXPECT_EQ(value->val, step.number);
        if (step.kind == VALUE_STRING) EXPECT_STREQ(RValue_StringText(value), step.text);
        if (step.kind == VALUE_ARRAY) {
            ASSERT_EQ(value->pArray->m_length, 1);
            EXPECT_EQ(value->pArray->m_pItems[0].val, step.number);
        }
        EXPECT_EQ(value->flags, PROPERTY_DEFAULT);
        EXPECT_EQ(Get(holder, "rbk_after")->val, step.number + 0.5);
    }
}

// A run takes only names of at most 11 bytes, and stops at an entry position that keeps a longer one
// (read entry by entry) and goes on after it. Which positions those are changes with the names kept:
// a long name over a short one, and a short one over it again, read the block as it says.
TEST_F(RollbackReaderTest, ARunStopsAtAPositionKeepingALongNameWhicheverNameItKeptBefore) {
    QxObjectBase* holder = Struct();
    const char* const names[] = {"rbu_a", "rbu_b", "rbu_text_value", "rbu_c"}; // the third is 14 bytes
    for (const char* name : names) Set(holder, name, Real(0));
    // Three entries; the second position holds the short or the long name, over a string.
    const auto block = [&](bool longName, double base) {
        Bytes bytes;
        bytes.S32(3).Str("rbu_a").U32(VALUE_REAL).F64(base);
        bytes.Str(longName ? "rbu_text_value" : "rbu_b").U32(VALUE_STRING).Str(longName ? "long" : "short");
        bytes.Str("rbu_c").U32(VALUE_REAL).F64(base + 1);
        return bytes.Append(std::vector<uint8_t>(32, 0x5a));
    };
    RollbackStateReader reader(ROLLBACK_ORIGIN_SAVED);
    double base = 1;
    for (bool longName : {false, false, true, true, true, false, false, true}) {
        SCOPED_TRACE(longName ? "the long name" : "the short name");
        auto source = Source(block(longName, base).Get());
        ASSERT_TRUE(reader.ReadVariables(source.get(), holder));
        EXPECT_EQ(Get(holder, "rbu_a")->val, base);
        EXPECT_EQ(Get(holder, "rbu_c")->val, base + 1);
        const RValue* text = Get(holder, longName ? "rbu_text_value" : "rbu_b");
        ASSERT_EQ(RValue_Kind(text), VALUE_STRING);
        EXPECT_STREQ(RValue_StringText(text), longName ? "long" : "short");
        base += 10;
    }
}

// A run remembers the cell where it found a variable in the last holder, whatever that holder's map
// size: a holder whose map is smaller (the cell lies past its end, its bits under the smaller mask
// naming a cell that holds another variable) or larger has the variable found where it lies.
TEST_F(RollbackReaderTest, ANumberRunFindsItsVariableInAHolderWhoseMapIsLaidOutOtherwise) {
    // A large map, and a target name that lies in it in a cell past the first eight (ids depend on
    // the names made before: the first such name is taken).
    QxObjectBase* large = Struct();
    for (int32_t i = 0; i < 24; ++i) Set(large, ("rbg_fill" + std::to_string(i)).c_str(), Real(0));
    std::string target;
    uint32_t cell = 0;
    for (int32_t i = 0; target.empty(); ++i) {
        const std::string name = "rbg_target" + std::to_string(i);
        Set(large, name.c_str(), Real(0));
        const VariableMap::Entry* found = large->m_pVariables->FindEntry(Id(name.c_str()));
        ASSERT_NE(found, nullptr);
        cell = uint32_t(found - large->m_pVariables->Entries());
        if (cell >= 8) target = name;
    }
    ASSERT_EQ(large->m_pVariables->Capacity(), 64);
    // A small map whose cell under its mask holds another variable, made first.
    std::string other;
    for (int32_t i = 0; other.empty(); ++i) {
        const std::string name = "rbg_other" + std::to_string(i);
        if (((Id(name.c_str()) + 1) & 7) == int32_t(cell & 7)) other = name;
    }
    QxObjectBase* small = Struct();
    Set(small, other.c_str(), Real(0));
    Set(small, target.c_str(), Real(0));
    ASSERT_EQ(small->m_pVariables->Capacity(), 8);
    ASSERT_EQ(small->m_pVariables->Entries()[cell & 7].key, Id(other.c_str()));
    const auto block = [&](double value) {
        return Bytes().S32(1).Str(target).U32(VALUE_REAL).F64(value).Append(std::vector<uint8_t>(32, 0x5a));
    };
    RollbackStateReader reader(ROLLBACK_ORIGIN_SAVED);
    auto names = Source(block(0).Get());
    ASSERT_TRUE(reader.ReadVariables(names.get(), large));
    double value = 1;
    for (QxObjectBase* holder : {large, small, large, small, small}) {
        SCOPED_TRACE(holder == large ? "the large map" : "the small map");
        auto source = Source(block(value).Get());
        ASSERT_TRUE(reader.ReadVariables(source.get(), holder));
        EXPECT_EQ(Get(holder, target.c_str())->val, value);
        EXPECT_EQ(Get(small, other.c_str())->val, 0.0);
        value += 1;
    }
}

// ---- instance records ----

class RollbackRecordTest : public RollbackReaderTest {
protected:
    // The record of an instance of m_object with the flags, with or without a path block.
    std::vector<uint8_t> Record(uint32_t flags, bool path) {
        CInstance* source = m_world.AddInstance(m_object, 100060 + m_made++);
        source->m_instanceFlags = flags;
        source->m_x = 70.0f;
        if (path) {
            CInstancePathTimeline* p = source->PathTimeline();
            p->pathIndex = 2;
            p->pathPosition = 0.75f;
            p->timelineIndex = 5;
        }
        IBuffer* buffer = NewBuffer();
        RollbackStateWriter writer(&source, 1);
        writer.WriteInstance(buffer, source);
        return Used(buffer);
    }
    // The record with the f32 path position (item 48) replaced.
    static std::vector<uint8_t> WithPathPosition(std::vector<uint8_t> record, float position) {
        std::memcpy(record.data() + 47 * 4, &position, 4);
        return record;
    }
    bool Read(const std::vector<uint8_t>& record, CInstance* target, bool relink,
              RollbackStateOrigin origin = ROLLBACK_ORIGIN_SAVED) {
        auto source = Source(record);
        RollbackStateReader reader(origin);
        return reader.ReadInstance(source.get(), target, relink);
    }
    int32_t m_made = 0;
};

TEST_F(RollbackRecordTest, FlagFourHundredStaysTheInstancesOwn) {
    for (bool onLayer : {false, true}) {
        SCOPED_TRACE(onLayer);
        CInstance* target = m_world.AddInstance(m_other, 100070 + int32_t(onLayer));
        target->m_instanceFlags = onLayer ? INSTANCE_FLAG_ON_LAYER : 0u;
        const uint32_t saved =
            INSTANCE_FLAG_VISIBLE | INSTANCE_FLAG_SOLID | (onLayer ? 0u : INSTANCE_FLAG_ON_LAYER);
        ASSERT_TRUE(Read(Record(saved, false), target, false));
        EXPECT_EQ(target->m_instanceFlags,
                  (INSTANCE_FLAG_VISIBLE | INSTANCE_FLAG_SOLID) | (onLayer ? INSTANCE_FLAG_ON_LAYER : 0u));
        EXPECT_EQ(target->m_x, 70.0f);
    }
}

TEST_F(RollbackRecordTest, APathBlockIsMadeWithClampedPositionsAndAnAbsentOneLeavesTheBlockAlone) {
    CInstance* bare = m_world.AddInstance(m_other, 100080);
    ASSERT_TRUE(Read(WithPathPosition(Record(0, true), 1.5f), bare, false));
    ASSERT_NE(bare->m_pPathTimeline, nullptr);
    EXPECT_EQ(bare->m_pPathTimeline->pathIndex, 2);
    EXPECT_EQ(bare->m_pPathTimeline->pathPosition, 1.0f);
    EXPECT_EQ(bare->m_pPathTimeline->timelineIndex, 5);
    ASSERT_TRUE(Read(WithPathPosition(Record(0, true), -0.5f), bare, false));
    EXPECT_EQ(bare->m_pPathTimeline->pathPosition, 0.0f);

    CInstance* walking = m_world.AddInstance(m_other, 100081);
    walking->PathTimeline()->pathIndex = 9;
    walking->PathTimeline()->timelineSpeed = 3.0f;
    ASSERT_TRUE(Read(Record(0, false), walking, false));
    EXPECT_EQ(walking->m_pPathTimeline->pathIndex, 9);
    EXPECT_EQ(walking->m_pPathTimeline->timelineSpeed, 3.0f);
}

TEST_F(RollbackRecordTest, RelinkMovesTheInstanceToTheSavedObjectAndANamelessObjectIsRefused) {
    CInstance* kept = m_world.AddInstance(m_other, 100090);
    ASSERT_TRUE(Read(Record(0, false), kept, false));
    EXPECT_EQ(kept->m_objectIndex, 5);
    CInstance* moved = m_world.AddInstance(m_other, 100091);
    ASSERT_TRUE(Read(Record(0, false), moved, true));
    EXPECT_EQ(moved->m_objectIndex, 4);

    std::vector<uint8_t> record = Record(0, false);
    const int32_t missing = 77;
    std::memcpy(record.data() + 4, &missing, 4);
    CInstance* target = m_world.AddInstance(m_other, 100092);
    const uint32_t flags = target->m_instanceFlags;
    EXPECT_FALSE(Read(record, target, true, ROLLBACK_ORIGIN_RECEIVED));
    EXPECT_EQ(target->m_objectIndex, 5);
    EXPECT_EQ(target->m_instanceFlags, flags);
    EXPECT_EQ(target->m_x, 0.0f);
    EXPECT_NE(
        m_consoles.Text().find("Rollback data names object 77, which does not exist (malformed input?).\n"),
        std::string::npos);
}

TEST_F(RollbackRecordTest, ARecordCutShortLeavesTheInstanceAsItWas) {
    const std::vector<uint8_t> record = Record(INSTANCE_FLAG_VISIBLE, true);
    CInstance* target = m_world.AddInstance(m_other, 100093);
    target->m_x = 5.0f;
    const uint32_t flags = target->m_instanceFlags;
    for (size_t cut : {size_t(3), size_t(120), record.size() - 14}) {
        SCOPED_TRACE(cut);
        EXPECT_FALSE(Read(std::vector<uint8_t>(record.begin(), record.begin() + std::ptrdiff_t(cut)), target,
                          true, ROLLBACK_ORIGIN_RECEIVED));
        EXPECT_EQ(target->m_x, 5.0f);
        EXPECT_EQ(target->m_instanceFlags, flags);
        EXPECT_EQ(target->m_objectIndex, 5);
        EXPECT_EQ(target->m_pPathTimeline, nullptr);
    }
}

// A record in a state buffer holding at least as many bytes as the longest head takes is stored
// straight from them; one in any other buffer is read item by item: both leave every item the same.
TEST_F(RollbackRecordTest, ARecordReadsAlikeFromBytesThatHoldItWholeOrOnlyJust) {
    for (bool path : {false, true}) {
        SCOPED_TRACE(path ? "with a path block" : "without one");
        CInstance* source = m_world.AddInstance(m_object, 100095 + int32_t(path));
        source->m_instanceFlags = INSTANCE_FLAG_VISIBLE | INSTANCE_FLAG_PERSISTENT;
        source->m_spriteIndex = 3;
        float next = 0.25f;
        for (float* f : {&source->m_sequenceTime,
                         &source->m_sequenceTimePrevious,
                         &source->m_animationSpeedFactor,
                         &source->m_imageIndex,
                         &source->m_imageSpeed,
                         &source->m_imageXScale,
                         &source->m_imageYScale,
                         &source->m_imageAngle,
                         &source->m_imageAlpha,
                         &source->m_depth,
                         &source->m_x,
                         &source->m_y,
                         &source->m_xstart,
                         &source->m_ystart,
                         &source->m_xprevious,
                         &source->m_yprevious,
                         &source->m_direction,
                         &source->m_speed,
                         &source->m_friction,
                         &source->m_gravityDirection,
                         &source->m_gravity,
                         &source->m_hspeed,
                         &source->m_vspeed,
                         &source->m_bboxLeft,
                         &source->m_bboxRight,
                         &source->m_bboxTop,
                         &source->m_bboxBottom,
                         &source->m_frameCountSeen})
            *f = (next += 1.0f);
        source->m_imageBlend = 0x123456;
        source->m_maskIndex = 4;
        for (int32_t i = 0; i < INSTANCE_ALARM_COUNT; ++i) source->m_alarms[i] = 40 + i;
        source->m_mouseOverState = 1;
        if (path) {
            CInstancePathTimeline* p = source->PathTimeline();
            *p = CInstancePathTimeline{6, 0.5f, 0.25f, 2.0f, 3.0f, 90.0f, 3, 8.0f, 9.0f, 7, 1.5f, 2.5f, 4.0f};
        }
        IBuffer* buffer = NewBuffer();
        RollbackStateWriter writer(&source, 1);
        writer.WriteInstance(buffer, source);
        std::vector<uint8_t> record = Used(buffer);
        record.resize(record.size() + 256, 0x5a);
        CInstance* targets[2] = {m_world.AddInstance(m_other, 100097 + 2 * int32_t(path)),
                                 m_world.AddInstance(m_other, 100098 + 2 * int32_t(path))};
        {
            auto wrapping = Source(record); // no state buffer: every item goes through the typed read
            wrapping->m_type = BUFFER_WRAP;
            RollbackStateReader reader(ROLLBACK_ORIGIN_SAVED);
            ASSERT_TRUE(reader.ReadInstance(wrapping.get(), targets[0], false));
        }
        ASSERT_TRUE(Read(record, targets[1], false));
        for (CInstance* target : targets) {
            SCOPED_TRACE(target == targets[0] ? "read item by item" : "stored from the whole bytes");
            EXPECT_EQ(target->m_instanceFlags & ~uint32_t(INSTANCE_FLAG_ON_LAYER), source->m_instanceFlags);
            EXPECT_EQ(target->m_spriteIndex, 3);
            EXPECT_EQ(target->m_imageBlend, 0x123456);
            EXPECT_EQ(target->m_maskIndex, 4);
            EXPECT_EQ(target->m_mouseOverState, 1);
            for (int32_t i = 0; i < INSTANCE_ALARM_COUNT; ++i) EXPECT_EQ(target->m_alarms[i], 40 + i);
            EXPECT_EQ(target->m_sequenceTime, source->m_sequenceTime);
            EXPECT_EQ(target->m_sequenceTimePrevious, source->m_sequenceTimePrevious);
            EXPECT_EQ(target->m_animationSpeedFactor, source->m_animationSpeedFactor);
            EXPECT_EQ(target->m_imageIndex, source->m_imageIndex);
            EXPECT_EQ(target->m_imageSpeed, source->m_imageSpeed);
            EXPECT_EQ(target->m_imageXScale, source->m_imageXScale);
            EXPECT_EQ(target->m_imageYScale, source->m_imageYScale);
            EXPECT_EQ(target->m_imageAngle, source->m_imageAngle);
            EXPECT_EQ(target->m_imageAlpha, source->m_imageAlpha);
            EXPECT_EQ(target->m_depth, source->m_depth);
            EXPECT_EQ(target->m_x, source->m_x);
            EXPECT_EQ(target->m_y, source->m_y);
            EXPECT_EQ(target->m_xstart, source->m_xstart);
            EXPECT_EQ(target->m_ystart, source->m_ystart);
            EXPECT_EQ(target->m_xprevious, source->m_xprevious);
            EXPECT_EQ(target->m_yprevious, source->m_yprevious);
            EXPECT_EQ(target->m_direction, source->m_direction);
            EXPECT_EQ(target->m_speed, source->m_speed);
            EXPECT_EQ(target->m_friction, source->m_friction);
            EXPECT_EQ(target->m_gravityDirection, source->m_gravityDirection);
            EXPECT_EQ(target->m_gravity, source->m_gravity);
            EXPECT_EQ(target->m_hspeed, source->m_hspeed);
            EXPECT_EQ(target->m_vspeed, source->m_vspeed);
            EXPECT_EQ(target->m_bboxLeft, source->m_bboxLeft);
            EXPECT_EQ(target->m_bboxRight, source->m_bboxRight);
            EXPECT_EQ(target->m_bboxTop, source->m_bboxTop);
            EXPECT_EQ(target->m_bboxBottom, source->m_bboxBottom);
            EXPECT_EQ(target->m_frameCountSeen, source->m_frameCountSeen);
            if (path) {
                ASSERT_NE(target->m_pPathTimeline, nullptr);
                EXPECT_EQ(std::memcmp(target->m_pPathTimeline, source->m_pPathTimeline,
                                      sizeof(CInstancePathTimeline)),
                          0);
            } else {
                EXPECT_EQ(target->m_pPathTimeline, nullptr);
            }
        }
    }
}

// ---- malformed and hostile bytes ----

struct BadCase {
    const char* what;
    Bytes bytes;
    const char* message;
};

class RollbackBadInputTest : public RollbackReaderTest {
protected:
    std::vector<BadCase> Cases() const {
        const auto object = [](int32_t kind) { return Bytes().U32(VALUE_OBJECT).S32(0).S32(kind); };
        return {
            {"unknown value kind", Bytes().U32(VALUE_VEC3), "Invalid RValue in deserialisation."},
            {"unknown reference byte", object(OBJECT_KIND_PLAIN).U8(7).S32(0),
             "Invalid ReferenceKind 7 (malformed input?)."},
            {"a self reference for an array", Bytes().U32(VALUE_ARRAY).U8(REFERENCE_SELF),
             "Invalid ReferenceKind 2 (malformed input?)."},
            {"back reference to nothing", object(OBJECT_KIND_PLAIN).U8(REFERENCE_BACK).S32(12),
             "RefID 12 has no object (malformed input?)."},
            {"array id used for an object",
             ArrayOfTwo(Bytes().U32(VALUE_ARRAY).U8(REFERENCE_FIRST).S32(0).S32(0),
                        object(OBJECT_KIND_PLAIN).U8(REFERENCE_BACK).S32(0)),
             "RefID 0 has no object (malformed input?)."},
            {"object kind without a maker", object(OBJECT_KIND_WEAKREF).U8(REFERENCE_FIRST).S32(0).S32(0),
             "No idea how to create OBJECT_KIND=6."},
            {"an object value naming an array holder",
             object(OBJECT_KIND_ARRAY).U8(REFERENCE_FIRST).S32(0).S32(0),
             "No idea how to create OBJECT_KIND=5."},
            {"function of nothing",
             object(OBJECT_KIND_METHOD).U8(REFERENCE_FIRST).S32(0).S32(99999).S32(0).S32(0),
             "Rollback data names function 99999, which is neither a builtin nor a script (malformed "
             "input?)."},
            {"negative variable count", object(OBJECT_KIND_PLAIN).U8(REFERENCE_FIRST).S32(0).S32(-1),
             "Rollback data holds a variable count of -1 that its bytes cannot hold (malformed input?)."},
            {"array longer than its bytes", Bytes().U32(VALUE_ARRAY).U8(REFERENCE_FIRST).S32(0).S32(1000000),
             "Rollback data holds a array length count of 1000000 that its bytes cannot hold (malformed "
             "input?)."},
            {"cut string", Bytes().U32(VALUE_STRING).U8('a'),
             "Rollback data ends in the middle of an item (malformed input?)."},
        };
    }
    // An array value of two items, the first given as bytes.
    static Bytes ArrayOfTwo(Bytes first, Bytes second) {
        return Bytes()
            .U32(VALUE_ARRAY)
            .U8(REFERENCE_FIRST)
            .S32(90)
            .S32(2)
            .Append(first.Get())
            .Append(second.Get());
    }
};

TEST_F(RollbackBadInputTest, SavedBytesRaiseThePartMessageAsAScriptError) {
    for (const BadCase& c : Cases()) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(CaptureScriptError([&] { ReadLone(c.bytes.Get(), ROLLBACK_ORIGIN_SAVED); }),
                  std::optional<std::string>(c.message));
    }
}

TEST_F(RollbackBadInputTest, ReceivedBytesEndWithFalseAndAConsoleLineInsteadOfAnError) {
    std::vector<BadCase> cases = Cases();
    cases.push_back({"a raw pointer", Bytes().U32(VALUE_PTR).U64(0xDEADBEEF),
                     "Rollback data from elsewhere holds a pointer value, which is refused."});
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.what);
        m_consoles.Clear();
        bool ok = true;
        EXPECT_EQ(CaptureScriptError([&] { ReadLone(c.bytes.Get(), ROLLBACK_ORIGIN_RECEIVED, &ok); }),
                  std::nullopt);
        EXPECT_FALSE(ok);
        EXPECT_EQ(m_consoles.Text(), std::string(c.message) + "\n");
    }
    // The same pointer saved by this process reads back.
    bool ok = false;
    RValue pointer = ReadLone(Bytes().U32(VALUE_PTR).U64(0xDEADBEEF).Get(), ROLLBACK_ORIGIN_SAVED, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(pointer.v64, 0xDEADBEEF);
}

// A reader takes over the room of the object list a reader before it used, never what was in it: a
// back reference to any id the earlier reader knew finds nothing.
TEST_F(RollbackBadInputTest, AReaderKnowsNoObjectOfTheReaderBeforeIt) {
    constexpr int32_t kStructs = 64;
    Bytes many;
    many.U32(VALUE_ARRAY).U8(REFERENCE_FIRST).S32(0).S32(kStructs);
    for (int32_t id = 1; id <= kStructs; ++id)
        many.U32(VALUE_OBJECT).S32(0).S32(OBJECT_KIND_PLAIN).U8(REFERENCE_FIRST).S32(id).S32(0);
    bool ok = false;
    RValue list = ReadLone(many.Get(), ROLLBACK_ORIGIN_RECEIVED, &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(RValue_Kind(&list), VALUE_ARRAY);
    ASSERT_EQ(list.pArray->m_length, kStructs);
    for (int32_t id : {0, 1, kStructs / 2, kStructs}) {
        SCOPED_TRACE(id);
        m_consoles.Clear();
        const Bytes back = Bytes().U32(VALUE_OBJECT).S32(0).S32(OBJECT_KIND_PLAIN).U8(REFERENCE_BACK).S32(id);
        ok = true;
        RValue found = ReadLone(back.Get(), ROLLBACK_ORIGIN_RECEIVED, &ok);
        EXPECT_FALSE(ok);
        EXPECT_EQ(found.pObj, nullptr);
        EXPECT_EQ(m_consoles.Text(), "RefID " + std::to_string(id) + " has no object (malformed input?).\n");
    }
    RValue_Free(&list);
}

// An object of a kind without a maker is consumed whole, so the item after it still reads.
TEST_F(RollbackBadInputTest, TheVariablesOfAnObjectThatCouldNotBeMadeAreReadAndDropped) {
    const Bytes blob = ArrayOfTwo(Bytes()
                                      .U32(VALUE_OBJECT)
                                      .S32(0)
                                      .S32(OBJECT_KIND_WEAKREF)
                                      .U8(REFERENCE_FIRST)
                                      .S32(0)
                                      .S32(1)
                                      .Str("rbr_dropped")
                                      .U32(VALUE_STRING)
                                      .Str("lost"),
                                  Bytes().U32(VALUE_REAL).F64(5));
    ScopedSuppressErrors suppressed;
    bool ok = true;
    RValue array = ReadLone(blob.Get(), ROLLBACK_ORIGIN_SAVED, &ok);
    EXPECT_TRUE(suppressed.Raised());
    EXPECT_FALSE(ok);
    ASSERT_EQ(RValue_Kind(&array), VALUE_ARRAY);
    ASSERT_EQ(array.pArray->m_length, 2);
    EXPECT_EQ(array.pArray->m_pItems[0].pObj, nullptr);
    EXPECT_EQ(array.pArray->m_pItems[1].val, 5.0);
}

// Every prefix of a real blob ends with an error, in either mode, and none reads past its end.
TEST_F(RollbackBadInputTest, EveryCutOfARealBlobEndsWithAnError) {
    CInstance* a = m_world.AddInstance(m_object, 100020);
    CInstance* b = m_world.AddInstance(m_other, 100021);
    BuildGraph(a, b);
    const std::vector<uint8_t> blob = WriteFrame(a, b);
    CInstance* target = m_world.AddInstance(m_object, 100030);
    const int32_t ids[] = {100020, 100021};
    for (size_t length = 0; length < blob.size(); ++length) {
        SCOPED_TRACE(length);
        const std::vector<uint8_t> piece(blob.begin(), blob.begin() + std::ptrdiff_t(length));
        {
            auto source = Source(piece);
            RollbackStateReader reader(ids, 2, ROLLBACK_ORIGIN_RECEIVED);
            const bool first = reader.ReadInstance(source.get(), target, false);
            const bool second = first && reader.ReadInstance(source.get(), target, false);
            EXPECT_FALSE(second);
            EXPECT_FALSE(reader.FirstError().empty());
            EXPECT_LE(source->Position(), source->UsedSize());
        }
        {
            auto source = Source(piece);
            RollbackStateReader reader(ids, 2, ROLLBACK_ORIGIN_SAVED);
            const std::optional<std::string> error = CaptureScriptError([&] {
                if (reader.ReadInstance(source.get(), target, false))
                    reader.ReadInstance(source.get(), target, false);
            });
            EXPECT_TRUE(error.has_value());
        }
    }
    m_consoles.Clear();
}

// Arrays nested to the limit read; one level more is refused before the reader goes deeper.
TEST_F(RollbackBadInputTest, NestingUpToTheLimitReadsAndDeeperIsRefused) {
    const auto nested = [](int32_t levels) {
        Bytes bytes;
        for (int32_t i = 0; i < levels; ++i) bytes.U32(VALUE_ARRAY).U8(REFERENCE_FIRST).S32(i).S32(1);
        bytes.U32(VALUE_REAL).F64(1);
        return bytes;
    };
    bool ok = false;
    RValue deep = ReadLone(nested(ROLLBACK_MAX_NESTING - 1).Get(), ROLLBACK_ORIGIN_RECEIVED, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(RValue_Kind(&deep), VALUE_ARRAY);
    m_consoles.Clear();
    ReadLone(nested(ROLLBACK_MAX_NESTING).Get(), ROLLBACK_ORIGIN_RECEIVED, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(m_consoles.Text(), "Rollback data nests deeper than 4096 levels (malformed input?).\n");
}

// A channel's cache is sampled from its points and iterations when first evaluated: one whose cache
// no game could hold is refused in both modes, while an ordinary one reads and evaluates.
TEST_F(RollbackBadInputTest, ACurveChannelTooLargeToSampleIsRefusedAndAnOrdinaryOneReads) {
    const auto curve = [](int32_t iterations) {
        Bytes bytes = Bytes()
                          .U32(VALUE_OBJECT)
                          .S32(0)
                          .S32(OBJECT_KIND_ANIMCURVE)
                          .U8(REFERENCE_FIRST)
                          .S32(0)
                          .Str("rbr_curve")
                          .S32(1)
                          .S32(0)
                          .Str("y")
                          .S32(ANIMCURVE_CATMULL_ROM)
                          .S32(iterations)
                          .S32(3);
        for (float x : {0.0f, 0.5f, 1.0f}) bytes.F32(x).F32(x * 2.0f).F32(0).F32(0).F32(0).F32(0);
        return bytes.S32(0);
    };
    bool ok = false;
    RValue read = ReadLone(curve(16).Get(), ROLLBACK_ORIGIN_RECEIVED, &ok);
    ASSERT_TRUE(ok);
    auto* channel = static_cast<CAnimCurve*>(read.pObj)->m_pChannels[0];
    EXPECT_NEAR(channel->Evaluate(0.75f), 1.5f, 1e-3f);
    m_consoles.Clear();
    ReadLone(curve(0x7FFFFFFF).Get(), ROLLBACK_ORIGIN_RECEIVED, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(m_consoles.Text(),
              "Rollback data holds a curve channel of 3 points at 2147483647 iterations, more samples than a "
              "channel can cache (malformed input?).\n");
    EXPECT_EQ(CaptureScriptError([&] { ReadLone(curve(1 << 23).Get(), ROLLBACK_ORIGIN_SAVED); }),
              std::optional<std::string>("Rollback data holds a curve channel of 3 points at 8388608 "
                                         "iterations, more samples than a channel can cache (malformed "
                                         "input?)."));
}

// Received bytes may ask for as many cache samples as their size justifies, summed over every channel
// they hold: a few hundred bytes of channels each just under the one-channel limit are refused, while
// a channel at the least budget still reads; the game's own states keep only the one-channel limit.
TEST_F(RollbackBadInputTest, ReceivedCurveChannelsTogetherCacheNoMoreThanTheirBytesJustify) {
    const auto curve = [](int32_t channels, int32_t iterations) {
        Bytes bytes = Bytes()
                          .U32(VALUE_OBJECT)
                          .S32(0)
                          .S32(OBJECT_KIND_ANIMCURVE)
                          .U8(REFERENCE_FIRST)
                          .S32(0)
                          .Str("rbr_curve")
                          .S32(channels)
                          .S32(0);
        for (int32_t c = 0; c < channels; ++c) {
            bytes.Str("y").S32(ANIMCURVE_LINEAR).S32(iterations).S32(3);
            for (float x : {0.0f, 0.5f, 1.0f}) bytes.F32(x).F32(x * 2.0f).F32(0).F32(0).F32(0).F32(0);
        }
        return bytes.S32(0);
    };
    const int32_t atBudget = int32_t(kRollbackMinSampleBudget / 4); // two spans, twice the iterations
    bool ok = false;
    RValue read = ReadLone(curve(1, atBudget).Get(), ROLLBACK_ORIGIN_RECEIVED, &ok);
    EXPECT_TRUE(ok);
    RValue_Free(&read);
    m_consoles.Clear();
    const std::vector<uint8_t> many = curve(4, 1 << 21).Get();
    ReadLone(many, ROLLBACK_ORIGIN_RECEIVED, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(m_consoles.Text(), "Rollback data holds curve channels of more samples than its " +
                                     std::to_string(many.size()) +
                                     " bytes can justify (malformed input?).\n");
    std::optional<std::string> error;
    RValue saved;
    error = CaptureScriptError([&] { saved = ReadLone(curve(2, 1 << 18).Get(), ROLLBACK_ORIGIN_SAVED); });
    EXPECT_EQ(error, std::nullopt);
    ASSERT_NE(AnimCurve_FromValue(&saved), nullptr);
    EXPECT_EQ(AnimCurve_FromValue(&saved)->m_channelCount, 2);
    RValue_Free(&saved);
}

TEST_F(RollbackBadInputTest, TheInstanceIdListIsReadOnlyWhole) {
    std::vector<int32_t> ids;
    EXPECT_TRUE(RollbackState_ReadIdList(Bytes().S32(2).S32(100001).S32(100002).Get().data(), 12, &ids));
    EXPECT_EQ(ids, (std::vector<int32_t>{100001, 100002}));
    EXPECT_TRUE(RollbackState_ReadIdList(Bytes().S32(0).Get().data(), 4, &ids));
    EXPECT_TRUE(ids.empty());
    for (const Bytes& bad : {Bytes().S32(3).S32(1).S32(2), Bytes().S32(-1), Bytes().S16(0)}) {
        const std::vector<uint8_t>& bytes = bad.Get();
        EXPECT_FALSE(RollbackState_ReadIdList(bytes.data(), int32_t(bytes.size()), &ids));
        EXPECT_TRUE(ids.empty());
    }
}

// A reader hands the room its entry names took to the next reader on the thread, which learns its
// names anew: a block of other names at the same positions reads onto its own variables, and the
// first reader's stay as they were, whether the block fits the kept positions or runs past them.
TEST_F(RollbackReaderTest, TheNextReaderKeepsTheRoomOfTheEntryNamesButNotTheNames) {
    const auto block = [](const std::string& prefix, int32_t count, double base) {
        Bytes bytes;
        bytes.S32(count);
        for (int32_t i = 0; i < count; ++i)
            bytes.Str(prefix + std::to_string(i)).U32(VALUE_REAL).F64(base + i);
        return bytes.Append(std::vector<uint8_t>(32, 0x5a));
    };
    for (int32_t count : {1, 20, 300}) {
        SCOPED_TRACE(count);
        QxObjectBase* holder = Struct();
        {
            RollbackStateReader reader(ROLLBACK_ORIGIN_SAVED);
            // Twice, so the second block is read by runs over the names the first kept.
            for (int32_t pass = 0; pass < 2; ++pass) {
                auto source = Source(block("rbe_a" + std::to_string(count) + "_", count, 10.0 * pass).Get());
                ASSERT_TRUE(reader.ReadVariables(source.get(), holder));
            }
        }
        EXPECT_GE(RollbackStateReader::SpareEntryNameCapacity(), size_t(std::min(count, 256)));
        {
            RollbackStateReader reader(ROLLBACK_ORIGIN_SAVED);
            auto source = Source(block("rbe_b" + std::to_string(count) + "_", count, 1000.0).Get());
            ASSERT_TRUE(reader.ReadVariables(source.get(), holder));
        }
        for (int32_t i = 0; i < count; ++i) {
            const std::string a = "rbe_a" + std::to_string(count) + "_" + std::to_string(i);
            const std::string b = "rbe_b" + std::to_string(count) + "_" + std::to_string(i);
            ASSERT_NE(Get(holder, a.c_str()), nullptr) << a;
            EXPECT_EQ(Get(holder, a.c_str())->val, 10.0 + i) << a;
            ASSERT_NE(Get(holder, b.c_str()), nullptr) << b;
            EXPECT_EQ(Get(holder, b.c_str())->val, 1000.0 + i) << b;
        }
    }
}

} // namespace rollback_deserialize_test
