// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// Plain accessors of an endpoint.
#include "busline/endpoint/endpoint_internal.h"

extern "C" int32_t dms_get_uid(dms_handler *handler)
{
    if (!handler) {
        DMS_PRINT("params sanity check failed.\n");
        return DMS_ERR_PARAM;
    }
    return static_cast<int32_t>(handler->id);
}

// The endpoint keeps ownership of the descriptor and releases it in dms_destroy_handler, so
// callers must not close it. The same holds for the log socket below.
extern "C" int dms_get_sockfd(dms_handler *handler)
{
    if (!handler) {
        DMS_PRINT("params sanity check failed.\n");
        return DMS_ERR_PARAM;
    }
    return handler->fd;
}

extern "C" int dms_get_log_sockfd(dms_handler *handler)
{
    if (!handler) {
        DMS_PRINT("params sanity check failed.\n");
        return DMS_ERR_PARAM;
    }
    return handler->log_fd;
}
