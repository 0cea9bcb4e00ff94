/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
// A stand-in for the kernel's character device services, recording what the
// motor module registers so load and unload can be checked, with failures
// injectable at each registration step. User addresses are plain pointers;
// those in the first page are treated as unmapped, like NULL in the kernel.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "gimbal/core/chardev.h"

namespace chardev_fake {

enum class Step { register_region, alloc_region, cdev_add, class_create, device_create };

struct Registry {
    std::map<uint32_t, std::string> regions; // devt -> region name
    std::set<uint32_t> cdevs;                // devt of each live cdev
    std::set<std::string> classes;
    std::map<std::string, uint32_t> devices; // name -> devt
    long live_records = 0;                   // device records allocated and not freed
};

// Installs the table and forgets every object and injected failure.
void install();
const Registry &registry();

// The next call of that step returns `result` (negative) instead of working.
void fail_next(Step step, int result);
// The next record allocation returns NULL.
void fail_next_alloc();
// Runs once inside the next record allocation (the load is between its
// configuration and the axis's hardware init at that point).
void on_next_alloc(void (*hook)());
// Major handed out by the allocating region call.
constexpr uint32_t allocated_major = 250;

// An address copies fail on.
constexpr unsigned long bad_user_address = 16;

inline uint32_t devt(uint32_t major, uint32_t minor)
{
    return GIMBAL_MKDEV(major, minor);
}

} // namespace chardev_fake
