// A session backend that a test scripts: it hands the listener the events queued for the next polls,
// takes every local input, reads all-zero inputs, agrees or refuses to synchronise on a frame as told,
// and counts its polls. Swapped into a running game's session in place of the backend the game made.
#pragma once

#include <cstring>
#include <deque>
#include <memory>

#include "multiplayer/Rollback_Frame.h"
#include "multiplayer/Rollback_Glue.h"
#include "multiplayer/lib/backend.h"
#include "multiplayer/lib/rollback_session.h"

namespace rollback_scripted {

struct Script {
    std::deque<rollback::SessionEvent> events; // one is delivered at each poll
    int32_t syncOnFrameResult = 0;             // what SyncOnFrame answers
    int32_t confirmedFrame = -1;               // what GetConfirmedFrame answers
    int32_t polls = 0;
};

class ScriptedBackend : public rollback::Backend {
public:
    explicit ScriptedBackend(Script* script) : m_script(script) {}
    int32_t Poll() override {
        ++m_script->polls;
        if (m_script->events.empty()) return rollback::kOk;
        const rollback::SessionEvent event = m_script->events.front();
        m_script->events.pop_front();
        Rollback_Listener()->OnEvent(event);
        return rollback::kOk;
    }
    int32_t AddPlayer(const rollback::PlayerInfo&, int32_t* handle) override {
        *handle = 0;
        return rollback::kOk;
    }
    int32_t AddLocalInput(int32_t, const void*, int32_t) override { return rollback::kOk; }
    int32_t ReadInputs(void* buffer, int32_t size, int32_t* disconnectFlags) override {
        if (size > 0) memset(buffer, 0, size_t(size));
        *disconnectFlags = 0;
        return rollback::kOk;
    }
    int32_t AdvanceFrame() override { return rollback::kOk; }
    int32_t SyncOnFrame(bool) override { return m_script->syncOnFrameResult; }
    int32_t GetConfirmedFrame() override { return m_script->confirmedFrame; }

private:
    Script* m_script;
};

// The running game's session carries on with the scripted backend.
inline void UseScriptedBackend(Script* script) {
    g_RollbackGlue.session->Start([script] { return std::make_unique<ScriptedBackend>(script); });
}

} // namespace rollback_scripted
