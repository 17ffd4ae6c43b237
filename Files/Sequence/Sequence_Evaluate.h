// Per-step evaluation of sequences: once per step every sequence element of the room advances its
// instance's play head by the sequence's speed, wraps or finishes it by the loop mode, and walks the
// track tree into the instance's tree of evaluation nodes (one per track, matched by position), which
// then drive what the tracks own: sprite images, nested sequences, sounds on emitters, object instances
// and particle systems. The drawing of an element runs the same update first, which only does work
// when a script changed the element since the step.
//
// Work is kept per node: a node's parameter sub-tracks are applied again only when the head moved, the
// node is new or its parent was applied again; otherwise it keeps its values and matrix and only the
// world product and the per-type work run. Nodes are made only when a list grows and are reused
// whatever track they served before. Every walk keeps its path on the manager's stack
// (SequencePathGuard), balanced also when an exception passes. A sequence or nested sequence that is
// gone is passed over; a sequence of length 0 never has its head wrapped. Main thread only.
#pragma once

#include <cstdint>

class CRoom;
class CSequence;
class CSequenceBaseTrack;
class CSequenceInstance;
class QxObjectBase;
class TrackEvalNode;
struct SequenceManager;
struct CLayerSequenceElement;

// Updates every sequence element the room lists (ids naming no sequence element are skipped), as
// the step does: the message and moment queues are emptied first, and once every element has moved,
// the messages its heads crossed are dispatched, then the moments. Nothing for a null room.
void Sequence_UpdateRoom(SequenceManager* manager, CRoom* room);

// One element: builds its instance's object instances and emitters once, advances the head (not in
// the draw pass, nor while paused or finished), wraps it, and walks the track tree under the element's
// matrix. An element whose changed word is 0 is left alone in the draw pass, and when its instance is
// finished or paused (once built). Outside the draw pass, an instance that played in this update
// queues the message and moment keys its head crossed, a one-shot's last frame included. A one-shot
// instance that finishes here has its sounds stopped and its object instances let go. The changed word
// is cleared.
void Sequence_UpdateElement(SequenceManager* manager, CLayerSequenceElement* element, bool drawPass);

// Walks one track list: each track that is neither a parameter track nor disabled takes the node of
// its position in the list at slot (made when missing, its parent the owner when that is a node),
// has its parameters applied when force is set or the head moved since the node's last application,
// its matrix rebuilt and combined with the parent node's values, and its type's work done under world
// = node matrix x world; then its sub-tracks are walked under the node.
void Sequence_EvaluateTrackList(SequenceManager* manager, CLayerSequenceElement* element, CSequence* sequence,
                                CSequenceInstance* instance, TrackEvalNode** slot, QxObjectBase* owner,
                                float headPosition, float previousHeadPosition, float direction,
                                const float* world, CSequenceBaseTrack* parentTrack,
                                CSequenceBaseTrack* firstTrack, bool force);

// What the sprite messages of a graphic key were searched over: the sprite's own sequence, the id they
// carry (the sequence instance's index), the game speed, the scale that makes the sprite sequence's
// speed the time's move in this step (so that a ping-pong bounce is told from a plain step), the way
// the time went, and the span it crossed, both ends as times inside the sprite's sequence.
struct SpriteMessageRange {
    CSequence* sequence = nullptr;
    int32_t id = -1;
    double fps = 0.0;
    float speedScale = 0.0f;
    float direction = 1.0f;
    float from = 0.0f;
    float to = 0.0f;
};
// For the graphic track's key at the head whose sprite carries a sequence of its own with at least two
// frames whose first track is a sprite-frames track: the sprite's time at the previous head and at the
// head (or by the node's image-speed position), wrapped into its sequence, and the messages crossed
// between them queued through Sprite_CollectBroadcastMessages with the id. A head that wrapped round
// to the key starts the sprite over. False (nothing queued) when there is no such key, when the node's
// own parameters give the image index, or when the time did not move.
bool SequenceTrack_CollectSpriteMessages(CSequenceBaseTrack* track, TrackEvalNode* node, int32_t id,
                                         float headPosition, float previousHeadPosition, float direction,
                                         double fps, SpriteMessageRange* range);

// The per-type work of the walk (each first follows the track's link to the track holding its keys).
void SequenceTrack_EvaluateGraphic(CSequenceBaseTrack* track, TrackEvalNode* node, CSequence* sequence,
                                   int32_t messageId, float headPosition, float previousHeadPosition,
                                   float direction, double fps, bool addOrigin);
void SequenceTrack_EvaluateAudio(CSequenceBaseTrack* track, TrackEvalNode* node, CSequence* sequence,
                                 CSequenceInstance* instance, float headPosition, float previousHeadPosition,
                                 float direction, const float* world);
void SequenceTrack_EvaluateInstance(CSequenceBaseTrack* track, TrackEvalNode* node, CSequence* sequence,
                                    CSequenceInstance* instance, CLayerSequenceElement* element,
                                    float headPosition, const float* world, double fps);
void SequenceTrack_EvaluateParticle(CSequenceBaseTrack* track, TrackEvalNode* node, CSequence* sequence,
                                    CSequenceInstance* instance, CLayerSequenceElement* element,
                                    float headPosition, const float* world);
void SequenceTrack_EvaluateText(CSequenceBaseTrack* track, TrackEvalNode* node, CSequence* sequence,
                                float headPosition);
