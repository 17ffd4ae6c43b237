// A background element with its settings on a bare layer, for the background drawer; by default a
// colour fill (no sprite). The element does not own the settings here: they go with the object.
#pragma once

#include <cstdint>

#include "Files/Room/Room_Draw.h"
#include "Files/Room/Room_Layers.h"

struct BackgroundOnLayer {
    BackgroundOnLayer() { element.m_pBackground = &data; }
    BackgroundOnLayer(int32_t blend, float alpha) : BackgroundOnLayer() {
        data.blend = blend;
        data.alpha = alpha;
    }
    ~BackgroundOnLayer() { element.m_pBackground = nullptr; }
    BackgroundOnLayer(const BackgroundOnLayer&) = delete;
    BackgroundOnLayer& operator=(const BackgroundOnLayer&) = delete;

    void Draw(const float* rect) { Layer_DrawBackground(rect, &layer, &element); }

    CLayer layer;
    BackgroundLayerData data;
    CLayerBackgroundElement element;
};
