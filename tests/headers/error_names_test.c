/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
/* Every family's error list names each of its codes once: the name lookup
 * gives back the code's own name, values are unique within a family, and a
 * value that is no code has no name. Built as plain C from the public
 * headers alone: the lookups are in the headers, not in the libraries. */
#include <stdio.h>
#include <string.h>

#include "busline/busline.h"
#include "corekit/dns/dns.h"
#include "corekit/inet/inet.h"
#include "corekit/ringbuffer/ringbuffer.h"
#include "gimbal/uapi/gimbal.h"

static int failures;

static void check_name(const char *family, const char *got, const char *want, int value)
{
    if (got == NULL || strcmp(got, want) != 0) {
        printf("%s: %d is named %s, not %s\n", family, value, got ? got : "(null)", want);
        failures++;
    }
}

static void check_unnamed(const char *family, const char *got, int value)
{
    if (got != NULL) {
        printf("%s: %d is no code, yet named %s\n", family, value, got);
        failures++;
    }
}

/* Each row's value against every row after it. */
#define VALUES_OF(name, value, text) value,
#define CHECK_UNIQUE(family, values) \
    do { \
        size_t i, j; \
        for (i = 0; i < sizeof(values) / sizeof(values[0]); i++) \
            for (j = i + 1; j < sizeof(values) / sizeof(values[0]); j++) \
                if (values[i] == values[j]) { \
                    printf("%s: %d listed twice\n", family, values[i]); \
                    failures++; \
                } \
    } while (0)

int main(void)
{
    static const int dms_values[] = {DMS_STATUS_MAP(VALUES_OF)};
    static const int dns_values[] = {DNS_ERROR_MAP(VALUES_OF)};
    static const int ring_values[] = {RINGBUFFER_ERROR_MAP(VALUES_OF)};

#define CHECK_DMS(name, value, text) check_name("busline", dms_status_name(name), #name, value);
    DMS_STATUS_MAP(CHECK_DMS)
#define CHECK_DNS(name, value, text) check_name("dns", dns_error_name(name), #name, value);
    DNS_ERROR_MAP(CHECK_DNS)
#define CHECK_RING(name, value, text) check_name("ringbuffer", ringbuffer_error_name(name), #name, value);
    RINGBUFFER_ERROR_MAP(CHECK_RING)
#define CHECK_MOTOR(name, text) \
    check_name("gimbal", motor_error_name(name), #name, name); \
    check_name("gimbal", motor_error_name(-name), #name, -name);
    MOTOR_ERROR_MAP(CHECK_MOTOR)

    /* The values the callers compare against are fixed. */
    check_name("busline", dms_status_name(-9), "DMS_ERR_CRC", -9);
    check_name("dns", dns_error_name(1006), "DNS_ERR_TIMEOUT", 1006);
    check_name("ringbuffer", ringbuffer_error_name(-10089), "RINGBUFFER_ERR_NO_SPACE", -10089);
    check_name("ringbuffer", ringbuffer_error_name(-1), "RINGBUFFER_ERR_FAILED", -1);
    check_name("gimbal", motor_error_name(-22), "EINVAL", -22);

    check_unnamed("busline", dms_status_name(-5), -5);
    check_unnamed("busline", dms_status_name(1), 1);
    check_unnamed("dns", dns_error_name(999), 999);
    check_unnamed("dns", dns_error_name(1010), 1010);
    check_unnamed("ringbuffer", ringbuffer_error_name(-10091), -10091);
    check_unnamed("gimbal", motor_error_name(0), 0);
    check_unnamed("gimbal", motor_error_name(-ENOENT), -ENOENT);

    CHECK_UNIQUE("busline", dms_values);
    CHECK_UNIQUE("dns", dns_values);
    CHECK_UNIQUE("ringbuffer", ring_values);

    if (INET_TIMER_PERIODIC != -1 || INET_TIMER_ONCE != 1) {
        printf("inet: the timer repeat values moved\n");
        failures++;
    }
    printf("%d failed\n", failures);
    return failures != 0;
}
