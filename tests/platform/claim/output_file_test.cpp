#include "platform/claim/output_file.h"
#include "platform/claim/output_guard.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "platform/files/file_system.h"
#include "support/child_process.h"
#include "support/memory_file_system.h"
#include "support/temp_folder.h"
#include "support/wad_guard.h"

namespace {

// claimOutputFile, its recording taken as begun: fd is the claimed descriptor, -1 when
// refused.
Status claimInto(const std::string& path, int held, const OutputGuard& guard, int& fd,
                 std::span<const std::uint8_t> first_bytes = {})
{
    ClaimedFile claimed;
    const Status status = claimOutputFile(path, held, guard, claimed, first_bytes);
    fd = claimed.fd;
    endClaim(claimed, true);
    return status;
}

// The current folder moved into a test's own for as long as it lives: the data file is
// looked for here.
class InFolder {
public:
    explicit InFolder(const std::string& path) : before_(getcwd(nullptr, 0))
    {
        if (chdir(path.c_str()) != 0)
            ADD_FAILURE() << "cannot enter " << path;
    }
    ~InFolder()
    {
        if (before_ == nullptr || chdir(before_) != 0)
            ADD_FAILURE() << "cannot go back";
        free(before_);
    }
    InFolder(const InFolder&) = delete;
    InFolder& operator=(const InFolder&) = delete;

private:
    char* before_;
};

struct ClaimCase {
    const char* name;
    const char* dataFileName;       // as the services hand it over
    std::vector<const char*> files; // placed first, each holding its own name
    const char* hardLink = nullptr; // a second name for files[0]
    const char* linkTo = nullptr;   // claimed made a symbolic link to this
    const char* input = nullptr;    // a file open for reading, handed over as an input
    const char* claimed;            // the output's path
    const char* reason = "";        // why it is refused, "" when it is claimed
};

} // namespace

// The claim refuses exactly what the services handed over as protected: the data file by the
// name they give, in any case and any folder or through another name here, and the inputs
// they list now.
TEST(ClaimOutputFile, RefusesWhatTheServicesProtect)
{
    const std::vector<ClaimCase> cases = {
        {.name = "the data file's name in another folder",
         .dataFileName = "doom2.wad",
         .claimed = "sub/Doom2.Wad",
         .reason = "it is DOOM2.WAD"},
        {.name = "any other data file's name, in capitals",
         .dataFileName = "game.dat",
         .claimed = "sub/GAME.DAT",
         .reason = "it is GAME.DAT"},
        {.name = "a name the services did not give is free",
         .dataFileName = "game.dat",
         .claimed = "sub/doom2.wad"},
        {.name = "another name for the data file here",
         .dataFileName = "game.dat",
         .files = {"Game.Dat"},
         .hardLink = "rec.log",
         .claimed = "rec.log",
         .reason = "it is GAME.DAT"},
        {.name = "a name that only begins with the data file's",
         .dataFileName = "doom2.wad",
         .claimed = "sub/doom2.wad.bak"},
        {.name = "a name that the data file's only begins with",
         .dataFileName = "doom2.wad",
         .claimed = "sub/doom2.wa"},
        {.name = "a symbolic link to the data file's name in another folder",
         .dataFileName = "doom2.wad",
         .files = {"sub/Doom2.WAD"},
         .linkTo = "sub/Doom2.WAD",
         .claimed = "game.wav",
         .reason = "it is DOOM2.WAD"},
        {.name = "a file open for reading",
         .dataFileName = "doom2.wad",
         .files = {"DSPISTOL.RAW"},
         .input = "DSPISTOL.RAW",
         .claimed = "DSPISTOL.RAW",
         .reason = "it is the file being played"},
        {.name = "a file no longer listed as read",
         .dataFileName = "doom2.wad",
         .files = {"DSPISTOL.RAW"},
         .claimed = "DSPISTOL.RAW"},
    };
    for (const ClaimCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        ASSERT_EQ(mkdir(folder.file("sub").c_str(), 0700), 0);
        for (const char* file : c.files)
            folder.write(file, file);
        if (c.hardLink != nullptr) {
            ASSERT_EQ(link(folder.file(c.files[0]).c_str(), folder.file(c.hardLink).c_str()), 0);
        }
        if (c.linkTo != nullptr) {
            ASSERT_EQ(symlink(c.linkTo, folder.file(c.claimed).c_str()), 0);
        }
        const bool existed = pathExists(folder.file(c.claimed));
        const InFolder here(folder.path());
        std::vector<int> inputs;
        std::vector<FileIdentity> reading;
        if (c.input != nullptr) {
            inputs.push_back(open(c.input, O_RDONLY | O_CLOEXEC));
            reading.emplace_back();
            ASSERT_TRUE(fileIdentity(inputs.back(), reading.back()).ok());
        }
        OutputGuard guard = wadGuard(c.dataFileName);
        guard.protectReading(reading);

        int held = -1;
        ASSERT_TRUE(checkOutputFile(c.claimed, false, held).ok()) << "refused at start already";
        int fd = -1;
        const Status claimed = claimInto(c.claimed, held, guard, fd);
        EXPECT_EQ(claimed.reason(), c.reason);
        EXPECT_EQ(fd >= 0, claimed.ok());
        if (fd >= 0)
            close(fd);
        if (!claimed.ok()) {
            for (const char* file : c.files)
                EXPECT_EQ(folder.read(file), file) << "a refused claim changed " << file;
            EXPECT_EQ(pathExists(folder.file(c.claimed)), existed)
                << "a refused new file was left behind";
        }
        for (int input : inputs)
            close(input);
    }
}

namespace {

// A file of the given bytes, held as the check at start holds it, then claimed.
Status claimHeld(const TempFolder& folder, const std::string& bytes)
{
    folder.write("out", bytes);
    int held = -1;
    if (Status checked = checkOutputFile(folder.file("out"), false, held); !checked.ok())
        return checked;
    int fd = -1;
    const Status claimed = claimInto(folder.file("out"), held, wadGuard(), fd);
    closeFile(fd);
    return claimed;
}

} // namespace

// A file that begins as a WAD does, with "IWAD" or "PWAD" in capitals, is game data however
// short it is and wherever its directory would lie.
TEST(ClaimOutputFile, RefusesWhatBeginsAsAWadFile)
{
    struct Case {
        const char* name;
        std::string bytes;
        bool refused;
    };
    const Case cases[] = {
        {"the four letters alone", "IWAD", true},
        {"a PWAD whose directory lies past its end", std::string("PWAD\x05\0\0\0\xff\xff\0\0", 12),
         true},
        {"three of the four letters", "IWA", false},
        {"in small letters", "pwad and more", false},
        {"the letters one byte in", " IWAD", false},
        {"an empty file", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const Status claimed = claimHeld(folder, c.bytes);
        EXPECT_EQ(claimed.reason(), c.refused ? "it is a WAD file" : "");
        EXPECT_EQ(folder.read("out"), c.refused ? c.bytes : "");
    }
}

// The claim judges the file held since the start, not whatever the name leads to by then: a
// WAD renamed away while the program waited keeps its bytes, and the file now under the name
// is not touched either.
TEST(ClaimOutputFile, JudgesTheHeldFileNotTheName)
{
    TempFolder folder;
    const std::string pwad("PWAD\0\0\0\0\x0c\0\0\0", 12);
    folder.write("mod.wav", pwad);
    int held = -1;
    ASSERT_TRUE(checkOutputFile(folder.file("mod.wav"), false, held).ok());
    ASSERT_EQ(rename(folder.file("mod.wav").c_str(), folder.file("mod.wad").c_str()), 0);
    folder.write("mod.wav", "a recording");
    int fd = -1;
    EXPECT_EQ(claimInto(folder.file("mod.wav"), held, wadGuard(), fd).reason(), "it is a WAD file");
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(folder.read("mod.wad"), pwad);
    EXPECT_EQ(folder.read("mod.wav"), "a recording");
}

// A file held for writing only cannot be shown not to be game data.
TEST(ClaimOutputFile, RefusesAFileItCannotRead)
{
    TempFolder folder;
    folder.write("out", "an earlier recording");
    const int held = open(folder.file("out").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    int fd = -1;
    EXPECT_EQ(claimInto(folder.file("out"), held, wadGuard(), fd).reason(),
              "it cannot be read to tell whether it is a WAD file");
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(folder.read("out"), "an earlier recording");
}

namespace {

// The lock another program may hold on a file: flock's, or a POSIX record lock of fcntl's.
enum class OtherLock { flockShared, flockExclusive, fcntlRead, fcntlWrite };

struct LockCase {
    const char* name;
    OtherLock lock;
};

const LockCase kOtherLocks[] = {
    {"a shared flock, as a reader holds", OtherLock::flockShared},
    {"an exclusive flock, as a recording holds", OtherLock::flockExclusive},
    {"a POSIX read lock", OtherLock::fcntlRead},
    {"a POSIX write lock", OtherLock::fcntlWrite},
};

// Another process holding a lock on path for as long as this lives.
class OtherProcessLock {
public:
    OtherProcessLock(const std::string& path, OtherLock lock)
    {
        int ready[2];
        if (pipe(ready) != 0 || pipe(release_) != 0) {
            ADD_FAILURE() << "no pipe";
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(release_[1]);
            const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
            struct flock whole {};
            whole.l_type = lock == OtherLock::fcntlRead ? F_RDLCK : F_WRLCK;
            whole.l_whence = SEEK_SET;
            bool locked = false;
            if (lock == OtherLock::flockShared || lock == OtherLock::flockExclusive)
                locked = flock(fd, lock == OtherLock::flockShared ? LOCK_SH : LOCK_EX) == 0;
            else
                locked = fcntl(fd, F_SETLK, &whole) == 0;
            const char said = locked ? 'y' : 'n';
            if (write(ready[1], &said, 1) != 1)
                _exit(1);
            char end = 0;
            while (read(release_[0], &end, 1) > 0) {
            }
            _exit(0);
        }
        close(ready[1]);
        close(release_[0]);
        char said = 0;
        if (read(ready[0], &said, 1) != 1 || said != 'y')
            ADD_FAILURE() << "the other process could not lock " << path;
        close(ready[0]);
    }
    ~OtherProcessLock()
    {
        close(release_[1]);
        int status = 0;
        if (pid_ > 0)
            waitpid(pid_, &status, 0);
    }
    OtherProcessLock(const OtherProcessLock&) = delete;
    OtherProcessLock& operator=(const OtherProcessLock&) = delete;

private:
    pid_t pid_ = -1;
    int release_[2] = {-1, -1};
};

} // namespace

// Two recordings never go into one file at once, and a file another run reads is never
// emptied under it: whatever lock another program holds on the file, shared or exclusive, of
// flock's kind or of fcntl's, the claim is refused and the file keeps its bytes.
TEST(ClaimOutputFile, RefusesAFileAnotherProgramHasLockedOfEitherKind)
{
    for (const LockCase& c : kOtherLocks) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        folder.write("out", "an earlier recording");
        int held = -1;
        ASSERT_TRUE(checkOutputFile(folder.file("out"), false, held).ok());
        const OtherProcessLock other(folder.file("out"), c.lock);
        int fd = -1;
        EXPECT_EQ(claimInto(folder.file("out"), held, wadGuard(), fd).reason(),
                  "another program has it locked");
        EXPECT_EQ(fd, -1);
        EXPECT_EQ(folder.read("out"), "an earlier recording");
    }
}

// A claimed file is held by both kinds of lock, so that another program sees it whichever
// kind it asks for, and the claim keeps them until the file is closed.
TEST(ClaimOutputFile, HoldsBothKindsOfLockUntilClosed)
{
    TempFolder folder;
    int fd = -1;
    ASSERT_TRUE(claimInto(folder.file("out"), -1, wadGuard(), fd).ok());
    const auto other_can_lock = [&folder](OtherLock lock) {
        const ChildResult child = runInChild([&] {
            const int other = open(folder.file("out").c_str(), O_RDWR | O_CLOEXEC);
            struct flock whole {};
            whole.l_type = F_WRLCK;
            whole.l_whence = SEEK_SET;
            if (lock == OtherLock::flockExclusive)
                return flock(other, LOCK_EX | LOCK_NB) == 0 ? 0 : 1;
            return fcntl(other, F_SETLK, &whole) == 0 ? 0 : 1;
        });
        return WIFEXITED(child.wait_status) && WEXITSTATUS(child.wait_status) == 0;
    };
    EXPECT_FALSE(other_can_lock(OtherLock::flockExclusive));
    EXPECT_FALSE(other_can_lock(OtherLock::fcntlWrite));
    close(fd);
    EXPECT_TRUE(other_can_lock(OtherLock::flockExclusive));
    EXPECT_TRUE(other_can_lock(OtherLock::fcntlWrite));
}

// A file read by this program is locked for sharing as it is opened, so that another run's
// claim of it is refused for as long as it is read.
TEST(OpenExistingFile, SharesALockOnWhatItReads)
{
    TempFolder folder;
    folder.write("play.raw", "the sound");
    FoundFile found;
    ASSERT_TRUE(openExistingFile(folder.file("play.raw"), found).ok());
    const auto claim_elsewhere = [&folder] {
        const ChildResult claim = runInChild([&] {
            int held = -1;
            int fd = -1;
            if (!checkOutputFile(folder.file("play.raw"), false, held).ok())
                return 2;
            const Status claimed = claimInto(folder.file("play.raw"), held, wadGuard(), fd);
            return claimed.ok() ? 0 : claimed.reason() == "another program has it locked" ? 1 : 3;
        });
        return WIFEXITED(claim.wait_status) ? WEXITSTATUS(claim.wait_status) : -1;
    };
    EXPECT_EQ(claim_elsewhere(), 1);
    EXPECT_EQ(folder.read("play.raw"), "the sound");
    closeFile(found.fd);
    EXPECT_EQ(claim_elsewhere(), 0);
}

// A file another program has locked, whatever the lock, is read all the same: a reader never
// waits for a lock nor refuses one.
TEST(OpenExistingFile, ReadsAFileLockedByAnotherProgram)
{
    for (const LockCase& c : kOtherLocks) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        folder.write("play.raw", "the sound");
        const OtherProcessLock other(folder.file("play.raw"), c.lock);
        FoundFile found;
        ASSERT_TRUE(openExistingFile(folder.file("play.raw"), found).ok());
        ASSERT_GE(found.fd, 0);
        char first = 0;
        long long got = 0;
        EXPECT_TRUE(readAt(found.fd, &first, 1, 0, got).ok());
        EXPECT_EQ(got, 1);
        closeFile(found.fd);
    }
}

// A recording whose name was moved or removed while the program waited goes where the name
// leads at the claim, as if judged at the start; the file moved away keeps its bytes.
TEST(ClaimOutputFile, JudgesTheNameAfreshWhenItNoLongerLeadsToTheFileHeld)
{
    struct Case {
        const char* name;
        bool removed;              // rather than moved away
        const char* now = nullptr; // a file put at the name since, with these bytes
    };
    const Case cases[] = {
        {.name = "moved away", .removed = false},
        {.name = "removed", .removed = true},
        {.name = "moved away, another file put at its name", .removed = false, .now = "notes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        folder.write("rec.wav", "an earlier recording");
        int held = -1;
        ASSERT_TRUE(checkOutputFile(folder.file("rec.wav"), false, held).ok());
        if (c.removed) {
            ASSERT_EQ(unlink(folder.file("rec.wav").c_str()), 0);
        } else {
            ASSERT_EQ(rename(folder.file("rec.wav").c_str(), folder.file("old.wav").c_str()), 0);
        }
        if (c.now != nullptr)
            folder.write("rec.wav", c.now);
        int fd = -1;
        ASSERT_TRUE(claimInto(folder.file("rec.wav"), held, wadGuard(), fd).ok());
        ASSERT_EQ(write(fd, "new", 3), 3);
        close(fd);
        EXPECT_EQ(folder.read("rec.wav"), "new");
        if (!c.removed) {
            EXPECT_EQ(folder.read("old.wav"), "an earlier recording");
        }
    }
}

// Emptying an old recording writes what the new one begins as over its start first, then
// cuts the file to that length.
TEST(ClaimOutputFile, EmptiesAFileDownToItsNewStart)
{
    struct Case {
        const char* name;
        std::string before;
        std::string first;
    };
    const Case cases[] = {
        {"longer than the new start", "an earlier recording", "HEAD"},
        {"shorter than the new start", "ab", "HEADER"},
        {"nothing to begin with", "an earlier recording", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        folder.write("out", c.before);
        int held = -1;
        ASSERT_TRUE(checkOutputFile(folder.file("out"), false, held).ok());
        int fd = -1;
        const std::vector<std::uint8_t> first(c.first.begin(), c.first.end());
        ASSERT_TRUE(claimInto(folder.file("out"), held, wadGuard(), fd, first).ok());
        close(fd);
        EXPECT_EQ(folder.read("out"), c.first);
    }
}

// A pipe the program made for itself and reads (as it looks into standard input) is never an
// output, reached through /proc/self/fd by either end; a pipe handed down by the parent, as a
// shell hands standard output, is one.
TEST(ClaimOutputFile, RefusesAPipeThisProgramMadeForItself)
{
    struct Case {
        const char* name;
        int flags;
        int end;
        const char* reason;
    };
    const Case cases[] = {
        {"its own pipe's write end", O_CLOEXEC, 1, "it is a pipe this program reads"},
        {"its own pipe's read end", O_CLOEXEC, 0, "it is a pipe this program reads"},
        {"a pipe as the parent hands it down", 0, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int ends[2];
        ASSERT_EQ(pipe2(ends, c.flags), 0);
        // Room for nothing the claim writes: it writes nothing into a pipe.
        const std::string path = "/proc/self/fd/" + std::to_string(ends[c.end]);
        int held = -1;
        ASSERT_TRUE(checkOutputFile(path, false, held).ok());
        int fd = -1;
        EXPECT_EQ(claimInto(path, held, wadGuard(), fd).reason(), c.reason);
        closeFile(fd);
        close(ends[0]);
        close(ends[1]);
    }
}

// An action's output is claimed through the file system's plain operations, so the claim's
// judgement runs on the one in memory: the file being read under another spelling, a file
// being played and one that begins as a WAD keep every byte; any other is emptied.
TEST(ClaimFileForWriting, JudgesTheFileHeldBeforeEmptyingIt)
{
    struct WriteCase {
        const char* name; // claimed; DOOM2.WAD is open as the file being read
        const char* reason;
    };
    const WriteCase cases[] = {
        {"doom2.wad", "it is \"DOOM2.WAD\", the file being read"},
        {"PLAY.RAW", "it is the file being played"},
        {"MOD.RAW", "it is a WAD file"},
        {"OLD.RAW", ""},
        {"NEW.RAW", ""},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryFileSystem files;
        const std::map<std::string, std::string> placed = {{"DOOM2.WAD", "IWAD data"},
                                                           {"PLAY.RAW", "sound"},
                                                           {"MOD.RAW", "PWAD"},
                                                           {"OLD.RAW", "old"}};
        for (const auto& [name, bytes] : placed)
            files.place(name, bytes);
        FoundFile data;
        FoundFile played;
        ASSERT_TRUE(files.openExisting("DOOM2.WAD", data).ok());
        ASSERT_TRUE(files.openExisting("PLAY.RAW", played).ok());
        FileIdentity playing;
        ASSERT_TRUE(files.identity(played.fd, playing).ok());
        OutputGuard guard = wadGuard();
        guard.protectReading({playing});
        int handle = -1;
        const Status claimed = claimFileForWriting(files, guard, c.name, data.fd, data.path,
                                                   handle);
        EXPECT_EQ(claimed.reason(), c.reason);
        EXPECT_EQ(handle >= 0, claimed.ok());
        for (const auto& [name, bytes] : placed) {
            if (!claimed.ok() || name != c.name) {
                EXPECT_EQ(*files.bytesOf(name), bytes) << name;
            }
        }
        if (claimed.ok()) {
            EXPECT_EQ(*files.bytesOf(c.name), "");
            files.close(handle);
        }
        files.close(data.fd);
        files.close(played.fd);
        EXPECT_EQ(files.openHandles(), 0) << "a refused claim left its file open";
    }
}
