// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// cp_process: a byte copy of one regular file into another: what the source
// held when the copy began, its holes kept as holes.
#include "corekit/sys/sys.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t kCopyBlockSize = 4096;

enum class CopyResult { Done, ReadFailed, WriteFailed };

bool all_zero(const char *block, size_t len)
{
    for (size_t i = 0; i < len; ++i) {
        if (block[i] != 0)
            return false;
    }
    return true;
}

// Copies the first `size` bytes: a source that grows while it is copied
// is not chased. Into a regular file, a block of zeros is skipped over
// rather than written, so a sparse source gives a sparse copy; the length
// is set at the end.
CopyResult copy_contents(int in_fd, int out_fd, off_t size, bool seekable)
{
    char block[kCopyBlockSize];
    off_t done = 0;
    while (done < size) {
        const size_t want = static_cast<size_t>(size - done < static_cast<off_t>(sizeof block) ? size - done
                                                                                               : sizeof block);
        const ssize_t got = read(in_fd, block, want);
        if (got == 0)
            break; // the source shrank meanwhile
        if (got < 0)
            return CopyResult::ReadFailed;
        if (seekable && all_zero(block, static_cast<size_t>(got))) {
            if (lseek(out_fd, got, SEEK_CUR) < 0)
                return CopyResult::WriteFailed;
        } else if (write(out_fd, block, static_cast<size_t>(got)) != got) {
            return CopyResult::WriteFailed;
        }
        done += got;
    }
    if (seekable && ftruncate(out_fd, done) != 0)
        return CopyResult::WriteFailed;
    return CopyResult::Done;
}

constexpr int kSameFile = -2;

// What creat's truncation does, on the descriptor of dst once it is known
// not to be the source: 0, kSameFile, or -1 for a failure.
int prepare_destination(int fd, const struct stat &source, bool *regular)
{
    struct stat destination = {};
    if (fstat(fd, &destination) != 0)
        return -1;
    if (destination.st_dev == source.st_dev && destination.st_ino == source.st_ino)
        return kSameFile;
    *regular = S_ISREG(destination.st_mode);
    if (*regular && ftruncate(fd, 0) != 0)
        return -1;
    return 0;
}

// creat(dst) with the mode of the source, except that dst is opened without
// truncation first: when it is another name of the source (a link, a path
// spelled differently), truncating it would destroy the data to be copied.
// The descriptor, -1 for a failure, or kSameFile; *regular tells whether
// it is a regular file.
int open_destination(const char *dst, const struct stat &source, bool *regular)
{
    // Without blocking: a FIFO nobody reads fails at once (ENXIO) instead
    // of waiting in open; one with a reader is then written as before.
    const int fd = open(dst, O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY, source.st_mode & 07777);
    if (fd < 0)
        return -1;
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(fd);
        return -1;
    }
    const int prepared = prepare_destination(fd, source, regular);
    if (prepared == 0)
        return fd;
    close(fd);
    return prepared;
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

    // Without blocking: a FIFO or a device would wait in open for a peer.
    // Only a regular file is copied, so such a source is refused below.
    const int in_fd = open(src, O_RDONLY | O_NONBLOCK | O_NOCTTY);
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
    if (!S_ISREG(source.st_mode)) {
        close(in_fd);
        puts("read in_file error");
        return -1;
    }
    bool regular = false;
    const int out_fd = open_destination(dst, source, &regular);
    if (out_fd < 0) {
        close(in_fd);
        if (out_fd == kSameFile)
            puts("dst&src path same");
        else
            printf("creat:%s error\n", dst);
        return -1;
    }

    const CopyResult copied = copy_contents(in_fd, out_fd, source.st_size, regular);
    const int in_closed = close(in_fd);
    const int out_closed = close(out_fd);
    if (copied == CopyResult::WriteFailed) {
        puts("write to out_file error");
        return -1;
    }
    if (copied == CopyResult::ReadFailed) {
        puts("read in_file error");
        return -1;
    }
    if (in_closed != 0 || out_closed != 0) {
        puts("close in or out fd error");
        return -1;
    }
    return 0;
}
