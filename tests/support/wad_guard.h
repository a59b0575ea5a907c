#pragma once

#include <string>

#include "platform/claim/output_guard.h"
#include "wad/wad_header.h"

// A guard told what game data is as the program tells it: the data file by name, and any file
// that begins as a WAD.
inline OutputGuard wadGuard(const std::string& data_file_name = "doom2.wad")
{
    OutputGuard guard;
    guard.protectGameData(
        GameData{data_file_name,
                 {std::string(kIwadIdentification), std::string(kPwadIdentification)},
                 std::string(kWadFileKind)});
    return guard;
}
