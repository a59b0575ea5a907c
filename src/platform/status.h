#pragma once

#include <string>
#include <utility>

// How a call of the platform layer ended: done, or refused, either by the system (its
// errno) or by the program itself (a reason in words, such as "it is a symbolic link").
// Every fallible platform call says so with one; none throws, and none writes the reason
// anywhere: the program above says it.
class Status {
public:
    // Done.
    Status() = default;

    // Refused by a system call. Builds no string, so a signal handler may make one.
    static Status systemError(int error)
    {
        Status status;
        status.errno_ = error;
        return status;
    }

    // Refused by the program, for the reason given.
    static Status refused(std::string why)
    {
        Status status;
        status.why_ = std::move(why);
        return status;
    }

    bool ok() const { return errno_ == 0 && why_.empty(); }

    // The system's errno, or 0 where the program refused or nothing did.
    int systemErrno() const { return errno_; }

    // The reason as a message gives it: the system's text for its errno, or the program's own.
    std::string reason() const;

private:
    int errno_ = 0;
    std::string why_;
};
