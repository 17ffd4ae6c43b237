/*
 * Gives evaluation nodes their life cycle, their transform matrix and their script properties. The
 * constructor passes one static table of rows to the struct prototype; a row pairs a name with a
 * getter and, unless the value is read-only, a setter, and both cast self back to the node.
 * Setters store the converted value in the node, with parameter bits kept in m_overrideFlags, and
 * a write to position, scale, rotation or origin rebuilds m_matrix from those members at once.
 * Values that belong to one track type test the track first and read as a default on other nodes.
 */
#include "Files/Sequence/Sequence_EvalNode.h"

#include <vector>

#include "Files/Base/Matrix.h"
#include "Files/Sequence/Sequence.h"
#include "Files/Sequence/Sequence_Properties.h"
#include "Files/Sequence/Sequence_Tracks.h"
#include "Files/Value/Array.h"
#include "Files/Value/Conversions.h"
#include "Files/Value/Error.h"
#include "Files/Value/GC.h"

namespace {

// Shared by all nodes. It starts null, and this code only passes its address on, to the two
// QxStruct calls in the constructor.
QxObjectBase* s_evalNodePrototype = nullptr;

} // namespace

// The text settings are allocated for each node, whatever its track turns out to be, because
// m_pTrack is still null at this point.
TrackEvalNode::TrackEvalNode() : m_pTextEffect(new TextEffectSettings()) {
    // TrackEvalNode_Next recognises a node by this value before it casts, so a node must carry it.
    m_objectKind = OBJECT_KIND_SEQUENCE_EVAL_NODE;
    QxStruct_RegisterClassCell(&s_evalNodePrototype);
    int32_t rowCount = 0;
    const QxStructPropertyRow* rows = TrackEvalNode_PropertyRows(&rowCount);
    QxStruct_InitWithPrototype(this, &s_evalNodePrototype, "SequenceEvalNode", "SequenceEvalNodePrototype",
                               rows, rowCount);
}

// Only the text settings are owned. The track, the sequence and the tree links are kept alive by
// marking and must not be deleted here.
TrackEvalNode::~TrackEvalNode() {
    delete m_pTextEffect;
}

// Passes the mark on to what the node refers to, and only when the base accepts it. Parent and
// child refer to each other, so a walk along these links needs the base's false as its stopping
// point.
bool TrackEvalNode::Mark(uint32_t* liveBitmap, int32_t bitmapBits, bool root) {
    if (!QxObjectBase::Mark(liveBitmap, bitmapBits, root)) return false;
    if (m_pTrack != nullptr) {
        GC_MarkObject(m_pTrack, false);
        // The track pointer must be tested before its type is read. A nested sequence is kept
        // alive only through a node whose track is a sequence track, the same condition under
        // which GetNodeSequence hands it to scripts.
        if (m_pTrack->m_type == TRACK_SEQUENCE && m_pSequence != nullptr) GC_MarkObject(m_pSequence, false);
    }
    if (m_pNext != nullptr) GC_MarkObject(m_pNext, false);
    if (m_pParent != nullptr) GC_MarkObject(m_pParent, false);
    if (m_pFirstChild != nullptr) GC_MarkObject(m_pFirstChild, false);
    return true;
}

void TrackEvalNode_SetMatrix(float* matrix, float posx, float posy, float scalex, float scaley,
                             float rotation, float xorigin, float yorigin) {
    // The product T(-origin) x S x Rz x T(pos) written out, its terms in the order the chain of
    // products would add them, so that the result is the same without the three products.
    float c = 1.0f, s = 0.0f;
    // Without rotation the cosine 1 and sine 0 set above are exact, so the rotation matrix need
    // not be built.
    if (rotation != 0.0f) {
        float r[16];
        Matrix_BuildRotationZ(r, rotation);
        // Both values are read back from the built matrix so that its direction of turning is
        // kept: element 4 is s, and its mirror, element 1, is -s in the product below.
        c = r[0];
        s = r[4];
    }
    // The origin offset after scaling but before turning, which is the order of the factors; the
    // translation below then applies the rotation to it.
    const float a = -xorigin * scalex, b = -yorigin * scaley;
    // Every element written once, straight: this runs for each re-evaluated node of every step.
    matrix[0] = scalex * c;
    matrix[1] = scalex * -s;
    matrix[2] = 0.0f;
    matrix[3] = 0.0f;
    matrix[4] = scaley * s;
    matrix[5] = scaley * c;
    matrix[6] = 0.0f;
    matrix[7] = 0.0f;
    matrix[8] = 0.0f;
    matrix[9] = 0.0f;
    matrix[10] = 1.0f;
    matrix[11] = 0.0f;
    // With both origins 0 the offset vanishes and the translation is the position itself. A single
    // origin that is not 0 needs the full sum for both coordinates, because rotation mixes them.
    if (xorigin == 0.0f && yorigin == 0.0f) {
        matrix[12] = posx;
        matrix[13] = posy;
    } else {
        // With xorigin 10, yorigin 0, scalex 2, no rotation and posx 100, a is -20 and this gives
        // 80. The point x = 10 then lands at 10 x 2 + 80 = 100, so the origin sits exactly on the
        // position.
        matrix[12] = (a * c + b * s) + posx;
        matrix[13] = (a * -s + b * c) + posy;
    }
    matrix[14] = 0.0f;
    matrix[15] = 1.0f;
}

void TrackEvalNode_BuildMatrix(float* matrix, float posx, float posy, float scalex, float scaley,
                               float rotation, float xorigin, float yorigin) {
    // The new transform is built aside because the incoming matrix is the left factor and must
    // still be whole when the product is taken. The result goes back into that same matrix, so
    // Matrix_Multiply has to accept its destination as an operand.
    float m[16];
    TrackEvalNode_SetMatrix(m, posx, posy, scalex, scaley, rotation, xorigin, yorigin);
    Matrix_Multiply(matrix, matrix, m);
}

TrackEvalNode* TrackEvalNode_Next(QxObjectBase* node) {
    if (node == nullptr || node->m_objectKind != OBJECT_KIND_SEQUENCE_EVAL_NODE) return nullptr;
    return static_cast<TrackEvalNode*>(node)->m_pNext;
}

// ---- Script properties ----

namespace {

// The property callbacks receive the struct as a CInstance pointer. The cast changes only the
// pointer's type, so these accessors may be installed on nodes only, as the constructor does.
TrackEvalNode* NodeOf(CInstance* self) {
    return reinterpret_cast<TrackEvalNode*>(self);
}

// A node without a track gives -1, so callers can compare the result with a track type and need no
// null test of their own.
int32_t NodeTrackType(const TrackEvalNode* node) {
    return node->m_pTrack != nullptr ? node->m_pTrack->m_type : -1;
}

// The old contents of the result are released before the number overwrites them.
void NodeReal(RValue& result, double value) {
    RValue_Destroy(&result);
    RValue_SetReal(&result, value);
}

// The one is widened to 64 bits before the shift because the sub-types used below go up to 33,
// which a 32-bit shift could not reach.
constexpr uint64_t Bit(int32_t subType) {
    return uint64_t(1) << subType;
}

// Whole: a new array of the values; indexed: one of them, or the bounds error.
void ReadReals(RValue& result, const RValue* indexValue, const double* values, int32_t count) {
    // ARRAY_INDEX_NONE means the property was read as a whole, so it has to be told apart before
    // the range test. For four values the indexes 0 to 3 pass; others raise the error and leave
    // the result as it was.
    const int32_t index = SequenceProperty_Index(indexValue);
    if (index != ARRAY_INDEX_NONE) {
        if (index < 0 || index >= count) {
            QxError("trying to access index %d from an array with %d elements", index, count);
            return;
        }
        NodeReal(result, values[index]);
        return;
    }
    RValue_Destroy(&result);
    RValue_MakeArrayOfReals(&result, count, values);
}

// Starts from the identity (elements 0, 5, 10 and 15 are 1) because TrackEvalNode_BuildMatrix
// multiplies onto what it is given. Without the reset each write would add its transform to the
// previous one.
void RebuildMatrix(TrackEvalNode* node) {
    for (int32_t i = 0; i < 16; ++i) node->m_matrix[i] = (i % 5 == 0) ? 1.0f : 0.0f;
    TrackEvalNode_BuildMatrix(node->m_matrix, node->m_posx, node->m_posy, node->m_scalex, node->m_scaley,
                              node->m_rotation, node->m_xorigin, node->m_yorigin);
}

// Float members: what a write also does (rebuild the transform, local flags) and the parameter bit it
// marks as set.
struct NodeFloat {
    // A pointer to member, so that one getter and setter template serves all the plain float
    // properties. Each constant below gives its own pair of functions, as the table's callbacks
    // take no extra argument.
    float TrackEvalNode::*field;
    uint64_t bit;
    uint8_t localFlag;
    bool transform;
};

template <const NodeFloat& F>
RValue& GetNodeFloat(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    if (!SequenceProperty_RefuseIndex(args[0])) NodeReal(result, double(NodeOf(self)->*F.field));
    return result;
}
template <const NodeFloat& F>
RValue& SetNodeFloat(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    // Setters get the new value in args[0] and the index in args[1], while getters get the index
    // in args[0]. A refused index leaves the node unchanged.
    if (SequenceProperty_RefuseIndex(args[1])) return result;
    TrackEvalNode* node = NodeOf(self);
    node->*F.field = float(RValue_ToReal(args[0]));
    // A local flag of 0 leaves the byte as it is, so members without one need no branch.
    node->m_localFlags |= F.localFlag;
    node->m_overrideFlags |= F.bit;
    // This must follow the store, because the rebuild reads the members again.
    if (F.transform) RebuildMatrix(node);
    return result;
}

// Both coordinates share bit 14, so writing posx alone marks the whole position as set and posy
// counts with the value it holds. Scale and origin are paired in the same way.
constexpr NodeFloat kPosX{&TrackEvalNode::m_posx, Bit(14), 0, true};
constexpr NodeFloat kPosY{&TrackEvalNode::m_posy, Bit(14), 0, true};
constexpr NodeFloat kRotation{&TrackEvalNode::m_rotation, Bit(8), 0, true};
constexpr NodeFloat kScaleX{&TrackEvalNode::m_scalex, Bit(15), 0, true};
constexpr NodeFloat kScaleY{&TrackEvalNode::m_scaley, Bit(15), 0, true};
// The origins share bit 16, yet each has a local flag of its own, so it stays known which of the
// two was written.
constexpr NodeFloat kXOrigin{&TrackEvalNode::m_xorigin, Bit(16), EVAL_LOCAL_XORIGIN, true};
constexpr NodeFloat kYOrigin{&TrackEvalNode::m_yorigin, Bit(16), EVAL_LOCAL_YORIGIN, true};
constexpr NodeFloat kGain{&TrackEvalNode::m_gain, Bit(5), 0, false};
constexpr NodeFloat kPitch{&TrackEvalNode::m_pitch, Bit(6), 0, false};
constexpr NodeFloat kFalloffRef{&TrackEvalNode::m_falloffRef, Bit(7), 0, false};
constexpr NodeFloat kFalloffMax{&TrackEvalNode::m_falloffMax, Bit(7), 0, false};
constexpr NodeFloat kFalloffFactor{&TrackEvalNode::m_falloffFactor, Bit(7), 0, false};
constexpr NodeFloat kImageIndex{&TrackEvalNode::m_imageindex, Bit(18), EVAL_LOCAL_IMAGE_INDEX, false};
constexpr NodeFloat kImageSpeed{&TrackEvalNode::m_imagespeed, Bit(17), EVAL_LOCAL_IMAGE_SPEED, false};

#define NODE_FLOAT_ROW(name, F)                                                                              \
    { name, GetNodeFloat<F>, SetNodeFloat<F> }

RValue& GetNodeMatrix(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    double values[16];
    for (int32_t i = 0; i < 16; ++i) values[i] = NodeOf(self)->m_matrix[i];
    ReadReals(result, args[0], values, 16);
    return result;
}
// Takes a single element by index or a whole array of exactly 16 numbers. The position, scale and
// rotation members are not worked out from the matrix, so a later write to one of them rebuilds it
// from the members and replaces what was stored here.
RValue& SetNodeMatrix(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    TrackEvalNode* node = NodeOf(self);
    const int32_t index = SequenceProperty_Index(args[1]);
    if (index != ARRAY_INDEX_NONE) {
        if (index < 0 || index >= 16) {
            QxError("Trying to access index %d from an array with 16 elements", index);
            return result;
        }
        node->m_matrix[index] = float(RValue_ToReal(args[0]));
    } else {
        RValueArray* array = SequenceProperty_WrittenArray(args[0]);
        if (array == nullptr || Array_GetLength(array) != 16 || array->m_pItems == nullptr) {
            QxError("Invalid array passed to matrix property");
            return result;
        }
        // All 16 numbers are converted before the first is stored, so an error raised by a
        // conversion leaves the old matrix complete.
        float values[16];
        for (int32_t i = 0; i < 16; ++i) values[i] = float(RValue_ToReal(Array_GetElement(array, i)));
        for (int32_t i = 0; i < 16; ++i) node->m_matrix[i] = values[i];
    }
    // The same bits the rotation, position and scale setters mark: a written matrix counts as a
    // value for all three.
    node->m_overrideFlags |= Bit(8) | Bit(14) | Bit(15);
    return result;
}

// A colour number's 32 bits. Through a 64-bit integer, so that a colour whose alpha byte is 128 or
// more (above the int32 range as a real) keeps its bits instead of saturating.
uint32_t ColourBits(const RValue* value) {
    // For example 0x80FF0000 is 2164195328 as a real, above the int32 limit of 2147483647, and
    // comes through with its bits intact. A negative number works too: -1 gives 0xFFFFFFFF.
    return uint32_t(uint64_t(RValue_ToInt64(value)) & 0xFFFFFFFFu);
}

// Node colours hold red, green, blue, alpha; scripts see alpha, red, green, blue.
constexpr int32_t kScriptToNode[4] = {3, 0, 1, 2};

// Reorders the channels before the index is applied, so indexes follow the script's order: index 0
// reads element 3, the alpha, and index 1 reads element 0, the red.
void ReadNodeColour(RValue& result, const RValue* indexValue, const float* colour) {
    double values[4];
    for (int32_t i = 0; i < 4; ++i) values[i] = colour[kScriptToNode[i]];
    ReadReals(result, indexValue, values, 4);
}

void WriteNodeColour(TrackEvalNode* node, float* colour, const RValue* value, const RValue* indexValue,
                     const char* refusal, uint64_t bit) {
    const int32_t index = SequenceProperty_Index(indexValue);
    if (index != ARRAY_INDEX_NONE) {
        if (index < 0 || index >= 4) {
            QxError("Trying to access index %d from an array with 4 elements", index);
            return;
        }
        colour[kScriptToNode[index]] = float(RValue_ToReal(value));
        return;
    }
    // A whole value, array or number, is gathered here first, so a refused array or a failing
    // conversion leaves the old colour untouched.
    float next[4];
    if (RValue_Kind(value) == VALUE_ARRAY) {
        RValueArray* array = value->pArray;
        if (array == nullptr || Array_GetLength(array) != 4 || array->m_pItems == nullptr) {
            QxError("%s", refusal);
            return;
        }
        for (int32_t i = 0; i < 4; ++i)
            next[kScriptToNode[i]] = float(RValue_ToReal(Array_GetElement(array, i)));
    } else {
        // A plain number is read as alpha, red, green, blue from the top byte down: 0xFF804000
        // gives alpha 1, red 128/255 (about 0.502), green 64/255 (about 0.251) and blue 0.
        const uint32_t argb = ColourBits(value);
        next[3] = float((argb >> 24) & 0xFF) / 255.0f;
        next[0] = float((argb >> 16) & 0xFF) / 255.0f;
        next[1] = float((argb >> 8) & 0xFF) / 255.0f;
        next[2] = float(argb & 0xFF) / 255.0f;
    }
    for (int32_t i = 0; i < 4; ++i) colour[i] = next[i];
    node->m_overrideFlags |= bit;
}

RValue& GetNodeMultiply(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    ReadNodeColour(result, args[0], NodeOf(self)->m_colourMultiply);
    return result;
}
RValue& SetNodeMultiply(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    WriteNodeColour(NodeOf(self), NodeOf(self)->m_colourMultiply, args[0], args[1],
                    "Invalid array passed to colorMultiply property", Bit(10));
    return result;
}
RValue& GetNodeAdd(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    ReadNodeColour(result, args[0], NodeOf(self)->m_colourAdd);
    return result;
}
// Works like SetNodeMultiply on the other colour; the refusal text differs, and the parameter bit
// is 9 here and 10 there.
RValue& SetNodeAdd(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    WriteNodeColour(NodeOf(self), NodeOf(self)->m_colourAdd, args[0], args[1],
                    "Invalid array passed to colorAdd property", Bit(9));
    return result;
}

// Read-only values of one track type; the default on any other node.
template <int32_t Type, int32_t TrackEvalNode::*Field>
RValue& GetNodeTrackValue(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    if (SequenceProperty_RefuseIndex(args[0])) return result;
    const TrackEvalNode* node = NodeOf(self);
    // The track type decides, not the member: on a node of another type the member still holds its
    // initial 0, which a script could not tell from a real 0.
    NodeReal(result, NodeTrackType(node) == Type ? double(node->*Field) : -1.0);
    return result;
}

RValue& GetNodeInstanceID(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    if (SequenceProperty_RefuseIndex(args[0])) return result;
    const TrackEvalNode* node = NodeOf(self);
    RValue_Destroy(&result);
    // The result is an instance reference, not a plain number, and on other tracks it carries -4
    // where the neighbouring getters give -1.
    RValue_SetRef(&result, REFTYPE_INSTANCE, NodeTrackType(node) == TRACK_INSTANCE ? node->m_instanceID : -4);
    return result;
}

RValue& GetNodeSequence(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    if (SequenceProperty_RefuseIndex(args[0])) return result;
    const TrackEvalNode* node = NodeOf(self);
    // A sequence track whose nested sequence is not set reads as -1, just like a node of another
    // type.
    if (NodeTrackType(node) == TRACK_SEQUENCE && node->m_pSequence != nullptr)
        SequenceProperty_SetObject(result, node->m_pSequence);
    else
        NodeReal(result, -1.0);
    return result;
}

// Text layout values: only a text node has them.
template <float TrackEvalNode::*Field, int32_t SubType>
RValue& GetNodeText(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    if (SequenceProperty_RefuseIndex(args[0])) return result;
    const TrackEvalNode* node = NodeOf(self);
    NodeReal(result, NodeTrackType(node) == TRACK_TEXT ? double(node->*Field) : -1.0);
    return result;
}
template <float TrackEvalNode::*Field, int32_t SubType>
RValue& SetNodeText(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    if (SequenceProperty_RefuseIndex(args[1])) return result;
    TrackEvalNode* node = NodeOf(self);
    // On a node that is not a text node the write is dropped silently: neither the member nor the
    // parameter bit changes.
    if (NodeTrackType(node) != TRACK_TEXT) return result;
    node->*Field = float(RValue_ToReal(args[0]));
    node->m_overrideFlags |= Bit(SubType);
    return result;
}
#define NODE_TEXT_ROW(name, field, subType)                                                                  \
    { name, GetNodeText<&TrackEvalNode::field, subType>, SetNodeText<&TrackEvalNode::field, subType> }

// Never returns null: missing settings are created with their defaults and belong to the node,
// whose destructor deletes them. This is why even the getters need a node they may change.
TextEffectSettings* EffectOf(TrackEvalNode* node) {
    if (node->m_pTextEffect == nullptr) node->m_pTextEffect = new TextEffectSettings();
    return node->m_pTextEffect;
}

template <float TextEffectSettings::*Field, int32_t SubType>
RValue& GetNodeEffect(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    if (SequenceProperty_RefuseIndex(args[0])) return result;
    TrackEvalNode* node = NodeOf(self);
    // Effect values default to 0 on other nodes, unlike the layout values above, which default to
    // -1.
    NodeReal(result, NodeTrackType(node) == TRACK_TEXT ? double(EffectOf(node)->*Field) : 0.0);
    return result;
}
template <float TextEffectSettings::*Field, int32_t SubType>
RValue& SetNodeEffect(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    if (SequenceProperty_RefuseIndex(args[1])) return result;
    TrackEvalNode* node = NodeOf(self);
    if (NodeTrackType(node) != TRACK_TEXT) return result;
    EffectOf(node)->*Field = float(RValue_ToReal(args[0]));
    node->m_overrideFlags |= Bit(SubType);
    return result;
}
#define NODE_EFFECT_ROW(name, field, subType)                                                                \
    {                                                                                                        \
        name, GetNodeEffect<&TextEffectSettings::field, subType>,                                            \
            SetNodeEffect<&TextEffectSettings::field, subType>                                               \
    }

template <bool TextEffectSettings::*Field>
RValue& GetNodeEffectFlag(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    if (SequenceProperty_RefuseIndex(args[0])) return result;
    TrackEvalNode* node = NodeOf(self);
    // The type is tested first, so EffectOf is reached for text nodes only and other nodes read 0.
    NodeReal(result, NodeTrackType(node) == TRACK_TEXT && EffectOf(node)->*Field ? 1.0 : 0.0);
    return result;
}
template <bool TextEffectSettings::*Field>
RValue& SetNodeEffectFlag(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    if (SequenceProperty_RefuseIndex(args[1])) return result;
    TrackEvalNode* node = NodeOf(self);
    // The switches carry no parameter bit, so a write changes the setting and nothing else on the
    // node.
    if (NodeTrackType(node) == TRACK_TEXT) EffectOf(node)->*Field = RValue_ToBool(args[0]);
    return result;
}
#define NODE_FLAG_ROW(name, field)                                                                           \
    { name, GetNodeEffectFlag<&TextEffectSettings::field>, SetNodeEffectFlag<&TextEffectSettings::field> }

// Text-effect colours: red in bits 0-7, green 8-15, blue 16-23, the alpha a float of its own.
template <uint32_t TextEffectSettings::*Colour, float TextEffectSettings::*Alpha, int32_t SubType>
RValue& GetNodeEffectColour(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    TrackEvalNode* node = NodeOf(self);
    const int32_t index = SequenceProperty_Index(args[0]);
    if (NodeTrackType(node) != TRACK_TEXT) {
        // Other nodes keep the shape of the value: a whole read still gives four elements, so a
        // script can index the result, and an indexed read gives 0 whatever the index.
        const double zeros[4] = {0, 0, 0, 0};
        if (index != ARRAY_INDEX_NONE)
            NodeReal(result, 0.0);
        else
            ReadReals(result, args[0], zeros, 4);
        return result;
    }
    const TextEffectSettings* effect = EffectOf(node);
    // With 0x0000FF80 the low byte gives red 128/255 and the next gives green 1, while blue is 0.
    // The top byte is not read, since alpha comes from its own float and goes first in the
    // script's order.
    const uint32_t c = effect->*Colour;
    const double values[4] = {effect->*Alpha, double(c & 0xFF) / 255.0, double((c >> 8) & 0xFF) / 255.0,
                              double((c >> 16) & 0xFF) / 255.0};
    ReadReals(result, args[0], values, 4);
    return result;
}

// Truncates rather than rounds: 1.0 gives 255 and 0.5 gives 127, which reads back as about 0.498.
// The mask keeps the result to eight bits, so it cannot spill into a neighbouring channel when
// shifted.
uint32_t ColourByte(double value) {
    return uint32_t(int64_t(value * 255.0)) & 0xFF;
}

template <uint32_t TextEffectSettings::*Colour, float TextEffectSettings::*Alpha, int32_t SubType>
RValue& SetNodeEffectColour(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    TrackEvalNode* node = NodeOf(self);
    const int32_t index = SequenceProperty_Index(args[1]);
    if (NodeTrackType(node) != TRACK_TEXT) return result;
    TextEffectSettings* effect = EffectOf(node);
    const RValue* value = args[0];
    if (index != ARRAY_INDEX_NONE) {
        if (index < 0 || index >= 4) {
            QxError("Trying to access index %d from an array with 4 elements", index);
            return result;
        }
        // Index 0 is the alpha, which has its own float; indexes 1 to 3 are channels inside the
        // packed colour.
        if (index == 0) {
            effect->*Alpha = float(RValue_ToReal(value));
        } else {
            // Indexes 1, 2 and 3 give shifts of 0, 8 and 16. Writing 1.0 at index 2 to 0x000000FF
            // clears bits 8 to 15 and fills them, giving 0x0000FFFF with red and blue unchanged.
            const int32_t shift = (index - 1) * 8;
            effect->*Colour =
                (effect->*Colour & ~(0xFFu << shift)) | (ColourByte(RValue_ToReal(value)) << shift);
        }
    } else if (RValue_Kind(value) == VALUE_ARRAY) {
        RValueArray* array = value->pArray;
        if (array == nullptr || Array_GetLength(array) != 4 || array->m_pItems == nullptr) {
            QxError("Invalid array passed to text effect colour property");
            return result;
        }
        // The four numbers are converted before alpha or colour changes, so a failing conversion
        // cannot leave one new and the other old.
        double items[4];
        for (int32_t i = 0; i < 4; ++i) items[i] = RValue_ToReal(Array_GetElement(array, i));
        effect->*Alpha = float(items[0]);
        effect->*Colour = ColourByte(items[1]) | (ColourByte(items[2]) << 8) | (ColourByte(items[3]) << 16);
    } else {
        const uint32_t argb = ColourBits(value);
        effect->*Alpha = float((argb >> 24) & 0xFF) / 255.0f;
        // The number has red in bits 16-23 and blue in 0-7, the stored colour the reverse, so
        // these two trade places and green stays: 0xFF804020 is stored as 0x00204080, with alpha
        // 1.
        effect->*Colour = ((argb >> 16) & 0xFF) | (argb & 0xFF00) | ((argb & 0xFF) << 16);
    }
    // Reached by the indexed, array and number forms alike; refused input has returned before
    // this, so it does not mark the parameter.
    node->m_overrideFlags |= Bit(SubType);
    return result;
}
#define NODE_COLOUR_ROWS(british, american, colour, alpha, subType)                                          \
    {american, GetNodeEffectColour<&TextEffectSettings::colour, &TextEffectSettings::alpha, subType>,        \
     SetNodeEffectColour<&TextEffectSettings::colour, &TextEffectSettings::alpha, subType>},                 \
    {                                                                                                        \
        british, GetNodeEffectColour<&TextEffectSettings::colour, &TextEffectSettings::alpha, subType>,      \
            SetNodeEffectColour<&TextEffectSettings::colour, &TextEffectSettings::alpha, subType>            \
    }

RValue& GetNodeTrack(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    if (SequenceProperty_RefuseIndex(args[0])) return result;
    if (CSequenceBaseTrack* track = NodeOf(self)->m_pTrack)
        SequenceProperty_SetObject(result, track);
    else
        NodeReal(result, -1.0);
    return result;
}
RValue& GetNodeParent(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    if (SequenceProperty_RefuseIndex(args[0])) return result;
    // A node without a parent reads as -1 instead of an object, as a node without a track does in
    // GetNodeTrack.
    if (TrackEvalNode* parent = NodeOf(self)->m_pParent)
        SequenceProperty_SetObject(result, parent);
    else
        NodeReal(result, -1.0);
    return result;
}
// Collects the direct children by following the sibling links from the first child, anew on each
// read. Despite the property's name, the elements are evaluation nodes, not tracks. A node without
// children passes a count of 0.
RValue& GetNodeChildren(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    std::vector<QxObjectBase*> children;
    for (TrackEvalNode* child = NodeOf(self)->m_pFirstChild; child != nullptr; child = child->m_pNext)
        children.push_back(child);
    SequenceProperty_ReadObjects(result, args[0], children.data(), int32_t(children.size()));
    return result;
}

// Rows with a null setter have no write accessor. The number in a text or effect row is the
// parameter bit its setter marks; frameSizeX and frameSizeY share 20, and the two shadow offsets
// share 32. A colour row expands to two entries, the American spelling first although the macro
// takes the British one first.
const QxStructPropertyRow kEvalNodeRows[] = {
    NODE_FLOAT_ROW("posx", kPosX),
    NODE_FLOAT_ROW("posy", kPosY),
    NODE_FLOAT_ROW("rotation", kRotation),
    NODE_FLOAT_ROW("scalex", kScaleX),
    NODE_FLOAT_ROW("scaley", kScaleY),
    NODE_FLOAT_ROW("xorigin", kXOrigin),
    NODE_FLOAT_ROW("yorigin", kYOrigin),
    NODE_FLOAT_ROW("gain", kGain),
    NODE_FLOAT_ROW("pitch", kPitch),
    NODE_FLOAT_ROW("falloffRef", kFalloffRef),
    NODE_FLOAT_ROW("falloffMax", kFalloffMax),
    NODE_FLOAT_ROW("falloffFactor", kFalloffFactor),
    NODE_FLOAT_ROW("imageindex", kImageIndex),
    NODE_FLOAT_ROW("imagespeed", kImageSpeed),
    {"matrix", GetNodeMatrix, SetNodeMatrix},
    {"colormultiply", GetNodeMultiply, SetNodeMultiply},
    {"colourmultiply", GetNodeMultiply, SetNodeMultiply},
    {"coloradd", GetNodeAdd, SetNodeAdd},
    {"colouradd", GetNodeAdd, SetNodeAdd},
    {"spriteIndex", GetNodeTrackValue<TRACK_GRAPHIC, &TrackEvalNode::m_spriteIndex>, nullptr},
    {"emitterIndex", GetNodeTrackValue<TRACK_AUDIO, &TrackEvalNode::m_emitterIndex>, nullptr},
    {"soundIndex", GetNodeTrackValue<TRACK_AUDIO, &TrackEvalNode::m_soundIndex>, nullptr},
    {"instanceID", GetNodeInstanceID, nullptr},
    {"particleSystemID", GetNodeTrackValue<TRACK_PARTICLE, &TrackEvalNode::m_particleSystemID>, nullptr},
    {"sequenceID", GetNodeTrackValue<TRACK_SEQUENCE, &TrackEvalNode::m_sequenceID>, nullptr},
    {"sequence", GetNodeSequence, nullptr},
    NODE_TEXT_ROW("frameSizeX", m_frameSizeX, 20),
    NODE_TEXT_ROW("frameSizeY", m_frameSizeY, 20),
    NODE_TEXT_ROW("characterSpacing", m_characterSpacing, 21),
    NODE_TEXT_ROW("lineSpacing", m_lineSpacing, 22),
    NODE_TEXT_ROW("paragraphSpacing", m_paragraphSpacing, 23),
    NODE_EFFECT_ROW("thickness", thickness, 24),
    NODE_COLOUR_ROWS("coreColour", "coreColor", coreColour, coreAlpha, 25),
    NODE_EFFECT_ROW("glowStart", glowStart, 26),
    NODE_EFFECT_ROW("glowEnd", glowEnd, 27),
    NODE_COLOUR_ROWS("glowColour", "glowColor", glowColour, glowAlpha, 28),
    NODE_EFFECT_ROW("outlineDist", outlineDist, 29),
    NODE_COLOUR_ROWS("outlineColour", "outlineColor", outlineColour, outlineAlpha, 30),
    NODE_EFFECT_ROW("shadowSoftness", shadowSoftness, 31),
    NODE_EFFECT_ROW("shadowOffsetX", shadowOffsetX, 32),
    NODE_EFFECT_ROW("shadowOffsetY", shadowOffsetY, 32),
    NODE_COLOUR_ROWS("shadowColour", "shadowColor", shadowColour, shadowAlpha, 33),
    NODE_FLAG_ROW("effectsEnabled", effectsEnabled),
    NODE_FLAG_ROW("glowEnabled", glowEnabled),
    NODE_FLAG_ROW("outlineEnabled", outlineEnabled),
    NODE_FLAG_ROW("dropShadowEnabled", dropShadowEnabled),
    {"track", GetNodeTrack, nullptr},
    {"parent", GetNodeParent, nullptr},
    {"activeTracks", GetNodeChildren, nullptr},
};

#undef NODE_FLOAT_ROW
#undef NODE_TEXT_ROW
#undef NODE_EFFECT_ROW
#undef NODE_FLAG_ROW
#undef NODE_COLOUR_ROWS

} // namespace

// The count comes from the table's own size, so it follows when a row is added. The table is
// static, so the returned pointer stays valid and must not be freed.
const QxStructPropertyRow* TrackEvalNode_PropertyRows(int32_t* count) {
    *count = int32_t(sizeof(kEvalNodeRows) / sizeof(kEvalNodeRows[0]));
    return kEvalNodeRows;
}
