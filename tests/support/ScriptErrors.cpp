/*
 * Makes script errors visible to a test, either as the thrown value's message or, while errors are
 * suppressed, as a flag kept in a global.
 */
#include "support/ScriptErrors.h"

#include "Files/Code/Exception.h"
#include "Files/Value/Error.h"
#include "Files/Value/QxObjectBase.h"

std::optional<std::string> CaptureScriptError(const std::function<void()>& code) {
    try {
        code();
    } catch (const QxMVLException& e) {
        const RValue* v = &e.m_value;
        // A thrown value without a readable message gives an empty string, so that nullopt still
        // means nothing was thrown.
        if ((v->kind & KIND_MASK) != VALUE_OBJECT || v->pObj == nullptr) return std::string();
        const RValue* message = v->pObj->FindVariable("message");
        const char* text = message != nullptr && (message->kind & KIND_MASK) == VALUE_STRING
                               ? RValue_StringText(message)
                               : nullptr;
        return std::string(text != nullptr ? text : "");
    }
    return std::nullopt;
}

ScopedSuppressErrors::ScopedSuppressErrors()
    : m_savedSuppressed(g_ErrorsSuppressed), m_savedRaised(g_ErrorRaised) {
    // The initialisers have saved both globals by now, so scopes can nest.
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
