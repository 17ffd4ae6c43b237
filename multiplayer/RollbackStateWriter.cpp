#include "multiplayer/RollbackStateWriter.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "Files/Code/Code_Variable.h"
#include "Files/Code/Error.h"
#include "Files/Code/IBuffer.h"
#include "Files/Code/RValue.h"
#include "Files/Instance/CScriptRef.h"
#include "Files/Instance/GCArrayThing.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/QxObjectBase.h"
#include "Files/Instance/ScriptMethod.h"
#include "Files/Sequence/AnimCurve.h"
#include "Files/Sequence/Sequence_Object.h"
#include "multiplayer/RollbackStateItems.h"

namespace {

// Flags that describe where the instance sits in this process (its layer, its collision tree), not
// the game state: a loaded state must not carry them from one instance to another.
constexpr uint32_t kUnsavedInstanceFlags = INSTANCE_FLAG_ON_LAYER | INSTANCE_FLAG_IN_COLLISION_TREE;

void WriteCurvePoint(IBuffer* buffer, const CCurvePoint* point) {
    for (float f : {point->m_posx, point->m_value, point->m_inHandleX, point->m_inHandleY,
                    point->m_outHandleX, point->m_outHandleY})
        RollbackItem_WriteF32(buffer, f);
}

void WriteCurveChannel(IBuffer* buffer, const CAnimCurveChannel* channel) {
    RollbackItem_WriteString(buffer, channel->m_pName);
    RollbackItem_WriteS32(buffer, channel->m_type);
    RollbackItem_WriteS32(buffer, channel->m_iterations);
    RollbackItem_WriteS32(buffer, channel->m_pointCount);
    for (int32_t i = 0; i < channel->m_pointCount; ++i) WriteCurvePoint(buffer, channel->m_pPoints[i]);
}

void WriteAnimCurve(IBuffer* buffer, const CAnimCurve* curve) {
    RollbackItem_WriteString(buffer, curve->m_pName);
    RollbackItem_WriteS32(buffer, curve->m_channelCount);
    RollbackItem_WriteS32(buffer, curve->m_createdInIDE ? 1 : 0);
    for (int32_t i = 0; i < curve->m_channelCount; ++i) WriteCurveChannel(buffer, curve->m_pChannels[i]);
}

} // namespace

void RollbackState_SetVariables(QxObjectBase* object, std::vector<std::pair<int32_t, RValue*>>* out) {
    out->clear();
    if (object == nullptr) return;
    if (object->m_pSlots != nullptr) {
        for (uint32_t id = 0; id < object->m_numSlots; ++id)
            if (object->m_pSlots[id].kind != VALUE_UNSET)
                out->emplace_back(int32_t(id), &object->m_pSlots[id]);
    }
    if (object->m_pVariables != nullptr) {
        object->m_pVariables->ForEach([out](auto& entry) {
            if (entry.value->kind != VALUE_UNSET) out->emplace_back(entry.key, entry.value);
        });
    }
    std::sort(out->begin(), out->end(), [](const auto& a, const auto& b) { return a.first < b.first; });
}

RollbackStateWriter::RollbackStateWriter(CInstance* const* instances, int32_t count) {
    for (int32_t i = 0; i < count; ++i) m_instancePositions.emplace(instances[i]->m_id, i);
}

void RollbackStateWriter::WriteInstanceIdList(IBuffer* buffer, CInstance* const* instances, int32_t count) {
    RollbackItem_WriteS32(buffer, count);
    for (int32_t i = 0; i < count; ++i) RollbackItem_WriteS32(buffer, instances[i]->m_id);
}

bool RollbackStateWriter::WriteInstance(IBuffer* buffer, CInstance* instance) {
    if ((instance->m_instanceFlags & INSTANCE_FLAG_BBOX_DIRTY) != 0) instance->ComputeBoundingBox(true);
    const CInstance& in = *instance;
    RollbackItem_WriteU32(buffer, in.m_instanceFlags & ~kUnsavedInstanceFlags);
    RollbackItem_WriteS32(buffer, in.m_objectIndex);
    RollbackItem_WriteS32(buffer, in.m_spriteIndex);
    for (float f : {in.m_sequenceTime, in.m_sequenceTimePrevious, in.m_animationSpeedFactor, in.m_imageIndex,
                    in.m_imageSpeed, in.m_imageXScale, in.m_imageYScale, in.m_imageAngle, in.m_imageAlpha})
        RollbackItem_WriteF32(buffer, f);
    RollbackItem_WriteU32(buffer, uint32_t(in.m_imageBlend));
    RollbackItem_WriteS32(buffer, in.m_maskIndex);
    for (float f : {in.m_depth, in.m_x, in.m_y, in.m_xstart, in.m_ystart, in.m_xprevious, in.m_yprevious,
                    in.m_direction, in.m_speed, in.m_friction, in.m_gravityDirection, in.m_gravity,
                    in.m_hspeed, in.m_vspeed, in.m_bboxLeft, in.m_bboxRight, in.m_bboxTop, in.m_bboxBottom})
        RollbackItem_WriteF32(buffer, f);
    RollbackItem_WriteS32(buffer, (in.m_instanceFlags & INSTANCE_FLAG_PERSISTENT) != 0 ? 1 : 0);
    for (int32_t alarm : in.m_alarms) RollbackItem_WriteS32(buffer, alarm);
    const CInstancePathTimeline* p = in.m_pPathTimeline;
    RollbackItem_WriteS32(buffer, p != nullptr ? 1 : 0);
    if (p != nullptr) {
        RollbackItem_WriteS32(buffer, p->pathIndex);
        for (float f :
             {p->pathPosition, p->pathPositionPrevious, p->pathSpeed, p->pathScale, p->pathOrientation})
            RollbackItem_WriteF32(buffer, f);
        RollbackItem_WriteS32(buffer, p->pathEndAction);
        RollbackItem_WriteF32(buffer, p->pathOriginX);
        RollbackItem_WriteF32(buffer, p->pathOriginY);
        RollbackItem_WriteS32(buffer, p->timelineIndex);
        for (float f : {p->timelinePositionPrevious, p->timelinePosition, p->timelineSpeed})
            RollbackItem_WriteF32(buffer, f);
    }
    RollbackItem_WriteS16(buffer, in.m_mouseOverState);
    RollbackItem_WriteF32(buffer, in.m_frameCountSeen);
    WriteVariables(buffer, instance, instance);
    return true;
}

bool RollbackStateWriter::WriteVariables(IBuffer* buffer, QxObjectBase* self, QxObjectBase* object) {
    std::vector<std::pair<int32_t, RValue*>> set;
    RollbackState_SetVariables(object, &set);
    // The count goes in first and is patched once the entries are out: a value that could not be
    // encoded still leaves its kind word, so every entry is counted and the block stays readable.
    const int32_t countAt = buffer->Position();
    RollbackItem_WriteS32(buffer, 0);
    bool ok = true;
    for (const auto& [id, value] : set) {
        RollbackItem_WriteString(buffer, Code_Variable_GetName(id));
        ok = WriteValue(buffer, self, value) && ok;
    }
    RValue count;
    RValue_SetInt32(&count, int32_t(set.size()));
    buffer->Poke(countAt, BUFFER_S32, &count);
    return ok;
}

bool RollbackStateWriter::WriteReference(IBuffer* buffer, QxObjectBase* self, const void* identity) {
    if (self != nullptr && identity == self) {
        RollbackItem_WriteU8(buffer, REFERENCE_SELF);
        return false;
    }
    const auto found = m_seen.find(identity);
    if (found != m_seen.end()) {
        RollbackItem_WriteU8(buffer, REFERENCE_BACK);
        RollbackItem_WriteS32(buffer, found->second);
        return false;
    }
    RollbackItem_WriteU8(buffer, REFERENCE_FIRST);
    RollbackItem_WriteS32(buffer, m_nextReferenceId);
    m_seen.emplace(identity, m_nextReferenceId++);
    return true;
}

bool RollbackStateWriter::WriteArray(IBuffer* buffer, QxObjectBase* self, RValueArray* array) {
    if (array == nullptr) {
        RollbackItem_WriteU8(buffer, REFERENCE_NONE);
        RollbackItem_WriteS32(buffer, 0);
        return true;
    }
    // Values sharing one record share its holder; a record without one is its own identity.
    const void* identity = array->m_pOwner != nullptr ? static_cast<const void*>(array->m_pOwner) : array;
    if (!WriteReference(buffer, self, identity)) return true;
    const int32_t length = array->m_length;
    RollbackItem_WriteS32(buffer, length);
    bool ok = true;
    for (int32_t i = 0; i < length; ++i) ok = WriteValue(buffer, self, &array->m_pItems[i]) && ok;
    return ok;
}

bool RollbackStateWriter::WriteBody(IBuffer* buffer, QxObjectBase* self, QxObjectBase* object) {
    switch (object->m_objectKind) {
    case OBJECT_KIND_METHOD: {
        const auto* method = static_cast<const CScriptRef*>(object);
        RollbackItem_WriteS32(buffer, Method_ResolveIndex(method));
        const bool bound = method->m_boundSelf.kind != VALUE_UNSET;
        RollbackItem_WriteS32(buffer, bound ? 1 : 0);
        return !bound || WriteValue(buffer, self, &method->m_boundSelf);
    }
    case OBJECT_KIND_ANIMCURVE:
        WriteAnimCurve(buffer, static_cast<const CAnimCurve*>(object));
        return true;
    case OBJECT_KIND_ANIMCURVE_CHANNEL:
        WriteCurveChannel(buffer, static_cast<const CAnimCurveChannel*>(object));
        return true;
    case OBJECT_KIND_CURVE_POINT:
        WriteCurvePoint(buffer, static_cast<const CCurvePoint*>(object));
        return true;
    default:
        // Structs and every other kind keep only their variables.
        return true;
    }
}

bool RollbackStateWriter::WriteObject(IBuffer* buffer, QxObjectBase* self, QxObjectBase* object) {
    RollbackItem_WriteS32(buffer, object == nullptr ? 1 : 0);
    if (object == nullptr) return true;
    RollbackItem_WriteS32(buffer, object->m_objectKind);
    if (object->m_objectKind == OBJECT_KIND_INSTANCE) {
        const auto* instance = static_cast<const CInstance*>(object);
        RollbackItem_WriteS32(buffer, object == self ? -1 : instance->m_id);
        RollbackItem_WriteS32(buffer, instance->m_objectIndex);
        return true;
    }
    if (!WriteReference(buffer, self, object)) return true;
    const bool body = WriteBody(buffer, self, object);
    return WriteVariables(buffer, self, object) && body;
}

bool RollbackStateWriter::WriteValue(IBuffer* buffer, QxObjectBase* self, const RValue* value) {
    const int32_t kind = RValue_Kind(value);
    if (kind == VALUE_REF && !m_instancePositions.empty()) {
        const auto found = m_instancePositions.find(RValue_RefIndex(value));
        if (found == m_instancePositions.end()) {
            // An instance that is not part of the state reads back as undefined.
            RollbackItem_WriteU32(buffer, VALUE_UNDEFINED);
            return true;
        }
        RollbackItem_WriteU32(buffer, uint32_t(value->kind));
        RollbackItem_WriteS32(buffer, found->second);
        return true;
    }
    RollbackItem_WriteU32(buffer, uint32_t(value->kind));
    switch (kind) {
    case VALUE_REAL:
    case VALUE_BOOL:
        RollbackItem_WriteF64(buffer, value->val);
        return true;
    case VALUE_STRING:
        RollbackItem_WriteString(buffer, RValue_StringText(value));
        return true;
    case VALUE_ARRAY:
        return WriteArray(buffer, self, value->pArray);
    case VALUE_PTR:
    case VALUE_INT64:
        RollbackItem_WriteU64(buffer, uint64_t(value->v64));
        return true;
    case VALUE_UNDEFINED:
    case VALUE_NULL:
        return true;
    case VALUE_OBJECT:
        return WriteObject(buffer, self, value->pObj);
    case VALUE_INT32:
        RollbackItem_WriteS32(buffer, value->v32);
        return true;
    case VALUE_REF:
        RollbackItem_WriteS32(buffer, RValue_RefIndex(value));
        return true;
    default:
        QxError("Can't serialize RValue with kind=%d (%s).", value->kind, RValue_KindName(value));
        return false;
    }
}
