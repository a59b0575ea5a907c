#pragma once

#include <string>
#include <string_view>

// A file name or setting as a message shows it: in double quotes, each control character
// (below the space, and DEL) written as \xNN, so that the message stays one line.
std::string quotedText(std::string_view value);
