#include "Files/Sequence/Sequence_EvalNode.h"

#include "Files/Base/Matrix.h"
#include "Files/Instance/GC.h"
#include "Files/Sequence/Sequence.h"
#include "Files/Sequence/Sequence_Tracks.h"

namespace {

QxObjectBase* s_evalNodePrototype = nullptr;

void Translation(float* m, float x, float y) {
    for (int32_t i = 0; i < 16; ++i) m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
    m[12] = x;
    m[13] = y;
}

} // namespace

TrackEvalNode::TrackEvalNode() : m_pTextEffect(new TextEffectSettings()) {
    m_objectKind = OBJECT_KIND_SEQUENCE_EVAL_NODE;
    QxStruct_RegisterClassCell(&s_evalNodePrototype);
    QxStruct_InitWithPrototype(this, &s_evalNodePrototype, "SequenceEvalNode", "SequenceEvalNodePrototype",
                               nullptr, 0);
}

TrackEvalNode::~TrackEvalNode() {
    delete m_pTextEffect;
}

bool TrackEvalNode::Mark(uint32_t* liveBitmap, int32_t bitmapBits, bool root) {
    if (!QxObjectBase::Mark(liveBitmap, bitmapBits, root)) return false;
    if (m_pTrack != nullptr) {
        GC_MarkObject(m_pTrack, false);
        if (m_pTrack->m_type == TRACK_SEQUENCE && m_pSequence != nullptr) GC_MarkObject(m_pSequence, false);
    }
    if (m_pNext != nullptr) GC_MarkObject(m_pNext, false);
    if (m_pParent != nullptr) GC_MarkObject(m_pParent, false);
    if (m_pFirstChild != nullptr) GC_MarkObject(m_pFirstChild, false);
    return true;
}

void TrackEvalNode_BuildMatrix(float* matrix, float posx, float posy, float scalex, float scaley,
                               float rotation, float xorigin, float yorigin) {
    float m[16];
    Translation(m, -xorigin, -yorigin);
    float scale[16];
    Translation(scale, 0.0f, 0.0f);
    scale[0] = scalex;
    scale[5] = scaley;
    Matrix_Multiply(m, m, scale);
    float step[16];
    Matrix_BuildRotationZ(step, rotation);
    Matrix_Multiply(m, m, step);
    Translation(step, posx, posy);
    Matrix_Multiply(m, m, step);
    Matrix_Multiply(matrix, matrix, m);
}

TrackEvalNode* TrackEvalNode_Next(QxObjectBase* node) {
    if (node == nullptr || node->m_objectKind != OBJECT_KIND_SEQUENCE_EVAL_NODE) return nullptr;
    return static_cast<TrackEvalNode*>(node)->m_pNext;
}
