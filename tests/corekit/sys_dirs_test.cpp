// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// mkdir_recursively and remove_dir on real directories under /tmp (short
// paths: both work on at most 49 characters).
#include "corekit/sys/sys.h"
#include "tests/fixtures/capture_stdout.h"
#include "tests/fixtures/child_process.h"
#include "tests/fixtures/temp_dir.h"

#include <gtest/gtest.h>

#include <linux/capability.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

using testkit::is_directory;
using testkit::path_exists;
using testkit::StdoutCapture;
using testkit::TempDir;
using testkit::write_file;

// Builds and removes real directory trees, each test in its own TempDir, and judges the result by
// what is left on disk as well as by the return value. The length tests pad names to reach an
// exact path length, so they rely on the temporary directory's path being well under 49
// characters; a longer one would make the unsigned subtraction wrap. Working directory and
// capabilities are changed only in forked children, which report through their exit code. The
// umask is changed in the test process itself and restored right after the call.
TEST(MkdirRecursively, RelativePathCreatesEveryLevel)
{
    TempDir dir;
    // In a child, so the test process keeps its working directory.
    auto child = testkit::ChildProcess::fork_fn([&] {
        if (chdir(dir.path().c_str()) != 0)
            return 10;
        return mkdir_recursively("a/b/c") == 0 ? 0 : 11;
    });
    ASSERT_EQ(child.wait(10000), 0);
    for (const char *level : {"a", "a/b", "a/b/c"})
        EXPECT_TRUE(is_directory(dir / level)) << level;
}

TEST(MkdirRecursively, AbsolutePathWithTrailingSlashAndSecondCall)
{
    TempDir dir;
    // The trailing slash must not count as one more, empty level to create.
    const std::string path = dir / "x/y/";
    EXPECT_EQ(mkdir_recursively(path.c_str()), 0);
    EXPECT_TRUE(is_directory(dir / "x"));
    EXPECT_TRUE(is_directory(dir / "x/y"));

    // The file and the inode number recorded next would both give it away if a second call removed
    // and remade the directory instead of accepting it.
    ASSERT_TRUE(write_file(dir / "x/y/kept", "data"));
    struct stat before = {};
    ASSERT_EQ(stat((dir / "x/y").c_str(), &before), 0);
    EXPECT_EQ(mkdir_recursively(path.c_str()), 0);
    EXPECT_EQ(mkdir_recursively((dir / "x/y").c_str()), 0);
    struct stat after = {};
    ASSERT_EQ(stat((dir / "x/y").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(testkit::read_file(dir / "x/y/kept"), "data");
}

TEST(MkdirRecursively, NewDirectoriesTakeEveryPermissionTheUmaskAllows)
{
    TempDir dir;
    // Asking for 0777 under a umask of 027 gives 0750, and the intermediate level must get the
    // same mode as the last one.
    const mode_t saved = umask(027);
    EXPECT_EQ(mkdir_recursively((dir / "p/q").c_str()), 0);
    umask(saved);
    for (const char *level : {"p", "p/q"}) {
        struct stat st = {};
        ASSERT_EQ(stat((dir / level).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0750u) << level;
    }
}

TEST(MkdirRecursively, PathsOfFiftyCharactersOrMoreAreRefusedWhole)
{
    TempDir dir;
    const std::string base = dir.path() + "/";
    // 49 characters fit; one more and nothing at all is created (not a
    // directory named after the first 49).
    const std::string fits = base + std::string(49 - base.size(), 'f');
    // The base already includes its slash. With a base of 16 characters, fits gets 33 letters and
    // this path 34, for totals of 49 and 50.
    const std::string too_long = base + std::string(50 - base.size(), 'g');
    ASSERT_EQ(fits.size(), 49u);
    EXPECT_EQ(mkdir_recursively(fits.c_str()), 0);
    EXPECT_TRUE(is_directory(fits));

    StdoutCapture out;
    EXPECT_EQ(mkdir_recursively(too_long.c_str()), -1);
    EXPECT_EQ(mkdir_recursively((too_long + "/deeper").c_str()), -1);
    EXPECT_EQ(out.stop(), "input dir_path too long\ninput dir_path too long\n");
    EXPECT_FALSE(path_exists(too_long));
    // The 'g' padding keeps this cut name apart from the directory made of 'f' above, so finding
    // it could only mean that the path was shortened and created.
    EXPECT_FALSE(path_exists(too_long.substr(0, 49)));
}

TEST(MkdirRecursively, APathThatCannotBeMadeADirectoryFails)
{
    TempDir dir;
    ASSERT_TRUE(write_file(dir / "file", "x"));
    // The link points to itself, so resolving anything below it ends in ELOOP.
    ASSERT_EQ(symlink("loop", (dir / "loop").c_str()), 0);
    // Mode 0500 allows entering and listing but not creating entries.
    ASSERT_EQ(mkdir((dir / "locked").c_str(), 0500), 0);
    const struct {
        const char *name;
        std::string path;
    } cases[] = {
        {"the path is a regular file", dir / "file"},
        {"a component is a regular file", dir / "file/sub"},
        {"a symlink loop", dir / "loop/sub"},
        {"no permission to create", dir / "locked/sub"},
    };
    // In a child without capabilities, so the locked directory holds even
    // when the tests run as root.
    auto child = testkit::ChildProcess::fork_fn([&] {
        // Process id 0 means the caller itself. Version 3 of the interface spreads the capability
        // sets over two data structures, and leaving both zeroed gives up every capability.
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct none[2] = {};
        if (syscall(SYS_capset, &header, none) != 0)
            return 100;
        int failures = 0;
        // Row i sets bit i when its path is wrongly reported as made, so 5 would mean rows 0 and
        // 2. Four rows reach 15 at most, which keeps the result apart from the 100 used above.
        for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
            if (mkdir_recursively(cases[i].path.c_str()) != -1)
                failures |= 1 << i;
        }
        return failures;
    });
    const int failures = child.wait(10000);
    // A negative value has to be ruled out before the bits are read, since -1 has all of them set
    // and would blame every row.
    ASSERT_GE(failures, 0);
    ASSERT_NE(failures, 100) << "cannot drop capabilities";
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++)
        EXPECT_EQ(failures & (1 << i), 0) << cases[i].name << " reported as made";
    EXPECT_FALSE(path_exists(dir / "locked/sub"));
}

TEST(MkdirRecursively, NullAndEmptyPaths)
{
    StdoutCapture out;
    EXPECT_EQ(mkdir_recursively(nullptr), -1);
    // text() is read while the capture goes on. The line is still there only once at stop(), so
    // the empty path fails without printing anything.
    EXPECT_EQ(out.text(), "input dir_path null\n");
    EXPECT_EQ(mkdir_recursively(""), -1);
    EXPECT_EQ(out.stop(), "input dir_path null\n");
}

TEST(RemoveDir, RemovesFilesAndEmptySubdirectoriesThenTheDirectory)
{
    TempDir dir;
    const std::string target = dir / "d";
    ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
    ASSERT_TRUE(write_file(target + "/one", "1"));
    ASSERT_TRUE(write_file(target + "/two", "2"));
    // An empty subdirectory can be removed as a plain entry, without descending into it.
    ASSERT_EQ(mkdir((target + "/empty").c_str(), 0755), 0);
    EXPECT_EQ(remove_dir(target.c_str()), 0);
    EXPECT_FALSE(path_exists(target));
}

TEST(RemoveDir, NonEmptySubdirectoryStaysAndSoDoesTheDirectory)
{
    TempDir dir;
    const std::string target = dir / "d";
    ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((target + "/sub").c_str(), 0755), 0);
    ASSERT_TRUE(write_file(target + "/sub/inner", "x"));
    ASSERT_TRUE(write_file(target + "/file", "y"));
    // One entry that cannot be removed does not end the work: the file beside it is still deleted,
    // and the call reports -1 because the directory itself remains.
    EXPECT_EQ(remove_dir(target.c_str()), -1);
    EXPECT_TRUE(path_exists(target + "/sub/inner"));
    EXPECT_FALSE(path_exists(target + "/file"));
    EXPECT_TRUE(is_directory(target));
}

TEST(RemoveDir, EntryWhosePathDoesNotFitIsLeftAlone)
{
    TempDir dir;
    const std::string target = dir / "d";
    ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
    const std::string prefix = target + "/";
    // The full path of the long entry is 50 characters; cut to 49 it would
    // name the cut entry, which is removed anyway as an entry of its own.
    // That the cut path never reaches outside the directory is the next
    // test's.
    const std::string long_name = std::string(50 - prefix.size(), 'n');
    // One character shorter, so its full path has exactly 49 characters and is still within the
    // limit.
    const std::string cut_name = long_name.substr(0, long_name.size() - 1);
    ASSERT_TRUE(write_file(prefix + long_name, "long"));
    ASSERT_TRUE(write_file(prefix + cut_name, "cut"));
    ASSERT_TRUE(write_file(prefix + "short", "s"));
    // The long entry stays, so the directory is not empty and cannot be removed either.
    EXPECT_EQ(remove_dir(target.c_str()), -1);
    EXPECT_TRUE(path_exists(prefix + long_name));
    EXPECT_FALSE(path_exists(prefix + cut_name)); // 49 characters: removed
    EXPECT_FALSE(path_exists(prefix + "short"));
}

TEST(RemoveDir, EntriesOfADirectoryWhosePathIsTooLongLeaveItsSiblingsAlone)
{
    TempDir dir;
    const std::string base = dir.path() + "/";
    // The directory's own path has 55 characters, so the path of any entry,
    // cut to 49, names the sibling whose name is the directory's cut short.
    const std::string target = base + std::string(55 - base.size(), 'd');
    // The base is shorter than 49 characters, so the cut falls inside the last name and gives a
    // path next to the target, not within it.
    const std::string sibling = target.substr(0, 49);
    // Made with plain mkdir, because mkdir_recursively refuses a path of 55 characters.
    ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
    ASSERT_TRUE(write_file(target + "/entry", "inside"));
    ASSERT_TRUE(write_file(sibling, "outside"));
    EXPECT_EQ(remove_dir(target.c_str()), -1);
    // Deleting by the shortened path would have removed this file, which lies outside the
    // directory passed in.
    EXPECT_EQ(testkit::read_file(sibling), "outside");
    EXPECT_TRUE(path_exists(target + "/entry"));
}

TEST(RemoveDir, MissingOrNullDirectory)
{
    TempDir dir;
    EXPECT_EQ(remove_dir((dir / "missing").c_str()), -1);
    // Started after the first call, so only the line for the null path is checked.
    StdoutCapture out;
    EXPECT_EQ(remove_dir(nullptr), -1);
    EXPECT_EQ(out.stop(), "input dir_path null\n");
}

} // namespace
