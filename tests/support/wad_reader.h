#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One directory entry as a WAD file holds it; the name without its NUL filling.
struct WadEntry {
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
    std::string name;
};

// The directory of WAD bytes, read on its own terms (the header's count and offset); throws
// std::runtime_error when the header or directory is cut short.
std::vector<WadEntry> readWadDirectory(const std::string& wad);

// The bytes of the last lump of that name; throws std::runtime_error when there is none.
std::string lumpNamed(const std::string& wad, const std::string& name);
