// A working list that a load hands on to the next load on its thread: a session loads blobs of about
// the same size frame after frame, and lists made afresh each time would each take (and zero) a
// block as large as the room's instances need.
//
// Each Tag names one kept list. A list taken while another of the same Tag is still out (a load
// inside a load) starts from nothing and takes nothing from the outer one; when both are given back
// the larger is kept. A list larger than kMaxItems items is let go rather than kept.
#pragma once

#include <cstddef>
#include <vector>

template <typename T, typename Tag> class RollbackKeptList {
public:
    static constexpr size_t kMaxItems = size_t(1) << 18;

    RollbackKeptList() { m_list.swap(Spare()); }
    ~RollbackKeptList() {
        m_list.clear();
        std::vector<T>& spare = Spare();
        if (m_list.capacity() > spare.capacity() && m_list.capacity() <= kMaxItems) spare.swap(m_list);
    }
    RollbackKeptList(const RollbackKeptList&) = delete;
    RollbackKeptList& operator=(const RollbackKeptList&) = delete;

    std::vector<T>& operator*() { return m_list; }
    std::vector<T>* operator->() { return &m_list; }
    const std::vector<T>& operator*() const { return m_list; }
    const std::vector<T>* operator->() const { return &m_list; }

    // The room the next list of this Tag on this thread starts with (for checks).
    static size_t SpareCapacity() { return Spare().capacity(); }

private:
    static std::vector<T>& Spare() {
        // Empty whenever it is here: a list is cleared before it is kept.
        static thread_local std::vector<T> spare;
        return spare;
    }

    std::vector<T> m_list;
};
