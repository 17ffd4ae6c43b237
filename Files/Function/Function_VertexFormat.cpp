/*
 * Implements the script calls that build, delete and describe vertex formats. At most one format
 * is in progress, held in g_VertexFormatBuilding: vertex_format_begin opens it, the adders append
 * to it through AddElement, and vertex_format_end closes it and returns the reference. An adder
 * called outside that pair raises an error and changes nothing. The struct from
 * vertex_format_get_info is built from the stored format alone, so it works without one in
 * progress.
 */
#include "Files/Function/Function_VertexFormat.h"

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Function/Function_StructFields.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderManager.h"
#include "Files/Graphics_API/VertexFormat.h"
#include "Files/Value/Array.h"
#include "Files/Value/Error.h"
#include "Files/Value/RValue.h"

namespace {

// Adds an element to the format in progress; the two refusals name the builtin. The custom adder
// gives the same answers as the named ones: an element with no format to take it, or a 33rd one,
// would have no bit.
void AddElement(const char* builtin, int32_t type, int32_t usage) {
    // Checked before the bit test, so an adder called outside begin and end reports the missing
    // format, not a full one.
    if (g_VertexFormatBuilding == nullptr) {
        QxError("%s(): haven't started a new format.", builtin);
        return;
    }
    // A next bit of 0 means the 32 bits are used up: the 32nd element is still taken, the 33rd is
    // refused here.
    if (g_VertexFormatNextBit == 0) {
        QxError("%s(): Too many elements", builtin);
        return;
    }
    VertexFormat_AddElement(type, usage);
}

// The result stays -1 on success too, because the reference comes only from vertex_format_end. A
// format already in progress is left as it was.
void F_VertexFormatBegin(RValue& result, CInstance*, CInstance*, int32_t argc, RValue*) {
    RValue_SetReal(&result, -1.0);
    if (argc != 0) {
        QxError("vertex_format_begin(): Illegal argument count");
        return;
    }
    if (!VertexFormat_Begin())
        QxError("vertex_format_begin(): Can't start a new format, still creating another one.");
}

void F_VertexFormatEnd(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    // Set before the attempt, so a failed end leaves a vertex-format reference with index -1 and
    // not a plain number.
    RValue_SetRef(&result, REFTYPE_VERTEX_FORMAT, -1);
    const int32_t id = VertexFormat_End();
    // Id 0 is the answer when no format was in progress, so it never reaches a script as a valid
    // index.
    if (id == 0) {
        QxError("vertex_format_end(): Can't end format, you haven't started one yet.");
        return;
    }
    RValue_SetRef(&result, REFTYPE_VERTEX_FORMAT, id);
}

void F_VertexFormatDelete(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    VertexFormat_Delete(QxGetRefIndex(args, 0, REFTYPE_VERTEX_FORMAT, true));
}

// Stamps out a builtin that takes no arguments and passes a fixed type and usage to AddElement.
// The name string serves only the error text.
#define QX_NAMED_ADDER(function, name, type, usage)                                                          \
    void function(RValue&, CInstance*, CInstance*, int32_t, RValue*) {                                       \
        AddElement(name, type, usage);                                                                       \
    }
// The two colour spellings make the same element, and so do textcoord and texcoord; they differ
// only in the name shown in errors. Position has usage USAGE_POSITION in both forms, with two
// floats or three.
QX_NAMED_ADDER(F_VertexFormatAddPosition, "vertex_format_add_position", VERTEX_FLOAT2, USAGE_POSITION)
QX_NAMED_ADDER(F_VertexFormatAddPosition3D, "vertex_format_add_position_3d", VERTEX_FLOAT3, USAGE_POSITION)
QX_NAMED_ADDER(F_VertexFormatAddNormal, "vertex_format_add_normal", VERTEX_FLOAT3, USAGE_NORMAL)
QX_NAMED_ADDER(F_VertexFormatAddColour, "vertex_format_add_colour", VERTEX_COLOUR, USAGE_COLOUR)
QX_NAMED_ADDER(F_VertexFormatAddColor, "vertex_format_add_color", VERTEX_COLOUR, USAGE_COLOUR)
QX_NAMED_ADDER(F_VertexFormatAddTextcoord, "vertex_format_add_textcoord", VERTEX_FLOAT2, USAGE_TEXCOORD)
QX_NAMED_ADDER(F_VertexFormatAddTexcoord, "vertex_format_add_texcoord", VERTEX_FLOAT2, USAGE_TEXCOORD)
#undef QX_NAMED_ADDER

void F_VertexFormatAddCustom(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t type = QxGetInt32(args, 0);
    int32_t usage = QxGetInt32(args, 1);
    // Relies on VERTEX_FLOAT1 and VERTEX_UBYTE4 being the ends of the type range; a type added
    // outside them would be refused here.
    if (type < VERTEX_FLOAT1 || type > VERTEX_UBYTE4) {
        QxError("vertex_format_add_custom(): illegal types");
        return;
    }
    // Tested before the remapping below, on the number the script gave: 14 passes, 0 and 15 are
    // refused.
    if (usage < 1 || usage > 14) {
        QxError("vertex_format_add_custom(): illegal usage");
        return;
    }
    // Usages 5 and 6 are texture coordinates too.
    if (usage == 5 || usage == 6) usage = USAGE_TEXCOORD;
    // The arguments are checked first, so an illegal type is reported even when no format has been
    // started.
    AddElement("vertex_format_add_custom", type, usage);
}

void F_VertexFormatGetInfo(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    const VertexFormat* f = VertexFormat_Get(QxGetRefIndex(args, 0, REFTYPE_VERTEX_FORMAT, true));
    // With no format found, the result stays as the caller set it.
    if (f == nullptr) return;
    NewStruct(&result);
    AddNumber(&result, "stride", f->stride);
    AddNumber(&result, "num_elements", f->elementCount);
    RValue elements;
    RValue_SetUndefined(&elements);
    RValueRelease releaseElements(&elements);
    // Goes from the last element to the first: with three elements, indices 2, 1 and 0 are stored,
    // so the highest index is written first. The array order still matches the format's order.
    for (int32_t i = f->elementCount - 1; i >= 0; --i) {
        const VertexFormatElement& e = f->elements[i];
        RValue element;
        RValue_SetUndefined(&element);
        RValueRelease releaseElement(&element);
        NewStruct(&element);
        AddNumber(&element, "usage", e.usage);
        AddNumber(&element, "type", e.type);
        AddNumber(&element, "size", VertexFormat_TypeSize(e.type));
        AddNumber(&element, "offset", e.offset);
        RValue_SetIndexed(&elements, &element, nullptr, i);
    }
    if (f->elementCount == 0) {
        // An empty format still describes its elements as an array.
        RValue_Destroy(&elements);
        // With no elements the loop never stored anything, so elements is still undefined and the
        // array has to be made by hand.
        elements.pArray = Array_Create();
        elements.flags = 0;
        elements.kind = VALUE_ARRAY;
    }
    result.pObj->AddRValue("elements", &elements, PROPERTY_DEFAULT);
}

} // namespace

// The numbers are argument counts: two for the custom adder, one for delete and get_info, none for
// the others. New entries must not be slipped in between, as that would shift the index of those
// after them.
void Function_VertexFormat_Register() {
    Function_Add("vertex_format_begin", F_VertexFormatBegin, 0, true);
    Function_Add("vertex_format_end", F_VertexFormatEnd, 0, true);
    Function_Add("vertex_format_delete", F_VertexFormatDelete, 1, true);
    Function_Add("vertex_format_add_position", F_VertexFormatAddPosition, 0, true);
    Function_Add("vertex_format_add_position_3d", F_VertexFormatAddPosition3D, 0, true);
    Function_Add("vertex_format_add_normal", F_VertexFormatAddNormal, 0, true);
    Function_Add("vertex_format_add_colour", F_VertexFormatAddColour, 0, true);
    Function_Add("vertex_format_add_color", F_VertexFormatAddColor, 0, true);
    Function_Add("vertex_format_add_textcoord", F_VertexFormatAddTextcoord, 0, true);
    Function_Add("vertex_format_add_texcoord", F_VertexFormatAddTexcoord, 0, true);
    Function_Add("vertex_format_add_custom", F_VertexFormatAddCustom, 2, true);
    Function_Add("vertex_format_get_info", F_VertexFormatGetInfo, 1, true);
}
