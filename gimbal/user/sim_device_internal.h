/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
// Pieces of the simulated motor module shared between its files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gimbal/core/chardev.h"
#include "gimbal/user/plot.h"

namespace gimbal_sim_device {

// The lowest user address taken as mapped: the first page is not, as in
// the kernel.
constexpr uintptr_t kFirstMappedAddress = 4096;

// Kernel objects of an axis in an ordinary process: device numbers, cdev,
// class and device always succeed; user memory is this process's, with the
// first page unmapped as in the kernel.
const gimbal_chardev_services *chardev_services();

// Records every tick of every axis timer: installs a services table that is
// the one in use with its timer start wrapped. Call after the user-space
// services are installed and before the module loads; clears what was
// recorded before.
void trace_install();
// Starts the trace of a registered axis (named after it) with its position;
// later, a position set outside a tick (the end of a calibration's travel)
// becomes a row of its own, so the plot jumps where the axis did.
void trace_sync(int axis);
// Microseconds since trace_install, the time base of the rows.
uint64_t trace_now_us();
void trace_event(int axis, uint64_t time_us, const std::string &text, bool calibration);
// Copies of the recorded axes that have any samples, named by axis.
std::vector<gimbal_plot::Trace> trace_snapshot();

} // namespace gimbal_sim_device
