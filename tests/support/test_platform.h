#pragma once

#include "platform/claim/output_guard.h"
#include "platform/platform.h"
#include "services/numbered_files.h"

class ConsoleDevice;
class FileSystem;
class DspPort;

// Installs the machine's own platform (the terminal, the disk, a card output never opened, so
// a port space with nothing behind it), as klaxmoorMain does before it opens the output.
void installMachinePlatform();

// Installs a platform for the life of the object, each part a double where one is given and
// the machine's own where not, with a handle table and an output guard of its own; the one
// installed before comes back at the end.
class ScopedPlatform {
public:
    struct Parts {
        ConsoleDevice* console = nullptr;
        FileSystem* files = nullptr;
        DspPort* card = nullptr;
    };
    explicit ScopedPlatform(Parts parts);
    ~ScopedPlatform();
    ScopedPlatform(const ScopedPlatform&) = delete;
    ScopedPlatform& operator=(const ScopedPlatform&) = delete;

private:
    Platform* previous_;
    NumberedFiles numbered_;
    OutputGuard guard_;
    Platform platform_;
};
