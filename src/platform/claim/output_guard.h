#pragma once

// What no output may be. The services tell the guard the game's data file by name and the
// files they have open for reading by identity; the claim of a wav: or log: file asks it
// about the file it holds, never about a name read again.

#include <string>
#include <vector>

#include "platform/files/file_system.h"
#include "platform/status.h"

class OutputGuard {
public:
    // The data file's DOS name (eight characters and three at most), which matches in any
    // letter case and in any folder, and the files being read now.
    void protect(const std::string& data_file_name, std::vector<FileIdentity> reading);

    // Before anything is opened: refused when the last component of path is the data file's
    // name, in any letter case: a copy of the game's data in another folder is game data too.
    Status checkName(const std::string& path) const;

    // The file open as fd, reached as path: refused when it bears the data file's name
    // where it lies after every symbolic link, is the file any spelling of that name names in
    // the current folder, is a file being read, is what standard input reads (of any kind),
    // is a pipe this program opened for itself and reads, or (when this run did not create
    // it) is a regular file that begins as a WAD does or cannot be read to tell.
    Status checkHeld(int fd, const std::string& path, bool created) const;

private:
    bool namesDataFile(const std::string& path) const;
    bool isDataFileHere(const FileIdentity& held) const;
    bool reachesDataFileName(int fd, const FileIdentity& held, const std::string& path) const;
    Status refusedAsDataFile() const;

    std::string dataFileName_;
    std::vector<FileIdentity> reading_;
};
