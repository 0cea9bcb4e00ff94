/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
/* corekit's version, which busline shares: the build reads it from here, so
 * the libraries' sonames (libcorekit.so.<major>, libbusline.so.<major>), the
 * package versions and the tools' --version all follow these lines. A
 * caller checks at compile time what it builds against, e.g.
 *   #if COREKIT_VERSION_MAJOR == 0 && COREKIT_VERSION_MINOR >= 1 */
#ifndef COREKIT_VERSION_H
#define COREKIT_VERSION_H

#define COREKIT_VERSION_MAJOR 0
#define COREKIT_VERSION_MINOR 1
#define COREKIT_VERSION_PATCH 0

#define COREKIT_VERSION_TEXT_(n) #n
#define COREKIT_VERSION_TEXT(n) COREKIT_VERSION_TEXT_(n)
/* "MAJOR.MINOR.PATCH" */
#define COREKIT_VERSION_STRING \
    COREKIT_VERSION_TEXT(COREKIT_VERSION_MAJOR) \
    "." COREKIT_VERSION_TEXT(COREKIT_VERSION_MINOR) "." COREKIT_VERSION_TEXT(COREKIT_VERSION_PATCH)

#endif
