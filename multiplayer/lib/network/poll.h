// What a session polls: the transport, the relay link and the peer endpoints each join the session's
// poll list, which one pass polls in the order they joined. Nothing here is owned by the list.
#pragma once

#include <vector>

namespace rollback {

class IPollSink {
public:
    virtual ~IPollSink() = default;
    // One round of the sink's work; true: keep polling it.
    virtual bool Poll() = 0;
};

class PollList {
public:
    void Add(IPollSink* sink) { m_sinks.push_back(sink); }
    // Polls every sink once, in the order they were added.
    void Pump() {
        for (IPollSink* sink : m_sinks) sink->Poll();
    }
    size_t Size() const { return m_sinks.size(); }

private:
    std::vector<IPollSink*> m_sinks;
};

} // namespace rollback
