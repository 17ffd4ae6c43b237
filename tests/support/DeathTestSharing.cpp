/*
 * Decides by process who creates a temporary directory and who borrows it, with an environment
 * variable as the carrier. A null m_own marks the borrower, and the destructor then changes
 * nothing.
 */
#include "support/DeathTestSharing.h"

#include <cstdlib>

#include <gtest/gtest.h>

bool InDeathTestChild() {
    // Set only on the command line of a death test's child.
    return !GTEST_FLAG_GET(internal_run_death_test).empty();
}

SharedTempDir::SharedTempDir(const char* variable) : m_variable(variable) {
    const char* noted = std::getenv(variable);
    if (InDeathTestChild() && noted != nullptr && noted[0] != '\0') {
        m_path = noted;
        return;
    }
    // Stays unset when the variable did not exist, so the destructor removes it instead of leaving
    // an empty value.
    if (noted != nullptr) m_saved = noted;
    m_own = std::make_unique<TempDir>();
    m_path = m_own->Path();
    setenv(variable, m_path.c_str(), 1);
}

SharedTempDir::~SharedTempDir() {
    if (m_own == nullptr) return;
    if (m_saved) {
        setenv(m_variable.c_str(), m_saved->c_str(), 1);
    } else {
        unsetenv(m_variable.c_str());
    }
}
