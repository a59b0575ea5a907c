#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "wad/wad_header.h"

// The directory's entry as the tests name it; the layout is wad/wad_header.h's.
inline constexpr std::size_t kEntryBytes = kWadEntryBytes;
inline constexpr std::size_t kEntryNameBytes = kWadNameBytes;

// The name the locator counts sounds from.
inline const std::string kAnchorName = "MAP32";

// The four bytes of value, least significant first.
std::string littleEndian32(std::uint32_t value);

// One 16-byte directory entry; the name is cut or NUL-filled to 8 bytes.
std::string directoryEntry(std::uint32_t lump_offset, std::uint32_t lump_size,
                           const std::string& name);

// The index of sound n's entry when the anchor is entry j: after the anchor come 14
// entries, then a sound every second entry; past sound 67 the directory holds 35 more.
std::size_t soundEntryIndex(std::size_t anchor, int sound);

// Builds WAD bytes. Entry k starts out naming lump "L<k>" that holds "lump <k>", so the
// entry a reader picked shows in the name and the bytes it copies. Header fields and any
// byte of the result can be damaged.
class WadBuilder {
public:
    explicit WadBuilder(std::size_t entry_count);

    // Entry index takes this name and, when given, these lump bytes.
    WadBuilder& entry(std::size_t index, const std::string& name);
    WadBuilder& entry(std::size_t index, const std::string& name, const std::string& lump);
    // Entry index names kAnchorName.
    WadBuilder& anchor(std::size_t index);
    // Entry index holds these raw fields instead of its lump's real offset and size.
    WadBuilder& rawFields(std::size_t index, std::uint32_t lump_offset, std::uint32_t lump_size);

    // The first four bytes, "IWAD" unless set.
    WadBuilder& identification(const std::string& four_bytes);
    // Header values other than the real entry count and directory offset.
    WadBuilder& lumpCount(std::uint32_t count);
    WadBuilder& directoryOffset(std::uint32_t offset);
    // Bytes placed between the last lump and the directory.
    WadBuilder& beforeDirectory(const std::string& bytes);
    // Bytes that replace (or extend) the result from offset on.
    WadBuilder& patch(std::size_t offset, const std::string& bytes);

    // Where the directory starts and where lump index starts, counted from 0.
    std::size_t directoryStart() const;
    std::size_t lumpStart(std::size_t index) const;
    // The lump bytes entry index points at.
    const std::string& lump(std::size_t index) const;
    // Where entry index starts.
    std::size_t entryStart(std::size_t index) const;
    // A 16-byte entry under another name that points at the lump of entry index, for
    // patching in where a reader is expected to look.
    std::string entryFor(std::size_t index, const std::string& name) const;

    std::string bytes() const;

private:
    struct Entry {
        std::string name;
        std::string lump;
        std::optional<std::uint32_t> rawOffset;
        std::optional<std::uint32_t> rawSize;
    };

    std::vector<Entry> entries_;
    std::string identification_{kIwadIdentification};
    std::optional<std::uint32_t> lumpCount_;
    std::optional<std::uint32_t> directoryOffset_;
    std::string beforeDirectory_;
    std::map<std::size_t, std::string> patches_;
};
