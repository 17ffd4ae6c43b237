// Keyframe data: what a keyframe holds per channel (a sprite, an object, a sound, a text, a value, a
// colour, a curve, a list of broadcast messages). Every class is a collector object (kind 16) and a
// script struct of its own class with the properties of its fields; a refused write raises its
// runtime error and leaves the key as it was, an accepted one stamps the key changed. Key data
// reference their resources by asset index; sequence keys keep the sequence they name alive, real,
// colour and audio-effect keys their curve. Main thread only.
#pragma once

#include <cstdint>

#include "Files/Sequence/Sequence_Object.h"

class CAnimCurve;

// Key data type numbers (the track type numbers plus the two event kinds).
constexpr int32_t KEY_GRAPHIC = 1;
constexpr int32_t KEY_AUDIO = 2;
constexpr int32_t KEY_REAL = 3;
constexpr int32_t KEY_COLOUR = 4;
constexpr int32_t KEY_BOOL = 5;
constexpr int32_t KEY_STRING = 6;
constexpr int32_t KEY_SEQUENCE = 7;
constexpr int32_t KEY_SPRITE_FRAMES = 13;
constexpr int32_t KEY_INSTANCE = 14;
constexpr int32_t KEY_MESSAGE_EVENT = 15;
constexpr int32_t KEY_MOMENT = 16;
constexpr int32_t KEY_TEXT = 17;
constexpr int32_t KEY_PARTICLE = 18;

class CTrackKeyBase : public CSequenceBaseClass {
public:
    CTrackKeyBase() { m_objectKind = OBJECT_KIND_KEY_DATA; }
    int32_t m_channel = -1;
};

class CGraphicTrackKey : public CTrackKeyBase {
public:
    CGraphicTrackKey();
    int32_t m_spriteIndex = -1;
};

class CAudioTrackKey : public CTrackKeyBase {
public:
    CAudioTrackKey();
    int32_t m_soundIndex = -1;
    int32_t m_emitterIndex = -1;
    int32_t m_playbackMode = 0;
};

// Keys whose value may come from an animation curve: the embedded curve when the flag is set, else
// the curve asset at curveIndex when it is not -1, else the plain value.
class CCurveKeyBase : public CTrackKeyBase {
public:
    bool Mark(uint32_t* liveBitmap, int32_t bitmapBits, bool root) override;
    // The curve the key names (embedded or asset), null when none.
    CAnimCurve* GetCurve() const;
    // Takes the curve: an asset by its index, any other as the embedded curve (write barrier).
    void SetCurve(CAnimCurve* curve);
    void ClearCurve();

    int32_t m_embeddedCurveFlag = 0;
    int32_t m_curveIndex = -1;
    CAnimCurve* m_pEmbeddedCurve = nullptr;
};

class CRealTrackKey : public CCurveKeyBase {
public:
    CRealTrackKey();
    float m_value = 0.0f;
};

class CAudioEffectTrackKey : public CCurveKeyBase {
public:
    CAudioEffectTrackKey();
    float m_value = 0.0f;
};

class CColorTrackKey : public CCurveKeyBase {
public:
    CColorTrackKey();
    uint32_t m_colour = 0xFFFFFFFFu; // alpha in bits 24-31, then the three colour bytes from bit 0
};

class CBoolTrackKey : public CTrackKeyBase {
public:
    CBoolTrackKey();
    bool m_value = false;
};

class CStringTrackKey : public CTrackKeyBase {
public:
    CStringTrackKey();
    ~CStringTrackKey() override;
    char* m_pValue = nullptr; // owned
};

class CSequenceTrackKey : public CTrackKeyBase {
public:
    CSequenceTrackKey();
    bool Mark(uint32_t* liveBitmap, int32_t bitmapBits, bool root) override;
    int32_t m_sequence = -1; // a sequence index
};

class CSpriteFramesTrackKey : public CTrackKeyBase {
public:
    CSpriteFramesTrackKey();
    int32_t m_imageIndex = 0;
};

class CInstanceTrackKey : public CTrackKeyBase {
public:
    CInstanceTrackKey();
    int32_t m_objectIndex = -1;
};

class CMessageEventKey : public CTrackKeyBase {
public:
    CMessageEventKey();
    ~CMessageEventKey() override;
    // Replaces the list with copies of the texts.
    void SetEvents(const char* const* texts, int32_t count);
    int32_t m_eventCount = 0;
    char** m_ppEvents = nullptr; // owned texts in an owned array
};

class CMomentEventKey : public CTrackKeyBase {
public:
    CMomentEventKey(); // the struct also gets the member "event" = -1
    ~CMomentEventKey() override;
    char* m_pEventName = nullptr; // owned
};

class CTextTrackKey : public CTrackKeyBase {
public:
    CTextTrackKey();
    ~CTextTrackKey() override;
    char* m_pText = nullptr; // owned
    bool m_wrap = false;
    int32_t m_alignment = 0; // bits 0-7 horizontal, 8-15 vertical
    int32_t m_fontIndex = -1;
};

class CParticleTrackKey : public CTrackKeyBase {
public:
    CParticleTrackKey();
    int32_t m_particleSystemIndex = -1;
};

// The key types' key data objects are made by number through Sequence_Keyframes.h (TrackKey_Create).
