// sequence_track_new: a track struct of each type number, and the refusals.
#include <gtest/gtest.h>

#include "Files/Function/Function_SequenceBuilders.h"
#include "Files/Sequence/Sequence_Object.h"
#include "Files/Sequence/Sequence_Tracks.h"
#include "support/BuiltinCall.h"
#include "support/ScriptErrors.h"
#include "support/ValueMakers.h"

namespace function_sequence_builders_test {

namespace {

// Calls sequence_track_new with eight type numbers and once with no argument. An accepted number
// must give a track struct that carries it, and a refused one must raise the error and leave the
// track id counter as it was.
TEST(SequenceTrackNewTest, MakesATrackOfTheTypeAndRefusesOtherNumbers) {
    struct Case {
        double type;
        bool made;
    } cases[] = {{19, true},  {8, true},   {11, true}, {13, true},
                 {12, false}, {15, false}, {0, false}, {20, false}};
    for (const Case& c : cases) {
        const int32_t nextId = g_SequenceTrackIdCounter;
        // An error skips the assignment in the lambda. The starting number then remains, which
        // holds no object and can still be released.
        RValue result = Real(-2);
        const std::optional<std::string> error =
            CaptureScriptError([&] { result = CallBuiltin(F_SequenceTrackNew, {Real(c.type)}); });
        // This is read before the branch, and the accepted branch alone relies on it being
        // non-null.
        QxObjectBase* object = SequenceProperty_Object(&result);
        if (c.made) {
            EXPECT_FALSE(error.has_value()) << c.type;
            ASSERT_NE(object, nullptr) << c.type;
            EXPECT_EQ(object->m_objectKind, OBJECT_KIND_SEQUENCE_TRACK);
            EXPECT_EQ(static_cast<CSequenceBaseTrack*>(object)->m_type, int32_t(c.type));
        } else {
            EXPECT_EQ(error, "Unsupported track type") << c.type;
            EXPECT_EQ(g_SequenceTrackIdCounter, nextId) << "nothing was made";
        }
        RValue_Destroy(&result);
    }
    RValue none = Real(-2);
    EXPECT_EQ(CaptureScriptError([&] { none = CallBuiltin(F_SequenceTrackNew, {}); }),
              "sequencetrack_new() - requires a type parameter");
    RValue_Destroy(&none);
}

} // namespace

} // namespace function_sequence_builders_test
