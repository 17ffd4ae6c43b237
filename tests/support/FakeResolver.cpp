/*
 * Answers name lookups from a map of the test's own, and logs each name before resolving it. The
 * map and log are shared by the whole process because the resolver table holds plain functions. A
 * new ScopedFakeResolver therefore replaces the names of an earlier one.
 */
#include "support/FakeResolver.h"

#include <netdb.h>

namespace {

std::map<std::string, std::string> s_names;
std::vector<std::string> s_asked;

// The mapped or given address, looked up as a number only: the system makes no query for it.
int FakeGetAddrInfo(const char* node, const char* service, const addrinfo* hints, addrinfo** answers) {
    const std::string name = node != nullptr ? node : "";
    s_asked.push_back(name);
    const auto mapped = s_names.find(name);
    const std::string numeric = mapped != s_names.end() ? mapped->second : name;
    addrinfo numericHints{};
    if (hints != nullptr) numericHints = *hints;
    numericHints.ai_flags |= AI_NUMERICHOST;
    return ::getaddrinfo(numeric.c_str(), service, &numericHints, answers);
}

constexpr ResolverCalls kFakeResolverCalls = {&FakeGetAddrInfo, &::freeaddrinfo};

} // namespace

ScopedFakeResolver::ScopedFakeResolver(std::initializer_list<std::pair<const std::string, std::string>> names)
    : m_saved(g_ResolverCalls) {
    s_names = names;
    s_asked.clear();
    g_ResolverCalls = kFakeResolverCalls;
}

ScopedFakeResolver::~ScopedFakeResolver() {
    s_names.clear();
    g_ResolverCalls = m_saved;
}

const std::vector<std::string>& ScopedFakeResolver::Asked() const {
    return s_asked;
}

void FakeResolver_InstallNumericOnly() {
    // Unlike the scoped form, this saves no earlier table, so the change lasts until something
    // else replaces it.
    s_names.clear();
    g_ResolverCalls = kFakeResolverCalls;
}
