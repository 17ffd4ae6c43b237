/*
 * Switches the two globals that choose a room, CurrentRoom and g_LayerTargetRoom. Each Use method
 * first goes through UseNoRoom, which frees the previous live copy, so at most one of the globals
 * names a room afterwards.
 */
#include "support/LayerRoomTargets.h"

#include "Files/Room/Room.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_LayerOps.h"
#include "Files/Room/Room_Main.h"

void LayerRoomTargets::SaveRoomTargets() {
    m_savedTarget = g_LayerTargetRoom;
    m_savedCurrent = CurrentRoom;
    g_LayerTargetRoom = -1;
    CurrentRoom = nullptr;
}

void LayerRoomTargets::RestoreRoomTargets() {
    // Comes before the two assignments, since it overwrites both globals.
    UseNoRoom();
    g_LayerTargetRoom = m_savedTarget;
    CurrentRoom = m_savedCurrent;
}

CRoom* LayerRoomTargets::Asset() {
    return g_Rooms.slots[0];
}

CRoom* LayerRoomTargets::UseLiveRoom() {
    UseNoRoom();
    m_live = new CRoom();
    m_live->CopyLayers(Asset());
    CurrentRoom = m_live;
    return m_live;
}

void LayerRoomTargets::UseAsset() {
    UseNoRoom();
    g_LayerTargetRoom = 0;
}

void LayerRoomTargets::UseNoRoom() {
    CurrentRoom = nullptr;
    g_LayerTargetRoom = -1;
    delete m_live;
    m_live = nullptr;
}
