// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// msg_push_log: a log record for the collector, routed over the bus.
//
// A record the collector cannot take in time (its queue stayed full for the
// send timeout, or it went away) is lost. That is counted, and the count
// goes to the collector in a record of its own before the next record that
// can be sent, so a gap in the log is always marked with its size.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "busline/busline.h"
#include "busline/endpoint/endpoint_internal.h"

namespace {

// The last byte of each text field always stays zero.
constexpr size_t kFuncMax = sizeof(msg_log_rec::func) - 1;
constexpr size_t kTextFormatLimit = sizeof(msg_log_rec::text) - 1;

// Records lost since the collector last took one. Atomic builtins rather
// than <atomic>, which pulls the C++ library's locale headers into the build.
uint32_t g_records_lost = 0;

void fill_record(msg_log_rec *rec, uint32_t level, const char *func, uint32_t line)
{
    memset(rec, 0, sizeof *rec);
    rec->level = level;
    rec->line = line;
    strncpy(rec->func, func, kFuncMax);
    rec->time = static_cast<int32_t>(time(nullptr));
}

// 0 when sent, or when no neighbor listens for log records (nobody to lose
// them for).
int send_record(const msg_log_rec &rec)
{
    return dms_log_sendto(g_msg_box_handler, dms_get_log_sockfd(g_msg_box_handler), MSG_MID_LOG, &rec, sizeof rec,
                          MSG_LOG_ID);
}

// Tells the collector how many records it missed; false when that record
// is lost too (the count is kept for the next try).
bool tell_lost_records(uint32_t level)
{
    const uint32_t lost = __atomic_exchange_n(&g_records_lost, 0, __ATOMIC_SEQ_CST);
    if (lost == 0)
        return true;
    msg_log_rec note;
    fill_record(&note, level, "msg_push_log", __LINE__);
    (void)snprintf(note.text, kTextFormatLimit, "%u log records lost", static_cast<unsigned>(lost));
    if (send_record(note) == DMS_OK)
        return true;
    __atomic_add_fetch(&g_records_lost, lost, __ATOMIC_SEQ_CST);
    return false;
}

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
    fill_record(&rec, level, func, line);
    va_list args;
    va_start(args, fmt);
    (void)vsnprintf(rec.text, kTextFormatLimit, fmt, args); // a longer text is cut
    va_end(args);

    // A record behind a gap that could not be marked is held back too, so
    // the log never shows a gap without its size.
    if (!tell_lost_records(level) || send_record(rec) != DMS_OK) {
        __atomic_add_fetch(&g_records_lost, 1, __ATOMIC_SEQ_CST);
        return DMS_ERR_FAILED;
    }
    return DMS_OK;
}
