// The lifetime of animation curves read from rollback state bytes: a state is loaded and overwritten
// every frame of a rollback, so a curve it made must live only as long as a value names it.
#include <memory>
#include <vector>

#include "Files/Code/Code_Variable.h"
#include "Files/Code/RValue.h"
#include "Files/Instance/GC.h"
#include "Files/Instance/JS_Object.h"
#include "Files/Instance/QxObjectBase.h"
#include "Files/Sequence/AnimCurve.h"
#include "Files/Sequence/Sequence_Manager.h"
#include "Platform/MemoryManager.h"
#include "multiplayer/RollbackStateWriter.h"
#include "multiplayer/rollback_deserialize.h"
#include "support/AliveWatch.h"
#include "support/MemoryBuffer.h"
#include "support/SequenceCollectorFixture.h"

namespace rollback_state_curves_test {

RValue CurveValue(CAnimCurve* curve) {
    RValue v;
    v.pObj = curve;
    v.flags = 0;
    v.kind = VALUE_OBJECT;
    return v;
}

class RollbackStateCurveTest : public SequenceCollectorFixture {
protected:
    // The lone-value bytes of a curve of one channel of two points.
    static std::vector<uint8_t> CurveBytes() {
        CAnimCurve* curve = AnimCurve_Create();
        curve->m_pName = QxStrDup("curve_arc");
        auto* channel = new CAnimCurveChannel();
        channel->m_pName = QxStrDup("x");
        CCurvePoint* points[] = {new CCurvePoint(), new CCurvePoint()};
        points[1]->m_posx = 1.0f;
        points[1]->m_value = 3.0f;
        channel->SetPoints(points, 2);
        curve->SetChannels(&channel, 1);
        std::unique_ptr<TestMemoryBuffer> buffer(new TestMemoryBuffer(64, BUFFER_GROW, 1));
        RollbackStateWriter writer;
        const RValue value = CurveValue(curve);
        EXPECT_TRUE(writer.WriteValue(buffer.get(), nullptr, &value));
        AnimCurve_Destroy(curve);
        return std::vector<uint8_t>(buffer->Data(), buffer->Data() + buffer->UsedSize());
    }
};

// In both modes: the read curve enters the table, stays while a rooted holder names it, and is freed
// and leaves the table once the holder's variable is overwritten; loading the same bytes again and
// again leaves no curve behind.
TEST_F(RollbackStateCurveTest, ACurveReadFromAStateLivesOnlyWhileAValueNamesIt) {
    const std::vector<uint8_t> bytes = CurveBytes();
    GC_CollectAll();
    ASSERT_EQ(g_AnimCurveTable.m_count, 0);
    QxObjectBase* holder = QxObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
    RValue holderValue;
    holderValue.pObj = holder;
    holderValue.flags = 0;
    holderValue.kind = VALUE_OBJECT;
    QxStruct_Init(&holderValue);
    GC_AddRoot(holder);
    const int32_t slot = Code_Variable_FindOrAdd("rsc_curve");
    for (const RollbackStateOrigin origin : {ROLLBACK_ORIGIN_SAVED, ROLLBACK_ORIGIN_RECEIVED}) {
        SCOPED_TRACE(origin);
        std::unique_ptr<TestMemoryBuffer> source(TestMemoryBuffer::FromBytes(bytes));
        RValue read;
        {
            RollbackStateReader reader(origin);
            ASSERT_TRUE(reader.ReadValue(source.get(), nullptr, nullptr, &read));
        }
        CAnimCurve* curve = AnimCurve_FromValue(&read);
        ASSERT_NE(curve, nullptr);
        EXPECT_EQ(AnimCurve_Get(curve->m_index), curve);
        EXPECT_NEAR(curve->m_pChannels[0]->Evaluate(0.5f), 1.5f, 1e-3f);
        holder->SetRValueById(slot, &read, PROPERTY_DEFAULT);
        RValue_Free(&read);
        const int32_t index = curve->m_index;
        {
            AliveWatch alive(curve);
            GC_CollectAll();
            ASSERT_TRUE(alive.Alive());
            EXPECT_EQ(AnimCurve_Get(index), curve);
            RValue nothing;
            RValue_SetUndefined(&nothing);
            holder->SetRValueById(slot, &nothing, PROPERTY_DEFAULT);
            GC_CollectAll();
            EXPECT_FALSE(alive.Alive());
        }
        EXPECT_EQ(AnimCurve_Get(index), nullptr);
        EXPECT_EQ(g_AnimCurveTable.m_count, 0);
    }
    for (int i = 0; i < 50; ++i) {
        std::unique_ptr<TestMemoryBuffer> source(TestMemoryBuffer::FromBytes(bytes));
        RValue read;
        RollbackStateReader reader(ROLLBACK_ORIGIN_SAVED);
        ASSERT_TRUE(reader.ReadValue(source.get(), nullptr, nullptr, &read));
        RValue_Free(&read);
    }
    GC_CollectAll();
    EXPECT_EQ(g_AnimCurveTable.m_count, 0) << "loads leave no curve behind";
    GC_RemoveRoot(holder);
}

} // namespace rollback_state_curves_test
