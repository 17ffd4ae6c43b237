#include <cstring>

#include "Files/IO/IO_Main.h"

void IO_Clear() {
    IOPendingMouse* m = &g_IOPendingMouse;
    m->lastButton = 0;
    m->currentButton = 0;
    memset(m->down, 0, sizeof m->down);
    memset(m->pressed, 0, sizeof m->pressed);
    memset(m->released, 0, sizeof m->released);
    m->wheelUp = 0;
    m->wheelDown = 0;
}
