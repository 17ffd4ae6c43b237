// The debug panels' controls: each reads its value through its reference while it draws and writes
// the edited value back. A control whose reference cannot be read is drawn disabled (watches and texts
// say "Unable to evaluate") and writes nothing.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <json-c/json.h>

#include "Files/Value/Code_String.h"
#include "Files/Value/Conversions.h"
#include "Files/Value/RValue.h"
#include "Files/Value/StringBuilder.h"
#include "Files/Code/VM_Call.h"
#include "Files/Debug/DbgRef.h"
#include "Files/Debug/DebugView.h"
#include "Files/Debug/DebugViewScopes.h"
#include "Files/Debug/ImGuiCompat.h"
#include "Files/IO/AsyncRequest.h"
#include "Files/Graphics/TextureTable.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/DS_Values.h"
#include "Files/Support/Json.h"

namespace {

// A value read through a reference, released however the scope ends.
struct ReadValue {
    // A null reference leaves ok false without calling DbgRef_Get. Code that sees ok true can
    // therefore use the reference without a further null check.
    explicit ReadValue(const DbgRef* ref) : ok(ref != nullptr && DbgRef_Get(ref, &held.value)) {}
    // Must stay declared before ok: members are initialised in declaration order, and the read in
    // ok's initialiser fills this one.
    DbgValue held;
    // An alias into held. A copied ReadValue would still refer to the original's held, so hand it
    // on by const reference as Widget and ShownSprite take it.
    RValue& value = held.value;
    bool ok;
};

std::string ControlTextOf(const RValue* value) {
    StringBuilder builder;
    StringBuilder_AppendRValue(&builder, value);
    return builder.Text();
}

// Writes a real whatever the type read before. Both sliders and the spec drop-down store through
// here, so an integer picked there is also set as a real.
void WriteReal(const DbgRef* ref, double d) {
    RValue v;
    RValue_SetReal(&v, d);
    DbgRef_Set(ref, &v);
}

// "##%p": the widget's own id, its label being drawn in the first column.
std::string WidgetId(const void* control) {
    // ImGui hides what follows "##" but still hashes it. Taking the control's address as the id
    // keeps two controls with the same label or reference from sharing widget state.
    char id[32];
    snprintf(id, sizeof id, "##%p", control);
    return id;
}

// Leaves the cursor in the second column. The caller has to call NextColumn once more after its
// widget, or the following controls land in the wrong column.
void LabelColumn(const std::string& label) {
    ImGui::TextUnformatted(label.c_str());
    ImGui::NextColumn();
}

// A two-column control whose value is saved under its reference's name and pasted back from it.
// Its widget is drawn beside its label, disabled while the reference cannot be read.
class ValuedControl : public DBGControl {
public:
    using DBGControl::DBGControl;
    // The fixed frame around Widget: a subclass supplies just the widget and inherits the label,
    // the disabling, and saving and pasting by reference name.
    void Draw() override {
        LabelColumn(m_label);
        {
            // Declared before the disabled scope, so on leaving the block, normally or through a
            // script error, EndDisabled runs first and the value is released after it. Both happen
            // before the column advances.
            ReadValue read(m_ref);
            DisabledScope disabled(!read.ok);
            // Called for an unreadable reference too, so the widget still appears greyed out. Each
            // Widget therefore has to test read.ok before it uses the value or writes.
            Widget(read);
        }
        ImGui::NextColumn();
    }
    // The widget, fed from the value read; writes only when the value could be read.
    virtual void Widget(const ReadValue& read) {}
    // An unreadable value leaves its member out altogether. The JSON object takes over the added
    // value, and adding a name again replaces the earlier member, so controls sharing one
    // reference produce one entry.
    void SaveValue(json_object* object) override {
        ReadValue read(m_ref);
        if (!read.ok) return;
        json_object_object_add(object, m_ref->name.c_str(),
                               Json_FromRValue(m_ref->name.c_str(), &read.value));
    }
    void LoadValue(const char* key, json_object* value) override {
        // A key that belongs to another reference is ignored, so a caller can offer any member to
        // this control without sorting them first.
        if (m_ref == nullptr || key == nullptr || m_ref->name != key) return;
        RValue v;
        // Made a valid undefined value before the release scope is set up, so the release has
        // something well-formed to work on even if the conversion or the write is left early.
        RValue_SetUndefined(&v);
        RValueRelease release(&v);
        Json_ToRValue(&v, key, value);
        DbgRef_Set(m_ref, &v);
    }
};

// A negative step gives a continuous slider. With a positive step the slider moves over step
// numbers instead, and the real value is worked out from the chosen number.
class DBGSlider : public ValuedControl {
public:
    DBGSlider(const char* label, const DbgRef* ref, double minimum, double maximum, double step)
        : ValuedControl(label, ref), m_minimum(minimum), m_maximum(maximum), m_step(step) {}
    void Widget(const ReadValue& read) override {
        float value = 0.0f;
        // ImGui edits a float here, so a value written back carries float precision even though
        // the script's real is a double.
        if (read.ok)
            value =
                float(RValue_Kind(&read.value) == VALUE_REAL ? read.value.val : RValue_ToReal(&read.value));
        const std::string id = WidgetId(this);
        bool changed;
        if (m_step < 0) {
            changed = ImGui::SliderFloat(id.c_str(), &value, float(m_minimum), float(m_maximum), "%.3f");
        } else {
            // The value as read becomes the slider's display text, in place of the step number
            // that the widget really edits.
            char shown[64];
            snprintf(shown, sizeof shown, "%.3f", value);
            // With minimum 0, maximum 10, step 0.5 and a value of 3.2, t is int(6.4) = 6 on a
            // slider from 0 to 20, shown as "3.200". Dragging to 7 gives 7 x 0.5 + 0 = 3.5.
            int t = int((value - m_minimum) / m_step);
            changed = ImGui::SliderInt(id.c_str(), &t, 0, int((m_maximum - m_minimum) / m_step), shown);
            value = float(t * m_step + m_minimum);
        }
        // The lines above may have snapped value to a step. Writing only on a change keeps mere
        // drawing from altering a script value that lies between two steps.
        if (changed && read.ok) WriteReal(m_ref, value);
    }

    // Integer sliders hand their range to this base as doubles, so one accessor serves both kinds.
    void GetRange(double* minimum, double* maximum, double* step) const {
        *minimum = m_minimum;
        *maximum = m_maximum;
        *step = m_step;
    }

protected:
    double m_minimum, m_maximum, m_step;
};

// Keeps integer copies of the range so that stepping is done in whole numbers. A step of 0 or less
// means the slider moves freely over the integers of the range.
class DBGSliderInt final : public DBGSlider {
public:
    DBGSliderInt(const char* label, const DbgRef* ref, int32_t minimum, int32_t maximum, int32_t step)
        : DBGSlider(label, ref, minimum, maximum, step), m_min(minimum), m_max(maximum), m_stepInt(step) {}
    void Widget(const ReadValue& read) override {
        int value = read.ok ? RValue_ToInt32(&read.value) : 0;
        const std::string id = WidgetId(this);
        bool changed;
        if (m_stepInt <= 0) {
            changed = ImGui::SliderInt(id.c_str(), &value, m_min, m_max, "%d");
        } else {
            char shown[64];
            snprintf(shown, sizeof shown, "%d", value);
            // With a range of 10 to 52, step 5 and a value of 23, t is 13 / 5 = 2 on a slider from
            // 0 to 42 / 5 = 8, shown as "23". Choosing 3 writes 25. The last position gives 50, so
            // a maximum that is not a whole number of steps away cannot be reached.
            int t = (value - m_min) / m_stepInt;
            changed = ImGui::SliderInt(id.c_str(), &t, 0, (m_max - m_min) / m_stepInt, shown);
            value = m_min + int(t * m_stepInt);
        }
        if (changed && read.ok) WriteReal(m_ref, value);
    }

private:
    int32_t m_min, m_max, m_stepInt;
};

// A list of labels with a parallel list of what to write: numbers when built from a spec, script
// values when built from an array. Widget finds the entry matching the value read, and writes the
// chosen entry back.
class DBGDropDown final : public ValuedControl {
public:
    DBGDropDown(const char* label, const DbgRef* ref) : ValuedControl(label, ref) {}
    ~DBGDropDown() override {
        // The list owns its values, and an RValue in a vector is not released by the vector
        // itself, so each is destroyed here.
        for (RValue& v : m_values) RValue_Destroy(&v);
    }
    void Widget(const ReadValue& read) override {
        int current = 0;
        const int count = int(m_labels.size());
        if (read.ok) current = Current(&read.value);
        // Rebuilt for each draw: the pointers lead into m_labels and need to hold just for the
        // Combo call.
        std::vector<const char*> items;
        for (const std::string& l : m_labels) items.push_back(l.c_str());
        const std::string id = WidgetId(this);
        // The 4 is how many entries the open list shows before it scrolls. The index test protects
        // the lookups below, including when the list is empty.
        if (ImGui::Combo(id.c_str(), &current, items.data(), count, 4) && read.ok && current >= 0 &&
            current < count) {
            if (m_fromSpec) {
                WriteReal(m_ref, double(m_numbers[size_t(current)]));
            } else {
                // A separate copy is handed to the reference and released afterwards, while the
                // list keeps its own value for later choices.
                RValue copy;
                RValue_SetUndefined(&copy);
                RValueRelease release(&copy);
                RValue_Assign(&copy, &m_values[size_t(current)]);
                DbgRef_Set(m_ref, &copy);
            }
        }
    }
    // The first match wins when entries share a value. A value that matches nothing shows entry 0
    // without writing it: with entries 1 and 5 and a value of 3, the first label is displayed
    // while the script still holds 3.
    int Current(const RValue* value) const {
        if (m_fromSpec) {
            const double d = RValue_ToReal(value);
            for (size_t i = 0; i < m_numbers.size(); ++i)
                if (double(m_numbers[i]) == d) return int(i);
            return 0;
        }
        for (size_t i = 0; i < m_values.size(); ++i)
            if (RValue_Compare(value, &m_values[i], false, 0.0) == 0) return int(i);
        return 0;
    }

    // Tells which list runs parallel to m_labels: m_numbers when true, m_values when false. The
    // other one stays empty, so set this before the control is drawn.
    bool m_fromSpec = true;
    std::string m_spec;
    std::vector<std::string> m_labels;
    std::vector<int64_t> m_numbers;
    std::vector<RValue> m_values;
};

// Read-only: it follows the two-column layout of ValuedControl but derives from DBGControl
// directly, so it has none of that class's saving and pasting.
class DBGWatch final : public DBGControl {
public:
    using DBGControl::DBGControl;
    void Draw() override {
        LabelColumn(m_label);
        ReadValue read(m_ref);
        // The temporary string lives until the end of this whole expression, so its character
        // pointer stays valid during the call.
        ImGui::TextUnformatted(read.ok ? ControlTextOf(&read.value).c_str() : "Unable to evaluate");
        ImGui::NextColumn();
    }
};

// Draws nothing of its own. It puts the next item on the line of the previous one with ImGui's
// default spacing, so it has to be added between the two controls it joins.
class DBGSameLine final : public DBGControl {
public:
    DBGSameLine() : DBGControl("", nullptr, true) {}
    void Draw() override { ImGui::SameLine(0, -1); }
};

class DBGButton final : public DBGControl {
public:
    DBGButton(const char* label, const DbgRef* ref, int32_t width, int32_t height)
        : DBGControl(label, ref, true), m_width(width), m_height(height) {}
    void Draw() override {
        // Without a reference no button appears at all, whereas a reference that is unreadable or
        // holds no callable gives a disabled button.
        if (m_ref == nullptr) return;
        ReadValue read(m_ref);
        const bool callable = read.ok && Code_IsCallable(&read.value);
        DisabledScope disabled(!callable);
        // The click queues the callback instead of running it in the middle of the panel's
        // drawing.
        if (ImGui::Button(m_label.c_str(), ImVec2(float(m_width), float(m_height))) && callable)
            Async_QueueCallback(&read.value, nullptr);
    }

private:
    int32_t m_width, m_height;
};

// The part of a sprite frame's page image a control shows, in frame pixels; a width below 1 or a
// height of 0 or less is the whole crop.
struct FrameSource {
    // The all-zero default selects the whole crop, which is what a plain sprite control passes.
    int32_t x = 0, y = 0, width = 0, height = 0;
};

// Draws a frame's page image at the cursor, moved by the frame's offset, and leaves the cursor after
// it (a button instead when `buttonId` is given; then returns whether it was clicked). Nothing for a
// frame without a known page entry or a page without a texture record.
bool DrawFrameImage(const CSprite* sprite, int32_t frame, int32_t width, int32_t height,
                    const FrameSource& source, const char* buttonId, uint32_t background, uint32_t tint) {
    const uint8_t* entry = GR_Texture_FindPageEntry(sprite->GetTPE(frame));
    if (entry == nullptr) return false;
    const TexturePageEntryFields f = GR_Texture_ReadPageEntry(entry);
    const TextureEntry* texture = GR_Texture_Get(f.texture, false, false, false, true);
    if (texture == nullptr || f.cropWidth <= 0 || f.cropHeight <= 0) return false;
    // The source rectangle inside the crop: a start beyond the crop counts as 0, a size is cut at it.
    int32_t srcX = source.x, srcY = source.y;
    int32_t srcW = source.width >= 1 ? source.width : f.cropWidth;
    int32_t srcH = source.height > 0 ? source.height : f.cropHeight;
    // In a crop 32 wide, a start of 40 becomes 0, while a start of 20 with a width of 20 is cut to
    // 12. A start of exactly 32 is kept, leaves a width of 0, and so nothing is drawn.
    if (srcX < 0 || srcX > f.cropWidth) srcX = 0;
    if (srcY < 0 || srcY > f.cropHeight) srcY = 0;
    srcW = std::min(srcW, f.cropWidth - srcX);
    srcH = std::min(srcH, f.cropHeight - srcY);
    if (srcW <= 0 || srcH <= 0) return false;
    const float shownW = width >= 1 ? float(width) : float(srcW);
    // Without a height the image keeps its proportions: a 32 x 48 source shown 64 wide becomes 48
    // x 64 / 32 = 96 high. Without a width it is shown at its source width. The divisor cannot be
    // 0, since empty sources have returned above.
    const float shownH = height > 0 ? float(height) : float(srcH) * shownW / float(srcW);
    // Texture coordinates are the crop's place on the page plus the source start, scaled by the
    // inverse texture size. In a texture 1,024 wide, a crop at x 256 showing 64 pixels runs from
    // 0.25 to 0.3125.
    const ImVec2 uv0(float(f.x + srcX) * texture->invTextureWidth,
                     float(f.y + srcY) * texture->invTextureHeight);
    const ImVec2 uv1(float(f.x + srcX + srcW) * texture->invTextureWidth,
                     float(f.y + srcY + srcH) * texture->invTextureHeight);
    auto* id = static_cast<ImTextureID>(texture->native);
    // Kept so that the frame's offset shifts just the image. The final cursor is worked out from
    // this point, so frames with different offsets leave the cursor in the same place if shown at
    // the same size.
    const ImVec2 at = ImGui::GetCursorPos();
    ImGui::SetCursorPos(ImVec2(at.x + float(f.xOffset), at.y + float(f.yOffset)));
    bool clicked = false;
    if (buttonId != nullptr) {
        clicked = ImGuiCompat::ImageButton(buttonId, id, ImVec2(shownW, shownH), uv0, uv1,
                                           ImGui::ColorConvertU32ToFloat4(background),
                                           ImGui::ColorConvertU32ToFloat4(tint));
    } else {
        ImGui::Image(id, ImVec2(shownW, shownH), uv0, uv1);
    }
    ImGui::SetCursorPos(ImVec2(at.x + shownW, at.y + shownH));
    return clicked;
}

// The sprite a sprite control shows and the frame its value names (wrapped into the frame count);
// null when either reference cannot be read or the sprite has no frames.
const CSprite* ShownSprite(const ReadValue& sprite, const ReadValue& frame, int32_t* shownFrame) {
    // The output frame is written only when a sprite is returned. The frame count is checked to be
    // above 0 before the frame is wrapped into it.
    if (!sprite.ok || !frame.ok) return nullptr;
    const CSprite* s = Sprite_Get(RValue_ToInt32(&sprite.value));
    if (s == nullptr || s->m_frameCount <= 0) return nullptr;
    *shownFrame = DbgSprite_ShownFrame(RValue_ToInt32(&frame.value), s->m_frameCount);
    return s;
}

// Uses two references: the sprite sits in the inherited m_ref and the frame in m_frameRef. It
// replaces Draw as a whole because both have to be read, and it extends saving and pasting to
// cover the second.
class DBGSprite : public ValuedControl {
public:
    DBGSprite(const char* label, const DbgRef* sprite, const DbgRef* frame, int32_t width, int32_t height)
        : ValuedControl(label, sprite), m_frameRef(frame), m_width(width), m_height(height) {}
    void Draw() override {
        LabelColumn(m_label);
        {
            ReadValue sprite(m_ref), frame(m_frameRef);
            DisabledScope disabled(!sprite.ok || !frame.ok);
            int32_t shown = 0;
            // With no sprite to show, the second column stays empty, and the NextColumn below
            // still runs so the label and widget pairs stay aligned.
            if (const CSprite* s = ShownSprite(sprite, frame, &shown)) {
                char text[256];
                snprintf(text, sizeof text, "%s - frame %d/%d", s->m_pName != nullptr ? s->m_pName : "",
                         shown, s->m_frameCount);
                ImGui::TextUnformatted(text);
                DrawFrameImage(s, shown, m_width, m_height, FrameSource{}, nullptr, 0, 0xffffffffu);
            }
        }
        ImGui::NextColumn();
    }
    // The two values are saved independently, so an unreadable sprite does not keep a readable
    // frame out of the JSON.
    void SaveValue(json_object* object) override {
        ValuedControl::SaveValue(object);
        ReadValue read(m_frameRef);
        if (read.ok)
            json_object_object_add(object, m_frameRef->name.c_str(),
                                   Json_FromRValue(m_frameRef->name.c_str(), &read.value));
    }
    void LoadValue(const char* key, json_object* value) override {
        // The base handles the sprite's name and its early returns do not end this method, so the
        // key is then tested against the frame's name as well.
        ValuedControl::LoadValue(key, value);
        if (m_frameRef == nullptr || key == nullptr || m_frameRef->name != key) return;
        RValue v;
        RValue_SetUndefined(&v);
        RValueRelease release(&v);
        Json_ToRValue(&v, key, value);
        DbgRef_Set(m_frameRef, &v);
    }

protected:
    const DbgRef* m_frameRef;
    int32_t m_width, m_height;
};

// A sprite frame as a button that queues what its callable reference holds, as DBGButton does. Its
// label is its own address, the button's ImGui id.
class DBGSpriteButton final : public DBGSprite {
public:
    DBGSpriteButton(const DbgRef* callable, const DbgRef* sprite, const DbgRef* frame, int32_t width,
                    int32_t height, FrameSource source, uint32_t background, uint32_t tint)
        : DBGSprite("", sprite, frame, width, height), m_callableRef(callable), m_source(source),
          m_background(background), m_tint(tint) {
        char id[32];
        // Done in the body because the id is the object's own address; the base is given a
        // placeholder label until then. The resulting m_label is passed to DrawFrameImage as the
        // button id.
        snprintf(id, sizeof id, "#%p", static_cast<void*>(this));
        m_label = id;
        m_singleColumn = false;
    }
    void Draw() override {
        ReadValue callable(m_callableRef), sprite(m_ref), frame(m_frameRef);
        // The sprite is looked up only when the callable reference holds something callable. If
        // either test fails the control draws nothing, not even a greyed image.
        const bool usable = callable.ok && Code_IsCallable(&callable.value);
        int32_t shown = 0;
        const CSprite* s = usable ? ShownSprite(sprite, frame, &shown) : nullptr;
        DisabledScope disabled(s == nullptr);
        if (s == nullptr) return;
        if (DrawFrameImage(s, shown, m_width, m_height, m_source, m_label.c_str(), m_background, m_tint))
            Async_QueueCallback(&callable.value, nullptr);
    }

private:
    // Not saved or pasted: the inherited SaveValue and LoadValue deal with the sprite and frame
    // references alone.
    const DbgRef* m_callableRef;
    FrameSource m_source;
    uint32_t m_background, m_tint;
};

// The text is refreshed from the script value at each draw, and an edit is converted to the kind
// chosen at creation, whatever type the value had before.
class DBGTextInput final : public ValuedControl {
public:
    DBGTextInput(const char* label, const DbgRef* ref, int32_t kind)
        : ValuedControl(label, ref), m_kind(kind) {}
    void Widget(const ReadValue& read) override {
        const std::string text = !read.ok                                  ? ""
                                 : RValue_Kind(&read.value) == VALUE_UNSET ? "unset"
                                                                           : ControlTextOf(&read.value);
        // Longer text is cut to fit the buffer, and an edit then writes back what the buffer
        // holds, not the full original.
        snprintf(m_buffer, sizeof m_buffer, "%.1023s", text.c_str());
        const std::string id = WidgetId(this);
        // ImGui reports each change to the text, not just the Enter key, so a number is converted
        // and written while it is still being typed.
        if (ImGui::InputText(id.c_str(), m_buffer, sizeof m_buffer - 1) && read.ok) Write();
    }
    void Write() {
        RValue v;
        RValue_SetUndefined(&v);
        // Releases the string made for kind 1 once the reference has been set, also when setting
        // it raises a script error.
        RValueRelease release(&v);
        bool failed = false;
        if (m_kind == 2) {
            RValue_SetInt64(&v, String_ToInt64(m_buffer, false, &failed));
        } else if (m_kind == 3) {
            RValue_SetReal(&v, String_ToFloat(m_buffer, false, &failed));
        } else {
            QxCreateString(&v, m_buffer);
        }
        DbgRef_Set(m_ref, &v);
    }

    char m_buffer[1024] = {};
    int32_t m_kind; // 1 string, 2 integer, 3 real
};

class DBGCheckBox final : public ValuedControl {
public:
    using ValuedControl::ValuedControl;
    void Widget(const ReadValue& read) override {
        // An unreadable value shows as unchecked. A click passes on a bool even if the value read
        // was a number.
        bool checked = read.ok && RValue_ToBool(&read.value);
        const std::string id = WidgetId(this);
        if (ImGui::Checkbox(id.c_str(), &checked) && read.ok) {
            RValue v;
            RValue_SetBool(&v, checked);
            DbgRef_Set(m_ref, &v);
        }
    }
};

class DBGColour final : public ValuedControl {
public:
    using ValuedControl::ValuedControl;
    void Widget(const ReadValue& read) override {
        // An unreadable value counts as -1, all bits set, which shows as opaque white. Red is in
        // the lowest byte and alpha in the highest, so 0xFF0000FF is opaque red.
        const uint32_t c = uint32_t(read.ok ? RValue_ToInt32(&read.value) : -1);
        float rgba[4] = {float(c & 255) / 255.0f, float((c >> 8) & 255) / 255.0f,
                         float((c >> 16) & 255) / 255.0f, float((c >> 24) & 255) / 255.0f};
        const std::string id = WidgetId(this);
        if (ImGui::ColorEdit4(id.c_str(), rgba) && read.ok) {
            RValue v;
            // Set as a 64-bit integer because an alpha byte of 128 or more takes the packed colour
            // past the largest signed 32-bit value.
            RValue_SetInt64(&v, DbgColour_Pack(rgba));
            DbgRef_Set(m_ref, &v);
        }
    }
};

// A null reference is a normal state here and means fixed text. With a reference, the value's text
// is drawn and the label is not.
class DBGText final : public DBGControl {
public:
    DBGText(const char* label, const DbgRef* ref) : DBGControl(label, ref, true) {}
    void Draw() override {
        if (m_ref == nullptr) {
            ImGui::TextUnformatted(m_label.c_str());
            return;
        }
        ReadValue read(m_ref);
        ImGui::TextUnformatted(read.ok ? ControlTextOf(&read.value).c_str() : "Unable to evaluate");
    }
};

class DBGTextSeparator final : public DBGControl {
public:
    DBGTextSeparator(const char* label, const DbgRef* ref, float alignment)
        : DBGControl(label, ref, true), m_alignment(alignment) {}
    void Draw() override {
        // The label is the fallback for a null reference; a reference replaces it with its value's
        // text or the unreadable message.
        std::string text = m_label;
        if (m_ref != nullptr) {
            ReadValue read(m_ref);
            text = read.ok ? ControlTextOf(&read.value) : "Unable to evaluate";
        }
        ImGuiCompat::SeparatorText(text.c_str(), m_alignment);
    }

private:
    float m_alignment;
};

// A control keeps this pointer for as long as it exists, so the table entry behind it must not
// move or go away before the control does.
const DbgRef* ControlRef(int32_t ref) {
    return DbgRef_At(ref);
}

// The factories test this before they allocate, so a bad index leaves no half-made control behind
// and creates no default view or section.
bool ControlRefValid(int32_t ref) {
    return ref >= 0 && ref < DbgRef_Count();
}

} // namespace

int32_t DbgSprite_ShownFrame(int32_t frame, int32_t count) {
    if (count <= 0) return 0;
    // The remainder takes the sign of the frame, so negatives need the count added: with 4 frames,
    // 5 gives 1 and -1 gives -1 + 4 = 3.
    const int32_t r = frame % count;
    return r < 0 ? r + count : r;
}

int64_t DbgColour_Pack(const float rgba[4]) {
    // The 64-bit casts matter: 255 x 16,777,216 does not fit in a signed 32-bit integer. For 1,
    // 0.5, 0, 1 the channels are 255, 127, 0 and 255, which makes 4,278,222,847.
    return int64_t(rgba[0] * 255.0f) + int64_t(rgba[1] * 255.0f) * 256 + int64_t(rgba[2] * 255.0f) * 65536 +
           int64_t(rgba[3] * 255.0f) * 16777216;
}

// Fills two lists of equal length, emptied first so that old contents do not survive; a null text
// leaves both empty. "Red,Green:5,Blue" gives the values 0, 5 and 6.
void DbgDropDown_ParseSpec(const char* spec, std::vector<std::string>* labels, std::vector<int64_t>* values) {
    labels->clear();
    values->clear();
    if (spec == nullptr) return;
    const std::string text = spec;
    size_t start = 0;
    // Starts at -1 so that a first entry without a number becomes 0.
    int64_t previous = -1;
    while (true) {
        const size_t comma = text.find(',', start);
        const std::string entry =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const size_t colon = entry.find(':');
        int64_t value = previous + 1;
        // Text that does not start with a number counts as 0. The entry is split at its first
        // colon, and spaces around labels are kept as they are.
        if (colon != std::string::npos) value = atoi(entry.c_str() + colon + 1);
        labels->push_back(entry.substr(0, colon));
        values->push_back(value);
        previous = value;
        // Tested after the entry is stored, so the text behind the last comma counts too: a
        // trailing comma adds an entry with an empty label.
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
}

// The pattern of the factories here: check the index, allocate, then hand the control to
// DbgView_AddControl. The section owns it from then on, so the caller must not delete the returned
// pointer.
DBGControl* DbgSlider_Create(const char* label, int32_t ref, double minimum, double maximum, double step) {
    if (!ControlRefValid(ref)) return nullptr;
    return DbgView_AddControl(new DBGSlider(label, ControlRef(ref), minimum, maximum, step));
}

DBGControl* DbgSliderInt_Create(const char* label, int32_t ref, int32_t minimum, int32_t maximum,
                                int32_t step) {
    if (!ControlRefValid(ref)) return nullptr;
    return DbgView_AddControl(new DBGSliderInt(label, ControlRef(ref), minimum, maximum, step));
}

bool DbgSlider_GetRange(const DBGControl* control, double* minimum, double* maximum, double* step) {
    // The cast also matches integer sliders, which derive from DBGSlider, and gives null for a
    // null control.
    const auto* slider = dynamic_cast<const DBGSlider*>(control);
    if (slider == nullptr) return false;
    slider->GetRange(minimum, maximum, step);
    return true;
}

DBGControl* DbgDropDown_CreateFromSpec(const char* label, int32_t ref, const char* spec) {
    if (!ControlRefValid(ref)) return nullptr;
    auto* d = new DBGDropDown(label, ControlRef(ref));
    d->m_spec = spec != nullptr ? spec : "";
    // Parsed before the control joins a section, so it already has its entries when it is first
    // drawn.
    DbgDropDown_ParseSpec(d->m_spec.c_str(), &d->m_labels, &d->m_numbers);
    return DbgView_AddControl(d);
}

DBGControl* DbgDropDown_CreateFromValues(const char* label, int32_t ref, int32_t count,
                                         const char* const* labels, int32_t labelCount,
                                         const RValue* values) {
    // A count of 0 is allowed and makes a drop-down without entries.
    if (!ControlRefValid(ref) || count < 0) return nullptr;
    auto* d = new DBGDropDown(label, ControlRef(ref));
    d->m_fromSpec = false;
    for (int32_t i = 0; i < count; ++i) {
        // The index is tested before labels is read, so labels may be null when labelCount is 0.
        d->m_labels.emplace_back(i < labelCount && labels[i] != nullptr ? labels[i] : "");
        RValue copy;
        RValue_SetUndefined(&copy);
        RValue_Assign(&copy, &values[i]);
        // No release scope here, unlike the other local values: the stored element keeps what was
        // assigned, and the drop-down's destructor releases it.
        d->m_values.push_back(copy);
    }
    return DbgView_AddControl(d);
}

DBGControl* DbgWatch_Create(const char* label, int32_t ref) {
    if (!ControlRefValid(ref)) return nullptr;
    return DbgView_AddControl(new DBGWatch(label, ControlRef(ref)));
}

DBGControl* DbgSameLine_Create() {
    return DbgView_AddControl(new DBGSameLine());
}

DBGControl* DbgButton_Create(const char* label, int32_t ref, int32_t width, int32_t height) {
    if (!ControlRefValid(ref)) return nullptr;
    return DbgView_AddControl(new DBGButton(label, ControlRef(ref), width, height));
}

DBGControl* DbgSprite_Create(const char* label, int32_t spriteRef, int32_t frameRef, int32_t width,
                             int32_t height) {
    if (!ControlRefValid(spriteRef) || !ControlRefValid(frameRef)) return nullptr;
    return DbgView_AddControl(
        new DBGSprite(label, ControlRef(spriteRef), ControlRef(frameRef), width, height));
}

DBGControl* DbgSpriteButton_Create(const char* /*label*/, int32_t callableRef, int32_t spriteRef,
                                   int32_t frameRef, int32_t width, int32_t height, int32_t sourceX,
                                   int32_t sourceY, int32_t sourceWidth, int32_t sourceHeight,
                                   uint32_t background, uint32_t tint) {
    // All three are checked up front, so one bad index is enough to make no control.
    if (!ControlRefValid(callableRef) || !ControlRefValid(spriteRef) || !ControlRefValid(frameRef))
        return nullptr;
    return DbgView_AddControl(new DBGSpriteButton(
        ControlRef(callableRef), ControlRef(spriteRef), ControlRef(frameRef), width, height,
        FrameSource{sourceX, sourceY, sourceWidth, sourceHeight}, background, tint));
}

DBGControl* DbgTextInput_Create(const char* label, int32_t ref, const char* type) {
    if (!ControlRefValid(ref)) return nullptr;
    // Just the first letter counts, and in lower case: "int" gives 2, "real" gives 3, and "string"
    // or null stays 1.
    int32_t kind = 1;
    if (type != nullptr && (type[0] == 'd' || type[0] == 'i')) kind = 2;
    if (type != nullptr && (type[0] == 'f' || type[0] == 'g' || type[0] == 'r')) kind = 3;
    return DbgView_AddControl(new DBGTextInput(label, ControlRef(ref), kind));
}

DBGControl* DbgCheckBox_Create(const char* label, int32_t ref) {
    if (!ControlRefValid(ref)) return nullptr;
    return DbgView_AddControl(new DBGCheckBox(label, ControlRef(ref)));
}

DBGControl* DbgColour_Create(const char* label, int32_t ref) {
    if (!ControlRefValid(ref)) return nullptr;
    return DbgView_AddControl(new DBGColour(label, ControlRef(ref)));
}

DBGControl* DbgText_Create(const char* label, int32_t ref) {
    // One of the two is enough. An invalid index with a label passes a null reference on, which
    // DBGText draws as fixed text.
    if (!ControlRefValid(ref) && label == nullptr) return nullptr;
    return DbgView_AddControl(new DBGText(label, ControlRefValid(ref) ? ControlRef(ref) : nullptr));
}

DBGControl* DbgTextSeparator_Create(const char* label, int32_t ref, int32_t alignmentKind) {
    if (!ControlRefValid(ref) && label == nullptr) return nullptr;
    const float alignment = alignmentKind == 1 ? 0.5f : alignmentKind == 2 ? 1.0f : 0.0f;
    return DbgView_AddControl(
        new DBGTextSeparator(label, ControlRefValid(ref) ? ControlRef(ref) : nullptr, alignment));
}
