/*
 * Reads and writes files by number, on top of the installed platform's file system and its table
 * of slots, each slot keeping a handle, a name, a 1-based position and a read window. An open
 * fills a free slot, after which seeks, reads and writes work through that slot and move its
 * position, and closeAll empties the table again. Files open for reading are served from the
 * window where it holds the bytes. Failures leave as exceptions that name the number or the file,
 * and the output guard is given the identities of the files being read.
 */
#include "services/files.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "platform/claim/output_file.h"
#include "platform/claim/output_guard.h"
#include "platform/files/file_system.h"
#include "platform/platform.h"
#include "platform/quoted_text.h"
#include "services/error_trap.h"
#include "services/numbered_files.h"
#include "services/program_values.h"

namespace {

using Slot = NumberedFiles::Slot;
constexpr int kHighestNumber = NumberedFiles::kHighestNumber;

NumberedFiles& slots()
{
    return platform().numbered;
}

// Goes to the trap, which also says what and why.
[[noreturn]] void fail(const Status& refusal, const char* action, const std::string& name)
{
    refuseFile(action, name, refusal.reason());
}

// Tells the output guard the files being read now, by the identity they had when opened.
// Called whenever a file opens or closes.
void protectReadFiles()
{
    // The list is rebuilt from the whole table on each call, so a slot that was reset drops out of
    // it without separate bookkeeping.
    std::vector<FileIdentity> reading;
    for (const Slot& slot : slots().all())
        if (slot.handle >= 0 && !slot.writing)
            reading.push_back(slot.identity);
    platform().guard.protectReading(std::move(reading));
}

[[noreturn]] void badFileNumber(int number)
{
    throw ErrorTrap("bad file number: " + std::to_string(number) + " lies outside 1 to "
                    + std::to_string(kHighestNumber));
}

// The range is tested before the table is indexed, because the table's own operator does not
// check. Slot 0 exists in the array but is refused here, so valid numbers are 1 to 15.
Slot& openSlot(int number)
{
    if (number < 1 || number > kHighestNumber)
        badFileNumber(number);
    if (slots()[number].handle < 0)
        throw ErrorTrap("bad file number: no file is open as " + std::to_string(number));
    return slots()[number];
}

Slot& freeSlot(int number)
{
    if (number < 1 || number > kHighestNumber)
        badFileNumber(number);
    if (slots()[number].handle >= 0)
        throw ErrorTrap("file already open: " + quotedText(slots()[number].name) + " is open as "
                        + std::to_string(number));
    return slots()[number];
}

// The window's bytes from offset on, count at most; a read error goes to the trap.
std::pair<const char*, long long> readThroughWindow(Slot& slot, long long count, long long offset)
{
    // The pointer handed back leads into the slot's own buffer, so the bytes must be used or
    // copied before another read refills it or the slot is reset.
    const char* bytes = nullptr;
    long long got = 0;
    if (Status read = slot.window.bring(platform().files, slot.handle, offset, count, bytes, got);
        !read.ok())
        fail(read, "cannot read", slot.name);
    return {bytes, got};
}

} // namespace

bool openForReading(const std::string& name, int number)
{
    Slot& slot = freeSlot(number);
    FoundFile found;
    if (Status opened = platform().files.openExisting(name, found); !opened.ok())
        fail(opened, "cannot open", found.path);
    // A successful status without a descriptor means that no such file exists; the slot stays free
    // and the caller decides what that means.
    if (found.fd < 0)
        return false;
    FileIdentity identity;
    if (Status known = platform().files.identity(found.fd, identity); !known.ok()) {
        // No slot holds this descriptor yet, so closeAll could not reach it; it has to be closed
        // before the throw.
        platform().files.close(found.fd);
        fail(known, "cannot open", found.path);
    }
    // A fresh slot starts at position 1 with an empty window and no remembered end, so nothing
    // from an earlier file under this number can answer a read.
    slot = Slot{};
    slot.handle = found.fd;
    slot.identity = identity;
    slot.name = found.path;
    protectReadFiles();
    return true;
}

void openForWriting(const std::string& name, int number, int kept)
{
    // Both numbers are checked before the claim touches the disk. Since one must be free and the
    // other open, number and kept can't be the same.
    Slot& slot = freeSlot(number);
    const Slot& kept_slot = openSlot(kept);
    int fd = -1;
    if (Status claimed = claimFileForWriting(platform().files, platform().guard, name,
                                             kept_slot.handle, kept_slot.name, fd);
        !claimed.ok())
        fail(claimed, "cannot create", name);
    slot = Slot{};
    slot.handle = fd;
    slot.writing = true;
    slot.name = name;
}

std::int64_t fileLength(int number)
{
    Slot& slot = openSlot(number);
    long long size = 0;
    if (Status found = platform().files.fileSize(slot.handle, size); !found.ok())
        fail(found, "cannot read", slot.name);
    return size;
}

void seekTo(int number, std::int32_t position)
{
    Slot& slot = openSlot(number);
    // Only the lower bound is checked: position 1 is offset 0, so anything smaller would give a
    // negative offset. A position past the end is accepted, and a read there yields no bytes.
    if (position < 1)
        throw ErrorTrap("bad file position: " + std::to_string(position) + " in "
                        + quotedText(slot.name) + ", where positions start at 1");
    slot.position = position;
}

std::string readBytes(int number, int count)
{
    Slot& slot = openSlot(number);
    if (count < 0 || count > MaxReadBytes)
        throw ErrorTrap("bad read count: " + std::to_string(count) + " bytes of "
                        + quotedText(slot.name) + ", where one read moves 0 to "
                        + std::to_string(MaxReadBytes));
    // With position 5 the offset is 4; a read of 3 bytes takes offsets 4 to 6 and leaves the
    // position at 8.
    long long offset = slot.position - 1;
    if (count == 0)
        return {};
    // A file being written is read directly, because the window remembers the end a read found,
    // and a later write can move that end.
    if (slot.writing) {
        std::string bytes(static_cast<std::size_t>(count), '\0');
        long long got = 0;
        if (Status read = platform().files.readAt(slot.handle, bytes.data(), count, offset, got);
            !read.ok())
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
    Slot& slot = slots()[number];
    const int byte = slot.window.byteAt(position - 1LL);
    // The position moves as a real one-byte read would move it, so a readBytes that follows
    // continues at the next byte.
    if (byte >= 0)
        slot.position = position + 1LL;
    return byte;
}

} // namespace

int readByteAt(int number, std::int32_t position)
{
    if (int byte = bufferedByteAt(number, position); byte >= 0)
        return byte;
    // Numbers and positions that are not valid also arrive here, since the quick path answers them
    // with -1; seekTo then throws the proper error.
    seekTo(number, position);
    std::string byte = readBytes(number, 1);
    // The cast keeps a byte of 0xFF as 255; as a signed char it would become -1 and look like the
    // end of the file.
    return byte.empty() ? -1 : static_cast<unsigned char>(byte[0]);
}

std::span<const std::uint8_t> windowFrom(int number, std::int32_t position)
{
    // Asking for one byte is enough, since a miss refills the window with up to 64 KiB from that
    // offset. If the window holds offsets 0 to 65535, position 65001 gives the 536 bytes from
    // offset 65000 on. The position advances by one byte only, whatever the length of the view,
    // and closeAll frees the memory behind it.
    if (bufferedByteAt(number, position) < 0) {
        seekTo(number, position);
        Slot& slot = slots()[number];
        if (readThroughWindow(slot, 1, position - 1LL).second == 0)
            return {};
        slot.position = position + 1LL;
    }
    return slots()[number].window.from(position - 1LL);
}

void writeBytes(int number, std::string_view bytes)
{
    Slot& slot = openSlot(number);
    if (bytes.empty())
        return;
    const Status written = platform().files.writeAt(slot.handle, bytes.data(),
                                                    static_cast<long long>(bytes.size()),
                                                    slot.position - 1);
    if (!written.ok())
        fail(written, "cannot write", slot.name);
    slot.position += static_cast<long long>(bytes.size());
    // What was written must not be hidden by an older window of the same file.
    slot.window.forget();
}

void guardDataFile(std::vector<std::string> first_bytes, const std::string& kind)
{
    platform().guard.protectGameData(GameData{DataFileName, std::move(first_bytes), kind});
    protectReadFiles();
}

void closeAll()
{
    for (Slot& slot : slots().all()) {
        platform().files.close(slot.handle);
        // Resetting the slot frees its number and its window buffer; the list sent to the guard
        // after the loop is therefore empty.
        slot = Slot{};
    }
    protectReadFiles();
}

std::string openFileName(int number)
{
    return openSlot(number).name;
}

namespace {

// Asks the system for the length while the message is being built, so if that call fails, its own
// error is thrown in place of the intended one.
std::string lengthClause(int number)
{
    return "; the file holds " + std::to_string(fileLength(number)) + " bytes";
}

} // namespace

void refuseUnreachable(int number, const std::string& what, long double offset)
{
    // The offset is a long double so that values beyond any integer type can still be shown;
    // snprintf cuts the text at 63 characters rather than overrun the buffer.
    char shown[64];
    std::snprintf(shown, sizeof shown, "%.0Lf", offset);
    throw ErrorTrap("cannot read " + quotedText(openFileName(number)) + ": " + what + " at offset "
                    + shown + " lies beyond offset " + std::to_string(LastReachableOffset)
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
