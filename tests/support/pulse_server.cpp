#include "support/pulse_server.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "support/file_content.h"

namespace {

using Clock = std::chrono::steady_clock;

// Generous bounds on waiting for a process, so that a loaded CI machine still makes it.
constexpr std::chrono::seconds kStartTimeout{15};
constexpr std::chrono::seconds kStopTimeout{5};
constexpr std::chrono::milliseconds kPollInterval{20};
// After playback, the sink, its monitor and parec each hold a little sound: the recording
// must go on this long past the moment it is stopped, counted in what parec has written
// rather than on the clock, since a busy machine may not run parec for a while.
constexpr std::chrono::milliseconds kRecorderTail{300};
constexpr std::size_t kRecordedSampleBytes = 2;
constexpr int kRecorderLatencyMs = 10;
constexpr const char* kPipeWireSocket = "pipewire-0";
// Variables of the user's session that would lead a server or client of the test to the
// user's own configuration or display; the test's processes never inherit them.
constexpr std::array kNeverInherited = {"PIPEWIRE_CONFIG_DIR",    "PIPEWIRE_CONFIG_NAME",
                                        "PIPEWIRE_CONFIG_PREFIX", "PULSE_CLIENTCONFIG",
                                        "PULSE_COOKIE",           "DISPLAY",
                                        "WAYLAND_DISPLAY"};

// The sink, mono: recording a stereo monitor in mono, PipeWire adds the two channels that a
// mono stream was spread over, and the sound would come back at twice its level, clipped.
std::string nullSinkModule()
{
    return std::string("module-null-sink sink_name=") + PulseServer::kSinkName + " channels=1";
}

// Tries each folder of PATH in turn. Empty entries are skipped, and an unset PATH finds nothing.
bool onPath(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::stringstream folders(path == nullptr ? "" : path);
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        if (!folder.empty() && access((folder + "/" + program).c_str(), X_OK) == 0)
            return true;
    }
    return false;
}

// waitpid with WNOHANG gives 0 only while the child still runs. Once it has ended, this same call
// reaps it, so after a false the pid no longer names a child of this process.
bool alive(pid_t pid)
{
    int status = 0;
    return pid > 0 && waitpid(pid, &status, WNOHANG) == 0;
}

extern "C" char** environ;

// A server or recorder must not outlive a test binary that crashed; a short command run from
// a child that plays (with the sound library's threads running) needs the thread-safe path.
enum class Lifetime { DiesWithTest, RunsToItsEnd };

// Starts argv with the given variables added to this process's environment and its output
// sent to files.
pid_t spawn(const std::vector<std::string>& argv,
            const std::vector<std::pair<std::string, std::string>>& environment,
            const std::string& stdout_path, const std::string& stderr_path, Lifetime lifetime)
{
    std::vector<std::string> variables;
    for (const auto& [name, value] : environment)
        variables.push_back(name + "=" + value);
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string variable = *entry;
        const std::string name = variable.substr(0, variable.find('='));
        bool replaced = std::find(kNeverInherited.begin(), kNeverInherited.end(), name)
                        != kNeverInherited.end();
        for (const auto& [new_name, value] : environment)
            replaced = replaced || new_name == name;
        if (!replaced)
            variables.push_back(variable);
    }
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& variable : variables)
        envp.push_back(const_cast<char*>(variable.c_str()));
    envp.push_back(nullptr);

    if (lifetime == Lifetime::DiesWithTest) {
        const pid_t parent = getpid();
        std::fflush(nullptr);
        const pid_t pid = fork();
        if (pid < 0)
            throw std::runtime_error("fork failed");
        if (pid == 0) {
            // Ended by the kernel when the test process goes, however it goes.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent)
                _exit(127);
            const int in = open("/dev/null", O_RDONLY);
            const int out = open(stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (in < 0 || out < 0 || err < 0)
                _exit(127);
            dup2(in, STDIN_FILENO);
            dup2(out, STDOUT_FILENO);
            dup2(err, STDERR_FILENO);
            execvpe(args[0], args.data(), envp.data());
            _exit(127);
        }
        return pid;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdout_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_path.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    pid_t pid = -1;
    const int error = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        throw std::runtime_error("cannot run " + argv[0] + ": " + std::strerror(error));
    return pid;
}

// Connects and hangs up at once. The socket file may exist before the server listens on it, so
// only a successful connect shows that it is ready.
bool acceptsConnections(const std::string& socket_path)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // Zeroed first, and one byte less than the array is copied, so the path stays terminated.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
    const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

std::string readText(const std::string& path)
{
    return readWholeFile(path).value_or("");
}

// The error_code overload does not throw: a recording that parec's child has not created yet
// counts as 0 bytes, and the caller keeps polling.
std::uintmax_t fileSize(const std::string& path)
{
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    return error ? 0 : size;
}

} // namespace

// Resets the caller's pid to -1, so a second call does nothing. The check for pid <= 0 matters
// because kill would take 0 or -1 as a whole group of processes.
void stopChildProcess(pid_t& pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    const auto deadline = Clock::now() + kStopTimeout;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            kill(pid, SIGKILL);
            // SIGKILL cannot be caught or ignored, so this wait needs no deadline; it reaps the
            // child.
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    pid = -1;
}

std::string soundServerName(SoundServerKind kind)
{
    return kind == SoundServerKind::pulseAudio ? "PulseAudio" : "PipeWire";
}

void PrintTo(SoundServerKind kind, std::ostream* stream)
{
    *stream << soundServerName(kind);
}

std::string PulseServer::missingPrograms(SoundServerKind kind)
{
    // pactl and parec (pulseaudio-utils) talk to either server.
    std::vector<std::string> programs = {"pactl", "parec"};
    if (kind == SoundServerKind::pulseAudio)
        programs.insert(programs.begin(), "pulseaudio");
    else
        programs.insert(programs.begin(),
                        {"pipewire", "pipewire-pulse", "wireplumber", "dbus-daemon"});
    for (const std::string& program : programs) {
        if (!onPath(program))
            return program + " is not installed";
    }
    return "";
}

PulseServer::PulseServer(SoundServerKind kind) : kind_(kind)
{
    // Under /tmp rather than TMPDIR: a Unix socket's path must stay short (108 bytes).
    std::string pattern = "/tmp/klaxmoor-pulse-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    directory_ = pattern;
    for (const char* folder : {"/runtime", "/config", "/state"}) {
        if (mkdir((directory_ + folder).c_str(), 0700) != 0)
            throw std::runtime_error("mkdir failed");
    }
}

PulseServer::~PulseServer()
{
    stopChildProcess(recorder_pid_);
    while (!server_pids_.empty()) {
        stopChildProcess(server_pids_.back());
        server_pids_.pop_back();
    }
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
}

std::vector<std::pair<std::string, std::string>> PulseServer::clientEnvironment() const
{
    return {
        {"PULSE_SERVER", "unix:" + socketPath()},
        {"HOME", directory_},
        {"XDG_RUNTIME_DIR", directory_},
        {"XDG_CONFIG_HOME", directory_ + "/config"},
        {"XDG_STATE_HOME", directory_ + "/state"},
        {"PULSE_RUNTIME_PATH", directory_ + "/runtime"},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + busPath()},
        // PipeWire's own clients (WirePlumber, pipewire-pulse) find the server here.
        {"PIPEWIRE_RUNTIME_DIR", directory_},
        {"PIPEWIRE_REMOTE", kPipeWireSocket},
    };
}

void PulseServer::useInThisProcess() const
{
    // The last argument makes setenv replace a value that is already set.
    for (const auto& [name, value] : clientEnvironment())
        setenv(name.c_str(), value.c_str(), 1);
}

pid_t PulseServer::startProcess(const std::vector<std::string>& argv)
{
    const pid_t pid = spawn(argv, clientEnvironment(), "/dev/null",
                            directory_ + "/" + argv[0] + ".log", Lifetime::DiesWithTest);
    server_pids_.push_back(pid);
    return pid;
}

template <typename Ready>
std::string PulseServer::waitUntil(const std::string& what, Ready ready)
{
    const auto deadline = Clock::now() + kStartTimeout;
    while (!ready()) {
        for (pid_t& pid : server_pids_) {
            if (!alive(pid)) {
                pid = -1;
                return "a server process exited while waiting for " + what + ": " + logs();
            }
        }
        if (Clock::now() > deadline)
            return "waited in vain for " + what + ": " + logs();
        std::this_thread::sleep_for(kPollInterval);
    }
    return "";
}

std::string PulseServer::logs() const
{
    std::string text;
    for (const auto& entry : std::filesystem::directory_iterator(directory_)) {
        if (entry.path().extension() == ".log")
            text += "\n" + entry.path().filename().string() + ":\n" + readText(entry.path());
    }
    return text;
}

std::string PulseServer::start()
{
    return kind_ == SoundServerKind::pulseAudio ? startPulseAudio() : startPipeWire();
}

std::string PulseServer::startPulseAudio()
{
    startProcess({"pulseaudio", "-n", "--daemonize=no", "--use-pid-file=no", "--system=no",
                  "--exit-idle-time=-1", "--disable-shm=yes", "--realtime=no", "--high-priority=no",
                  "--log-target=stderr", "-L",
                  "module-native-protocol-unix auth-anonymous=1 socket=" + socketPath(), "-L",
                  nullSinkModule()});
    return waitUntil("pulseaudio's socket", [&] { return acceptsConnections(socketPath()); });
}

std::string PulseServer::startPipeWire()
{
    const std::string pipewire_config = directory_ + "/config/pipewire";
    std::filesystem::create_directories(pipewire_config + "/pipewire.conf.d");
    std::filesystem::create_directories(pipewire_config + "/pipewire-pulse.conf.d");
    // A desktop's sound card runs the graph in periods of 1024 frames at 48 kHz; the
    // recorder's 10 ms would otherwise shorten them, and with them what an underrun leaves.
    std::ofstream(pipewire_config + "/pipewire.conf.d/klaxtest.conf")
        << "context.properties = { default.clock.rate = 48000 default.clock.min-quantum = 1024 }\n";
    std::ofstream(pipewire_config + "/pipewire-pulse.conf.d/klaxtest.conf")
        << "pulse.cmd = [ { cmd = \"load-module\" args = \"" << nullSinkModule() << "\" } ]\n";

    // A session bus with the policy of a desktop's (everything sent, received and owned), but
    // one that starts no service on demand: nothing of the desktop's (a portal, a notifier) runs
    // for the test.
    const std::string bus_config = directory_ + "/bus.conf";
    std::ofstream(bus_config)
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>session</type>\n"
           "  <listen>unix:path="
        << busPath()
        << "</listen>\n"
           "  <auth>EXTERNAL</auth>\n"
           "  <policy context=\"default\">\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n"
           "    <allow own=\"*\"/>\n"
           "  </policy>\n"
           "</busconfig>\n";
    startProcess({"dbus-daemon", "--config-file=" + bus_config, "--nofork", "--nosyslog"});
    if (std::string problem = waitUntil("the session bus's socket",
                                        [&] { return acceptsConnections(busPath()); });
        !problem.empty())
        return problem;
    startProcess({"pipewire"});
    const std::string pipewire_socket = directory_ + "/" + kPipeWireSocket;
    if (std::string problem = waitUntil("pipewire's socket",
                                        [&] { return acceptsConnections(pipewire_socket); });
        !problem.empty())
        return problem;
    startProcess({"wireplumber"});
    startProcess({"pipewire-pulse"});
    if (std::string problem = waitUntil("pipewire-pulse's socket",
                                        [&] { return acceptsConnections(socketPath()); });
        !problem.empty())
        return problem;
    // WirePlumber makes the sink the default once it runs; until then no stream is linked.
    return waitUntil("wireplumber to choose the sink", [&] {
        return pactlOutput({"pactl", "get-default-sink"}) == std::string(kSinkName) + "\n";
    });
}

std::string PulseServer::startRecording(std::uint32_t rate_hz)
{
    const std::string recording = directory_ + "/recording.raw";
    const std::string log_path = directory_ + "/recorder.log";
    // Kept for stopRecording, which needs it to work out the length of the tail.
    record_rate_hz_ = rate_hz;
    recorder_pid_ = spawn({"parec", std::string("--device=") + kSinkName + ".monitor",
                           "--format=s16le", "--channels=1", "--rate=" + std::to_string(rate_hz),
                           "--latency-msec=" + std::to_string(kRecorderLatencyMs), "--raw"},
                          clientEnvironment(), recording, log_path, Lifetime::DiesWithTest);
    const auto deadline = Clock::now() + kStartTimeout;
    // parec's standard output is the recording file, so its first bytes show that sound is flowing
    // from the monitor.
    while (fileSize(recording) == 0) {
        if (!alive(recorder_pid_)) {
            recorder_pid_ = -1;
            return "parec exited: " + readText(log_path);
        }
        if (Clock::now() > deadline) {
            stopChildProcess(recorder_pid_);
            return "parec recorded nothing: " + readText(log_path);
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    return "";
}

std::vector<std::int16_t> PulseServer::stopRecording()
{
    const std::string recording = directory_ + "/recording.raw";
    // At 44100 Hz the tail is 44100 * 2 * 300 / 1000 = 26460 bytes. Multiplying before dividing
    // keeps the fraction of a second from being rounded away.
    const std::uintmax_t tail_bytes = static_cast<std::uintmax_t>(record_rate_hz_)
                                      * kRecordedSampleBytes * kRecorderTail.count() / 1000;
    // Counted from what is in the file now, so the recording must grow by the whole tail after
    // this call.
    const std::uintmax_t wanted = fileSize(recording) + tail_bytes;
    const auto deadline = Clock::now() + kStartTimeout;
    // Also ends when parec has gone or the deadline has passed; the samples returned then simply
    // stop earlier.
    while (alive(recorder_pid_) && fileSize(recording) < wanted && Clock::now() < deadline)
        std::this_thread::sleep_for(kPollInterval);
    stopChildProcess(recorder_pid_);
    const std::vector<std::uint8_t> bytes = readFileBytes(recording);
    // Bytes 0x34 0x12 become 0x1234, and 0xff 0xff become 65535, which the cast turns into -1.
    std::vector<std::int16_t> samples;
    // s16le: low byte first; a last odd byte is no sample.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        samples.push_back(static_cast<std::int16_t>(bytes[i] | (bytes[i + 1] << 8)));
    return samples;
}

std::string PulseServer::listPlayingStreams() const
{
    return pactlOutput({"pactl", "list", "sink-inputs"});
}

std::string PulseServer::listPlayingFormats() const
{
    return pactlOutput({"pactl", "list", "short", "sink-inputs"});
}

// Waits for the command to end before reading, so the output is complete. Its exit status is not
// looked at: a failed pactl shows only as whatever it printed, with its errors in pactl.log. Each
// call overwrites the same output file.
std::string PulseServer::pactlOutput(const std::vector<std::string>& command) const
{
    const std::string output_path = directory_ + "/pactl-output.txt";
    const pid_t pid = spawn(command, clientEnvironment(), output_path, directory_ + "/pactl.log",
                            Lifetime::RunsToItsEnd);
    int status = 0;
    waitpid(pid, &status, 0);
    return readText(output_path);
}
