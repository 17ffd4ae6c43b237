/*
 * Turns script calls into changes to, or measurements of, the calling instance. Each builtin first
 * checks that self is an instance, then converts its arguments and hands the work to a CInstance
 * method or measures bounding boxes. Both distance builtins have the boxes refreshed before they
 * read them, and combine one gap per axis into a straight-line distance.
 */
#include "Files/Function/Function_Motion.h"

#include <algorithm>
#include <cmath>

#include "Files/Code/Code_Main.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/InstanceIterator.h"
#include "Files/Path/Path.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Class.h"
#include "Files/Value/Error.h"
#include "Files/Value/RValue.h"

namespace {

// Starting value of the nearest-object search, so it is also the largest distance that search can
// report.
constexpr double kNoDistance = 1000000.0;

bool MotionIsInstance(const CInstance* self) {
    return self != nullptr && self->m_objectKind == OBJECT_KIND_INSTANCE;
}

// Self as an instance; null, with the instance-context error raised, otherwise.
CInstance* MotionSelfInstance(CInstance* self) {
    if (MotionIsInstance(self)) return self;
    QxErrorNeedsInstance(self);
    return nullptr;
}

// The gap between two spans on one axis, 0 when they overlap.
double Gap(float aLo, float aHi, float bLo, float bHi) {
    // At most one difference is positive for ordered spans: 0..10 against 15..20 gives -20 and 5,
    // so the gap is 5. A point is passed as a span with equal ends.
    return std::max({0.0, double(aLo) - double(bHi), double(bLo) - double(aHi)});
}

// Wraps one coordinate round a room side of length size.
float Wrap(float v, float size, float margin) {
    // Shifts by at most one span per test, not a full modulo. With size 640 and margin 16, -20
    // becomes 652, which is within 656 and stays; -1000 becomes only -328.
    if (v < -margin) v = v + size + 2.0f * margin;
    if (v > size + margin) v = v - size - 2.0f * margin;
    return v;
}

} // namespace

void F_MoveWrap(RValue&, CInstance* self, CInstance*, int32_t, RValue* args) {
    CInstance* instance = MotionSelfInstance(self);
    if (instance == nullptr) return;
    const bool hor = QxGetBool(args, 0), vert = QxGetBool(args, 1);
    const float margin = QxGetFloat(args, 2);
    if (CurrentRoom == nullptr) return;
    float x = instance->m_x, y = instance->m_y;
    if (hor) x = Wrap(x, float(CurrentRoom->m_width), margin);
    if (vert) y = Wrap(y, float(CurrentRoom->m_height), margin);
    // Runs even when neither axis wrapped, with the coordinates unchanged.
    instance->SetPosition(x, y);
}

void F_MotionSet(RValue&, CInstance* self, CInstance*, int32_t, RValue* args) {
    CInstance* instance = MotionSelfInstance(self);
    if (instance == nullptr) return;
    instance->SetDirection(QxGetFloat(args, 0));
    instance->SetSpeed(QxGetFloat(args, 1));
}

void F_MotionAdd(RValue&, CInstance* self, CInstance*, int32_t, RValue* args) {
    CInstance* instance = MotionSelfInstance(self);
    if (instance == nullptr) return;
    instance->AddMotion(QxGetFloat(args, 0), QxGetFloat(args, 1));
}

void F_DistanceToPoint(RValue& result, CInstance* self, CInstance*, int32_t, RValue* args) {
    CInstance* instance = MotionSelfInstance(self);
    if (instance == nullptr) return;
    const float x = QxGetFloat(args, 0), y = QxGetFloat(args, 1);
    instance->PrepareMaskCollision(true);
    const double gx = Gap(x, x, instance->m_bboxLeft, instance->m_bboxRight);
    const double gy = Gap(y, y, instance->m_bboxTop, instance->m_bboxBottom);
    RValue_SetReal(&result, std::sqrt(gx * gx + gy * gy));
}

void F_DistanceToObject(RValue& result, CInstance* self, CInstance* other, int32_t, RValue* args) {
    CInstance* instance = MotionSelfInstance(self);
    if (instance == nullptr) return;
    const int32_t target = QxGetInt32(args, 0);
    // Self's box is the same for every candidate, so it is refreshed once, ahead of the loop.
    instance->PrepareMaskCollision(true);
    double best = kNoDistance;
    InstanceIterator it;
    InstanceIterator_Begin(&it, target, self, other, false);
    while (QxObjectBase* found = InstanceIterator_Get(&it)) {
        // Advance before the filters below; otherwise a continue would fetch the same object again
        // and never end.
        InstanceIterator_Next(&it);
        // The kind test must come before the cast, because the iterator yields QxObjectBase
        // pointers that need not be instances.
        if (found->m_objectKind != OBJECT_KIND_INSTANCE || found == instance) continue;
        auto* candidate = static_cast<CInstance*>(found);
        if (!candidate->IsActive()) continue;
        candidate->PrepareMaskCollision(true);
        const double gx = Gap(instance->m_bboxLeft, instance->m_bboxRight, candidate->m_bboxLeft, candidate->m_bboxRight);
        const double gy = Gap(instance->m_bboxTop, instance->m_bboxBottom, candidate->m_bboxTop, candidate->m_bboxBottom);
        // Gaps of 3 and 4 give 5; overlapping boxes give 0.
        best = std::min(best, std::sqrt(gx * gx + gy * gy));
    }
    RValue_SetReal(&result, best);
}

void F_PathStart(RValue&, CInstance* self, CInstance*, int32_t, RValue* args) {
    if (!MotionIsInstance(self)) {
        QxError("path_start :: function cannot be called from outside the scope of an instance");
        return;
    }
    const int32_t path = QxGetRefBounded(args, 0, REFTYPE_PATH, Path_Count(), nullptr, false, false);
    // A negative index would otherwise reach StartPath, where F_PathEnd uses -1 to end the path.
    if (path < 0) return;
    const float speed = QxGetFloat(args, 1);
    const int32_t endAction = QxGetInt32(args, 2);
    const bool absolute = QxGetBool(args, 3);
    // StartPath takes the end action before the speed, the reverse of the script's argument order.
    self->StartPath(path, !absolute, endAction, speed, 1.0f, 0.0f);
}

void F_PathEnd(RValue&, CInstance* self, CInstance*, int32_t, RValue*) {
    if (!MotionIsInstance(self)) {
        QxError("path_end :: function cannot be called from outside the scope of an instance");
        return;
    }
    self->StartPath(-1, false, 0, 0.0f, 1.0f, 0.0f);
}
