// Tells whether a collected object is still alive without holding it.
#pragma once

#include <cstdint>

#include "Files/Value/CWeakRef.h"
#include "Files/Value/GC.h"
#include "Files/Value/QxObjectBase.h"

// A rooted weak reference to the target, made in the target's generation so that linking the two
// leaves the remembered sets as they were; the collector clears it when the target goes.
class AliveWatch {
public:
    explicit AliveWatch(QxObjectBase* target) : m_weak(MakeWeak(target->m_generation)) {
        m_weak->SetTarget(target);
        target->AddWeakRef(m_weak);
        GC_AddRoot(m_weak);
    }
    ~AliveWatch() { GC_RemoveRoot(m_weak); }
    AliveWatch(const AliveWatch&) = delete;
    AliveWatch& operator=(const AliveWatch&) = delete;
    bool Alive() const { return m_weak->m_pTarget != nullptr; }

private:
    static CWeakRef* MakeWeak(int32_t generation) {
        const int32_t saved = g_GCAllocGeneration;
        g_GCAllocGeneration = generation;
        auto* weak = new CWeakRef();
        g_GCAllocGeneration = saved;
        return weak;
    }
    CWeakRef* m_weak;
};
