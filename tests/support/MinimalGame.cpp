/*
 * Builds a minimal game file in memory and installs it as the game to load.
 */
#include "support/MinimalGame.h"

#include "Files/Option/CommandLineOptions.h"
#include "support/TempDir.h"

#include <cstdint>
#include <cstring>
#include <vector>

std::string MinimalGameData(int32_t width, int32_t height) {
    std::vector<uint32_t> header(44, 0);
    // Puts 17 in the second-lowest byte: 17 << 8 is 4352.
    header[0] = 17u << 8;
    header[15] = uint32_t(width);
    header[16] = uint32_t(height);
    const float fps = 60.0f;
    memcpy(&header[43], &fps, 4);
    std::string file = "FORM";
    // 44 words make a 176-byte chunk; the form adds the chunk's 8-byte tag and length, giving 184,
    // and the whole file is 192 bytes.
    const uint32_t chunk = uint32_t(header.size() * 4);
    const uint32_t form = 8 + chunk;
    file.append(reinterpret_cast<const char*>(&form), 4);
    file += "GEN8";
    file.append(reinterpret_cast<const char*>(&chunk), 4);
    file.append(reinterpret_cast<const char*>(header.data()), chunk);
    return file;
}

void InstallMinimalGame(const std::string& directory, int32_t width, int32_t height) {
    const std::string path = directory + "/game.unx";
    WriteWholeFile(path, MinimalGameData(width, height));
    Options_SetPath(&g_pGameFileName, path.c_str());
}
