// The physics builtins: rooms' physics worlds, fixture templates, binding them to instances' bodies,
// and the forces, impulses, mass and material of self's body. Lengths and positions in room units,
// converted with the current room's world scale. Main thread only.
#pragma once

// Registers the family's builtins in their fixed order (a builtin's index is its place).
void Function_Physics_Register();
