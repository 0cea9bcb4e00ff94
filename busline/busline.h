/* busline: inter-process messages over netlink datagrams. */
#ifndef BUSLINE_H
#define BUSLINE_H

#include <stdint.h>

#include "corekit/list/list.h"

#ifdef __cplusplus
extern "C" {
#endif

#pragma GCC visibility push(default)

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif /* BUSLINE_H */
