// Surfaces: textures the game draws into. Making, drawing to and reading surfaces come with the
// surface code; until then no surface exists and freeing them all has nothing to do.
// Main thread only.
#pragma once

// Frees every surface and empties the table (display reset, graphics shutdown).
void GR_Surface_FreeAll();
