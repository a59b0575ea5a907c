/*
 * Writes the leading bytes, then has ftruncate extend the file, leaving a tail that reads as zeros
 * without being written.
 */
#include "support/sparse_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

void placeSparse(const std::string& path, const std::string& bytes, off_t size)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ASSERT_EQ(ftruncate(fd, size), 0);
    close(fd);
}
