// What the game data's own files share: the tables of the loading files freed with the image.
#pragma once

// Frees the taken image, the header, the options, the languages, the texture slots and the lists
// kept by the chunk pass.
void GameData_FreeLoaded();
