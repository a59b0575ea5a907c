// Arbitrary IWAD bytes through the demo tool's reader, layout and resampling, in memory,
// both with and without --keep-rate. A refusal is a DemoFailure; a file that is built has
// exactly the planned size, fits klaxmoor's exact positions, and reads back as a WAD whose
// every entry lies inside it, each resampled sound headed for 11025 Hz.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "demo_layout.h"
#include "iwad.h"

namespace {

void check(bool holds)
{
    if (!holds)
        std::abort();
}

void checkBuilt(const std::string& wad, const DemoPlan& plan)
{
    check(wad.size() == plan.total_bytes && plan.total_bytes <= kLargestDemoWadBytes);
    check(wad.starts_with("PWAD"));
    const std::uint32_t count = decodeWadField(wad, kWadFieldBytes);
    const std::uint32_t directory = decodeWadField(wad, 2 * kWadFieldBytes);
    check(count == plan.entries.size());
    check(std::uint64_t{directory} + std::uint64_t{count} * kWadEntryBytes == wad.size());
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t at = directory + k * kWadEntryBytes;
        const std::uint32_t offset = decodeWadField(wad, at);
        const std::uint32_t size = decodeWadField(wad, at + kWadFieldBytes);
        check(offset >= kWadHeaderBytes && std::uint64_t{offset} + size <= directory);
        check(size == plan.entries[k].bytes);
        if (plan.entries[k].resampled) {
            const std::string_view lump(wad.data() + offset, size);
            check(lump.substr(0, 4) == std::string_view("\x03\x00\x11\x2B", 4));
            check(decodeWadField(lump, 4) == size - kSoundHeaderBytes);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const MemoryIwad iwad("fuzz.wad", std::string_view(reinterpret_cast<const char*>(data), size));
    for (bool keep_rate : {true, false}) {
        try {
            const DemoPlan plan = planDemoWad(iwad, keep_rate);
            checkBuilt(buildDemoWad(iwad, plan), plan);
        } catch (const DemoFailure&) {
        }
    }
    return 0;
}
