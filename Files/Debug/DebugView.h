// Debug panels that scripts build: a view is an ImGui window, a view holds collapsible sections, and a
// section holds controls bound to script values through debug references (Files/Debug/DbgRef.h).
// Views are appended to one list that the DebugView window draws; sections go to the last view and
// controls to the last section of the last view, a "Default" view (500 x 400) and "Default" section
// being made when there is none. Making a view, section or control opens the overlay with its
// DebugView window (DebugOverlay_WindowMask |= 0x40000100). Everything lives until a delete removes
// its view or section, or the process ends. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Files/Debug/DebugControl.h"

struct RValue;

class DBGSection final : public DBGControl {
public:
    DBGSection(const char* name, bool openByDefault);
    ~DBGSection() override;
    // The header with its Copy and Paste buttons, then the controls in one or two columns.
    void Draw() override;
    void AddControl(DBGControl* control);
    // Pretty JSON of the section's readable valued controls, one member per reference name.
    std::string CopyText() const;
    // Sets the controls whose reference names are members of the JSON object text; anything that is
    // not a JSON object changes nothing.
    void Paste(const char* text);

    DBGControl* m_first = nullptr; // owned
    DBGControl* m_last = nullptr;
    bool m_openByDefault;
};

class DBGView final : public DBGControl {
public:
    DBGView(const char* name, bool visible, int32_t x, int32_t y, int32_t width, int32_t height);
    ~DBGView() override;
    // Its window: nothing while hidden; the close button hides it.
    void Draw() override;
    void AddSection(DBGSection* section);
    // Appends to the last section, making a "Default" one when there is none.
    void AddControl(DBGControl* control);

    bool m_visible;
    bool m_collapsed = false;
    int32_t m_x, m_y, m_width, m_height; // x = y = -1: no position
    DBGSection* m_first = nullptr;       // owned
    DBGSection* m_last = nullptr;
};

// The first view of the list (each view's m_next leads on), null when there is none.
DBGView* DbgView_First();

DBGView* DbgView_Create(const char* name, bool visible, int32_t x, int32_t y, int32_t width, int32_t height);
DBGSection* DbgSection_Create(const char* name, bool openByDefault);
bool DbgView_Exists(const void* view);
bool DbgSection_Exists(const void* section);
// Unlinks and destroys the view or section with everything it holds; a pointer not found is ignored.
void DbgView_Delete(const void* view);
void DbgSection_Delete(const void* section);

// The controls. Each checks that the reference index lies below DbgRef_Count (else makes nothing and
// returns null), appends the control and opens the overlay. A null label takes the reference's name.
DBGControl* DbgSlider_Create(const char* label, int32_t ref, double minimum, double maximum, double step);
DBGControl* DbgSliderInt_Create(const char* label, int32_t ref, int32_t minimum, int32_t maximum,
                                int32_t step);
// The range and step a slider (real or integer) was made with; false, nothing written, for any other
// control.
bool DbgSlider_GetRange(const DBGControl* control, double* minimum, double* maximum, double* step);
// Splits a drop-down's entry text: entries separated by commas, "label:number" (atoi of the number)
// or "label" (the previous value + 1, the first 0).
void DbgDropDown_ParseSpec(const char* spec, std::vector<std::string>* labels, std::vector<int64_t>* values);
// The frame a sprite control shows for a frame value: taken into 0 .. count - 1 (0 without frames).
int32_t DbgSprite_ShownFrame(int32_t frame, int32_t count);
// The colour an edited colour control writes: r + g x 256 + b x 65,536 + a x 16,777,216, each channel
// (0 to 1) times 255, truncated.
int64_t DbgColour_Pack(const float rgba[4]);
// Entries "label:number" or "label" (the previous value + 1, the first 0), separated by commas.
DBGControl* DbgDropDown_CreateFromSpec(const char* label, int32_t ref, const char* spec);
// count values (copied) with labels (copied; missing ones show "").
DBGControl* DbgDropDown_CreateFromValues(const char* label, int32_t ref, int32_t count,
                                         const char* const* labels, int32_t labelCount, const RValue* values);
DBGControl* DbgWatch_Create(const char* label, int32_t ref);
DBGControl* DbgSameLine_Create();
DBGControl* DbgButton_Create(const char* label, int32_t ref, int32_t width, int32_t height);
DBGControl* DbgSprite_Create(const char* label, int32_t spriteRef, int32_t frameRef, int32_t width,
                             int32_t height);
// A sprite frame as a button that queues what the callable reference holds when clicked; the label is
// replaced by the control's own id. The source rectangle (frame pixels; a width below 1 or a height of
// 0 or less is the whole frame) narrows the image; colours are packed 0xAABBGGRR. All three references
// must lie in the table.
DBGControl* DbgSpriteButton_Create(const char* label, int32_t callableRef, int32_t spriteRef,
                                   int32_t frameRef, int32_t width, int32_t height, int32_t sourceX,
                                   int32_t sourceY, int32_t sourceWidth, int32_t sourceHeight,
                                   uint32_t background, uint32_t tint);
// Type text: "d"/"i" integer, "f"/"g"/"r" real, anything else string.
DBGControl* DbgTextInput_Create(const char* label, int32_t ref, const char* type);
DBGControl* DbgCheckBox_Create(const char* label, int32_t ref);
DBGControl* DbgColour_Create(const char* label, int32_t ref);
// Static text with a label and an invalid reference; nothing with neither.
DBGControl* DbgText_Create(const char* label, int32_t ref);
// Alignment kind 1 centre, 2 right, anything else left.
DBGControl* DbgTextSeparator_Create(const char* label, int32_t ref, int32_t alignmentKind);
