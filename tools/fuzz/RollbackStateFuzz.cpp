// libFuzzer target over the rollback state reader in its checked mode (RollbackStateFuzzInput.h). A
// corpus folder that starts empty is seeded with the frame the target's two instances write.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

#include "fuzz/FuzzEntry.h"
#include "fuzz/FuzzStart.h"
#include "fuzz/RollbackStateFuzzInput.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    Fuzz_StartSilent();
    RollbackStateFuzz_Prepare();
    for (int i = 1; i < *argc; ++i) {
        const std::filesystem::path folder((*argv)[i]);
        std::error_code error;
        if ((*argv)[i][0] == '-' || !std::filesystem::is_directory(folder, error)) continue;
        if (!std::filesystem::is_empty(folder, error)) continue;
        const std::vector<uint8_t> seed = RollbackStateFuzz_Seed();
        std::ofstream(folder / "seed.state", std::ios::binary)
            .write(reinterpret_cast<const char*>(seed.data()), std::streamsize(seed.size()));
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    RollbackStateFuzz_OneInput(data, size);
    return 0;
}
