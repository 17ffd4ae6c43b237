#include "uilayer/UILayerElements.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "Files/Code/Code_String.h"
#include "Files/Code/RValue_Arith.h"
#include "Files/Instance/Instance.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_LayerOps.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Platform/MemoryManager.h"
#include "uilayer/FlexPanel.h"
#include "uilayer/UILayer.h"

namespace mv::uilayer {

const EnumConstant g_OriginNames[] = {
    {"TopLeft", Origin_TopLeft},           {"TopCentre", Origin_TopCentre},
    {"TopRight", Origin_TopRight},         {"MiddleLeft", Origin_MiddleLeft},
    {"MiddleCentre", Origin_MiddleCentre}, {"MiddleRight", Origin_MiddleRight},
    {"BottomLeft", Origin_BottomLeft},     {"BottomCentre", Origin_BottomCentre},
    {"BottomRight", Origin_BottomRight},   {"Custom", Origin_Custom},
};
const int32_t g_OriginNameCount = int32_t(sizeof g_OriginNames / sizeof g_OriginNames[0]);

const char* Origin_Name(int32_t value) {
    for (const EnumConstant& constant : g_OriginNames)
        if (constant.value == value) return constant.name;
    return nullptr;
}

bool Origin_FromName(const char* name, int32_t* value) {
    if (name == nullptr) return false;
    for (const EnumConstant& constant : g_OriginNames) {
        if (std::strcmp(constant.name, name) == 0) {
            *value = constant.value;
            return true;
        }
    }
    return false;
}

AnchorPoint Anchor_Point(int32_t anchor, const tagQxRECT& rect) {
    if (anchor < 0 || anchor > Origin_BottomRight) return {0.0f, 0.0f};
    const int32_t column = anchor % 3;
    const int32_t row = anchor / 3;
    const float x = column == 0   ? rect.left
                    : column == 1 ? rect.left + (rect.right - rect.left + 1.0f) * 0.5f
                                  : rect.right;
    const float y = row == 0   ? rect.top
                    : row == 1 ? rect.top + (rect.bottom - rect.top + 1.0f) * 0.5f
                               : rect.bottom;
    return {x, y};
}

ElementFlexProperties ElementFlexProperties_FromWords(const uint32_t* w) {
    ElementFlexProperties p;
    p.visible = w[0] != 0;
    p.anchor = int32_t(w[1]);
    p.stretchWidth = w[2] != 0;
    p.stretchHeight = w[3] != 0;
    p.tileHorizontal = w[4] != 0;
    p.tileVertical = w[5] != 0;
    p.stretchKeepAspect = w[6] != 0;
    return p;
}

void KeepAspect(bool stretchWidth, bool stretchHeight, float aspect, float* tw, float* th) {
    if (stretchWidth && !stretchHeight) {
        *th = *tw / aspect;
    } else if (stretchHeight && !stretchWidth) {
        *tw = *th * aspect;
    } else if (stretchWidth && stretchHeight) {
        if (*tw > *th * aspect)
            *tw = *th * aspect;
        else
            *th = *tw / aspect;
    }
}

namespace {

tagQxRECT Intersect(const tagQxRECT& a, const tagQxRECT& b) {
    return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
            std::min(a.bottom, b.bottom)};
}

CLayerElement* RoomElement(int32_t id) {
    if (id == -1 || CurrentRoom == nullptr) return nullptr;
    CLayer* layer = nullptr;
    return Layer_FindElementByID(CurrentRoom, id, &layer);
}

void SetClipRect(CLayerElement* element, const tagQxRECT& clip) {
    if (element->m_pClipRect == nullptr)
        element->m_pClipRect =
            static_cast<float*>(MemoryManager::Alloc(4 * sizeof(float), __FILE__, __LINE__, false));
    element->m_pClipRect[0] = clip.left;
    element->m_pClipRect[1] = clip.top;
    element->m_pClipRect[2] = clip.right;
    element->m_pClipRect[3] = clip.bottom;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Containers

int32_t UILayerContainer::MaxElementOrder() const {
    int32_t highest = 0;
    bool any = false;
    for (const UILayerElement* element : m_elements) {
        if (!any || element->m_order > highest) highest = element->m_order;
        any = true;
    }
    return highest;
}

void UILayerContainer::ShiftElementOrders(int32_t delta) {
    for (UILayerElement* element : m_elements) element->m_order += delta;
}

void UILayerContainer::layout_prepare() {
    bool sawChild = false;
    const size_t count = YGNodeGetChildCount(m_node);
    for (size_t i = 0; i < count; ++i) {
        if (UILayerContainer* child = FlexPanel_GetElement(YGNodeGetChild(m_node, i))) {
            child->layout_prepare();
            sawChild = true;
        }
    }
    if (sawChild) {
        YGNodeSetMeasureFunc(m_node, nullptr);
    } else {
        YGNodeSetMeasureFunc(m_node, &UILayerContainer_Measure);
        YGNodeMarkDirty(m_node);
    }
}

void UILayerContainer::position(const tagQxRECT& rect, const tagQxRECT& clip, bool clipped) {
    tagQxRECT own;
    own.left = rect.left + YGNodeLayoutGetLeft(m_node);
    own.top = rect.top + YGNodeLayoutGetTop(m_node);
    own.right = own.left + YGNodeLayoutGetWidth(m_node) - 1.0f;
    own.bottom = own.top + YGNodeLayoutGetHeight(m_node) - 1.0f;
    tagQxRECT innerClip = clip;
    bool innerClipped = clipped;
    if (m_clipContent) {
        innerClip = Intersect(own, clip);
        innerClipped = true;
    }
    const size_t count = YGNodeGetChildCount(m_node);
    for (size_t i = 0; i < count; ++i)
        if (UILayerContainer* child = FlexPanel_GetElement(YGNodeGetChild(m_node, i)))
            child->position(own, innerClip, innerClipped);
    for (UILayerElement* element : m_elements) element->position(own, innerClip, innerClipped);
}

YGSize UILayerContainer_Measure(YGNodeConstRef node, float width, YGMeasureMode widthMode, float height,
                                YGMeasureMode heightMode) {
    UILayerContainer* container = FlexPanel_GetElement(node);
    const float availableWidth = widthMode == YGMeasureModeUndefined ? FLT_MAX : width;
    const float availableHeight = heightMode == YGMeasureModeUndefined ? FLT_MAX : height;
    float largestWidth = 0.0f, largestHeight = 0.0f;
    if (container != nullptr) {
        for (UILayerElement* element : container->m_elements) {
            const YGSize size = element->measure(node, availableWidth, availableHeight);
            largestWidth = std::max(largestWidth, size.width);
            largestHeight = std::max(largestHeight, size.height);
        }
    }
    auto bound = [](YGMeasureMode mode, float given, float largest) {
        return mode == YGMeasureModeExactly  ? given
               : mode == YGMeasureModeAtMost ? std::min(given, largest)
                                             : largest;
    };
    return {bound(widthMode, width, largestWidth), bound(heightMode, height, largestHeight)};
}

// ---------------------------------------------------------------------------------------------
// Instances

YGSize UILayerInstance::measure(YGNodeConstRef, float, float) {
    CInstance* instance = m_madeInstanceId >= 0 ? InstanceIdMap_Find(m_madeInstanceId) : nullptr;
    if (instance == nullptr) return {0.0f, 0.0f};
    instance->ComputeBoundingBox(false);
    const float width = instance->m_imageXScale != 0.0f ? (instance->m_bboxRight - instance->m_bboxLeft) /
                                                              instance->m_imageXScale * m_scaleX
                                                        : 0.0f;
    const float height = instance->m_imageYScale != 0.0f ? (instance->m_bboxBottom - instance->m_bboxTop) /
                                                               instance->m_imageYScale * m_scaleY
                                                         : 0.0f;
    return {width, height};
}

void UILayerInstance::position(const tagQxRECT&, const tagQxRECT&, bool) {
    // Instances are placed once they are made on a room layer, which UI layers do not do yet.
}

// ---------------------------------------------------------------------------------------------
// Sequences and sprites

UILayerGraphic::~UILayerGraphic() {
    if (m_elementId != -1 && CurrentRoom != nullptr)
        Layer_RemoveElementByID(CurrentRoom, m_elementId, false, false);
    QxFree(m_pName);
}

YGSize UILayerSequenceGraphic::measure(YGNodeConstRef, float, float) {
    // The sequence table does not keep sizes yet: a sequence element has no natural size.
    return {0.0f, 0.0f};
}

void UILayerSequenceGraphic::position(const tagQxRECT& rect, const tagQxRECT& clip, bool clipped) {
    auto* element = static_cast<CLayerSequenceElement*>(RoomElement(m_elementId));
    if (element == nullptr) return;
    const AnchorPoint anchor = Anchor_Point(m_flex.anchor, rect);
    element->m_x = m_offsetX + anchor.x;
    element->m_y = m_offsetY + anchor.y;
    if (clipped) SetClipRect(element, clip);
}

YGSize UILayerSpriteGraphic::measure(YGNodeConstRef, float, float) {
    const CSprite* sprite = Sprite_Get(m_index);
    if (sprite == nullptr) return {0.0f, 0.0f};
    const float width = float(sprite->m_width) * m_scaleX;
    const float height = float(sprite->m_height) * m_scaleY;
    if (std::fabs(m_angle) <= float(g_MathEpsilon)) return {width, height};
    // The axis-aligned box of the rotated rectangle, one pixel larger each way.
    const double radians = double(m_angle) * M_PI / 180.0;
    const double c = std::fabs(std::cos(radians)), s = std::fabs(std::sin(radians));
    return {float(width * c + height * s) + 1.0f, float(width * s + height * c) + 1.0f};
}

UILayerSpriteGraphic::Placement UILayerSpriteGraphic::Place(const tagQxRECT& rect, const tagQxRECT& clip,
                                                            bool clipped, const tagQxRECT& prevClip,
                                                            bool hadClip) const {
    Placement p{};
    const AnchorPoint anchor = Anchor_Point(m_flex.anchor, rect);
    const float rw = rect.right - rect.left + 1.0f;
    const float rh = rect.bottom - rect.top + 1.0f;
    p.x = m_offsetX + anchor.x;
    p.y = m_offsetY + anchor.y;
    p.scaleX = m_scaleX;
    p.scaleY = m_scaleY;
    const CSprite* sprite = Sprite_Get(m_index);
    if ((m_flex.stretchWidth || m_flex.stretchHeight) && sprite != nullptr && sprite->m_width > 0 &&
        sprite->m_height > 0) {
        const float baseWidth = float(sprite->m_width) * m_scaleX;
        const float baseHeight = float(sprite->m_height) * m_scaleY;
        float tw = m_flex.stretchWidth ? rw : baseWidth;
        float th = m_flex.stretchHeight ? rh : baseHeight;
        if (m_flex.stretchKeepAspect && baseHeight != 0.0f)
            KeepAspect(m_flex.stretchWidth, m_flex.stretchHeight, baseWidth / baseHeight, &tw, &th);
        p.scaleX = tw / float(sprite->m_width);
        p.scaleY = th / float(sprite->m_height);
    }
    p.tiled = {rect.left, rect.top, rw, rh};
    p.hasClip = hadClip;
    p.clip = prevClip;
    if (clipped) {
        p.hasClip = true;
        p.clip = clip;
        if (m_flex.tileHorizontal) {
            p.clip.left = std::max(rect.left, clip.left);
            p.clip.right = std::min(rect.right, clip.right);
        }
        if (m_flex.tileVertical) {
            p.clip.top = std::max(rect.top, clip.top);
            p.clip.bottom = std::min(rect.bottom, clip.bottom);
        }
    } else if (m_flex.tileHorizontal || m_flex.tileVertical) {
        p.hasClip = true;
        p.clip.left = m_flex.tileHorizontal ? rect.left : clip.left;
        p.clip.right = m_flex.tileHorizontal ? rect.right : clip.right;
        p.clip.top = m_flex.tileVertical ? rect.top : clip.top;
        p.clip.bottom = m_flex.tileVertical ? rect.bottom : clip.bottom;
    }
    return p;
}

void UILayerSpriteGraphic::position(const tagQxRECT& rect, const tagQxRECT& clip, bool clipped) {
    auto* element = static_cast<CLayerSpriteElement*>(RoomElement(m_elementId));
    if (element == nullptr) return;
    const float* held = element->m_pClipRect;
    const tagQxRECT prev =
        held != nullptr ? tagQxRECT{held[0], held[1], held[2], held[3]} : tagQxRECT{0, 0, 0, 0};
    const Placement p = Place(rect, clip, clipped, prev, held != nullptr);
    element->m_x = p.x;
    element->m_y = p.y;
    element->m_xscale = p.scaleX;
    element->m_yscale = p.scaleY;
    element->m_tiledArea[0] = p.tiled.left;
    element->m_tiledArea[1] = p.tiled.top;
    element->m_tiledArea[2] = p.tiled.right;
    element->m_tiledArea[3] = p.tiled.bottom;
    if (p.hasClip) SetClipRect(element, p.clip);
}

// ---------------------------------------------------------------------------------------------
// Texts

UILayerTextItem::~UILayerTextItem() {
    if (m_elementId != -1 && CurrentRoom != nullptr)
        Layer_RemoveElementByID(CurrentRoom, m_elementId, false, false);
    QxFree(m_pName);
    QxFree(m_pText);
}

YGSize UILayerTextItem::measure(YGNodeConstRef, float, float) {
    // The size is measured on the text's room layer element; until UI layers make theirs, a text
    // element has none and so no natural size.
    return {0.0f, 0.0f};
}

void UILayerTextItem::position(const tagQxRECT& rect, const tagQxRECT& clip, bool clipped) {
    auto* element = static_cast<CLayerTextElement*>(RoomElement(m_elementId));
    if (element == nullptr) return;
    const AnchorPoint anchor = Anchor_Point(m_flex.anchor, rect);
    element->m_x = m_offsetX + anchor.x;
    element->m_y = m_offsetY + anchor.y;
    if (clipped) SetClipRect(element, clip);
}

} // namespace mv::uilayer
