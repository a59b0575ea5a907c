/*
 * Assembles WAD bytes in memory: header, lumps in entry order, optional filler, directory. The
 * setters only record names, lumps, overrides and patches; bytes() writes them out. Positions are
 * summed afresh from the current lumps and filler at each call, so one taken earlier goes stale
 * when either changes length. Overridden header and entry fields change what is written, never
 * where the builder itself places things.
 */
#include "support/wad_builder.h"

#include <stdexcept>

namespace {

constexpr int kBitsPerByte = 8;
constexpr std::uint32_t kByteMask = 0xFF;

// The counted places of the sounds.
constexpr std::size_t kEntriesBeforeFirstSound = 14;
constexpr std::size_t kEntriesPerSound = 2;
constexpr int kLastSoundBeforeGap = 67;
constexpr std::size_t kGapEntries = 35;

} // namespace

std::string littleEndian32(std::uint32_t value)
{
    std::string bytes;
    // 258 (0x0102) comes out as 02 01 00 00.
    for (std::size_t i = 0; i < kWadFieldBytes; ++i)
        bytes += static_cast<char>((value >> (kBitsPerByte * i)) & kByteMask);
    return bytes;
}

std::string directoryEntry(std::uint32_t lump_offset, std::uint32_t lump_size,
                           const std::string& name)
{
    std::string field = name.substr(0, kEntryNameBytes);
    // "MAP32" gains three NULs; a name of eight characters or more fills the field and has no
    // terminator.
    field.resize(kEntryNameBytes, '\0');
    return littleEndian32(lump_offset) + littleEndian32(lump_size) + field;
}

std::size_t soundEntryIndex(std::size_t anchor, int sound)
{
    // With the anchor at entry 3, sound 1 gives 3 + 14 + 2 = 19 and sound 68 gives 3 + 14 + 136 +
    // 35 = 188.
    std::size_t index = anchor + kEntriesBeforeFirstSound + kEntriesPerSound * sound;
    return sound > kLastSoundBeforeGap ? index + kGapEntries : index;
}

WadBuilder::WadBuilder(std::size_t entry_count) : entries_(entry_count)
{
    for (std::size_t k = 0; k < entry_count; ++k)
        entries_[k] = Entry{"L" + std::to_string(k), "lump " + std::to_string(k), {}, {}};
}

WadBuilder& WadBuilder::entry(std::size_t index, const std::string& name)
{
    entries_.at(index).name = name;
    return *this;
}

WadBuilder& WadBuilder::entry(std::size_t index, const std::string& name, const std::string& lump)
{
    entries_.at(index).name = name;
    entries_.at(index).lump = lump;
    return *this;
}

WadBuilder& WadBuilder::anchor(std::size_t index)
{
    return entry(index, kAnchorName);
}

WadBuilder& WadBuilder::rawFields(std::size_t index, std::uint32_t lump_offset,
                                  std::uint32_t lump_size)
{
    entries_.at(index).rawOffset = lump_offset;
    entries_.at(index).rawSize = lump_size;
    return *this;
}

WadBuilder& WadBuilder::identification(const std::string& four_bytes)
{
    // Another length would shift all that follows away from the positions lumpStart() computes.
    if (four_bytes.size() != kWadFieldBytes)
        throw std::invalid_argument("identification takes four bytes");
    identification_ = four_bytes;
    return *this;
}

WadBuilder& WadBuilder::lumpCount(std::uint32_t count)
{
    lumpCount_ = count;
    return *this;
}

WadBuilder& WadBuilder::directoryOffset(std::uint32_t offset)
{
    directoryOffset_ = offset;
    return *this;
}

WadBuilder& WadBuilder::beforeDirectory(const std::string& bytes)
{
    beforeDirectory_ = bytes;
    return *this;
}

WadBuilder& WadBuilder::patch(std::size_t offset, const std::string& bytes)
{
    // A second patch at the same offset replaces the first.
    patches_[offset] = bytes;
    return *this;
}

std::size_t WadBuilder::lumpStart(std::size_t index) const
{
    // An index equal to the entry count is allowed and gives the end of the last lump, which
    // directoryStart() relies on; at() throws for a larger one.
    std::size_t start = kWadHeaderBytes;
    for (std::size_t k = 0; k < index; ++k)
        start += entries_.at(k).lump.size();
    return start;
}

std::size_t WadBuilder::directoryStart() const
{
    return lumpStart(entries_.size()) + beforeDirectory_.size();
}

std::size_t WadBuilder::entryStart(std::size_t index) const
{
    return directoryStart() + kEntryBytes * index;
}

const std::string& WadBuilder::lump(std::size_t index) const
{
    return entries_.at(index).lump;
}

std::string WadBuilder::entryFor(std::size_t index, const std::string& name) const
{
    // Uses the lump's real place and size, even when rawFields() has overridden the entry's own.
    return directoryEntry(static_cast<std::uint32_t>(lumpStart(index)),
                          static_cast<std::uint32_t>(lump(index).size()), name);
}

std::string WadBuilder::bytes() const
{
    auto count = static_cast<std::uint32_t>(entries_.size());
    auto directory = static_cast<std::uint32_t>(directoryStart());
    std::string wad = identification_ + littleEndian32(lumpCount_.value_or(count))
                      + littleEndian32(directoryOffset_.value_or(directory));
    for (const Entry& e : entries_)
        wad += e.lump;
    wad += beforeDirectory_;
    // Keeps the same running sum as lumpStart(), so each default offset matches what that method
    // reports.
    std::size_t lump_offset = kWadHeaderBytes;
    for (const Entry& e : entries_) {
        auto offset = static_cast<std::uint32_t>(lump_offset);
        auto size = static_cast<std::uint32_t>(e.lump.size());
        wad += directoryEntry(e.rawOffset.value_or(offset), e.rawSize.value_or(size), e.name);
        lump_offset += e.lump.size();
    }
    // The map hands patches out by ascending offset, whatever the order of the calls, so where two
    // overlap the one with the higher offset wins. Growing the string first matters because
    // replace() throws when the offset lies past the end.
    for (const auto& [offset, patch_bytes] : patches_) {
        if (wad.size() < offset + patch_bytes.size())
            wad.resize(offset + patch_bytes.size(), '\0');
        wad.replace(offset, patch_bytes.size(), patch_bytes);
    }
    return wad;
}
