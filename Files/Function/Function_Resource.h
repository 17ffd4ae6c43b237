// The Resource family of builtins: sprites, texture cache and groups, fonts, scripts, paths, timelines,
// objects, rooms, asset lookup, animation curves, sequence builders, effects and asset tags, in one
// table whose order fixes their indices. The builtins themselves live in their groups' modules.
#pragma once

// Registers the family's 192 builtins in their fixed order (a builtin's index is its place).
void Function_Resource_Register();
