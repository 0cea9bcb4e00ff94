/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
/* corekit clocks: monotonic time sources that never follow the wall clock,
 * and the wall clock with the real-time clock (RTC) behind it. The RTC holds
 * local time, not UTC. */
#ifndef COREKIT_CLOCK_H
#define COREKIT_CLOCK_H

#include <pthread.h>
#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

#pragma GCC visibility push(default)

/* Microseconds of CLOCK_MONOTONIC; 0 if the clock cannot be read. */
uint64_t ostk_get_us(void);

/* Whole seconds since boot. */
long get_sys_uptime(void);

/* Serialises changes of the system time and RTC accesses in this process;
 * held by ostk_has_rtc, ostk_set_time and ostk_hwclock_s for their whole
 * run. Other code that changes the date may lock it too. */
extern pthread_mutex_t date_mutex;

/* Stand-ins for the RTC on hardware without one. Both run on the caller's
 * thread with date_mutex held, so they must not call the RTC functions. */
typedef struct rtc_time_callbacks {
    /* Receives the local time just set as the system time; result ignored. */
    void (*set_time)(struct tm *local);
    /* Fills a zeroed struct tm with the local time and returns 0, or returns
     * anything else when it has no time to give. */
    int (*get_time)(struct tm *local);
} rtc_time_callbacks;

/* 1 if an RTC device ("/dev/rtc", "/dev/rtc0", "/dev/misc/rtc") can be
 * opened for writing, else 0. */
int ostk_has_rtc(void);

/* Sets the system time to t (seconds since the Epoch), then writes it as
 * local time to the RTC, or hands it to the set_time callback when there is
 * no RTC. 0, or -1 if the system time or the RTC could not be set. */
int ostk_set_time(time_t t);

/* Sets the system time (and the kernel's time zone) from the RTC's local
 * time, or from the get_time callback when there is no RTC. 0 also when
 * neither gives a time (nothing changes); -1 on failure. */
int ostk_hwclock_s(void);

/* Installs both callbacks (copied). -1, keeping the installed pair, if cbs
 * or either pointer in it is null. Takes no lock: call it before other
 * threads use the RTC functions. */
int ostk_rtc_time_callback_init(const rtc_time_callbacks *cbs);

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif /* COREKIT_CLOCK_H */
