// Reading and putting back environment variables around a test's changes to them.
#pragma once

#include <optional>
#include <string>

// The variable's value; nullopt when it is unset.
std::optional<std::string> GetEnv(const char* name);
// Sets the variable to value, or unsets it when value is nullopt (what GetEnv gave before).
void RestoreEnv(const char* name, const std::optional<std::string>& value);
