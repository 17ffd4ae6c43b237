#include "Files/Function/Function_Misc.h"

#include "Files/Function/Function_Alarm.h"
#include "Files/Function/Function_Collector.h"
#include "Files/Function/Function_Date.h"
#include "Files/Function/Function_Debug.h"
#include "Files/Function/Function_Event.h"
#include "Files/Function/Function_Extension.h"
#include "Files/Function/Function_GameSpeed.h"
#include "Files/Function/Function_Misc_Variable.h"

void Function_Misc_Register() {
    // The families' order is part of the builtin indices: it never changes.
    Function_Event_Register();
    Function_Debug_Register();
    Function_Alarm_Register();
    Function_Variable_Register();
    Function_Collector_Register();
    Function_Date_Register();
    Function_GameSpeed_Register();
    Function_Extension_Register();
}
