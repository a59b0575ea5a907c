/*
 * Puts a refusal into words, preferring errno; success gives an empty string.
 */
#include "platform/status.h"

#include <cstring>

std::string Status::reason() const
{
    if (errno_ != 0)
        return std::strerror(errno_);
    return why_;
}
