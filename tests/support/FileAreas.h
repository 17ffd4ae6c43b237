// A save area and a bundle of their own for a test: HOME is a fresh temporary directory (so the save
// area is $HOME/.config/Demo//), the game is named "Demo" and the bundle is another fresh directory.
// Everything comes back as it was when the object goes, and the sandbox is on throughout.
#pragma once

#include <string>

#include "support/TempDir.h"
#include "support/TempHome.h"

class FileAreas {
public:
    FileAreas();
    ~FileAreas();
    FileAreas(const FileAreas&) = delete;
    FileAreas& operator=(const FileAreas&) = delete;

    // The save-area and bundle directories, each ending in "/".
    const std::string& Save() const { return m_save; }
    const std::string& Bundle() const { return m_bundle; }
    // Writes a file (its folders made) below the save area or the bundle; name is the real, relative
    // path there.
    void PutSave(const std::string& name, const std::string& contents) const;
    void PutBundle(const std::string& name, const std::string& contents) const;
    // The whole file below the save area or the bundle; "<missing>" when it cannot be read.
    std::string ReadSave(const std::string& name) const;
    std::string ReadBundle(const std::string& name) const;

private:
    TempHome m_home;
    TempDir m_bundleDir;
    std::string m_save;
    std::string m_bundle;
};
