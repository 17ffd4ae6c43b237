// What the run commands' files share among themselves.
#pragma once

#include <cstdint>

class CInstance;

// Stands the instance at (x, y) for its lifetime and puts it back at its old position, with its
// bounding box as it was, however the scope ends (the tree entry follows at the next refresh).
class StandIn {
public:
    StandIn(CInstance* self, float x, float y);
    ~StandIn();
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;

private:
    CInstance* m_self;
    float m_x, m_y, m_left, m_top, m_right, m_bottom;
    uint32_t m_boxStale; // the out-of-date flag as it was
};

// True when self is an instance; otherwise raises "current self is not an instance" (false when the
// error returns).
bool Command_RequireSelf(CInstance* self);
