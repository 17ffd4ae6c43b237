/*
 * Prints where two saved rollback states differ, or everything compared in a single state.
 * RollbackState_Diff finds the first unequal byte, reads both blobs back into detached instances
 * and pairs these by position; DiffInstances then walks the fixed fields and the variables, going
 * through DiffValues into arrays, structs, methods and animation curves. The small leaf functions
 * print a line on a difference, or for every pair when the context is verbose. The context's seen
 * set is shared by the whole run and ends recursion on cyclic data.
 */
#include "multiplayer/RollbackDiff.h"

#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Conversions.h"
#include "Files/Code/Error.h"
#include "Files/Code/IBuffer.h"
#include "Files/Code/RValue.h"
#include "Files/Instance/CScriptRef.h"
#include "Files/Instance/GCArrayThing.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/QxObjectBase.h"
#include "Files/Object/Object_Table.h"
#include "Files/Sequence/AnimCurve.h"
#include "Files/Sequence/Sequence_Object.h"
#include "multiplayer/RollbackState.h"
#include "multiplayer/RollbackStateItems.h"
#include "multiplayer/RollbackStateWriter.h"

namespace {

// One instance pair being compared: the lines name its position and the base instance's object.
struct DiffPair {
    // Carries the verbose switch and the seen set, so every level of the recursion works on the
    // same two.
    RollbackDiff* context;
    // The position in both instance lists, not an instance id.
    int32_t index;
    const char* objectName;
};

void DiffUnsigned(const DiffPair& p, const std::string& path, uint32_t a, uint32_t b) {
    if (a != b || p.context->verbose)
        g_MainConsole->Output("Instance %d (%s) diff in %s: %u %u\n", p.index, p.objectName, path.c_str(), a,
                              b);
}

void DiffSigned(const DiffPair& p, const std::string& path, int32_t a, int32_t b) {
    if (a != b || p.context->verbose)
        g_MainConsole->Output("Instance %d (%s) diff in %s: %d %d\n", p.index, p.objectName, path.c_str(), a,
                              b);
}

// A value that is not a number never equals anything, itself included: such a pair is always shown.
void DiffFloat(const DiffPair& p, const std::string& path, float a, float b) {
    if (a != b || std::isnan(a) || std::isnan(b) || p.context->verbose)
        g_MainConsole->Output("Instance %d (%s) diff in %s: %f %f\n", p.index, p.objectName, path.c_str(),
                              double(a), double(b));
}

void DiffWide(const DiffPair& p, const std::string& path, uint64_t a, uint64_t b) {
    if (a != b || p.context->verbose)
        g_MainConsole->Output("Instance %d (%s) diff in %s: %lu %lu\n", p.index, p.objectName, path.c_str(),
                              static_cast<unsigned long>(a), static_cast<unsigned long>(b));
}

// A side with no text (a missing string, or a value of another kind) prints as "<none>".
void DiffText(const DiffPair& p, const std::string& path, const char* a, const char* b) {
    // Contents are compared only when both texts exist. Otherwise the pointers decide, and they
    // are equal just when both are null, so a missing text differs from an empty one.
    const bool same = a != nullptr && b != nullptr ? std::string(a) == b : a == b;
    if (!same || p.context->verbose)
        g_MainConsole->Output("Instance %d (%s) diff in %s: %s %s\n", p.index, p.objectName, path.c_str(),
                              a != nullptr ? a : "<none>", b != nullptr ? b : "<none>");
}

// Declared ahead because the walk is mutually recursive: values lead to arrays and objects, whose
// elements and variables are values again.
void DiffValues(const DiffPair& p, const std::string& path, const RValue* a, const RValue* b);
void DiffObjects(const DiffPair& p, const std::string& path, QxObjectBase* a, QxObjectBase* b);

bool DiffHasVariables(const QxObjectBase* object) {
    // Variables may sit in either store, so an object counts as having some as soon as one of the
    // two exists, even if it is empty.
    return object->m_pVariables != nullptr || object->m_pSlots != nullptr;
}

void DiffVariableMaps(const DiffPair& p, const std::string& path, QxObjectBase* a, QxObjectBase* b) {
    // Entries are matched by position, not looked up by id. With ids 1, 2, 3 on the left and 1, 3
    // on the right, the first pair is compared, the second is reported as ids 2 and 3, and the
    // third shows only in the element count below.
    std::vector<std::pair<int32_t, RValue*>> left, right;
    RollbackState_SetVariables(a, &left);
    RollbackState_SetVariables(b, &right);
    const size_t common = std::min(left.size(), right.size());
    for (size_t i = 0; i < common; ++i) {
        // The name is taken from the left side, also when the ids turn out to differ. Paths grow
        // with depth: field x of a struct held in pos reads varMap.pos.varMap.x.
        const std::string item = path + "." + Code_Variable_GetName(left[i].first);
        // Values of different variables are not compared, as their differences would mean nothing.
        if (left[i].first != right[i].first) {
            g_MainConsole->Output("Instance %d (%s) diff in variable ids %s: %d %d\n", p.index, p.objectName,
                                  item.c_str(), left[i].first, right[i].first);
        } else {
            DiffValues(p, item, left[i].second, right[i].second);
        }
    }
    if (left.size() != right.size())
        g_MainConsole->Output(
            "Diff in number of hashmap elements [%d]: orig iter state: %u rollback iter state: %u\n", p.index,
            uint32_t(left.size()), uint32_t(right.size()));
}

void DiffArrays(const DiffPair& p, const std::string& path, RValueArray* a, RValueArray* b) {
    // Two null arrays count as equal and print nothing. With one null, the line shows 1 for the
    // side that has an array and 0 for the other.
    if (a == nullptr || b == nullptr) {
        if (a != b)
            g_MainConsole->Output("Instance %d (%s) diff in %s arrays: %d %d\n", p.index, p.objectName,
                                  path.c_str(), a != nullptr ? 1 : 0, b != nullptr ? 1 : 0);
        return;
    }
    // Unequal lengths end the comparison, so the loop below can index both arrays by the left
    // one's length.
    if (a->m_length != b->m_length) {
        g_MainConsole->Output("Instance %d (%s) diff in %s array lengths: %d %d\n", p.index, p.objectName,
                              path.c_str(), a->m_length, b->m_length);
        return;
    }
    for (int32_t i = 0; i < a->m_length; ++i)
        DiffValues(p, path + "[" + std::to_string(i) + "]", &a->m_pItems[i], &b->m_pItems[i]);
}

void DiffCurvePoints(const DiffPair& p, const std::string& path, const CCurvePoint* a, const CCurvePoint* b) {
    // All six lines carry the same path, so only their order tells them apart: position, value,
    // then the x and y of the incoming and of the outgoing handle. Keep that order, or the lines
    // of a dump change their meaning.
    DiffFloat(p, path, a->m_posx, b->m_posx);
    DiffFloat(p, path, a->m_value, b->m_value);
    DiffFloat(p, path, a->m_inHandleX, b->m_inHandleX);
    DiffFloat(p, path, a->m_inHandleY, b->m_inHandleY);
    DiffFloat(p, path, a->m_outHandleX, b->m_outHandleX);
    DiffFloat(p, path, a->m_outHandleY, b->m_outHandleY);
}

void DiffCurveChannels(const DiffPair& p, const std::string& path, const CAnimCurveChannel* a,
                       const CAnimCurveChannel* b) {
    DiffText(p, path, a->m_pName, b->m_pName);
    DiffSigned(p, path, a->m_type, b->m_type);
    DiffSigned(p, path, a->m_iterations, b->m_iterations);
    DiffSigned(p, path, a->m_pointCount, b->m_pointCount);
    // The count line has already been printed by now. Going on would index the shorter point list
    // past its end.
    if (a->m_pointCount != b->m_pointCount) return;
    for (int32_t i = 0; i < a->m_pointCount; ++i)
        DiffCurvePoints(p, path + ".points[" + std::to_string(i) + "]", a->m_pPoints[i], b->m_pPoints[i]);
}

void DiffAnimCurves(const DiffPair& p, const std::string& path, const CAnimCurve* a, const CAnimCurve* b) {
    DiffText(p, path, a->m_pName, b->m_pName);
    DiffSigned(p, path, a->m_channelCount, b->m_channelCount);
    DiffSigned(p, path, a->m_createdInIDE ? 1 : 0, b->m_createdInIDE ? 1 : 0);
    // As with the points of a channel, the channels are compared only when both lists have the
    // same length.
    if (a->m_channelCount != b->m_channelCount) return;
    for (int32_t i = 0; i < a->m_channelCount; ++i)
        DiffCurveChannels(p, path + ".channels[" + std::to_string(i) + "]", a->m_pChannels[i],
                          b->m_pChannels[i]);
}

void DiffObjects(const DiffPair& p, const std::string& path, QxObjectBase* a, QxObjectBase* b) {
    if (a == nullptr || b == nullptr) {
        if (a != b)
            g_MainConsole->Output("Instance %d (%s) diff in %s ojbs: %d %d\n", p.index, p.objectName,
                                  path.c_str(), a != nullptr ? 1 : 0, b != nullptr ? 1 : 0);
        return;
    }
    // The casts below rely on both objects being of the same kind, so a mismatch is reported and
    // the contents are left alone.
    if (a->m_objectKind != b->m_objectKind) {
        g_MainConsole->Output("Instance %d (%s) diff in %s kind: %u %u\n", p.index, p.objectName,
                              path.c_str(), uint32_t(a->m_objectKind), uint32_t(b->m_objectKind));
        return;
    }
    switch (a->m_objectKind) {
    case OBJECT_KIND_ANIMCURVE_CHANNEL:
        DiffCurveChannels(p, path, static_cast<CAnimCurveChannel*>(a), static_cast<CAnimCurveChannel*>(b));
        break;
    case OBJECT_KIND_CURVE_POINT:
        DiffCurvePoints(p, path, static_cast<CCurvePoint*>(a), static_cast<CCurvePoint*>(b));
        break;
    case OBJECT_KIND_METHOD: {
        // The selves as method_get_self gives them: an unbound method's is undefined.
        RValue selves[2];
        const CScriptRef* methods[2] = {static_cast<CScriptRef*>(a), static_cast<CScriptRef*>(b)};
        for (int32_t i = 0; i < 2; ++i) {
            selves[i] = methods[i]->m_boundSelf;
            if (selves[i].kind == VALUE_UNSET) RValue_SetUndefined(&selves[i]);
        }
        DiffValues(p, path, &selves[0], &selves[1]);
        break;
    }
    case OBJECT_KIND_ANIMCURVE:
        DiffAnimCurves(p, path, static_cast<CAnimCurve*>(a), static_cast<CAnimCurve*>(b));
        break;
    // Other kinds have no fixed fields compared here; their variables are still handled after the
    // switch.
    default:
        break;
    }
    // Runs for every kind that gets this far, so a curve or a method with variables of its own has
    // them compared too.
    if (DiffHasVariables(a) && DiffHasVariables(b)) {
        DiffVariableMaps(p, path + ".varMap", a, b);
    } else if (DiffHasVariables(a) != DiffHasVariables(b)) {
        // The two hexadecimal numbers are flags for whether variables exist, 1 or 0, and not
        // addresses.
        g_MainConsole->Output("Instance %d (%s) diff in %s obj varmaps: 0x%x 0x%x\n", p.index, p.objectName,
                              path.c_str(), DiffHasVariables(a) ? 1u : 0u, DiffHasVariables(b) ? 1u : 0u);
    }
}

// What a value is known by in the seen set: the object or array it holds, else its own slot.
const void* DiffIdentity(const RValue* value) {
    switch (RValue_Kind(value)) {
    case VALUE_OBJECT:
        // A null object falls through to the slot address. If null itself were the identity, the
        // second null reference in a run would already count as seen.
        if (value->pObj != nullptr) return value->pObj;
        break;
    case VALUE_ARRAY:
        // An array with an owner goes by that owner, so values whose arrays share one owner count
        // as the same thing.
        if (value->pArray != nullptr)
            return value->pArray->m_pOwner != nullptr ? static_cast<const void*>(value->pArray->m_pOwner)
                                                      : value->pArray;
        break;
    default:
        break;
    }
    return value;
}

// A number of any numeric kind as a double; any other kind has no number (NaN, always reported).
double DiffNumber(const RValue* value) {
    switch (RValue_Kind(value)) {
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL:
        return RValue_ToReal(value);
    default:
        // NaN makes DiffFloat report the pair whatever the other number is, so a real set against
        // a string always gives a line.
        return std::nan("");
    }
}

// The whole number of a numeric value, 0 for any other kind.
int32_t DiffWhole(const RValue* value) {
    const double d = DiffNumber(value);
    // A fraction is dropped, so 3.7 gives 3. NaN has to be caught first, since converting it to an
    // integer is undefined.
    return std::isnan(d) ? 0 : int32_t(d);
}

void DiffValues(const DiffPair& p, const std::string& path, const RValue* a, const RValue* b) {
    // This line uses the raw kind fields, while the choice of comparison below goes by
    // RValue_Kind. A mismatch does not end the function: the contents are still compared as far as
    // the two kinds allow.
    if (a->kind != b->kind || p.context->verbose)
        g_MainConsole->Output("Instance %d (%s) diff in kind of rvalues of %s: %d %d\n", p.index,
                              p.objectName, path.c_str(), int32_t(a->kind), int32_t(b->kind));
    std::unordered_set<const void*>& seen = p.context->seen;
    const void* left = DiffIdentity(a);
    const void* right = DiffIdentity(b);
    // A left value met before has been compared already, and going into it again would never end
    // for a struct that holds itself. The right one should have been met too: if the base state
    // holds one struct in two variables and the rollback state holds two equal copies, the second
    // variable is reported here.
    if (seen.count(left) != 0) {
        if (seen.count(right) == 0)
            g_MainConsole->Output("Instance %d (%s) diff in graph structure: orig instance seen: %u rollback "
                                  "instance seens: %u\n",
                                  p.index, p.objectName, 1u, 0u);
        return;
    }
    seen.insert(left);
    // The reverse case: the left value is new but the right one was met before, so the rollback
    // state shares something that the base state keeps apart.
    if (!seen.insert(right).second) {
        g_MainConsole->Output(
            "Instance %d (%s) diff in graph structure: orig instance seen: %u rollback instance "
            "seens: %u\n",
            p.index, p.objectName, 0u, 1u);
        return;
    }
    const int32_t kind = RValue_Kind(a);
    // Guards the reads of b below: its pointer and integer members mean something only when its
    // kind matches. Otherwise null or 0 stands in, so an array against a real prints "arrays: 1 0"
    // after the kind line.
    const bool sameKind = kind == RValue_Kind(b);
    switch (kind) {
    case VALUE_REAL:
        // Both sides are narrowed to float before the comparison, so reals that differ only beyond
        // float precision count as equal.
        DiffFloat(p, path, float(DiffNumber(a)), float(DiffNumber(b)));
        return;
    case VALUE_STRING:
        DiffText(p, path, RValue_StringText(a), sameKind ? RValue_StringText(b) : nullptr);
        return;
    case VALUE_ARRAY:
        DiffArrays(p, path, a->pArray, sameKind ? b->pArray : nullptr);
        return;
    case VALUE_PTR:
    case VALUE_INT64:
    case VALUE_REF:
        DiffWide(p, path, uint64_t(a->v64), sameKind ? uint64_t(b->v64) : 0);
        return;
    case VALUE_UNDEFINED:
    case VALUE_NULL:
        // These kinds carry no contents to compare, and a different kind on the other side was
        // reported at the top.
        return;
    case VALUE_OBJECT:
        DiffObjects(p, path, a->pObj, sameKind ? b->pObj : nullptr);
        return;
    case VALUE_INT32:
        // A right side of another numeric kind is converted: int32 3 against real 3.0 gives the
        // kind line but no value line.
        DiffSigned(p, path, a->v32, sameKind ? b->v32 : DiffWhole(b));
        return;
    case VALUE_BOOL:
        DiffSigned(p, path, DiffWhole(a), DiffWhole(b));
        return;
    default:
        // Reached for a kind with no case above, so a new kind of value needs its own branch here.
        QxError_NoArgs("Type unknown\n");
        return;
    }
}

void DiffInstances(const DiffPair& p, CInstance* a, CInstance* b) {
    DiffUnsigned(p, "m_Instflags", a->m_instanceFlags, b->m_instanceFlags);
    DiffSigned(p, "i_objectindex", a->m_objectIndex, b->m_objectIndex);
    DiffSigned(p, "i_spriteindex", a->m_spriteIndex, b->m_spriteIndex);
    // Each row pairs the label to print with a pointer to a float member, so a further float field
    // takes just one row. The order of the rows is the order of the output, which is why there are
    // two tables with the blend and mask lines between them.
    const std::pair<const char*, float CInstance::*> early[] = {
        {"i_sequencePos", &CInstance::m_sequenceTime},
        {"i_lastSequencePos", &CInstance::m_sequenceTimePrevious},
        {"i_sequenceDir", &CInstance::m_animationSpeedFactor},
        {"i_imageindex", &CInstance::m_imageIndex},
        {"i_imagespeed", &CInstance::m_imageSpeed},
        {"i_imagescalex", &CInstance::m_imageXScale},
        {"i_imagescaley", &CInstance::m_imageYScale},
        {"i_imageangle", &CInstance::m_imageAngle},
        {"i_imagealpha", &CInstance::m_imageAlpha},
    };
    for (const auto& [label, field] : early) DiffFloat(p, label, a->*field, b->*field);
    // Printed through the unsigned form, so a blend value with its top bit set does not appear
    // negative.
    DiffUnsigned(p, "i_imageblend", uint32_t(a->m_imageBlend), uint32_t(b->m_imageBlend));
    DiffSigned(p, "i_maskindex", a->m_maskIndex, b->m_maskIndex);
    const std::pair<const char*, float CInstance::*> motion[] = {
        {"i_depth", &CInstance::m_depth},
        {"i_x", &CInstance::m_x},
        {"i_y", &CInstance::m_y},
        {"i_xstart", &CInstance::m_xstart},
        {"i_ystart", &CInstance::m_ystart},
        {"i_xprevious", &CInstance::m_xprevious},
        {"i_yprevious", &CInstance::m_yprevious},
        {"i_direction", &CInstance::m_direction},
        {"i_speed", &CInstance::m_speed},
        {"i_friction", &CInstance::m_friction},
        {"i_gravitydir", &CInstance::m_gravityDirection},
        {"i_gravity", &CInstance::m_gravity},
        {"i_hspeed", &CInstance::m_hspeed},
        {"i_vspeed", &CInstance::m_vspeed},
        {"i_bbox.left", &CInstance::m_bboxLeft},
        {"i_bbox.right", &CInstance::m_bboxRight},
        {"i_bbox.top", &CInstance::m_bboxTop},
        {"i_bbox.bottom", &CInstance::m_bboxBottom},
    };
    for (const auto& [label, field] : motion) DiffFloat(p, label, a->*field, b->*field);
    // The flag is part of the word compared first in this function, so a change in it gives two
    // lines: one with the whole word and this one naming the bit.
    DiffSigned(p, "persistent", (a->m_instanceFlags & INSTANCE_FLAG_PERSISTENT) != 0 ? 1 : 0,
               (b->m_instanceFlags & INSTANCE_FLAG_PERSISTENT) != 0 ? 1 : 0);
    // Every alarm has the same label, without its index. In a dump the lines follow the order of
    // the alarms.
    for (int32_t i = 0; i < INSTANCE_ALARM_COUNT; ++i)
        DiffSigned(p, "timer[]", a->m_alarms[i], b->m_alarms[i]);
    const CInstancePathTimeline* pa = a->m_pPathTimeline;
    const CInstancePathTimeline* pb = b->m_pPathTimeline;
    if (pa != nullptr && pb != nullptr) {
        DiffSigned(p, "pPath->i_pathindex", pa->pathIndex, pb->pathIndex);
        DiffFloat(p, "pPath->i_pathposition", pa->pathPosition, pb->pathPosition);
        DiffFloat(p, "pPath->i_pathpositionprevious", pa->pathPositionPrevious, pb->pathPositionPrevious);
        DiffFloat(p, "pPath->i_pathspeed", pa->pathSpeed, pb->pathSpeed);
        DiffFloat(p, "pPath->i_pathscale", pa->pathScale, pb->pathScale);
        DiffFloat(p, "pPath->i_pathorientation", pa->pathOrientation, pb->pathOrientation);
        DiffSigned(p, "pPath->i_pathend", pa->pathEndAction, pb->pathEndAction);
        DiffFloat(p, "pPath->i_pathxstart", pa->pathOriginX, pb->pathOriginX);
        DiffFloat(p, "pPath->i_pathystart", pa->pathOriginY, pb->pathOriginY);
        DiffSigned(p, "pPath->i_timelineindex", pa->timelineIndex, pb->timelineIndex);
        DiffFloat(p, "pPath->i_timelineprevposition", pa->timelinePositionPrevious,
                  pb->timelinePositionPrevious);
        DiffFloat(p, "pPath->i_timelineposition", pa->timelinePosition, pb->timelinePosition);
        DiffFloat(p, "pPath->i_timelinespeed", pa->timelineSpeed, pb->timelineSpeed);
    } else if (pa != pb) {
        g_MainConsole->Output("Diff in paths %d: orig path exists: %d rollback path exists: %d\n", p.index,
                              pa != nullptr ? 1 : 0, pb != nullptr ? 1 : 0);
    }
    // These come after the path block whether or not either instance has one.
    DiffSigned(p, "m_nMouseOver", a->m_mouseOverState, b->m_mouseOverState);
    DiffFloat(p, "i_lastImageNumber", a->m_frameCountSeen, b->m_frameCountSeen);
    if (DiffHasVariables(a) && DiffHasVariables(b)) {
        DiffVariableMaps(p, "varMap", a, b);
    } else if (DiffHasVariables(a) != DiffHasVariables(b)) {
        g_MainConsole->Output("Diff in varMaps [%d]: orig varMap exists: %u rollback varMap exists: %u\n",
                              p.index, DiffHasVariables(a) ? 1u : 0u, DiffHasVariables(b) ? 1u : 0u);
    }
}

// One blob read back: its frame and its instances (detached, freed with the side).
struct DiffSide {
    std::unique_ptr<IBuffer> buffer;
    uint64_t frame = 0;
    std::vector<CInstance*> instances;
    // The body runs before the members are destroyed, so the instances go while the buffer still
    // exists. The unique_ptr makes the type impossible to copy, which keeps two sides from freeing
    // the same instances; it is therefore passed by pointer.
    ~DiffSide() { Rollback_FreeSummaryInstances(&instances); }
};

// False when the instance block could not be read whole.
bool DiffReadSide(DiffSide* side, const uint8_t* bytes, int32_t length) {
    // The bytes are copied into a buffer of exactly their size. A negative length counts as empty.
    side->buffer = std::make_unique<IBuffer>(length > 0 ? length : 0, BUFFER_FIXED, 1);
    if (length > 0) side->buffer->WriteMemory(bytes, 1, length);
    // Writing moved the position to the end, so it has to go back to the start before the reads.
    side->buffer->Seek(0, 0);
    // Read only to step over it: the instance block comes after the frame and this number, and
    // skipping the read would shift everything behind it.
    int32_t room = 0;
    if (!RollbackItem_ReadU64(side->buffer.get(), &side->frame) ||
        !RollbackItem_ReadS32(side->buffer.get(), &room))
        return false;
    return Rollback_ReadSummaryInstances(side->buffer.get(), &side->instances);
}

} // namespace

void RollbackState_Diff(RollbackDiff* context, const uint8_t* base, int32_t baseLength,
                        const uint8_t* rollback, int32_t rollbackLength) {
    g_MainConsole->Output("============= Diff =============\n");
    // Stopping at the shorter length keeps the scan inside both blobs. For 10 20 30 against 10 25
    // 30 it ends at position 1; when one blob begins with the whole of the other, or both are
    // equal, it ends at the shorter length.
    const int32_t shorter = std::min(baseLength, rollbackLength);
    int32_t position = 0;
    while (position < shorter && base[position] == rollback[position]) ++position;
    g_MainConsole->Output("Diff at byte position %d\n", position);
    DiffSide orig, again;
    // A failed read does not end the run. The frame and length lines still appear, and whatever
    // instances the two lists hold are still counted and compared.
    const bool origRead = DiffReadSide(&orig, base, baseLength);
    const bool againRead = DiffReadSide(&again, rollback, rollbackLength);
    if (orig.frame != again.frame)
        g_MainConsole->Output("Diff in current frame: base: %llu rollback: %llu\n",
                              static_cast<unsigned long long>(orig.frame),
                              static_cast<unsigned long long>(again.frame));
    if (baseLength != rollbackLength)
        g_MainConsole->Output("Diff in state len: base: %d rollback: %d\n", baseLength, rollbackLength);
    if (!origRead) g_MainConsole->Output("Couldn't deserialize orig instances\n");
    if (!againRead) g_MainConsole->Output("Couldn't deserialize rollback instances\n");
    // Instances are paired by position, so with unequal counts the pairs could not be relied on
    // and only the counts are printed.
    if (orig.instances.size() != again.instances.size()) {
        g_MainConsole->Output("Diff in number of instances: %d != %d\n", int32_t(orig.instances.size()),
                              int32_t(again.instances.size()));
    } else {
        for (size_t i = 0; i < orig.instances.size(); ++i) {
            // The name comes from the base instance even if the rollback one has another object;
            // the i_objectindex line shows that difference.
            const DiffPair pair{context, int32_t(i), Object_GetName(orig.instances[i]->m_objectIndex)};
            DiffInstances(pair, orig.instances[i], again.instances[i]);
        }
    }
    // The set lasts across all instance pairs, so a struct shared by two instances is compared
    // once, under the first that reaches it. It must be emptied before the next run, because the
    // sides are freed on return and their addresses may be used again.
    context->seen.clear();
    g_MainConsole->Output("=========== End Diff ===========\n");
}

void RollbackState_Dump(RollbackDiff* context, const uint8_t* state, int32_t length) {
    // With the switch on, equal pairs are printed as well, so comparing a state with itself lists
    // every field it holds, each value twice. The blob is read back into two separate sets of
    // instances, so the seen set works as it does in a real comparison.
    context->verbose = true;
    RollbackState_Diff(context, state, length, state, length);
    context->verbose = false;
}
