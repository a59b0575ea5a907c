/*
 * Makes a uniquely named folder with mkdtemp, resolves names against it for writing, reading and
 * existence checks, and deletes the whole tree on destruction.
 */
#include "support/temp_folder.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "support/file_content.h"

TempFolder::TempFolder(Place place)
{
    // An unset or empty TMPDIR falls back to /tmp, which shared uses without looking at the
    // variable.
    const char* base = place == own ? std::getenv("TMPDIR") : nullptr;
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/klaxmoor-test-XXXXXX";
    // mkdtemp overwrites the six X characters in place, so it needs a writable, null-terminated
    // copy.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = name.data();
}

TempFolder::~TempFolder()
{
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void TempFolder::write(const std::string& name, const std::string& bytes) const
{
    std::ofstream out(file(name), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + name);
}

std::string TempFolder::read(const std::string& name) const
{
    return fileContent(file(name));
}

bool TempFolder::exists(const std::string& name) const
{
    return pathExists(file(name));
}

bool pathExists(const std::string& path)
{
    // symlink_status does not follow a link, so its target need not exist; an error yields false.
    std::error_code ignored;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}
