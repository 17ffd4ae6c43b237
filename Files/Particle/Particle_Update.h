// One step of particle time: every emitter of a system ages its particles (letting them die and spawn
// others), moves them, updates their size, colour, alpha and subimage, and runs its delay, interval and
// stream. The frame's last step phase advances every system whose automatic update is on;
// part_system_update advances one on demand.
//
// Particles are never freed here: dead ones are compacted away by copying the live ones down, and the
// records above the count stay allocated for the next spawns. Main thread only.
#pragma once

#include <cstdint>

// Types that spawn each other on every step would make one ageing pass run for ever; a pass spawns at
// most this many particles into one emitter, and the spawns due past it are dropped.
constexpr int64_t kParticleSpawnBudget = 1000000;
// Printed once per game run when a pass reaches the budget.
constexpr const char* kParticleSpawnLimitMessage =
    "Particle spawn limit reached in one step - check particle types that spawn each other\n";

class CSequence;

// What the particles need of the frame and the sequences above them, installed by Run_InstallHooks:
// the microseconds between the starts of the last two frames (what delta_time reads), which timers
// counting seconds advance by (null: no time passes for them); the frame rate measured over the last
// second (what fps reads), which scales the ready-made effects (null: taken as 0, no scaling); and the
// length in frames of the sequence a sprite's frames come from, over which a stretched subimage runs
// (null: the sprite's frame count).
struct ParticleUpdateCalls {
    int64_t (*frameMicros)();
    int32_t (*measuredFps)();
    float (*sequenceLength)(const CSequence* sequence);
};
extern ParticleUpdateCalls g_ParticleUpdateCalls;

// Every system, in slot order, whose automatic_update is set (the slot count read again after each).
void ParticleSystem_UpdateAll();
// One step of one system; nothing when it does not exist. A step type equal to the particle's own type
// raises "Error: a particle cannot spawn another of the same type" through the error raiser; when that
// unwinds, the emitter is left compacted, holding only whole live particles.
void ParticleSystem_Update(int32_t index);
// A new game run may report the spawn limit again (runner start).
void ParticleUpdate_ResetRun();
