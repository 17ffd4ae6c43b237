// A game image for tests of the code entries: assembled with qxgame and handed to the game data
// tables (strings, code records, debug tables) the way the loader hands them over, without binding
// references. The images live as long as the object; destroying it forgets the tables.
//
// AssembledGameData: a whole game data file assembled from qxgame source, for tests that load or run
// games the way the runner does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TestGameImage {
public:
    TestGameImage() = default;
    ~TestGameImage();
    TestGameImage(const TestGameImage&) = delete;
    TestGameImage& operator=(const TestGameImage&) = delete;

    // Assembles source and loads it; false with the assembler's or the tables' message.
    bool Load(const std::string& source, std::string* error);
    // Data offset of the first chunk with that tag, 0 when none.
    uint32_t Chunk(const char* tag) const;

    std::vector<uint8_t> game;
    std::vector<uint8_t> debug;
};

// Data offset of the first chunk with that tag in a game data file, 0 when none.
uint32_t GameImageChunk(const std::vector<uint8_t>& image, const char* tag);

// The game data file assembled from source; the test fails (and the text is empty) when it does not
// assemble.
std::string AssembledGameData(const std::string& source);

// The bytecode of the named code entry of a game assembled from source (the test fails, and the bytes
// are empty, when it does not assemble or has no such code): what a debugger compiles a watch into.
std::vector<uint8_t> AssembledBytecode(const std::string& source, const std::string& code);
