/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
// What the process and file helpers share inside corekit; nothing here is
// exported.
#pragma once

#include <stddef.h>

namespace corekit::sys_detail {

// Paths handled by the directory helpers fit a working buffer of this many
// bytes, so they hold at most 49 characters.
constexpr size_t kPathBufferSize = 50;

// The kernel file change_drop_caches writes. Tests point it at a file of
// their own so they never drop this machine's caches.
extern const char *drop_caches_path;

} // namespace corekit::sys_detail
