/*
 * Turns the instances, sequences, sprites and texts of a UI layer's tree into objects on a layer
 * of the current room, sizes them for the flex layout and moves them to where it puts them.
 * Containers recurse through the flex nodes: create_elements makes the room objects,
 * layout_prepare hooks leaves to a measure callback that asks each element for its size, and after
 * the layout runs, position hands rectangles and clips down to the elements. An element holds its
 * room object by id, with -1 for none, and looks it up at each use, since scripts can destroy or
 * move it. Creation has to come before measuring instances and texts, because both read the live
 * room object.
 */
#include "uilayer/UILayerElements.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "Files/Base/Console.h"
#include "Files/Code/CCode.h"
#include "Files/Font/Font_Main.h"
#include "Files/Font/Font_Text.h"
#include "Files/Instance/Instance.h"
#include "Files/Object/CEvent.h"
#include "Files/Object/Object_Table.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_LayerOps.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Main.h"
#include "Files/Sequence/Sequence.h"
#include "Files/Sequence/Sequence_Manager.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/GC.h"
#include "Files/Value/JS_Object.h"
#include "Files/Value/RValue_Arith.h"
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

// Linear search of the table. The string returned is the table's own and must not be freed; a
// value outside the table gives null.
const char* Origin_Name(int32_t value) {
    for (const EnumConstant& constant : g_OriginNames)
        if (constant.value == value) return constant.name;
    return nullptr;
}

// The match is exact and case-sensitive. On failure *value is left untouched, so a caller can
// preset a default.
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

// Reads the anchor as a row-major 3 by 3 grid. Right and bottom are inclusive, so the middle uses
// the full extent plus one: left 0 and right 99 give 50, while the right column gives 99. Custom,
// negative and larger values give (0, 0), which makes the element's offsets absolute instead of
// relative to the rectangle.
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

// Reads seven words, so w must point at that many. The anchor is taken without a range check;
// Anchor_Point deals with values off its grid.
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

// aspect is width over height and must not be zero. With one axis stretched the other follows from
// it; with both, the larger side shrinks to fit, so 200 by 50 at aspect 2 becomes 100 by 50. With
// neither, both sizes stay.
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

// Rectangles that do not overlap give a result whose right lies before its left or bottom before
// its top; it is passed on in that form.
tagQxRECT Intersect(const tagQxRECT& a, const tagQxRECT& b) {
    return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
            std::min(a.bottom, b.bottom)};
}

// Searches the current room only. Callers cast the result to their own element kind, which holds
// because the id they pass is the one they stored when they made that element.
CLayerElement* RoomElement(int32_t id) {
    if (id == -1 || CurrentRoom == nullptr) return nullptr;
    CLayer* layer = nullptr;
    return Layer_FindElementByID(CurrentRoom, id, &layer);
}

// The low 24 bits are the blend colour; the top 8 are the alpha that AlphaOf reads.
uint32_t BlendOf(uint32_t colour) {
    return colour & 0xFFFFFFu;
}

// Maps 0 to 255 onto 0 to 1: 0x80FFFFFF gives 128 / 255, about 0.502.
float AlphaOf(uint32_t colour) {
    return float(colour >> 24) / 255.0f;
}

// The element joins the layer of the current room; its id, -1 when it could not (the element then
// goes back to its pool).
int32_t AddToLayer(CLayer* layer, CLayerElement* element, int32_t order) {
    // The order is set before the element joins, so it is already there when the layer takes it
    // in.
    element->m_order = order;
    const int32_t id =
        CurrentRoom != nullptr && layer != nullptr ? Layer_AddElement(CurrentRoom, layer, element, true) : -1;
    // The caller's pointer must not be used after a result of -1, so the create methods touch only
    // the id from here on.
    if (id == -1) Layer_FreeElement(element);
    return id;
}

// A quotient that stays finite: a zero or non-finite divisor gives the fallback.
float Ratio(float numerator, float denominator, float fallback) {
    if (denominator == 0.0f || !std::isfinite(denominator)) return fallback;
    const float q = numerator / denominator;
    // A tiny divisor can still overflow the quotient to infinity, and a NaN numerator passes the
    // first test, so the result is checked as well.
    return std::isfinite(q) ? q : fallback;
}

// The four floats are allocated at the first clip and overwritten by later ones, so repeated
// layouts do not allocate again.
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
        // The first element is taken whatever its value, so negative orders count: -5 and -3 give
        // -3, not the 0 of an empty list.
        if (!any || element->m_order > highest) highest = element->m_order;
        any = true;
    }
    return highest;
}

// Changes only the stored orders. The create methods pass these to the room objects, so ones
// already made keep the order they were given.
void UILayerContainer::ShiftElementOrders(int32_t delta) {
    for (UILayerElement* element : m_elements) element->m_order += delta;
}

// Elements that already hold a room object return early, so calling this again on a tree makes
// only what is lacking. A child node without a container is skipped together with everything below
// it.
void UILayerContainer::create_elements(CLayer* layer, bool runEvents) {
    const size_t count = YGNodeGetChildCount(m_node);
    for (size_t i = 0; i < count; ++i)
        if (UILayerContainer* child = FlexPanel_GetElement(YGNodeGetChild(m_node, i)))
            child->create_elements(layer, runEvents);
    for (UILayerElement* element : m_elements) element->create_on_layer(layer, runEvents);
}

// Has to run before the layout is calculated, since adding or removing panels changes which nodes
// are leaves. Only children that carry a container count as panels.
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
        // The engine keeps measured sizes of clean nodes. A text, sprite or scale may have changed
        // without the node knowing, so the leaf is marked to be measured again; this needs the
        // measure function set first.
        YGNodeMarkDirty(m_node);
    }
}

// The engine gives positions relative to the parent, so they are added up on the way down. The
// minus one keeps the edges inclusive: a node 10 into a parent at 5, 100 wide, spans 15 to 114.
void UILayerContainer::position(const tagQxRECT& rect, const tagQxRECT& clip, bool clipped) {
    tagQxRECT own;
    own.left = rect.left + YGNodeLayoutGetLeft(m_node);
    own.top = rect.top + YGNodeLayoutGetTop(m_node);
    own.right = own.left + YGNodeLayoutGetWidth(m_node) - 1.0f;
    own.bottom = own.top + YGNodeLayoutGetHeight(m_node) - 1.0f;
    tagQxRECT innerClip = clip;
    bool innerClipped = clipped;
    // A clipping container also clips its own elements, not just its child panels. Nested clips
    // can only narrow, since each is cut with the one handed down.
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

// Elements of one container lie over each other, so the largest width and height count and not the
// sum. If the largest asks for 260 and 200 is given, both the exact and the at-most mode return
// 200; if it asks for 80, exact still returns 200 but at-most returns 80.
YGSize UILayerContainer_Measure(YGNodeConstRef node, float width, YGMeasureMode widthMode, float height,
                                YGMeasureMode heightMode) {
    UILayerContainer* container = FlexPanel_GetElement(node);
    // Without a limit the given width means nothing, so the elements are told that the space is as
    // good as endless.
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

UILayerInstance::~UILayerInstance() {
    // Once ForgetRoomObjects has run, the id is -1 and the destructor leaves the room alone.
    if (m_elementId != -1 && CurrentRoom != nullptr)
        Layer_RemoveElementByID(CurrentRoom, m_elementId, false, false);
    SetVariables(nullptr);
}

// The element keeps a struct of its own, filled from the caller's. It is registered as a root
// because the collector does not see m_pVariables; each root added here is removed by the next
// call or by the destructor's call with null.
void UILayerInstance::SetVariables(QxObjectBase* variables) {
    if (m_pVariables != nullptr) GC_RemoveRoot(m_pVariables);
    m_pVariables = nullptr;
    if (variables == nullptr) return;
    RValue copy;
    RValue_NewObject(&copy);
    QxStruct_Init(&copy);
    copy.pObj->CopyVariables(variables, true);
    GC_AddRoot(copy.pObj);
    m_pVariables = copy.pObj;
}

// Destroys nothing. It resets the id that create_on_layer tests, so the element can be made again
// in the next room.
void UILayerInstance::ForgetRoomObjects() {
    m_elementId = -1;
    m_madeInstanceId = -1;
}

// Goes through the id map each time because the instance may be destroyed between calls; the
// answer is then null.
CInstance* UILayerInstance::MadeInstance() const {
    return m_madeInstanceId >= 0 ? InstanceIdMap_Find(m_madeInstanceId) : nullptr;
}

void UILayerInstance::create_on_layer(CLayer* layer, bool runEvents) {
    // One element makes at most one room object at a time; a second call while the id is held
    // changes nothing.
    if (m_elementId != -1 || layer == nullptr || CurrentRoom == nullptr) return;
    // An object that does not exist makes no instance; the element then measures nothing.
    if (!Object_Exists(m_objectIndex)) return;
    int32_t id = m_instanceId;
    // Two instances under one id would break the id map: a taken id gives way to a new one.
    if (id < 0 || InstanceIdMap_Find(id) != nullptr) {
        // With 500 as the last id, the instance gets 501 and 501 becomes the last one.
        // m_instanceId keeps the wanted id, so a later room start tries it again first.
        Room_SetLastInstanceId(Room_GetLastInstanceId() + 1);
        id = Room_GetLastInstanceId();
    }
    CRoom* room = CurrentRoom;
    auto* instance = new CInstance(m_offsetX, m_offsetY, id, m_objectIndex, true);
    instance->m_pCreationCode = Code_Get(m_createCode);
    instance->m_pPreCreateCode = Code_Get(m_preCreateCode);
    instance->SetImageXScale(m_scaleX);
    instance->SetImageYScale(m_scaleY);
    instance->m_imageSpeed = m_imageSpeed;
    instance->SetImageIndex(m_imageIndex);
    instance->m_imageBlend = int32_t(BlendOf(m_colour));
    instance->m_imageAlpha = AlphaOf(m_colour);
    // Stretching fits the instance to an upright rectangle, which a turned image would not fill,
    // so the angle is dropped.
    instance->SetImageAngle(m_flex.stretchWidth || m_flex.stretchHeight ? 0.0f : m_angle);
    instance->UpdatePlainDraw();
    Layer_AddInstance(room, layer, instance, m_order);
    // Layer_AddInstance returns no element here, so the one standing for the instance is found
    // through the room's map by instance id.
    CLayerInstanceElement** element = room->m_pInstanceElementMap->Find(instance->m_id);
    m_elementId = element != nullptr && *element != nullptr ? (*element)->m_id : -1;
    m_madeInstanceId = instance->m_id;
    room->AddInstance(instance);
    // The variables go in before the events, so Pre-Create and Create code can already read them.
    if (m_pVariables != nullptr && g_UILayerCalls.copyCreateStruct != nullptr)
        g_UILayerCalls.copyCreateStruct(instance, m_pVariables);
    if (runEvents && g_UILayerCalls.performEvent != nullptr) {
        g_UILayerCalls.performEvent(instance, EVENT_TYPE_PRE_CREATE);
        // The flag is set between the two events: Pre-Create runs without it, Create with it.
        // Without runEvents this code neither sets it nor runs an event.
        instance->m_instanceFlags |= INSTANCE_FLAG_CREATED;
        g_UILayerCalls.performEvent(instance, EVENT_TYPE_CREATE);
    }
    // The events may have destroyed it or changed the layer's visibility.
    CInstance* made = MadeInstance();
    if (made != nullptr && !layer->m_visible) made->Deactivate();
}

YGSize UILayerInstance::measure(YGNodeConstRef, float, float) {
    CInstance* instance = MadeInstance();
    if (instance == nullptr) return {0.0f, 0.0f};
    // The box includes the scale the last position call set. Dividing by it and multiplying by the
    // element's own scale stops a stretched size from feeding back into the next layout: a box 64
    // wide at scale 2, with m_scaleX 1.5, measures 48. A current scale of zero measures as 0.
    instance->ComputeBoundingBox(false);
    const float width =
        Ratio(instance->m_bboxRight - instance->m_bboxLeft, instance->m_imageXScale, 0.0f) * m_scaleX;
    const float height =
        Ratio(instance->m_bboxBottom - instance->m_bboxTop, instance->m_imageYScale, 0.0f) * m_scaleY;
    return {width, height};
}

void UILayerInstance::position(const tagQxRECT& rect, const tagQxRECT& clip, bool clipped) {
    CLayerElement* element = RoomElement(m_elementId);
    if (element == nullptr && m_madeInstanceId >= 0 && CurrentRoom != nullptr) {
        // The instance may have moved to another element of the room (a layer change).
        CLayerInstanceElement** moved = CurrentRoom->m_pInstanceElementMap->Find(m_madeInstanceId);
        if (moved != nullptr && *moved != nullptr) {
            m_elementId = (*moved)->m_id;
            element = *moved;
        }
    }
    if (element == nullptr) return;
    CInstance* instance = MadeInstance();
    if (instance == nullptr) return;
    const AnchorPoint anchor = Anchor_Point(m_flex.anchor, rect);
    const float rw = rect.right - rect.left + 1.0f;
    const float rh = rect.bottom - rect.top + 1.0f;
    // The stretch is fitted to the bounding box of the mask sprite, not to the sprite's full size.
    const CSprite* sprite = Sprite_Get(instance->MaskSpriteIndex());
    float sw = 0.0f, sh = 0.0f, ox = 0.0f, oy = 0.0f;
    if (sprite != nullptr) {
        sw = sprite->m_bboxRight - sprite->m_bboxLeft + 1.0f;
        sh = sprite->m_bboxBottom - sprite->m_bboxTop + 1.0f;
        ox = float(sprite->m_xOrigin);
        oy = float(sprite->m_yOrigin);
    }
    // Without a mask sprite, or with an empty box, there is nothing to divide by; the instance is
    // then only moved to its anchor plus offset and keeps its scales.
    const bool sized = sprite != nullptr && sw > 0.0f && sh > 0.0f;
    const bool keep = m_flex.stretchKeepAspect;
    float x = m_offsetX + anchor.x, y = m_offsetY + anchor.y;
    // Stretched both ways, the instance ignores its offsets and anchor. A 32 by 16 box in a 100 by
    // 100 rectangle with the aspect kept becomes 100 by 50, at scale 3.125 both ways.
    if (sized && m_flex.stretchWidth && m_flex.stretchHeight) {
        float tw = rw, th = rh;
        const float aspect = sw / sh;
        if (keep) {
            if (tw > aspect * th)
                tw = aspect * th;
            else
                th = tw / aspect;
        }
        instance->SetImageXScale(tw / sw);
        instance->SetImageYScale(th / sh);
        // An instance's position is that of its sprite origin, so the scaled origin is added to
        // bring the sprite's corner to the rectangle's corner.
        x = ox * instance->m_imageXScale;
        y = oy * instance->m_imageYScale;
        if (keep) {
            // Centres what the kept aspect leaves free: at 50 high in 100, (50 - 100) * 0.5 is
            // -25, so y moves down by 25.
            x -= (tw - rw) * 0.5f;
            y -= (th - rh) * 0.5f;
        }
        x += rect.left;
        y += rect.top;
    } else if (sized && m_flex.stretchWidth) {
        // Stretched in width only, x comes from the rectangle's left edge and the x offset drops
        // out, while y keeps its offset and anchor unless the aspect is kept.
        instance->SetImageXScale(rw / sw);
        y = m_offsetY;
        if (keep) {
            instance->SetImageYScale(instance->m_imageXScale);
            // The offset gives way to a centring term counted from the anchor: with origin 0, a
            // box 16 high at scale 2 in a height of 100 gives -(32 - 100) * 0.5, so 34.
            y = oy * instance->m_imageYScale - (sh * instance->m_imageYScale - rh) * 0.5f;
        }
        y += anchor.y;
        x = ox * instance->m_imageXScale + rect.left;
    } else if (sized && m_flex.stretchHeight) {
        // The same as the width case with the axes swapped.
        instance->SetImageYScale(rh / sh);
        x = m_offsetX;
        if (keep) {
            instance->SetImageXScale(instance->m_imageYScale);
            x = ox * instance->m_imageXScale - (sw * instance->m_imageXScale - rw) * 0.5f;
        }
        x += anchor.x;
        y = oy * instance->m_imageYScale + rect.top;
    }
    // Comes after the scales, because x and y were worked out from them.
    instance->SetPosition(x, y);
    if (clipped) SetClipRect(element, clip);
}

// ---------------------------------------------------------------------------------------------
// Sequences and sprites

namespace {

// What sequence and sprite layer elements take alike from their graphic: place, scales, angle (none
// while stretched), blend, alpha and name.
template <typename LayerElement> void FillGraphicElement(const UILayerGraphic& g, LayerElement* e) {
    e->m_x = g.m_offsetX;
    e->m_y = g.m_offsetY;
    e->m_xscale = g.m_scaleX;
    e->m_yscale = g.m_scaleY;
    e->m_angle = g.m_flex.stretchWidth || g.m_flex.stretchHeight ? 0.0f : g.m_angle;
    e->m_blend = BlendOf(g.m_colour);
    e->m_alpha = AlphaOf(g.m_colour);
    e->m_pName = g.m_pName;
}

} // namespace

UILayerGraphic::~UILayerGraphic() {
    // The room element was given this name pointer, so it is taken out of the room before the name
    // is freed.
    if (m_elementId != -1 && CurrentRoom != nullptr)
        Layer_RemoveElementByID(CurrentRoom, m_elementId, false, false);
    QxFree(m_pName);
}

void UILayerSequenceGraphic::create_on_layer(CLayer* layer, bool) {
    // With no layer or room the new element goes back to its pool and the id stays -1, so a later
    // call can try again.
    if (m_elementId != -1) return;
    CLayerSequenceElement* e = Layer_AllocSequenceElement();
    FillGraphicElement(*this, e);
    e->m_sequenceIndex = m_index;
    e->m_speedScale = m_imageSpeed;
    e->m_headPosition = m_frame;
    m_elementId = AddToLayer(layer, e, m_order);
}

// The sequence's own size, without m_scaleX and m_scaleY.
YGSize UILayerSequenceGraphic::measure(YGNodeConstRef, float, float) {
    const CSequence* sequence = Sequence_Get(m_index);
    if (sequence == nullptr) return {0.0f, 0.0f};
    return {sequence->m_width, sequence->m_height};
}

void UILayerSequenceGraphic::position(const tagQxRECT& rect, const tagQxRECT& clip, bool clipped) {
    auto* element = static_cast<CLayerSequenceElement*>(RoomElement(m_elementId));
    if (element == nullptr) return;
    const AnchorPoint anchor = Anchor_Point(m_flex.anchor, rect);
    element->m_x = m_offsetX + anchor.x;
    element->m_y = m_offsetY + anchor.y;
    const CSequence* sequence = Sequence_Get(m_index);
    if ((m_flex.stretchWidth || m_flex.stretchHeight) && sequence != nullptr && sequence->m_width > 0.0f &&
        sequence->m_height > 0.0f) {
        // The base leaves out the element's own scales, so an axis that is not stretched ends at
        // scale 1 unless the kept aspect changes it. A 200 by 100 sequence stretched both ways
        // into 300 by 300 with the aspect kept becomes 300 by 150, at scale 1.5.
        const float baseWidth = sequence->m_width, baseHeight = sequence->m_height;
        float tw = m_flex.stretchWidth ? rect.right - rect.left + 1.0f : baseWidth;
        float th = m_flex.stretchHeight ? rect.bottom - rect.top + 1.0f : baseHeight;
        if (m_flex.stretchKeepAspect)
            KeepAspect(m_flex.stretchWidth, m_flex.stretchHeight, baseWidth / baseHeight, &tw, &th);
        element->m_xscale = tw / baseWidth;
        element->m_yscale = th / baseHeight;
    }
    if (clipped) SetClipRect(element, clip);
}

void UILayerSpriteGraphic::create_on_layer(CLayer* layer, bool) {
    if (m_elementId != -1) return;
    CLayerSpriteElement* e = Layer_AllocSpriteElement();
    FillGraphicElement(*this, e);
    e->m_spriteIndex = m_index;
    e->m_imageIndex = m_frame;
    e->m_imageSpeed = m_imageSpeed;
    e->m_speedType = m_speedType;
    e->m_htiled = m_flex.tileHorizontal;
    e->m_vtiled = m_flex.tileVertical;
    m_elementId = AddToLayer(layer, e, m_order);
    if (m_elementId == -1) g_MainConsole->Output("Attempting to add a sprite element with an index of -1\n");
}

YGSize UILayerSpriteGraphic::measure(YGNodeConstRef, float, float) {
    const CSprite* sprite = Sprite_Get(m_index);
    if (sprite == nullptr) return {0.0f, 0.0f};
    const float width = float(sprite->m_width) * m_scaleX;
    const float height = float(sprite->m_height) * m_scaleY;
    // An angle near zero skips the rotation, and with it the extra pixel each way.
    if (std::fabs(m_angle) <= float(g_MathEpsilon)) return {width, height};
    // The axis-aligned box of the rotated rectangle, one pixel larger each way.
    const double radians = double(m_angle) * M_PI / 180.0;
    // Absolute values make the box the same for a turn in any quadrant: 100 by 50 turned by 90
    // degrees gives 51 by 101.
    const double c = std::fabs(std::cos(radians)), s = std::fabs(std::sin(radians));
    return {float(width * c + height * s) + 1.0f, float(width * s + height * c) + 1.0f};
}

// Works out the placement without touching the room element; position reads the old clip, passes
// it in and writes the result back.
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
        // The base includes the element's scale, so an axis left alone keeps it: 64 pixels at 0.5
        // give 32, and 32 / 64 is 0.5 again.
        const float baseWidth = float(sprite->m_width) * m_scaleX;
        const float baseHeight = float(sprite->m_height) * m_scaleY;
        float tw = m_flex.stretchWidth ? rw : baseWidth;
        float th = m_flex.stretchHeight ? rh : baseHeight;
        // A zero vertical scale makes the base height zero, which would make the aspect a division
        // by zero.
        if (m_flex.stretchKeepAspect && baseHeight != 0.0f)
            KeepAspect(m_flex.stretchWidth, m_flex.stretchHeight, baseWidth / baseHeight, &tw, &th);
        p.scaleX = tw / float(sprite->m_width);
        p.scaleY = th / float(sprite->m_height);
    }
    // The last two values are a width and a height, although the fields are named right and
    // bottom.
    p.tiled = {rect.left, rect.top, rw, rh};
    // Unless a case below sets a new clip, the one the element already held stays.
    p.hasClip = hadClip;
    p.clip = prevClip;
    if (clipped) {
        p.hasClip = true;
        p.clip = clip;
        // On a tiled axis the clip is also cut to the rectangle: 10 to 109 within a clip of 0 to
        // 79 gives 10 to 79. The other axis keeps the clip handed down.
        if (m_flex.tileHorizontal) {
            p.clip.left = std::max(rect.left, clip.left);
            p.clip.right = std::min(rect.right, clip.right);
        }
        if (m_flex.tileVertical) {
            p.clip.top = std::max(rect.top, clip.top);
            p.clip.bottom = std::min(rect.bottom, clip.bottom);
        }
    } else if (m_flex.tileHorizontal || m_flex.tileVertical) {
        // No container above clips, but tiles must still end at the rectangle, so the tiled axis
        // takes its edges and the other axis the handed-down clip.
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
    // Stored as left, top, width and height, the form in which Place fills it.
    element->m_tiledArea[0] = p.tiled.left;
    element->m_tiledArea[1] = p.tiled.top;
    element->m_tiledArea[2] = p.tiled.right;
    element->m_tiledArea[3] = p.tiled.bottom;
    // When Place found no new clip, this writes back the values the element already held.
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

void UILayerTextItem::create_on_layer(CLayer* layer, bool) {
    if (m_elementId != -1) return;
    CLayerTextElement* e = Layer_AllocTextElement();
    e->m_font = m_fontIndex;
    e->m_x = m_offsetX;
    e->m_y = m_offsetY;
    e->m_xscale = m_scaleX;
    e->m_yscale = m_scaleY;
    e->m_angle = m_angle;
    e->m_blend = BlendOf(m_colour);
    e->m_alpha = AlphaOf(m_colour);
    e->m_xorigin = m_originX;
    e->m_yorigin = m_originY;
    // The room element gets a copy of the text, so its text can change while m_pText stays as
    // loaded.
    e->m_pText = QxStrDup(m_pText != nullptr ? m_pText : "");
    e->m_alignment = m_alignment;
    e->m_charSpacing = m_charSpacing;
    e->m_lineSpacing = m_lineSpacing;
    e->m_frameWidth = m_frameWidth;
    e->m_frameHeight = m_frameHeight;
    e->m_wrap = m_wrap;
    e->m_pName = m_pName;
    m_elementId = AddToLayer(layer, e, m_order);
}

// Reads the text, font and spacing from the room element and not from the item, so changes made to
// it in the room count in the next layout. Without a room element the size is zero.
YGSize UILayerTextItem::TextSize() const {
    const auto* element = static_cast<const CLayerTextElement*>(RoomElement(m_elementId));
    if (element == nullptr || element->m_pText == nullptr) return {0.0f, 0.0f};
    // A font that names nothing measures nothing, so the text is not stretched either.
    const CFontMV* font = Font_Get(element->m_font);
    if (font == nullptr) return {0.0f, 0.0f};
    // The draw font is the game's: it is put back however the measuring ends.
    struct FontRestore {
        int32_t font;
        ~FontRestore() { GR_Text_SetFont(font); }
    } restore{GR_Text_GetFont()};
    // The width and height calls measure in the current draw font, so it has to be set first.
    GR_Text_SetFont(element->m_font);
    // The fraction is cut off: a line height of 20 with a spacing of 2.5 gives 22.
    const int32_t separation = int32_t(float(font->lineHeight) + element->m_lineSpacing);
    if (m_wrap) {
        // With a stretched width, position sets this frame width from the rectangle, so the text
        // is wrapped at the width of the last layout. The wrapped size is returned without the
        // item's scales.
        const int32_t wrapWidth = int32_t(element->m_frameWidth);
        return {float(GR_Text_Width(element->m_pText, separation, wrapWidth)),
                float(GR_Text_Height(element->m_pText, separation, wrapWidth))};
    }
    // The largest 32-bit integer as the wrap width keeps the lines from wrapping.
    return {float(GR_Text_Width(element->m_pText, separation, 0x7FFFFFFF)) * m_scaleX,
            float(GR_Text_Height(element->m_pText, separation, 0x7FFFFFFF)) * m_scaleY};
}

YGSize UILayerTextItem::measure(YGNodeConstRef node, float availableWidth, float availableHeight) {
    YGSize size = TextSize();
    // Only an unwrapped text that is stretched with its aspect kept needs a size that depends on
    // the space offered.
    if (m_wrap || !m_flex.stretchKeepAspect || !(m_flex.stretchWidth || m_flex.stretchHeight)) return size;
    const float aspect = Ratio(size.width, size.height, 0.0f);
    // A text without width or height has no aspect to divide by.
    if (aspect == 0.0f) return size;
    const bool autoWidth = node != nullptr && YGNodeStyleGetWidth(node).unit == YGUnitAuto;
    const bool autoHeight = node != nullptr && YGNodeStyleGetHeight(node).unit == YGUnitAuto;
    if (autoWidth && autoHeight) return size;
    // The automatic width follows from the height on offer: a 200 by 50 text has aspect 4, so an
    // available height of 30 gives a width of 120, while the height returned stays 50.
    if (autoWidth) return {std::fabs(availableHeight * aspect), size.height};
    return {size.width, std::fabs(availableWidth / aspect)};
}

void UILayerTextItem::position(const tagQxRECT& rect, const tagQxRECT& clip, bool clipped) {
    auto* element = static_cast<CLayerTextElement*>(RoomElement(m_elementId));
    if (element == nullptr) return;
    const float rw = rect.right - rect.left + 1.0f;
    const float rh = rect.bottom - rect.top + 1.0f;
    // Wrapped text keeps its scales even when stretched; it fits the rectangle through its frame
    // size, set further down.
    if (m_wrap || !(m_flex.stretchWidth || m_flex.stretchHeight)) {
        element->m_xscale = m_scaleX;
        element->m_yscale = m_scaleY;
    } else {
        const YGSize size = TextSize();
        float tw = m_flex.stretchWidth ? rw : size.width;
        float th = m_flex.stretchHeight ? rh : size.height;
        // Both sizes are tested because the aspect divides by one and KeepAspect may divide by the
        // result.
        if (m_flex.stretchKeepAspect && size.width > 0.0f && size.height > 0.0f)
            KeepAspect(m_flex.stretchWidth, m_flex.stretchHeight, size.width / size.height, &tw, &th);
        // A text of no size has nothing to stretch: its scales stay.
        if (m_flex.stretchWidth || m_flex.stretchKeepAspect)
            element->m_xscale = Ratio(tw * m_scaleX, size.width, m_scaleX);
        // The measured size already contains the item's scale, so multiplying by that scale and
        // dividing by the size gives the full scale: 50 measured at scale 2, stretched to 75,
        // gives 75 * 2 / 50 = 3.
        if (m_flex.stretchHeight || m_flex.stretchKeepAspect)
            element->m_yscale = Ratio(th * m_scaleY, size.height, m_scaleY);
    }
    const AnchorPoint anchor = Anchor_Point(m_flex.anchor, rect);
    element->m_x = m_offsetX + anchor.x;
    element->m_y = m_offsetY + anchor.y;
    // The frame is in unscaled text units, so the rectangle is divided by the scale, which must be
    // final by now: 300 wide at scale 1.5 gives 200. A zero scale falls back to the item's own
    // frame.
    element->m_frameWidth = m_flex.stretchWidth ? Ratio(rw, element->m_xscale, m_frameWidth) : m_frameWidth;
    element->m_frameHeight =
        m_flex.stretchHeight ? Ratio(rh, element->m_yscale, m_frameHeight) : m_frameHeight;
    if (clipped) SetClipRect(element, clip);
}

} // namespace mv::uilayer
