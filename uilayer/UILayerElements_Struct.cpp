// Elements as descriptions: the structs flexpanel_node_get_struct writes under "layerElements", each
// kind's keys in its fixed order, every key written whatever its value.
#include "Files/Code/CCode.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Value/RValue.h"
#include "Files/Value/Array.h"
#include "Files/Value/JS_Object.h"
#include "Files/Value/QxObjectBase.h"
#include "uilayer/UILayerContainer.h"
#include "uilayer/UILayerElements.h"

namespace mv::uilayer {
namespace {

// Destroys what out held before, so out must already be a valid RValue, which is why the callers
// here set their locals to undefined first. The struct belongs to *out; the returned pointer is
// only a shortcut for adding members.
QxObjectBase* NewStruct(RValue* out) {
    RValue_Destroy(out);
    RValue_NewObject(out);
    QxStruct_Init(out);
    return out->pObj;
}

void Real(QxObjectBase* s, const char* key, double value) {
    s->AddReal(key, value, PROPERTY_DEFAULT);
}

// Writes the index together with its asset type rather than as a bare number, which is the form
// ItemReader::Ref asks for when the struct is read back.
void Ref(QxObjectBase* s, const char* key, int32_t type, int32_t index) {
    RValue ref;
    RValue_SetRef(&ref, type, index);
    s->AddRValue(key, &ref, PROPERTY_DEFAULT);
}

} // namespace

// Writes the keys that ItemReader::Flex reads; a name changed on one side must change on the
// other. When the anchor is left out, reading the struct back gives the default anchor.
void ElementFlexProperties_AddMembers(const ElementFlexProperties& flex, QxObjectBase* s) {
    s->AddBool("flexVisible", flex.visible, PROPERTY_DEFAULT);
    // An anchor outside the names (damaged data only) has no name to write.
    if (const char* anchor = Origin_Name(flex.anchor)) s->AddString("flexAnchor", anchor, PROPERTY_DEFAULT);
    s->AddBool("flexStretchWidth", flex.stretchWidth, PROPERTY_DEFAULT);
    s->AddBool("flexStretchHeight", flex.stretchHeight, PROPERTY_DEFAULT);
    s->AddBool("flexTileHorizontal", flex.tileHorizontal, PROPERTY_DEFAULT);
    s->AddBool("flexTileVertical", flex.tileVertical, PROPERTY_DEFAULT);
    s->AddBool("flexStretchKeepAspect", flex.stretchKeepAspect, PROPERTY_DEFAULT);
}

// Writes the keys that ReadInstance knows, so the result can serve as a description again. The
// nested variables struct is filled completely before it is added.
void UILayerInstance::to_struct(RValue* out) const {
    QxObjectBase* s = NewStruct(out);
    s->AddString("type", "Instance", PROPERTY_DEFAULT);
    ElementFlexProperties_AddMembers(m_flex, s);
    Real(s, "elementOrder", m_describedOrder);
    Ref(s, "instanceObjectIndex", REFTYPE_OBJECT, m_objectIndex);
    // Always a new struct: a copy of the kept variables, else what the pre-create code sets on it.
    RValue variables;
    // NewStruct destroys the value it is given, so this local must hold a defined value first.
    RValue_SetUndefined(&variables);
    RValueRelease releaseVariables{&variables};
    QxObjectBase* own = NewStruct(&variables);
    if (m_pVariables != nullptr) {
        // Copied rather than shared, so that a script changing the returned struct does not change
        // the variables kept by the element.
        own->CopyVariables(m_pVariables, true);
    } else if (CCode* code = Code_Get(m_preCreateCode)) {
        // Code_Execute wants a place for the code's result, which is of no interest here. With
        // neither kept variables nor pre-create code, the nested struct simply stays empty.
        RValue ignored;
        RValue_SetUndefined(&ignored);
        RValueRelease releaseIgnored{&ignored};
        // The struct stands in for both self and other, so what the code assigns to its own
        // variables lands in the struct and not in a live instance.
        auto* self = reinterpret_cast<CInstance*>(own);
        Code_Execute(self, self, code, &ignored, 1);
    }
    s->AddRValue("instanceVariables", &variables, PROPERTY_DEFAULT);
    Real(s, "instanceOffsetX", m_offsetX);
    Real(s, "instanceOffsetY", m_offsetY);
    Real(s, "instanceScaleX", m_scaleX);
    Real(s, "instanceScaleY", m_scaleY);
    Real(s, "instanceImageSpeed", m_imageSpeed);
    Real(s, "instanceImageIndex", m_imageIndex);
    Real(s, "instanceColour", m_colour);
    Real(s, "instanceAngle", m_angle);
    // The id of the instance made for this element, not the m_instanceId that the chunk loader
    // stores. ReadInstance accepts the key but does not use it.
    Ref(s, "instanceId", REFTYPE_INSTANCE, m_madeInstanceId);
    Real(s, "elementId", m_elementId);
}

namespace {

// The keys sequences and sprites share after their index, with their kind's prefix.
void AddGraphicMembers(const UILayerGraphic& g, QxObjectBase* s, const char* const keys[9]) {
    // Values and keys are matched by position alone: keys[0] names the x offset, keys[8] the
    // angle. A table in another order would still compile and write values under the wrong names.
    Real(s, keys[0], g.m_offsetX);
    Real(s, keys[1], g.m_offsetY);
    Real(s, keys[2], g.m_scaleX);
    Real(s, keys[3], g.m_scaleY);
    Real(s, keys[4], g.m_colour);
    Real(s, keys[5], g.m_imageSpeed);
    Real(s, keys[6], g.m_speedType);
    // The one place where the two tables differ by more than the prefix: "sequenceHeadPosition"
    // against "spriteImageIndex".
    Real(s, keys[7], g.m_frame);
    Real(s, keys[8], g.m_angle);
}

// Must keep the order in which AddGraphicMembers uses it, and the names that ReadGraphic puts
// together from its prefix and suffixes.
constexpr const char* kSequenceKeys[9] = {"sequenceOffsetX",   "sequenceOffsetY",      "sequenceScaleX",
                                          "sequenceScaleY",    "sequenceColour",       "sequenceImageSpeed",
                                          "sequenceSpeedType", "sequenceHeadPosition", "sequenceAngle"};
constexpr const char* kSpriteKeys[9] = {"spriteOffsetX",   "spriteOffsetY",    "spriteScaleX",
                                        "spriteScaleY",    "spriteColour",     "spriteImageSpeed",
                                        "spriteSpeedType", "spriteImageIndex", "spriteAngle"};

} // namespace

// elementId comes right after the type here, while the sprite and instance structs end with it.
// The difference shows in the member order, so the kinds are not merged into one writer.
void UILayerSequenceGraphic::to_struct(RValue* out) const {
    QxObjectBase* s = NewStruct(out);
    s->AddString("type", "Sequence", PROPERTY_DEFAULT);
    Real(s, "elementId", m_elementId);
    ElementFlexProperties_AddMembers(m_flex, s);
    Real(s, "elementOrder", m_describedOrder);
    Ref(s, "sequenceIndex", REFTYPE_SEQUENCE, m_index);
    AddGraphicMembers(*this, s, kSequenceKeys);
}

void UILayerSpriteGraphic::to_struct(RValue* out) const {
    QxObjectBase* s = NewStruct(out);
    s->AddString("type", "Sprite", PROPERTY_DEFAULT);
    ElementFlexProperties_AddMembers(m_flex, s);
    Real(s, "elementOrder", m_describedOrder);
    Ref(s, "spriteIndex", REFTYPE_SPRITE, m_index);
    AddGraphicMembers(*this, s, kSpriteKeys);
    Real(s, "elementId", m_elementId);
}

// Unlike the other kinds, texts write elementOrder before the flex members. ReadText looks keys up
// by name, so the order has no effect on reading back.
void UILayerTextItem::to_struct(RValue* out) const {
    QxObjectBase* s = NewStruct(out);
    s->AddString("type", "Text", PROPERTY_DEFAULT);
    Real(s, "elementId", m_elementId);
    Real(s, "elementOrder", m_describedOrder);
    ElementFlexProperties_AddMembers(m_flex, s);
    Ref(s, "textFontIndex", REFTYPE_FONT, m_fontIndex);
    Real(s, "textOffsetX", m_offsetX);
    Real(s, "textOffsetY", m_offsetY);
    Real(s, "textScaleX", m_scaleX);
    Real(s, "textScaleY", m_scaleY);
    Real(s, "textAngle", m_angle);
    Real(s, "textColour", m_colour);
    Real(s, "textOriginX", m_originX);
    Real(s, "textOriginY", m_originY);
    // A missing text is written as "" so that the key is there: ReadText requires "textText" and
    // would fail the item without it, whereas an empty string passes.
    s->AddString("textText", m_pText != nullptr ? m_pText : "", PROPERTY_DEFAULT);
    Real(s, "textAlignment", m_alignment);
    Real(s, "textCharacterSpacing", m_charSpacing);
    Real(s, "textLineSpacing", m_lineSpacing);
    Real(s, "textFrameWidth", m_frameWidth);
    Real(s, "textFrameHeight", m_frameHeight);
    s->AddBool("textWrap", m_wrap, PROPERTY_DEFAULT);
}

// Replaces what out held with a new array, so out must be a valid RValue. The structs follow the
// order of m_elements, not the m_order values, and a container without elements gives an empty
// array.
void UILayerContainer::ElementsToArray(RValue* out) const {
    RValue_Destroy(out);
    Value_MakeArrayFromArgs(out, 0, nullptr);
    for (const UILayerElement* element : m_elements) {
        // A new value for each pass, set to undefined because to_struct destroys its target before
        // filling it.
        RValue item;
        RValue_SetUndefined(&item);
        RValueRelease releaseItem{&item};
        element->to_struct(&item);
        RValue_ArrayPush(out, &item);
    }
}

} // namespace mv::uilayer
