/*
 * Serves script calls on text elements through one pattern: TextStart presets the result and
 * checks the argument count, TextElement turns an id into an element or null, and then one field
 * is read or written. Plain float fields share SetFloat and GetFloat through member pointers,
 * while both alignments live as separate bytes of a single word. A string set by a script is a
 * heap copy held by the element, whereas one read from room data belongs to the game data image,
 * so F_LayerTextText has to tell them apart before it frees anything.
 */
#include "Files/Function/Function_LayerText.h"

#include "Files/Code/Code_Main.h"
#include "Files/Code/GameImage.h"
#include "Files/Font/Font_Main.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_LayerOps.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/Error.h"
#include "Files/Value/RValue.h"

namespace {

// Frees the old value first, since a result that holds a string or array would otherwise be
// overwritten without being released. This also lets a builtin set its result more than once, as
// the getters do.
void LayerTextSetReal(RValue& result, double value) {
    RValue_Free(&result);
    RValue_SetReal(&result, value);
}

// The preset result, then the registered argument count: false, raising "<name>() - wrong number of
// arguments", when it differs.
bool TextStart(RValue& result, double preset, int32_t argc, int32_t count, const char* name) {
    // Written before the count is tested, so the result is defined on the error path too.
    LayerTextSetReal(result, preset);
    if (argc == count) return true;
    QxError("%s() - wrong number of arguments", name);
    return false;
}

// The text element whose id argument i holds, in the target room; null for any other kind.
CLayerTextElement* TextElement(const RValue* args, int32_t i) {
    // The room is tested before the search, and the id argument is not even read when there is
    // none.
    CRoom* room = Layer_GetTargetRoom();
    if (room == nullptr) return nullptr;
    CLayerElement* e = Layer_FindElementByID(room, QxGetInt32(args, i), nullptr);
    // The kind test is what makes the cast valid: the id of a sprite or tile gives null instead of
    // being read through the fields of another class.
    return e != nullptr && e->m_type == LayerElementKind_Text ? static_cast<CLayerTextElement*>(e) : nullptr;
}

// A font argument: -1 (the built-in font) or a font of the table; anything else is reported by the
// reference accessor and gives -1.
int32_t FontArgument(const RValue* args, int32_t i) {
    // Tested on its own because -1 lies outside the range 0 to Font_Count() - 1 that the bounded
    // accessor below accepts.
    if (QxGetRefIndex(args, i, REFTYPE_FONT, false) == -1) return -1;
    return QxGetRefBounded(args, i, REFTYPE_FONT, Font_Count(), nullptr, false, false);
}

// The member pointer picks the field, so one function serves every float setter. The value
// argument is read only when the element exists, and the result stays -1 whether or not the field
// was set.
void SetFloat(RValue& result, int32_t argc, RValue* args, const char* name, float CLayerTextElement::*field) {
    if (!TextStart(result, -1.0, argc, 2, name)) return;
    if (CLayerTextElement* e = TextElement(args, 0)) e->*field = QxGetFloat(args, 1);
}

void GetFloat(RValue& result, int32_t argc, RValue* args, const char* name, float CLayerTextElement::*field) {
    if (!TextStart(result, -1.0, argc, 1, name)) return;
    // Replaces the -1 once the count is right: a wrong count leaves -1, a missing element gives 0.
    LayerTextSetReal(result, 0.0);
    if (const CLayerTextElement* e = TextElement(args, 0)) LayerTextSetReal(result, double(e->*field));
}

// The alignment byte at `shift` (0 horizontal, 8 vertical) of the element's alignment word.
void SetAlignByte(RValue& result, int32_t argc, RValue* args, const char* name, int32_t shift) {
    if (!TextStart(result, 0.0, argc, 2, name)) return;
    CLayerTextElement* e = TextElement(args, 0);
    if (e == nullptr) return;
    // Only the low 8 bits are kept, so 258 is stored as 2 and -1 as 255. Without the mask, a large
    // horizontal value would spill into the vertical byte.
    const uint32_t value = uint32_t(QxGetInt32(args, 1)) & 0xFFu;
    // Clears the chosen byte, then puts the new one in, leaving the other bits alone. With word
    // 0x0102, shift 8 and value 2, clearing gives 0x0002 and the result is 0x0202. The work is
    // done unsigned so that the shifts and the mask do not involve the sign bit.
    e->m_alignment = int32_t((uint32_t(e->m_alignment) & ~(0xFFu << shift)) | (value << shift));
}

// Moves the wanted byte down and masks off the rest: word 0x0201 gives 2 with shift 8 and 1 with
// shift 0.
void GetAlignByte(RValue& result, int32_t argc, RValue* args, const char* name, int32_t shift) {
    if (!TextStart(result, 0.0, argc, 1, name)) return;
    if (const CLayerTextElement* e = TextElement(args, 0))
        LayerTextSetReal(result, double((uint32_t(e->m_alignment) >> shift) & 0xFFu));
}

} // namespace

// Makes a setter and a getter for one field. The suffix must be a string literal, because the
// compiler joins it to the prefix: "layer_text_get_" and "x" become "layer_text_get_x", the name
// shown in count errors. The field must be a float, as the member pointer type demands.
#define TEXT_FLOAT(Setter, Getter, suffix, field)                                                            \
    void Setter(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {                        \
        SetFloat(result, argc, args, "layer_text_" suffix, &CLayerTextElement::field);                       \
    }                                                                                                        \
    void Getter(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {                        \
        GetFloat(result, argc, args, "layer_text_get_" suffix, &CLayerTextElement::field);                   \
    }
// Fields of other types, or with their own conversion (blend, font, text, alignment, wrap), have
// separate functions further down.
TEXT_FLOAT(F_LayerTextX, F_LayerTextGetX, "x", m_x)
TEXT_FLOAT(F_LayerTextY, F_LayerTextGetY, "y", m_y)
TEXT_FLOAT(F_LayerTextXscale, F_LayerTextGetXscale, "xscale", m_xscale)
TEXT_FLOAT(F_LayerTextYscale, F_LayerTextGetYscale, "yscale", m_yscale)
TEXT_FLOAT(F_LayerTextAngle, F_LayerTextGetAngle, "angle", m_angle)
TEXT_FLOAT(F_LayerTextAlpha, F_LayerTextGetAlpha, "alpha", m_alpha)
TEXT_FLOAT(F_LayerTextXorigin, F_LayerTextGetXorigin, "xorigin", m_xorigin)
TEXT_FLOAT(F_LayerTextYorigin, F_LayerTextGetYorigin, "yorigin", m_yorigin)
TEXT_FLOAT(F_LayerTextCharspacing, F_LayerTextGetCharspacing, "charspacing", m_charSpacing)
TEXT_FLOAT(F_LayerTextLinespacing, F_LayerTextGetLinespacing, "linespacing", m_lineSpacing)
TEXT_FLOAT(F_LayerTextFramew, F_LayerTextGetFramew, "framew", m_frameWidth)
TEXT_FLOAT(F_LayerTextFrameh, F_LayerTextGetFrameh, "frameh", m_frameHeight)
#undef TEXT_FLOAT

void F_LayerTextCreate(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (!TextStart(result, -1.0, argc, 5, "layer_textitem_create")) return;
    CRoom* room = Layer_GetTargetRoom();
    // A missing room and a missing layer are reported alike, through the null layer.
    CLayer* layer = Layer_FromArgument(room, args, 0);
    if (layer == nullptr) {
        QxError("layer_textitem_create() - could not find specified layer in current room\n");
        return;
    }
    CLayerTextElement* e = Layer_AllocTextElement();
    e->m_font = FontArgument(args, 3);
    e->m_x = QxGetFloat(args, 1);
    e->m_y = QxGetFloat(args, 2);
    // The element gets its own copy, so it does not depend on the script's string. F_LayerTextText
    // later frees this copy with QxFree, so it must come from the matching allocator.
    e->m_pText = QxStrDup(QxGetString(args, 4));
    // The last argument is true only when the target room is the room now running, since the layer
    // builtins can be aimed at another one.
    LayerTextSetReal(result, double(Layer_AddElement(room, layer, e, room == CurrentRoom)));
}

// The result is -1 even when an element was removed, so a script learns nothing from it.
void F_LayerTextDestroy(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (!TextStart(result, -1.0, argc, 1, "layer_text_destroy")) return;
    // Whatever the element's kind: the id alone decides.
    if (CRoom* room = Layer_GetTargetRoom()) Layer_RemoveElementByID(room, QxGetInt32(args, 0), true, false);
}

void F_LayerTextExists(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (!TextStart(result, 0.0, argc, 2, "layer_text_exists")) return;
    CLayer* layer = Layer_FromArgument(Layer_GetTargetRoom(), args, 0);
    // The search is limited to the given layer: a text element on another layer of the same room
    // gives 0.
    const CLayerElement* e = Layer_FindElementOnLayerByID(layer, QxGetInt32(args, 1));
    if (e != nullptr && e->m_type == LayerElementKind_Text) LayerTextSetReal(result, 1.0);
}

void F_LayerTextGetId(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (!TextStart(result, -1.0, argc, 2, "layer_text_get_id")) return;
    CLayer* layer = Layer_FromArgument(Layer_GetTargetRoom(), args, 0);
    // Only a string can name an element. Another type of value gives -1 quietly instead of being
    // put through the string accessor.
    if (layer == nullptr || RValue_Kind(&args[1]) != VALUE_STRING) return;
    // The first element of that name decides, text or not.
    const CLayerElement* e = Layer_FindElementByNameOnLayer(layer, QxGetString(args, 1));
    if (e != nullptr && e->m_type == LayerElementKind_Text) LayerTextSetReal(result, double(e->m_id));
}

// The colour is read as 64 bits and cut to the low 32. A value such as 4278255360 (0xFF00FF00) is
// too big for a signed 32-bit integer but is kept whole this way.
void F_LayerTextBlend(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (!TextStart(result, -1.0, argc, 2, "layer_text_blend")) return;
    // All 32 bits are kept, as scripts give them; only room data is limited to 24-bit colours.
    if (CLayerTextElement* e = TextElement(args, 0)) e->m_blend = uint32_t(QxGetInt64(args, 1));
}

void F_LayerTextGetBlend(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (!TextStart(result, -1.0, argc, 1, "layer_text_get_blend")) return;
    // 16777215 is 0xFFFFFF, white, and is the answer when the element is missing.
    LayerTextSetReal(result, 16777215.0);
    if (const CLayerTextElement* e = TextElement(args, 0)) LayerTextSetReal(result, double(e->m_blend));
}

void F_LayerTextFont(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (!TextStart(result, 0.0, argc, 2, "layer_text_font")) return;
    // With no element the font argument is not looked at, so a bad font goes unreported in that
    // case.
    if (CLayerTextElement* e = TextElement(args, 0)) e->m_font = FontArgument(args, 1);
}

void F_LayerTextGetFont(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (!TextStart(result, 0.0, argc, 1, "layer_text_get_font")) return;
    if (const CLayerTextElement* e = TextElement(args, 0)) {
        // A found element gives a font reference, which may hold -1 for the built-in font; a
        // missing one leaves the plain number 0.
        RValue_Free(&result);
        RValue_SetRef(&result, REFTYPE_FONT, e->m_font);
    }
}

void F_LayerTextText(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (!TextStart(result, 0.0, argc, 2, "layer_text_text")) return;
    CLayerTextElement* e = TextElement(args, 0);
    if (e == nullptr) return;
    // The copy is made before the old text is freed, so an error raised while reading the argument
    // leaves the element with its old text intact.
    char* copy = QxStrDup(QxGetString(args, 1));
    // Text read from the room data lies in the game data image, which owns it.
    if (!GameData_Contains(e->m_pText)) QxFree(e->m_pText);
    e->m_pText = copy;
}

void F_LayerTextGetText(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (!TextStart(result, 0.0, argc, 1, "layer_text_get_text")) return;
    if (const CLayerTextElement* e = TextElement(args, 0)) {
        RValue_Free(&result);
        // A null text reads as an empty string, so a script gets a string for every text element
        // found and the number 0 otherwise.
        QxCreateString(&result, e->m_pText != nullptr ? e->m_pText : "");
    }
}

// Shift 0 selects the low byte. The getter for the same alignment must use the same shift.
void F_LayerTextHalign(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    SetAlignByte(result, argc, args, "layer_text_halign", 0);
}

// Shift 8 selects the second byte, so setting the vertical alignment leaves the horizontal one as
// it was.
void F_LayerTextValign(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    SetAlignByte(result, argc, args, "layer_text_valign", 8);
}

void F_LayerTextGetHalign(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    GetAlignByte(result, argc, args, "layer_text_get_halign", 0);
}

void F_LayerTextGetValign(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    GetAlignByte(result, argc, args, "layer_text_get_valign", 8);
}

void F_LayerTextWrap(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (!TextStart(result, -1.0, argc, 2, "layer_text_wrap")) return;
    if (CLayerTextElement* e = TextElement(args, 0)) e->m_wrap = QxGetBool(args, 1);
}

void F_LayerTextGetWrap(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (!TextStart(result, -1.0, argc, 1, "layer_text_get_wrap")) return;
    // As in GetFloat, a missing element reads as 0, which a script cannot tell from an element
    // with wrapping off.
    LayerTextSetReal(result, 0.0);
    if (const CLayerTextElement* e = TextElement(args, 0)) LayerTextSetReal(result, e->m_wrap ? 1.0 : 0.0);
}
