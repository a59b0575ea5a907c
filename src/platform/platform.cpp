#include "platform/platform.h"

#include <cstdlib>

namespace {

// The one platform of the run, owned by whoever installed it.
Platform* installed = nullptr;

} // namespace

void installPlatform(Platform& platform)
{
    installed = &platform;
}

Platform& platform()
{
    // A call before the install is a fault of the program, not of the user.
    if (installed == nullptr)
        std::abort();
    return *installed;
}
