/*
 * Answers the script builtins that test places and move the calling instance. Many of them are
 * thin: they read args by index and pass the values to a Command_ function or to
 * Collision_PlaceTarget, where -1 means nothing was met. F_MoveRandom and F_MoveAndCollide hold
 * the longer logic: they propose a point, test it, and call SetPosition only when the point is
 * free. Both test the same float values that they then store, so rounding cannot come between the
 * test and the move.
 */
#include <algorithm>
#include <cmath>
#include <vector>

#include "Files/Base/Random.h"
#include "Files/Code/Code_Main.h"
#include "Files/Function/Function_Collision.h"
#include "Files/Function/Function_Motion.h"
#include "Files/Instance/Instance.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Commands.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Value/Array.h"
#include "Files/Value/Error.h"
#include "Files/Value/RValue.h"
#include "Files/Value/RValue_Arith.h"

namespace {

bool PlaceIsInstance(const CInstance* object) {
    return object != nullptr && object->m_objectKind == OBJECT_KIND_INSTANCE;
}

// -1 and -2 given as numbers stand for self's and other's ids; the argument takes the id.
void ResolveSelfOther(RValue* obj, CInstance* self, CInstance* other) {
    // Other kinds are left alone. If self's id is 100005, a numeric -1 becomes 100005; if self is
    // not an instance, the -1 stays.
    if ((obj->kind & KIND_MASK) != VALUE_REAL) return;
    if (obj->val == -1.0 && PlaceIsInstance(self))
        RValue_SetReal(obj, double(self->m_id));
    else if (obj->val == -2.0 && PlaceIsInstance(other))
        RValue_SetReal(obj, double(other->m_id));
}

// floor(v / snap) x snap with a floor that also holds for negative values.
int64_t SnapDown(int64_t v, int64_t snap) {
    // C++ division rounds toward zero, so a negative v with a remainder needs one step more: -5
    // with snap 4 gives q = -1, lowered to -2, and the answer -8. A snap of 0 would divide by
    // zero; callers test for a value above 0 first.
    int64_t q = v / snap;
    if (v % snap != 0 && v < 0) --q;
    return q * snap;
}

// The distinct handles move_and_collide met, in the order first met.
class MetList {
public:
    void Add(int64_t handle) {
        if (std::find(m_handles.begin(), m_handles.end(), handle) == m_handles.end()) m_handles.push_back(handle);
    }
    void ToArray(RValue& result) const {
        RValue_Free(&result);
        RValueArray* array = Array_Create();
        if (ArrayCopyOnWrite) array->m_copyOwner = CurrentArrayOwner;
        result.pArray = array;
        result.flags = 0;
        result.kind = VALUE_ARRAY;
        // The last element is asked for before the loop fills from 0 upward. With no handles that
        // index would be -1, so an empty list returns here and result keeps the new, empty array.
        if (m_handles.empty() || RValue_ArrayElementForWrite(&result, int32_t(m_handles.size()) - 1) == nullptr) return;
        for (size_t i = 0; i < m_handles.size(); ++i) {
            RValue item;
            item.v64 = m_handles[i];
            item.flags = 0;
            item.kind = VALUE_REF;
            Array_SetElement(&result, &item, nullptr, int32_t(i));
        }
    }

private:
    std::vector<int64_t> m_handles;
};

// One axis of move_and_collide's limits: [start - max, start + max] when max >= 0.
struct Limit {
    bool on;
    double lo, hi;
    // std::clamp needs lo <= hi, which holds because on is set only for max >= 0. A start of 100
    // with max 20 gives 80 to 120, so 130 becomes 120.
    double Clamp(double v) const { return on ? std::clamp(v, lo, hi) : v; }
};

} // namespace

void F_MoveRandom(RValue&, CInstance* self, CInstance*, int32_t, RValue* args) {
    if (!PlaceIsInstance(self)) {
        QxError("current self is not an instance");
        return;
    }
    const int32_t hsnap = QxGetInt32(args, 0), vsnap = QxGetInt32(args, 1);
    if (CurrentRoom == nullptr) return;
    const int64_t w = CurrentRoom->m_width, h = CurrentRoom->m_height;
    int64_t bx = 0, by = 0, ux = w, uy = h;
    if (Sprite_Exists(self->m_spriteIndex) || Sprite_Exists(self->m_maskIndex)) {
        self->PrepareMaskCollision(true);
        auto nearest = [](double v) {
            return int64_t(std::clamp(std::nearbyint(v), -2147483648.0, 2147483647.0));
        };
        // The bounds apply to the instance's position, shifted so that its whole mask box fits the
        // room. A box reaching 16 to either side of m_x in a room 640 wide gives bx = 16 and ux =
        // 624, a span of 608.
        bx = nearest(double(self->m_x) - self->m_bboxLeft);
        ux = nearest(double(w) + self->m_x - self->m_bboxRight);
        by = nearest(double(self->m_y) - self->m_bboxTop);
        uy = nearest(double(h) + self->m_y - self->m_bboxBottom);
    }
    // Signed throughout: a mask box reaching left of or above the origin gives a negative lower bound,
    // and a span of 0 keeps that axis at its lower bound (Random_Int is never asked for 0).
    const int64_t cx = std::clamp<int64_t>(ux - bx, -2147483647, 2147483647);
    const int64_t cy = std::clamp<int64_t>(uy - by, -2147483647, 2147483647);
    // The point is snapped before it is tested, so 75 with a snap of 32 is tried as 64. If none of
    // the 100 tries is free, self stays where it is and no error is raised.
    for (int32_t attempt = 0; attempt < 100; ++attempt) {
        int64_t x = bx + (cx != 0 ? int64_t(Random_Int(int32_t(cx))) : 0);
        int64_t y = by + (cy != 0 ? int64_t(Random_Int(int32_t(cy))) : 0);
        if (hsnap > 0) x = SnapDown(x, hsnap);
        if (vsnap > 0) y = SnapDown(y, vsnap);
        if (Command_PlaceFree(self, float(x), float(y))) {
            self->SetPosition(float(x), float(y));
            return;
        }
    }
}

void F_PlaceFree(RValue& result, CInstance* self, CInstance*, int32_t, RValue* args) {
    const float x = QxGetFloat(args, 0), y = QxGetFloat(args, 1);
    RValue_SetReal(&result, Command_PlaceFree(self, x, y) ? 1.0 : 0.0);
}

void F_PlaceEmpty(RValue& result, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    const float x = QxGetFloat(args, 0), y = QxGetFloat(args, 1);
    const bool empty = argc == 3 ? Collision_PlaceTarget(self, &args[2], x, y) == -1 : Command_PlaceEmpty(self, -3, x, y);
    RValue_SetReal(&result, empty ? 1.0 : 0.0);
}

void F_PlaceMeeting(RValue& result, CInstance* self, CInstance* other, int32_t, RValue* args) {
    const float x = QxGetFloat(args, 0), y = QxGetFloat(args, 1);
    ResolveSelfOther(&args[2], self, other);
    RValue_SetReal(&result, Collision_PlaceTarget(self, &args[2], x, y) != -1 ? 1.0 : 0.0);
}

void F_PlaceSnapped(RValue& result, CInstance* self, CInstance*, int32_t, RValue* args) {
    if (!PlaceIsInstance(self)) {
        QxError("current self is not an instance");
        return;
    }
    const double hsnap = QxGetReal(args, 0), vsnap = QxGetReal(args, 1);
    // Measures the distance to the nearest multiple of snap and allows for float error: 31.9995
    // with snap 32 is 0.0005 away and counts as snapped. A snap of 0 or less leaves that axis
    // unchecked.
    auto off = [](double v, double snap) { return snap > 0.0 && std::fabs(v - std::nearbyint(v / snap) * snap) >= 0.001; };
    RValue_SetReal(&result, off(self->m_x, hsnap) || off(self->m_y, vsnap) ? 0.0 : 1.0);
}

void F_MoveSnap(RValue&, CInstance* self, CInstance*, int32_t, RValue* args) {
    Command_MoveSnap(self, QxGetReal(args, 0), QxGetReal(args, 1));
}

void F_MoveTowardsPoint(RValue&, CInstance* self, CInstance*, int32_t, RValue* args) {
    if (!PlaceIsInstance(self)) {
        QxError("current self is not an instance");
        return;
    }
    self->MoveTowardsPoint(QxGetFloat(args, 0), QxGetFloat(args, 1), QxGetFloat(args, 2));
}

// The solid and all forms of the contact, outside and bounce moves differ in one flag, false for
// solid and true for all. Command_MoveBounce takes it last, the other two take it second.
void F_MoveContactSolid(RValue&, CInstance* self, CInstance*, int32_t, RValue* args) {
    Command_MoveContact(self, false, QxGetFloat(args, 0), QxGetFloat(args, 1));
}

void F_MoveContactAll(RValue&, CInstance* self, CInstance*, int32_t, RValue* args) {
    Command_MoveContact(self, true, QxGetFloat(args, 0), QxGetFloat(args, 1));
}

void F_MoveOutsideSolid(RValue&, CInstance* self, CInstance*, int32_t, RValue* args) {
    Command_MoveOutside(self, false, QxGetFloat(args, 0), QxGetFloat(args, 1));
}

void F_MoveOutsideAll(RValue&, CInstance* self, CInstance*, int32_t, RValue* args) {
    Command_MoveOutside(self, true, QxGetFloat(args, 0), QxGetFloat(args, 1));
}

void F_MoveBounceSolid(RValue&, CInstance* self, CInstance*, int32_t, RValue* args) {
    Command_MoveBounce(self, QxGetBool(args, 0), false);
}

void F_MoveBounceAll(RValue&, CInstance* self, CInstance*, int32_t, RValue* args) {
    Command_MoveBounce(self, QxGetBool(args, 0), true);
}

void F_MoveAndCollide(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
    if (!PlaceIsInstance(self)) {
        QxError("Error:: move_and_collide::current self is not an instance");
        return;
    }
    MetList met;
    struct Answer {
        MetList& met;
        RValue& result;
        // Runs at every return from here on, so each exit below answers with an array, even an
        // empty one. answer is declared after met and so is destroyed first, while the list is
        // still alive.
        ~Answer() { met.ToArray(result); }
    } answer{met, result};

    const double dx = QxGetReal(args, 0), dy = QxGetReal(args, 1);
    auto given = [&](int32_t i) { return argc > i && (args[i].kind & KIND_MASK) != VALUE_UNDEFINED; };
    int32_t iterations = 4;
    double slideX = 0.0, slideY = 0.0, maxX = -1.0, maxY = -1.0;
    if (argc >= 4 && given(3)) iterations = QxGetInt32(args, 3);
    // The slide pair counts only when both positions are passed, and so does the pair of limits
    // below. An undefined value keeps its default.
    if (argc >= 6) {
        if (given(4)) slideX = QxGetReal(args, 4);
        if (given(5)) slideY = QxGetReal(args, 5);
    }
    if (argc >= 8) {
        if (given(6)) maxX = QxGetReal(args, 6);
        if (given(7)) maxY = QxGetReal(args, 7);
    }
    RValue* obj = &args[2];
    ResolveSelfOther(obj, self, other);
    if ((obj->kind & KIND_MASK) == VALUE_REAL && obj->val == -4.0) return;

    const double x0 = self->m_x, y0 = self->m_y;
    // Already touching obj at the start means no move, and that hit is not listed.
    if (Collision_PlaceTarget(self, obj, float(x0), float(y0)) != -1) return;
    // Guards the divisions by len below; the test of iterations after it does the same for step.
    if (std::fabs(dx) < g_MathEpsilon && std::fabs(dy) < g_MathEpsilon) return;
    if (iterations <= 0) return;

    const bool slide = slideX != 0.0 || slideY != 0.0;
    double sx = 0.0, sy = 0.0;
    if (slide) {
        const double n = std::sqrt(slideX * slideX + slideY * slideY);
        sx = slideX / n;
        sy = slideY / n;
    }
    const double len = std::sqrt(dx * dx + dy * dy);
    const double ux = dx / len, uy = dy / len;
    // For dx = 6, dy = 8 and 5 iterations, len is 10, the direction is (0.6, 0.8) and step is 2.
    const double step = len / iterations;
    double remaining = len;
    const Limit limitX{maxX >= 0.0, x0 - maxX, x0 + maxX};
    const Limit limitY{maxY >= 0.0, y0 - maxY, y0 + maxY};
    // Tries the point (clamped): self moves there when nothing is met, else what was met is listed.
    auto tryMove = [&](double x, double y) {
        const float cx = float(limitX.Clamp(x)), cy = float(limitY.Clamp(y));
        const int64_t hit = Collision_PlaceTarget(self, obj, cx, cy);
        if (hit == -1) {
            self->SetPosition(cx, cy);
            return true;
        }
        met.Add(hit);
        return false;
    };
    constexpr double kDiagonal = 0.70710677;
    for (int32_t i = 0; i < iterations; ++i) {
        double s = step;
        // Sideways moves can use up more than one step, so the last stretch may be shorter than
        // step or already spent.
        if (remaining < step) {
            s = remaining;
            if (s <= 0.0) return;
        }
        if (!tryMove(self->m_x + ux * s, self->m_y + uy * s)) {
            const int32_t tries = iterations - i;
            bool moved = false;
            for (int32_t j = 1; j <= tries && !moved; ++j) {
                const double x = self->m_x, y = self->m_y, k = kDiagonal * s;
                if (slide) {
                    moved = tryMove(x + (ux + sx * j) * k, y + (uy + sy * j) * k);
                } else {
                    // Tries both sides of the blocked direction, turning further as j grows.
                    // Heading (1, 0) with s = 2 gives k of about 1.41, so j = 1 tries (1.41,
                    // -1.41) and then (1.41, 1.41), while j = 2 tries (1.41, -2.83) and its
                    // mirror.
                    moved = tryMove(x + (ux + uy * j) * k, y + (uy - ux * j) * k) ||
                            tryMove(x + (ux - uy * j) * k, y + (uy + ux * j) * k);
                }
                // A wider detour costs more of the distance: success at j = 2 with s = 2 takes 4
                // from remaining.
                if (moved) s *= j;
            }
            if (!moved) return;
        }
        remaining -= s;
    }
}
