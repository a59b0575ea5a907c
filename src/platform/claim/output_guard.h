#pragma once

// What no output may be. The program tells the guard what its game data is (the data file's
// name, the bytes a file of it begins with) and the files it has open for reading, by
// identity; a claim asks it about the file it holds, through the file system's operations,
// never about a name read again.

#include <string>
#include <vector>

#include "platform/files/file_system.h"
#include "platform/status.h"

// What the program counts as game data, handed down by the program itself.
struct GameData {
    // The data file's DOS name (eight characters and three at most), which matches in any
    // letter case and in any folder.
    std::string fileName;
    // What a file of game data begins with: a copy cut short is game data still.
    std::vector<std::string> firstBytes;
    // Such a file in words, for the refusal: "a WAD file".
    std::string kind;
};

class OutputGuard {
public:
    // What game data is; until told, the guard refuses no name and no file's first bytes.
    void protectGameData(GameData game_data);
    // The files being read now.
    void protectReading(std::vector<FileIdentity> reading);

    // Before anything is opened: refused when the last component of path is the data file's
    // name, in any letter case: a copy of the game's data in another folder is game data too.
    Status checkName(const std::string& path) const;

    // How the file held was reached: by a path that may pass through symbolic links, or by a
    // name in this folder opened without following one, so that it lies at that name.
    enum class Reached { perhapsThroughLinks, directly };

    // The file open as handle in files, reached as path: refused when it bears the data
    // file's name where it lies after every symbolic link, is the file any spelling of that
    // name names in the current folder, is a file being read, is what standard input reads
    // (of any kind), is a pipe this program opened for itself and reads, or is a regular file
    // that begins as game data does or cannot be read to tell. A file this run has just made
    // is none of them, and passes unasked. The descriptor checks (the name the kernel gives it, the
    // program's own pipes) ask the process about handle as a descriptor, and find nothing for one
    // it does not have.
    Status checkHeld(FileSystem& files, int handle, const std::string& path, bool made,
                     Reached reached = Reached::perhapsThroughLinks) const;

private:
    bool namesDataFile(const std::string& path) const;
    bool isDataFileHere(const FileIdentity& held) const;
    bool reachesDataFileName(int fd, const FileIdentity& held, const std::string& path) const;
    Status checkNotGameData(FileSystem& files, int handle) const;
    Status refusedAsDataFile() const;

    GameData gameData_;
    std::vector<FileIdentity> reading_;
};
