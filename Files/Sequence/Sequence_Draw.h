// Drawing of sequence elements (layer element kind 8): the element's instance is brought up to date,
// then the sequence's tracks are walked beside the instance's evaluation nodes and every drawable
// track draws what it shows at the head: sprites of graphic tracks, nested sequences, clip masks
// (through the stencil buffer), the object instances the instance made, particle systems and texts.
//
// Tracks and nodes pair by position: a track that is neither a parameter track (real, colour, bool,
// string, audio effect) nor disabled has a node, also when it is invisible (it then draws nothing).
// A node list shorter than its track list ends that walk. Every drawer keeps the walk's path on the
// sequence manager's path stack (SequencePathGuard), through which the instance's maps find the object
// instance or particle system of a key, and leaves the path, the world matrix, the stencil depth and
// the render-state stack as it found them on every way out, an unwinding error included. Missing
// sequences, instances, sprites, fonts and particle systems draw nothing, silently. Main thread only.
#pragma once

#include <cstdint>

class CLayer;
class CSprite;
class CSequence;
class CSequenceBaseTrack;
class TrackEvalNode;
struct CLayerElement;
struct CLayerSequenceElement;

// What the walk hands every drawer: the element's layer (its offsets) and the element (blend colour,
// alpha, its sequence instance), the sequence whose track list is walked, the head, previous head and
// head direction in that sequence's frames, and the world matrix the list is drawn under (each track's
// is its node matrix x this one). Drawers put their world on the device only when they draw; the
// element's draw puts the device's world back as it found it.
struct SequenceDrawContext {
    CLayer* layer;
    CLayerSequenceElement* element;
    CSequence* sequence;
    float head;
    float previousHead;
    float direction;
    const float* world;
};

// Kind 8: updates the element (as after a script's change), then draws its instance's sequence under
// world = S(x scale, y scale) x Rz(angle) x T(x, y) x world; an element at (0, 0), unturned and
// unscaled leaves the world matrix untouched.
void Layer_DrawSequence(const float* rect, CLayer* layer, CLayerElement* element);

// The sequence's track list beside the nodes from root; a sequence that is not nested is moved by its
// origin first.
void Sequence_DrawTracks(const SequenceDrawContext& context, TrackEvalNode* root, bool nested);
// One track list beside its node list, each drawn track under world = node matrix x context world.
void Sequence_DrawTrackList(const SequenceDrawContext& context, TrackEvalNode* node,
                            CSequenceBaseTrack* track);

// The drawers of the drawable kinds, called with the track on the path and the track's world in the
// context.
void SequenceTrack_DrawGraphic(const SequenceDrawContext& context, CSequenceBaseTrack* track,
                               TrackEvalNode* node);
void SequenceTrack_DrawSequence(const SequenceDrawContext& context, CSequenceBaseTrack* track,
                                TrackEvalNode* node);
void SequenceTrack_DrawClipMask(const SequenceDrawContext& context, CSequenceBaseTrack* track,
                                TrackEvalNode* node);
void SequenceTrack_DrawInstances(const SequenceDrawContext& context, CSequenceBaseTrack* track);
void SequenceTrack_DrawText(const SequenceDrawContext& context, CSequenceBaseTrack* track,
                            TrackEvalNode* node);
void SequenceTrack_DrawParticles(const SequenceDrawContext& context, CSequenceBaseTrack* track,
                                 TrackEvalNode* node);

// The image a graphic key's sprite (null: 0) shows (head and previous head in the sequence's frames, the
// key's start and span): 0 for fewer than two frames; otherwise from the node's image index or head override,
// from the sprite's own sequence, or from the time since the key's start at the sprite's speed, wrapped
// into the frames.
int32_t SequenceTrack_GraphicFrame(const SequenceDrawContext& context, const CSprite* sprite,
                                   const TrackEvalNode* node, float keyStart, float keySpan);
// blend x (node colour + colour add) per channel, clamped to 0..255 (0xBBGGRR), and alpha x (node alpha
// + alpha add), at most 1 and, when clampLow, at least 0.
uint32_t SequenceTrack_Colour(uint32_t blend, const TrackEvalNode* node);
float SequenceTrack_Alpha(float alpha, const TrackEvalNode* node, bool clampLow);

// The number of clip masks whose drawing is under way (0 outside them).
int32_t SequenceDraw_StencilDepth();
