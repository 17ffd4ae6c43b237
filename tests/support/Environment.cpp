/*
 * Keeps unset and empty apart when saving and restoring variables: nullopt unsets, while an empty
 * string sets an empty value.
 */
#include "support/Environment.h"

#include <cstdlib>

std::optional<std::string> GetEnv(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr ? std::optional<std::string>(v) : std::nullopt;
}

void RestoreEnv(const char* name, const std::optional<std::string>& value) {
    if (value) {
        setenv(name, value->c_str(), 1);
    } else {
        unsetenv(name);
    }
}
