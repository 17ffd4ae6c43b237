#include "Files/Function/Function_Motion_Planning.h"

#include <array>
#include <utility>

#include "Files/Code/Code_Main.h"
#include "Files/Code/Error.h"
#include "Files/Code/RValue.h"
#include "Files/Path/Path.h"

namespace {

struct Row {
    const char* name;
    int32_t argCount; // registered
    int32_t reads;    // arguments the builtin takes (mp_grid_to_ds_grid takes one more than registered)
    int32_t pathArg;  // the path argument, -1 for none
    const char* worker;
};

constexpr Row kRows[] = {
    {"mp_linear_step", 4, 4, -1, "MP_LinearStep"},
    {"mp_linear_path", 5, 5, 0, "MP_LinearPath"},
    {"mp_linear_step_object", 4, 4, -1, "MP_LinearStep"},
    {"mp_linear_path_object", 5, 5, 0, "MP_LinearPath"},
    {"mp_potential_settings", 4, 4, -1, "MP_PotentialSettings"},
    {"mp_potential_step", 4, 4, -1, "MP_PotentialStep"},
    {"mp_potential_path", 6, 6, 0, "MP_PotentialPath"},
    {"mp_potential_step_object", 4, 4, -1, "MP_PotentialStep"},
    {"mp_potential_path_object", 6, 6, 0, "MP_PotentialPath"},
    {"mp_grid_create", 6, 6, -1, "MPGrid_Create"},
    {"mp_grid_destroy", 1, 1, -1, "MPGrid_Destroy"},
    {"mp_grid_clear_all", 1, 1, -1, "MPGrid_ClearAll"},
    {"mp_grid_clear_cell", 3, 3, -1, "MPGrid_ClearCell"},
    {"mp_grid_clear_rectangle", 5, 5, -1, "MPGrid_ClearRectangle"},
    {"mp_grid_add_cell", 3, 3, -1, "MPGrid_AddCell"},
    {"mp_grid_get_cell", 3, 3, -1, "MPGrid_GetCell"},
    {"mp_grid_add_rectangle", 5, 5, -1, "MPGrid_AddRectangle"},
    {"mp_grid_add_instances", 3, 3, -1, "MPGrid_AddInstance"},
    {"mp_grid_path", 7, 7, 1, "MPGrid_FindPath"},
    {"mp_grid_draw", 1, 1, -1, "MPGrid_Draw"},
    {"mp_grid_to_ds_grid", 1, 2, -1, "MPGrid_ToDsGrid"},
};
static_assert(sizeof kRows / sizeof kRows[0] == kMotionPlanningBuiltinCount);

template <int32_t R> void MotionPlanning(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const Row& row = kRows[R];
    // Every argument is a number (the path a path reference); a wrong kind raises the accessor's error.
    for (int32_t i = 0; i < row.reads && i < argc; ++i) {
        if (i == row.pathArg) continue;
        QxGetReal(args, i);
    }
    if (row.pathArg >= 0) {
        const int32_t path = row.pathArg < argc ? QxGetRefIndex(args, row.pathArg, REFTYPE_PATH, false) : -1;
        if (!Path_Exists(path)) {
            QxError("Trying to assign to a non-existing path.");
            return;
        }
    }
    QxError("%s :: %s not available yet", row.name, row.worker);
}

template <int32_t... R> constexpr std::array<MotionPlanningBuiltin, sizeof...(R)> MakeTable(std::integer_sequence<int32_t, R...>) {
    return {MotionPlanningBuiltin{kRows[R].name, kRows[R].argCount, &MotionPlanning<R>}...};
}

constexpr auto kTable = MakeTable(std::make_integer_sequence<int32_t, kMotionPlanningBuiltinCount>{});

} // namespace

const MotionPlanningBuiltin* MotionPlanning_Builtins() {
    return kTable.data();
}
