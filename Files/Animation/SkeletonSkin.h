// A skin made by a script from the skeleton data's skins (object kind 23). Skeletons that use it hold
// it: while held it is a root of the collector, so scripts can drop their references; once nothing
// holds or references it the collector frees it, and the runtime skin it owns with it.
#pragma once

#include <cstdint>

#include "Files/Value/QxObjectBase.h"
#include "SkeletonRuntime/SkeletonRuntime.h"

constexpr int32_t OBJECT_KIND_SKELETON_SKIN = 23;

class CSkeletonSkin : public QxObjectBase {
public:
    // Registered in the object table (with the allocation generation while the collector is on).
    CSkeletonSkin(SkSkin* skin, bool owned);
    ~CSkeletonSkin() override;
    // Never pooled: both end by deleting the object.
    void Free(bool flag) override;
    void Clear(bool flag, GCReleaseList* releaseList) override;
    // Also disposes the runtime skin when it is the object's own.
    void ReleaseWeakRefs() override;

    // A skeleton starts or stops using the skin.
    void Hold();
    void Release();

    SkSkin* m_pSkin;
    bool m_owned;
    int32_t m_holdCount = 0;
};

// Disposes a custom attachment's private atlas, its page's texture record with it (the texture
// itself is borrowed).
void SkeletonSkin_DisposePrivateAtlas(SkAtlas* atlas);
