// Name resolution the tests control, through the networking layer's resolver table: a name the test
// maps answers with the numeric address it gives, a numeric address answers as itself, and any other
// name fails with EAI_NONAME. Nothing reaches the machine's resolver. Every name asked is recorded.
#pragma once

#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Files/Networking/Sockets/qxSocketM.h"

class ScopedFakeResolver {
public:
    // names: name to numeric address ("127.0.0.1", "::1", ...).
    explicit ScopedFakeResolver(std::initializer_list<std::pair<const std::string, std::string>> names = {});
    // Puts back the table that was there before.
    ~ScopedFakeResolver();
    ScopedFakeResolver(const ScopedFakeResolver&) = delete;
    ScopedFakeResolver& operator=(const ScopedFakeResolver&) = delete;

    // The names asked for, in order.
    const std::vector<std::string>& Asked() const;

private:
    ResolverCalls m_saved;
};

// Installs a resolver that answers numeric addresses only (the test main does, so that no test's name
// reaches the machine's resolver unless a test maps it).
void FakeResolver_InstallNumericOnly();
