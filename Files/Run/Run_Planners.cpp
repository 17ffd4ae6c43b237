// The planners sit beside the place tests they are built on.
#include "Files/Run/Run_Planners.h"

#include <cmath>
#include <vector>

#include "Files/Instance/Instance.h"
#include "Files/Path/Path.h"
#include "Files/Run/Run_Commands.h"

namespace {

constexpr float kPlannerPi = 3.1415927f;
constexpr float kRouteSpeed = 100.0f;
constexpr int32_t kMostStepsWithoutProgress = 100;

// Shared by all instances and read at every potential step, so a change takes effect from the next
// step, even for an instance already on its way.
PotentialSettings s_settings;

// Selects the collision test in IsFree; checkAll has an effect only when object is -3.
struct Obstacles {
    int32_t object;
    bool checkAll;
};

bool Finite(float a, float b) {
    return std::isfinite(a) && std::isfinite(b);
}

bool IsFree(CInstance* instance, const Obstacles& o, float x, float y) {
    if (!Finite(x, y)) return false;
    // The meeting test answers true on a hit and is negated; the two tests below already answer
    // true for a free place.
    if (o.object != -3) return !Command_PlaceMeeting(instance, o.object, x, y);
    return o.checkAll ? Command_PlaceEmpty(instance, -3, x, y) : Command_PlaceFree(instance, x, y);
}

// Degrees counter-clockwise on a screen whose y axis points down.
float DirectionTowards(const CInstance* instance, float x, float y) {
    const float dx = x - instance->m_x, dy = y - instance->m_y;
    // Straight down, straight up and no distance at all get exact answers: 270, 90 and 0.
    if (dx == 0.0f) return dy > 0.0f ? 270.0f : (dy < 0.0f ? 90.0f : 0.0f);
    // With y pointing down atan2 grows clockwise, so the sign is turned round: dx = 1, dy = 1
    // gives 45 and becomes 315, while dy = -1 gives -45 and becomes 45.
    const float a = std::atan2(dy, dx) * 180.0f / kPlannerPi;
    return a <= 0.0f ? 0.0f - a : 360.0f - a;
}

float DistanceTo(const CInstance* instance, float x, float y) {
    const float dx = x - instance->m_x, dy = y - instance->m_y;
    return std::sqrt(dx * dx + dy * dy);
}

void MoveTo(CInstance* instance, float x, float y) {
    // Must come before the move, because the direction is worked out from the old position;
    // afterwards the distance would be zero and the direction 0.
    instance->SetDirection(DirectionTowards(instance, x, y));
    instance->SetPosition(x, y);
}

float Normalised(float degrees) {
    // fmod keeps the sign, so -30 stays -30 until the added turn makes it 330, while 390 gives 30
    // at once.
    float d = std::fmod(degrees, 360.0f);
    if (d < 0.0f) d += 360.0f;
    return d;
}

bool TryDirection(CInstance* instance, const Obstacles& o, float step, float t) {
    // The planners call this before each reading of m_direction; keep the two in this order.
    instance->SettleMotion();
    float turn = std::fabs(Normalised(t) - Normalised(instance->m_direction));
    // The shorter way round: between 350 and 10 the difference is 340, the turn 20.
    if (turn > 180.0f) turn = 360.0f - turn;
    if (turn > s_settings.maxRotation) return false;
    const float r = t * kPlannerPi / 180.0f, c = std::cos(r), s = std::sin(r);
    // With a look-ahead of 3 and a step of 4, the point 12 away is tested and then the one 4 away,
    // but nothing between them. Direction and position change only once both are free.
    const float ahead = s_settings.lookAhead * step;
    if (!IsFree(instance, o, instance->m_x + ahead * c, instance->m_y - ahead * s)) return false;
    const float x = instance->m_x + step * c, y = instance->m_y - step * s;
    if (!IsFree(instance, o, x, y)) return false;
    instance->SetDirection(t);
    instance->SetPosition(x, y);
    return true;
}

// What a route operation changes on the instance, put back when it ends.
class KeepPlace {
public:
    explicit KeepPlace(CInstance* instance)
        : m_instance(instance), m_x(instance->m_x), m_y(instance->m_y),
          m_direction((instance->SettleMotion(), instance->m_direction)) {}
    // Runs on every way out of the planner, a thrown exception included, so the steps can move the
    // real instance. Only position and direction are put back.
    ~KeepPlace() {
        m_instance->SetPosition(m_x, m_y);
        m_instance->SetDirection(m_direction);
    }
    KeepPlace(const KeepPlace&) = delete;
    KeepPlace& operator=(const KeepPlace&) = delete;

private:
    CInstance* m_instance;
    float m_x, m_y, m_direction;
};

// The points of a route gathered as the steps go, with the length the path will have, and handed to
// the path in one change when the route ends however it ends: a path rebuilds itself at every point
// added, which would make a long route cost the square of its steps.
class Route {
public:
    explicit Route(CPath* path) : m_path(path) {}
    // This replaces whatever the path held, so the planners check their arguments before they make
    // a Route.
    ~Route() {
        m_path->Clear();
        m_path->SetKind(0);
        m_path->SetClosed(false);
        m_path->SetPoints(m_points.data(), int32_t(m_points.size()));
    }
    Route(const Route&) = delete;
    Route& operator=(const Route&) = delete;

    void Add(float x, float y) {
        // The first point has no span before it. A point equal to the last one is stored but adds
        // no length, which MP_PotentialPath uses to notice a standstill.
        if (!m_points.empty()) {
            // As the path sums its straight spans.
            const float dx = x - m_points.back().x, dy = y - m_points.back().y;
            m_length += std::sqrt(dx * dx + dy * dy);
        }
        m_points.push_back(PathPoint{x, y, kRouteSpeed});
    }
    float Length() const { return m_length; }

private:
    CPath* m_path;
    std::vector<PathPoint> m_points;
    float m_length = 0.0f;
};

bool GoalUsable(const CInstance* instance, float xGoal, float yGoal) {
    return Finite(xGoal, yGoal) && Finite(instance->m_x, instance->m_y);
}

} // namespace

bool MP_LinearStep(CInstance* instance, int32_t object, bool checkAll, float xGoal, float yGoal,
                   float stepSize) {
    if (!GoalUsable(instance, xGoal, yGoal)) return false;
    if (instance->m_x == xGoal && instance->m_y == yGoal) return true;
    const float d = DistanceTo(instance, xGoal, yGoal);
    // A goal within reach is taken exactly, not overshot. Otherwise the way is scaled down: from
    // (0, 0) to (30, 40) with a step of 10, d is 50 and the point is (6, 8).
    const bool arrives = d <= stepSize;
    float x = xGoal, y = yGoal;
    if (!arrives) {
        x = instance->m_x + (xGoal - instance->m_x) * stepSize / d;
        y = instance->m_y + (yGoal - instance->m_y) * stepSize / d;
    }
    // Only the point reached is tested, not the line to it. A blocked goal within reach still
    // answers true, with the instance left where it was.
    if (!IsFree(instance, Obstacles{object, checkAll}, x, y)) return arrives;
    MoveTo(instance, x, y);
    return arrives;
}

bool MP_LinearPath(CInstance* instance, CPath* path, int32_t object, bool checkAll, float xGoal, float yGoal,
                   float stepSize) {
    // Written as a negated comparison so that a NaN step size is refused too.
    if (path == nullptr || !(stepSize > 0.0f) || !GoalUsable(instance, xGoal, yGoal)) return false;
    KeepPlace keep(instance);
    Route route(path);
    for (;;) {
        const float x = instance->m_x, y = instance->m_y;
        // Added before the step, so the route begins at the start: a goal 25 away with step 10
        // gives points at 0, 10, 20 and 25.
        route.Add(x, y);
        if (MP_LinearStep(instance, object, checkAll, xGoal, yGoal, stepSize)) {
            route.Add(xGoal, yGoal);
            return true;
        }
        // A step that changed nothing would repeat for ever. This catches an obstacle as well as a
        // step too small to alter the float coordinates.
        if (instance->m_x == x && instance->m_y == y) return false;
    }
}

bool MP_PotentialStep(CInstance* instance, int32_t object, bool checkAll, float xGoal, float yGoal,
                      float stepSize) {
    if (!GoalUsable(instance, xGoal, yGoal)) return false;
    if (instance->m_x == xGoal && instance->m_y == yGoal) return true;
    const Obstacles o{object, checkAll};
    // The last step onto the goal is not held to the maximum rotation or the look-ahead.
    if (DistanceTo(instance, xGoal, yGoal) <= stepSize) {
        if (IsFree(instance, o, xGoal, yGoal)) MoveTo(instance, xGoal, yGoal);
        return true;
    }
    const float g = DirectionTowards(instance, xGoal, yGoal);
    // The angles grow from straight ahead, so the smallest workable turn wins, and at equal angles
    // the clockwise side (g - turn) is tried first. With a rotation step of 10 the last turn tried
    // is 170.
    for (float turn = 0.0f; turn < 180.0f; turn += s_settings.rotationStep) {
        if (TryDirection(instance, o, stepSize, g - turn) || TryDirection(instance, o, stepSize, g + turn))
            return false;
    }
    // Turning brings other directions within the limit for the next step: facing 0 with a limit of
    // 30 reaches 330 to 30, facing 30 reaches 0 to 60.
    if (s_settings.rotateOnSpot) {
        instance->SettleMotion();
        instance->SetDirection(instance->m_direction + s_settings.maxRotation);
    }
    return false;
}

bool MP_PotentialPath(CInstance* instance, CPath* path, int32_t object, bool checkAll, float xGoal,
                      float yGoal, float stepSize, float factor) {
    if (path == nullptr || !(stepSize > 0.0f) || !(factor >= 1.0f) || !GoalUsable(instance, xGoal, yGoal))
        return false;
    // Measured before the first step: a goal 100 away with factor 2 allows a route of 200.
    const float longest = DistanceTo(instance, xGoal, yGoal) * factor;
    KeepPlace keep(instance);
    Route route(path);
    route.Add(instance->m_x, instance->m_y);
    float previous = route.Length();
    int32_t stalled = 0;
    while (!MP_PotentialStep(instance, object, checkAll, xGoal, yGoal, stepSize)) {
        route.Add(instance->m_x, instance->m_y);
        const float length = route.Length();
        if (length > longest) return false;
        // A step that only turned on the spot leaves the length equal. Several such steps may be
        // needed to face a free way, so the count has room for them and starts again after any
        // real move.
        if (length == previous) {
            if (++stalled > kMostStepsWithoutProgress) return false;
        } else {
            stalled = 0;
        }
        previous = length;
    }
    route.Add(xGoal, yGoal);
    return true;
}

void MP_PotentialSettings(bool rotateOnSpot, float maxRotation, float rotationStep, float lookAhead) {
    const auto atLeastOne = [](float v) { return v >= 1.0f ? v : 1.0f; };
    s_settings.maxRotation = atLeastOne(maxRotation);
    // The loop in MP_PotentialStep advances by this value, so a 0 here would keep it from ever
    // ending.
    s_settings.rotationStep = atLeastOne(rotationStep);
    s_settings.lookAhead = atLeastOne(lookAhead);
    s_settings.rotateOnSpot = rotateOnSpot;
}

// The reference is to the live settings, so a caller that wants to restore them later must take a
// copy first.
const PotentialSettings& MP_GetPotentialSettings() {
    return s_settings;
}
