// readNumber and its scan on arbitrary text: never more taken than given, a fault never
// with a value, and the trap exactly when the scan reports a fault.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "services/error_trap.h"
#include "services/number_reading.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    NumberScan scan = scanNumber(text);
    if (scan.length > text.size())
        std::abort();
    if (scan.fault != NumberFault::none && scan.value != 0)
        std::abort();
    if (std::isnan(scan.value) || std::isinf(scan.value))
        std::abort();
    bool trapped = false;
    try {
        if (readNumber(text) != scan.value)
            std::abort();
    } catch (const ErrorTrap&) {
        trapped = true;
    }
    if (trapped != (scan.fault != NumberFault::none))
        std::abort();
    return 0;
}
