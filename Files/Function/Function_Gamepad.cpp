/*
 * Gives scripts their access to gamepads. Nearly every builtin turns its first argument into a
 * device through Pad, asks that device one thing and stores a plain value in result. Numeric
 * queries answer 0 for a pad outside the slots instead of raising an error, so a script can poll
 * without checking first. SetUnitSetting, ConnectedCount and ButtonTest hold the shared argument
 * checks and receive a member pointer, so the builtins built on them only name the field or query.
 * The mapping builtins work either on one device or on the shared hardware list, which is set up
 * at the end of registration.
 */
#include "Files/Function/Function_Gamepad.h"

#include <string>

#include "Files/Base/Console.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/IO/Gamepad_Class.h"
#include "Files/IO/Gamepad_Mapping.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/Error.h"
#include "Files/Value/RValue.h"

namespace {

// Gives each routine the one signature that Function_Add takes. The two instance parameters stay
// unnamed because no gamepad builtin depends on the calling instance.
#define QX_GAMEPAD_BUILTIN(name) void name(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args)

// The device of the pad argument, or null when the pad is outside the slots (or no argument).
GamepadDevice* Pad(int32_t argc, RValue* args) {
    // The count is tested first, so args[0] is not read when the script passed nothing. A non-null
    // result therefore also proves that argc is at least 1, which later code relies on.
    return argc >= 1 ? Gamepad_GetDevice(QxGetInt32(args, 0)) : nullptr;
}

// The translated button (second argument); false when it is missing.
bool Button(int32_t argc, RValue* args, int32_t* code) {
    // On false, code is left unwritten, so a caller must return before reading it.
    if (argc < 2) return false;
    *code = Gamepad_ButtonToIndex(QxGetInt32(args, 1));
    return true;
}

QX_GAMEPAD_BUILTIN(F_GamepadIsSupported) {
    (void)argc, (void)args;
    RValue_SetReal(&result, 1.0);
}

// Answers with the number of slots, not of pads plugged in; a script loops up to it and asks
// gamepad_is_connected about each index.
QX_GAMEPAD_BUILTIN(F_GamepadGetDeviceCount) {
    (void)argc, (void)args;
    RValue_SetReal(&result, double(Gamepad_GetSlotCount()));
}

QX_GAMEPAD_BUILTIN(F_GamepadIsConnected) {
    // Two separate conditions: a slot can have a device object while no pad is connected to it.
    const GamepadDevice* device = Pad(argc, args);
    RValue_SetReal(&result, device != nullptr && device->IsConnected() ? 1.0 : 0.0);
}

QX_GAMEPAD_BUILTIN(F_GamepadGetDescription) {
    const GamepadDevice* device = Pad(argc, args);
    // There is no connection test here, so whatever description the device object holds is
    // returned; only a pad outside the slots is sure to give the empty string.
    QxCreateString(&result, device != nullptr ? device->Description() : "");
}

QX_GAMEPAD_BUILTIN(F_GamepadGetButtonThreshold) {
    const GamepadDevice* device = Pad(argc, args);
    // The setting is kept as a float and widened here, so a threshold set to 0.1 reads back as
    // about 0.1000000015. Scripts should not compare it for exact equality.
    RValue_SetReal(&result, device != nullptr ? double(device->m_threshold) : 0.0);
}

// Stores a value of 0..1 into the pad's field; anything else raises message and changes nothing.
void SetUnitSetting(RValue& result, int32_t argc, RValue* args, float GamepadDevice::*field,
                    const char* message) {
    // Stored before the early returns, so the setters answer 0 on every path, whether or not the
    // value was taken.
    RValue_SetReal(&result, 0.0);
    GamepadDevice* device = Pad(argc, args);
    if (device == nullptr || argc < 2) return;
    const double value = QxGetReal(args, 1);
    // Written as a negated range so that NaN, which fails both comparisons, is refused together
    // with -0.1 or 1.5. The ends 0 and 1 are accepted.
    if (!(value >= 0.0 && value <= 1.0)) {
        QxError_NoArgs(message);
        return;
    }
    // The caller's member pointer picks the field, which lets the threshold and the dead zone
    // share one range check. Connection is not required, so a setting can be made before a pad is
    // plugged in.
    device->*field = float(value);
}

QX_GAMEPAD_BUILTIN(F_GamepadSetButtonThreshold) {
    SetUnitSetting(result, argc, args, &GamepadDevice::m_threshold,
                   "Button threshold is outside the accepted range");
}

QX_GAMEPAD_BUILTIN(F_GamepadGetAxisDeadzone) {
    const GamepadDevice* device = Pad(argc, args);
    RValue_SetReal(&result, device != nullptr ? double(device->m_deadZone) : 0.0);
}

QX_GAMEPAD_BUILTIN(F_GamepadSetAxisDeadzone) {
    SetUnitSetting(result, argc, args, &GamepadDevice::m_deadZone,
                   "Axis dead zone is outside the accepted range");
}

// A count of a connected pad, else 0.
void ConnectedCount(RValue& result, int32_t argc, RValue* args, int32_t (GamepadDevice::*count)() const) {
    const GamepadDevice* device = Pad(argc, args);
    // The null test has to come first, since both IsConnected and the count are called through the
    // pointer. A disconnected pad answers 0 whatever its device object still holds.
    RValue_SetReal(&result, device != nullptr && device->IsConnected() ? double((device->*count)()) : 0.0);
}

QX_GAMEPAD_BUILTIN(F_GamepadButtonCount) {
    ConnectedCount(result, argc, args, &GamepadDevice::ButtonCount);
}

// A yes/no query of the translated button.
void ButtonTest(RValue& result, int32_t argc, RValue* args, bool (GamepadDevice::*test)(int32_t) const) {
    RValue_SetReal(&result, 0.0);
    const GamepadDevice* device = Pad(argc, args);
    int32_t code;
    // The order matters: a null device stops the test before Button runs, and a missing button
    // argument returns before the uninitialised code could be read.
    if (device == nullptr || !Button(argc, args, &code)) return;
    RValue_SetReal(&result, (device->*test)(code) ? 1.0 : 0.0);
}

QX_GAMEPAD_BUILTIN(F_GamepadButtonCheck) {
    ButtonTest(result, argc, args, &GamepadDevice::ButtonDown);
}

// Differs from gamepad_button_check only in the device query it passes on; the argument checks and
// the 0 for a missing pad or button are the same.
QX_GAMEPAD_BUILTIN(F_GamepadButtonCheckPressed) {
    ButtonTest(result, argc, args, &GamepadDevice::ButtonPressed);
}

QX_GAMEPAD_BUILTIN(F_GamepadButtonCheckReleased) {
    ButtonTest(result, argc, args, &GamepadDevice::ButtonReleased);
}

QX_GAMEPAD_BUILTIN(F_GamepadButtonValue) {
    // Repeats the checks of ButtonTest rather than calling it, because ButtonTest takes a query
    // that returns bool and would reduce the value to 0 or 1.
    RValue_SetReal(&result, 0.0);
    const GamepadDevice* device = Pad(argc, args);
    int32_t code;
    if (device == nullptr || !Button(argc, args, &code)) return;
    RValue_SetReal(&result, double(device->ButtonValue(code)));
}

QX_GAMEPAD_BUILTIN(F_GamepadAxisCount) {
    ConnectedCount(result, argc, args, &GamepadDevice::AxisCount);
}

QX_GAMEPAD_BUILTIN(F_GamepadAxisValue) {
    RValue_SetReal(&result, 0.0);
    const GamepadDevice* device = Pad(argc, args);
    if (device == nullptr || argc < 2) return;
    // The script's axis number is translated to the device's own index first, just as Button does
    // for buttons. The hat number in gamepad_hat_value goes to the device untranslated.
    RValue_SetReal(&result, double(device->AxisValue(Gamepad_AxisToIndex(QxGetInt32(args, 1)))));
}

QX_GAMEPAD_BUILTIN(F_GamepadHatValue) {
    RValue_SetReal(&result, 0.0);
    const GamepadDevice* device = Pad(argc, args);
    if (device == nullptr || argc < 2) return;
    RValue_SetReal(&result, double(device->HatValue(QxGetInt32(args, 1))));
}

QX_GAMEPAD_BUILTIN(F_GamepadHatCount) {
    ConnectedCount(result, argc, args, &GamepadDevice::HatCount);
}

QX_GAMEPAD_BUILTIN(F_GamepadRemoveMapping) {
    (void)result;
    GamepadDevice* device = Pad(argc, args);
    // A pad outside the slots is passed over silently, and result keeps whatever the caller put
    // there.
    if (device != nullptr) device->RemoveMapping();
}

QX_GAMEPAD_BUILTIN(F_GamepadTestMapping) {
    (void)result;
    GamepadDevice* device = Pad(argc, args);
    if (device != nullptr && argc >= 2) device->TestMapping(QxGetString(args, 1));
}

QX_GAMEPAD_BUILTIN(F_GamepadGetMapping) {
    const GamepadDevice* device = Pad(argc, args);
    // Failure is reported as text in the place of the mapping, so a script has to compare the
    // string to tell this case, or "no mapping", from a real mapping.
    if (device == nullptr) {
        QxCreateString(&result, "device index out of range");
        return;
    }
    const GamepadMapping* mapping = device->Mapping();
    // The temporary string lives until the end of the whole statement, so the pointer from c_str
    // stays valid during the call. Splitting this line while keeping only the pointer would leave
    // it dangling.
    QxCreateString(&result, mapping != nullptr ? GamepadMapping_ToString(mapping).c_str() : "no mapping");
}

QX_GAMEPAD_BUILTIN(F_GamepadGetGuid) {
    const GamepadDevice* device = Pad(argc, args);
    if (device == nullptr) {
        QxCreateString(&result, "device index out of range");
        return;
    }
    // Separates a valid slot without a GUID ("none") from an index outside the slots, which was
    // answered above.
    QxCreateString(&result, device->GuidText() != nullptr ? device->GuidText() : "none");
}

QX_GAMEPAD_BUILTIN(F_GamepadSetVibration) {
    RValue_SetReal(&result, 0.0);
    GamepadDevice* device = Pad(argc, args);
    // Both vibration values must be given; with fewer arguments the device is not called at all.
    if (device != nullptr && argc >= 3) device->SetVibration(QxGetFloat(args, 1), QxGetFloat(args, 2));
}

QX_GAMEPAD_BUILTIN(F_GamepadEnumerate) {
    (void)result, (void)argc, (void)args;
}

QX_GAMEPAD_BUILTIN(F_GamepadAddHardwareMappingFromString) {
    (void)result;
    if (argc < 1) return;
    const char* text = QxGetString(args, 0);
    GamepadMapping* entry = GamepadMapping_Parse(text);
    // Text that cannot be parsed is reported on the console only; the script gets no error, and
    // the hardware list is not touched.
    if (entry == nullptr) {
        g_MainConsole->Output("Unable to parse mapping string - %s\n", text);
        return;
    }
    GamepadMapping_AddHardware(entry);
}

QX_GAMEPAD_BUILTIN(F_GamepadAddHardwareMappingFromFile) {
    RValue_SetReal(&result, 0.0);
    if (argc < 1) return;
    // Passes on the number that the loader returns; without a file name the 0 stored above stands.
    RValue_SetReal(&result, double(GamepadMapping_LoadFile(QxGetString(args, 0))));
}

QX_GAMEPAD_BUILTIN(F_GamepadGetHardwareMappings) {
    (void)argc, (void)args;
    std::string text;
    // Follows the list through its next links and writes one mapping per line. Each line ends in a
    // newline, the last one too, and an empty list gives an empty string.
    for (const GamepadMapping* e = GamepadMapping_HardwareList(); e != nullptr; e = e->next) {
        text += GamepadMapping_ToString(e);
        text += '\n';
    }
    QxCreateString(&result, text.c_str());
}

QX_GAMEPAD_BUILTIN(F_GamepadSetColour) {
    (void)result;
    // Read as every pad builtin reads its arguments; no pad of this system has a light to colour.
    if (argc >= 2) {
        (void)QxGetInt32(args, 0);
        (void)QxGetInt32(args, 1);
    }
}

// The option name argument: the second argument when it is a string, else none.
const char* OptionName(int32_t argc, RValue* args) {
    // The kind is tested before the text is fetched, so a number passed as the name counts as no
    // name rather than being converted. The null then goes on to SetOption or FindOption.
    return argc >= 2 && RValue_Kind(&args[1]) == VALUE_STRING ? QxGetString(args, 1) : nullptr;
}

QX_GAMEPAD_BUILTIN(F_GamepadSetOption) {
    RValue_SetBool(&result, false);
    GamepadDevice* device = Pad(argc, args);
    // Three arguments are needed because the address of args[2] is handed to the device as the new
    // value.
    if (device == nullptr || argc < 3) return;
    const char* name = OptionName(argc, args);
    if (device->SetOption(name, &args[2])) {
        RValue_SetBool(&result, true);
        return;
    }
    // A null name is replaced because %s needs a real string. Reading args[0] again is in order,
    // since Pad gave a device only after finding that argument.
    g_MainConsole->Output("Failed to set option '%s' for gamepad %d.\n", name != nullptr ? name : "",
                          QxGetInt32(args, 0));
}

QX_GAMEPAD_BUILTIN(F_GamepadGetOption) {
    // Undefined stays as the answer for a missing pad or option, so a script can tell that from an
    // option whose value is 0 or false.
    RValue_SetUndefined(&result);
    GamepadDevice* device = Pad(argc, args);
    if (device == nullptr) return;
    const char* name = OptionName(argc, args);
    const GamepadOption* option = device->FindOption(name);
    if (option == nullptr) {
        g_MainConsole->Output("Could not get option '%s' for gamepad %d.\n", name != nullptr ? name : "",
                              QxGetInt32(args, 0));
        return;
    }
    // Assigned as a whole value instead of through a typed setter, so the answer has whatever kind
    // the option holds.
    RValue_Assign(&result, &option->value);
}

} // namespace

// The number after each routine is its argument count. A row inserted in the middle would shift
// the place of every row after it.
void Function_Gamepad_Register() {
    Function_Add("gamepad_is_supported", F_GamepadIsSupported, 0, true);
    Function_Add("gamepad_get_device_count", F_GamepadGetDeviceCount, 0, true);
    Function_Add("gamepad_is_connected", F_GamepadIsConnected, 1, true);
    Function_Add("gamepad_get_description", F_GamepadGetDescription, 1, true);
    Function_Add("gamepad_get_button_threshold", F_GamepadGetButtonThreshold, 1, true);
    Function_Add("gamepad_set_button_threshold", F_GamepadSetButtonThreshold, 2, true);
    Function_Add("gamepad_get_axis_deadzone", F_GamepadGetAxisDeadzone, 1, true);
    Function_Add("gamepad_set_axis_deadzone", F_GamepadSetAxisDeadzone, 2, true);
    Function_Add("gamepad_button_count", F_GamepadButtonCount, 1, true);
    Function_Add("gamepad_button_check", F_GamepadButtonCheck, 2, true);
    Function_Add("gamepad_button_check_pressed", F_GamepadButtonCheckPressed, 2, true);
    Function_Add("gamepad_button_check_released", F_GamepadButtonCheckReleased, 2, true);
    Function_Add("gamepad_button_value", F_GamepadButtonValue, 2, true);
    Function_Add("gamepad_axis_count", F_GamepadAxisCount, 1, true);
    Function_Add("gamepad_axis_value", F_GamepadAxisValue, 2, true);
    Function_Add("gamepad_hat_value", F_GamepadHatValue, 2, true);
    Function_Add("gamepad_hat_count", F_GamepadHatCount, 1, true);
    Function_Add("gamepad_remove_mapping", F_GamepadRemoveMapping, 1, true);
    Function_Add("gamepad_test_mapping", F_GamepadTestMapping, 2, true);
    Function_Add("gamepad_get_mapping", F_GamepadGetMapping, 1, true);
    Function_Add("gamepad_get_guid", F_GamepadGetGuid, 1, true);
    Function_Add("gamepad_set_vibration", F_GamepadSetVibration, 3, true);
    Function_Add("gamepad_enumerate", F_GamepadEnumerate, 0, true);
    Function_Add("gamepad_add_hardware_mapping_from_string", F_GamepadAddHardwareMappingFromString, 1, true);
    Function_Add("gamepad_add_hardware_mapping_from_file", F_GamepadAddHardwareMappingFromFile, 1, true);
    Function_Add("gamepad_get_hardware_mappings", F_GamepadGetHardwareMappings, 0, true);
    // Both spellings share one routine but take a place each.
    Function_Add("gamepad_set_color", F_GamepadSetColour, 2, true);
    Function_Add("gamepad_set_colour", F_GamepadSetColour, 2, true);
    Function_Add("gamepad_set_option", F_GamepadSetOption, 3, true);
    Function_Add("gamepad_get_option", F_GamepadGetOption, 2, true);
    GamepadMapping_InitHardware();
}

#undef QX_GAMEPAD_BUILTIN
