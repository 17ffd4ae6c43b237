#include "Files/Function/Function_Collision.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "Files/Code/RValue.h"
#include "Files/Instance/Instance.h"
#include "Files/Room/Room_LayerOps.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_TilemapCollision.h"
#include "Files/Support/Support_DS_Containers.h"

namespace {

// The hit as the script sees it: an instance handle for an instance, the handle itself otherwise.
RValue ScriptHit(const RValue* hit) {
    RValue out;
    if ((hit->kind & KIND_MASK) == VALUE_PTR) {
        const auto* instance = static_cast<const CInstance*>(hit->ptr);
        RValue_SetRef(&out, REFTYPE_INSTANCE, instance != nullptr ? instance->m_id : -1);
    } else {
        out = *hit;
    }
    return out;
}

float SquaredDistance(const RValue* hit, float refX, float refY) {
    float x = refX, y = refY;
    if ((hit->kind & KIND_MASK) == VALUE_PTR) {
        if (const auto* instance = static_cast<const CInstance*>(hit->ptr)) {
            x = instance->m_x;
            y = instance->m_y;
        }
    } else if ((hit->kind & KIND_MASK) == VALUE_REF && RValue_RefType(hit) == REFTYPE_TILEMAP) {
        const CLayerElement* e = Layer_FindElementByID(Layer_GetTargetRoom(), RValue_RefIndex(hit), nullptr);
        if (e == nullptr || e->m_type != LayerElementKind_Tilemap) return 0.0f;
        x = static_cast<const CLayerTilemapElement*>(e)->m_x;
        y = static_cast<const CLayerTilemapElement*>(e)->m_y;
    }
    const float dx = x - refX, dy = y - refY;
    const float d = dx * dx + dy * dy;
    // A NaN would break the sort's ordering; such hits go last.
    return d == d ? d : std::numeric_limits<float>::infinity();
}

} // namespace

void Collision_ListToDsList(const CDS_List* hits, CDS_List* dsList, bool ordered, float refX, float refY) {
    if (hits == nullptr || dsList == nullptr) return;
    struct Entry {
        float distance;
        RValue value;
    };
    std::vector<Entry> entries;
    entries.reserve(size_t(hits->Size()));
    for (int32_t i = 0; i < hits->Size(); ++i) {
        const RValue* hit = hits->GetItem(i);
        entries.push_back({ordered ? SquaredDistance(hit, refX, refY) : 0.0f, ScriptHit(hit)});
    }
    if (ordered)
        std::stable_sort(entries.begin(), entries.end(),
                         [](const Entry& a, const Entry& b) { return a.distance < b.distance; });
    for (const Entry& e : entries) dsList->Add(&e.value);
}
