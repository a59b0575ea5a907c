#pragma once

class ConsoleDevice;
class FileSystem;
class DspPort;

// What stands in for MS-DOS beneath the program: the console, the file system and the card's
// port space. klaxmoorMain builds the machine's own once and installs them; a test installs
// doubles in their place. Nothing beneath the services is reached another way.
struct Platform {
    ConsoleDevice& console;
    FileSystem& files;
    DspPort& card;
};

// Makes platform the one the services reach until the next install; the caller keeps it alive.
void installPlatform(Platform& platform);

// The platform installed last; one must be installed before the program runs.
Platform& platform();
