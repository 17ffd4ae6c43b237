// Observing script errors raised through QxError in tests.
//
// CaptureScriptError runs code and returns the message of the error it raised (nothing when none).
// ScopedSuppressErrors runs code with errors suppressed, the way a builtin runs when QxError returns:
// then only g_ErrorRaised tells that an error was raised, and the code goes on with its defaults.
#pragma once

#include <functional>
#include <optional>
#include <string>

std::optional<std::string> CaptureScriptError(const std::function<void()>& code);

class ScopedSuppressErrors {
public:
    ScopedSuppressErrors();
    ~ScopedSuppressErrors();
    ScopedSuppressErrors(const ScopedSuppressErrors&) = delete;
    ScopedSuppressErrors& operator=(const ScopedSuppressErrors&) = delete;

    // True when an error was raised since construction.
    bool Raised() const;

private:
    bool m_savedSuppressed;
    bool m_savedRaised;
};
