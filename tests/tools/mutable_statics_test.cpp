/*
 * Runs the mutable-statics tool through the shell and checks its exit code and the names it
 * prints, one to a line. One test holds the listing for the built program against names that must
 * or must not appear; the other hands the tool paths it must refuse. The build has to define
 * KLAXMOOR_SOURCE_DIR and KLAXMOOR_BINARY.
 */
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The exit code stays -1 when the pipe cannot be opened, and is -1 too when the command does not
// exit normally.
struct ToolRun {
    int exit_code = -1;
    std::string output;
};

// Runs tools/mutable-statics on binary; standard error joins the output only when asked.
ToolRun runCensus(const std::string& binary, bool with_stderr = false)
{
    // The quotes keep a path with spaces in one piece. popen() captures standard output alone,
    // hence the redirection when the error text is wanted.
    const std::string command = "'" + std::string(KLAXMOOR_SOURCE_DIR) + "/tools/mutable-statics' '"
                                + binary + "'" + (with_stderr ? " 2>&1" : "");
    ToolRun run;
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return run;
    char block[4096];
    std::size_t got = 0;
    // Reads to the end before pclose(), which waits for the command; closing early could cut the
    // tool off while it still writes.
    while ((got = std::fread(block, 1, sizeof block, pipe)) > 0)
        run.output.append(block, got);
    const int status = pclose(pipe);
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    // A final newline adds no empty line, and empty text gives no lines, so the line count is the
    // number of lines printed.
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST(MutableStatics, ListsTheProgramsStateAndNothingElse)
{
    const ToolRun run = runCensus(KLAXMOOR_BINARY);
    // Has to stop the test here: with an empty listing, the cases that expect 0 would pass without
    // proving anything.
    ASSERT_EQ(run.exit_code, 0) << run.output;
    const std::vector<std::string> names = linesOf(run.output);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    // Counts instead of searching, so a name listed twice fails a case that expects 1.
    const auto times = [&](const std::string& name) {
        return std::count(names.begin(), names.end(), name);
    };

    struct Expected {
        const char* name;
        long times;
    };
    const Expected cases[] = {
        // The program-wide values, the installed platform, what the signal handlers reach,
        // and a function's static with its guard variable.
        {"CommandTail", 1},
        {"PlayStep", 1},
        {"SwitchPosition", 1},
        {"(anonymous namespace)::installed", 1},
        {"(anonymous namespace)::handling", 1},
        {"fatalSignals()::signals", 1},
        {"guard variable for fatalSignals()::signals", 1},
        // Constants, though relocations put them in writable memory.
        {"(anonymous namespace)::kSoundCatalogue", 0},
        {"(anonymous namespace)::kUsageLines", 0},
        {"(anonymous namespace)::kNumberedKeys", 0},
        // The runtime's: libstdc++, libgcc's unwinder, the demangler, the linker.
        {"(anonymous namespace)::emergency_pool", 0},
        {"__cxxabiv1::__terminate_handler", 0},
        {"object_mutex", 0},
        {"seen_objects", 0},
        {"dwarf_reg_size_table", 0},
        {"standard_subs", 0},
        {"cplus_demangle_operators", 0},
        {"_GLOBAL_OFFSET_TABLE_", 0},
        {"_DYNAMIC", 0},
    };
    for (const Expected& expected : cases)
        EXPECT_EQ(times(expected.name), expected.times) << expected.name;
    // Looks at every name printed, not just those in the table.
    for (const std::string& name : names) {
        EXPECT_FALSE(name.starts_with("typeinfo") || name.starts_with("vtable")) << name;
        // Spelled alike by both compilers: no ABI tag, no mangled or versioned name.
        EXPECT_EQ(name.find("[abi:"), std::string::npos) << name;
        EXPECT_FALSE(name.starts_with("_Z") || name.find('@') != std::string::npos) << name;
    }
}

TEST(MutableStatics, RefusesWhatIsNotABuiltProgram)
{
    const std::string not_elf = std::string(KLAXMOOR_SOURCE_DIR) + "/tests/mutable_statics.allowed";
    for (const std::string& binary : {std::string("/nonexistent/klaxmoor"), not_elf}) {
        // With standard error joined in, the single line expected below also shows that no names
        // were listed beside the message.
        const ToolRun run = runCensus(binary, true);
        EXPECT_EQ(run.exit_code, 2) << binary;
        const std::vector<std::string> lines = linesOf(run.output);
        // Stops before lines[0] is read from an empty vector.
        ASSERT_EQ(lines.size(), 1u) << run.output;
        EXPECT_TRUE(lines[0].starts_with("mutable-statics: ")) << lines[0];
    }
}

} // namespace
