/*
 * Reads in chunks until read gives zero or an error, which both end the loop.
 */
#include "support/drained.h"

#include <unistd.h>

#include <cstddef>

std::string drained(int fd)
{
    std::string bytes;
    char buffer[4096];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0)
        bytes.append(buffer, static_cast<std::size_t>(got));
    return bytes;
}
