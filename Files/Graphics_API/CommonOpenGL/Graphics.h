// Hooks of the graphics layer.
#pragma once

namespace Graphics {
// Called before a modal dialog is shown; nothing needs doing on this platform.
void BeforeModalDialog();
} // namespace Graphics
