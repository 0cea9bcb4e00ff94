// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// Page-cache helpers on real files, and change_drop_caches pointed at a file
// of the test (the real kernel file is only written inside the test VM).
#define _FILE_OFFSET_BITS 64 // pages past 2 GiB on the 32-bit target too

#include "corekit/sys/sys.h"
#include "corekit/sys/sys_internal.h"
#include "tests/fixtures/capture_stdout.h"
#include "tests/fixtures/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/magic.h>
#include <string>
#include <sys/mman.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

using testkit::read_file;
using testkit::StdoutCapture;
using testkit::TempDir;
using testkit::write_file;

// Whether the page at offset is in the page cache.
bool page_cached(int fd, off_t offset)
{
    const long page = sysconf(_SC_PAGESIZE);
    void *map = mmap(nullptr, static_cast<size_t>(page), PROT_READ, MAP_SHARED, fd, offset);
    if (map == MAP_FAILED)
        return false;
    unsigned char resident = 0;
    const bool ok = mincore(map, static_cast<size_t>(page), &resident) == 0;
    munmap(map, static_cast<size_t>(page));
    return ok && (resident & 1);
}

// The page cache of tmpfs is the file itself and cannot be dropped, so the
// residency checks run in the working directory, which ctest puts on a disk
// file system of their own (scripts/diskfs-run).
bool cache_can_be_dropped_here()
{
    struct statfs fs = {};
    return statfs(".", &fs) == 0 && fs.f_type != TMPFS_MAGIC;
}

class FileCache : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!cache_can_be_dropped_here())
            GTEST_SKIP() << "the working directory is on tmpfs";
        fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd_, 0);
    }
    void TearDown() override
    {
        if (fd_ >= 0)
            close(fd_);
    }
    void write_page_at(off_t offset)
    {
        const std::string page(static_cast<size_t>(sysconf(_SC_PAGESIZE)), 'p');
        ASSERT_EQ(pwrite(fd_, page.data(), page.size(), offset), static_cast<ssize_t>(page.size()));
    }

    TempDir dir_{"."};
    std::string path_ = dir_ / "cached";
    int fd_ = -1;
};

TEST_F(FileCache, FlushedFileIsDroppedFromTheCache)
{
    for (off_t page = 0; page < 4; ++page)
        write_page_at(page * sysconf(_SC_PAGESIZE));
    // Freshly written pages are dirty; with sync the flush comes first and
    // the clean pages can go.
    ASSERT_TRUE(page_cached(fd_, 0));
    EXPECT_EQ(drop_file_cache(fd_, 1), 0);
    EXPECT_FALSE(page_cached(fd_, 0));
    EXPECT_FALSE(page_cached(fd_, 3 * sysconf(_SC_PAGESIZE)));
}

TEST_F(FileCache, RangeDropsOnlyItsPages)
{
    const long page = sysconf(_SC_PAGESIZE);
    for (off_t i = 0; i < 3; ++i)
        write_page_at(i * page);
    ASSERT_EQ(sync_file_cache(fd_), 0);
    EXPECT_EQ(drop_file_cache_range(fd_, static_cast<int32_t>(page), static_cast<int32_t>(page), 0), 0);
    EXPECT_TRUE(page_cached(fd_, 0));
    EXPECT_FALSE(page_cached(fd_, page));
    EXPECT_TRUE(page_cached(fd_, 2 * page));
}

TEST_F(FileCache, WholeFilePastTwoGibibytesIsDropped)
{
    // A sparse file: one page written at 2.5 GiB, nothing on disk before it.
    const off_t far = 5ll << 29;
    write_page_at(far);
    ASSERT_EQ(sync_file_cache(fd_), 0);
    ASSERT_TRUE(page_cached(fd_, far));
    EXPECT_EQ(drop_file_cache(fd_, 0), 0);
    EXPECT_FALSE(page_cached(fd_, far));
}

TEST(FileCacheArguments, NothingIsDoneForEmptyRangesAndErrorsAreReported)
{
    TempDir dir;
    int pipe_fds[2];
    ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
    const int pipe_fd = pipe_fds[1];
    const int file = open((dir / "f").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    const int null_device = open("/dev/null", O_RDWR | O_CLOEXEC);
    ASSERT_GE(null_device, 0);

    // A pipe can be neither flushed nor advised, /dev/null can be advised
    // but not flushed: they show which steps ran.
    const struct {
        const char *name;
        int fd;
        int32_t offset, len;
        int sync;
        int result;
    } cases[] = {
        {"length 0 does not flush", pipe_fd, 0, 0, 1, 0},
        {"negative length does not flush", pipe_fd, 0, -4096, 1, 0},
        {"negative descriptor", -1, 0, 4096, 1, 0},
        {"failed flush", pipe_fd, 0, 4096, 1, -1},
        {"failed advice", pipe_fd, 0, 4096, 0, -1},
        {"failed flush, advice would work", null_device, 0, 4096, 1, -1},
        {"advice without flush", null_device, 0, 4096, 0, 0},
        {"file, no flush", file, 0, 4096, 0, 0},
        {"file, flushed", file, 4096, 4096, 1, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(drop_file_cache_range(c.fd, c.offset, c.len, c.sync), c.result) << c.name;

    EXPECT_EQ(drop_file_cache(-1, 0), -1);
    EXPECT_EQ(drop_file_cache(pipe_fd, 1), 0) << "a pipe has size 0: nothing to drop";
    EXPECT_EQ(drop_file_cache(file, 1), 0) << "empty file";
    EXPECT_EQ(sync_file_cache(file), 0);
    EXPECT_EQ(sync_file_cache(pipe_fd), -1);
    close(file);
    close(null_device);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    EXPECT_EQ(drop_file_cache(file, 0), -1) << "closed descriptor";
}

class DropCaches : public ::testing::Test {
protected:
    void SetUp() override { corekit::sys_detail::drop_caches_path = path_.c_str(); }
    void TearDown() override { corekit::sys_detail::drop_caches_path = saved_; }

    TempDir dir_;
    std::string path_ = dir_ / "drop_caches";
    const char *saved_ = corekit::sys_detail::drop_caches_path;
};

TEST_F(DropCaches, WritesTheBareDigit)
{
    for (int value : {1, 2, 3}) {
        ASSERT_TRUE(write_file(path_, ""));
        StdoutCapture out;
        EXPECT_EQ(change_drop_caches(value), 0);
        EXPECT_EQ(out.stop(), "");
        EXPECT_EQ(read_file(path_), std::to_string(value));
    }
}

TEST_F(DropCaches, RefusesOtherValuesWithoutOpening)
{
    ASSERT_TRUE(write_file(path_, "untouched"));
    for (int value : {0, 4, -1, 49}) {
        StdoutCapture out;
        EXPECT_EQ(change_drop_caches(value), -1) << value;
        EXPECT_EQ(out.stop(), "input value error\n") << value;
    }
    EXPECT_EQ(read_file(path_), "untouched");
}

TEST_F(DropCaches, MissingFileAndFailedWrite)
{
    StdoutCapture out;
    EXPECT_EQ(change_drop_caches(1), -1);
    EXPECT_EQ(out.stop(), "open:" + path_ + " error\n");
    EXPECT_EQ(read_file(path_), "<missing>") << "the file must not be created";

    corekit::sys_detail::drop_caches_path = "/dev/full";
    EXPECT_EQ(change_drop_caches(1), -1);
}

} // namespace
