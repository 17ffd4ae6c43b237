// A toy game behind the rollback library's session listener, for the library's tests and for the
// small programs made of the library alone. Its whole state is a frame counter and the running sum of
// every input byte it simulated; SaveState copies that into a listener buffer and LoadState copies it
// back. Its AdvanceFrame runs one frame of the session contract: read the inputs, simulate, advance.
//
// The switch `nondeterministic` lets a counter that is not saved join the sum, so a rerun frame ends
// in another state: the fault a sync test exists to find. The toy counts its buffers (liveBuffers
// goes back to 0 when the library has freed everything it was given) and records what the library
// asked of it.
//
// Where the toy reads its inputs and advances is set by binding it: to a session holder (the
// backends' ReadInputs and AdvanceFrame) or to a Sync directly (its frame inputs and AdvanceFrame).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "multiplayer/lib/rollback_session.h"
#include "multiplayer/lib/session_listener.h"
#include "multiplayer/lib/sync.h"

namespace toy {

struct ToyState {
    int32_t frame = 0;
    int32_t sum = 0;
    bool operator==(const ToyState&) const = default;
};

class ToyListener : public rollback::SessionListener {
public:
    // inputBytes: the size of the whole input buffer of a frame (players x input size).
    explicit ToyListener(int32_t inputBytes, bool nondeterministic = false)
        : m_inputBytes(inputBytes), m_nondeterministic(nondeterministic) {}

    // The toy reads and advances through the session holder.
    void Bind(rollback::RollbackSession* session) {
        m_read = [session](uint8_t* buffer, int32_t size, int32_t* flags) {
            return session->ReadInputs(buffer, size, flags);
        };
        m_advance = [session] { session->AdvanceFrame(); };
    }
    // The toy reads the frame inputs of a Sync and advances it.
    void Bind(rollback::Sync* sync) {
        m_read = [sync](uint8_t* buffer, int32_t size, int32_t* flags) {
            *flags = sync->GetFrameInputs(buffer, size);
            return int32_t(rollback::kOk);
        };
        m_advance = [sync] { sync->AdvanceFrame(); };
    }

    // Steps 3 and 4 of a frame: false, with nothing simulated, when the inputs were refused.
    bool RunFrame() {
        std::vector<uint8_t> inputs(static_cast<size_t>(m_inputBytes));
        int32_t flags = 0;
        lastReadResult = m_read(inputs.data(), m_inputBytes, &flags);
        if (lastReadResult != rollback::kOk) return false;
        lastInputs = inputs;
        Simulate(inputs);
        m_advance();
        return true;
    }

    void Simulate(const std::vector<uint8_t>& inputs) {
        state.frame++;
        for (uint8_t b : inputs) state.sum += b;
        if (m_nondeterministic) state.sum += ++m_unsaved;
        simulations++;
    }

    bool SaveState(uint8_t** out, int32_t* size, uint8_t** aux, int32_t* auxSize) override {
        *out = AllocateBuffer(int32_t(sizeof state));
        memcpy(*out, &state, sizeof state);
        *size = int32_t(sizeof state);
        *aux = nullptr;
        *auxSize = 0;
        return true;
    }
    bool LoadState(const uint8_t* bytes, int32_t size, const uint8_t*, int32_t) override {
        if (size != int32_t(sizeof state)) return false;
        memcpy(&state, bytes, sizeof state);
        loadedFrames.push_back(state.frame);
        return true;
    }
    // Compression is a copy: the toy's states are a few bytes.
    bool CompressState(const uint8_t* bytes, int32_t size, uint8_t** out, int32_t* outSize) override {
        *out = AllocateBuffer(size);
        memcpy(*out, bytes, size_t(size));
        *outSize = size;
        return true;
    }
    bool DecompressState(const uint8_t* bytes, int32_t size, uint8_t** out, int32_t* outSize) override {
        return CompressState(bytes, size, out, outSize);
    }
    void LogState(const char* fileName, const uint8_t*, int32_t) override {
        loggedStates.push_back(fileName);
    }
    void CompareStates(const uint8_t*, int32_t, const uint8_t*, int32_t) override {
        comparisons++;
        comparedAfterLogs.push_back(loggedStates.size());
    }
    uint8_t* AllocateBuffer(int32_t size) override {
        liveBuffers++;
        return static_cast<uint8_t*>(malloc(size_t(size > 0 ? size : 1)));
    }
    void FreeBuffer(void* buffer) override {
        if (buffer == nullptr) return;
        liveBuffers--;
        free(buffer);
    }
    bool AdvanceFrame() override {
        reruns++;
        return RunFrame();
    }
    bool OnEvent(const rollback::SessionEvent& event) override {
        events.push_back(event);
        return true;
    }
    bool IsReadyToStart() override { return true; }

    ToyState state;
    int simulations = 0;               // frames simulated, first runs and reruns
    int reruns = 0;                    // frames the library asked to run (AdvanceFrame)
    int liveBuffers = 0;               // buffers handed out and not freed yet
    std::vector<int32_t> loadedFrames; // the frame of every state loaded
    std::vector<std::string> loggedStates;
    int comparisons = 0;
    std::vector<size_t> comparedAfterLogs; // how many states were logged at each comparison
    std::vector<rollback::SessionEvent> events;
    std::vector<uint8_t> lastInputs;
    int32_t lastReadResult = rollback::kOk;

private:
    int32_t m_inputBytes;
    bool m_nondeterministic;
    int32_t m_unsaved = 0;
    std::function<int32_t(uint8_t*, int32_t, int32_t*)> m_read;
    std::function<void()> m_advance;
};

} // namespace toy
