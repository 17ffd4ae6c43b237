// The vertex-buffer builtins: scripts create vertex buffers, fill them a vertex at a time between
// vertex_begin and vertex_end, draw them (vertex_submit), freeze them into GPU buffers and copy bytes
// and vertices into them in bulk. Handles are vertex-buffer references holding the table index.
#pragma once

// Registers the 26 vertex-buffer builtins in their fixed order (a builtin's index is its place),
// with the validating writers and submits.
void Function_VertexBuffer_Register();

// With true binds the element writers, vertex_submit, vertex_submit_ext and vertex_freeze to the
// forms that check every call and find each element in the format; with false to the lean forms,
// which append in call order and keep only the checks that hold every write inside the buffer.
void VertexBuffer_SelectFunctionSet(bool validating);
