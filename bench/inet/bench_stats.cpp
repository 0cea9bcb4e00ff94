// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
#include "bench/inet/bench.h"

#include <algorithm>
#include <ctime>
#include <sys/socket.h>
#include <unistd.h>

namespace bench {

// Supplies the clock, the test descriptors and the percentile that the loop benchmarks share. The
// descriptor helpers append both ends of their socket pairs to a list owned by the caller, who
// passes it to close_all once the loop no longer watches them. The clock is monotonic, so setting
// the system time cannot distort a measured interval.
uint64_t now_ns()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
}

uint64_t now_us()
{
    return now_ns() / 1000u;
}

void settle()
{
    usleep(3000);
}

std::vector<int> idle_descriptors(int count, std::vector<int> *to_close)
{
    std::vector<int> fds;
    for (int i = 0; i < count; ++i) {
        int pair[2];
        // On failure the caller gets fewer descriptors than it asked for, so it must go by the
        // returned size.
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0)
            break;
        fds.push_back(pair[0]);
        to_close->push_back(pair[0]);
        // The far end stays open too: closing it would signal end of file and make the idle end
        // readable.
        to_close->push_back(pair[1]);
    }
    return fds;
}

int always_readable(std::vector<int> *to_close)
{
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0)
        return -1;
    (void)!write(pair[1], "r", 1);
    to_close->push_back(pair[0]);
    to_close->push_back(pair[1]);
    return pair[0];
}

void close_all(const std::vector<int> &fds)
{
    for (int fd : fds)
        close(fd);
}

uint64_t percentile(std::vector<uint64_t> samples, double p)
{
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    // Rounds down to a real sample, with p between 0 and 1: for 300 samples, 0.99 * 299 = 296.01
    // picks index 296.
    const size_t index = static_cast<size_t>(p * static_cast<double>(samples.size() - 1));
    return samples[index];
}

} // namespace bench
