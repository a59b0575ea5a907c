#include "support/as_nobody.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <vector>

#include "support/run_program.h"

namespace {

constexpr uid_t kNobody = 65534;

// The copies this process made, in one folder removed at its end; a forked child that exits
// leaves them to the process that made them.
class ProgramCopies {
public:
    ~ProgramCopies()
    {
        if (folder_.empty() || getpid() != owner_)
            return;
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    const std::string& copyOf(const std::string& binary)
    {
        const auto found = copies_.find(binary);
        if (found != copies_.end())
            return found->second;
        if (folder_.empty())
            makeFolder();
        // A folder of its own for each, so that two programs of one name may both be copied.
        const std::string place = folder_ + "/" + std::to_string(copies_.size());
        const std::string copy = place + "/" + std::filesystem::path(binary).filename().string();
        std::error_code failed;
        if (mkdir(place.c_str(), 0700) != 0 || chmod(place.c_str(), 0711) != 0)
            throw std::runtime_error("cannot make " + place + ": " + std::strerror(errno));
        std::filesystem::copy_file(binary, copy, failed);
        // The build's umask may have kept the program from others.
        if (failed || chmod(copy.c_str(), 0755) != 0)
            throw std::runtime_error("cannot copy " + binary + " to " + copy + ": "
                                     + (failed ? failed.message() : std::strerror(errno)));
        return copies_.emplace(binary, copy).first->second;
    }

private:
    void makeFolder()
    {
        std::string pattern = "/tmp/klaxmoor-nobody-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (mkdtemp(name.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed for " + pattern);
        folder_ = name.data();
        owner_ = getpid();
        // Entered by nobody, listed by none but its owner.
        if (chmod(folder_.c_str(), 0711) != 0)
            throw std::runtime_error("cannot open " + folder_ + " to nobody");
    }

    std::string folder_;
    pid_t owner_ = -1;
    std::map<std::string, std::string> copies_;
};

// The steps of a run as nobody, in the order the probe takes them.
enum ProbeStep : int { probeDone, probeBecome, probeEnter, probeRun };

// The first step that failed, and its errno.
struct ProbeAnswer {
    int step = probeDone;
    int error = 0;
};

void skipSaying(const std::string& why)
{
    GTEST_SKIP() << "left out, since the run as nobody cannot go ahead: " << why;
}

} // namespace

int becomeNobody()
{
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)
        return errno;
    return 0;
}

const std::string& programCopyForNobody(const std::string& binary)
{
    static ProgramCopies copies;
    return copies.copyOf(binary);
}

std::string whyNobodyCannotRunIn(const std::string& folder)
{
    if (geteuid() != 0)
        return "";
    const std::string& program = programCopyForNobody(klaxmoorBinary());
    int ends[2] = {-1, -1};
    if (pipe2(ends, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t child = fork();
    if (child < 0)
        throw std::runtime_error("fork failed");
    if (child == 0) {
        // Each step as a run as nobody takes it, stopping at the first that fails.
        ProbeAnswer answer;
        if (const int error = becomeNobody(); error != 0)
            answer = {probeBecome, error};
        else if (chdir(folder.c_str()) != 0)
            answer = {probeEnter, errno};
        else if (access(program.c_str(), X_OK) != 0)
            answer = {probeRun, errno};
        _exit(write(ends[1], &answer, sizeof answer) == sizeof answer ? 0 : 1);
    }
    close(ends[1]);
    ProbeAnswer answer;
    ssize_t got = 0;
    while ((got = read(ends[0], &answer, sizeof answer)) < 0 && errno == EINTR) {
    }
    close(ends[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (got != static_cast<ssize_t>(sizeof answer))
        return "the probe of a run as nobody gave no answer";
    const std::string reason = std::strerror(answer.error);
    switch (answer.step) {
    case probeDone:
        return "";
    case probeBecome:
        return "root cannot become nobody (uid " + std::to_string(kNobody) + "): " + reason;
    case probeEnter:
        return "nobody cannot enter " + folder + ": " + reason;
    default:
        return "nobody cannot run " + program + ": " + reason;
    }
}

bool nobodyCanRunIn(const std::string& folder)
{
    const std::string why = whyNobodyCannotRunIn(folder);
    if (why.empty())
        return true;
    skipSaying(why);
    return false;
}
