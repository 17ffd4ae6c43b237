// Which game shader drawing uses. Switching is deferred like render states: the game asks for an
// asset (pending), and the switch itself (flush the batch, make the program current, give it the
// device's matrices and the lights) happens at once only when the pending asset differs from the
// active one. Null means the default programs. "A user shader is set" means g_PendingShader is not
// null. Everything that switches shaders for a while (the clear by drawing, the application surface,
// filters, fonts) saves g_PendingShader and puts it back through Shader_SetPending and
// Shader_ApplyPending, so the asset, its program and its uniforms never disagree. Main thread only.
#pragma once

#include <cstdint>

struct ShaderAsset;

// The asset whose program is in use (null: the default programs).
extern ShaderAsset* g_ActiveShader;
// The asset the game asked for last.
extern ShaderAsset* g_PendingShader;
// g_PendingShader differs from g_ActiveShader.
extern bool g_ShaderChangePending;

// Makes asset (or null) pending when it differs from the pending one; nothing reaches GL.
void Shader_SetPending(ShaderAsset* asset);
// -1 asks for the default programs. Any other index outside the table raises "Illegal shader
// handle" and changes nothing (false); an empty slot asks for the default programs. A change is
// applied at once; asking for the pending shader again does not flush the batch.
bool Shader_Set(int32_t index);
// Flushes the batch, then the pending asset becomes active: its program current (the default
// programs for null or a shader that did not build), the base-texture stage its sampler's stage (0
// for null), and for an asset its mv_Matrices get the device's five matrices and the lights go up.
void Shader_ApplyPending();
// Back to the default programs: flush, ask for null, apply when that is a change.
void Shader_Reset();
// The light table, the ambient colour word and the lighting switch to the active asset's uniforms
// (nothing without an active asset or for uniforms its program lacks).
void Shader_UploadLights();
// Binds a texture on a stage (0..7; any other stage binds nothing) after flushing the batch: value is
// a texture index or the address of a texture-page entry GR_Texture_FindPageEntry knows (its page).
// A texture that is loaded binds its page; anything else (-1, a free slot, a page not loaded, a value
// naming nothing) binds the white texture.
void Shader_SetTextureStage(int32_t stage, int64_t value);
// Forgets the active and pending assets without a GL call (the table is going away): the default
// programs are asked for again and the base-texture stage is 0.
void Shader_ForgetSelection();
// Gives the device's clear by drawing this selection (g_ShaderSelectCalls), so the game's shader
// comes back after the clear with its matrices and lights. Start-up.
void Shader_InstallSelectCalls();
