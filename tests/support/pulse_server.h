#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

// The sound servers a desktop plays through, both speaking PulseAudio's protocol: PulseAudio
// itself, and PipeWire with its session manager (WirePlumber) and its PulseAudio server.
enum class SoundServerKind { pulseAudio, pipeWire };

// "PulseAudio" or "PipeWire", as a test's name and its messages say it.
std::string soundServerName(SoundServerKind kind);

// Prints the kind by its name where a test reports its parameter.
void PrintTo(SoundServerKind kind, std::ostream* stream);

// Every kind, for a live test to run on each: ::testing::ValuesIn(kSoundServers).
inline constexpr SoundServerKind kSoundServers[] = {SoundServerKind::pulseAudio,
                                                    SoundServerKind::pipeWire};

// Names a parameterised test's case after its server, for INSTANTIATE_TEST_SUITE_P.
struct SoundServerCaseName {
    template <typename TestParamInfo>
    std::string operator()(const TestParamInfo& test) const
    {
        return soundServerName(test.param);
    }
};

// A private sound server of either kind for one test: its own runtime folder, a Unix socket
// that takes anonymous clients, and one mono null sink whose monitor a recorder (parec) can
// capture. PipeWire gets a session bus of its own, without which WirePlumber links no stream.
// It never touches a system or user daemon, and stops exactly the processes it started, by
// their ids.
//
//     if (std::string missing = PulseServer::missingPrograms(kind); !missing.empty())
//         GTEST_SKIP() << missing;
//     PulseServer server(kind);
//     ASSERT_EQ(server.start(), "");
//     ASSERT_EQ(server.startRecording(44100), "");
//     ... play with server.clientEnvironment() in the player's environment ...
//     std::vector<std::int16_t> samples = server.stopRecording();
class PulseServer {
public:
    // The null sink that the server plays into; its monitor source is kSinkName + ".monitor".
    static constexpr const char* kSinkName = "klaxtest";

    // Why a server of kind cannot run here ("pipewire-pulse is not installed"), or "" when
    // every program it and its recorder need is on PATH; where one is missing the test skips.
    static std::string missingPrograms(SoundServerKind kind);

    explicit PulseServer(SoundServerKind kind);
    // Stops the recorder and the server's processes if they still run, and removes the folder.
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    // Starts the server and waits until it takes connections and plays into its sink; returns
    // "" or why it did not come up (with its log).
    std::string start();

    // The variables a client needs to reach this server and nothing else (PULSE_SERVER, and a
    // private HOME, XDG_RUNTIME_DIR and session bus so that no user's settings, cookie or
    // server are reached).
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
    std::string socketPath() const { return directory_ + "/runtime/native"; }
    std::string busPath() const { return directory_ + "/bus"; }
    // The logs of the server's processes, each under its name.
    std::string logs() const;
    std::string startPulseAudio();
    std::string startPipeWire();
    // Starts one of the server's processes, its standard error into NAME.log in the folder.
    pid_t startProcess(const std::vector<std::string>& argv);
    // Waits until ready() holds, while every process started lives; "" or why not.
    template <typename Ready>
    std::string waitUntil(const std::string& what, Ready ready);
    // What a pactl command run against this server printed.
    std::string pactlOutput(const std::vector<std::string>& command) const;

    SoundServerKind kind_;
    std::string directory_;
    std::vector<pid_t> server_pids_; // in the order started, stopped in the reverse
    pid_t recorder_pid_ = -1;
    std::uint32_t record_rate_hz_ = 0;
};

// Stops a process this test started: SIGTERM, then SIGKILL if it has not gone after a while.
void stopChildProcess(pid_t& pid);
