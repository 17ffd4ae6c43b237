// Tables with fixed content that several modules share: the anchor names of UI layers, rooms and
// flex panels, the parameter descriptors of the audio effects and the audio bus, and the constants
// of the rollback glue. All of it is constant data, ready before any code runs.
#pragma once

#include <cfloat>
#include <cstdint>

// Anchor name -> value, 0 to 9 in table order.
struct AnchorName {
    const char* name;
    int32_t value;
};
inline constexpr AnchorName kAnchorNames[] = {
    {"TopLeft", 0},     {"TopCentre", 1},  {"TopRight", 2},     {"MiddleLeft", 3},  {"MiddleCentre", 4},
    {"MiddleRight", 5}, {"BottomLeft", 6}, {"BottomCentre", 7}, {"BottomRight", 8}, {"Custom", 9},
};
constexpr int32_t kAnchorNameCount = int32_t(sizeof kAnchorNames / sizeof kAnchorNames[0]);

// One parameter of an audio effect or of the audio bus. Setting a parameter clamps the value to
// [minimum, maximum] and floors it when the parameter is an integer one.
struct AudioParamDescriptor {
    const char* name;
    double minimum;
    double maximum;
    double defaultValue;
    bool isInteger;
};
struct AudioParamTable {
    const AudioParamDescriptor* params; // params[0] is always "bypass"
    int32_t count;
};

// Largest finite double: the maximum of the parameters without an upper bound.
constexpr double kAudioParamMax = DBL_MAX;

enum AudioEffectType : int32_t {
    AudioEffect_Bitcrusher,
    AudioEffect_Delay,
    AudioEffect_Gain,
    AudioEffect_HPF2,
    AudioEffect_LPF2,
    AudioEffect_Reverb1,
    AudioEffect_Tremolo,
    AudioEffect_PeakEQ,
    AudioEffect_HiShelf,
    AudioEffect_LoShelf,
    AudioEffect_EQ, // a container of band effects: only "bypass"
    AudioEffect_Compressor,
    AudioEffect_Count,
};

// The descriptors of an effect type; an empty table (count 0) for a value outside the enumeration.
const AudioParamTable& AudioEffect_GetParamTable(int32_t type);
// The descriptors of the audio bus.
const AudioParamTable& AudioBus_GetParamTable();

// Bits needed to write n in binary (0 for 0).
constexpr int32_t BitLength(uint32_t n) {
    int32_t bits = 0;
    for (; n != 0; n >>= 1) ++bits;
    return bits;
}
// The widths of the three classes of packed rollback input values that need more than one bit:
// values up to 500, 250 and 16,000.
inline constexpr int32_t kRollbackInputBitWidths[3] = {BitLength(500), BitLength(250), BitLength(16000)};

// Names of the rollback connection events.
inline constexpr const char* kRollbackConnectionEventNames[3] = {"INTERRUPTED", "RESUMED", "DISCONNECTED"};

// The multiplayer service's hosts: {API, front end} for the test, staging and production services,
// then the default pair (production's). They are placeholders under ".invalid", which resolves
// nowhere, until the service's real addresses are configured.
struct MultiplayerServiceHostPair {
    const char* api;
    const char* frontEnd;
};
enum MultiplayerService : int32_t {
    MultiplayerService_Test,
    MultiplayerService_Staging,
    MultiplayerService_Production,
    MultiplayerService_Default,
    MultiplayerService_Count,
};
inline constexpr MultiplayerServiceHostPair kMultiplayerServiceHosts[MultiplayerService_Count] = {
    {"api.test.multiplayer.invalid", "play.test.multiplayer.invalid"},
    {"api.staging.multiplayer.invalid", "play.staging.multiplayer.invalid"},
    {"api.multiplayer.invalid", "play.multiplayer.invalid"},
    {"api.multiplayer.invalid", "play.multiplayer.invalid"},
};
