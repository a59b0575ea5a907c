#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

// How a run of the real binary ended.
struct RunResult {
    std::string out;
    std::string err;
    int status = -1; // exit status, or -1 when a signal ended it
    int signal = 0;  // the signal that ended it, or 0
};

// Variables to set, or with nullopt to unset, in the program's environment.
using Environment = std::map<std::string, std::optional<std::string>>;

// build/klaxmoor with its arguments, made ready before a fork so that the child only has
// to enter its folder, set its environment and exec.
class KlaxmoorCommand {
public:
    explicit KlaxmoorCommand(const std::vector<std::string>& arguments);
    // Another program of the project, such as the demo-data tool.
    KlaxmoorCommand(const std::string& binary, const std::vector<std::string>& arguments);
    // /bin/sh -c script instead, with the program's path in $KLAXMOOR.
    static KlaxmoorCommand shell(const std::string& script);
    // Runs nobody's copy of the program instead (programCopyForNobody); a script's shell
    // stays, and finds the copy in $KLAXMOOR.
    void runCopyForNobody();
    // In the forked child: runs the program; exits with 127 when it cannot.
    [[noreturn]] void exec(const std::string& folder, const Environment& env);

private:
    KlaxmoorCommand() = default;
    std::vector<std::string> strings_;
    std::vector<char*> argv_;
    bool shell_ = false;
};

struct RunOptions {
    std::string folder;             // working folder
    std::string input;              // standard input, then its end
    bool closeInput = false;        // start with standard input closed
    Environment env;                // set (or, with nullopt, unset)
    long fileSizeLimit = -1;        // RLIMIT_FSIZE in bytes, -1 for none
    long addressSpaceLimit = -1;    // RLIMIT_AS in bytes, -1 for none
    std::string inputFile;          // standard input this file (not a pipe), instead of input
    std::string outputFile;         // standard output this file, opened for writing; out stays ""
    bool outputUnread = false;      // standard output a pipe already closed at its other end
    bool pipeSignalIgnored = false; // SIGPIPE ignored, as a parent may leave it
    // As root, run as nobody, so that permission bits count: a copy of the program
    // (as_nobody.h), in a folder nobody may reach, such as a TempFolder(TempFolder::shared).
    bool unprivileged = false;
    bool newSession = false; // in a session of its own, without a controlling terminal
    // Standard input a UNIX socket of this type (SOCK_DGRAM or SOCK_SEQPACKET), instead of
    // input, holding these messages; then its peer ends it: a sequenced-packet peer closes,
    // a datagram peer sends an empty datagram and closes.
    int inputSocketType = 0;
    std::vector<std::string> inputMessages;
};

// A run of build/klaxmoor that goes on while the test acts on it.
struct StartedRun {
    pid_t pid = -1;
    int out_fd = -1; // standard output's read end, unless it goes elsewhere
    int err_fd = -1; // standard error's read end
};

// Starts build/klaxmoor as runKlaxmoor would, its input (at most what a pipe holds) already
// written; finishRun collects its output and how it ended.
StartedRun startKlaxmoor(const std::vector<std::string>& arguments, const RunOptions& options);
RunResult finishRun(const StartedRun& run);

// Runs build/klaxmoor with the arguments as given, standard input and output as pipes.
RunResult runKlaxmoor(const std::vector<std::string>& arguments, const RunOptions& options);
// The same for another program of the project, given by its path.
RunResult runProgram(const std::string& binary, const std::vector<std::string>& arguments,
                     const RunOptions& options);

// Runs a shell script that calls "$KLAXMOOR", wired as runKlaxmoor wires the program.
RunResult runShell(const std::string& script, const RunOptions& options);

// In a forked child before exec: every signal the tests send or the program handles back at
// its default and none blocked, whatever the test process set; exec keeps both otherwise.
void defaultSignalsForExec();

// The path of the program under test.
std::string klaxmoorBinary();
// The path of the demo-data tool.
std::string demoWadBinary();

// The bytes of an expected-output file under tests/golden.
std::string goldenFile(const std::string& name);
