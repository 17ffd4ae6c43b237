// The shapes the engine can take, checked before it is asked: it ends the process on a polygon
// without area, points it would weld together or a chain with points too close. Metres.
#pragma once

#include <cstdint>
#include <vector>

#include "Files/Instance/Instance_Physics.h"

// An area the engine's centroid and mass computations accept.
bool PhysicsGeometry_AreaIsUsable(double area);
// The convex polygon's strict hull (duplicates within the engine's weld distance and collinear
// points dropped), moved by shift and cut into a fan of convex pieces of at most 8 points, each with
// usable area. Empty when the points make no such polygon.
std::vector<std::vector<PhysicsVec2>> PhysicsGeometry_ConvexPieces(const PhysicsVec2* points, int32_t count,
                                                                   PhysicsVec2 shift);
// A chain the engine accepts: 2 points or more (3 for a loop), neighbours (and, for a loop, the last
// and the first) farther apart than the engine's linear slop.
bool PhysicsGeometry_ChainIsUsable(const PhysicsVec2* points, int32_t count, bool loop);
// The polygon's area (any winding).
double PhysicsGeometry_Area(const std::vector<PhysicsVec2>& polygon);
