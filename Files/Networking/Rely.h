// Reliable UDP's per-step work (acknowledgements and resends). Not yet built: no socket has reliable
// state, so the step has nothing to do.
#pragma once

void Rely_Update();
