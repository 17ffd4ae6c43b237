// Source parameters: one table says which setters and getters each parameter has and the rule its
// value must keep; the calls below dispatch through it.
#include <algorithm>
#include <climits>

#include "QxAL/src/BufferQueue.h"
#include "QxAL/src/QxOpenAL/ALinternal.h"

namespace QxOpenAL {

namespace {

// Single bits, so a row can allow several calls at once and Admit can test one with a bitwise and.
enum Access : uint8_t { SetI = 1, SetF = 2, Set3F = 4, GetI = 8, GetF = 16 };

// Bounds are inclusive; NaN fails every float rule.
enum class Rule : uint8_t { None, ZeroOrOne, Angle, NonNegative, Unit, SourceType };

struct ParamRow {
    int parameter;
    uint8_t access;
    Rule rule;
};

// A new parameter needs a row here and a case in the setter or getter that handles it; the row
// alone lets a call through with nothing done. SOURCE_BUS, SOURCE_BUFFER_QUEUE and the two loop
// points have no row, so alSourcei and alSourcef refuse them, and their own calls test the
// parameter themselves.
constexpr ParamRow kParams[] = {
    {AL_SOURCE_RELATIVE, SetI | GetI, Rule::ZeroOrOne},
    {AL_CONE_INNER_ANGLE, SetF | GetI | GetF, Rule::Angle},
    {AL_CONE_OUTER_ANGLE, SetF | GetI | GetF, Rule::Angle},
    {AL_PITCH, SetF | GetF, Rule::NonNegative},
    {AL_POSITION, Set3F, Rule::None},
    {AL_DIRECTION, Set3F, Rule::None},
    {AL_VELOCITY, Set3F, Rule::None},
    {AL_LOOPING, SetI | GetI, Rule::ZeroOrOne},
    {AL_BUFFER, SetI | GetI, Rule::None},
    {AL_GAIN, SetF | GetF, Rule::NonNegative},
    {AL_MIN_GAIN, SetF | GetF, Rule::Unit},
    {AL_MAX_GAIN, SetF | GetF, Rule::Unit},
    {AL_SOURCE_STATE, GetI, Rule::None},
    {AL_BUFFERS_QUEUED, GetI, Rule::None},
    {AL_BUFFERS_PROCESSED, GetI, Rule::None},
    {SOURCE_PENDING_STATE, GetI, Rule::None},
    {AL_REFERENCE_DISTANCE, SetF | GetI | GetF, Rule::NonNegative},
    {AL_ROLLOFF_FACTOR, SetF | GetI | GetF, Rule::NonNegative},
    {AL_CONE_OUTER_GAIN, SetF | GetF, Rule::Unit},
    {AL_MAX_DISTANCE, SetF | GetI | GetF, Rule::NonNegative},
    {AL_SEC_OFFSET, SetF | GetI | GetF, Rule::NonNegative},
    {AL_SAMPLE_OFFSET, SetF | GetI | GetF, Rule::NonNegative},
    {AL_BYTE_OFFSET, SetF | GetI | GetF, Rule::NonNegative},
    {AL_SOURCE_TYPE, SetI | GetI, Rule::SourceType},
    {SOURCE_SYNC_MASTER, SetI | GetI, Rule::None},
    {SOURCE_BUFFER_NOTIFY, SetI | GetI, Rule::ZeroOrOne},
    {SOURCE_DOPPLER_FACTOR, SetF | GetI | GetF, Rule::Unit},
    {AL_DISTANCE_MODEL, SetI | GetI, Rule::None},
    {SOURCE_DIRECT, SetI, Rule::None},
};

const ParamRow* FindParam(int parameter) {
    for (const ParamRow& row : kParams) {
        if (row.parameter == parameter) return &row;
    }
    return nullptr;
}

// Takes a double because it holds each int and each float exactly, so one test serves both kinds
// of setter.
bool Fits(Rule rule, double value) {
    switch (rule) {
    case Rule::None:
        return true;
    case Rule::ZeroOrOne:
        return value == 0.0 || value == 1.0;
    case Rule::Angle:
        return value >= 0.0 && value <= 360.0;
    case Rule::NonNegative:
        // There is no upper bound, so infinity passes; NaN fails because a comparison with it is
        // false.
        return value >= 0.0;
    case Rule::Unit:
        return value >= 0.0 && value <= 1.0;
    case Rule::SourceType:
        return value == AL_UNDETERMINED || value == AL_STATIC || value == AL_STREAMING;
    }
    return false;
}

// The parameter's row when it has that access, else AL_INVALID_ENUM; then, for a set value, its rule,
// else AL_INVALID_VALUE.
bool Admit(ALCcontext_struct* context, int parameter, uint8_t access, const double* value = nullptr) {
    const ParamRow* row = FindParam(parameter);
    // The access is judged before the value: AL_PITCH through alSourcei gives AL_INVALID_ENUM
    // whatever the value, while -1 through alSourcef gives AL_INVALID_VALUE.
    if (row == nullptr || (row->access & access) == 0) {
        RecordError(context, AL_INVALID_ENUM);
        return false;
    }
    if (value != nullptr && !Fits(row->rule, *value)) {
        RecordError(context, AL_INVALID_VALUE);
        return false;
    }
    return true;
}

// A float read as an int: truncated toward zero, held to the int range first.
int TruncateToInt(float value) {
    // NaN is the one value unequal to itself. It and values out of range are caught first because
    // converting them to int is undefined in C++.
    if (value != value) return 0;
    // The bound is 2^31, which a float holds exactly; INT_MAX would itself round up to it. The
    // default AL_MAX_DISTANCE, about 3.4e38, reads as INT_MAX this way.
    if (value >= 2147483648.0f) return INT_MAX;
    if (value <= -2147483648.0f) return INT_MIN;
    return static_cast<int>(value);
}

int SampleOffset(const ALsource* source) {
    // A waiting or fading source reads 0 as well, whatever its read position.
    if (source->state != AL_PLAYING && source->state != AL_PAUSED) return 0;
    // The read position is unsigned and can pass the int range: 3000000000 reads as 2147483647.
    return source->readPosition > INT_MAX ? INT_MAX : static_cast<int>(source->readPosition);
}

// The float-valued parameters, for both getters.
bool ReadFloat(const ALsource* source, int parameter, float* out) {
    switch (parameter) {
    case AL_CONE_INNER_ANGLE:
        *out = source->coneInnerAngle;
        return true;
    case AL_CONE_OUTER_ANGLE:
        *out = source->coneOuterAngle;
        return true;
    case AL_PITCH:
        *out = source->pitch;
        return true;
    // alSourcef writes the target gain but this reads the current one, so a gain just set need not
    // read back at once.
    case AL_GAIN:
        *out = source->currentGain;
        return true;
    case AL_MIN_GAIN:
        *out = source->minGain;
        return true;
    case AL_MAX_GAIN:
        *out = source->maxGain;
        return true;
    case AL_REFERENCE_DISTANCE:
        *out = source->referenceDistance;
        return true;
    case AL_ROLLOFF_FACTOR:
        *out = source->rolloffFactor;
        return true;
    case AL_CONE_OUTER_GAIN:
        *out = source->coneOuterGain;
        return true;
    case AL_MAX_DISTANCE:
        *out = source->maxDistance;
        return true;
    case AL_SEC_OFFSET:
        *out = GetSecOffset(source);
        return true;
    // Above 2^24 a float cannot hold every whole number, so 16777217 reads as 16777216;
    // alGetSourcei takes the int straight from SampleOffset instead.
    case AL_SAMPLE_OFFSET:
        *out = static_cast<float>(SampleOffset(source));
        return true;
    case AL_BYTE_OFFSET:
        *out = 0.0f;
        return true;
    case SOURCE_DOPPLER_FACTOR:
        *out = source->dopplerFactor;
        return true;
    default:
        // Tells alGetSourcei to go on to its own int and flag parameters.
        return false;
    }
}

void SetBuffer(ALCcontext_struct* context, ALsource* source, int bufferId) {
    // A source that waits, plays, is paused or fades may not change its buffer; it has to be
    // stopped first.
    if (source->state != AL_STOPPED && source->state != AL_INITIAL) {
        RecordError(context, AL_INVALID_VALUE);
        return;
    }
    source->currentBuffer = FindBuffer(context, bufferId);
    source->readPosition = 0;
    if (source->currentBuffer == nullptr) source->processedCount = 0;
}

// The getters' common start: an out pointer, then the source.
ALsource* GetterSource(ALCcontext_struct* context, int id, const void* out) {
    if (out == nullptr) {
        RecordError(context, AL_INVALID_VALUE);
        return nullptr;
    }
    ALsource* source = FindSource(context, id);
    if (source == nullptr) RecordError(context, AL_INVALID_NAME);
    return source;
}

} // namespace

void alSourcei(int id, int parameter, int value) {
    ContextCall context;
    if (!context) return;
    ALsource* source = FindSource(context.get(), id);
    const double checked = value;
    // A missing source ends the test first, so a bad parameter or value for it is not recorded.
    // For a source that exists, nothing is stored until Admit has passed the value.
    if (source == nullptr || !Admit(context.get(), parameter, SetI, &checked)) return;
    switch (parameter) {
    case AL_SOURCE_RELATIVE:
        source->relative = value != 0;
        break;
    case AL_LOOPING:
        source->looping = value != 0;
        break;
    case AL_BUFFER:
        SetBuffer(context.get(), source, value);
        break;
    case AL_SOURCE_TYPE:
        // Decides later behaviour: StopSource empties the queue and lets go of the chunk queue
        // only for AL_STREAMING, and GetSecOffset ignores the position map for AL_STATIC.
        source->sourceType = value;
        break;
    case SOURCE_SYNC_MASTER:
        // The value is the master's id, and one that finds no source is an error. A source leaves
        // its group here by naming itself: SetSyncMaster drops the old link and adds no new one.
        if (ALsource* master = FindSource(context.get(), value)) {
            SetSyncMaster(source, master);
        } else {
            RecordError(context.get(), AL_INVALID_VALUE);
        }
        break;
    case SOURCE_BUFFER_NOTIFY:
        source->bufferNotify = value != 0;
        break;
    case AL_DISTANCE_MODEL:
        source->distanceModel = value;
        break;
    case SOURCE_DIRECT:
        source->direct = value != 0;
        break;
    default:
        break;
    }
}

void alSourcef(int id, int parameter, float value) {
    ContextCall context;
    if (!context) return;
    ALsource* source = FindSource(context.get(), id);
    const double checked = value;
    if (source == nullptr || !Admit(context.get(), parameter, SetF, &checked)) return;
    // The second and sample offsets need it for frequency and length; without a current buffer
    // they pass the checks and change nothing.
    const ALbuffer* buffer = source->currentBuffer;
    switch (parameter) {
    case AL_CONE_INNER_ANGLE:
        source->coneInnerAngle = value;
        break;
    case AL_CONE_OUTER_ANGLE:
        source->coneOuterAngle = value;
        break;
    case AL_PITCH:
        source->pitch = value;
        break;
    case AL_GAIN:
        // A fade-out keeps its target of 0 until the mixer has stopped the source.
        if (source->state != SOURCE_STOPPING) source->targetGain = value;
        break;
    case AL_MIN_GAIN:
        source->minGain = value;
        break;
    case AL_MAX_GAIN:
        source->maxGain = value;
        break;
    case AL_REFERENCE_DISTANCE:
        source->referenceDistance = value;
        break;
    case AL_ROLLOFF_FACTOR:
        source->rolloffFactor = value;
        break;
    case AL_CONE_OUTER_GAIN:
        source->coneOuterGain = value;
        break;
    case AL_MAX_DISTANCE:
        source->maxDistance = value;
        break;
    case AL_SEC_OFFSET:
        if (buffer != nullptr) {
            // Worked out in double, so long times keep whole frames: 2.5 s at 44100 Hz is 110250
            // frames, and in a buffer of 100000 frames the position is held to 100000, its end.
            double frames = static_cast<double>(value) * buffer->frequency;
            source->readPosition = std::min(WholeFrames(frames), buffer->frameCount);
        }
        break;
    case AL_SAMPLE_OFFSET:
        if (buffer != nullptr) source->readPosition = std::min(WholeFrames(value), buffer->frameCount);
        break;
    case SOURCE_DOPPLER_FACTOR:
        source->dopplerFactor = value;
        break;
    default:
        break; // AL_BYTE_OFFSET: checked, no effect
    }
}

void alSource3f(int id, int parameter, float x, float y, float z) {
    ContextCall context;
    if (!context) return;
    ALsource* source = FindSource(context.get(), id);
    if (source == nullptr || !Admit(context.get(), parameter, Set3F)) return;
    // Admit lets just three parameters through with Set3F, so what is neither position nor
    // velocity is the direction; a further Set3F row would need its own branch.
    float* target = parameter == AL_POSITION   ? source->position
                    : parameter == AL_VELOCITY ? source->velocity
                                               : source->direction;
    target[0] = x;
    target[1] = y;
    target[2] = z;
}

void alGetSourcei(int id, int parameter, int* out) {
    ContextCall context;
    if (!context) return;
    ALsource* source = GetterSource(context.get(), id, out);
    if (source == nullptr || !Admit(context.get(), parameter, GetI)) return;
    float floatValue;
    if (ReadFloat(source, parameter, &floatValue)) {
        *out = parameter == AL_SAMPLE_OFFSET ? SampleOffset(source) : TruncateToInt(floatValue);
        return;
    }
    switch (parameter) {
    case AL_SOURCE_RELATIVE:
        *out = source->relative ? 1 : 0;
        break;
    case AL_LOOPING:
        *out = source->looping ? 1 : 0;
        break;
    // Says whether a buffer is set, not which one.
    case AL_BUFFER:
        *out = source->currentBuffer != nullptr ? 1 : 0;
        break;
    case AL_SOURCE_STATE:
        *out = source->state;
        break;
    case AL_BUFFERS_QUEUED:
        *out = source->queuedCount;
        break;
    case AL_BUFFERS_PROCESSED:
        *out = source->processedCount;
        break;
    case SOURCE_PENDING_STATE:
        *out = source->pendingState;
        break;
    case AL_SOURCE_TYPE:
        *out = source->sourceType;
        break;
    // -1 stands for no master, since ids start at 1.
    case SOURCE_SYNC_MASTER:
        *out = source->syncMaster != nullptr ? source->syncMaster->id : -1;
        break;
    case SOURCE_BUFFER_NOTIFY:
        *out = source->bufferNotify ? 1 : 0;
        break;
    case AL_DISTANCE_MODEL:
        *out = source->distanceModel;
        break;
    default:
        break;
    }
}

void alGetSourcef(int id, int parameter, float* out) {
    ContextCall context;
    if (!context) return;
    ALsource* source = GetterSource(context.get(), id, out);
    if (source == nullptr || !Admit(context.get(), parameter, GetF)) return;
    // The result can be ignored because each row with GetF has a case in ReadFloat. A new GetF row
    // without one would leave the caller's value unwritten.
    ReadFloat(source, parameter, out);
}

void SetSourcePointer(int id, int parameter, void* pointer) {
    ContextCall context;
    if (!context) return;
    ALsource* source = FindSource(context.get(), id);
    if (source == nullptr) {
        RecordError(context.get(), AL_INVALID_NAME);
        return;
    }
    if (parameter == SOURCE_BUS) {
        // Stored as it is, with no reference taken, so the source does not keep the bus alive;
        // StopSource clears it.
        source->bus = pointer;
    } else if (parameter == SOURCE_BUFFER_QUEUE) {
        // The source holds one reference to the queue it reads: the earlier queue's goes with it.
        auto* queue = static_cast<BufferQueue*>(pointer);
        // Taken before the release below: when the same queue is set again with one reference
        // left, the count goes to 2 and back to 1 without touching 0. A null pointer just lets go
        // of the old queue.
        if (queue != nullptr) queue->AddRef();
        if (source->bufferQueue != nullptr) source->bufferQueue->Release();
        source->bufferQueue = queue;
    } else {
        RecordError(context.get(), AL_INVALID_ENUM);
    }
}

void SetSourceLoopPoint(int id, int parameter, double seconds) {
    ContextCall context;
    if (!context) return;
    ALsource* source = FindSource(context.get(), id);
    if (source == nullptr) return;
    if (parameter != SOURCE_LOOP_START_SEC && parameter != SOURCE_LOOP_END_SEC) {
        RecordError(context.get(), AL_INVALID_ENUM);
        return;
    }
    // Loop points are kept in the buffer, so there is nothing to set without one, and they have to
    // be set after AL_BUFFER.
    if (source->currentBuffer == nullptr) return;
    if (parameter == SOURCE_LOOP_START_SEC) {
        // Changes the buffer itself, so other sources that read the same buffer get the new loop
        // points too.
        SetLoopStartSeconds(source->currentBuffer, seconds);
    } else {
        SetLoopEndSeconds(source->currentBuffer, seconds);
    }
}

} // namespace QxOpenAL
