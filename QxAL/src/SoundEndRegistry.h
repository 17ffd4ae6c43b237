// The playback-ended registry: pairs every started sound with exactly one end report. Each play is
// recorded per source; the ids of sources that ended are collected (from the mixer's finished list or
// from the game's own stops); once per tick the matching records move to an output queue that the
// library's interface drains into the game's "audio playback ended" events.
//
// Threads: AddFinishedSources runs on the output device's thread with the context locked; the other
// calls run on the game thread. Every call takes the registry's host mutex, which comes after the
// context lock in the library's lock order.
#pragma once

#include <deque>
#include <map>
#include <vector>

#include "QxAL/src/QxALInternal.h"
#include "QxAL/src/QxAL_Audio.h"

class SoundEndRegistry {
public:
    // sourceTable maps a voice's source index to its source id (the library's source table); it must
    // outlive the registry and is read under the registry's lock.
    explicit SoundEndRegistry(const std::vector<int>* sourceTable);
    ~SoundEndRegistry();
    SoundEndRegistry(const SoundEndRegistry&) = delete;
    SoundEndRegistry& operator=(const SoundEndRegistry&) = delete;

    // A successful play: appends {soundId, assetId, not stopped} to the source's queue. An index
    // outside the source table is ignored.
    void AddPlayRecord(int sourceIndex, int soundId, int assetId);
    // Just before the game stops a sound itself: unless every record of the source is already due, its
    // newest record is marked stopped and the source's id becomes due. An index outside the table is
    // ignored.
    void MarkStopped(int sourceIndex);
    // The sources the mixer saw stop, in order: each id becomes due once more unless every record of
    // that source already is (an id never recorded has none). Empties the list.
    void AddFinishedSources(std::vector<int>* sourceIds);
    // For each due id, oldest first, the oldest record of that source moves to the output queue.
    void PublishFinished();
    // Ends every outstanding play: by ascending source id, every queued record moves to the output
    // queue marked stopped; then nothing is recorded or due.
    void FlushAll();
    // The oldest published record; false when the output queue is empty.
    bool PopFinished(SoundEndRecord* record);

private:
    // The count test: one more report for the source only while it has a record that is not yet due.
    bool HasUndueRecord(int sourceId) const;

    const std::vector<int>* m_sourceTable;
    std::map<int, std::deque<SoundEndRecord>> m_records; // by source id, oldest first
    std::deque<int> m_due;                               // source ids whose oldest record is due
    std::deque<SoundEndRecord> m_output;
    QxALMutex m_lock = nullptr;
};
