/*
 * Gives scripts the alarm counters of the calling instance; both builtins go through one kind
 * check on self before an instance method is called.
 */
#include "Files/Function/Function_Alarm.h"

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Instance/Instance.h"
#include "Files/Value/QxObjectBase.h"
#include "Files/Value/RValue.h"

namespace {

// The pointer type proves nothing about the object behind it, so the kind tag decides; null and
// objects of another kind both give null.
CInstance* SelfInstance(CInstance* self) {
    const QxObjectBase* object = self;
    return object != nullptr && object->m_objectKind == OBJECT_KIND_INSTANCE ? self : nullptr;
}

} // namespace

void F_AlarmSet(RValue&, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    if (argc < 2) return;
    CInstance* instance = SelfInstance(self);
    const int32_t alarm = QxGetInt32(args, 0);
    const int32_t steps = QxGetInt32(args, 1);
    if (instance != nullptr) instance->SetAlarm(alarm, steps);
}

void F_AlarmGet(RValue& result, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    // Set first, so that a missing argument or a self that is no instance reads as -1.
    RValue_SetReal(&result, -1.0);
    if (argc < 1) return;
    CInstance* instance = SelfInstance(self);
    const int32_t alarm = QxGetInt32(args, 0);
    if (instance != nullptr) RValue_SetReal(&result, instance->GetAlarm(alarm));
}

void Function_Alarm_Register() {
    Function_Add("alarm_set", F_AlarmSet, 2, true);
    Function_Add("alarm_get", F_AlarmGet, 1, true);
}
