/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
/* corekit process and file-system helpers: running a shell command, copying
 * a file, creating and removing directories, and the page cache. */
#ifndef COREKIT_SYS_H
#define COREKIT_SYS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#pragma GCC visibility push(default)

/* Runs cmd with "/bin/sh -c" and waits for it, with SIGINT and SIGQUIT
 * ignored and SIGCHLD blocked meanwhile; the child inherits no descriptor
 * above 2. 0 once the command has ended (whatever its exit status), -1 if
 * cmd is null or no process could be created. */
int ostk_system(const char *cmd);

/* Copies the contents of the regular file src to dst (created with the mode
 * of src, the umask applying; an existing dst is truncated). 0 or -1, with a
 * line printed: a source that is not a regular file is refused at once
 * ("read in_file error", nothing created), and so is a dst that is the same
 * file as src under another name ("dst&src path same", nothing touched). */
int cp_process(const char *dst, const char *src);

/* Writes 1 (page cache), 2 (dentries and inodes) or 3 (both) to
 * "/proc/sys/vm/drop_caches". 0 or -1. */
int change_drop_caches(int value);

/* Creates path and every missing parent (mode 0777, the umask applying).
 * 0 when path is a directory at the end; -1 when it is not (a component is a
 * file, a symlink loop, no permission...) or for a null or empty path or one
 * of 50 or more characters. */
int mkdir_recursively(const char *path);

/* Removes the files and empty subdirectories in path, then path itself.
 * 0 if path was removed, else -1. It does not descend. */
int remove_dir(const char *path);

/* fdatasync(fd): 0 or -1. */
int sync_file_cache(int fd);

/* Asks the kernel to drop the cached pages of len bytes from offset, after
 * flushing them if sync is non-zero. 0 (also for len <= 0 or fd < 0, doing
 * nothing) or -1. */
int drop_file_cache_range(int fd, int32_t offset, int32_t len, int sync);

/* drop_file_cache_range over the whole file. 0 or -1. */
int drop_file_cache(int fd, int sync);

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif /* COREKIT_SYS_H */
