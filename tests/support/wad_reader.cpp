/*
 * Reads a WAD's directory and lumps back out of a string, throwing where the bytes run out. A
 * lookup by name parses the whole directory first, so a cut directory fails it whichever lump is
 * wanted.
 */
#include "support/wad_reader.h"

#include <stdexcept>

#include "support/wad_builder.h"

namespace {

std::uint32_t fieldAt(const std::string& bytes, std::size_t at)
{
    if (at + 4 > bytes.size())
        throw std::runtime_error("WAD cut short at " + std::to_string(at));
    std::uint32_t value = 0;
    // Goes from the highest byte down, so 02 01 00 00 becomes 258.
    for (std::size_t i = 4; i > 0; --i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + i - 1]);
    return value;
}

} // namespace

std::vector<WadEntry> readWadDirectory(const std::string& wad)
{
    const std::uint32_t count = fieldAt(wad, 4);
    const std::uint32_t start = fieldAt(wad, 8);
    // Summed in 64 bits, since a large count times the entry size would wrap in 32 and pass.
    if (std::uint64_t{start} + std::uint64_t{count} * kEntryBytes > wad.size())
        throw std::runtime_error("WAD directory cut short");
    std::vector<WadEntry> entries;
    for (std::uint32_t k = 0; k < count; ++k) {
        const std::size_t at = start + std::size_t{k} * kEntryBytes;
        std::string name = wad.substr(at + 8, kEntryNameBytes);
        // An eight-character name has no NUL; find() then gives npos and substr() keeps it whole.
        entries.push_back(
            {fieldAt(wad, at), fieldAt(wad, at + 4), name.substr(0, name.find('\0'))});
    }
    return entries;
}

std::string lumpNamed(const std::string& wad, const std::string& name)
{
    const std::vector<WadEntry> entries = readWadDirectory(wad);
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
        if (entry->name != name)
            continue;
        if (std::uint64_t{entry->offset} + entry->size > wad.size())
            throw std::runtime_error("lump " + name + " cut short");
        return wad.substr(entry->offset, entry->size);
    }
    throw std::runtime_error("no lump " + name);
}
