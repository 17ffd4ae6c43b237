#include "Files/Sequence/Sequence_Main.h"

int32_t g_EventDataMap = -1;

void Sequence_RunRoomEvent(CRoom* /*room*/, int32_t /*type*/, int32_t /*subtype*/) {}
