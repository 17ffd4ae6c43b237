#include "support/RunnerProcessFixture.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/DisplayRequirement.h"

std::string RealPath(const std::string& path) {
    char* r = realpath(path.c_str(), nullptr);
    std::string out = r != nullptr ? r : "";
    std::free(r);
    return out;
}

void RunnerProcessFixture::SetUp() {
    if (!DisplayAvailable(s_session->Running(), s_session->Problem())) return;
    m_build = TestBuildDirectory();
    m_runner = m_build + "/runner";
    ASSERT_EQ(access(m_runner.c_str(), X_OK), 0) << m_runner;
    m_root = RealPath(m_dir.Path());
    m_home = m_root + "/home";
    ASSERT_EQ(mkdir(m_home.c_str(), 0755), 0) << m_home;
}

ChildOptions RunnerProcessFixture::RunnerOptions(const std::vector<std::string>& argv, const std::string& cwd,
                                                 double timeoutSeconds, const std::string& display) const {
    ChildOptions options;
    options.argv = argv;
    options.cwd = cwd;
    options.env = RunnerEnvironment(m_home, display.empty() ? s_session->Display() : display);
    options.timeoutSeconds = timeoutSeconds;
    return options;
}
