// The in-place store of a number into an instance row with a field kind (BuiltinFieldKind), shared by
// Variable_BuiltIn_StoreField and the virtual machine's in-place stores, so that the two cannot drift
// apart: exactly what the row's setter does with that real. Main thread only.
#pragma once

#include "Files/Instance/Instance.h"
#include "Files/Variable/Variable_BuiltIn.h"

// False, storing nothing, for a row without a field kind. self must be an instance.
[[gnu::always_inline]] inline bool Variable_BuiltIn_StoreFieldOf(CInstance* self, const BuiltinVariableEntry& row,
                                                                 double value) {
    const auto f = float(value);
    switch (row.m_fieldKind) {
    case BUILTIN_FIELD_FLOAT:
        self->*row.m_field = f;
        return true;
    case BUILTIN_FIELD_X:
        self->SetPosition(f, self->m_y);
        return true;
    case BUILTIN_FIELD_Y:
        self->SetPosition(self->m_x, f);
        return true;
    case BUILTIN_FIELD_HSPEED:
        self->SetHSpeedDeferred(f);
        return true;
    case BUILTIN_FIELD_VSPEED:
        self->SetVSpeedDeferred(f);
        return true;
    case BUILTIN_FIELD_DIRECTION:
        self->SetDirection(f);
        return true;
    case BUILTIN_FIELD_SPEED:
        self->SetSpeed(f);
        return true;
    case BUILTIN_FIELD_NONE:
        break;
    }
    return false;
}
