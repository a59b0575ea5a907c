#include "services/files.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/files/file_system.h"
#include "platform/platform.h"
#include "platform/quoted_text.h"
#include "services/error_trap.h"
#include "services/program_values.h"

namespace {

// Playback reads one byte per seek, so reads are served from a window of the file; the
// data is never changed while it is open, so the window never goes stale.
constexpr long long kWindowBytes = 64 * 1024;
constexpr int kHighestNumber = 15;

struct OpenFileSlot {
    int fd = -1;
    bool writing = false;
    long long position = 1;
    std::unique_ptr<char[]> window;
    long long windowOffset = 0;
    long long windowBytes = 0;
    long long knownEnd = -1; // where a read found the end of a file that is only read
    std::string name;        // as the file was found, for the line that says why a call failed
};

std::array<OpenFileSlot, kHighestNumber + 1> slots;

// Goes to the trap, which also says what and why.
[[noreturn]] void fail(const Status& refusal, const char* action, const std::string& name)
{
    refuseFile(action, name, refusal.reason());
}

// Tells the files layer what no output may be: the game's data file by name, open or not,
// and the files being read now. Called whenever a file opens or closes.
void protectReadFiles()
{
    std::vector<int> reading;
    for (const OpenFileSlot& slot : slots)
        if (slot.fd >= 0 && !slot.writing)
            reading.push_back(slot.fd);
    protectFromOutput(DataFileName, reading);
}

[[noreturn]] void badFileNumber(int number)
{
    throw ErrorTrap("bad file number: " + std::to_string(number) + " lies outside 1 to "
                    + std::to_string(kHighestNumber));
}

OpenFileSlot& openSlot(int number)
{
    if (number < 1 || number > kHighestNumber)
        badFileNumber(number);
    if (slots[number].fd < 0)
        throw ErrorTrap("bad file number: no file is open as " + std::to_string(number));
    return slots[number];
}

OpenFileSlot& freeSlot(int number)
{
    if (number < 1 || number > kHighestNumber)
        badFileNumber(number);
    if (slots[number].fd >= 0)
        throw ErrorTrap("file already open: " + quotedText(slots[number].name) + " is open as "
                        + std::to_string(number));
    return slots[number];
}

// Makes the window hold [offset, offset + count) or what the file has of it, and returns
// where those bytes start in it and how many there are.
std::pair<const char*, long long> readThroughWindow(OpenFileSlot& slot, long long count,
                                                    long long offset)
{
    // Past a known end nothing is read: a lump beyond the end of a short file must not
    // cost one system call per block.
    if (slot.knownEnd >= 0 && offset >= slot.knownEnd)
        return {nullptr, 0};
    bool inside = offset >= slot.windowOffset
                  && offset + count <= slot.windowOffset + slot.windowBytes;
    if (!inside) {
        if (!slot.window)
            slot.window = std::make_unique<char[]>(kWindowBytes);
        long long got = 0;
        if (Status read = platform().files.readAt(slot.fd, slot.window.get(), kWindowBytes, offset, got); !read.ok()) {
            slot.windowBytes = 0;
            fail(read, "cannot read", slot.name);
        }
        slot.windowOffset = offset;
        slot.windowBytes = got;
        if (got < kWindowBytes)
            slot.knownEnd = offset + got;
    }
    long long available = slot.windowOffset + slot.windowBytes - offset;
    long long take = std::max(0LL, std::min(count, available));
    return {slot.window.get() + (offset - slot.windowOffset), take};
}

// glibc's memcpy moves 4 KiB with REP MOVSB, which AMD's Zen cores run about 25 times
// slower when the copy lands 16 bytes past the source's page offset, as a block allocated
// just after the window does; pieces of 1 KiB take the vector loop at any alignment.
constexpr std::size_t kCopyPieceBytes = 1024;

std::string copyOfWindow(const char* bytes, std::size_t count)
{
    std::string copy;
    copy.reserve(count);
    for (std::size_t at = 0; at < count; at += kCopyPieceBytes)
        copy.append(bytes + at, std::min(kCopyPieceBytes, count - at));
    return copy;
}

} // namespace

bool openForReading(const std::string& name, int number)
{
    OpenFileSlot& slot = freeSlot(number);
    FoundFile found;
    if (Status opened = platform().files.openExisting(name, found); !opened.ok())
        fail(opened, "cannot open", found.path);
    if (found.fd < 0)
        return false;
    slot = OpenFileSlot{};
    slot.fd = found.fd;
    slot.name = found.path;
    protectReadFiles();
    return true;
}

void openForWriting(const std::string& name, int number, int kept)
{
    OpenFileSlot& slot = freeSlot(number);
    const OpenFileSlot& kept_slot = openSlot(kept);
    int fd = -1;
    if (Status created = platform().files.create(name, kept_slot.fd, kept_slot.name, fd); !created.ok())
        fail(created, "cannot create", name);
    slot = OpenFileSlot{};
    slot.fd = fd;
    slot.writing = true;
    slot.name = name;
}

std::int64_t fileLength(int number)
{
    OpenFileSlot& slot = openSlot(number);
    long long size = 0;
    if (Status found = platform().files.size(slot.fd, size); !found.ok())
        fail(found, "cannot read", slot.name);
    return size;
}

void seekTo(int number, std::int32_t position)
{
    OpenFileSlot& slot = openSlot(number);
    if (position < 1)
        throw ErrorTrap("bad file position: " + std::to_string(position) + " in " + quotedText(slot.name)
                        + ", where positions start at 1");
    slot.position = position;
}

std::string readBytes(int number, int count)
{
    OpenFileSlot& slot = openSlot(number);
    if (count < 0 || count > MaxReadBytes)
        throw ErrorTrap("bad read count: " + std::to_string(count) + " bytes of " + quotedText(slot.name)
                        + ", where one read moves 0 to " + std::to_string(MaxReadBytes));
    long long offset = slot.position - 1;
    if (count == 0)
        return {};
    if (slot.writing) {
        std::string bytes(static_cast<std::size_t>(count), '\0');
        long long got = 0;
        if (Status read = platform().files.readAt(slot.fd, bytes.data(), count, offset, got); !read.ok())
            fail(read, "cannot read", slot.name);
        bytes.resize(static_cast<std::size_t>(got));
        slot.position += got;
        return bytes;
    }
    auto [bytes, got] = readThroughWindow(slot, count, offset);
    if (got == 0)
        return {};
    slot.position += got;
    return copyOfWindow(bytes, static_cast<std::size_t>(got));
}

namespace {

// readByteAt's quick path: the byte when it lies in what was read already, else -1 with
// nothing done.
int bufferedByteAt(int number, std::int32_t position)
{
    // Only a file open for reading has bytes in its window, so they answer for it.
    if (number < 1 || number > kHighestNumber)
        return -1;
    OpenFileSlot& slot = slots[number];
    const auto at = static_cast<unsigned long long>(position - 1LL - slot.windowOffset);
    if (at >= static_cast<unsigned long long>(slot.windowBytes))
        return -1;
    slot.position = position + 1LL;
    return static_cast<unsigned char>(slot.window[at]);
}

} // namespace

int readByteAt(int number, std::int32_t position)
{
    if (int byte = bufferedByteAt(number, position); byte >= 0)
        return byte;
    seekTo(number, position);
    std::string byte = readBytes(number, 1);
    return byte.empty() ? -1 : static_cast<unsigned char>(byte[0]);
}

std::span<const std::uint8_t> windowFrom(int number, std::int32_t position)
{
    if (bufferedByteAt(number, position) < 0) {
        seekTo(number, position);
        OpenFileSlot& slot = slots[number];
        if (readThroughWindow(slot, 1, position - 1LL).second == 0)
            return {};
        slot.position = position + 1LL;
    }
    const OpenFileSlot& slot = slots[number];
    const long long at = position - 1LL - slot.windowOffset;
    return {reinterpret_cast<const std::uint8_t*>(slot.window.get()) + at,
            static_cast<std::size_t>(slot.windowBytes - at)};
}

void writeBytes(int number, std::string_view bytes)
{
    OpenFileSlot& slot = openSlot(number);
    if (bytes.empty())
        return;
    const Status written = platform().files.writeAt(slot.fd, bytes.data(), static_cast<long long>(bytes.size()), slot.position - 1);
    if (!written.ok())
        fail(written, "cannot write", slot.name);
    slot.position += static_cast<long long>(bytes.size());
    // What was written must not be hidden by an older window of the same file.
    slot.windowBytes = 0;
}

void guardDataFile()
{
    protectReadFiles();
}

void closeAll()
{
    for (OpenFileSlot& slot : slots) {
        platform().files.close(slot.fd);
        slot = OpenFileSlot{};
    }
    protectReadFiles();
}

std::string openFileName(int number)
{
    return openSlot(number).name;
}

namespace {

std::string lengthClause(int number)
{
    return "; the file holds " + std::to_string(fileLength(number)) + " bytes";
}

} // namespace

void refuseUnreachable(int number, const std::string& what, long double offset)
{
    char shown[64];
    std::snprintf(shown, sizeof shown, "%.0Lf", offset);
    throw ErrorTrap("cannot read " + quotedText(openFileName(number)) + ": " + what + " at offset " + shown
                    + " lies beyond offset " + std::to_string(LastReachableOffset)
                    + ", the last a position reaches" + lengthClause(number));
}

void refusePastEnd(int number, const std::string& what, long long offset)
{
    throw ErrorTrap("cannot read " + quotedText(openFileName(number)) + ": " + what + " at offset "
                    + std::to_string(offset) + " lies past its end" + lengthClause(number));
}

void refuseFile(const std::string& action, const std::string& name, const std::string& reason)
{
    throw FileRefusal(action + " " + quotedText(name) + ": " + reason);
}
