// Operating-system queries, opening a URL, and the values the window code keeps.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "Files/Base/Console.h"
#include "Files/Value/Code_String.h"
#include "Linux/PlatformServices_Internal.h"
#include "Platform/PlatformServices.h"

extern char** environ;

namespace {

const PlatformServicePaths kDefaultPaths = {
    "/usr/bin/xdg-open",
    "/usr/bin/lsb_release",
    {"/etc/os-release", "/usr/lib/os-release"},
    {"/etc/machine-id", "/var/lib/dbus/machine-id"},
    "/tmp",
};
PlatformServicePaths s_paths = kDefaultPaths;

constexpr size_t kLineBufferSize = 256;
constexpr size_t kMachineIdMax = 256;

char s_language[3] = "en";
float s_dpiX = 0.0f;
float s_dpiY = 0.0f;
int32_t s_clientWidth = 0;
int32_t s_clientHeight = 0;

pid_t WaitForChild(pid_t pid, int* status) {
    pid_t r;
    do {
        r = waitpid(pid, status, 0);
    } while (r < 0 && errno == EINTR);
    return r;
}

// The number in a line of "lsb_release -r": the characters above '9' in front of it (its label
// and colon) are skipped, atof takes the rest.
double ParseReleaseLine(const char* line) {
    while (static_cast<unsigned char>(*line) > '9') ++line;
    return std::atof(line);
}

// Runs lsb_release -r without a shell and converts the last line it printed. False when it could
// not be run, failed or printed nothing.
bool ReadLsbRelease(double* version) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    char arg0[] = "lsb_release";
    char arg1[] = "-r";
    char* argv[] = {arg0, arg1, nullptr};
    pid_t pid;
    int rc = posix_spawn(&pid, s_paths.lsbRelease, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return false;
    }

    char last[kLineBufferSize] = "";
    bool gotLine = false;
    if (FILE* out = fdopen(fds[0], "r")) {
        char line[kLineBufferSize];
        while (std::fgets(line, sizeof line, out) != nullptr) {
            std::memcpy(last, line, sizeof line);
            gotLine = true;
        }
        std::fclose(out);
    } else {
        close(fds[0]);
    }
    int status = 0;
    if (WaitForChild(pid, &status) < 0) return false;
    if (!gotLine || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
    *version = ParseReleaseLine(last);
    return true;
}

// VERSION_ID of the first os-release file that opens.
bool ReadOsRelease(double* version) {
    for (const char* path : s_paths.osRelease) {
        FILE* f = std::fopen(path, "re");
        if (f == nullptr) continue;
        char line[kLineBufferSize];
        bool found = false;
        while (!found && std::fgets(line, sizeof line, f) != nullptr) {
            if (std::strncmp(line, "VERSION_ID=", 11) != 0) continue;
            const char* value = line + 11;
            if (*value == '"' || *value == '\'') ++value;
            *version = std::atof(value);
            found = true;
        }
        std::fclose(f);
        return found;
    }
    return false;
}

bool HasScheme(const char* url, const char* scheme) {
    return strncasecmp(url, scheme, std::strlen(scheme)) == 0;
}

// Only web and mail addresses reach the opener: no local files, no other handlers, nothing that
// the opener could take as an option.
bool IsOpenableUrl(const char* url) {
    if (url == nullptr) return false;
    size_t schemeLength;
    if (HasScheme(url, "http://")) {
        schemeLength = 7;
    } else if (HasScheme(url, "https://")) {
        schemeLength = 8;
    } else if (HasScheme(url, "mailto:")) {
        schemeLength = 7;
    } else {
        return false;
    }
    if (url[schemeLength] == '\0') return false;
    for (const char* p = url; *p != '\0'; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7F) return false;
    }
    return true;
}

// Starts the opener with the one argument and does not wait for it. 0 when it was started.
int32_t StartOpener(const char* argument) {
    // Everything the children need is prepared here: between fork and exec only async-signal-safe
    // calls are made.
    const char* program = s_paths.xdgOpen;
    char arg0[] = "xdg-open";
    char* argv[] = {arg0, const_cast<char*>(argument), nullptr};

    pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        // The intermediate child starts the opener and leaves at once; the opener is re-parented
        // and reaped by the system, so no zombie is left behind. _exit keeps the runner's exit
        // handlers from running in these copies of the process.
        pid_t opener = fork();
        if (opener == 0) {
            execv(program, argv);
            _exit(127);
        }
        _exit(opener < 0 ? 127 : 0);
    }
    int status = 0;
    if (WaitForChild(child, &status) < 0) return -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1;
}

bool IsUnreservedOrSlash(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~' || c == '/';
}

} // namespace

const PlatformServicePaths& PlatformServices_Paths() {
    return s_paths;
}

void Platform_SetServicePaths(const PlatformServicePaths* paths) {
    s_paths = kDefaultPaths;
    if (paths == nullptr) return;
    if (paths->xdgOpen != nullptr) s_paths.xdgOpen = paths->xdgOpen;
    if (paths->lsbRelease != nullptr) s_paths.lsbRelease = paths->lsbRelease;
    for (int i = 0; i < 2; ++i) {
        if (paths->osRelease[i] != nullptr) s_paths.osRelease[i] = paths->osRelease[i];
        if (paths->machineId[i] != nullptr) s_paths.machineId[i] = paths->machineId[i];
    }
    if (paths->tempRoot != nullptr) s_paths.tempRoot = paths->tempRoot;
}

double Platform_GetOSVersion() {
    double version;
    if (ReadLsbRelease(&version)) return version;
    if (ReadOsRelease(&version)) return version;
    return -1.0;
}

bool OS_ReadMachineId(char** out) {
    for (const char* path : s_paths.machineId) {
        int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        char text[kMachineIdMax + 1];
        size_t length = 0;
        while (length < kMachineIdMax) {
            ssize_t n = read(fd, text + length, kMachineIdMax - length);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            length += size_t(n);
        }
        close(fd);
        text[length] = '\0';
        *out = QxStrDup(text);
        return true;
    }
    return false;
}

void OS_GetMachineId(char** out) {
    if (!OS_ReadMachineId(out)) *out = QxStrDup("NOT YET SUPPORTED");
}

int32_t Platform_OpenURL(const char* url) {
    if (!IsOpenableUrl(url)) {
        g_MainConsole->Output("url_open: refusing to open \"%s\" (only http, https and mailto addresses)\n",
                              url != nullptr ? url : "");
        return -1;
    }
    return StartOpener(url);
}

int32_t Platform_OpenLocalFile(const char* absolutePath) {
    if (absolutePath == nullptr || absolutePath[0] != '/') {
        g_MainConsole->Output("url_open: refusing to open the relative path \"%s\"\n",
                              absolutePath != nullptr ? absolutePath : "");
        return -1;
    }
    static const char kHex[] = "0123456789ABCDEF";
    char url[3 * kPlatformPathMax + 8] = "file://";
    size_t n = std::strlen(url);
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(absolutePath); *p != 0; ++p) {
        if (n + 4 > sizeof url) {
            g_MainConsole->Output("url_open: refusing to open an over-long path\n");
            return -1;
        }
        if (IsUnreservedOrSlash(*p)) {
            url[n++] = char(*p);
        } else {
            url[n++] = '%';
            url[n++] = kHex[*p >> 4];
            url[n++] = kHex[*p & 15];
        }
    }
    url[n] = '\0';
    return StartOpener(url);
}

const char* Platform_GetLanguage() {
    const char* locale = std::setlocale(LC_TIME, nullptr);
    if (locale != nullptr) std::strncpy(s_language, locale, 2);
    return s_language;
}

const char* Platform_GetRegion() {
    return "us";
}

float Display_GetDpiX() {
    return s_dpiX;
}

float Display_GetDpiY() {
    return s_dpiY;
}

void Display_SetDpi(float x, float y) {
    s_dpiX = x;
    s_dpiY = y;
}

int32_t Window_GetClientWidth() {
    return s_clientWidth;
}

int32_t Window_GetClientHeight() {
    return s_clientHeight;
}

void Window_SetClientSize(int32_t width, int32_t height) {
    s_clientWidth = width;
    s_clientHeight = height;
}
