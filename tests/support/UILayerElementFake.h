// A UI-layer element for container tests: it has a placement order, measures a fixed size, records
// the layers it is made on and the rectangles it is placed in, and describes itself as a struct with
// only its type.
#pragma once

#include "Files/Code/Code_Runtime.h"
#include "Files/Value/JS_Object.h"
#include "Files/Value/QxObjectBase.h"
#include "Files/Value/RValue.h"
#include "uilayer/UILayer.h"
#include "uilayer/UILayerElements.h"

class UILayerElementFake : public mv::uilayer::UILayerElement {
public:
    explicit UILayerElementFake(int32_t order = 0, YGSize size = {0.0f, 0.0f}) : m_size(size) {
        m_order = order;
        m_describedOrder = order;
    }
    void create_on_layer(CLayer* layer, bool runEvents) override {
        m_madeOn = layer;
        m_madeWithEvents = runEvents;
        ++m_madeCount;
    }
    YGSize measure(YGNodeConstRef, float, float) override { return m_size; }
    void position(const tagQxRECT& rect, const tagQxRECT& clip, bool clipped) override {
        m_rect = rect;
        m_clip = clip;
        m_clipped = clipped;
    }
    void to_struct(RValue* out) const override {
        RValue_Destroy(out);
        RValue_NewObject(out);
        QxStruct_Init(out);
        out->pObj->AddString("type", "Fake", PROPERTY_DEFAULT);
    }

    YGSize m_size;
    tagQxRECT m_rect{}, m_clip{};
    bool m_clipped = false;
    CLayer* m_madeOn = nullptr;
    bool m_madeWithEvents = false;
    int m_madeCount = 0;
};
