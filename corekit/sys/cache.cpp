// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// Page-cache helpers: flushing a file's data, dropping its cached pages, and
// asking the kernel to drop its caches as a whole.
#include "corekit/sys/sys.h"
#include "corekit/sys/sys_internal.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corekit::sys_detail {
const char *drop_caches_path = "/proc/sys/vm/drop_caches";
} // namespace corekit::sys_detail

namespace {

// Both entry points come here with 64-bit offsets (corekit/sys is built
// with _FILE_OFFSET_BITS=64), so files past 2 GiB are dropped whole on the
// 32-bit target too.
int drop_range(int fd, off_t offset, off_t len, int sync)
{
    if (len <= 0 || fd < 0)
        return 0;
    if (sync && sync_file_cache(fd) != 0)
        return -1;
    return posix_fadvise(fd, offset, len, POSIX_FADV_DONTNEED) == 0 ? 0 : -1;
}

} // namespace

extern "C" int sync_file_cache(int fd)
{
    return fdatasync(fd);
}

extern "C" int drop_file_cache_range(int fd, int32_t offset, int32_t len, int sync)
{
    return drop_range(fd, offset, len, sync);
}

extern "C" int drop_file_cache(int fd, int sync)
{
    if (fd < 0)
        return -1;
    struct stat file = {};
    if (fstat(fd, &file) != 0)
        return -1;
    return drop_range(fd, 0, file.st_size, sync);
}

extern "C" int change_drop_caches(int value)
{
    if (value < 1 || value > 3) {
        puts("input value error");
        return -1;
    }
    const char *path = corekit::sys_detail::drop_caches_path;
    const int fd = open(path, O_WRONLY);
    if (fd < 0) {
        printf("open:%s error\n", path);
        return -1;
    }
    const char digit = static_cast<char>('0' + value);
    const bool written = write(fd, &digit, 1) == 1;
    close(fd);
    return written ? 0 : -1;
}
