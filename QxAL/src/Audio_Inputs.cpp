// Recording inputs: open capture devices by handle over the qxalc entry points.
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "QxAL/src/Audio_Pcm.h"
#include "QxAL/src/CaptureDevice.h"
#include "QxAL/src/QxAL_Audio.h"

namespace {

constexpr uint32_t kInputRate = 16000;
// One frame is therefore 2 bytes. QxAL_InputGetAvailableBytes and QxAL_InputRead convert with that
// 2 written out, so another format must change them as well.
constexpr int kInputFormat = 0x1101; // mono, signed 16-bit
constexpr int kInputFrames = 32000;  // two seconds
constexpr const char* kInputNullParameter = "A given parameter was nullptr\n";
constexpr const char* kInputNoHandle = "Handle did not map to an active audio input\n";

// One opened device. The record stays in the map while the input is paused, with its device still
// open and active at 0; active is 1 while it captures.
struct AudioInput {
    int32_t handle = -1;
    std::string deviceName;
    uint8_t active = 0;
    ALCdevice_struct* captureDevice = nullptr;
};

struct InputState {
    std::unordered_map<int32_t, std::unique_ptr<AudioInput>> inputs;
    std::deque<int32_t> freeHandles;
    int32_t nextHandle = 0;
    // Handles rather than pointers, because a record may be removed between the pause and the
    // resume; QxAL_InputResume looks each one up again.
    std::vector<int32_t> paused;
    std::vector<std::string> deviceNames;
};
InputState g_inputs;

// The handle freed first is given out first, and the counter moves on when none is free. After 0,
// 1 and 2 were opened and 1 and then 0 were closed, the next three are 1, 0 and 3.
int32_t TakeHandle() {
    if (!g_inputs.freeHandles.empty()) {
        const int32_t handle = g_inputs.freeHandles.front();
        g_inputs.freeHandles.pop_front();
        return handle;
    }
    return g_inputs.nextHandle++;
}

AudioInput* FindInput(int32_t handle) {
    auto found = g_inputs.inputs.find(handle);
    return found != g_inputs.inputs.end() ? found->second.get() : nullptr;
}

// Closes the input's device and forgets the input; its handle is free again.
void RemoveInput(int32_t handle) {
    auto found = g_inputs.inputs.find(handle);
    if (found == g_inputs.inputs.end()) return;
    if (found->second->captureDevice != nullptr) qxalcCaptureCloseDevice(found->second->captureDevice);
    // Erasing destroys the record that holds the device pointer, so the device has to be closed
    // before this, and any AudioInput pointer to the record is invalid afterwards.
    g_inputs.inputs.erase(found);
    g_inputs.freeHandles.push_back(handle);
}

bool IndexInList(int32_t index) {
    return index >= 0 && static_cast<size_t>(index) < g_inputs.deviceNames.size();
}

} // namespace

int32_t Audio_RefreshInputDevices() {
    const char* list = qxalcGetString(nullptr, kQxALC_CaptureDeviceSpecifier);
    std::vector<std::string> names;
    // The list is a run of names, each ended by a zero, with an empty name as its end. For "A",
    // "BC" and the end, the steps are 2 and then 3 characters, and the loop stops on the last
    // zero. A null list gives no names.
    for (const char* name = list; name != nullptr && *name != '\0'; name += std::strlen(name) + 1)
        names.emplace_back(name);
    // Names handed out by QxAL_InputGetInfo stay valid while the list is the same.
    if (names != g_inputs.deviceNames) g_inputs.deviceNames.swap(names);
    return static_cast<int32_t>(g_inputs.deviceNames.size());
}

void Audio_CloseAllInputs() {
    for (auto& [handle, input] : g_inputs.inputs) {
        if (input->captureDevice != nullptr) qxalcCaptureCloseDevice(input->captureDevice);
    }
    // The devices must be closed before this, since the records hold the last pointers to them.
    // The reset also drops the paused list and the device names and starts the handles at 0 again,
    // so old handles and name pointers are no longer valid.
    g_inputs = InputState{};
}

QxALResult QxAL_InputGetCount(int32_t* count) {
    if (count == nullptr) return QxAL_SetError(QxAL_InvalidParameter, "%s", kInputNullParameter);
    *count = Audio_RefreshInputDevices();
    return QxAL_Success;
}

QxALResult QxAL_InputGetInfo(int32_t index, const char** name) {
    if (name == nullptr) return QxAL_SetError(QxAL_InvalidParameter, "%s", kInputNullParameter);
    // The index is judged against a fresh list, so it may stand for another device than before if
    // the devices changed. In that case the name pointers given out earlier end with the old list.
    Audio_RefreshInputDevices();
    if (!IndexInList(index))
        return QxAL_SetError(QxAL_InvalidIndex, "Index did not map to an existing audio input device\n");
    *name = g_inputs.deviceNames[static_cast<size_t>(index)].c_str();
    return QxAL_Success;
}

// Starts a device by its place in the list and writes the handle only on success. A device that is
// open but paused is found by name and restarted under its old handle; any other is opened first.
QxALResult QxAL_InputStart(int32_t index, int32_t* handle) {
    if (handle == nullptr) return QxAL_SetError(QxAL_InvalidParameter, "%s", kInputNullParameter);
    Audio_RefreshInputDevices();
    if (!IndexInList(index))
        return QxAL_SetError(QxAL_InvalidIndex, "Index does not map to an existing audio input device\n");
    const std::string& name = g_inputs.deviceNames[static_cast<size_t>(index)];
    AudioInput* input = nullptr;
    for (auto& [key, open] : g_inputs.inputs) {
        // Matching goes by name because the place of a device in the list can shift between
        // refreshes, while the open record keeps the name it was opened with.
        if (open->deviceName == name) input = open.get();
    }
    if (input == nullptr) {
        auto made = std::make_unique<AudioInput>();
        made->handle = TakeHandle();
        made->deviceName = name;
        made->captureDevice = qxalcCaptureOpenDevice(name.c_str(), kInputRate, kInputFormat, kInputFrames);
        if (made->captureDevice == nullptr)
            QxAL_Log(QxALLog_Error, "Error: Unable to open audio input device '%s'\n", name.c_str());
        // Taken before made is moved into the map, after which it could no longer be read through
        // it.
        const int32_t key = made->handle;
        // When the key already exists, try_emplace leaves its arguments unmoved, so made still
        // owns the new record in the branch below.
        auto [place, inserted] = g_inputs.inputs.try_emplace(key, std::move(made));
        if (!inserted) {
            // The handle is taken: the new device is let go rather than leaked.
            if (made->captureDevice != nullptr) qxalcCaptureCloseDevice(made->captureDevice);
        }
        input = place->second.get();
        if (input->captureDevice == nullptr) {
            // Also puts the handle back among the free ones. It destroys the record that input
            // points to, so nothing may use input after this.
            RemoveInput(key);
            return QxAL_SetError(QxAL_Failure, "Failed to open audio input device\n");
        }
    }
    // A record just made has active at 0 and passes, as does a paused one; a device that is
    // already capturing is refused and keeps running.
    if (input->active != 0)
        return QxAL_SetError(QxAL_InvalidOperation, "Audio input device is already active\n");
    if (input->captureDevice == nullptr) {
        QxAL_Log(QxALLog_Error, "Error: Unable to capture from audio input device '%s'\n",
                 input->deviceName.c_str());
        return QxAL_SetError(QxAL_Failure, "Failed to start audio input device\n");
    }
    qxalcCaptureStart(input->captureDevice);
    input->active = 1;
    *handle = input->handle;
    return QxAL_Success;
}

// Expects an input that is capturing: a paused one is refused and stays in the map with its device
// open.
QxALResult QxAL_InputStop(int32_t handle) {
    AudioInput* input = FindInput(handle);
    if (input == nullptr) return QxAL_SetError(QxAL_InvalidIndex, "%s", kInputNoHandle);
    if (input->active == 0) {
        QxAL_Log(QxALLog_Error, "Error: Audio input device '%s' is not currently capturing\n",
                 input->deviceName.c_str());
        return QxAL_SetError(QxAL_Failure, "Failed to close audio input device\n");
    }
    qxalcCaptureStop(input->captureDevice);
    // Closes the stopped device and ends the handle, which a later start may give to another
    // device.
    RemoveInput(handle);
    return QxAL_Success;
}

// Stops the capturing devices without closing them, so their handles stay valid. A second pause in
// a row finds none active and adds nothing to the list.
QxALResult QxAL_InputPause() {
    for (auto& [handle, input] : g_inputs.inputs) {
        if (input->active == 0) continue;
        qxalcCaptureStop(input->captureDevice);
        input->active = 0;
        g_inputs.paused.push_back(handle);
    }
    return QxAL_Success;
}

QxALResult QxAL_InputResume() {
    for (int32_t handle : g_inputs.paused) {
        AudioInput* input = FindInput(handle);
        // A paused input may have been restarted by QxAL_InputStart, and then even stopped and
        // removed, before this runs. It may also be listed twice after such a restart and another
        // pause; the second entry then finds it active and is passed over.
        if (input == nullptr || input->active != 0) continue;
        if (input->captureDevice == nullptr) {
            QxAL_Log(QxALLog_Error, "Error: Unable to capture from audio input device '%s'\n",
                     input->deviceName.c_str());
            continue;
        }
        qxalcCaptureStart(input->captureDevice);
        input->active = 1;
    }
    g_inputs.paused.clear();
    return QxAL_Success;
}

QxALResult QxAL_InputGetHandleCount(int32_t* count) {
    if (count == nullptr) return QxAL_SetError(QxAL_InvalidParameter, "%s", kInputNullParameter);
    *count = static_cast<int32_t>(g_inputs.inputs.size());
    return QxAL_Success;
}

// A paused input is answered like an unknown handle. At 2 bytes a frame, 160 waiting frames are
// 320 bytes, or 10 ms at the rate of 16000.
QxALResult QxAL_InputGetAvailableBytes(int32_t handle, int32_t* bytes) {
    if (bytes == nullptr) return QxAL_SetError(QxAL_InvalidParameter, "%s", kInputNullParameter);
    const AudioInput* input = FindInput(handle);
    if (input == nullptr || input->active == 0) return QxAL_SetError(QxAL_InvalidIndex, "%s", kInputNoHandle);
    int frames = 0;
    qxalcGetIntegerv(input->captureDevice, kQxALC_CaptureSamples, 1, &frames);
    *bytes = frames * 2;
    return QxAL_Success;
}

QxALResult QxAL_InputRead(int32_t handle, void* destination, int32_t bytes) {
    if (destination == nullptr) return QxAL_SetError(QxAL_InvalidParameter, "%s", kInputNullParameter);
    if (bytes < 0)
        return QxAL_SetError(QxAL_InvalidValue, "Requested audio input data size cannot be less than 0\n");
    // The size is halved into samples below, and an odd one would lose its last byte there. 320
    // bytes ask for 160 samples; 0 passes and asks for none.
    if (bytes % 2 != 0)
        return QxAL_SetError(QxAL_InvalidValue, "Requested audio input data size must be a multiple of 2\n");
    const AudioInput* input = FindInput(handle);
    if (input == nullptr || input->active == 0) return QxAL_SetError(QxAL_InvalidIndex, "%s", kInputNoHandle);
    qxalcCaptureSamples(input->captureDevice, destination, static_cast<uint32_t>(bytes / 2));
    return QxAL_Success;
}
