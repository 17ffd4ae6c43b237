// The collector's root container: objects that other subsystems keep alive regardless of script
// references (data-structure proxies, sprites, layers, time-source callbacks, class prototypes,
// instances) are registered in it with GC_AddRoot and let go with GC_RemoveRoot. There is one, made
// while the game data's chunks are processed and held by the global-variables object.
#pragma once

#include "Files/Value/QxObjectBase.h"
#include "Platform/Hash.h"

class GCObjectContainer : public QxObjectBase {
public:
    // Key and value of each entry are the same object.
    typedef PtrHashMap<QxObjectBase, QxObjectBase*> RootSet;

    // An empty root set; registered in the object table with the allocation generation.
    GCObjectContainer();
    // Frees the root set (its objects are the collector's business).
    ~GCObjectContainer() override;
    // The base traversal, then every member of the root set.
    bool Mark(uint32_t* liveBitmap, int32_t bitmapBits, bool root) override;
    // Containers are never pooled: both end by deleting the object.
    void Free(bool flag) override;
    void Clear(bool flag, GCReleaseList* releaseList) override;

    RootSet* m_pRoots;
};
