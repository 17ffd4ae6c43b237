/*
 * Connects the mp_* script builtins to the planners and grid workers through one table. kRows
 * gives each builtin its name, argument counts, path position and run function; MotionPlanning<R>
 * is the entry point for row R. It checks the arguments, resolves the path if there is one, packs
 * everything into a Call and runs the row's function, which reads the arguments again in the types
 * its worker wants. MakeTable turns the rows into the public list at compile time, so a new
 * builtin needs a row and a higher count in the header.
 */
#include "Files/Function/Function_Motion_Planning.h"

#include <array>
#include <utility>

#include "Files/Code/Code_Main.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/InstanceIterator.h"
#include "Files/Motion/MotionGrid.h"
#include "Files/Path/Path.h"
#include "Files/Run/Run_Planners.h"
#include "Files/Value/Error.h"
#include "Files/Value/RValue.h"

namespace {

// What a builtin hands its worker once its arguments have passed the checks: the path argument
// already resolved to an existing path, null for builtins without one.
struct Call {
    const char* name;
    RValue& result;
    CInstance* self;
    CInstance* other;
    int32_t argc;
    RValue* args;
    CPath* path;
};

bool PlanningIsInstance(const CInstance* self) {
    return self != nullptr && self->m_objectKind == OBJECT_KIND_INSTANCE;
}

// The planners move self: anything else is refused with the builtin's name.
CInstance* Mover(const Call& c) {
    // On null the caller returns at once, leaving result as it was.
    if (PlanningIsInstance(c.self)) return c.self;
    QxError("%s :: function cannot be called from outside the scope of an instance", c.name);
    return nullptr;
}

void SetBool(RValue& result, bool value) {
    RValue_SetReal(&result, value ? 1.0 : 0.0);
}

float Arg(const Call& c, int32_t i) {
    return QxGetFloat(c.args, i);
}

// mp_linear_step / mp_potential_step (x, y, speed, checkall) and their _object forms (x, y, speed, obj).
template <bool (*Step)(CInstance*, int32_t, bool, float, float, float), bool ByObject>
void RunStep(const Call& c) {
    CInstance* self = Mover(c);
    if (self == nullptr) return;
    // The plain forms have no object argument and pass -3 as the target instead.
    const int32_t object = ByObject ? QxGetInt32(c.args, 3) : -3;
    // For the _object forms the || stops before QxGetBool, so argument 3 is read as the object
    // alone and checkAll is true.
    const bool checkAll = ByObject || QxGetBool(c.args, 3);
    SetBool(c.result, Step(self, object, checkAll, Arg(c, 0), Arg(c, 1), Arg(c, 2)));
}

// mp_linear_path (path, x, y, stepsize, checkall) and mp_linear_path_object (..., obj).
template <bool ByObject> void RunLinearPath(const Call& c) {
    CInstance* self = Mover(c);
    if (self == nullptr) return;
    const int32_t object = ByObject ? QxGetInt32(c.args, 4) : -3;
    const bool checkAll = ByObject || QxGetBool(c.args, 4);
    SetBool(c.result, MP_LinearPath(self, c.path, object, checkAll, Arg(c, 1), Arg(c, 2), Arg(c, 3)));
}

// mp_potential_path (path, x, y, stepsize, factor, checkall) and mp_potential_path_object (..., obj).
template <bool ByObject> void RunPotentialPath(const Call& c) {
    CInstance* self = Mover(c);
    if (self == nullptr) return;
    const int32_t object = ByObject ? QxGetInt32(c.args, 5) : -3;
    const bool checkAll = ByObject || QxGetBool(c.args, 5);
    SetBool(c.result,
            MP_PotentialPath(self, c.path, object, checkAll, Arg(c, 1), Arg(c, 2), Arg(c, 3), Arg(c, 4)));
}

void RunPotentialSettings(const Call& c) {
    // The script passes the flag last, but the worker takes it first. No Mover check is made,
    // since self plays no part here.
    MP_PotentialSettings(QxGetBool(c.args, 3), Arg(c, 0), Arg(c, 1), Arg(c, 2));
}

int32_t Grid(const Call& c) {
    return QxGetInt32(c.args, 0);
}

// The cell count is computed in 64 bits and capped, and no size may be 0 (every worker divides by
// the cell size).
void RunGridCreate(const Call& c) {
    int32_t v[6];
    for (int32_t i = 0; i < 6; ++i) v[i] = QxGetInt32(c.args, i);
    // Checked before MPGrid_Create, so a refused size creates no grid and the script gets -1.
    if (!MPGrid_ValidSize(v[2], v[3], v[4], v[5])) {
        RValue_SetReal(&c.result, -1.0);
        QxError("mp_grid_create :: invalid grid size");
        return;
    }
    RValue_SetReal(&c.result, double(MPGrid_Create(v[0], v[1], v[2], v[3], v[4], v[5])));
}

void RunGridDestroy(const Call& c) {
    MPGrid_Destroy(Grid(c));
}

void RunGridClearAll(const Call& c) {
    MPGrid_ClearAll(Grid(c));
}

// Cells are addressed by whole numbers, while RunGridRectangle passes its four coordinates on as
// doubles.
template <void (*Worker)(int32_t, int32_t, int32_t)> void RunGridCell(const Call& c) {
    Worker(Grid(c), QxGetInt32(c.args, 1), QxGetInt32(c.args, 2));
}

void RunGridGetCell(const Call& c) {
    RValue_SetReal(&c.result, double(MPGrid_GetCell(Grid(c), QxGetInt32(c.args, 1), QxGetInt32(c.args, 2))));
}

template <void (*Worker)(int32_t, double, double, double, double)> void RunGridRectangle(const Call& c) {
    Worker(Grid(c), QxGetReal(c.args, 1), QxGetReal(c.args, 2), QxGetReal(c.args, 3), QxGetReal(c.args, 4));
}

void RunGridAddInstances(const Call& c) {
    const int32_t grid = Grid(c), target = QxGetInt32(c.args, 1);
    const bool precise = QxGetBool(c.args, 2);
    // Without a grid there is nothing to mark, so the walk over instances is skipped.
    if (MPGrid_Get(grid) == nullptr) return;
    InstanceIterator it;
    InstanceIterator_Begin(&it, target, c.self, c.other, false);
    while (QxObjectBase* found = InstanceIterator_Get(&it)) {
        // Advancing before the filters matters: a continue below would otherwise fetch the same
        // object again and loop forever.
        InstanceIterator_Next(&it);
        // The kind must be tested before the static_cast below, which is valid only for a real
        // CInstance.
        if (found->m_objectKind != OBJECT_KIND_INSTANCE) continue;
        auto* instance = static_cast<CInstance*>(found);
        if ((instance->m_instanceFlags & INSTANCE_INACTIVE_MASK) != 0) continue;
        MPGrid_AddInstance(grid, instance, precise);
    }
}

void RunGridPath(const Call& c) {
    // Argument 1 is the path, already resolved into c.path, so the coordinates start at 2.
    SetBool(c.result, MPGrid_FindPath(Grid(c), c.path, QxGetReal(c.args, 2), QxGetReal(c.args, 3),
                                      QxGetReal(c.args, 4), QxGetReal(c.args, 5), QxGetBool(c.args, 6)));
}

void RunGridDraw(const Call& c) {
    MPGrid_Draw(Grid(c));
}

void RunGridToDsGrid(const Call& c) {
    // The second argument goes beyond the registered count of 1, so argc is checked before reading
    // it; without it the worker gets -1.
    const int32_t ds = c.argc > 1 ? QxGetRefIndex(c.args, 1, REFTYPE_DS_GRID, true) : -1;
    MPGrid_ToDsGrid(Grid(c), ds);
}

struct PlanningRow {
    const char* name;
    int32_t argCount; // registered
    int32_t reads;    // arguments the builtin takes (mp_grid_to_ds_grid takes one more than registered)
    int32_t pathArg;  // the path argument, -1 for none
    void (*run)(const Call&);
};

// The position in this array is the R of MotionPlanning<R> and the position in the public table. A
// path builtin must name its path argument: 0 for the planners, 1 for mp_grid_path, whose argument
// 0 is the grid.
constexpr PlanningRow kRows[] = {
    {"mp_linear_step", 4, 4, -1, RunStep<MP_LinearStep, false>},
    {"mp_linear_path", 5, 5, 0, RunLinearPath<false>},
    {"mp_linear_step_object", 4, 4, -1, RunStep<MP_LinearStep, true>},
    {"mp_linear_path_object", 5, 5, 0, RunLinearPath<true>},
    {"mp_potential_settings", 4, 4, -1, RunPotentialSettings},
    {"mp_potential_step", 4, 4, -1, RunStep<MP_PotentialStep, false>},
    {"mp_potential_path", 6, 6, 0, RunPotentialPath<false>},
    {"mp_potential_step_object", 4, 4, -1, RunStep<MP_PotentialStep, true>},
    {"mp_potential_path_object", 6, 6, 0, RunPotentialPath<true>},
    {"mp_grid_create", 6, 6, -1, RunGridCreate},
    {"mp_grid_destroy", 1, 1, -1, RunGridDestroy},
    {"mp_grid_clear_all", 1, 1, -1, RunGridClearAll},
    {"mp_grid_clear_cell", 3, 3, -1, RunGridCell<MPGrid_ClearCell>},
    {"mp_grid_clear_rectangle", 5, 5, -1, RunGridRectangle<MPGrid_ClearRectangle>},
    {"mp_grid_add_cell", 3, 3, -1, RunGridCell<MPGrid_AddCell>},
    {"mp_grid_get_cell", 3, 3, -1, RunGridGetCell},
    {"mp_grid_add_rectangle", 5, 5, -1, RunGridRectangle<MPGrid_AddRectangle>},
    {"mp_grid_add_instances", 3, 3, -1, RunGridAddInstances},
    {"mp_grid_path", 7, 7, 1, RunGridPath},
    {"mp_grid_draw", 1, 1, -1, RunGridDraw},
    {"mp_grid_to_ds_grid", 1, 2, -1, RunGridToDsGrid},
};
// The table is built from the count, so a missing row would be read past the end and an extra one
// would not be registered.
static_assert(sizeof kRows / sizeof kRows[0] == kMotionPlanningBuiltinCount);

// A builtin is a plain function pointer with no room for a row, so the row number is fixed at
// compile time, one instance per builtin.
template <int32_t R>
void MotionPlanning(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
    const PlanningRow& row = kRows[R];
    // Every argument is a number (the path a path reference); a wrong kind raises the accessor's error.
    for (int32_t i = 0; i < row.reads && i < argc; ++i) {
        if (i == row.pathArg) continue;
        // The value is dropped; the read is there for its error. The run functions read several
        // arguments inside one call, where C++ leaves the order open, so this loop makes the first
        // wrong argument the first reported.
        QxGetReal(args, i);
    }
    CPath* path = nullptr;
    if (row.pathArg >= 0) {
        // A missing path argument becomes -1 and goes through the same lookup, ending in the same
        // error when no path is found.
        const int32_t index = row.pathArg < argc ? QxGetRefIndex(args, row.pathArg, REFTYPE_PATH, false) : -1;
        path = Path_Get(index);
        if (path == nullptr) {
            QxError("Trying to assign to a non-existing path.");
            return;
        }
    }
    row.run(Call{row.name, result, self, other, argc, args, path});
}

template <int32_t... R> constexpr std::array<MotionPlanningBuiltin, sizeof...(R)> MakeTable(std::integer_sequence<int32_t, R...>) {
    return {MotionPlanningBuiltin{kRows[R].name, kRows[R].argCount, &MotionPlanning<R>}...};
}

constexpr auto kTable = MakeTable(std::make_integer_sequence<int32_t, kMotionPlanningBuiltinCount>{});

} // namespace

const MotionPlanningBuiltin* MotionPlanning_Builtins() {
    // The list has no end marker; callers must stop after kMotionPlanningBuiltinCount entries. It
    // is static data and must not be freed.
    return kTable.data();
}
