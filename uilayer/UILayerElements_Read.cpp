// Elements from descriptions: the items of a node description's "layerElements", each a struct
// naming its kind in "type" and its fields by key. Every key read is noted, and each member no kind
// reads is reported afterwards; the element stays made whatever that reports.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Files/Code/Array.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_String.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Error.h"
#include "Files/Code/RValue.h"
#include "Files/Font/Font_Main.h"
#include "Files/Instance/QxObjectBase.h"
#include "Files/Object/Object_Table.h"
#include "Files/Sequence/Sequence_Assets.h"
#include "Files/Sprite/Sprite_Main.h"
#include "uilayer/UILayer.h"
#include "uilayer/UILayerElements.h"

namespace mv::uilayer {
namespace {

// Gives the sequence name lookup the bool(int32_t) shape that ItemReader::Ref takes as its
// existence test: an index exists when a name comes back for it.
bool SequenceExists(int32_t index) {
    return Sequence_GetName(index) != nullptr;
}

// One item being read. A required key that is missing or an anchor that names nothing stops the
// reading (failed() then holds), should the raiser return.
class ItemReader {
public:
    // Keeps the pointer without owning it, and Find uses it unchecked, so item must be non-null
    // and outlive the reader. AddDescribedElements skips null objects before it gets here.
    explicit ItemReader(QxObjectBase* item) : m_item(item) {}

    // Returns null both for a missing member and for one that is present but unset, so callers
    // handle one case. The key is noted before the lookup, which makes it known to ReportUnused
    // whatever the lookup gives.
    const RValue* Find(const char* key) {
        m_used.emplace_back(key);
        const RValue* value = m_item->FindVariable(key);
        return value != nullptr && RValue_Kind(value) != VALUE_UNSET ? value : nullptr;
    }
    // Marks a key as known without reading it, for members that the struct writer puts out but
    // that have no effect when read back.
    void Accept(const char* key) { m_used.emplace_back(key); }
    // The fallback stands in only for a missing or unset key; a value that is present goes through
    // the runtime's own conversion, whatever its kind.
    bool Bool(const char* key, bool fallback) {
        const RValue* v = Find(key);
        return v != nullptr ? QxGetBool(v, 0) : fallback;
    }
    int32_t Int(const char* key, int32_t fallback) {
        const RValue* v = Find(key);
        return v != nullptr ? QxGetInt32(v, 0) : fallback;
    }
    uint32_t Colour(const char* key) {
        const RValue* v = Find(key);
        return v != nullptr ? uint32_t(QxGetInt32(v, 0)) : 0u;
    }
    float Real(const char* key, float fallback) {
        const RValue* v = Find(key);
        return v != nullptr ? QxGetFloat(v, 0) : fallback;
    }
    // After the first failure this neither looks nor raises again, so two missing required keys in
    // one item raise one error. Callers may therefore ask for several keys in a row and test
    // failed() once.
    const RValue* Required(const char* key) {
        if (m_failed) return nullptr;
        const RValue* v = Find(key);
        if (v == nullptr) {
            QxError("Required key '%s' missing in flexpanel struct", key);
            m_failed = true;
        }
        return v;
    }
    // Gives -1 when the key is missing; callers tell that by failed(), not by the number. The
    // index's existence is tested inside QxGetRefValidated, with the function passed in.
    int32_t Ref(const char* key, int32_t refType, bool (*exists)(int32_t)) {
        const RValue* v = Required(key);
        return v != nullptr ? QxGetRefValidated(v, 0, refType, exists, false, false) : -1;
    }
    ElementFlexProperties Flex() {
        ElementFlexProperties flex;
        flex.visible = Bool("flexVisible", true);
        // Without this key the anchor keeps the default that ElementFlexProperties gives it; only
        // a name that is present but unknown fails the item.
        if (const RValue* anchor = Find("flexAnchor")) {
            const char* name = QxGetString(anchor, 0);
            if (!Origin_FromName(name, &flex.anchor)) {
                QxError("Invalid enum constant '%s' in flexpanel struct", name);
                m_failed = true;
                // The half-filled result is of no use: m_failed is set, and the element readers
                // return null after calling Flex().
                return flex;
            }
        }
        flex.stretchWidth = Bool("flexStretchWidth", false);
        flex.stretchHeight = Bool("flexStretchHeight", false);
        flex.tileHorizontal = Bool("flexTileHorizontal", false);
        flex.tileVertical = Bool("flexTileVertical", false);
        flex.stretchKeepAspect = Bool("flexStretchKeepAspect", false);
        return flex;
    }
    bool failed() const { return m_failed; }

    // Each member that no read took, in the order of the struct's table.
    void ReportUnused() {
        // A struct without a variable table has a null map here, and the loop condition then ends
        // the walk before the first pass.
        const VariableMap* members = m_item->m_pVariables;
        for (int32_t i = 0; members != nullptr && i < members->Capacity(); ++i) {
            const VariableMap::Entry& entry = members->Entries()[i];
            // The walk goes over the table's capacity, not its number of members, so empty slots
            // turn up and must be passed over. Unset values are skipped because Find treats them
            // as missing too.
            if (entry.hash == 0 || entry.value == nullptr || RValue_Kind(entry.value) == VALUE_UNSET)
                continue;
            const char* name = Code_Variable_GetName(entry.key);
            if (name == nullptr || Used(name)) continue;
            // The loop carries on after a report, so two unknown members give two errors if the
            // raiser returns.
            QxError("Unknown property '%s' in flexpanel element data", name);
        }
    }

private:
    // Compares whole names by content and case: "flexvisible" does not match a noted
    // "flexVisible".
    bool Used(const char* name) const {
        for (const std::string& key : m_used)
            if (key == name) return true;
        return false;
    }

    QxObjectBase* m_item;
    // Holds copies rather than the pointers passed in, because ReadGraphic passes c_str() of
    // temporary strings that are gone once the statement ends.
    std::vector<std::string> m_used;
    // Set but never cleared, so a reader serves one item; UILayerElement_FromDescription makes a
    // new one each time.
    bool m_failed = false;
};

// Reads the required object first and the optional fields after it. On failure the unique_ptr
// frees the partly filled element and the caller gets null.
std::unique_ptr<UILayerElement> ReadInstance(ItemReader& r) {
    auto e = std::make_unique<UILayerInstance>();
    e->m_describedOrder = r.Int("elementOrder", 0);
    e->m_objectIndex = r.Ref("instanceObjectIndex", REFTYPE_OBJECT, Object_Exists);
    if (r.failed()) return nullptr;
    // UILayerInstance::to_struct writes both ids. They are not taken over into the new element,
    // but accepting them lets a written struct be read back without unknown-property errors.
    r.Accept("instanceId");
    r.Accept("elementId");
    if (const RValue* variables = r.Find("instanceVariables")) {
        // A value that is not a struct is passed over without an error, and since Find has noted
        // the key, ReportUnused stays quiet about it too.
        if (RValue_Kind(variables) == VALUE_OBJECT && variables->pObj != nullptr)
            e->SetVariables(variables->pObj);
    }
    e->m_offsetX = r.Real("instanceOffsetX", 0.0f);
    e->m_offsetY = r.Real("instanceOffsetY", 0.0f);
    e->m_scaleX = r.Real("instanceScaleX", 1.0f);
    e->m_scaleY = r.Real("instanceScaleY", 1.0f);
    e->m_imageSpeed = r.Real("instanceImageSpeed", 1.0f);
    e->m_imageIndex = r.Real("instanceImageIndex", 1.0f);
    e->m_colour = r.Colour("instanceColour");
    e->m_angle = r.Real("instanceAngle", 0.0f);
    e->m_flex = r.Flex();
    // The std::move is needed: as an operand of ?: the local is not moved implicitly, and a
    // unique_ptr cannot be copied.
    return r.failed() ? nullptr : std::move(e);
}

// Reads both graphic kinds into their common base. They differ in the class made, the key prefix,
// the reference type with its existence test, and the key of the frame.
std::unique_ptr<UILayerElement> ReadGraphic(ItemReader& r, bool sequence) {
    std::unique_ptr<UILayerGraphic> e;
    if (sequence)
        e = std::make_unique<UILayerSequenceGraphic>();
    else
        e = std::make_unique<UILayerSpriteGraphic>();
    const char* const p = sequence ? "sequence" : "sprite";
    // Joins prefix and suffix: with sequence true, key("OffsetX") gives "sequenceOffsetX". The
    // string is a temporary, so its c_str() lasts only for the statement that uses it.
    auto key = [p](const char* suffix) { return std::string(p) + suffix; };
    e->m_describedOrder = r.Int("elementOrder", 0);
    e->m_index = sequence ? r.Ref("sequenceIndex", REFTYPE_SEQUENCE, SequenceExists)
                          : r.Ref("spriteIndex", REFTYPE_SPRITE, Sprite_Exists);
    if (r.failed()) return nullptr;
    r.Accept("elementId");
    e->m_offsetX = r.Real(key("OffsetX").c_str(), 0.0f);
    e->m_offsetY = r.Real(key("OffsetY").c_str(), 0.0f);
    e->m_scaleX = r.Real(key("ScaleX").c_str(), 1.0f);
    e->m_scaleY = r.Real(key("ScaleY").c_str(), 1.0f);
    e->m_colour = r.Colour(key("Colour").c_str());
    e->m_imageSpeed = r.Real(key("ImageSpeed").c_str(), 1.0f);
    e->m_speedType = r.Int(key("SpeedType").c_str(), 0);
    // This key does not follow the shared suffix pattern, so both names are spelled out; they feed
    // the same field.
    e->m_frame = r.Real(sequence ? "sequenceHeadPosition" : "spriteImageIndex", 0.0f);
    e->m_angle = r.Real(key("Angle").c_str(), 0.0f);
    e->m_flex = r.Flex();
    return r.failed() ? nullptr : std::move(e);
}

std::unique_ptr<UILayerElement> ReadText(ItemReader& r) {
    auto e = std::make_unique<UILayerTextItem>();
    e->m_describedOrder = r.Int("elementOrder", 0);
    e->m_fontIndex = r.Ref("textFontIndex", REFTYPE_FONT, Font_Exists);
    const RValue* text = r.Required("textText");
    // One test covers both required keys. It has to come before the text is used, since text is
    // null whenever either of them was missing.
    if (r.failed()) return nullptr;
    // The element takes a duplicate, so its text does not hang on the description's string.
    e->m_pText = QxStrDup(QxGetString(text, 0));
    r.Accept("elementId");
    e->m_offsetX = r.Real("textOffsetX", 0.0f);
    e->m_offsetY = r.Real("textOffsetY", 0.0f);
    e->m_scaleX = r.Real("textScaleX", 1.0f);
    e->m_scaleY = r.Real("textScaleY", 1.0f);
    e->m_angle = r.Real("textAngle", 0.0f);
    e->m_colour = r.Colour("textColour");
    e->m_originX = r.Real("textOriginX", 0.0f);
    e->m_originY = r.Real("textOriginY", 0.0f);
    e->m_alignment = r.Int("textAlignment", 0);
    e->m_charSpacing = r.Real("textCharacterSpacing", 0.0f);
    e->m_lineSpacing = r.Real("textLineSpacing", 0.0f);
    e->m_frameWidth = r.Real("textFrameWidth", 0.0f);
    e->m_frameHeight = r.Real("textFrameHeight", 0.0f);
    e->m_wrap = r.Bool("textWrap", false);
    e->m_flex = r.Flex();
    return r.failed() ? nullptr : std::move(e);
}

} // namespace

// Makes one element from a struct and appends it to the container, which holds it from then on;
// the returned pointer is for looking at only. Null means a required key was missing, an anchor
// was bad or the kind was unknown.
UILayerElement* UILayerElement_FromDescription(QxObjectBase* item, UILayerContainer* into) {
    ItemReader r(item);
    const RValue* type = r.Required("type");
    std::unique_ptr<UILayerElement> element;
    if (type != nullptr) {
        const char* kind = QxGetString(type, 0);
        if (std::strcmp(kind, "Instance") == 0)
            element = ReadInstance(r);
        else if (std::strcmp(kind, "Sequence") == 0)
            element = ReadGraphic(r, true);
        else if (std::strcmp(kind, "Sprite") == 0)
            element = ReadGraphic(r, false);
        else if (std::strcmp(kind, "Text") == 0)
            element = ReadText(r);
        else
            QxError("Unknown layer element type '%s' in flexpanel element data", kind);
    }
    // Ownership leaves the unique_ptr here, because m_elements holds plain pointers.
    UILayerElement* made = element.release();
    if (made != nullptr) {
        made->m_order = made->m_describedOrder;
        // In the list before the unknown members are reported, so it stays whatever they raise.
        into->m_elements.push_back(made);
    }
    // After a failure the remaining keys were never asked for, and each would be reported as
    // unknown although it is valid. An unknown kind is not a failure in this sense, so its other
    // members are reported.
    if (!r.failed()) r.ReportUnused();
    return made;
}

// The delegated constructor finishes first, so the panel has its node and its list before elements
// are added to it.
UILayerFlexPanel::UILayerFlexPanel(YGNodeRef node, const RValue* descriptions, bool clipContent)
    : UILayerFlexPanel(node, clipContent) {
    AddDescribedElements(descriptions);
}

// Anything but an array adds nothing and raises nothing. An item that is not a struct raises an
// error, and if the raiser returns the items after it are still read.
void UILayerFlexPanel::AddDescribedElements(const RValue* descriptions) {
    if (descriptions == nullptr || RValue_Kind(descriptions) != VALUE_ARRAY) return;
    for (int32_t i = 0; i < RValue_ArrayLength(descriptions); ++i) {
        const RValue* item = Array_GetElement(descriptions->pArray, i);
        if (item == nullptr || RValue_Kind(item) != VALUE_OBJECT || item->pObj == nullptr) {
            QxError("flexpanel element data must be a struct");
            continue;
        }
        UILayerElement_FromDescription(item->pObj, this);
    }
}

} // namespace mv::uilayer
