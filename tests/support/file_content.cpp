/*
 * Reads files through readWholeFile, whose nullopt the other two functions turn into an exception
 * or an empty vector.
 */
#include "support/file_content.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

std::optional<std::string> readWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream all;
    // An empty file inserts nothing, which sets failbit on the stream; str() still gives the empty
    // string.
    all << in.rdbuf();
    return all.str();
}

std::string fileContent(const std::string& path)
{
    std::optional<std::string> bytes = readWholeFile(path);
    if (!bytes)
        throw std::runtime_error("cannot read " + path);
    return *bytes;
}

std::vector<std::uint8_t> readFileBytes(const std::string& path)
{
    const std::string bytes = readWholeFile(path).value_or("");
    return {bytes.begin(), bytes.end()};
}
