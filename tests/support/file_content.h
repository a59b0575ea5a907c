#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A file's whole content; nullopt when it cannot be opened.
std::optional<std::string> readWholeFile(const std::string& path);

// A file's whole content; throws std::runtime_error when it cannot be opened.
std::string fileContent(const std::string& path);

// A file's whole content as bytes; empty when it cannot be opened.
std::vector<std::uint8_t> readFileBytes(const std::string& path);
