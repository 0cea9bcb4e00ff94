// cp_process: a plain byte copy of one file into another.
#include "corekit/sys/sys.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t copy_block_size = 4096;

enum class CopyResult { done, read_failed, write_failed };

CopyResult copy_contents(int in_fd, int out_fd)
{
    char block[copy_block_size];
    for (;;) {
        const ssize_t got = read(in_fd, block, sizeof block);
        if (got == 0)
            return CopyResult::done;
        if (got < 0)
            return CopyResult::read_failed;
        if (write(out_fd, block, static_cast<size_t>(got)) != got)
            return CopyResult::write_failed;
    }
}

} // namespace

extern "C" int cp_process(const char *dst, const char *src)
{
    if (dst == nullptr || src == nullptr) {
        puts("NULL input path");
        return -1;
    }
    if (strcmp(dst, src) == 0) {
        puts("dst&src path same");
        return -1;
    }

    const int in_fd = open(src, O_RDONLY);
    if (in_fd < 0) {
        printf("open:%s error\n", src);
        return -1;
    }
    struct stat source = {};
    if (fstat(in_fd, &source) != 0) {
        close(in_fd);
        printf("stat:%s error\n", src);
        return -1;
    }
    const int out_fd = creat(dst, source.st_mode & 07777);
    if (out_fd < 0) {
        close(in_fd);
        printf("creat:%s error\n", dst);
        return -1;
    }

    const CopyResult copied = copy_contents(in_fd, out_fd);
    const int in_closed = close(in_fd);
    const int out_closed = close(out_fd);
    if (copied == CopyResult::write_failed) {
        puts("write to out_file error");
        return -1;
    }
    if (copied == CopyResult::read_failed) {
        puts("read in_file error");
        return -1;
    }
    if (in_closed != 0 || out_closed != 0) {
        puts("close in or out fd error");
        return -1;
    }
    return 0;
}
