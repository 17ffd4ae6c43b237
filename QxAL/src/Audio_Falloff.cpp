/*
 * Keeps two plain settings, a falloff model number and a listener mask, and turns the number into
 * a core distance model by table lookup.
 */
#include "QxAL/src/Audio_Falloff.h"

#include "QxAL/src/QxOpenAL/QxOpenAL.h"

namespace {

int32_t g_falloffModel = 0;
uint32_t g_globalListenerMask = 1;

constexpr int32_t kDistanceModels[] = {
    0,
    QxOpenAL::AL_INVERSE_DISTANCE,
    QxOpenAL::AL_INVERSE_DISTANCE_CLAMPED,
    QxOpenAL::AL_LINEAR_DISTANCE,
    QxOpenAL::AL_LINEAR_DISTANCE_CLAMPED,
    QxOpenAL::AL_EXPONENT_DISTANCE,
    QxOpenAL::AL_EXPONENT_DISTANCE_CLAMPED,
    QxOpenAL::INVERSE_DISTANCE_FADED,
    QxOpenAL::EXPONENT_DISTANCE_FADED,
};

} // namespace

void Audio_SetFalloffModel(int32_t model) {
    g_falloffModel = model;
}

int32_t Audio_GetFalloffModel() {
    return g_falloffModel;
}

int32_t Audio_GetDistanceModel() {
    // The bounds follow the nine entries of kDistanceModels and must change with them; the setter
    // stores any number, so this test keeps the lookup inside the array.
    if (g_falloffModel < 0 || g_falloffModel > 8) {
        QxAL_Log(QxALLog_Error, "Audio falloff is an unknown model\n");
        return -1;
    }
    return kDistanceModels[g_falloffModel];
}

void Audio_SetGlobalListenerMask(uint32_t mask) {
    g_globalListenerMask = mask;
}

uint32_t Audio_GetGlobalListenerMask() {
    return g_globalListenerMask;
}
