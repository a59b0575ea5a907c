#pragma once

#include <sys/types.h>
#include <termios.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/run_program.h"

// How one session wires the program's standard streams and surroundings.
struct PtyOptions {
    std::string folder;                    // working folder
    Environment env;                       // set (or, with nullopt, unset)
    std::string typedBeforeStart;          // keys already waiting when the program starts
    bool outputToPipe = false;             // standard output and error a pipe, not the terminal
    std::optional<std::string> pipedInput; // standard input a pipe holding these bytes
    // In the test's session, in a process group of its own, so that SIGTSTP stops it: a
    // session leader's group has no parent in its session, and there the system ignores
    // stop signals. The terminal is then not its controlling terminal: Ctrl+C and resizes
    // raise no signal, the test sends them.
    bool stoppable = false;
    // Started as a shell's background job, the terminal being its controlling terminal, so
    // that its first change to the terminal stops it (SIGTTOU); the shell then brings it to
    // the foreground, as fg does, each time it stops.
    bool inBackground = false;
    // SIGTSTP ignored, as a parent may leave it for its children.
    bool stopIgnored = false;
    // Changes the terminal's settings before the program starts, as stty would.
    void (*userSettings)(termios&) = nullptr;
};

// Options for a session in folder whose card has nothing behind its ports, so that a sound
// file found there plays in silence.
PtyOptions silentIn(const std::string& folder);

// How the session's program ended.
struct PtyEnding {
    int status = -1; // exit status, or -1 when a signal ended it or it never ended
    int signal = 0;  // the signal that ended it, or 0
};

// build/klaxmoor on a fresh pseudo-terminal of 80 by 25 in its default (cooked) settings,
// the terminal being the program's controlling terminal; its environment is the test's
// without NO_COLOR and with TERM=xterm-256color, then options.env. Every wait gives up after a
// deadline of seconds; a program still running at destruction is killed.
class PtySession {
public:
    PtySession(const std::vector<std::string>& arguments, const PtyOptions& options = {});
    ~PtySession();
    PtySession(const PtySession&) = delete;
    PtySession& operator=(const PtySession&) = delete;

    // Types the keys on the terminal's keyboard. Type while the program waits for keys, or
    // the next waitUntilReading may see a read that began before they came.
    void type(std::string_view keys);

    // Types each string of keys once the program waits for keys; false when a wait fails.
    bool typeInTurn(const std::vector<std::string>& keys);

    // Reads output until text appears after the previous match; false at the deadline or
    // when the program ends first.
    bool waitFor(std::string_view text);

    // Reads output until the program is blocked reading its standard input with nothing
    // left to read there, having read some of what was last typed; false at the deadline
    // or when the program ends first.
    bool waitUntilReading();

    // Reads the rest of the output until the program ends; killed at the deadline.
    PtyEnding waitForEnd();

    void sendSignal(int signal_number);

    // Waits until the program has stopped (SIGTSTP); false at the deadline or at its end.
    // Not with inBackground, where the shell waits for it.
    bool waitUntilStopped();

    // Gives the terminal a new size; the kernel tells the program with SIGWINCH.
    void resize(unsigned short rows, unsigned short columns);

    // Everything written to standard output (and error) so far.
    const std::string& output() const { return output_; }

    // With outputToPipe: what the terminal itself echoed.
    const std::string& terminalEcho() const { return echo_; }

    // The terminal's settings before the program started.
    const termios& initialSettings() const { return initial_; }

    // The terminal's settings now (after the end: as the program left them).
    termios settings() const;

    // After the end: the keys the terminal still holds for whoever reads it next.
    std::string unreadInput();

private:
    bool pump(int timeout_ms);
    bool ended();

    pid_t pid_ = -1;     // the child this process waits for: the program, or its shell
    pid_t program_ = -1; // the program itself
    int master_ = -1;
    int slave_ = -1;
    int pipe_ = -1;
    bool outputToPipe_ = false;
    std::string output_;
    std::string echo_;
    std::size_t mark_ = 0;
    long readsBeforeTyping_ = -1;
    std::optional<PtyEnding> ending_;
    termios initial_{};
};

// Whether two settings agree in every mode flag and control character.
bool sameSettings(const termios& a, const termios& b);

// Piped output as a terminal shows it: output processing turns each LF into CR LF.
std::string shownOnTerminal(std::string_view piped);
