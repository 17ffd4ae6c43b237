// The context's listener and the 3D gain computation: distance models, cone, doppler and panning
// over the device's speakers.
#include <algorithm>
#include <cmath>

#include "QxAL/src/OutputDevice.h"
#include "QxAL/src/QxOpenAL/ALinternal.h"

namespace QxOpenAL {

namespace {

// Stores the listener's state and turns a source's position, velocity and direction into one gain
// per output channel plus a pitch factor. CalcSourceGains moves the source into listener space,
// multiplies distance attenuation, cone factor and gains into one value, then spreads it over the
// speakers with the device's panning table. The helpers work on plain values and change neither
// source nor context. The listener setters write under the context lock, whereas CalcSourceGains
// takes no lock itself.
struct Vec3 {
    float x, y, z;
};

Vec3 Load(const float* v) {
    return {v[0], v[1], v[2]};
}
float Dot(const Vec3& a, const Vec3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
Vec3 Cross(const Vec3& a, const Vec3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
float Length(const Vec3& v) {
    return std::sqrt(Dot(v, v));
}
// Scaled to length 1; a vector of length 0 (or one whose length is not finite) stays as it is.
Vec3 Normalised(const Vec3& v) {
    float length = Length(v);
    if (!(length > 0.0f) || !std::isfinite(length)) return v;
    return {v.x / length, v.y / length, v.z / length};
}
bool Finite(const Vec3& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}
// In listener space: right, up and backwards.
Vec3 ToListener(const Vec3& r, const Vec3& u, const Vec3& a, const Vec3& v) {
    // Negating the forward part makes z grow behind the listener: a sound 5 units ahead gets z =
    // -5.
    return {Dot(r, v), Dot(u, v), -Dot(a, v)};
}

// The model is read from the source, not from the context. Models without a case here give 1, so
// distance has no effect.
float Attenuation(const ALsource* source, float dist) {
    const float ref = source->referenceDistance;
    const float max = source->maxDistance;
    const float r = source->rolloffFactor;
    auto clamp = [&] { return std::min(std::max(dist, ref), max); };
    auto inverse = [&](float d, float fallback) {
        if (ref > 0.0f) {
            // With ref 1, rolloff 1 and d 4 this is 1 * 3 + 1 = 4, a gain of 0.25. A denominator
            // of 0 or below takes the fallback instead.
            float den = r * (d - ref) + ref;
            if (den > 0.0f) return ref / den;
        }
        return fallback;
    };
    auto linear = [&](float d) {
        // With ref 1, max 11 and rolloff 1, d 6 gives 1 - 5 / 10 = 0.5. A rolloff above 1 can take
        // the result below 0; CalcSourceGains then raises it to the source's minGain.
        if (max != ref) return 1.0f - r * (d - ref) / (max - ref);
        return 1.0f;
    };
    auto exponent = [&](float d) {
        if (d > 0.0f && ref > 0.0f) return static_cast<float>(std::pow(double(d) / double(ref), -double(r)));
        return 1.0f;
    };
    auto fade = [&](float d) {
        // Falls from 1 at ref to 0 at max, which the plain curves need not reach. It divides by
        // max - ref, so both callers first require ref < max.
        return std::pow(double(max - d) / double(max - ref), double(d) / double(max));
    };
    switch (source->distanceModel) {
    case AL_INVERSE_DISTANCE:
        return inverse(dist, 1.0f);
    case AL_INVERSE_DISTANCE_CLAMPED:
        return ref <= max && ref > 0.0f ? inverse(clamp(), 1.0f) : 1.0f;
    case AL_LINEAR_DISTANCE:
        // Only the far end is limited here: a source nearer than ref can get a gain above 1.
        return linear(std::min(dist, max));
    case AL_LINEAR_DISTANCE_CLAMPED:
        return ref <= max ? linear(clamp()) : 1.0f;
    case AL_EXPONENT_DISTANCE:
        return exponent(dist);
    case AL_EXPONENT_DISTANCE_CLAMPED:
        return ref <= max ? exponent(clamp()) : 1.0f;
    case INVERSE_DISTANCE_FADED:
        if (ref < max && ref > 0.0f) {
            float d = clamp();
            float den = r * (d - ref) + ref;
            if (den > 0.0f) return static_cast<float>(double(ref / den) * fade(d));
        }
        return 1.0f;
    case EXPONENT_DISTANCE_FADED:
        if (ref < max && ref > 0.0f) {
            float d = clamp();
            return static_cast<float>(std::pow(double(d) / double(ref), -double(r)) * fade(d));
        }
        return 1.0f;
    default:
        return 1.0f;
    }
}

// Compares the angle between the source's direction d and the unit vector q towards the listener
// with the cone's limits. A zero direction counts as 90 degrees. Between the limits the gain is
// interpolated: inner 60, outer 120, outer gain 0.2 and angle 90 give -0.8 * 30 / 60 + 1 = 0.6.
float ConeFactor(const ALsource* source, const Vec3& d, const Vec3& q) {
    float angle = 90.0f;
    if (Length(d) > 0.0f) {
        // Rounding can carry the product of two unit vectors just past 1.
        float cosine = std::clamp(Dot(d, q), -1.0f, 1.0f);
        angle = std::acos(cosine) * 180.0f / 3.1415927f;
    }
    const float inner = source->coneInnerAngle;
    const float outer = source->coneOuterAngle;
    if (inner <= angle && angle <= outer) {
        // Equal limits would make the interpolation below divide 0 by 0.
        if (outer == inner) return 1.0f;
        return (source->coneOuterGain - 1.0f) * (angle - inner) / (outer - inner) + 1.0f;
    }
    if (angle > outer) return source->coneOuterGain;
    return 1.0f;
}

float DopplerFactor(const ALsource* source, const ALCcontext_struct* context, const Vec3& v, const Vec3& lv,
                    const Vec3& q) {
    const float ss = context->speedOfSound * context->dopplerVelocity;
    const float df = context->dopplerFactor * source->dopplerFactor;
    // Must come before the division by df below.
    if (df == 0.0f) return 1.0f;
    const float lim = ss / df;
    auto limit = [lim](float value) {
        // Stopping 1 short of the limit keeps the denominator from reaching 0: with ss 340 and df
        // 1, a source speed of 400 becomes 339.
        if (value >= lim) return lim - 1.0f;
        if (value <= -lim) return 1.0f - lim;
        return value;
    };
    // Both speeds are measured along q, from source to listener, so a positive vs is an
    // approaching source and raises the pitch: ss 340, df 1, vs 34 and vl 0 give 340 / 306, about
    // 1.11.
    const float vs = limit(Dot(v, q));
    const float vl = limit(Dot(lv, q));
    float factor = (ss - vl * df) / (ss - vs * df);
    // Velocities that are not finite leave the pitch alone rather than reach the step conversion.
    return std::isfinite(factor) ? factor : 1.0f;
}

// The panning row (0 ahead, 128 right, 256 behind, 384 left) and how directional the sound is.
void PanningDirection(const Vec3& p, float dist, float ref, int* row, float* t) {
    // Dividing by at least ref shortens the vector inside the reference distance, so a close sound
    // is less directional: ref 4 and a source 1 ahead give t = 0.25. Height is not passed on, so a
    // sound straight overhead gets t = 0.
    const float d = std::max(ref, dist);
    float px = p.x;
    float pz = p.z;
    if (d > 0.0f) {
        px /= d;
        pz /= d;
    }
    if (!std::isfinite(px) || !std::isfinite(pz)) px = pz = 0.0f;
    const float ax = std::fabs(px);
    const float az = std::fabs(pz);
    int k = 0;
    // Position within a quarter turn, rounded to a row: px 0.6 and pz -0.8 give 76.8 / 1.4 + 0.5,
    // cut to 55. The next steps mirror it for behind and for left.
    if (ax + az != 0.0f) k = static_cast<int>(ax * 128.0f / (ax + az) + 0.5f);
    const int r1 = pz <= 0.0f ? k : 256 - k;
    *row = (px >= 0.0f ? r1 : 512 - r1) % kPanningRows;
    *t = std::min(std::sqrt(px * px + pz * pz), 1.0f);
}

} // namespace

void alListenerf(int parameter, float value) {
    ContextCall context;
    if (!context) return;
    if (parameter != AL_GAIN) {
        RecordError(context.get(), AL_INVALID_ENUM);
        return;
    }
    // Written as a negation so that NaN is refused too.
    if (!(value >= 0.0f)) {
        RecordError(context.get(), AL_INVALID_VALUE);
        return;
    }
    context->listenerGain = value;
}

void alListener3f(int parameter, float x, float y, float z) {
    const float values[3] = {x, y, z};
    ContextCall context;
    if (!context) return;
    // Orientation must be refused here: alListenerfv would read six floats from an array of three.
    if (parameter != AL_POSITION && parameter != AL_VELOCITY) {
        RecordError(context.get(), AL_INVALID_ENUM);
        return;
    }
    // This takes the context lock again while it is already held, so the lock has to be recursive.
    alListenerfv(parameter, values);
}

// The caller's array must hold as many floats as the parameter reads: three for position or
// velocity, one for gain, six for orientation (at, then up).
void alListenerfv(int parameter, const float* values) {
    ContextCall context;
    if (!context) return;
    if (parameter != AL_POSITION && parameter != AL_VELOCITY && parameter != AL_GAIN &&
        parameter != AL_ORIENTATION) {
        RecordError(context.get(), AL_INVALID_ENUM);
        return;
    }
    if (values == nullptr) {
        RecordError(context.get(), AL_INVALID_VALUE);
        return;
    }
    switch (parameter) {
    case AL_POSITION:
        std::copy(values, values + 3, context->listenerPosition);
        break;
    case AL_VELOCITY:
        std::copy(values, values + 3, context->listenerVelocity);
        break;
    case AL_GAIN:
        alListenerf(AL_GAIN, values[0]);
        break;
    default:
        // The vectors are stored as given; CalcSourceGains normalises them on each use.
        std::copy(values, values + 3, context->listenerAt);
        std::copy(values + 3, values + 6, context->listenerUp);
        break;
    }
}

void CalcSourceGains(const ALsource* source, const ALCcontext_struct* context, const ALCdevice_struct* device,
                     SourceGains* out, bool pan, float gain) {
    Vec3 p = Load(source->position);
    Vec3 v = Load(source->velocity);
    Vec3 d = Load(source->direction);
    Vec3 lv = {0.0f, 0.0f, 0.0f};
    // A relative source is already in listener space, and its listener velocity stays zero.
    if (!source->relative) {
        const Vec3 a = Normalised(Load(context->listenerAt));
        const Vec3 u = Normalised(Load(context->listenerUp));
        // At cross up points right: (0, 0, -1) and (0, 1, 0) give (1, 0, 0).
        const Vec3 r = Normalised(Cross(a, u));
        const Vec3 rel = {p.x - context->listenerPosition[0], p.y - context->listenerPosition[1],
                          p.z - context->listenerPosition[2]};
        p = ToListener(r, u, a, rel);
        v = ToListener(r, u, a, v);
        d = ToListener(r, u, a, d);
        lv = ToListener(r, u, a, Load(context->listenerVelocity));
    }
    float dist = Length(p);
    // A position that is not finite (or too far to measure) is heard as if at the listener.
    if (!Finite(p) || !std::isfinite(dist)) {
        p = {0.0f, 0.0f, 0.0f};
        dist = 0.0f;
    }
    Vec3 q = {-p.x, -p.y, -p.z};
    // At distance 0 q stays zero, which avoids the division and leaves no speed along it for the
    // Doppler step.
    if (dist > 0.0f) q = {q.x / dist, q.y / dist, q.z / dist};
    d = Finite(d) ? Normalised(d) : Vec3{0.0f, 0.0f, 0.0f};

    float a = Attenuation(source, dist);
    if (std::isnan(a)) a = 1.0f;
    const float c = ConeFactor(source, d, q);
    // The minGain floor applies before the listener's gain, so a listener gain of 0 still silences
    // the source.
    const float g = std::max(source->minGain, a * gain * c) * context->listenerGain;

    const uint32_t n = std::min<uint32_t>(device->ChannelCount, 8);
    // Unpanned sound gets the same gain on every channel in use; attenuation and cone still count,
    // and only a direct source skips the pitch change.
    if (source->direct || !pan) {
        std::fill(out->channels, out->channels + 8, 0.0f);
        std::fill(out->channels, out->channels + n, g);
        out->pitchFactor = source->direct ? 1.0f : DopplerFactor(source, context, v, lv, q);
        return;
    }
    out->pitchFactor = DopplerFactor(source, context, v, lv, q);

    int row = 0;
    float t = 0.0f;
    PanningDirection(p, dist, source->referenceDistance, &row, &t);
    // The undirected share is split for equal power: with t 0 and four channels each gets 0.5, and
    // the four squares add up to 1.
    const float spread = (1.0f - t) / std::sqrt(static_cast<float>(n));
    std::fill(out->channels, out->channels + 8, 0.0f);
    for (uint32_t j = 0; j < n; ++j) {
        // Gains are written by device channel but the table is read by speaker, so this maps one
        // to the other. Channels with a speaker outside the table's range keep 0.
        const int32_t s = device->SpeakerOrder[j];
        if (s == Speaker_LowFrequency) {
            // The low-frequency channel takes the full gain, whatever the direction.
            out->channels[j] = g;
        } else if (s >= 0 && s < kSpeakerChannels) {
            out->channels[j] = (device->PanningTable[row][s] * t + spread) * g;
        }
    }
}

} // namespace QxOpenAL
