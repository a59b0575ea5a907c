#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

// A private PulseAudio server for one test: its own runtime folder, a Unix socket that takes
// anonymous clients, and one null sink whose monitor a recorder (parec) can capture. It never
// touches a system or user daemon, and stops exactly the processes it started, by their ids.
//
//     if (!PulseServer::installed()) GTEST_SKIP() << "pulseaudio is not installed";
//     PulseServer server;
//     ASSERT_EQ(server.start(), "");
//     ASSERT_EQ(server.startRecording(44100), "");
//     ... play with server.clientEnvironment() in the player's environment ...
//     std::vector<std::int16_t> samples = server.stopRecording();
class PulseServer {
public:
    // The null sink that the server plays into; its monitor source is kSinkName + ".monitor".
    static constexpr const char* kSinkName = "klaxtest";

    // Whether the pulseaudio binary is on PATH; without it the test should skip.
    static bool installed();

    PulseServer();
    // Stops the recorder and the server if they still run, and removes the folder.
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    // Starts the server and waits until it takes connections; returns "" or why it did not
    // come up (with its log).
    std::string start();

    // The variables a client needs to reach this server and nothing else (PULSE_SERVER, and a
    // private HOME and XDG_RUNTIME_DIR so that no user's settings or cookie are read).
    std::vector<std::pair<std::string, std::string>> clientEnvironment() const;

    // Sets clientEnvironment() in this process (meant for a forked child).
    void useInThisProcess() const;

    // Starts parec on the sink's monitor (signed 16-bit mono at rate_hz, 10 ms latency) and
    // waits until sound flows, so that the sink runs in real time; returns "" or why not.
    std::string startRecording(std::uint32_t rate_hz);

    // Lets the recorder take a little more after what has played (the sound still on its way
    // through the server), stops it and returns what it captured.
    std::vector<std::int16_t> stopRecording();

    // What `pactl list sink-inputs` prints: the streams now playing, with their names.
    std::string listPlayingStreams() const;
    // What `pactl list short sink-inputs` prints: a line a stream now playing, its sample
    // format last ("s16le 1ch 48000Hz"); empty while none plays.
    std::string listPlayingFormats() const;

    // The server's private folder.
    const std::string& directory() const { return directory_; }

private:
    std::string socketPath() const { return directory_ + "/native"; }
    // What a pactl command run against this server printed.
    std::string pactlOutput(const std::vector<std::string>& command) const;

    std::string directory_;
    pid_t server_pid_ = -1;
    pid_t recorder_pid_ = -1;
    std::uint32_t record_rate_hz_ = 0;
};

// Stops a process this test started: SIGTERM, then SIGKILL if it has not gone after a while.
void stopChildProcess(pid_t& pid);
