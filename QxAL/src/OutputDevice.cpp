// The device record, the output configuration and speaker layout, the configuration lookups, the
// device choice, and the time keeping and switch flags that every output device shares.
#include "QxAL/src/OutputDevice.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "QxAL/src/Mixer.h"
#include "QxAL/src/QxOpenAL/QxOpenAL.h"

namespace {

constexpr float kHalfPi = 1.5707964f;
constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;
constexpr size_t kLayoutLimit = 255;

// The switch-handled flag goes false on the sound server's thread and back on the game thread's
// tick; the initial-device flag is written on the former and read by device construction on the
// latter. Both are atomic for that reason.
std::atomic<bool> g_switchHandled{true};
std::atomic<bool> g_initialDevice{true};
// Touched only by the thread that renders (one device at a time).
std::atomic<int64_t> g_resyncTimeBase{0};
// The part of a frame that WaitForElapsedFrames could not return as a whole frame, added to its
// next reading so that rounding does not build up into drift.
double g_frameCarry = 0.0;

struct SpeakerKey {
    const char* shortName;
    const char* longName;
    int32_t channel;
};
// A layout text may use either spelling, in lower case exactly as written here.
// Speaker_LowFrequency has no key, so a layout cannot place it.
constexpr SpeakerKey kSpeakerKeys[] = {
    {"fl", "front-left", Speaker_FrontLeft},     {"fr", "front-right", Speaker_FrontRight},
    {"fc", "front-center", Speaker_FrontCentre}, {"bl", "back-left", Speaker_BackLeft},
    {"br", "back-right", Speaker_BackRight},     {"bc", "back-center", Speaker_BackCentre},
    {"sl", "side-left", Speaker_SideLeft},       {"sr", "side-right", Speaker_SideRight},
};

int32_t SpeakerChannelForKey(const std::string& key) {
    for (const SpeakerKey& entry : kSpeakerKeys) {
        if (key == entry.shortName || key == entry.longName) return entry.channel;
    }
    return -1;
}

// One "key=value" item of a layout text.
void ApplyLayoutItem(const std::string& item, float* angles, int32_t* channels, int32_t count) {
    // "fl = -30" gives the key "fl" and the value "-30", because the blanks on both sides of the
    // sign are dropped. An item without a sign, or without a key before it, is passed over without
    // a log line.
    const size_t equals = item.find('=');
    if (equals == std::string::npos || equals == 0) return;
    std::string key = item.substr(0, equals);
    while (!key.empty() && std::isspace(static_cast<unsigned char>(key.back()))) key.pop_back();
    size_t valueStart = equals + 1;
    while (valueStart < item.size() && std::isspace(static_cast<unsigned char>(item[valueStart])))
        ++valueStart;
    const std::string value = item.substr(valueStart);

    const int32_t channel = SpeakerChannelForKey(key);
    if (channel < 0) {
        QxAL_Log(QxALLog_Warning, "Unknown speaker for %s: \"%s\"\n", "layout", key.c_str());
        return;
    }
    int32_t speaker = 0;
    while (speaker < count && channels[speaker] != channel) ++speaker;
    // The key is known but this layout has no such speaker, such as "bl" on a stereo device;
    // nothing changes.
    if (speaker == count) return;
    char* end = nullptr;
    errno = 0;
    const long degrees = std::strtol(value.c_str(), &end, 10);
    // A value without a number leaves the speaker where it is.
    if (end == value.c_str()) return;
    // strtol stops at the first character that is no digit, so "30deg" counts as 30. A number too
    // large for long comes back as the largest long and is refused here as well.
    if (degrees < -180 || degrees > 180) {
        QxAL_Log(QxALLog_Warning, "Invalid angle for speaker \"%s\": %ld\n", key.c_str(), degrees);
        return;
    }
    angles[speaker] = static_cast<float>(degrees) * kPi / 180.0f;
}

// The direction of panning step p, in radians: 0 ahead, +pi/2 right, -pi behind, -pi/2 left.
float StepAngle(int p) {
    // The steps run evenly along the sides of a square, not round a circle, so the angle comes
    // from an arc tangent. Step 64 gives atan(64/64), exactly 45 degrees, but step 32 gives
    // atan(32/96), about 18.4 degrees and not 22.5. Each branch keeps p below its upper bound, so
    // the denominator is at least 1.
    auto sector = [](int numerator, int denominator) {
        const float ratio = static_cast<float>(numerator) / static_cast<float>(denominator);
        return static_cast<float>(std::atan(static_cast<double>(ratio)));
    };
    if (p < 128) return sector(p, 128 - p);
    if (p < 256) return kHalfPi + sector(p - 128, 256 - p);
    if (p < 384) return -kPi + sector(p - 256, 384 - p);
    return -kHalfPi + sector(p - 384, 512 - p);
}

// Fills one direction's gains by sharing the sound between the two speakers on either side of it.
// The angles in a must be in ascending order, as ParseSpeakerLayout leaves them; channels that
// take no part stay at 0.
void FillPanningRow(ALCdevice_struct* device, int p, const float* a, const int32_t* channels, int32_t n) {
    float* row = device->PanningTable[p];
    std::fill(row, row + kSpeakerChannels, 0.0f);
    auto gain = [row](int32_t channel, float value) {
        if (channel >= 0 && channel < kSpeakerChannels) row[channel] = value;
    };
    if (device->ChannelCount == 1) {
        gain(channels[0], 1.0f);
        return;
    }
    const float theta = StepAngle(p);
    for (int32_t s = 1; s < n; ++s) {
        // The upper end is excluded, so two speakers at the same angle never match and the
        // division below cannot be by zero.
        if (a[s - 1] <= theta && theta < a[s]) {
            // alpha runs from 0 at the left speaker to pi/2 at the right one, and the squares of
            // cosine and sine add up to 1, which keeps the power constant. With speakers at -90
            // and 90 degrees, step 0 gives alpha pi/4 and about 0.707 on both; step 64 gives
            // 3pi/8, about 0.383 left and 0.924 right.
            const float alpha = kHalfPi * (theta - a[s - 1]) / (a[s] - a[s - 1]);
            gain(channels[s - 1], std::cos(alpha));
            gain(channels[s], std::sin(alpha));
            return;
        }
    }
    // The direction lies in the gap behind, between the last speaker and the first. A full turn is
    // added so that the gap is measured forwards: for step 256, -pi becomes pi, halfway between 90
    // and 270 degrees, and both speakers get about 0.707.
    const float wrapped = theta < a[0] ? theta + kTwoPi : theta;
    const float alpha = kHalfPi * (wrapped - a[n - 1]) / (a[0] + kTwoPi - a[n - 1]);
    gain(channels[n - 1], std::cos(alpha));
    gain(channels[0], std::sin(alpha));
}

} // namespace

ALCdevice_struct::ALCdevice_struct()
    : Format(QxOpenAL::AL_FORMAT_STEREO16), SpeakerOrder{}, PanningTable{},
      ResyncPending(!IsInitialDevice()) {}

void ALCdevice_struct::SetChannelOrder() {}

void OutputDevice_LatchFailure() {
    // BringUp reads this error after each step, which is how steps that return nothing report a
    // failure.
    QxOpenAL::LatchError(QxOpenAL::AL_INVALID_OPERATION);
}

void ALCdevice_struct::Resync(uint32_t frames) {
    if (!ResyncPending) return;
    const int64_t surplus = WaitForElapsedFrames(frames, Frequency);
    // Only the surplus is skipped, because the caller advances the sources by its own block after
    // mixing. If 5000 frames have passed and 800 are about to be mixed, the sources move on by
    // 4200 here.
    if (surplus > 0) AdvanceSources(this, static_cast<uint32_t>(std::min<int64_t>(surplus, UINT32_MAX)));
    ResyncPending = false;
}

void ParseSpeakerLayout(const char* layout, float* angles, int32_t* channels, int32_t count) {
    if (layout == nullptr || count < 1) return;
    const std::string text(layout, strnlen(layout, kLayoutLimit));
    if (text.empty()) return;
    size_t start = 0;
    while (start < text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        ApplyLayoutItem(text.substr(start, comma - start), angles, channels, count);
        start = comma;
        // Runs of commas and blanks count as one separator, so "fl=-30,, fr=30" holds two items.
        while (start < text.size() &&
               (text[start] == ',' || std::isspace(static_cast<unsigned char>(text[start]))))
            ++start;
    }
    // Angles and channels are swapped together so that each speaker keeps its own angle.
    // "fl=90,fr=-90" ends with -pi/2 for the front right speaker first and pi/2 for the front left
    // one second.
    for (int32_t i = 0; i < count; ++i) {
        int32_t smallest = i;
        for (int32_t j = i + 1; j < count; ++j) {
            if (angles[j] < angles[smallest]) smallest = j;
        }
        std::swap(angles[i], angles[smallest]);
        std::swap(channels[i], channels[smallest]);
    }
}

void ConfigureOutput(ALCdevice_struct* device) {
    device->ChannelCount = 2;
    std::fill(device->SpeakerOrder, device->SpeakerOrder + kSpeakerChannels, 0);
    device->SpeakerOrder[0] = Speaker_FrontLeft;
    device->SpeakerOrder[1] = Speaker_FrontRight;
    float angles[2] = {-kHalfPi, kHalfPi};
    // SpeakerOrder itself is handed over as the channel list, so the sort also sets the device's
    // speaker order. The table must be filled after this call, since it reads both the angles and
    // that order.
    ParseSpeakerLayout(ConfigLookupString("general", "layout", ""), angles, device->SpeakerOrder, 2);
    for (int p = 0; p < kPanningRows; ++p) FillPanningRow(device, p, angles, device->SpeakerOrder, 2);
    device->SetChannelOrder();
}

const char* ConfigLookupString(const char*, const char*, const char* defaultValue) {
    return defaultValue;
}
bool ConfigLookupBool(const char*, const char*, bool defaultValue) {
    return defaultValue;
}
int32_t ConfigLookupInt(const char*, const char*, int32_t defaultValue) {
    return defaultValue;
}
bool ConfigHasValue(const char*, const char*) {
    return false;
}
void ConfigLoad() {}

void SetResyncTimeBase(int64_t mixEnd, uint32_t frames, uint32_t rate) {
    // A block of 800 frames at 48000 Hz adds 0 seconds and leaves the base at mixEnd; 96000 frames
    // would add 2. A rate of 0 adds nothing and avoids the division.
    const int64_t seconds = rate > 0 ? int64_t(frames / rate) : 0;
    g_resyncTimeBase.store(mixEnd + seconds * 1000000000);
}

int64_t GetResyncTimeBase() {
    return g_resyncTimeBase.load();
}

// The rate must be above zero when frames are asked for, since otherwise the elapsed count never
// grows and the loop does not end. At 48000 Hz, 20 ms after the time base 960 frames have passed,
// so a request for 800 returns 160 at once; a request for 1200 sleeps until 25 ms have passed.
int64_t WaitForElapsedFrames(uint32_t frames, uint32_t rate) {
    double elapsed = 0.0;
    int64_t whole = 0;
    for (;;) {
        elapsed = double(QxAL_Now() - g_resyncTimeBase.load()) / 1e9 * double(rate) + g_frameCarry;
        // Held inside int64's range before it becomes an integer; a clock that ran backwards is 0.
        elapsed = std::clamp(elapsed, -9.0e18, 9.0e18);
        whole = static_cast<int64_t>(elapsed);
        if (whole - int64_t(frames) >= 0) break;
        QxALThread_Sleep(1);
    }
    g_frameCarry = elapsed - double(whole);
    return whole - int64_t(frames);
}

void RequestDeviceSwitch() {
    // Requests made before the next tick merge into one, since the flag can be cleared only once.
    g_switchHandled.exchange(false);
    g_initialDevice.store(false);
}

bool TakeDeviceSwitchRequest() {
    // The exchange reads and sets the flag in one step, so a request that arrives at the same
    // moment is either taken now or left for the next tick, not lost.
    return !g_switchHandled.exchange(true);
}

bool IsInitialDevice() {
    return g_initialDevice.load();
}

void ResetDeviceSwitching() {
    g_switchHandled.store(true);
    g_initialDevice.store(true);
    g_resyncTimeBase.store(0);
    g_frameCarry = 0.0;
}

namespace {

// Open, configure, prepare and start, reading the latch after each step; false at the first error.
bool BringUp(ALCdevice_struct* device) {
    // The check after Open also catches a failure latched by the constructor, as the PulseAudio
    // device does when it has no connection.
    auto ok = [] { return QxOpenAL::alGetError() == QxOpenAL::AL_NO_ERROR; };
    device->Open("null");
    if (!ok()) return false;
    ConfigureOutput(device);
    if (!ok()) return false;
    device->Prepare();
    if (!ok()) return false;
    // Start comes last because mixing may begin before it returns, and by then the format, the
    // speakers and the panning table must be in place.
    device->Start();
    return ok();
}

} // namespace

ALCdevice_struct* OpenOutputDevice() {
    ALCdevice_struct* device = new ALCdevice_pulseaudio;
    if (BringUp(device)) return device;
    // Deleting is enough here: this device's destructor stops and releases a stream that Start
    // left behind.
    delete device;
    QxAL_Log(
        QxALLog_Warning,
        "Warning: Could not initialise audio output device. Attempting to initialise fallback device.\n");
    device = new ALCdevice_openal;
    if (BringUp(device)) return device;
    // A device that failed part-way may hold a started thread or AL objects: Stop and Close end them.
    CloseOutputDevice(device);
    QxAL_Log(QxALLog_Warning,
             "Warning: Could not initialize audio output device. Falling back to dummy device.\n");
    QxAL_Log(QxALLog_Warning, "Note: No audio will be heard.\n");
    // The last choice is returned without reading the latch, so the caller gets a device whatever
    // happened before.
    device = new ALCdevice_null;
    device->Open("null");
    ConfigureOutput(device);
    device->Prepare();
    device->Start();
    return device;
}

int CloseOutputDevice(ALCdevice_struct* device) {
    if (device == nullptr) return 1;
    // The render thread has to end before Close takes away the context it plays through.
    device->Stop();
    device->Close();
    delete device;
    return 1;
}
