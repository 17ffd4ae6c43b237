// What a test shares with the children of its death tests under the "threadsafe" style.
//
// That style runs each death test's statement in a new run of the test program (fork and exec),
// which repeats the test from its start up to the death test: a child that must not inherit the
// parent's live state (an X connection, GL driver threads) starts clean, but everything the test
// made before the death test is made again. A temporary directory made again would be a different
// one, so the parent notes its directory in an environment variable (which the child inherits) and
// the child works in the same one.
//
//   class MyTest : public ::testing::Test {
//       void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
//       SharedTempDir m_dir{"QX_MY_TEST_DIR"};
//   };
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "support/TempDir.h"

// True in the child process of a "threadsafe" death test.
bool InDeathTestChild();

// A fresh temporary directory in the test process; the same directory in its death tests' children.
class SharedTempDir {
public:
    // variable: the environment variable that carries the path to the children (one per live
    // object). Outside a death test's child a new directory is made and noted there; in a child
    // the noted directory is used when there is one.
    explicit SharedTempDir(const char* variable);
    // The maker removes the directory and puts the variable back as it was; a child leaves both.
    ~SharedTempDir();
    SharedTempDir(const SharedTempDir&) = delete;
    SharedTempDir& operator=(const SharedTempDir&) = delete;

    const std::string& Path() const { return m_path; }
    // Path() + "/" + name.
    std::string File(const std::string& name) const { return m_path + "/" + name; }
    // True when the directory was made by the parent process.
    bool Inherited() const { return m_own == nullptr; }

private:
    std::string m_variable;
    std::unique_ptr<TempDir> m_own; // null when inherited
    std::string m_path;
    std::optional<std::string> m_saved;
};
