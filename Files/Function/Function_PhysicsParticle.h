// The physics builtins for liquid particles, registered by Function_Physics_Register at their places
// in the family's order.
#pragma once

namespace function_physics_particle {

// Adds the particle builtins (creation to the global settings) to the builtin table.
void Register();

} // namespace function_physics_particle
