#include "Files/Run/Run_Game.h"

bool GameRunning = false;
