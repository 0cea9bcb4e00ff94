/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
// Pieces of the user-space services shared between their files.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "gimbal/core/motor.h"

namespace gimbal_user::detail {

// Stands in for the command lock: held by cmd_lock callers and by
// whoever calls a timer callback, so the two never overlap.
std::recursive_mutex &tick_lock();
// 32 bits: 64-bit atomics need libatomic on ARMv5.
extern std::atomic<uint32_t> g_total_ticks;

int hrtimer_init(void *record, int id);
int hrtimer_start(unsigned long handle, gimbal_timer_fn callback, void *arg, int32_t hz);
int hrtimer_set_hz(unsigned long handle, int32_t hz);
int hrtimer_deinit(unsigned long handle);
void timers_reset();

int work_init(gimbal_work *work);
void work_destroy(gimbal_work *work);
int work_queue(gimbal_work *work);
void work_flush(gimbal_work *work);

} // namespace gimbal_user::detail
