// Keyframe data as scripts see them: colours, curve references, text alignment, event lists,
// sequence references, and creation by type number; every refusal leaves the key as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Sequence/AnimCurve.h"
#include "Files/Sequence/Sequence.h"
#include "Files/Sequence/Sequence_KeyData.h"
#include "Files/Sequence/Sequence_Keyframes.h"
#include "Files/Sequence/Sequence_Manager.h"
#include "Files/Value/Array.h"
#include "support/ScriptErrors.h"
#include "support/StructProperties.h"
#include "support/ValueMakers.h"

namespace sequence_key_data_test {

namespace {

// The tests name slots by number, such as curve slot 1 or sequence 0, so the tables must be empty
// before a test starts. Shutting down afterwards as well keeps the curves and sequences made here
// from taking slots in later tests.
class KeyDataTest : public ::testing::Test {
protected:
    void SetUp() override { Sequence_Shutdown(); }
    void TearDown() override { Sequence_Shutdown(); }
    // Takes over the value it is given: the numbers are copied out and the array is then
    // destroyed, so the result of a StructRead can be passed straight in without being kept. It
    // expects an array whose elements are reals.
    static std::vector<double> Reals(RValue value) {
        std::vector<double> out;
        for (int32_t i = 0; i < RValue_ArrayLength(&value); ++i)
            out.push_back(Array_GetElementRef(&value, i)->val);
        RValue_Destroy(&value);
        return out;
    }
    // The caller owns the returned array and has to destroy it. Writing it to a property does not
    // take it over, which is why the tests destroy it after StructWrite.
    static RValue RealArray(const std::vector<double>& items) {
        std::vector<RValue> values;
        for (double d : items) values.push_back(Real(d));
        return ArrayOfValues(values);
    }
};

TEST_F(KeyDataTest, ColoursAreAlphaFirstAndCutToTheirLowByte) {
    auto* key = new CColorTrackKey();
    // A new key is opaque white: alpha, red, green and blue all read as 1.
    EXPECT_EQ(Reals(StructRead(key, "colour")), (std::vector<double>{1, 1, 1, 1}));
    // Scripts give alpha, red, green, blue, while the stored word holds alpha in the top byte,
    // then blue, green and red. Each part is multiplied by 255, cut to a whole number and reduced
    // to its low byte with no clamping. So 0.5 gives 127 or 0x7F, 2 gives 510 = 0x1FE and keeps
    // 0xFE, and -1 gives -255, whose low byte is 0x01.
    struct Case {
        std::vector<double> written;
        uint32_t stored;
    } cases[] = {
        {{0.5, 1, 0, 0}, 0x7F0000FFu},
        {{2, 0, 0, 0}, 0xFE000000u},
        {{-1, 0, 0, 0}, 0x01000000u},
        {{0, 0, 0.5, 1}, 0x00FF7F00u},
    };
    // Written as "color" here and read as "colour" elsewhere: both spellings reach the same field.
    for (const Case& c : cases) {
        RValue array = RealArray(c.written);
        StructWrite(key, "color", array);
        RValue_Destroy(&array);
        EXPECT_EQ(key->m_colour, c.stored) << c.written[0];
    }
    // The loop ended on another colour, so a known one is written again for the reads and the
    // refusal below.
    RValue half = RealArray({0.5, 1, 0, 0});
    StructWrite(key, "colour", half);
    RValue_Destroy(&half);
    const std::vector<double> back = Reals(StructRead(key, "colour"));
    // Reading does not give 0.5 back, because the cut to 127 lost the fraction. The expected value
    // is divided as float and then widened, since dividing in double would differ in the last
    // digits and fail the exact comparison.
    EXPECT_EQ(back, (std::vector<double>{double(127.0f / 255.0f), 1, 0, 0}));
    // Index 1 is red, the element after alpha.
    EXPECT_EQ(StructRead(key, "colour", 1).val, 1.0);
    EXPECT_EQ(CaptureScriptError([&] { StructRead(key, "colour", 4); }),
              "trying to access index 4 from an array with 4 elements");
    RValue three = RealArray({1, 1, 1});
    EXPECT_EQ(CaptureScriptError([&] { StructWrite(key, "colour", three); }),
              "Invalid array passed to color property");
    RValue_Destroy(&three);
    // The array of three was refused before any part of it was stored.
    EXPECT_EQ(key->m_colour, 0x7F0000FFu);
    // A plain number is taken as the packed word itself, with no scaling and no reordering of
    // bytes.
    StructWrite(key, "colour", Real(double(0x11223344)));
    EXPECT_EQ(key->m_colour, 0x11223344u);
}

TEST_F(KeyDataTest, ARealKeysCurveReference) {
    CAnimCurve* asset = AnimCurve_Create();
    AnimCurve_Create();
    AnimCurve_Destroy(AnimCurve_Get(1)); // slot 1 is empty now
    auto* key = new CRealTrackKey();
    // The curve came from AnimCurve_Create, so it has a table slot and the key stores that index,
    // not the object.
    StructWrite(key, "curve", ObjectOf(asset));
    EXPECT_EQ(key->m_curveIndex, asset->m_index);
    EXPECT_EQ(StructRead(key, "curve").pObj, asset);
    StructWrite(key, "value", Real(2.5));
    EXPECT_EQ(key->m_value, 2.5f);
    // Writing a plain value drops the curve reference, so the property reads as -1 again.
    EXPECT_EQ(StructRead(key, "curve").val, -1.0);
    StructWrite(key, "curve", Real(0));
    EXPECT_EQ(key->m_curveIndex, 0);
    // Slot 1 was emptied above, slot 2 was never filled, and -1 is what a key without a curve
    // reads as but is not accepted as a way to clear it. After each refusal the key still names
    // curve 0.
    for (double slot : {1.0, 2.0, -1.0}) {
        EXPECT_EQ(CaptureScriptError([&] { StructWrite(key, "curve", Real(slot)); }),
                  "Invalid curve passed to curve property of keyframe channel")
            << slot;
        EXPECT_EQ(key->m_curveIndex, 0) << slot;
    }
    EXPECT_EQ(key->m_value, 2.5f); // a curve leaves the plain value for later
}

TEST_F(KeyDataTest, AnEmbeddedCurveReadFromOneKeyBecomesAnothersEmbeddedCurve) {
    auto* owner = new CRealTrackKey();
    // A curve built directly has no slot in the table, so the key can hold it only as an embedded
    // curve, by pointer.
    owner->SetCurve(new CAnimCurve());
    auto* key = new CAudioEffectTrackKey();
    RValue curve = StructRead(owner, "curve");
    StructWrite(key, "curve", curve);
    // The second key also sees that the curve has no slot: it sets its embedded flag, leaves the
    // index at -1 and points at the same object as the first key. Nothing is copied, so a change
    // to the curve shows through both keys.
    EXPECT_EQ(key->m_embeddedCurveFlag, 1);
    EXPECT_EQ(key->m_curveIndex, -1);
    EXPECT_EQ(key->m_pEmbeddedCurve, owner->m_pEmbeddedCurve);
    EXPECT_EQ(StructRead(key, "curve").pObj, owner->m_pEmbeddedCurve);
}

TEST_F(KeyDataTest, TextAlignmentHalves) {
    auto* key = new CTextTrackKey();
    StructWrite(key, "alignmentH", Real(2));
    StructWrite(key, "alignmentV", Real(1));
    // The horizontal half is the low byte and the vertical half the next one: (1 << 8) | 2 =
    // 0x102. Writing one half must keep the other.
    EXPECT_EQ(key->m_alignment, 0x102);
    // 300 is 0x12C and only its low byte 0x2C fits the vertical half, so it reads back as 44 and
    // the horizontal 2 is untouched.
    StructWrite(key, "alignmentV", Real(300));
    EXPECT_EQ(key->m_alignment, 0x2C02);
    EXPECT_EQ(StructRead(key, "alignmentV").v32, 44);
    EXPECT_EQ(StructRead(key, "alignmentH").v32, 2);
    RValue text = Str("hello");
    StructWrite(key, "text", text);
    RValue_Destroy(&text);
    RValue back = StructRead(key, "text");
    EXPECT_STREQ(RValue_StringText(&back), "hello");
    RValue_Destroy(&back);
}

TEST_F(KeyDataTest, EventListsTakeOnlyStrings) {
    auto* key = new CMessageEventKey();
    const char* first[] = {"start"};
    key->SetEvents(first, 1);
    // The bad entry comes second on purpose: had the strings been stored as they were checked, "a"
    // would already have replaced "start".
    RValue mixed = ArrayOfValues({Str("a"), Real(3)});
    EXPECT_EQ(CaptureScriptError([&] { StructWrite(key, "events", mixed); }),
              "Entry 1 in array passed to events property is not a string");
    RValue_Destroy(&mixed);
    ASSERT_EQ(key->m_eventCount, 1);
    EXPECT_STREQ(key->m_ppEvents[0], "start");
    RValue single = Str("a");
    StructWrite(key, "events", single); // not an array: ignored
    RValue_Destroy(&single);
    EXPECT_EQ(key->m_eventCount, 1);
    RValue both = ArrayOfValues({Str("x"), Str("y")});
    StructWrite(key, "events", both);
    RValue_Destroy(&both);
    // An index reads one event out of the list, and the read string is the caller's to destroy.
    RValue read = StructRead(key, "events", 1);
    EXPECT_STREQ(RValue_StringText(&read), "y");
    RValue_Destroy(&read);
    EXPECT_EQ(CaptureScriptError([&] { StructRead(key, "events", 2); }),
              "Trying to access entry 2 in an array with 2 elements");
}

TEST_F(KeyDataTest, ASequenceKeyNamesATableSequence) {
    CSequence* sequence = Sequence_Add();
    auto* key = new CSequenceTrackKey();
    EXPECT_EQ(StructRead(key, "sequence").val, -1.0);
    StructWrite(key, "sequence", ObjectOf(sequence));
    // The first sequence added after the shutdown takes slot 0, and the key keeps that number;
    // reading turns it back into the object.
    EXPECT_EQ(key->m_sequence, 0);
    EXPECT_EQ(StructRead(key, "sequence").pObj, sequence);
    EXPECT_EQ(CaptureScriptError([&] { StructWrite(key, "sequence", Real(3)); }),
              "Invalid sequence passed to sequence property of keyframe channel");
    EXPECT_EQ(key->m_sequence, 0);
}

TEST_F(KeyDataTest, CreationByTypeNumber) {
    struct Case {
        int32_t type;
        const char* className;
    } cases[] = {
        {1, "SequenceGraphicKeyframeData"},   {2, "SequenceAudioKeyframeData"},
        {3, "SequenceRealKeyframeData"},      {4, "SequenceColourKeyframeData"},
        {5, "SequenceBoolKeyframeData"},      {6, "SequenceStringKeyframeData"},
        {7, "SequenceSequenceKeyframeData"},  {13, "SequenceSpriteFramesKeyframeData"},
        {14, "SequenceInstanceKeyframeData"}, {15, "SequenceMessageEventKeyframeData"},
        {16, "SequenceKeyframeData"},         {17, "SequenceTextKeyframeData"},
        {18, "SequenceParticleKeyframeData"},
    };
    for (const Case& c : cases) {
        CTrackKeyBase* key = TrackKey_Create(c.type);
        ASSERT_NE(key, nullptr) << c.type;
        EXPECT_STREQ(key->m_pClassName, c.className);
        EXPECT_EQ(key->m_objectKind, OBJECT_KIND_KEY_DATA);
        // A new key belongs to no channel yet, which scripts see as -1.
        EXPECT_EQ(StructRead(key, "channel").val, -1.0) << c.type;
    }
    // The gaps matter as much as the ends: 8 to 12 lie inside the range of known numbers but have
    // no key data class, so creation gives null and a caller has to check for it.
    for (int32_t refused : {-1, 0, 8, 9, 10, 11, 12, 19, 100})
        EXPECT_EQ(TrackKey_Create(refused), nullptr) << refused;
    CTrackKeyBase* moment = TrackKey_Create(16);
    // The event of a moment key is looked up here as a plain variable of the struct rather than
    // through StructRead, and it starts at -1, meaning none.
    const RValue* event = moment->FindVariable("event");
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->val, -1.0);
}

TEST_F(KeyDataTest, WholePropertiesRefuseAnIndex) {
    auto* key = new CGraphicTrackKey();
    StructWrite(key, "spriteIndex", Real(4));
    // Index 0 counts as an index too, although it would name the whole value if a single number
    // were treated as an array of one. The write is refused before 9 is stored, so 4 remains.
    EXPECT_EQ(CaptureScriptError([&] { StructWrite(key, "spriteIndex", Real(9), 0); }),
              "trying to index a property which is not an array");
    EXPECT_EQ(CaptureScriptError([&] { StructRead(key, "spriteIndex", 0); }),
              "trying to index a property which is not an array");
    EXPECT_EQ(key->m_spriteIndex, 4);
}

} // namespace

} // namespace sequence_key_data_test
