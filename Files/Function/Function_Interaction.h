// The "Interaction" family of builtins: the keyboard and mouse tests and the faked key events of the
// input state (Files/IO), the modal and asynchronous dialogs (Files/Debug/InputQuery.h), and the
// ten-place high-score table (Files/Run/HighScore.h), then the gesture builtins, which hold their
// places until the gestures arrive.
#pragma once

#include <cstdint>

class CInstance;
struct RValue;

// Registers the 46 interaction builtins and the 21 gesture builtins in their fixed order (a builtin's
// index is its place), and copies the dialog caption: the game's display name, else
// kDefaultDialogCaption.
void Function_Interaction_Register();
// The dialog caption while the game names none.
constexpr const char* kDefaultDialogCaption = "Made with Mavrel";
// The caption every dialog of the family shows (a copy taken at registration; "" before it).
const char* Interaction_DialogCaption();

// What draw_highscore draws text with: the text renderer's drawing and width (GR_Text_Draw and
// GR_Text_Width, Files/Font/Font_Text.h) until a test replaces them.
struct InteractionTextCalls {
    void (*draw)(const char* text, int32_t sep, int32_t wrapWidth, float x, float y);
    int32_t (*width)(const char* text, int32_t sep, int32_t wrapWidth);
};
extern InteractionTextCalls g_InteractionTextCalls;
void InteractionTextCalls_Reset();
