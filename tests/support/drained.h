#pragma once

#include <string>

// What reads from fd give until one returns nothing: all a closed pipe held, or what a
// non-blocking descriptor has waiting now.
std::string drained(int fd);
