#pragma once

// DOS's own handle table: the files the services have open, by number. One table belongs to
// the installed platform; services/files.cpp's procedures work on it.

#include <array>
#include <string>

#include "platform/files/file_system.h"
#include "services/read_window.h"

class NumberedFiles {
public:
    static constexpr int kHighestNumber = 15;

    struct Slot {
        int handle = -1;
        bool writing = false;
        long long position = 1;
        FileIdentity identity; // of a file being read, for the output guard
        ReadWindow window;
        std::string name; // as the file was found, for the line that says why a call failed
    };

    // Slot number, 0 to kHighestNumber; the caller checks the number.
    Slot& operator[](int number) { return slots_[static_cast<std::size_t>(number)]; }
    std::array<Slot, kHighestNumber + 1>& all() { return slots_; }

private:
    std::array<Slot, kHighestNumber + 1> slots_;
};
