// The frame: one call of Run_Frame runs a queued game load, the input update, the step (every
// per-frame phase of game logic in a fixed order, each followed by the deferred removals), the draw
// and one collection. The order is what games observe: which events see which positions, when
// destroyed instances disappear and when a room change cuts a frame short.
//
// A rollback session replaces the whole frame with its own hook and drives the same phases through
// the entry points below. Main thread only, inside frame pacing's buffer-mutex section.
#pragma once

#include <cstdint>

#include "Files/Instance/Instance.h"

// The boundary and view passes also pass over instances on UI layers.
constexpr uint32_t EVENT_PASS_BOUNDARY_SKIP_MASK = INSTANCE_INACTIVE_MASK | INSTANCE_FLAG_UI_LAYER;

// Microseconds between the starts of the last two frames (delta_time lives in g_GameState.deltaTime).
// Frames that reached the end of the draw since the game was prepared.
extern int32_t g_DrawnFrameCount;
// When the current frame started, on the runner clock; Run_Start sets it, each frame moves it on.
extern int64_t g_FrameTimeBase;

// What the frame calls in its neighbours, in the order it calls them. Each entry starts as the
// runtime's own routine (the input update, the pause event, the animation step, the step, time-line,
// alarm and boundary passes, the network poll, the keyboard and mouse events, the motion phase, the
// asynchronous results, the current room's layer advance, the live-wallpaper link, activation and object
// changes and removal of destroyed instances, the collector); an entry that is null names a part of the
// runner this build does not have yet (render states, layer sequences, sequences, particles, layer sorting,
// audio), and the frame goes on without it. Tests replace entries with recorders.
struct FrameCalls {
    void (*forceApplyRenderStates)(); // every render and sampler state sent to the device again
    void (*applyQueuedLoad)();        // a game load queued in the last frame
    void (*ioUpdate)();               // input gathered since the last frame becomes what scripts read
    void (*updatePauseEvent)();       // the pause event of the operating system
    void (*advanceAnimation)(CInstance* instance);
    void (*updateLayers)();                                     // layer scrolling, sprites, sequences
    void (*sequenceRoomEvent)(int32_t type, int32_t subtype);   // the room's sequences get the event
    void (*stepPass)(int32_t subtype);                          // Begin Step, Step, End Step
    void (*networkPoll)();                                      // socket events
    void (*timelinePass)();                                     // instances' time lines
    void (*timeSourceTick)();                                   // time sources and call-laters
    void (*alarmPass)();                                        // alarms 0 to 11
    void (*keyboardEvents)();                                   // keyboard events
    void (*timelineStepHook)();                                 // the time lines' own step hook
    void (*mouseEvents)();                                      // mouse events
    void (*effectsStep)();                                      // the room's effects step
    void (*sequenceUpdateRoom)();                               // the room's sequences advance
    void (*dispatchSpriteMessages)();                           // broadcast messages of sprites
    void (*clearSpriteMessages)();                              //
    bool (*moveInstances)(bool anyInstanceOnPath);              // true: a physics world moved the room
    void (*boundaryPass)();                                     // outside room, boundary, views
    void (*httpCompleted)();                                    // finished requests' events
    void (*collisionEvents)();                                  // collision events
    void (*particlesUpdate)();                                  // particle systems
    void (*wallpaperNetwork)();                                 // with -wallpaper only
    void (*updateActiveLists)();                                // activation changes take effect
    void (*linkToObject)(CInstance* instance);                  // an object change takes effect
    void (*updateInstanceDepth)(CInstance* instance);           // a depth change takes effect
    void (*recreateParticleLayer)(int32_t particleSystem);      // a particle layer change
    void (*audioSubTick)();                                     //
    void (*textureLoadUpdate)();                                // textures loading in the background
    void (*removeDestroyedInstances)();                         // destroyed instances leave the room
    void (*roomDraw)();                                         // the room's draw
    void (*collect)(int32_t generations);                       // the per-frame collection
};
extern FrameCalls g_FrameCalls;
// Puts every entry back to the runtime's routine.
void Frame_ResetCalls();

// One frame. With a frame hook installed, only the hook runs (with its context). Otherwise: the frame
// time (delta_time), render states, a queued game load, input and the pause event, the step, the draw,
// and the collection unless a room change is pending. A script exception travels on to frame pacing.
// The phases are marked for the debug overlay's timing graph: an empty "Garbage Collector" record at
// the start, "IO&Quon" over input, "Update" over the step, "Draw" over the draw and "Garbage
// Collector" over the collection.
void Run_Frame();
// Previous positions and animation over the whole active list, the layers, then the 15 phases; each
// phase but the last (particles) is followed by a removal pass, after which a pending room change
// ends the step at once.
void Run_StepFrame();
// Nothing while a room change is pending. Otherwise destroyed instances leave the room, the room
// draws (when draw events are on, followed by a removal pass), a removal pass, and the drawn-frame
// count grows.
void Run_DrawFrame();
// The deferred list work (Instance_Lists.h), in order: activation changes (only when any are queued),
// object changes (each instance's flag 0x40000 cleared), depth changes, particle layer changes, each
// entry through this table, then the audio sub-tick. Destroyed instances are not removed here.
void Run_ProcessPendingRemovals();

// The rollback session's hook: while installed, Run_Frame calls it instead of running a frame.
typedef void (*FrameHook)(void* context);
// Installs the hook with its context (null removes it).
void Run_SetFrameHook(FrameHook hook, void* context = nullptr);
void* Run_GetFrameHookContext();
// Runs the installed hook with its context in place of a frame: true, or false (nothing run) when no
// hook is installed. Run_Frame and every other driver of frames (the headless harness) go through here,
// so a rollback game's frames are the hook's wherever they run.
bool Run_RunFrameHook();
// The frame's parts as separate entry points for the hook, each doing what its counterpart in
// Run_Frame does: frame time and render states; input and the pause event; the step; the draw; the
// collection (only with no room change pending); the room change (true: the game is to end).
void Run_FramePrologue();
void Rollback_UpdateInputAndPause();
void Run_FramePhaseStep();
void Run_DrawFrameHook();
void Run_FrameEpilogue();
bool Run_ProcessRoomChangeHook();
// The rollback session's frame numbers and whether it is active, stored here for the rollback glue
// and the instance code.
void Run_SetRollbackFrame(int64_t frame);
int64_t Run_GetRollbackFrame();
void Run_SetSyncedFrame(int64_t frame);
int64_t Run_GetSyncedFrame();
void Run_SetRollbackActive(bool active);
bool Run_IsRollbackActive();
