// The vertex-format builtins: scripts describe the layout of their vertices element by element
// (vertex_format_begin, the adders, vertex_format_end) and get a format reference whose index is the
// format's id; vertex_format_get_info describes one as a struct.
#pragma once

// Registers the 12 vertex-format builtins in their fixed order (a builtin's index is its place).
void Function_VertexFormat_Register();
