#pragma once

#include <string>

#include "support/file_content.h"

// A fresh folder under the system's temporary folder, removed with all it holds.
class TempFolder {
public:
    // Where it is made: under $TMPDIR (or /tmp), or under /tmp, which every user may enter,
    // for a run as another user; $TMPDIR may be its owner's alone (libpam-tmpdir's mode 700).
    enum Place { own, shared };
    explicit TempFolder(Place place = own);
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

    void write(const std::string& name, const std::string& bytes) const;
    std::string read(const std::string& name) const;
    bool exists(const std::string& name) const;

private:
    std::string path_;
};

// Whether anything, a dangling link included, exists at path.
bool pathExists(const std::string& path);
