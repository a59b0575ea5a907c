#include "support/test_platform.h"

#include "platform/card/sound_output.h"
#include "platform/console/console_device.h"
#include "platform/files/file_system.h"

namespace {

TerminalConsole machineConsole;
LinuxFileSystem machineFiles;
// Never opened: a port space with nothing behind it, until a test opens one of its own.
SoundOutput machineCard;
NumberedFiles machineNumbered;
OutputGuard machineGuard;
Platform machinePlatform{machineConsole, machineFiles, machineCard, machineNumbered, machineGuard};

} // namespace

void installMachinePlatform()
{
    installPlatform(machinePlatform);
}

ScopedPlatform::ScopedPlatform(Parts parts)
    : previous_(&platform()), platform_{parts.console ? *parts.console : machineConsole,
                                        parts.files ? *parts.files : machineFiles,
                                        parts.card ? *parts.card : machineCard, numbered_, guard_}
{
    installPlatform(platform_);
}

ScopedPlatform::~ScopedPlatform()
{
    installPlatform(*previous_);
}
