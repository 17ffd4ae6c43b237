// The bounding polygons of a posed skeleton as collision shapes: every test poses its state first
// (a pose that did not change costs nothing), then asks the polygons, which posing has already
// turned by the skeleton's angle about its position. The same polygons give an instance's bounding
// box and the bounds queries of the skeleton builtins; the slot hit test finds the slots whose
// drawn shapes lie under a point. Missing skeletons, bounds or polygons test false and query empty;
// non-finite poses never collide. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Files/Animation/SkeletonAnimation.h"
#include "Files/Instance/Instance_Skeleton.h"

// Turns every polygon vertex by angle degrees about (cx, cy) and puts the box around them (left as it
// was when no polygon has a vertex).
void SkeletonBounds_Rotate(SkSkeletonBounds* bounds, float angle, float cx, float cy);

// box: left, top, right, bottom.
bool SkeletonAnimation_ComputeBBox(SkeletonAnimation* a, const SkeletonPose& pose, float box[4]);
// The queries read the current pose (world transforms refreshed, the animation not applied).
bool SkeletonAnimation_GetBoundsBox(SkeletonAnimation* a, float* minX, float* minY, float* maxX, float* maxY);
int32_t SkeletonAnimation_GetBoundsCount(SkeletonAnimation* a);
bool SkeletonAnimation_GetBoundsPolygon(SkeletonAnimation* a, int32_t index, std::string* name,
                                        int32_t* vertexCount, std::vector<float>* coordinates);

bool SkeletonAnimation_CollidePoint(SkeletonAnimation* a, const SkeletonPose& pose, float px, float py);
bool SkeletonAnimation_CollideLine(SkeletonAnimation* a, const SkeletonPose& pose, float x1, float y1,
                                   float x2, float y2);
// The diagonal first, then the four edges.
bool SkeletonAnimation_CollideRectangle(SkeletonAnimation* a, const SkeletonPose& pose, float x1, float y1,
                                        float x2, float y2);
// The ellipse inside the rectangle, tested at whole points of the boxes' intersection.
bool SkeletonAnimation_CollideEllipse(SkeletonAnimation* a, const SkeletonPose& pose, float x1, float y1,
                                      float x2, float y2);
// otherBox: the other's bounding box (left, top, right, bottom); otherPlace: its frame is unused, the
// rest is where the other sprite is drawn.
bool SkeletonAnimation_CollideSprite(SkeletonAnimation* a, const SkeletonPose& pose, const CSprite* other,
                                     const float otherBox[4], int32_t otherFrame,
                                     const SkeletonPose& otherPlace);
bool SkeletonAnimation_CollideSkeleton(SkeletonAnimation* a, const SkeletonPose& pose,
                                       SkeletonAnimation* other, const SkeletonPose& otherPose);

// The slots whose region, mesh or bounding polygon lies under (px, py), topmost first, as slot data
// indices. The instance's own state is used when it has one (animation and skin, when given, are
// set on it), else a temporary state with them.
void SkeletonSprite_FindSlotsAtPose(const SkeletonSpriteData* d, CInstance* instance, const char* animation,
                                    const char* skin, const SkeletonPose& pose, float px, float py,
                                    std::vector<int32_t>* slots);
// The slots under (x, y) for the instance at the image index: the sprite kinds' slot search
// (g_SpriteKindCalls).
void SkeletonSprite_FindSlotsAt(const CSprite* sprite, CInstance* instance, float imageIndex, float x,
                                float y, std::vector<int32_t>* slots);
