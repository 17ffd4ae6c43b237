// An instance's skeleton: its own runtime skeleton (bones, slots, attachments) on the sprite's shared
// skeleton data, an animation state with tracks and mixing, the bounding polygons of its pose, its
// skin and the custom attachments made at run time. The instance code keeps it as the opaque
// CSkeletonInstance; it is made, copied and freed through g_SkeletonCalls (SkeletonHooks.cpp).
//
// Frames and time: the frame rate of a skeleton sprite is its playback speed unless its speed type is
// per game frame, when (as without a sprite) it is the game speed; frames = seconds x rate. Posing
// (SkeletonAnimation_ApplyPose) turns a frame, position, scale and angle into world transforms and
// is skipped when nothing changed. Event keys crossed while posing run the current instance's Other
// event 59 with event_data holding the key's values. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "SkeletonRuntime/SkeletonRuntime.h"

class CInstance;
class CSprite;
class CSkeletonSkin;
struct SkeletonSpriteData;

constexpr int32_t EVENT_OTHER_ANIMATION_UPDATE = 58;
constexpr int32_t EVENT_OTHER_ANIMATION_EVENT = 59;

// The event dispatch lives above the skeletons: Run_InstallHooks installs the call that runs an
// instance's Other event (subtype) with the instance as self and other. Null: no event runs.
struct SkeletonEventCalls {
    void (*performOther)(CInstance* instance, int32_t subtype);
};
extern SkeletonEventCalls g_SkeletonEventCalls;

struct CSkeletonInstance {
    float frame = 0.0f;     // the frame last applied, wrapped into the track-0 duration
    int32_t direction = 0;  // of the last step: -1, 0 (a jump) or 1
    bool drawCollision = false;
    bool dirty = false;     // the next pose applies even when nothing changed
    float angle = 0.0f;     // degrees, last applied
    int32_t customCount = 0;
    SkRegionAttachment** customAttachments = nullptr; // owned, one private atlas each
    SkAtlas** customAtlases = nullptr;
    SkSkeleton* skeleton = nullptr;
    SkSkeletonBounds* bounds = nullptr;
    const SkAnimation* currentAnimation = nullptr; // last set on track 0
    SkAnimationState* state = nullptr;
    SkAnimationStateData* stateData = nullptr;
    SkSkeletonData* data = nullptr; // the sprite's; not owned
    CSkeletonSkin* heldSkin = nullptr;
    int32_t spriteIndex = -1; // the sprite the instance code made it for (its frame rate)
};
using SkeletonAnimation = CSkeletonInstance;

// Frames per second of the sprite's skeleton time (null: the game speed).
double SkeletonAnimation_FrameRate(const CSprite* sprite);

// ---- Life
// Zeroes a; with skeleton data in d, SkeletonAnimation_InitFromData.
void SkeletonAnimation_Init(SkeletonAnimation* a, const SkeletonSpriteData* d);
void SkeletonAnimation_InitFromData(SkeletonAnimation* a, SkSkeletonData* data);
// Releases what a owns (not a itself).
void SkeletonAnimation_Free(SkeletonAnimation* a);
// a (zeroed) becomes a copy of source: tracks, skin, custom attachments, slot attachments, mixes, pose.
void SkeletonAnimation_CopyFrom(SkeletonAnimation* a, const SkeletonAnimation* source);

// ---- Tracks and time
// True when the new animation will mix from the previous one (track 0 only).
bool SkeletonAnimation_SetTrackAnimation(SkeletonAnimation* a, const char* name, int32_t track, bool loop,
                                         CInstance* instance);
bool SkeletonAnimation_SetAnimation(SkeletonAnimation* a, const char* name, bool loop, CInstance* instance);
float SkeletonAnimation_SetMix(SkeletonAnimation* a, const char* from, const char* to, float duration);
void SkeletonAnimation_ClearTrack(SkeletonAnimation* a, int32_t track, bool reset, float mix);
std::string SkeletonAnimation_GetTrackAnimationName(const SkeletonAnimation* a, int32_t track);
float SkeletonAnimation_GetDurationFrames(const SkeletonAnimation* a, const CSprite* sprite, int32_t track);
float SkeletonAnimation_GetTrackFrame(const SkeletonAnimation* a, int32_t track);
void SkeletonAnimation_SetTrackFrame(SkeletonAnimation* a, int32_t track, float frame);
bool SkeletonAnimation_IsTrackLooping(const SkeletonAnimation* a, int32_t track);
bool SkeletonAnimation_IsTrackFinished(const SkeletonAnimation* a, int32_t track);
float SkeletonAnimation_GetAnimationDuration(const SkeletonAnimation* a, const char* name);
float SkeletonAnimation_GetAnimationFrames(const SkeletonAnimation* a, const char* name);
// The frames (time x game speed) of the named event's keys in the animation, or none after one of
// the four warnings.
std::vector<float> SkeletonAnimation_GetEventFrames(const SkeletonAnimation* a, const char* animation,
                                                    const char* event);

// ---- Posing
bool SkeletonAnimation_ApplyPose(SkeletonAnimation* a, CInstance* instance, const CSprite* sprite, float frame,
                                 float x, float y, float xscale, float yscale, float angle);
// Poses from the instance's frame (image_index plus the wrapped frames, which it takes), position,
// scale and angle, with the instance current for the events.
void SkeletonAnimation_SyncFromInstance(SkeletonAnimation* a, CInstance* instance);
// The animation state's listener: event keys reach g_SkeletonCurrentInstance's Other event 59.
void SkeletonAnimation_EventListener(SkAnimationState* state, SkEventType type, SkTrackEntry* entry,
                                     SkEvent* event);

// ---- Skins (SkeletonSkin.cpp)
void SkeletonAnimation_SetSkinByName(SkeletonAnimation* a, const char* name);
void SkeletonAnimation_SetSkinObject(SkeletonAnimation* a, CSkeletonSkin* skin);
std::string SkeletonAnimation_GetSkinName(const SkeletonAnimation* a);
CSkeletonSkin* SkeletonAnimation_CreateSkin(SkeletonAnimation* a, const char* name,
                                            const std::vector<std::string>& skins);
// Draw order to slot order, every slot's colours and setup attachment.
void SkeletonAnimation_SetSlotsToSetupPose(SkeletonAnimation* a);

// ---- Attachments
void SkeletonAnimation_SetAttachment(SkeletonAnimation* a, const char* slot, const char* attachment,
                                     bool customOnly);
// The name when such an attachment exists, else null.
const char* SkeletonAnimation_FindAttachment(const SkeletonAnimation* a, const char* slot, const char* attachment,
                                             bool customOnly);
std::string SkeletonAnimation_GetSlotAttachment(const SkeletonAnimation* a, const char* slot);
void SkeletonAnimation_CreateAttachmentFromSprite(SkeletonAnimation* a, const char* name, const CSprite* sprite,
                                                  int32_t frame, uint32_t colour, bool replace, float x, float y,
                                                  float xscale, float yscale, float rotation, float alpha);
void SkeletonAnimation_CreateCustomAttachment(SkeletonAnimation* a, const char* name, const char* pageName,
                                              int32_t texture, int32_t width, int32_t height, float left, float top,
                                              float right, float bottom, float x, float y, float xscale,
                                              float yscale, float rotation, const float colour[4], bool replace);
bool SkeletonAnimation_DestroyCustomAttachment(SkeletonAnimation* a, const char* name);

// ---- Bones and slots
bool SkeletonAnimation_GetBoneData(const SkeletonAnimation* a, const char* bone, int32_t map);
bool SkeletonAnimation_SetBoneData(SkeletonAnimation* a, const char* bone, int32_t map);
bool SkeletonAnimation_GetBoneState(const SkeletonAnimation* a, const CInstance* instance, const char* bone,
                                    int32_t map);
bool SkeletonAnimation_SetBoneState(SkeletonAnimation* a, const CInstance* instance, const char* bone,
                                    int32_t map);
void SkeletonAnimation_SetSlotColour(SkeletonAnimation* a, const char* slot, uint32_t colour);
void SkeletonAnimation_SetSlotAlpha(SkeletonAnimation* a, const char* slot, float alpha);
uint32_t SkeletonAnimation_GetSlotColour(const SkeletonAnimation* a, const char* slot);
float SkeletonAnimation_GetSlotAlpha(const SkeletonAnimation* a, const char* slot);
void SkeletonAnimation_ListSlotData(const SkeletonAnimation* a, int32_t list);
