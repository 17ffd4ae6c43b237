// The linear and potential planners: an instance steps towards a goal point without a grid, straight
// on (stopping at an obstacle) or turning aside within a limit when the way is blocked. Each takes one
// step, moving the instance, or writes a whole route into a path and puts the instance back.
//
// Obstacles: with object -3 and checkAll, any instance (Command_PlaceEmpty); with -3 alone, solid
// instances (Command_PlaceFree); with any other object, the instances of that object
// (Command_PlaceMeeting). A point or goal that is NaN or infinite is never free, so nothing of it
// reaches the collision tests; a goal or position that is not finite answers false. Main thread only.
#pragma once

#include <cstdint>

class CInstance;
class CPath;

// The process-wide settings of the potential planner (a game restart keeps them).
struct PotentialSettings {
    float maxRotation = 30.0f;  // degrees the instance may turn in one step
    float rotationStep = 10.0f; // degrees between tried directions
    float lookAhead = 3.0f;     // steps ahead that must be free
    bool rotateOnSpot = true;   // turn by maxRotation when nothing works
};

// One step of at most stepSize straight towards the goal, unless the point reached is not free. True
// when the instance stands on the goal or the goal was within the step (moved or not).
bool MP_LinearStep(CInstance* instance, int32_t object, bool checkAll, float xGoal, float yGoal,
                   float stepSize);
// The linear steps from where the instance stands into path (straight, open, speed 100), then the
// instance back with its direction. False, the path untouched, without a path or with a step size not
// above 0; false, the path holding the way so far, when a step does not move.
bool MP_LinearPath(CInstance* instance, CPath* path, int32_t object, bool checkAll, float xGoal, float yGoal,
                   float stepSize);
// One step towards the goal, trying directions turned by growing angles to either side within the
// maximum rotation, each needing the look-ahead point and the step point free. True when on the goal
// or when the goal was within the step (moved onto it when free); false otherwise.
bool MP_PotentialStep(CInstance* instance, int32_t object, bool checkAll, float xGoal, float yGoal,
                      float stepSize);
// The potential steps into path until the goal is reached; false once the route is longer than factor
// times the straight distance or after 101 steps in a row that do not lengthen it. The instance is
// put back either way. False, the path untouched, without a path, with a step size not above 0 or a
// factor below 1.
bool MP_PotentialPath(CInstance* instance, CPath* path, int32_t object, bool checkAll, float xGoal,
                      float yGoal, float stepSize, float factor);
// Stores the three numbers, each raised to at least 1 (a NaN becomes 1), and the flag.
void MP_PotentialSettings(bool rotateOnSpot, float maxRotation, float rotationStep, float lookAhead);
const PotentialSettings& MP_GetPotentialSettings();
