#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The file being read (the data file or a raw sound file) and the raw sound file written.
constexpr int InputFile = 1;
constexpr int OutputFile = 2;

// The largest count one read may move.
constexpr int MaxReadBytes = 32767;

// Every operation below that fails throws ErrorTrap, a FileRefusal where the system refused
// a call or the file is not one the program takes. Positions count from 1.

// Opens an existing file for reading; false, with nothing created, when there is none.
// Fails for a number in use, an invalid name, a missing folder or an unreadable file.
bool openForReading(const std::string& name, int number);

// Creates the file, or empties an existing one, for writing, once the claim has judged it
// (platform/claim/output_file.h). Fails for a number in use, an invalid name, a file that
// cannot be created or emptied, a name that leads to the file open as kept (which keeps
// every byte), or a file no output may be; kept must be open.
void openForWriting(const std::string& name, int number, int kept);

// The length in bytes, 2 GiB and more too; the position does not change. Fails when the
// number is not open.
std::int64_t fileLength(int number);

// The next read or write happens at position, which may lie beyond the end. Fails for a
// number that is not open or a position below 1.
void seekTo(int number, std::int32_t position);

// Up to count bytes from the position, fewer near the end, none beyond it. Fails for a
// number that is not open, a count below 0 or above 32767, or a read error.
std::string readBytes(int number, int count);

// seekTo(number, position), then the byte readBytes(number, 1) gives, or -1 when it gives
// none. Playback reads one byte per position, and most lie in the window already read.
int readByteAt(int number, std::int32_t position);

// The bytes from position on that the file's read window holds, as readByteAt(number,
// position) finds them: read from there first when the window does not hold position, none
// at or beyond the end, the failures of readByteAt. The view lasts until the next read.
std::span<const std::uint8_t> windowFrom(int number, std::int32_t position);

// Writes the bytes at the position. Fails for a number that is not open, or when the
// file system takes fewer bytes than given (a full disk).
void writeBytes(int number, std::string_view bytes);

// Tells the installed platform's output guard, before any sound can be played, what no
// output may be: the data file by its name, and any file that begins with one of first_bytes,
// kind in words ("a WAD file"). Every open and close keeps it told of the files being read,
// by the identity each had when it was opened.
void guardDataFile(std::vector<std::string> first_bytes, const std::string& kind);

// Closes every open file; files written keep what was written.
void closeAll();

// The name the file open as number was found by, for a line that says why a call failed.
// Fails when the number is not open.
std::string openFileName(int number);

// Positions are 32-bit signed integers counted from 1, so this is the last byte they reach.
constexpr long long LastReachableOffset = 2147483646;

// Fail with the line that says what, at offset (counted from 0) in the file open as number,
// cannot be read: it lies beyond the reach of a position, or past the file's end. The line
// gives the file's length.
[[noreturn]] void refuseUnreachable(int number, const std::string& what, long double offset);
[[noreturn]] void refusePastEnd(int number, const std::string& what, long long offset);

// Fails with the line that says which file and why: "cannot create \"NAME\": reason".
[[noreturn]] void refuseFile(const std::string& action, const std::string& name,
                             const std::string& reason);
