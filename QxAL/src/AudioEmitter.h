// The library's emitter record, as far as routing needs it: the bus its voices feed. The record's
// position, falloff and voices come with the emitters themselves.
#pragma once

class AudioBus;

struct AudioEmitter {
    // Stores the bus; the mixer keeps the buses' emitter lists, so only it calls this.
    void SetBus(AudioBus* bus) { m_bus = bus; }
    AudioBus* GetBus() const { return m_bus; }

private:
    AudioBus* m_bus = nullptr;
};
