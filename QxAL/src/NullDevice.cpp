// The null output device: mixes in real time by the library's clock and throws the sound away.
#include <cmath>

#include "QxAL/src/Mixer.h"
#include "QxAL/src/OutputDevice.h"
#include "QxAL/src/QxOpenAL/QxOpenAL.h"

namespace {

void NullRender(void* argument) {
    auto* device = static_cast<ALCdevice_null*>(argument);
    // Without its scratch block the device still mixes (MixData then writes nothing), so that sources
    // keep time.
    device->AllocateScratch();
    int64_t blockStart = QxAL_Now();
    while (!device->stopping.load()) {
        if (device->MixDueBlocks(&blockStart) == 0) QxALThread_Sleep(1);
    }
}

} // namespace

ALCdevice_null::~ALCdevice_null() {
    Stop();
    QxAL_Free(scratch);
}

void ALCdevice_null::Start() {
    stopping.store(false);
    if (QxALThread_Start(&thread, NullRender, this) != 0) {
        QxAL_Log(QxALLog_Error, "Error: Could not start the audio render thread\n");
        QxALThread_Join(&thread);
    }
}

void ALCdevice_null::Stop() {
    stopping.store(true);
    QxALThread_Join(&thread);
}

bool ALCdevice_null::AllocateScratch() {
    if (scratch == nullptr) {
        const int format = int(Format);
        scratch = QxAL_Alloc(size_t(QxOpenAL::FormatBytes(format)) *
                             size_t(QxOpenAL::FormatChannels(format)) * size_t(UpdateSize));
    }
    return scratch != nullptr;
}

uint32_t ALCdevice_null::MixDueBlocks(int64_t* blockStart) {
    const uint32_t size = UpdateSize;
    const uint32_t rate = Frequency;
    if (size == 0 || rate == 0) return 0;
    const int64_t period = int64_t(double(size) / double(rate) * 1000000.0) * 1000;
    double due = std::trunc(double(rate) * (double(QxAL_Now() - *blockStart) / 1e9));
    uint32_t blocks = 0;
    while (due >= double(size) && !stopping.load()) {
        MixData(this, scratch, size, true);
        AdvanceSources(this, size);
        due -= double(size);
        *blockStart += period;
        ++blocks;
    }
    return blocks;
}
