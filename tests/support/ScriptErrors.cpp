#include "support/ScriptErrors.h"

#include "Files/Code/Error.h"
#include "support/doubles/ErrorRaiserDouble.h"

std::optional<std::string> CaptureScriptError(const std::function<void()>& code) {
    try {
        code();
    } catch (const TestScriptError& e) {
        return e.message;
    }
    return std::nullopt;
}

ScopedSuppressErrors::ScopedSuppressErrors()
    : m_savedSuppressed(g_ErrorsSuppressed), m_savedRaised(g_ErrorRaised) {
    g_ErrorsSuppressed = true;
    g_ErrorRaised = false;
}

ScopedSuppressErrors::~ScopedSuppressErrors() {
    g_ErrorsSuppressed = m_savedSuppressed;
    g_ErrorRaised = m_savedRaised;
}

bool ScopedSuppressErrors::Raised() const {
    return g_ErrorRaised;
}
