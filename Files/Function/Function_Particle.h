// The particle builtin family: particle types (part_type_), systems (part_system_), direct particle
// creation (part_particles_), emitters (part_emitter_), the structure queries (particle_get_info,
// particle_exists) and the ready-made effects (effect_).
//
// Handle arguments are read as references of their type (or plain numbers) and checked against their
// table: a wrong kind, an index out of range or an empty slot raises "%s argument %d invalid reference
// to (%s) - requested %d max is %d" (an emitter is bound by the emitter count of the system given
// first). A few arguments are lenient (no range check; the worker ignores what does not exist) or
// silent as well (no error for another handle type, undefined or a struct, which count as -1). Layer
// arguments go through Layer_FromArgument in the room layer operations act on. When an error returns
// (errors suppressed), the builtin checks again that what it found exists and otherwise does nothing,
// leaving a handle result at -1. Main thread only.
#pragma once

#include <cstdint>

constexpr int32_t kParticleBuiltinCount = 78;

// Registers the family's 78 builtins in their fixed order; the "colour" and "color" spellings of a
// name share one routine.
void Particle_Functions_Register();
