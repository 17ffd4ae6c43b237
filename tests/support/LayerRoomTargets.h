// Which room the layer builtins act on, for fixtures that loaded a game with one room asset and run no
// room: a live copy of asset 0 as the current room, the asset itself as the target room while no room
// runs, or no room at all.
#pragma once

#include <cstdint>

class CRoom;

class LayerRoomTargets {
protected:
    // Before a test: no room (the choice the test found is kept for RestoreRoomTargets).
    void SaveRoomTargets();
    // After a test, before the game data goes: the live copy freed and the kept choice back.
    void RestoreRoomTargets();

    static CRoom* Asset();
    // The asset's live copy as the current room (the previous copy freed).
    CRoom* UseLiveRoom();
    void UseAsset();
    void UseNoRoom();

    CRoom* m_live = nullptr;

private:
    int32_t m_savedTarget = -1;
    CRoom* m_savedCurrent = nullptr;
};
