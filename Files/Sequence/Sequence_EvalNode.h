// Evaluation nodes: a playing sequence instance evaluates its sequence's track tree into a parallel
// tree of nodes, one per track, that hold what the track comes to at the head position (transform,
// colours, audio parameters, the resource in use, text layout and effects) for the drawing, audio and
// instance code. Scripts see a node as a "SequenceEvalNode" struct. Main thread only.
#pragma once

#include <cstdint>

#include "Files/Sequence/Sequence_Object.h"

class CSequence;
class CSequenceBaseTrack;

// Colours hold red in bits 0-7, green 8-15, blue 16-23; each colour's alpha is the float after it.
struct TextEffectSettings {
    bool effectsEnabled = false;
    float thickness = 0.0f;
    uint32_t coreColour = 0xFFFFFFFFu;
    float coreAlpha = 1.0f;
    bool glowEnabled = false;
    float glowStart = 0.0f;
    float glowEnd = 32.0f;
    uint32_t glowColour = 0xFFFFFFFFu;
    float glowAlpha = 1.0f;
    bool outlineEnabled = false;
    float outlineDist = 1.0f;
    uint32_t outlineColour = 0xFF000000u;
    float outlineAlpha = 1.0f;
    bool dropShadowEnabled = false;
    float shadowSoftness = 0.0f;
    float shadowOffsetX = 0.0f;
    float shadowOffsetY = 0.0f;
    uint32_t shadowColour = 0xFF000000u;
    float shadowAlpha = 1.0f;
};

// localFlags bits.
constexpr uint8_t EVAL_LOCAL_XORIGIN = 1;
constexpr uint8_t EVAL_LOCAL_YORIGIN = 2;
constexpr uint8_t EVAL_LOCAL_IMAGE_SPEED = 4;
constexpr uint8_t EVAL_LOCAL_IMAGE_INDEX = 8;

// Object kind 18. Its mark keeps the track, a sequence track's nested sequence, the next sibling, the
// parent and the first child alive; the text-effect settings are its own.
class TrackEvalNode : public CSequenceBaseClass {
public:
    TrackEvalNode();
    ~TrackEvalNode() override;
    bool Mark(uint32_t* liveBitmap, int32_t bitmapBits, bool root) override;

    CSequenceBaseTrack* m_pTrack = nullptr;
    // The tree links sit beside the track, so that a walk touches as few of the node's cache lines as
    // it can.
    TrackEvalNode* m_pNext = nullptr;
    TrackEvalNode* m_pParent = nullptr;
    TrackEvalNode* m_pFirstChild = nullptr;
    float m_matrix[16] = {}; // row-major, points as row vectors: translation in elements 12-14
    float m_lastHeadPosition = -1.0f;
    uint8_t m_localFlags = 0;
    uint64_t m_creationMask = 0;
    uint64_t m_overrideFlags = 0; // bit n: parameter sub-type n has a value here
    float m_posx = 0.0f;
    float m_posy = 0.0f;
    float m_rotation = 0.0f; // degrees
    float m_scalex = 1.0f;
    float m_scaley = 1.0f;
    float m_colourMultiply[4] = {1.0f, 1.0f, 1.0f, 1.0f}; // red, green, blue, alpha
    float m_colourAdd[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float m_xorigin = 0.0f;
    float m_yorigin = 0.0f;
    float m_gain = 1.0f;
    float m_pitch = 1.0f;
    float m_falloffRef = 100.0f;
    float m_falloffMax = 10000.0f;
    float m_falloffFactor = 1.0f;
    float m_imageindex = 0.0f;
    float m_imagespeed = 1.0f;
    float m_speedImagePosition = 0.0f; // -1 when not computed
    TextEffectSettings* m_pTextEffect; // owned
    // The values of the track's type: graphic spriteIndex; audio emitterIndex, soundIndex; sequence
    // the nested sequence and sequenceID; instance instanceID; particle particleSystemID; text the
    // frame size and spacings.
    int32_t m_spriteIndex = 0;
    int32_t m_emitterIndex = 0;
    int32_t m_soundIndex = 0;
    CSequence* m_pSequence = nullptr;
    int32_t m_sequenceID = 0;
    int32_t m_instanceID = 0;
    int32_t m_particleSystemID = 0;
    float m_frameSizeX = 0.0f;
    float m_frameSizeY = 0.0f;
    float m_characterSpacing = 0.0f;
    float m_lineSpacing = 0.0f;
    float m_paragraphSpacing = 0.0f;
};

// matrix = matrix x T(-xorigin, -yorigin) x S(scalex, scaley) x Rz(rotation) x T(posx, posy), the
// origin factor left out when both origins are 0. Callers start from the identity.
void TrackEvalNode_BuildMatrix(float* matrix, float posx, float posy, float scalex, float scaley,
                               float rotation, float xorigin, float yorigin);

// matrix = T(-xorigin, -yorigin) x S(scalex, scaley) x Rz(rotation) x T(posx, posy) itself (what the
// build gives from the identity).
void TrackEvalNode_SetMatrix(float* matrix, float posx, float posy, float scalex, float scaley,
                             float rotation, float xorigin, float yorigin);

// The node's next sibling, null at the end of the list or for an object that is no node.
TrackEvalNode* TrackEvalNode_Next(QxObjectBase* node);

// The node's 53 script properties in their fixed order; paired spellings ("colormultiply" and
// "colourmultiply", "coreColor" and "coreColour", ...) share one accessor.
const QxStructPropertyRow* TrackEvalNode_PropertyRows(int32_t* count);
