// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// cp_process: copies between real files in a temporary directory. The two
// failures a real file system does not produce on demand (fstat of an open
// file, close) come from the test binary's --wrap of those calls.
#include "corekit/sys/sys.h"
#include "tests/fixtures/capture_stdout.h"
#include "tests/fixtures/child_process.h"
#include "tests/fixtures/temp_dir.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// Checks cp_process by its return value, its printed line, the resulting files and the number of
// open descriptors. The linker's --wrap sends the binary's close, fstat and fstat64 calls through
// the __wrap_ functions, which normally pass them on to the __real_ ones. A test arms armed_fault
// or grow_path just before the copy, and the next matching call uses it up. Both are plain globals
// shared by everything in the process, so they must be set late and cleared right after the copy.
// Cases that could block run in a child with a bounded wait.
extern "C" int __real_close(int fd);

namespace {

// Which wrapped call fails next (once), if any.
enum class Fault { none, fstat, close };
// Any wrapped call in the process can take the fault, the fixtures' own included, so it should be
// armed only around the copy.
Fault armed_fault = Fault::none;

// Disarms before reporting true, so exactly one call fails. With a close fault, the first close of
// the copy fails and the second works normally.
bool take_fault(Fault f)
{
    if (armed_fault != f)
        return false;
    armed_fault = Fault::none;
    return true;
}

// A file that grows by grow_by bytes right after the next fstat: the
// source of a copy, just after the copy looked at it.
const char *grow_path = nullptr;
// Also carries the outcome: grow_once sets it to 0 if the append falls short, and the growth test
// checks that it still has its value.
size_t grow_by = 0;

void grow_once()
{
    if (grow_path == nullptr)
        return;
    const int fd = open(grow_path, O_WRONLY | O_APPEND);
    // Cleared on the first use, so further fstat calls in the same copy do not make the file grow
    // again.
    grow_path = nullptr;
    const std::string more(grow_by, 'y');
    if (fd >= 0 && write(fd, more.data(), more.size()) != static_cast<ssize_t>(more.size()))
        grow_by = 0;
    // Goes past the wrapper, so closing this helper descriptor cannot use up an armed close fault.
    if (fd >= 0)
        __real_close(fd);
}

} // namespace

extern "C" {
// With --wrap the linker resolves these names to the C library's functions. Calling plain close
// inside the wrapper would come back to the wrapper.
int __real_close(int fd);
int __real_fstat(int fd, struct stat *st);
int __real_fstat64(int fd, struct stat *st);

int __wrap_close(int fd)
{
    // The descriptor is really released even when a failure is then reported. Otherwise the
    // descriptor count after the copy would show a leak that the wrapper itself had caused.
    const int result = __real_close(fd);
    if (take_fault(Fault::close)) {
        errno = EIO;
        return -1;
    }
    return result;
}

int __wrap_fstat(int fd, struct stat *st)
{
    // Fails without calling the real function, so st is left unwritten and no growth is triggered.
    if (take_fault(Fault::fstat)) {
        errno = EIO;
        return -1;
    }
    // The real call comes first, so the caller sees the old size while the file already holds
    // more.
    const int result = __real_fstat(fd, st);
    grow_once();
    return result;
}

// 32-bit builds with 64-bit file offsets call this name.
int __wrap_fstat64(int fd, struct stat *st)
{
    if (take_fault(Fault::fstat)) {
        errno = EIO;
        return -1;
    }
    // Same order as in __wrap_fstat: take the size, then let the file grow.
    const int result = __real_fstat64(fd, st);
    grow_once();
    return result;
}
}

namespace {

using testkit::path_exists;
using testkit::read_file;
using testkit::StdoutCapture;
using testkit::TempDir;
using testkit::write_file;

// The mask keeps the setuid, setgid and sticky bits along with the permissions. If stat fails, the
// zeroed structure makes the result 0.
mode_t mode_of(const std::string &path)
{
    struct stat st = {};
    stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

int open_descriptors()
{
    int count = 0;
    // F_GETFD fails on a number that is not open, so each open descriptor below 1024 adds one.
    for (int fd = 0; fd < 1024; ++fd)
        count += fcntl(fd, F_GETFD) != -1;
    return count;
}

TEST(CpProcess, CopiesContentsAcrossBlocksAndTruncatesAnOldDestination)
{
    TempDir dir;
    std::string contents;
    // 7 and 256 share no factor, so any 256 bytes in a row hold every byte value, NUL included.
    // The 10000 bytes make two blocks of 4096 and a rest of 1808.
    for (int i = 0; i < 10000; ++i)
        contents += static_cast<char>(i * 7);
    const struct {
        const char *name;
        std::string source;
        std::string old_destination;
    } cases[] = {
        {"two and a half blocks", contents, ""},
        {"exactly one block", contents.substr(0, 4096), ""},
        {"shorter than an old destination", "new", contents},
        {"empty", "", "old"},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(write_file(dir / "src", c.source));
        // An empty old_destination means that no file is there at all, so the copy has to create
        // it.
        if (!c.old_destination.empty()) {
            ASSERT_TRUE(write_file(dir / "dst", c.old_destination));
        }
        EXPECT_EQ(cp_process((dir / "dst").c_str(), (dir / "src").c_str()), 0) << c.name;
        EXPECT_EQ(read_file(dir / "dst"), c.source) << c.name;
        unlink((dir / "dst").c_str());
    }
}

TEST(CpProcess, NewCopyTakesTheSourceModeUnderTheUmask)
{
    TempDir dir;
    // The expected mode is the source mode without the umask bits: 0777 under 027 gives 0750. In
    // the last row 04755 under 022 loses nothing and keeps its setuid bit. The 0400 row shows that
    // a copy can be filled although its mode forbids writing.
    const struct {
        mode_t source_mode;
        mode_t umask_value;
        mode_t expected;
    } cases[] = {
        {0640, 022, 0640}, {0777, 027, 0750}, {0400, 0, 0400}, {0755, 077, 0700}, {04755, 022, 04755},
    };
    for (const auto &c : cases) {
        const std::string src = dir / "src";
        const std::string dst = dir / "dst";
        ASSERT_TRUE(write_file(src, ""));
        ASSERT_EQ(chmod(src.c_str(), c.source_mode), 0);
        // The umask belongs to the whole process, so it is changed only for the copy and put back
        // before anything else is created.
        const mode_t saved = umask(c.umask_value);
        EXPECT_EQ(cp_process(dst.c_str(), src.c_str()), 0);
        umask(saved);
        EXPECT_EQ(mode_of(dst), c.expected) << std::oct << "source " << c.source_mode << " umask " << c.umask_value;
        unlink(dst.c_str());
        // The next row writes the source again, which a leftover file of mode 0400 would refuse to
        // anyone but root.
        unlink(src.c_str());
    }
}

TEST(CpProcess, EachFailurePrintsItsLineAndLeavesNoDescriptorOpen)
{
    TempDir dir;
    const std::string src = dir / "src";
    const std::string dst = dir / "dst";
    ASSERT_TRUE(write_file(src, "payload"));
    ASSERT_EQ(mkdir((dir / "subdir").c_str(), 0755), 0);
    // The table below stores bare c_str() pointers, so these strings need names that outlive it.
    const std::string missing = dir / "missing";
    const std::string no_parent = dir / "no/such/dir";
    const std::string a_directory = dir / "subdir";

    const struct {
        const char *name;
        const char *dst;
        const char *src;
        Fault fault;
        std::string line;
    } cases[] = {
        {"null destination", nullptr, src.c_str(), Fault::none, "NULL input path\n"},
        {"null source", dst.c_str(), nullptr, Fault::none, "NULL input path\n"},
        {"same path", src.c_str(), src.c_str(), Fault::none, "dst&src path same\n"},
        {"source missing", dst.c_str(), missing.c_str(), Fault::none, "open:" + missing + " error\n"},
        {"stat fails", dst.c_str(), src.c_str(), Fault::fstat, "stat:" + src + " error\n"},
        {"destination cannot be created", no_parent.c_str(), src.c_str(), Fault::none,
         "creat:" + no_parent + " error\n"},
        {"write falls short", "/dev/full", src.c_str(), Fault::none, "write to out_file error\n"},
        {"read fails", dst.c_str(), a_directory.c_str(), Fault::none, "read in_file error\n"},
        {"close fails", dst.c_str(), src.c_str(), Fault::close, "close in or out fd error\n"},
    };
    for (const auto &c : cases) {
        // Counted before the capture starts and again after stop(), so the capture's own
        // descriptors do not disturb the comparison.
        const int descriptors_before = open_descriptors();
        StdoutCapture out;
        // Armed after the capture is set up and disarmed before it stops, so the fault falls on a
        // call made by the copy and not on one made by the capture.
        armed_fault = c.fault;
        const int result = cp_process(c.dst, c.src);
        armed_fault = Fault::none;
        EXPECT_EQ(result, -1) << c.name;
        EXPECT_EQ(out.stop(), c.line) << c.name;
        EXPECT_EQ(open_descriptors(), descriptors_before) << c.name;
        unlink(dst.c_str());
    }
}

TEST(CpProcess, AnotherNameOfTheSourceIsRefusedAndTheDataKept)
{
    TempDir dir;
    const std::string src = dir / "data.bin";
    ASSERT_TRUE(write_file(src, "precious"));
    ASSERT_EQ(symlink(src.c_str(), (dir / "symlink").c_str()), 0);
    ASSERT_EQ(link(src.c_str(), (dir / "hardlink").c_str()), 0);
    const struct {
        const char *name;
        std::string dst;
    } cases[] = {
        {"a dot in the path", dir / "./data.bin"},
        {"a doubled slash", dir.path() + "//data.bin"},
        {"a symlink to the source", dir / "symlink"},
        {"a hard link of the source", dir / "hardlink"},
    };
    for (const auto &c : cases) {
        StdoutCapture out;
        EXPECT_EQ(cp_process(c.dst.c_str(), src.c_str()), -1) << c.name;
        EXPECT_EQ(out.stop(), "dst&src path same\n") << c.name;
        // Opening the destination with truncation would empty the source, as both names lead to
        // one inode. The identity check therefore has to come before any truncation.
        EXPECT_EQ(read_file(src), "precious") << c.name;
    }
}

// Each source runs in a child, so a copy that blocks fails the test instead
// of hanging it.
TEST(CpProcess, SourcesOtherThanRegularFilesFailAtOnceCreatingNothing)
{
    TempDir dir;
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkdir((dir / "subdir").c_str(), 0700), 0);
    const std::string dst = dir / "dst";
    const struct {
        const char *name;
        std::string src;
    } cases[] = {
        {"a FIFO nobody writes to", dir / "fifo"},
        {"a character device", "/dev/null"},
        {"a directory", dir / "subdir"},
    };
    for (const auto &c : cases) {
        auto child = testkit::ChildProcess::fork_fn([&] {
            StdoutCapture out;
            const int result = cp_process(dst.c_str(), c.src.c_str());
            const std::string line = out.stop();
            if (result != -1)
                return 10;
            return line == "read in_file error\n" ? 0 : 11;
        });
        EXPECT_EQ(child.wait(3000), 0) << c.name;
        // The source must be rejected before the destination is created, or an empty file would be
        // left behind.
        EXPECT_FALSE(path_exists(dst)) << c.name;
        unlink(dst.c_str());
    }
}

// A FIFO nobody reads from would hold the copy in open for good.
TEST(CpProcess, FifoDestinationWithoutAReaderFailsAtOnce)
{
    TempDir dir;
    ASSERT_TRUE(write_file(dir / "src", "data"));
    // A plain write-only open of a FIFO waits for a reader, whereas with O_NONBLOCK it fails at
    // once with ENXIO. The expected message is the one for a destination that cannot be opened.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    const std::string src = dir / "src";
    const std::string fifo = dir / "fifo";
    auto child = testkit::ChildProcess::fork_fn([&] {
        StdoutCapture out;
        const int result = cp_process(fifo.c_str(), src.c_str());
        const std::string line = out.stop();
        if (result != -1)
            return 10;
        return line == "creat:" + fifo + " error\n" ? 0 : 11;
    });
    EXPECT_EQ(child.wait(3000), 0);
}

// Holes stay holes: a 64 MiB source of one byte at each end takes a few
// blocks, and so does its copy.
TEST(CpProcess, SparseSourceGivesASparseCopy)
{
    TempDir dir;
    const std::string src = dir / "src";
    const off_t size = 64 << 20;
    const int fd = open(src.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, "a", 1, 0), 1);
    // Writing the last byte directly leaves everything between the two ends unallocated on a file
    // system that supports holes.
    ASSERT_EQ(pwrite(fd, "z", 1, size - 1), 1);
    close(fd);
    ASSERT_EQ(cp_process((dir / "dst").c_str(), src.c_str()), 0);
    struct stat copy = {};
    ASSERT_EQ(stat((dir / "dst").c_str(), &copy), 0);
    EXPECT_EQ(copy.st_size, size);
    // st_blocks counts units of 512 bytes whatever the file system's block size. The limit is 1
    // MiB, while a filled copy would take about 64 MiB.
    EXPECT_LT(copy.st_blocks * 512, 1 << 20) << "the holes were filled";
    const std::string data = read_file(dir / "dst");
    ASSERT_EQ(data.size(), static_cast<size_t>(size));
    EXPECT_EQ(data.front(), 'a');
    EXPECT_EQ(data.back(), 'z');
    // Starting at index 1 skips the 'a'. The next byte that is not NUL must be the final 'z', so
    // the whole hole reads as zeros.
    EXPECT_EQ(data.find_first_not_of('\0', 1), static_cast<size_t>(size - 1));
}

// What the source held when the copy began: data appended after the copy
// looked at the source is not chased.
TEST(CpProcess, SourceThatGrowsMeanwhileIsCopiedAsItWas)
{
    TempDir dir;
    const std::string src = dir / "src";
    const std::string initial(1 << 20, 'x');
    ASSERT_TRUE(write_file(src, initial));
    // Set only now, after the source has been written, because the next fstat anywhere in the
    // process triggers the growth.
    grow_path = src.c_str();
    grow_by = 1 << 20;
    const int result = cp_process((dir / "dst").c_str(), src.c_str());
    // Drops the pointer even if no fstat consumed it, since it points into a string local to this
    // test.
    grow_path = nullptr;
    ASSERT_EQ(result, 0);
    ASSERT_EQ(grow_by, static_cast<size_t>(1 << 20)) << "the source did not grow";
    EXPECT_EQ(read_file(dir / "src").size(), initial.size() + grow_by);
    // The source now has 2 MiB, the second half all 'y', and the copy must hold only the first 1
    // MiB of 'x'.
    EXPECT_EQ(read_file(dir / "dst"), initial) << "the copy chased the source";
}

TEST(CpProcess, SamePathCreatesNothing)
{
    TempDir dir;
    // The file does not exist, so there is no inode to compare and the refusal has to come from
    // the equal path strings.
    const std::string path = dir / "absent";
    StdoutCapture out;
    EXPECT_EQ(cp_process(path.c_str(), path.c_str()), -1);
    EXPECT_EQ(out.stop(), "dst&src path same\n");
    EXPECT_FALSE(path_exists(path));
}

} // namespace
