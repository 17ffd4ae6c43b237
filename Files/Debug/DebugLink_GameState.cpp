/*
 * Builds one game state message by having the section writers append to the same buffer in a fixed
 * order, with flags choosing the optional sections. Writing consumes the captured output and the
 * pending message, so the next message starts without them.
 */
#include "Files/Debug/DebugLink_GameState.h"

#include "Files/Code/VM_Debug.h"
#include "Files/Debug/DebugLink_Sections.h"
#include "Files/Value/Error.h"
#include "Files/Debug/Debug_Structures.h"

void VMDebug_WriteGameState(IBuffer* buffer, uint32_t flags) {
    ErrorsSuppressedScope quiet;
    VMDebug_WriteExecution(buffer, flags);
    VMDebug_WriteGlobalVariables(buffer, (flags & VMDEBUG_GLOBALS) != 0);
    Debug_WriteOutputText(buffer);
    VMDebug_WriteDsPoolSizes(buffer);
    VMDebug_WriteInstanceList(buffer, (flags & VMDEBUG_INSTANCE_LIST) != 0);
    VMDebug_WriteDrawState(buffer, (flags & VMDEBUG_DRAW_STATE) != 0);
    Debug_WriteTextureList(buffer, (flags & VMDEBUG_TEXTURES) != 0);
    Debug_WritePendingMessage(buffer);
}
