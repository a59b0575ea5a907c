#pragma once

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "support/temp_folder.h"

// A data file placed in a test folder, with what it held and when it was last changed.
struct PlacedFile {
    std::string path;
    std::string bytes;
    timespec modified{};
};

// Writes bytes to name in folder and sets its modification time well into the past, so a
// write of any kind shows as a changed time.
PlacedFile placeFile(const TempFolder& folder, const std::string& name, const std::string& bytes);

// Succeeds when the file still holds the same bytes and the same modification time.
testing::AssertionResult isUnchanged(const PlacedFile& file);

// The names in folder (not . and ..), sorted.
std::vector<std::string> folderNames(const std::string& folder);
