#pragma once

class ConsoleDevice;
class FileSystem;
class DspPort;
class NumberedFiles;
class OutputGuard;

// What stands in for MS-DOS beneath the program: the console, the file system and the card's
// port space. klaxmoorMain builds the machine's own once and installs them; a test installs
// doubles in their place. Nothing beneath the services is reached another way.
struct Platform {
    ConsoleDevice& console;
    FileSystem& files;
    DspPort& card;
    // DOS's handle table: the files the services have open by number.
    NumberedFiles& numbered;
    // What no output may be, as the program and the services last told it.
    OutputGuard& guard;
};

// Makes platform the one the services reach until the next install; the caller keeps it alive.
void installPlatform(Platform& platform);

// The platform installed last; one must be installed before the program runs.
Platform& platform();
