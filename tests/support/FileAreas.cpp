/*
 * Gives a test a temporary bundle directory and the save directory of a project named "Demo", with
 * helpers to write and read files in each. The constructor sets the project name and forgets
 * earlier paths before asking for the save directory.
 */
#include "support/FileAreas.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "Files/IO/LoadSave.h"
#include "Files/Runner/ProjectName.h"
#include "Platform/PlatformPaths.h"
#include "support/CaptureStdout.h"

namespace {

void MakeParents(const std::string& path) {
    // Starts at 1 to skip the root slash: "/tmp/a/b.txt" makes "/tmp" and then "/tmp/a". The file
    // name is left out, and a directory that already exists is no obstacle.
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
        mkdir(path.substr(0, at).c_str(), 0700);
}

void Put(const std::string& path, const std::string& contents) {
    MakeParents(path);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
}

std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Lets a test tell an absent file from an empty one, which reads as "".
    if (!in.good()) return "<missing>";
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

FileAreas::FileAreas() {
    g_SandboxDisabled = false;
    Game_SetProjectName("Demo");
    Platform_ForgetPaths();
    m_bundle = m_bundleDir.Path() + "/";
    Platform_SetGameDirectory(m_bundle.c_str());
    CaptureStdout quiet; // the first reads print the executable and the save prefix
    m_save = Platform_GetSaveDirectory();
    // The result is not needed; reading it here keeps its first-read message inside the capture.
    Platform_GetProgramDirectory();
}

FileAreas::~FileAreas() {
    g_SandboxDisabled = false;
    Platform_SetGameDirectory(nullptr);
    Game_SetProjectName(nullptr);
    // Done last, so no path worked out for this project is kept for the next test.
    Platform_ForgetPaths();
}

void FileAreas::PutSave(const std::string& name, const std::string& contents) const {
    Put(m_save + name, contents);
}

void FileAreas::PutBundle(const std::string& name, const std::string& contents) const {
    Put(m_bundle + name, contents);
}

std::string FileAreas::ReadSave(const std::string& name) const {
    return Read(m_save + name);
}

std::string FileAreas::ReadBundle(const std::string& name) const {
    return Read(m_bundle + name);
}
