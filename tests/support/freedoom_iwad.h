#pragma once

#include <string>

// Freedoom's freedoom2.wad: the freedoom package's where it is installed, else the one
// tools/setup unpacks into build/freedoom/.
std::string freedoomIwad();

// Whether a test on Freedoom's data fails without the file (as in CI, where tools/setup
// fetches it) or skips (a build that fetches nothing, as a package build).
bool freedoomRequired();

// Why the file is not there, to fail or skip with.
std::string freedoomMissing(const std::string& iwad);
