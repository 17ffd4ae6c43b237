/*
 * Turns script calls into controls of the debug views. A typical routine checks its argument
 * count, converts the script values, resolves reference arguments to dbgref handles and passes the
 * lot to a create function of the view layer; for most controls an array of references yields one
 * control per element. The delete and exists routines take back the pointers that dbg_view and
 * dbg_section return. Functions given to buttons are parked in numbered globals so that a
 * reference can name them, and the counter behind those names is the one piece of changing state
 * held here.
 */
#include "Files/Function/Function_DebugViews.h"

#include <cfloat>
#include <cstdio>
#include <string>
#include <vector>

#include "Files/Code/Array.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_FunctionRows.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Error.h"
#include "Files/Code/RValue.h"
#include "Files/Code/VM_Call.h"
#include "Files/Debug/DbgRef.h"
#include "Files/Debug/DebugOverlay.h"
#include "Files/Debug/DebugOverlay_ImGui.h"
#include "Files/Debug/DebugView.h"
#include "Files/IO/LoadSave.h"
#include "Files/Variable/Variable_Global.h"
#include "Platform/MemoryManager.h"

namespace {

// Goes up for each accepted callable and is not reset here, so two buttons do not share a global:
// the first gets "@@DbgRef0@@", the next "@@DbgRef1@@". A number is used up even when the global
// object then turns out to be null.
int32_t s_callableNumber = 0;

// Treats a missing argument and an explicit undefined alike, so a script can skip an optional one
// in the middle: dbg_slider(ref, undefined, 10) keeps the default minimum and sets the maximum.
// The count is tested first because args[i] may not exist beyond argc.
bool IsAbsent(const RValue* args, int32_t argc, int32_t i) {
    return i >= argc || RValue_Kind(&args[i]) == VALUE_UNDEFINED;
}

// The builtins that read fixed arguments refuse a shorter call instead of reading past the array.
bool HasArgs(int32_t argc, int32_t needed, const char* name) {
    // A shortfall alone is refused; surplus arguments pass and stay unread.
    if (argc >= needed) return true;
    // The name ends up in the message, so pass the script-side name. Callers must return at once
    // on false, before they touch args.
    QxError("%s() - wrong number of arguments", name);
    return false;
}

// The fallback covers absence alone. A present value of a wrong kind still goes to QxGetReal,
// which decides what happens to it.
double RealOr(const RValue* args, int32_t argc, int32_t i, double fallback) {
    return IsAbsent(args, argc, i) ? fallback : QxGetReal(args, i);
}
int32_t Int32Or(const RValue* args, int32_t argc, int32_t i, int32_t fallback) {
    return IsAbsent(args, argc, i) ? fallback : QxGetInt32(args, i);
}
// A label argument's text, or null (the reference's name) when absent.
const char* LabelOr(const RValue* args, int32_t argc, int32_t i) {
    return IsAbsent(args, argc, i) ? nullptr : QxGetString(args, i);
}

// The upper bound is asked for on each call instead of being cached, so the check follows the
// table's present capacity.
int32_t RefHandle(const RValue* value) {
    return QxGetRefBounded(value, 0, REFTYPE_DBGREF, DbgRef_Capacity(), nullptr, false, false);
}

// The handles a "references" argument names: each element of an array, else the value itself.
std::vector<int32_t> RefHandles(const RValue* value) {
    // An empty array gives an empty list, and the caller's loop then creates no control at all. A
    // single value gives a list of one.
    std::vector<int32_t> handles;
    if (RValue_Kind(value) == VALUE_ARRAY) {
        const int32_t n = RValue_ArrayLength(value);
        // Elements are resolved in array order, which becomes the order of the controls. Nested
        // arrays are not flattened: an inner array goes to RefHandle as it is.
        for (int32_t i = 0; i < n; ++i) handles.push_back(RefHandle(&value->pArray->m_pItems[i]));
    } else {
        handles.push_back(RefHandle(value));
    }
    return handles;
}

// The kind is tested before the reference type, since the type has a meaning only for a value that
// is a reference.
bool IsDbgRef(const RValue* value) {
    return RValue_Kind(value) == VALUE_REF && RValue_RefType(value) == REFTYPE_DBGREF;
}

// Hands the script the bare address, with no ownership attached. The VALUE_PTR kind set here is
// what PointerArg looks for when the script passes the value back to a delete or exists builtin.
void SetPointer(RValue& result, void* pointer) {
    result.ptr = pointer;
    result.flags = 0;
    result.kind = VALUE_PTR;
}

// The reference a button calls: a callable value is kept in a new global "@@DbgRef<n>@@" that a root
// reference names; another reference is taken as a dbgref handle; any other kind gives none (-1).
int32_t CallableRef(const RValue* value, int32_t argNumber) {
    const int32_t kind = RValue_Kind(value);
    // These kinds may stand for a function, so they have to pass Code_IsCallable. A number that
    // names no function therefore ends in the error below and is not mistaken for a dbgref handle.
    const bool candidate = kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64 ||
                           kind == VALUE_OBJECT ||
                           (kind == VALUE_REF && RValue_RefType(value) == REFTYPE_SCRIPT);
    if (candidate) {
        if (!Code_IsCallable(value)) {
            QxError("argument %d needs to be function", argNumber);
            return -1;
        }
        // The longest int32_t takes 11 characters with its sign; with 8 before it, 2 after it and
        // the terminator that makes 22 bytes, so the name always fits.
        char name[48];
        snprintf(name, sizeof name, "@@DbgRef%d@@", s_callableNumber++);
        const int32_t id = Code_Variable_FindOrAdd(name);
        if (g_GlobalObject == nullptr) return -1;
        // The value is stored before the reference is made, so the reference names a variable that
        // already holds the function.
        g_GlobalObject->SetVariable(id, ARRAY_INDEX_NONE, value);
        return DbgRef_CreateForObject(name, g_GlobalObject, id, kDbgRefNoElement);
    }
    if (kind == VALUE_REF) return RefHandle(value);
    // Strings, arrays and undefined end here without an error message; the caller sees -1 and
    // creates no button.
    return -1;
}

// Arguments 2 to 5 are optional and default to -1, -1, 500 and 400, so dbg_view("Stats", true) is
// complete. With fewer than two arguments the result stays as the caller set it.
void F_DbgView(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (!HasArgs(argc, 2, "dbg_view")) return;
    const char* name = QxGetString(args, 0);
    const bool visible = QxGetBool(args, 1);
    DBGView* view = DbgView_Create(name, visible, Int32Or(args, argc, 2, -1), Int32Or(args, argc, 3, -1),
                                   Int32Or(args, argc, 4, 500), Int32Or(args, argc, 5, 400));
    SetPointer(result, view);
}

// A section starts open unless the script says otherwise. No view is passed along, so where the
// section goes is up to the view layer.
void F_DbgSection(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (!HasArgs(argc, 1, "dbg_section")) return;
    const bool open = IsAbsent(args, argc, 1) ? true : QxGetBool(args, 1);
    SetPointer(result, DbgSection_Create(QxGetString(args, 0), open));
}

void F_DbgSlider(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (!HasArgs(argc, 1, "dbg_slider")) return;
    // The default minimum is the smallest positive normal double, as scripts have always seen it.
    const double minimum = RealOr(args, argc, 1, DBL_MIN);
    const double maximum = RealOr(args, argc, 2, DBL_MAX);
    const char* label = LabelOr(args, argc, 3);
    const double step = RealOr(args, argc, 4, -1.0);
    // The label, range and step are read once and shared: three references with the label "Speed"
    // give three sliders that are all labelled "Speed".
    for (const int32_t ref : RefHandles(&args[0])) DbgSlider_Create(label, ref, minimum, maximum, step);
}

void F_DbgSliderInt(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (!HasArgs(argc, 1, "dbg_slider_int")) return;
    // The limits are read as reals and cut toward zero by the cast, so 2.9 becomes 2 and -2.9
    // becomes -2. The default maximum survives the trip because a double holds 2147483647 exactly.
    const auto minimum = int32_t(RealOr(args, argc, 1, 0.0));
    const auto maximum = int32_t(RealOr(args, argc, 2, double(INT32_MAX)));
    const char* label = LabelOr(args, argc, 3);
    const auto step = int32_t(RealOr(args, argc, 4, -1.0));
    for (const int32_t ref : RefHandles(&args[0])) DbgSliderInt_Create(label, ref, minimum, maximum, step);
}

// Works in two forms: a specification string in argument 1, or an array of values there with an
// array of entry labels in argument 2. The kind of argument 2 decides its meaning: an array names
// the entries, anything else present is the control's own label.
void F_DbgDropDown(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (!HasArgs(argc, 2, "dbg_drop_down")) return;
    const bool valueArray = RValue_Kind(&args[1]) == VALUE_ARRAY;
    std::string spec;
    if (!valueArray) spec = QxGetString(args, 1);
    std::string label;
    bool hasLabel = false;
    // Read before argument 2 so that a plain label there replaces this one: with "Pick" in place 2
    // and "Other" in place 3, the control shows "Pick". The flag keeps an empty label apart from
    // no label, which is passed on as null.
    if (!IsAbsent(args, argc, 3)) {
        label = QxGetString(args, 3);
        hasLabel = true;
    }
    std::vector<std::string> labels;
    bool labelArray = false;
    // The count is checked before args[2] is looked at, since two arguments are enough for this
    // builtin.
    if (argc >= 3 && RValue_Kind(&args[2]) == VALUE_ARRAY) {
        labelArray = true;
        const int32_t n = RValue_ArrayLength(&args[2]);
        for (int32_t i = 0; i < n; ++i) labels.emplace_back(QxGetString(args[2].pArray->m_pItems, i));
    } else if (!IsAbsent(args, argc, 2)) {
        label = QxGetString(args, 2);
        hasLabel = true;
    }
    if (labelArray && !valueArray) {
        QxError("dbg_drop_down :: when value array is not provided, label array is not supported.");
        return;
    }
    if (valueArray && !labelArray) return;
    const char* shownLabel = hasLabel ? label.c_str() : nullptr;
    // Points straight into the script's array, without a copy, so the array must stay unchanged
    // until the loop below has finished.
    const RValue* values = valueArray ? args[1].pArray->m_pItems : nullptr;
    const int32_t count = valueArray ? RValue_ArrayLength(&args[1]) : 0;
    // Holds pointers into the strings of labels, which therefore must not grow or change from here
    // on. Two labels for three values give two texts with a count of 3; both numbers are passed
    // on.
    std::vector<const char*> texts;
    // A label array longer than the values gives no more entries than there are values.
    for (size_t i = 0; i < labels.size() && int32_t(i) < count; ++i) texts.push_back(labels[i].c_str());
    for (const int32_t ref : RefHandles(&args[0])) {
        if (valueArray) {
            DbgDropDown_CreateFromValues(shownLabel, ref, count, texts.data(), int32_t(texts.size()), values);
        } else {
            DbgDropDown_CreateFromSpec(shownLabel, ref, spec.c_str());
        }
    }
}

void F_DbgWatch(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (!HasArgs(argc, 1, "dbg_watch")) return;
    const char* label = LabelOr(args, argc, 1);
    for (const int32_t ref : RefHandles(&args[0])) DbgWatch_Create(label, ref);
}

void F_DbgSameLine(RValue&, CInstance*, CInstance*, int32_t, RValue*) {
    DbgSameLine_Create();
}

void F_DbgButton(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (!HasArgs(argc, 2, "dbg_button")) return;
    // Resolved first, so a refused function leaves before any control is made. The 1 is the
    // zero-based place of the function argument and appears in the error text.
    const int32_t ref = CallableRef(&args[1], 1);
    if (ref < 0) return;
    const std::string label = QxGetString(args, 0);
    DbgButton_Create(label.c_str(), ref, Int32Or(args, argc, 2, 150), Int32Or(args, argc, 3, 25));
}

void F_DbgTextInput(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (!HasArgs(argc, 1, "dbg_text_input")) return;
    const char* label = LabelOr(args, argc, 1);
    // The type defaults to "s" and is passed on as given; what it selects is decided by
    // DbgTextInput_Create.
    const std::string type = IsAbsent(args, argc, 2) ? "s" : QxGetString(args, 2);
    for (const int32_t ref : RefHandles(&args[0])) DbgTextInput_Create(label, ref, type.c_str());
}

void F_DbgCheckBox(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (!HasArgs(argc, 1, "dbg_checkbox")) return;
    const char* label = LabelOr(args, argc, 1);
    for (const int32_t ref : RefHandles(&args[0])) DbgCheckBox_Create(label, ref);
}

void F_DbgColour(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (!HasArgs(argc, 1, "dbg_colour")) return;
    const char* label = LabelOr(args, argc, 1);
    for (const int32_t ref : RefHandles(&args[0])) DbgColour_Create(label, ref);
}

// dbg_text and dbg_text_separator: bound to each handle of an array or to one reference, else the
// value's text as a static label.
template <class Create> void TextControls(const RValue* value, Create create) {
    // An array is always taken as references, even if it holds strings. A reference of another
    // type than dbgref falls to the other branch and is shown as text.
    if (RValue_Kind(value) == VALUE_ARRAY || IsDbgRef(value)) {
        for (const int32_t ref : RefHandles(value)) create(nullptr, ref);
    } else {
        const std::string text = QxGetString(value, 0);
        // The -1 says that no reference is bound. The text lives only until this branch ends, so
        // create has to take what it needs during the call.
        create(text.c_str(), -1);
    }
}

void F_DbgText(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (!HasArgs(argc, 1, "dbg_text")) return;
    TextControls(&args[0], [](const char* label, int32_t ref) { DbgText_Create(label, ref); });
}

void F_DbgTextSeparator(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (!HasArgs(argc, 1, "dbg_text_separator")) return;
    const int32_t alignment = Int32Or(args, argc, 1, 0);
    TextControls(&args[0], [alignment](const char* label, int32_t ref) {
        DbgTextSeparator_Create(label, ref, alignment);
    });
}

void F_DbgSprite(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (!HasArgs(argc, 2, "dbg_sprite")) return;
    const char* label = LabelOr(args, argc, 2);
    const int32_t width = Int32Or(args, argc, 3, -1);
    const int32_t height = Int32Or(args, argc, 4, -1);
    // Two arrays are paired index by index up to the shorter one: three sprites and two frames
    // give two controls. If just one of them is an array, the single-control path below is taken.
    if (RValue_Kind(&args[0]) == VALUE_ARRAY && RValue_Kind(&args[1]) == VALUE_ARRAY) {
        const std::vector<int32_t> sprites = RefHandles(&args[0]);
        const std::vector<int32_t> frames = RefHandles(&args[1]);
        for (size_t i = 0; i < sprites.size() && i < frames.size(); ++i)
            DbgSprite_Create(label, sprites[i], frames[i], width, height);
        return;
    }
    const int32_t sprite = RefHandle(&args[0]);
    const int32_t frame = RefHandle(&args[1]);
    DbgSprite_Create(label, sprite, frame, width, height);
}

// Needs at least one argument, which the callers test first. A value that is not a pointer gives
// null, so a plain number is not used as an address.
void* PointerArg(const RValue* args) {
    return RValue_Kind(&args[0]) == VALUE_PTR ? args[0].ptr : nullptr;
}

// A missing, null or non-pointer argument is ignored without an error.
void F_DbgViewDelete(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (argc >= 1 && PointerArg(args) != nullptr) DbgView_Delete(PointerArg(args));
}

// Answers false for a missing, null or non-pointer argument without asking the view layer.
void F_DbgViewExists(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetBool(&result, argc >= 1 && PointerArg(args) != nullptr && DbgView_Exists(PointerArg(args)));
}

void F_DbgSectionDelete(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (argc >= 1 && PointerArg(args) != nullptr) DbgSection_Delete(PointerArg(args));
}

void F_DbgSectionExists(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetBool(&result, argc >= 1 && PointerArg(args) != nullptr && DbgSection_Exists(PointerArg(args)));
}

// Frees the file block on each way out of the scope, and accepts null for a file that was not
// read. Copying is deleted because two owners would free the same block twice.
struct BlockRelease {
    explicit BlockRelease(uint8_t* b) : block(b) {}
    ~BlockRelease() {
        if (block != nullptr) MemoryManager::Free(block);
    }
    BlockRelease(const BlockRelease&) = delete;
    BlockRelease& operator=(const BlockRelease&) = delete;
    uint8_t* block;
};

void F_DbgAddFontGlyphs(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (!HasArgs(argc, 1, "dbg_add_font_glyphs")) return;
    const std::string name = QxGetString(args, 0);
    const int32_t pixelSize = Int32Or(args, argc, 1, 8);
    const int32_t rangeKind = Int32Or(args, argc, 2, -1);
    // Read once, from the save area when it is there, else from the bundle; a file in neither (or
    // one that cannot be read) is ignored.
    int32_t size = 0;
    uint8_t* data = nullptr;
    // The save area is asked first, so a file there hides one of the same name in the bundle.
    if (LoadSave_SaveFileExists(name.c_str())) {
        data = LoadSave_ReadSaveFile(name.c_str(), &size);
    } else if (LoadSave_BundleFileExists(name.c_str())) {
        data = LoadSave_ReadBundleFile(name.c_str(), &size);
    }
    // The block is freed when this routine returns, so the overlay's queue must not depend on data
    // after the call below.
    const BlockRelease release(data);
    if (data == nullptr) return;
    DebugOverlay_QueueFontGlyphs(data, size, pixelSize, rangeKind);
}

void F_DbgSpriteButton(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (!HasArgs(argc, 3, "dbg_sprite_button")) return;
    const int32_t callable = CallableRef(&args[0], 0);
    if (callable < 0) return;
    const int32_t sprite = RefHandle(&args[1]);
    const int32_t frame = RefHandle(&args[2]);
    // Read as 64 bits and cut to the low 32, because a colour such as 0xffffffff (4294967295) does
    // not fit a signed 32-bit integer. A script value of -1 ends up as 0xffffffff too.
    const auto colour = [&](int32_t i, uint32_t fallback) {
        return IsAbsent(args, argc, i) ? fallback : uint32_t(QxGetInt64(args, i));
    };
    DbgSpriteButton_Create(nullptr, callable, sprite, frame, Int32Or(args, argc, 3, 0),
                           Int32Or(args, argc, 4, 0), Int32Or(args, argc, 5, 0), Int32Or(args, argc, 6, 0),
                           Int32Or(args, argc, 7, 0), Int32Or(args, argc, 8, 0), colour(9, 0xff000000u),
                           colour(10, 0xffffffffu));
}

void F_IsMouseOverDebugOverlay(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetBool(&result, DebugOverlay_WantsMouse());
}

void F_IsKeyboardUsedDebugOverlay(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetBool(&result, DebugOverlay_WantsKeyboard());
}

// Row order is registration order, so a row inserted in the middle moves the ones after it. The
// spellings dbg_colour and dbg_color need a row each although they share a routine.
constexpr BuiltinRoutineRow kDebugViewRows[] = {
    {{"dbg_view", -1}, F_DbgView},
    {{"dbg_section", -1}, F_DbgSection},
    {{"dbg_slider", -1}, F_DbgSlider},
    {{"dbg_drop_down", -1}, F_DbgDropDown},
    {{"dbg_watch", -1}, F_DbgWatch},
    {{"dbg_same_line", 0}, F_DbgSameLine},
    {{"dbg_button", -1}, F_DbgButton},
    {{"dbg_text_input", -1}, F_DbgTextInput},
    {{"dbg_checkbox", -1}, F_DbgCheckBox},
    {{"dbg_colour", -1}, F_DbgColour},
    {{"dbg_color", -1}, F_DbgColour},
    {{"dbg_text", 1}, F_DbgText},
    {{"dbg_text_separator", -1}, F_DbgTextSeparator},
    {{"dbg_sprite", -1}, F_DbgSprite},
    {{"dbg_view_delete", 1}, F_DbgViewDelete},
    {{"dbg_view_exists", 1}, F_DbgViewExists},
    {{"dbg_section_delete", 1}, F_DbgSectionDelete},
    {{"dbg_section_exists", 1}, F_DbgSectionExists},
    {{"dbg_slider_int", -1}, F_DbgSliderInt},
    {{"dbg_add_font_glyphs", -1}, F_DbgAddFontGlyphs},
    {{"dbg_sprite_button", -1}, F_DbgSpriteButton},
    {{"is_mouse_over_debug_overlay", -1}, F_IsMouseOverDebugOverlay},
    {{"is_keyboard_used_debug_overlay", -1}, F_IsKeyboardUsedDebugOverlay},
};

} // namespace

void Function_DebugViews_Register() {
    Function_AddRoutineRows(kDebugViewRows);
}

// Reads the counter without advancing it: after two accepted callables it returns 2, and the next
// global is "@@DbgRef2@@".
int32_t Function_DebugViews_NextCallableNumber() {
    return s_callableNumber;
}
