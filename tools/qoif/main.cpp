// qoifenc [--packed] in.png out.qoif: converts a PNG file to the runner's QOI-derived page format
// ("fioq", or "2zoq" packed with bzip2).
#include <cstdio>
#include <cstring>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Graphics_API/PNG_Main.h"
#include "Files/IO/LoadSave.h"
#include "Platform/MemoryManager.h"
#include "qoif/QoifEncoder.h"

// Returns 2 for a wrong argument count, 1 when reading, converting or writing fails, and 0 once
// the file is fully written.
int main(int argc, char** argv) {
    Console_InstallPlatformOutput();
    MemoryManager_Start();
    bool packed = argc > 1 && std::strcmp(argv[1], "--packed") == 0;
    int first = packed ? 2 : 1;
    if (argc - first != 2) {
        g_MainConsole->Output("usage: qoifenc [--packed] in.png out.qoif\n");
        return 2;
    }
    int32_t size = 0;
    uint8_t* png = LoadSave_ReadFile(argv[first], &size);
    if (png == nullptr) {
        g_MainConsole->Output("qoifenc: cannot read %s\n", argv[first]);
        return 1;
    }
    int32_t w = 0, h = 0;
    PngDecoder decoder;
    const uint8_t* rgba = DecodePNGWith(&decoder, png, static_cast<size_t>(size), &w, &h, false);
    std::vector<uint8_t> out;
    // The pixels are encoded before the decoder is released, and the result is a vector of its
    // own. A failed decode leaves it empty, just as sides out of range do, so one check below
    // covers both.
    if (rgba != nullptr) out = packed ? Qoif_EncodePacked(rgba, w, h) : Qoif_Encode(rgba, w, h);
    PngDecoder_Release(&decoder, true);
    MemoryManager::Free(png);
    if (out.empty()) {
        g_MainConsole->Output("qoifenc: %s is no PNG this format can hold\n", argv[first]);
        return 1;
    }
    // Opened only once there is something to write, so a failed conversion leaves an existing
    // output file untouched.
    FILE* file = std::fopen(argv[first + 1], "wb");
    bool written = file != nullptr && std::fwrite(out.data(), 1, out.size(), file) == out.size();
    // Buffered bytes may reach the disk only at fclose, so its failure counts as a failed write.
    if (file != nullptr && std::fclose(file) != 0) written = false;
    if (!written) g_MainConsole->Output("qoifenc: cannot write %s\n", argv[first + 1]);
    return written ? 0 : 1;
}
