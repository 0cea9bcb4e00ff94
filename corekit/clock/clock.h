/* corekit clocks: monotonic time sources that never follow the wall clock. */
#ifndef COREKIT_CLOCK_H
#define COREKIT_CLOCK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#pragma GCC visibility push(default)

/* Microseconds of CLOCK_MONOTONIC; 0 if the clock cannot be read. */
uint64_t ostk_get_us(void);

/* Whole seconds since boot. */
long get_sys_uptime(void);

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif /* COREKIT_CLOCK_H */
