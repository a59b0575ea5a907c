#include "services/read_window.h"

#include <algorithm>

#include "platform/files/file_system.h"

namespace {

constexpr long long kWindowBytes = 64 * 1024;

// glibc's memcpy moves a block of some kilobytes with REP MOVSB, which AMD's Zen 3 and Zen 4
// cores run many times slower when the destination lies a little past the source's page
// offset, as a block allocated just after the window does (sourceware.org glibc bug 30994;
// lunnova.dev's "Zen 3's Amazing Slow Short Rep Mov" measures 20 times); pieces of 1 KiB stay
// below glibc's REP MOVSB threshold and take the vector loop at any alignment.
constexpr std::size_t kCopyPieceBytes = 1024;

} // namespace

Status ReadWindow::bring(FileSystem& files, int handle, long long offset, long long count,
                         const char*& bytes, long long& got)
{
    bytes = nullptr;
    got = 0;
    // Past a known end nothing is read: a lump beyond the end of a short file must not
    // cost one system call per block.
    if (knownEnd_ >= 0 && offset >= knownEnd_)
        return {};
    const bool inside = offset >= offset_ && offset + count <= offset_ + bytes_;
    if (!inside) {
        if (!buffer_)
            buffer_ = std::make_unique_for_overwrite<char[]>(kWindowBytes);
        long long read_bytes = 0;
        if (Status read = files.readAt(handle, buffer_.get(), kWindowBytes, offset, read_bytes);
            !read.ok()) {
            bytes_ = 0;
            return read;
        }
        offset_ = offset;
        bytes_ = read_bytes;
        if (read_bytes < kWindowBytes)
            knownEnd_ = offset + read_bytes;
    }
    const long long available = offset_ + bytes_ - offset;
    got = std::max(0LL, std::min(count, available));
    bytes = buffer_.get() + (offset - offset_);
    return {};
}

int ReadWindow::byteAt(long long offset) const
{
    const auto at = static_cast<unsigned long long>(offset - offset_);
    if (at >= static_cast<unsigned long long>(bytes_))
        return -1;
    return static_cast<unsigned char>(buffer_[at]);
}

std::span<const std::uint8_t> ReadWindow::from(long long offset) const
{
    if (byteAt(offset) < 0)
        return {};
    const long long at = offset - offset_;
    return {reinterpret_cast<const std::uint8_t*>(buffer_.get()) + at,
            static_cast<std::size_t>(bytes_ - at)};
}

std::string copyOfWindow(const char* bytes, std::size_t count)
{
    std::string copy;
    copy.reserve(count);
    for (std::size_t at = 0; at < count; at += kCopyPieceBytes)
        copy.append(bytes + at, std::min(kCopyPieceBytes, count - at));
    return copy;
}
