// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// Directory helpers: creating a path with its parents, and removing a
// directory with the entries directly inside it.
#include "corekit/sys/sys.h"
#include "corekit/sys/sys_internal.h"

#include <dirent.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using corekit::sys_detail::kPathBufferSize;

constexpr mode_t kNewDirectoryMode = 0777;

void make_missing_directory(const char *path)
{
    if (access(path, F_OK) != 0)
        mkdir(path, kNewDirectoryMode);
}

} // namespace

extern "C" int mkdir_recursively(const char *path)
{
    if (path == nullptr) {
        puts("input dir_path null");
        return -1;
    }
    const size_t length = strlen(path);
    if (length == 0)
        return -1;
    // A longer path would be cut short and the wrong directory created.
    if (length >= kPathBufferSize) {
        puts("input dir_path too long");
        return -1;
    }

    char prefix[kPathBufferSize];
    memcpy(prefix, path, length + 1);
    for (size_t i = 1; i < length; ++i) {
        if (prefix[i] != '/')
            continue;
        prefix[i] = '\0';
        make_missing_directory(prefix);
        prefix[i] = '/';
    }
    make_missing_directory(prefix);
    // Failures of mkdir above are not reported one by one (a parent may have
    // been made by someone else meanwhile); what counts is the result.
    struct stat made = {};
    return stat(prefix, &made) == 0 && S_ISDIR(made.st_mode) ? 0 : -1;
}

extern "C" int remove_dir(const char *path)
{
    if (path == nullptr) {
        puts("input dir_path null");
        return -1;
    }

    DIR *dir = opendir(path);
    if (dir != nullptr) {
        char entry_path[kPathBufferSize];
        // NOLINTNEXTLINE(concurrency-mt-unsafe): the stream is this call's own (readdir_r is deprecated)
        while (const struct dirent *entry = readdir(dir)) {
            if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)
                continue;
            const int needed = snprintf(entry_path, sizeof entry_path, "%s%s%s", path, "/", entry->d_name);
            if (needed < 0 || static_cast<size_t>(needed) >= sizeof entry_path)
                continue;             // a cut path could name another file
            (void)remove(entry_path); // an entry left behind fails the directory's removal
        }
        closedir(dir);
    }
    return remove(path) == 0 ? 0 : -1;
}
