#pragma once

#include <sys/types.h>

#include <string>

// Writes a file of size bytes at path that begins with bytes, sparse: quick to make, and a
// file of gibibytes costs no disk. Fails the running test where a call is refused.
void placeSparse(const std::string& path, const std::string& bytes, off_t size);
