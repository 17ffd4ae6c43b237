// The things a UI layer shows inside its containers: object instances, sequences, sprites and texts.
// Each element keeps what the game data (or a description) says of it and, once made on a room layer,
// the id of the room layer element that shows it; after every layout it is placed inside its
// container's rectangle by its anchor, stretching, tiling and clipping. Containers own their elements
// (uilayer/UILayerContainer.h). Main thread only.
#pragma once

#include <cstdint>

#include "uilayer/UILayerContainer.h"
#include "uilayer/flexlayout/FlexLayout.h"

struct RValue;
class CLayer;
class CInstance;
class QxObjectBase;

namespace mv::uilayer {

// Where an element sits in its container's rectangle before its offsets are added.
enum Origin : int32_t {
    Origin_TopLeft = 0,
    Origin_TopCentre = 1,
    Origin_TopRight = 2,
    Origin_MiddleLeft = 3,
    Origin_MiddleCentre = 4,
    Origin_MiddleRight = 5,
    Origin_BottomLeft = 6,
    Origin_BottomCentre = 7,
    Origin_BottomRight = 8,
    Origin_Custom = 9,
};

struct EnumConstant {
    const char* name;
    int32_t value;
};
// The anchor names in search order, and their count.
extern const EnumConstant g_OriginNames[];
extern const int32_t g_OriginNameCount;
// The first name of an anchor value; null for a value with none (only damaged data gives one).
const char* Origin_Name(int32_t value);
// The value of an anchor name (exact, case-sensitive); false when it names none.
bool Origin_FromName(const char* name, int32_t* value);

struct AnchorPoint {
    float x;
    float y;
};
// The anchor's point in the rectangle (right and bottom inclusive); (0, 0) for Custom and for any
// value above it, so the offsets are used as they stand.
AnchorPoint Anchor_Point(int32_t anchor, const tagQxRECT& rect);

struct ElementFlexProperties {
    bool visible = true;
    int32_t anchor = Origin_TopLeft;
    bool stretchWidth = false;
    bool stretchHeight = false;
    bool tileHorizontal = false;
    bool tileVertical = false;
    bool stretchKeepAspect = false;
};
// The seven words an element node ends with: visible, anchor, stretch width and height, tile
// horizontal and vertical, keep aspect (each nonzero true, the anchor as it stands).
ElementFlexProperties ElementFlexProperties_FromWords(const uint32_t* words);

// The seven flex keys of a description, in their fixed order ("flexAnchor" only for a named anchor).
void ElementFlexProperties_AddMembers(const ElementFlexProperties& flex, QxObjectBase* object);

// With target width *tw, target height *th and aspect (base width / base height): one stretched axis
// follows the other; with both, the larger one shrinks to keep the aspect.
void KeepAspect(bool stretchWidth, bool stretchHeight, float aspect, float* tw, float* th);

class UILayerElement {
public:
    virtual ~UILayerElement() = default;
    // Makes the element's room layer element (an instance for an instance element) on the layer of
    // the current room, once: nothing while it has one. With runEvents an instance gets its
    // Pre-Create and Create events; without (a room start) none runs.
    virtual void create_on_layer(CLayer* layer, bool runEvents) = 0;
    // The element's natural size, for its container's measure function.
    virtual YGSize measure(YGNodeConstRef node, float availableWidth, float availableHeight) = 0;
    // Places the element's room layer element in rect after a layout; with clipped, its clip
    // rectangle becomes clip. Nothing while the element has no room layer element.
    virtual void position(const tagQxRECT& rect, const tagQxRECT& clip, bool clipped) = 0;
    // A new struct describing the element (its kind's keys in their fixed order) into out.
    virtual void to_struct(RValue* out) const = 0;

    // The room objects it made are gone with their room (room end): it holds no id of them any more,
    // and the next create_on_layer makes new ones.
    virtual void ForgetRoomObjects() { m_elementId = -1; }

    int32_t m_order = 0;      // placement order on the room layer (shifted when inserted elsewhere)
    int32_t m_elementId = -1; // the room layer element made for it, -1 until made
    int32_t m_describedOrder = 0;
    ElementFlexProperties m_flex;

protected:
    UILayerElement() = default;
    UILayerElement(const UILayerElement&) = delete;
    UILayerElement& operator=(const UILayerElement&) = delete;
};

// An element made from one struct of a "layerElements" array and appended to into; null (with the
// error raised) when its "type" names no kind or a required key or an anchor name is wrong. Members
// no kind reads are then reported as unknown properties; the element stays in the list whatever that
// raises.
UILayerElement* UILayerElement_FromDescription(QxObjectBase* item, UILayerContainer* into);

class UILayerInstance : public UILayerElement {
public:
    ~UILayerInstance() override;
    void create_on_layer(CLayer* layer, bool runEvents) override;
    void ForgetRoomObjects() override;
    YGSize measure(YGNodeConstRef node, float availableWidth, float availableHeight) override;
    void position(const tagQxRECT& rect, const tagQxRECT& clip, bool clipped) override;
    void to_struct(RValue* out) const override;

    int32_t m_objectIndex = 0;
    int32_t m_instanceId = -1;
    int32_t m_preCreateCode = -1; // creation-code table indices, -1 none
    int32_t m_createCode = -1;
    float m_offsetX = 0.0f, m_offsetY = 0.0f;
    float m_scaleX = 1.0f, m_scaleY = 1.0f;
    float m_imageSpeed = 1.0f;
    float m_imageIndex = 1.0f;
    uint32_t m_colour = 0;
    float m_angle = 0.0f;
    int32_t m_madeInstanceId = -1;
    // A description's "instanceVariables", copied into a struct of its own that stays a collector
    // root while the element holds it; null when none was given.
    QxObjectBase* m_pVariables = nullptr;

    // The made instance, when it still lives.
    CInstance* MadeInstance() const;
    // Keeps a copy of the struct's variables (null: none).
    void SetVariables(QxObjectBase* variables);
};

// Sequences and sprites share one layout: a name, an index, offsets, scales, colour, speed, speed type,
// head position (sequence) or image index (sprite), and an angle.
class UILayerGraphic : public UILayerElement {
public:
    ~UILayerGraphic() override;

    char* m_pName = nullptr; // owned, null for none
    int32_t m_index = -1;
    float m_offsetX = 0.0f, m_offsetY = 0.0f;
    float m_scaleX = 1.0f, m_scaleY = 1.0f;
    uint32_t m_colour = 0;
    float m_imageSpeed = 1.0f;
    int32_t m_speedType = 0;
    float m_frame = 0.0f; // head position or image index
    float m_angle = 0.0f;
};

class UILayerSequenceGraphic : public UILayerGraphic {
public:
    void create_on_layer(CLayer* layer, bool runEvents) override;
    YGSize measure(YGNodeConstRef node, float availableWidth, float availableHeight) override;
    void position(const tagQxRECT& rect, const tagQxRECT& clip, bool clipped) override;
    void to_struct(RValue* out) const override;
};

class UILayerSpriteGraphic : public UILayerGraphic {
public:
    void create_on_layer(CLayer* layer, bool runEvents) override;
    YGSize measure(YGNodeConstRef node, float availableWidth, float availableHeight) override;
    void position(const tagQxRECT& rect, const tagQxRECT& clip, bool clipped) override;
    void to_struct(RValue* out) const override;

    // The placement a layout gives: position, scales, tiled area and clip rectangle, worked out from
    // the rectangle alone so the room layer element (when there is one) only takes the result.
    struct Placement {
        float x, y;
        float scaleX, scaleY;
        tagQxRECT tiled; // left, top, width, height
        bool hasClip;
        tagQxRECT clip;
    };
    // prevClip / hadClip: the clip rectangle the layer element already holds.
    Placement Place(const tagQxRECT& rect, const tagQxRECT& clip, bool clipped, const tagQxRECT& prevClip,
                    bool hadClip) const;
};

class UILayerTextItem : public UILayerElement {
public:
    ~UILayerTextItem() override;
    void create_on_layer(CLayer* layer, bool runEvents) override;
    YGSize measure(YGNodeConstRef node, float availableWidth, float availableHeight) override;
    void position(const tagQxRECT& rect, const tagQxRECT& clip, bool clipped) override;
    void to_struct(RValue* out) const override;

    char* m_pName = nullptr; // owned, null for none
    float m_offsetX = 0.0f, m_offsetY = 0.0f;
    int32_t m_fontIndex = -1;
    float m_scaleX = 1.0f, m_scaleY = 1.0f;
    float m_angle = 0.0f;
    uint32_t m_colour = 0;
    float m_originX = 0.0f, m_originY = 0.0f;
    char* m_pText = nullptr; // owned, never null once loaded
    int32_t m_alignment = 0;
    float m_charSpacing = 0.0f, m_lineSpacing = 0.0f;
    float m_frameWidth = 0.0f, m_frameHeight = 0.0f;
    bool m_wrap = false;

    // The size of its text on its room layer element in that element's font: wrapped in the frame
    // width and unscaled with wrap, else unwrapped and scaled; (0, 0) while it has no element.
    YGSize TextSize() const;
};

} // namespace mv::uilayer
