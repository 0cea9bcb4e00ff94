// msg_push_log: a log record for the collector, routed over the bus.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "busline/busline.h"
#include "busline/endpoint/endpoint_internal.h"

static_assert(sizeof(msg_log_rec) == 204, "log record is a wire format");

namespace {

// The last byte of each text field always stays zero.
constexpr size_t kFuncMax = sizeof(msg_log_rec::func) - 1;
constexpr size_t kTextFormatLimit = sizeof(msg_log_rec::text) - 1;

} // namespace

extern "C" int msg_push_log(uint32_t level, const char *func, uint32_t line, const char *fmt, ...)
{
    if (!g_msg_box_handler) {
        DMS_PRINT("msgbox: do not init ready.\n");
        return DMS_ERR_FAILED;
    }
    if (!fmt || !func)
        return DMS_ERR_FAILED;

    msg_log_rec rec;
    memset(&rec, 0, sizeof rec);
    rec.level = level;
    rec.line = line;
    strncpy(rec.func, func, kFuncMax);
    rec.time = static_cast<int32_t>(time(nullptr));
    va_list args;
    va_start(args, fmt);
    (void)vsnprintf(rec.text, kTextFormatLimit, fmt, args);  // a longer text is cut
    va_end(args);

    dms_log_sendto(g_msg_box_handler, dms_get_log_sockfd(g_msg_box_handler), MSG_MID_LOG, &rec, sizeof rec,
                   MSG_LOG_ID);
    return 0;
}
