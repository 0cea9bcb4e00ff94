// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// msg_push_log: a log record for the collector, routed over the bus.
//
// A record the collector cannot take at once (its queue is full, or it went
// away) is lost: the service never waits for it. That is counted, and the
// count goes to the collector in a record of its own before the next record
// that can be sent, so a gap in the log is always marked with its size.
// While the endpoint knows no collector the record is not sent and -1 says
// so; the endpoint then asks the collector's id directly, so a service that
// started with the collector, whose announcements were lost in the crowd,
// learns of it at its next receive.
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

// Records lost since the collector last took one, under its lock (ARMv5
// has no atomic exchange or add; its helper library would bring every
// atomic operation along).
pthread_mutex_t g_lost_lock = PTHREAD_MUTEX_INITIALIZER;
uint32_t g_records_lost = 0;

uint32_t take_lost_records()
{
    busline::TableLock lock(&g_lost_lock);
    const uint32_t lost = g_records_lost;
    g_records_lost = 0;
    return lost;
}

void count_lost_records(uint32_t count)
{
    busline::TableLock lock(&g_lost_lock);
    g_records_lost += count;
}

void fill_record(msg_log_rec *rec, uint32_t level, const char *func, uint32_t line)
{
    memset(rec, 0, sizeof *rec);
    rec->level = level;
    rec->line = line;
    strncpy(rec->func, func, kFuncMax);
    rec->time = static_cast<int32_t>(time(nullptr));
}

// When the endpoint next asks the collector's id whether it listens.
uint32_t g_next_ask_ms = 0;

// DMS_OK when queued at the collector, kLogNoListener when no collector is
// known (nobody to lose it for), or the failure.
int send_record(const msg_log_rec &rec)
{
    return busline::log_send(g_msg_box_handler, dms_get_log_sockfd(g_msg_box_handler), MSG_MID_LOG, &rec, sizeof rec,
                             MSG_LOG_ID, &g_next_ask_ms);
}

// Tells the collector how many records it missed; false when that record
// is lost too (the count is kept for the next try).
bool tell_lost_records(uint32_t level)
{
    const uint32_t lost = take_lost_records();
    if (lost == 0)
        return true;
    msg_log_rec note;
    fill_record(&note, level, "msg_push_log", __LINE__);
    (void)snprintf(note.text, kTextFormatLimit, "%u log records lost", static_cast<unsigned>(lost));
    const int rc = send_record(note);
    if (rc == DMS_OK)
        return true;
    count_lost_records(lost);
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
    const int rc = tell_lost_records(level) ? send_record(rec) : DMS_ERR_FAILED;
    if (rc == busline::kLogNoListener)
        return DMS_ERR_FAILED; // not sent, and no collector to tell of it
    if (rc != DMS_OK) {
        count_lost_records(1);
        return DMS_ERR_FAILED;
    }
    return DMS_OK;
}
