// The playback-ended registry.
#include "QxAL/src/SoundEndRegistry.h"

#include <algorithm>

// Turns plays into end reports in two stages: an ended source first only puts its id on a due
// list, and a later publish step trades each due id for the front record of that source's queue.
// Both paths that add a due id go through the same count test, so a source never has more due
// entries than records. Popping sees a record only once it has been published or flushed.
SoundEndRegistry::SoundEndRegistry(const std::vector<int>* sourceTable) : m_sourceTable(sourceTable) {
    QxALMutex_Create(&m_lock);
}

SoundEndRegistry::~SoundEndRegistry() {
    QxALMutex_Destroy(&m_lock);
}

// Takes no lock itself, so callers must already hold m_lock. With one record, a stop makes the id
// due; a later mixer report for that source then finds 1 < 1 and is dropped.
bool SoundEndRegistry::HasUndueRecord(int sourceId) const {
    auto found = m_records.find(sourceId);
    size_t recorded = found != m_records.end() ? found->second.size() : 0;
    auto due = static_cast<size_t>(std::count(m_due.begin(), m_due.end(), sourceId));
    return due < recorded;
}

void SoundEndRegistry::AddPlayRecord(int sourceIndex, int soundId, int assetId) {
    QxALLockGuard hold(m_lock);
    if (sourceIndex < 0 || static_cast<size_t>(sourceIndex) >= m_sourceTable->size()) return;
    m_records[(*m_sourceTable)[sourceIndex]].push_back({soundId, assetId, false});
}

void SoundEndRegistry::MarkStopped(int sourceIndex) {
    QxALLockGuard hold(m_lock);
    if (sourceIndex < 0 || static_cast<size_t>(sourceIndex) >= m_sourceTable->size()) return;
    int sourceId = (*m_sourceTable)[sourceIndex];
    if (!HasUndueRecord(sourceId)) return;
    m_records[sourceId].back().wasStopped = true;
    m_due.push_back(sourceId);
}

void SoundEndRegistry::AddFinishedSources(std::vector<int>* sourceIds) {
    QxALLockGuard hold(m_lock);
    for (int sourceId : *sourceIds) {
        if (HasUndueRecord(sourceId)) m_due.push_back(sourceId);
    }
    sourceIds->clear();
}

void SoundEndRegistry::PublishFinished() {
    QxALLockGuard hold(m_lock);
    // An id can appear here several times, and each appearance takes one record. Calling front()
    // relies on the count test, because an empty queue has no front.
    for (int sourceId : m_due) {
        std::deque<SoundEndRecord>& queue = m_records[sourceId];
        m_output.push_back(queue.front());
        queue.pop_front();
    }
    m_due.clear();
}

void SoundEndRegistry::FlushAll() {
    QxALLockGuard hold(m_lock);
    for (auto& [sourceId, queue] : m_records) {
        for (SoundEndRecord record : queue) {
            record.wasStopped = true;
            m_output.push_back(record);
        }
    }
    m_records.clear();
    m_due.clear();
}

bool SoundEndRegistry::PopFinished(SoundEndRecord* record) {
    QxALLockGuard hold(m_lock);
    if (m_output.empty()) return false;
    *record = m_output.front();
    m_output.pop_front();
    return true;
}
