/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
/* Prints the version macros of the public headers, for check-version.sh. */
#include <stdio.h>

#include "busline/busline.h"
#include "corekit/version/version.h"

int main(void)
{
    printf("%d %d %d %s %d %d %d %s\n", COREKIT_VERSION_MAJOR, COREKIT_VERSION_MINOR, COREKIT_VERSION_PATCH,
           COREKIT_VERSION_STRING, BUSLINE_VERSION_MAJOR, BUSLINE_VERSION_MINOR, BUSLINE_VERSION_PATCH,
           BUSLINE_VERSION_STRING);
    return 0;
}
