/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
/* Builds against the installed headers only, as a camera service would. */
#include <stdio.h>

#include <busline/busline.h>
#include <corekit/clock/clock.h>
#include <corekit/list/list.h>

int main(void)
{
    struct list_head head;
    unsigned long long t0 = ostk_get_us();

    INIT_LIST_HEAD(&head);
    if (!list_empty(&head) || ostk_get_us() < t0) {
        printf("installed libraries misbehave\n");
        return 1;
    }
    printf("consumer built against the installed tree, message limit %u\n", DMS_MSG_MAX_SIZE);
    return 0;
}
