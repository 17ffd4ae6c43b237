// A flag that is true for as long as a scope runs (a resimulation, a rerun frame), and false again
// when it ends, also when the game's frame run inside it unwinds with an exception.
#pragma once

namespace rollback {

class ScopedFlag {
public:
    explicit ScopedFlag(bool* flag) : m_flag(flag) { *m_flag = true; }
    ~ScopedFlag() { *m_flag = false; }
    ScopedFlag(const ScopedFlag&) = delete;
    ScopedFlag& operator=(const ScopedFlag&) = delete;

private:
    bool* m_flag;
};

} // namespace rollback
