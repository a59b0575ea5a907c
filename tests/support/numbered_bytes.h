#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Byte p of a lump or file (positions from 1) is p modulo 251, so neighbours always differ
// and a position read wrongly shows.
inline std::uint8_t numberedByte(long position)
{
    return static_cast<std::uint8_t>(position % 251);
}

inline std::string numberedBytes(std::size_t size)
{
    std::string bytes;
    for (std::size_t p = 1; p <= size; ++p)
        bytes += static_cast<char>(numberedByte(static_cast<long>(p)));
    return bytes;
}

// The bytes such a file holds at these positions.
inline std::vector<std::uint8_t> numberedAt(const std::vector<long>& positions)
{
    std::vector<std::uint8_t> bytes;
    for (long p : positions)
        bytes.push_back(numberedByte(p));
    return bytes;
}
