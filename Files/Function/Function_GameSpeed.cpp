/*
 * Keeps one rate, in frames per second, and converts at the edges: type 1 means microseconds per
 * frame. The setter ignores types other than 0 and 1, while the getter treats every nonzero type
 * as microseconds.
 */
#include "Files/Function/Function_GameSpeed.h"

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Value/Error.h"
#include "Files/Value/RValue.h"
#include "Platform/Timing.h"

void F_GameSetSpeed(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (argc < 2) return;
    const double value = QxGetReal(args, 0);
    const int32_t type = QxGetInt32(args, 1);
    if (value < 0.0) {
        QxError_NoArgs("game_set_speed() - game time can't run backwards");
        return;
    }
    double fps;
    // Zero is taken before the type, so it never reaches the division. With type 1, 20000
    // microseconds give 1000000 / 20000 = 50 fps.
    if (value == 0.0)
        fps = 0.0;
    else if (type == 0)
        fps = value;
    else if (type == 1)
        fps = 1000000.0 / value;
    else
        return;
    // NaN and infinite rates (a NaN value, a tiny frame time) are no fixed speed to GameSpeed.
    GameSpeed_SetFPS(fps);
}

void F_GameGetSpeed(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(&result, 0.0);
    // The negated comparison also catches NaN, leaving the 0.0 stored above.
    if (!(g_GameSpeed.fps.load() > 0.0)) return;
    const int32_t type = argc >= 1 ? QxGetInt32(args, 0) : 0;
    const double fps = GameSpeed_GetFPS();
    RValue_SetReal(&result, type == 0 ? fps : 1000000.0 / fps);
}

void Function_GameSpeed_Register() {
    Function_Add("game_set_speed", F_GameSetSpeed, 2, true);
    Function_Add("game_get_speed", F_GameGetSpeed, 2, true);
}
