#include "platform/files/file_system.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "support/child_process.h"
#include "support/temp_folder.h"

namespace {

// Whom the permission bits bind even when the suite runs as root.
constexpr uid_t kNobody = 65534;

struct SpellingCase {
    const char* what;
    bool listable;                   // else mode 0111: entered, looked up in, never listed
    std::vector<std::string> placed; // each file holds its own name
    std::string asked;
    std::string found; // the spelling opened
    // Symbolic links placed beside them, name and target; one that cannot be followed is no
    // spelling, as stat finds nothing there.
    std::vector<std::pair<std::string, std::string>> links = {};
};

// A name that is not there as given is found in another letter case: the lowest spelling in
// byte order, whether the folder is listed or each spelling is looked up in turn.
TEST(OpenExistingFile, AnotherSpellingIsTheLowestInByteOrder)
{
    // None of these is the name in capitals or in small letters.
    const std::vector<std::string> doom2 = {"dOOM2.WAD", "DOOm2.WAD", "DOOM2.WAd"};
    const SpellingCase cases[] = {
        {.what = "listed",
         .listable = true,
         .placed = doom2,
         .asked = "DOOM2.WAD",
         .found = "DOOM2.WAd"},
        {.what = "looked up",
         .listable = false,
         .placed = doom2,
         .asked = "DOOM2.WAD",
         .found = "DOOM2.WAd"},
        {.what = "asked in small letters, listed",
         .listable = true,
         .placed = doom2,
         .asked = "doom2.wad",
         .found = "DOOM2.WAd"},
        {.what = "the name in capitals, first in byte order",
         .listable = true,
         .placed = {"dOOM2.WAD", "DOOM2.WAD", "DOOM2.WAd"},
         .asked = "doom2.wad",
         .found = "DOOM2.WAD"},
        {.what = "the name in capitals, looked up",
         .listable = false,
         .placed = {"dOOM2.WAD", "DOOM2.WAD", "DOOM2.WAd"},
         .asked = "doom2.wad",
         .found = "DOOM2.WAD"},
        {.what = "the name in small letters beside a lower spelling, looked up",
         .listable = false,
         .placed = {"Doom2.wad", "doom2.wad"},
         .asked = "DOOM2.WAD",
         .found = "Doom2.wad"},
        {.what = "a link in capitals that loops, listed",
         .listable = true,
         .placed = {"DOOM2.WAd"},
         .asked = "doom2.wad",
         .found = "DOOM2.WAd",
         .links = {{"DOOM2.WAD", "DOOM2.WAD"}}},
        {.what = "a link in capitals that loops, looked up",
         .listable = false,
         .placed = {"DOOM2.WAd"},
         .asked = "doom2.wad",
         .found = "DOOM2.WAd",
         .links = {{"DOOM2.WAD", "DOOM2.WAD"}}},
        {.what = "the most letters a lookup spells",
         .listable = false,
         .placed = {"ABCDEFGHIJKLMNOp"},
         .asked = "abcdefghijklmnop",
         .found = "ABCDEFGHIJKLMNOp"},
    };
    for (const SpellingCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        for (const std::string& name : c.placed) {
            folder.write(name, name);
            ASSERT_EQ(chmod(folder.file(name).c_str(), 0644), 0);
        }
        for (const auto& [name, target] : c.links)
            ASSERT_EQ(symlink(target.c_str(), folder.file(name).c_str()), 0);
        ASSERT_EQ(chmod(folder.path().c_str(), c.listable ? 0755 : 0111), 0);
        // Opened as nobody, in a child: its standard error says under which name it was
        // found, then what it holds.
        ChildResult opened = runInChild([&c, &folder] {
            if (geteuid() == 0
                && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0))
                return 2;
            FoundFile found;
            Status status = openExistingFile(folder.file(c.asked), found);
            if (!status.ok() || found.fd < 0)
                return 1;
            char bytes[32] = {};
            const ssize_t got = read(found.fd, bytes, sizeof bytes);
            closeFile(found.fd);
            std::fprintf(stderr, "%s\n%.*s", found.path.c_str(), static_cast<int>(got), bytes);
            return 0;
        });
        ASSERT_EQ(chmod(folder.path().c_str(), 0700), 0);
        EXPECT_TRUE(WIFEXITED(opened.wait_status) && WEXITSTATUS(opened.wait_status) == 0)
            << "not found";
        EXPECT_EQ(opened.stderr_text, folder.file(c.found) + "\n" + c.found);
    }
}

// The spellings in a folder that can be listed come from the listing, lowest in byte order
// first, each offered until one is taken; a name of more letters than a lookup would spell is
// found there too.
TEST(FindInFolder, AListedFolderOffersEverySpellingInByteOrder)
{
    TempFolder folder;
    for (const char* name : {"dOOM2.WAD", "DOOM2.WAd", "DOOM2.RAW", "abcdefghijklmnopq"})
        folder.write(name, name);
    struct FindCase {
        std::string name;
        std::string taken; // the one spelling accepted, "" for any
        std::string found;
    };
    const FindCase cases[] = {
        {.name = "doom2.wad", .taken = "", .found = "DOOM2.WAd"},
        {.name = "doom2.wad", .taken = "dOOM2.WAD", .found = "dOOM2.WAD"},
        {.name = "ABCDEFGHIJKLMNOPQ", .taken = "", .found = "abcdefghijklmnopq"},
        {.name = "doom2.wa", .taken = "", .found = ""},
    };
    for (const FindCase& c : cases) {
        SCOPED_TRACE(c.name + " " + c.taken);
        const std::string in = folder.path() + "/";
        const std::optional<std::string> found =
            findInFolder(in, c.name, [&c, &in](const std::string& path, const struct stat&) {
                return c.taken.empty() || path == in + c.taken;
            });
        EXPECT_EQ(found.value_or(""), c.found);
    }
}

} // namespace
