// The physics builtins for joints and contact tests, registered by Function_Physics_Register at
// their places in the family's order.
#pragma once

#include <cstdint>

#include "Files/Value/RValue.h"

// Declares the script-callable functions for joints and overlap tests, all with the same signature
// so they can be registered alike. The creation functions take two instances as their first
// arguments and answer the new joint's number, or -1 when an instance, a body or the world is
// missing. The motor, value and delete functions take a joint's number as their first argument.
class CInstance;

namespace function_physics_joint {

// Arguments x, y, angle in degrees and target; answers 1 or 0.
void F_TestOverlap(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_JointDistanceCreate(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_JointRopeCreate(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_JointRevoluteCreate(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_JointPrismaticCreate(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_JointPulleyCreate(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_JointWheelCreate(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// Its third and fourth arguments are numbers of existing joints.
void F_JointGearCreate(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_JointWeldCreate(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_JointFrictionCreate(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_JointEnableMotor(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_JointGetValue(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_JointSetValue(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_JointDelete(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);

} // namespace function_physics_joint
