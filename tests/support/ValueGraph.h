// Frees what tests built out of structs, function objects and arrays, however they link up (shared
// members, cycles, chains of any length), without the collector.
#pragma once

#include <vector>

#include "Files/Value/RValue.h"

class QxObjectBase;

// Every array, plain struct, function object and static prototype reachable from the roots through
// array elements and members (never through prototype links, and never into instances) is freed
// once, the way the collector frees it; strings they hold are released. The roots' own values are
// not released: they are the caller's bits, left dangling.
class ValueGraphs {
public:
    ValueGraphs() = default;
    ~ValueGraphs() { FreeAll(); }
    ValueGraphs(const ValueGraphs&) = delete;
    ValueGraphs& operator=(const ValueGraphs&) = delete;

    // Frees the graph of v with the others when the owner goes (or at FreeAll); v is returned.
    const RValue& Keep(const RValue& v) {
        m_roots.push_back(v);
        return v;
    }
    void KeepObject(QxObjectBase* object);
    // Frees everything kept so far.
    void FreeAll();

private:
    std::vector<RValue> m_roots;
};
