#include "Files/Run/Run_Commands.h"

#include "Files/Base/Console.h"
#include "Files/Room/Room_Table.h"
#include "Files/Run/Run_State.h"

void Command_RoomGoto(int32_t room, int32_t) {
    if (PendingRoom == ROOM_PENDING_GAME_END || PendingRoom == ROOM_PENDING_FATAL_END) {
        g_MainConsole->Output("Unable to change room when exiting the game\n");
        return;
    }
    if (!Room_Exists(room)) {
        g_MainConsole->Output("Unexisting room number: %d\n", room);
        PendingRoom = ROOM_PENDING_FATAL_END;
        return;
    }
    PendingRoom = room;
}
