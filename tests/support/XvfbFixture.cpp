/*
 * Finds the Xvfb program, runs it as a child process and reads from a pipe the display number it
 * chose. The server object then points DISPLAY at that child, so an XvfbGLContext, which opens
 * whatever DISPLAY names, must be made while the server runs and destroyed before it stops. The
 * fixture holds one server in a static pointer from suite set-up to suite tear-down, and each
 * test's set-up only checks it. Failures are kept as text in m_problem rather than thrown, so
 * constructors always finish and callers must ask Running() or Current().
 */
#include "support/XvfbFixture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <GL/glx.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "support/DisplayRequirement.h"
#include "support/Environment.h"

extern char** environ;

namespace {

// The Xvfb program on PATH; "" when there is none (so a PATH without it makes the display
// unavailable, as on a machine without the package).
std::string FindXvfb() {
    // Empty entries are passed over, so "/usr/bin::/bin" tries /usr/bin/Xvfb and then /bin/Xvfb,
    // never the current directory. With an unset PATH the loop runs once on an empty entry and
    // finds nothing.
    const char* path = std::getenv("PATH");
    const std::string dirs = path != nullptr ? path : "";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        if (!dir.empty()) {
            std::string candidate = dir + "/Xvfb";
            if (access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        start = end + 1;
    }
    return "";
}

// How long the server may take to report its display.
constexpr int kStartTimeoutMs = 20000;

} // namespace

XvfbServer::XvfbServer(const std::string& screen) {
    Start(screen);
}

XvfbServer::~XvfbServer() {
    Stop();
}

void XvfbServer::Start(const std::string& screen) {
    std::string program = FindXvfb();
    if (program.empty()) {
        m_problem = "Xvfb is not installed (Debian package xvfb) or not on PATH";
        return;
    }
    int fds[2];
    // Close-on-exec keeps both pipe ends out of the server; only the copy made by dup2 below,
    // which does not carry the flag, survives the exec.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        m_problem = std::string("pipe failed: ") + std::strerror(errno);
        return;
    }
    // The server writes its display number to this descriptor once it accepts connections.
    int childFd = fds[1] == 3 ? 4 : 3;
    // The target must differ from fds[1], because a dup2 onto the same number may leave
    // close-on-exec set. With the pipe at 3 and 4 the child gets 3, which replaces only its own
    // copy of the read end.
    std::string childFdText = std::to_string(childFd);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], childFd);
    // -noreset keeps the server from resetting itself when its last client disconnects, which
    // happens whenever a test closes its only connection.
    const char* args[] = {"Xvfb",      "-displayfd", childFdText.c_str(), "-screen", "0", screen.c_str(),
                          "-nolisten", "tcp",        "-noreset",          nullptr};
    pid_t pid;
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, const_cast<char* const*>(args), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write end, otherwise a server that dies early would never produce
    // end of file and the read loop would wait for the timeout.
    close(fds[1]);
    // posix_spawn returns the error number itself, so rc and not errno goes to strerror.
    if (rc != 0) {
        close(fds[0]);
        m_problem = "could not start " + program + ": " + std::strerror(rc);
        return;
    }
    m_pid = pid;

    std::string reported;
    bool complete = false;
    // The number and its newline may come in separate reads, so text is gathered until the newline
    // is there. A timeout, an error or end of file leaves complete false.
    while (!complete) {
        pollfd p{fds[0], POLLIN, 0};
        int ready = poll(&p, 1, kStartTimeoutMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        char buf[32];
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        reported.append(buf, size_t(n));
        complete = reported.find('\n') != std::string::npos;
    }
    close(fds[0]);
    if (!complete) {
        m_problem = "Xvfb did not report a display";
        // m_display is still empty here, so Stop() ends the child but leaves the environment
        // alone, which has not been changed yet.
        Stop();
        return;
    }
    // A report of "99" and a newline becomes ":99".
    m_display = ":" + reported.substr(0, reported.find('\n'));
    // Both values must be saved before the setenv calls, since Stop() puts them back.
    m_savedDisplay = GetEnv("DISPLAY");
    m_savedSoftware = GetEnv("LIBGL_ALWAYS_SOFTWARE");
    setenv("DISPLAY", m_display.c_str(), 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
}

void XvfbServer::Stop() {
    if (m_pid <= 0) return;
    // A SIGTERM that lands just before the server goes back to its poll is only seen when the poll
    // times out (minutes later): ask again every 100 ms, and kill it after 5 s.
    int status;
    for (int attempt = 0;; ++attempt) {
        kill(m_pid, attempt < 50 ? SIGTERM : SIGKILL);
        pid_t done = 0;
        for (int wait = 0; wait < 10 && done == 0; ++wait) {
            // WNOHANG gives 0 while the child lives. Ten waits of 10 ms make up one attempt, so
            // attempts 0 to 49 send SIGTERM and later ones SIGKILL. An error other than EINTR also
            // ends the loop.
            done = waitpid(m_pid, &status, WNOHANG);
            if (done < 0 && errno == EINTR) done = 0;
            if (done == 0) usleep(10000);
        }
        if (done != 0) break;
    }
    // Makes Running() false and a second Stop() a no-op, so a reused process id is never
    // signalled.
    m_pid = -1;
    if (!m_display.empty()) {
        RestoreEnv("DISPLAY", m_savedDisplay);
        RestoreEnv("LIBGL_ALWAYS_SOFTWARE", m_savedSoftware);
        m_display.clear();
    }
}

XvfbServer* XvfbFixture::s_server = nullptr;

void XvfbFixture::SetUpTestSuite() {
    if (s_server == nullptr) s_server = new XvfbServer();
}

void XvfbFixture::TearDownTestSuite() {
    delete s_server;
    // Clearing the pointer lets the next suite that uses this fixture start a server of its own.
    s_server = nullptr;
}

void XvfbFixture::SetUp() {
    DisplayAvailable(s_server != nullptr && s_server->Running(),
                     s_server != nullptr ? s_server->Problem() : std::string("no X server"));
}

// A skip or fatal failure inside the base SetUp only returns from that function, so a derived
// SetUp would carry on without this check.
bool XvfbFixture::Ready() const {
    return !IsSkipped() && !HasFatalFailure();
}

XvfbGLContext::XvfbGLContext() {
    Display* dpy = XOpenDisplay(nullptr);
    if (dpy == nullptr) {
        m_problem = "cannot open the X display";
        return;
    }
    m_display = dpy;
    // GLX_RGBA is a flag without a value, the sizes are minimums, and None ends the list.
    int attributes[] = {GLX_RGBA, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8, None};
    XVisualInfo* visual = glXChooseVisual(dpy, DefaultScreen(dpy), attributes);
    if (visual == nullptr) {
        m_problem = "no GLX visual with 8-bit RGB on the display";
        return;
    }
    Window root = RootWindow(dpy, visual->screen);
    // The chosen visual may differ from the root window's, and such a window cannot inherit its
    // parent's colormap.
    m_colormap = XCreateColormap(dpy, root, visual->visual, AllocNone);
    XSetWindowAttributes wa{};
    wa.colormap = m_colormap;
    m_window = XCreateWindow(dpy, root, 0, 0, 64, 64, 0, visual->depth, InputOutput, visual->visual,
                             CWColormap, &wa);
    GLXContext context = glXCreateContext(dpy, visual, nullptr, True);
    // Freed before the check so that both outcomes release it; nothing below needs the visual.
    XFree(visual);
    if (context == nullptr) {
        m_problem = "glXCreateContext failed";
        return;
    }
    m_context = context;
    if (!glXMakeCurrent(dpy, m_window, context)) {
        m_problem = "glXMakeCurrent failed";
        return;
    }
    m_current = true;
}

// Also cleans up after a constructor that returned early: each step tests its own field. The
// context is released before it is destroyed, and the connection closes last because the other
// calls use it.
XvfbGLContext::~XvfbGLContext() {
    Display* dpy = static_cast<Display*>(m_display);
    if (dpy == nullptr) return;
    if (m_current) glXMakeCurrent(dpy, None, nullptr);
    if (m_context != nullptr) glXDestroyContext(dpy, static_cast<GLXContext>(m_context));
    if (m_window != 0) XDestroyWindow(dpy, m_window);
    if (m_colormap != 0) XFreeColormap(dpy, m_colormap);
    XCloseDisplay(dpy);
}
