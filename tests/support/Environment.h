// Reading and putting back environment variables around a test's changes to them.
#pragma once

#include <optional>
#include <string>

// The variable's value; nullopt when it is unset.
std::optional<std::string> GetEnv(const char* name);
// Sets the variable to value, or unsets it when value is nullopt (what GetEnv gave before).
void RestoreEnv(const char* name, const std::optional<std::string>& value);

// Sets a variable for one test (nullopt unsets it) and puts back what it was when it goes.
class ScopedVariable {
public:
    ScopedVariable(const char* name, std::optional<std::string> value) : m_name(name), m_saved(GetEnv(name)) {
        RestoreEnv(name, value);
    }
    ~ScopedVariable() { RestoreEnv(m_name, m_saved); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* m_name;
    std::optional<std::string> m_saved;
};
