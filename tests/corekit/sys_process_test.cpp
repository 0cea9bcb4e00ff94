// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// ostk_system: real shell commands in child processes of the test.
#include "corekit/sys/sys.h"
#include "tests/fixtures/child_process.h"
#include "tests/fixtures/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <string>
#include <unistd.h>

namespace {

using testkit::ChildProcess;
using testkit::read_file;
using testkit::TempDir;

TEST(OstkSystem, ReturnsZeroOnceTheCommandHasEndedWhateverItsStatus)
{
    TempDir dir;
    const std::string mark = dir / "ran";
    const struct {
        const char *name;
        std::string cmd;
    } cases[] = {
        {"exit status 3", "echo ran >" + mark + "; exit 3"},
        {"success", "echo ran >" + mark},
        {"killed by a signal", "echo ran >" + mark + "; kill -KILL $$"},
        {"no such program", "echo ran >" + mark + "; exec /nonexistent/program"},
    };
    for (const auto &c : cases) {
        unlink(mark.c_str());
        EXPECT_EQ(ostk_system(c.cmd.c_str()), 0) << c.name;
        EXPECT_EQ(read_file(mark), "ran\n") << c.name << ": the command did not run to its end first";
    }
}

TEST(OstkSystem, NullCommandIsRefused)
{
    EXPECT_EQ(ostk_system(nullptr), -1);
}

int interrupts_seen = 0;
void count_interrupt(int)
{
    ++interrupts_seen;
}

// Runs in a child of the test so that signal dispositions of the test
// process stay as they are. Exit codes name the check that failed.
int signals_during_and_after_the_command(const std::string &dir)
{
    struct sigaction handler = {};
    handler.sa_handler = count_interrupt;
    sigemptyset(&handler.sa_mask);
    sigaction(SIGINT, &handler, nullptr);
    sigaction(SIGQUIT, &handler, nullptr);
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    sigprocmask(SIG_BLOCK, &usr1, nullptr);

    // The shell signals its parent (this process), then interrupts itself:
    // with the caller's handler restored in the child, exec leaves SIGINT at
    // its default and the shell dies before writing "survived". (The shell
    // clears its signal mask when it starts, so the mask it was given
    // cannot be seen from inside.)
    const std::string cmd = "kill -INT $PPID; kill -QUIT $PPID; kill -INT $$; echo survived >" + dir + "/survived";
    if (ostk_system(cmd.c_str()) != 0)
        return 10;
    if (interrupts_seen != 0)
        return 11; // the caller did not ignore SIGINT/SIGQUIT meanwhile

    struct sigaction now = {};
    sigaction(SIGINT, nullptr, &now);
    if (now.sa_handler != count_interrupt)
        return 12;
    sigaction(SIGQUIT, nullptr, &now);
    if (now.sa_handler != count_interrupt)
        return 13;
    sigset_t mask;
    sigprocmask(SIG_SETMASK, nullptr, &mask);
    if (sigismember(&mask, SIGCHLD) || !sigismember(&mask, SIGUSR1))
        return 14;
    if (testkit::path_exists(dir + "/survived"))
        return 15; // the command ran with SIGINT ignored

    raise(SIGINT);
    return interrupts_seen == 1 ? 0 : 16;
}

TEST(OstkSystem, CallerIgnoresInterruptsMeanwhileAndGetsItsSignalStateBack)
{
    TempDir dir;
    auto child = ChildProcess::fork_fn([&] { return signals_during_and_after_the_command(dir.path()); });
    EXPECT_EQ(child.wait(30000), 0);
}

TEST(OstkSystem, CommandInheritsOnlyTheStandardDescriptors)
{
    TempDir dir;
    const int file = open((dir / "held").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(file, 0);
    ASSERT_EQ(dup2(file, 5), 5);
    ASSERT_EQ(dup2(file, 200), 200);

    const std::string out = dir / "open-fds";
    // Descriptor 3 is open here either way: file took it if it was free.
    const std::string cmd = "for fd in 2 3 5 200; do [ -e /proc/$$/fd/$fd ] && echo $fd; done >" + out;
    EXPECT_EQ(ostk_system(cmd.c_str()), 0);
    EXPECT_EQ(read_file(out), "2\n");

    // The caller's own descriptors are untouched.
    EXPECT_NE(fcntl(5, F_GETFD), -1);
    EXPECT_NE(fcntl(200, F_GETFD), -1);
    close(200);
    close(5);
    close(file);
}

} // namespace
