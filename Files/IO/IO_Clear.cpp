/*
 * Drops keyboard and mouse input on both sides of the hand-over, the pending copy and this frame's
 * copy, because a key left down in the pending copy would be latched back in by the next
 * IO_Update.
 */
#include <cstring>

#include "Files/IO/IO_Input.h"
#include "Files/IO/IO_Main.h"
#include "Files/IO/IO_Mouse.h"

void IO_Clear() {
    IOPendingKeyboard* k = &g_IOPendingKeyboard;
    k->textLength = 0;
    k->text[0] = 0;
    k->lastKey = 0;
    k->currentKey = 0;
    k->lastChar = 0;
    memset(k->down, 0, sizeof k->down);
    memset(k->pressed, 0, sizeof k->pressed);
    memset(k->released, 0, sizeof k->released);

    IOPendingMouse* m = &g_IOPendingMouse;
    m->lastButton = 0;
    m->currentButton = 0;
    memset(m->down, 0, sizeof m->down);
    memset(m->pressed, 0, sizeof m->pressed);
    memset(m->released, 0, sizeof m->released);
    m->wheelUp = 0;
    m->wheelDown = 0;
    IO_ClearMouseDeviceButtons();
    IO_ClearCurrentInput();
}
