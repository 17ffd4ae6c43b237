// An instance's record in a game save. The record is packed in the order of the save layout (the
// box left, right, top, bottom), and its variables go by numeric id, so a save only loads into the
// game that wrote it. The reader treats the record as outside input: every field is checked, and a
// record that ends early or claims more than the buffer holds is refused whole.
#include <cstdint>

#include "Files/Base/Console.h"
#include "Files/Code/Code_Main_Serialise.h"
#include "Files/Code/IBuffer.h"
#include "Files/Code/IBuffer_Fields.h"
#include "Files/Instance/Instance.h"
#include "Files/Value/GC.h"
#include "Files/Value/RValue.h"

namespace {

// Bits that say which lists the instance is on: they belong to the instance reading the record, not
// to the one that wrote it. A restored collision-tree bit would keep the instance out of the tree
// rebuild that follows a load.
constexpr uint32_t kMembershipFlags = INSTANCE_FLAG_ON_LAYER | INSTANCE_FLAG_IN_COLLISION_TREE |
                                      INSTANCE_FLAG_OBJECT_CHANGE_PENDING | INSTANCE_FLAG_ON_INACTIVE_LIST;

// The fewest bytes one saved variable takes: its id and a value's kind word.
constexpr int64_t kVariableBytes = 8;

bool IsSet(const RValue* value) {
    return RValue_Kind(value) != VALUE_UNSET;
}

bool Refuse(const CInstance* instance, const char* why) {
    g_MainConsole->Output("Instance %d of the save refused: %s\n", instance->m_id, why);
    return false;
}

// A saved boolean: anything above one half counts as true, as for any boolean argument.
bool ReadTruth(IBuffer* buffer, bool* out) {
    int32_t v = 0;
    if (!IBuffer_ReadS32(buffer, &v)) return false;
    *out = v > 0;
    return true;
}

float Clamp01(float v) {
    return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}

} // namespace

void CInstance::SaveToBuffer(IBuffer* buffer) {
    if (buffer == nullptr) return;
    if ((m_instanceFlags & INSTANCE_FLAG_BBOX_DIRTY) != 0) ComputeBoundingBox(true);
    SettleMotion();
    IBuffer_WriteS32(buffer, m_id);
    IBuffer_WriteU32(buffer, m_instanceFlags);
    IBuffer_WriteS32(buffer, m_objectIndex);
    IBuffer_WriteS32(buffer, m_spriteIndex);
    for (float f : {m_imageIndex, m_imageSpeed, m_imageXScale, m_imageYScale, m_imageAngle, m_imageAlpha})
        IBuffer_WriteF32(buffer, f);
    IBuffer_WriteU32(buffer, uint32_t(m_imageBlend));
    IBuffer_WriteS32(buffer, m_maskIndex);
    for (float f : {m_depth, m_x, m_y, m_xstart, m_ystart, m_xprevious, m_yprevious, m_direction, m_speed,
                    m_friction, m_gravityDirection, m_gravity, m_hspeed, m_vspeed, m_bboxLeft, m_bboxRight,
                    m_bboxTop, m_bboxBottom})
        IBuffer_WriteF32(buffer, f);
    IBuffer_WriteFlag(buffer, (m_instanceFlags & INSTANCE_FLAG_PERSISTENT) != 0);
    IBuffer_WriteFlag(buffer, (m_instanceFlags & INSTANCE_FLAG_VISIBLE) != 0);
    for (int32_t alarm : m_alarms) IBuffer_WriteS32(buffer, alarm);
    IBuffer_WriteFlag(buffer, m_pPathTimeline != nullptr);
    if (const CInstancePathTimeline* p = m_pPathTimeline) {
        IBuffer_WriteS32(buffer, p->pathIndex);
        for (float f :
             {p->pathPosition, p->pathPositionPrevious, p->pathSpeed, p->pathScale, p->pathOrientation})
            IBuffer_WriteF32(buffer, f);
        IBuffer_WriteS32(buffer, p->pathEndAction);
        IBuffer_WriteF32(buffer, p->pathOriginX);
        IBuffer_WriteF32(buffer, p->pathOriginY);
        IBuffer_WriteS32(buffer, p->timelineIndex);
        for (float f : {p->timelinePositionPrevious, p->timelinePosition, p->timelineSpeed})
            IBuffer_WriteF32(buffer, f);
    }
    IBuffer_WriteS32(buffer, m_layerId);
    // Every variable the instance holds: the set entries of its slot array, then its map. (Ids in
    // the slot array never go to the map, so writing the map alone would lose them.)
    int32_t count = 0;
    if (m_pSlots != nullptr)
        for (uint32_t id = 0; id < m_numSlots; ++id) count += IsSet(&m_pSlots[id]);
    if (m_pVariables != nullptr) count += m_pVariables->Count();
    IBuffer_WriteS32(buffer, count);
    if (m_pSlots != nullptr) {
        for (uint32_t id = 0; id < m_numSlots; ++id) {
            if (!IsSet(&m_pSlots[id])) continue;
            IBuffer_WriteS32(buffer, int32_t(id));
            RValue_WriteToBuffer(&m_pSlots[id], buffer);
        }
    }
    if (m_pVariables != nullptr) {
        m_pVariables->ForEach([buffer](VariableMap::Entry& e) {
            IBuffer_WriteS32(buffer, e.key);
            RValue_WriteToBuffer(e.value, buffer);
        });
    }
}

bool CInstance::LoadFromBuffer(IBuffer* buffer, bool add) {
    if (buffer == nullptr) return Refuse(this, "no buffer");
    uint32_t flags = 0;
    int32_t objectIndex = -1;
    if (!IBuffer_ReadS32(buffer, &m_id) || !IBuffer_ReadU32(buffer, &flags) ||
        !IBuffer_ReadS32(buffer, &objectIndex))
        return Refuse(this, "it ends early");
    RelinkObject(objectIndex, add && (flags & INSTANCE_FLAG_DEACTIVATED) == 0);
    // The saved word whole over what the object gave, but for the bits of list membership.
    m_instanceFlags = (flags & ~kMembershipFlags) | (m_instanceFlags & kMembershipFlags);
    m_frameCountSeen = -1.0f;
    uint32_t blend = 0;
    bool persistent = false, visible = false;
    bool fields = IBuffer_ReadS32(buffer, &m_spriteIndex);
    for (float* f :
         {&m_imageIndex, &m_imageSpeed, &m_imageXScale, &m_imageYScale, &m_imageAngle, &m_imageAlpha})
        fields = fields && IBuffer_ReadF32(buffer, f);
    fields = fields && IBuffer_ReadU32(buffer, &blend) && IBuffer_ReadS32(buffer, &m_maskIndex);
    for (float* f : {&m_depth, &m_x, &m_y, &m_xstart, &m_ystart, &m_xprevious, &m_yprevious, &m_direction,
                     &m_speed, &m_friction, &m_gravityDirection, &m_gravity, &m_hspeed, &m_vspeed,
                     &m_bboxLeft, &m_bboxRight, &m_bboxTop, &m_bboxBottom})
        fields = fields && IBuffer_ReadF32(buffer, f);
    m_motionPending = false; // the record's speed and direction replace any left to settle
    fields = fields && ReadTruth(buffer, &persistent) && ReadTruth(buffer, &visible);
    for (int32_t& alarm : m_alarms) fields = fields && IBuffer_ReadS32(buffer, &alarm);
    bool hasPath = false;
    fields = fields && ReadTruth(buffer, &hasPath);
    if (!fields) return Refuse(this, "it ends early");
    m_imageBlend = int32_t(blend);
    m_instanceFlags &= ~(INSTANCE_FLAG_PERSISTENT | INSTANCE_FLAG_VISIBLE);
    m_instanceFlags |= (persistent ? INSTANCE_FLAG_PERSISTENT : 0u) | (visible ? INSTANCE_FLAG_VISIBLE : 0u);
    if (hasPath) {
        CInstancePathTimeline* p = PathTimeline();
        bool block = IBuffer_ReadS32(buffer, &p->pathIndex);
        for (float* f :
             {&p->pathPosition, &p->pathPositionPrevious, &p->pathSpeed, &p->pathScale, &p->pathOrientation})
            block = block && IBuffer_ReadF32(buffer, f);
        block = block && IBuffer_ReadS32(buffer, &p->pathEndAction) &&
                IBuffer_ReadF32(buffer, &p->pathOriginX) && IBuffer_ReadF32(buffer, &p->pathOriginY) &&
                IBuffer_ReadS32(buffer, &p->timelineIndex);
        for (float* f : {&p->timelinePositionPrevious, &p->timelinePosition, &p->timelineSpeed})
            block = block && IBuffer_ReadF32(buffer, f);
        if (!block) return Refuse(this, "it ends early");
        p->pathPosition = Clamp01(p->pathPosition);
        p->pathPositionPrevious = Clamp01(p->pathPositionPrevious);
    }
    int32_t count = 0;
    if (!IBuffer_ReadS32(buffer, &m_layerId) || !IBuffer_ReadS32(buffer, &count))
        return Refuse(this, "it ends early");
    if (count < 0 || int64_t(count) * kVariableBytes > IBuffer_BytesLeft(buffer))
        return Refuse(this, "its variable count is out of range");
    GCWriteContextScope context(this);
    for (int32_t i = 0; i < count; ++i) {
        int32_t id = -1;
        if (!IBuffer_ReadS32(buffer, &id)) return Refuse(this, "it ends early");
        if (id < 0) return Refuse(this, "a variable id is out of range");
        RValue value;
        RValue_SetUndefined(&value);
        if (!RValue_ReadFromBuffer(&value, buffer)) return Refuse(this, "a variable's value cannot be read");
        // The slot keeps its own flags; the value read takes the place of what it held.
        RValue* slot = GetOrCreateSlotById(id);
        RValue_Free(slot);
        slot->v64 = value.v64;
        slot->kind = value.kind;
    }
    return true;
}
