// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// Ring-buffer figures: the cost of a reservation and commit, and of a get
// and put, at 16, 1024 and 65535 slots with 0, 1 and 8 held units; next to
// them one pass over the slot array with the blocking test (what a
// reservation costs at least when it scans every slot). Then one writer
// streaming 64 KiB units to eight reader threads, against a plain memcpy of
// the same 64 KiB (the floor of a queue that copies each unit, once per
// reader), in processor time: the writer's and every reader's per unit.
//   bench_ringbuffer [operations per case]
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "bench/bench_cpu.h"
#include "corekit/ringbuffer/ringbuffer.h"

namespace {

constexpr int32_t kKey = 0xBE7C;
constexpr int32_t kArea = 4 * 1024 * 1024;
constexpr uint32_t kSmallUnit = 256;
constexpr uint32_t kStreamUnit = 64 * 1024;
constexpr int kStreamReaders = 8;
// The writer stays at most this many units ahead of the slowest reader, so
// that every reader gets every unit (the area holds 64).
constexpr uint32_t kStreamWindow = 32;
constexpr int kRounds = 5;

double now_ns()
{
    struct timespec ts = {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void commit(ringbuffer_t *rb, uint32_t size)
{
    ringbuffer_buffer_t buf{};
    if (ringbuffer_get_empty_buffer(rb, size, &buf) != 0) {
        fprintf(stderr, "reservation refused\n");
        exit(2);
    }
    buf.data[0] = 1;
    ringbuffer_push_unit(rb, &buf);
}

// A buffer of count slots with held units spread over its area, the way
// slow consumers leave them.
struct Setup {
    ringbuffer_t *rb = nullptr;
    ringbuffer_reader_t holder{};
    ringbuffer_reader_t reader{};
    std::vector<ringbuffer_unit_t> held;

    Setup(int32_t count, int holds)
    {
        rb = ringbuffer_create(kKey, kArea, count);
        if (rb == nullptr || ringbuffer_attach(kKey, &holder) != 0 || ringbuffer_attach(kKey, &reader) != 0)
            exit(2);
        // Unit k * stride + k: spread over the area and, with few slots,
        // in distinct slots.
        const uint32_t units_in_area = kArea / kSmallUnit;
        const uint32_t stride = units_in_area / static_cast<uint32_t>(std::max(holds, 1));
        for (uint32_t i = 0; i < units_in_area; i++) {
            commit(rb, kSmallUnit);
            const uint32_t k = i / stride;
            if (k < static_cast<uint32_t>(holds) && i == k * stride + k) {
                ringbuffer_unit_t unit{};
                ringbuffer_get_latest_unit(&holder, &unit);
                held.push_back(unit);
            }
        }
    }
    ~Setup()
    {
        for (ringbuffer_unit_t &unit : held)
            ringbuffer_put_unit(&holder, &unit);
        ringbuffer_destroy(rb);
        ringbuffer_detach(&holder);
        ringbuffer_detach(&reader);
    }
};

double reserve_commit_ns(int32_t count, int holds, int ops)
{
    std::vector<double> rounds;
    for (int r = 0; r < kRounds; r++) {
        Setup s(count, holds);
        const double start = now_ns();
        for (int i = 0; i < ops; i++)
            commit(s.rb, kSmallUnit);
        rounds.push_back((now_ns() - start) / ops);
    }
    return median(rounds);
}

double get_put_ns(int32_t count, int holds, int ops)
{
    std::vector<double> rounds;
    for (int r = 0; r < kRounds; r++) {
        Setup s(count, holds);
        const double start = now_ns();
        for (int i = 0; i < ops; i++) {
            ringbuffer_unit_t unit{};
            ringbuffer_get_latest_unit(&s.reader, &unit);
            ringbuffer_put_unit(&s.reader, &unit);
        }
        rounds.push_back((now_ns() - start) / ops);
    }
    return median(rounds);
}

// One pass over the slots with the test a plain reservation applies to
// each of them, on a buffer in the same state.
double slot_scan_ns(int32_t count, int holds, int ops)
{
    Setup s(count, holds);
    volatile uint32_t sink = 0;
    const int passes = std::max(1, ops / count);
    const double start = now_ns();
    for (int p = 0; p < passes; p++) {
        const uint32_t pos = static_cast<uint32_t>(p) * kSmallUnit % kArea;
        uint32_t blocking = 0;
        for (int32_t i = 0; i < count; i++) {
            const ringbuffer_slot_t &slot = s.rb->slots[i];
            blocking += slot.valid && slot.holds && slot.len && slot.offset < pos + kSmallUnit &&
                        pos < slot.offset + slot.len;
        }
        sink = sink + blocking;
    }
    return (now_ns() - start) / passes;
}

struct StreamResult {
    double unit_ns = 0;     // wall time per unit written and taken by every reader
    double unit_cpu_ns = 0; // processor time of the writer and every reader, per unit
    double delivered = 0;   // share of units each reader received, on average
};

// A thread with nothing to do sleeps 0.2 ms instead of yielding: on one
// core a yield loop is a scheduler benchmark, and its processor time would
// hide what the ring costs. After a sleep a reader takes every unit there.
void pause_briefly()
{
    const timespec wait = {0, 200000};
    nanosleep(&wait, nullptr);
}

StreamResult stream(int units)
{
    ringbuffer_t *rb = ringbuffer_create(kKey, kArea, 1024);
    std::atomic<int> ready{0};
    std::atomic<bool> done{false};
    std::vector<long> received(kStreamReaders, 0);
    std::vector<std::atomic<uint32_t>> reached(kStreamReaders);
    std::vector<std::thread> readers;
    for (int i = 0; i < kStreamReaders; i++) {
        readers.emplace_back([&, i] {
            ringbuffer_reader_t reader{};
            if (ringbuffer_attach(kKey, &reader) != 0)
                return;
            ready.fetch_add(1);
            bool synced = false;
            long count = 0;
            for (;;) {
                ringbuffer_unit_t unit{};
                const int rc = synced ? ringbuffer_get_next_unit(&reader, &unit)
                                      : ringbuffer_get_latest_unit(&reader, &unit);
                if (rc == 0) {
                    synced = true;
                    uint32_t seq;
                    memcpy(&seq, unit.data, sizeof seq); // the consumer looks at the unit
                    count += seq == reader.seq;
                    ringbuffer_put_unit(&reader, &unit);
                    reached[i].store(seq);
                    continue;
                }
                if (rc == RINGBUFFER_ERR_UNIT_LOST)
                    synced = false;
                if (done.load())
                    break;
                pause_briefly();
            }
            received[i] = count;
            ringbuffer_detach(&reader);
        });
    }
    while (ready.load() < kStreamReaders)
        sched_yield();
    const double start = now_ns();
    const double cpu_start = bench::process_cpu_s();
    for (int n = 1; n <= units; n++) {
        const uint32_t seq = static_cast<uint32_t>(n);
        for (int i = 0; i < kStreamReaders; i++) {
            while (reached[i].load() + kStreamWindow < seq)
                pause_briefly();
        }
        ringbuffer_buffer_t buf{};
        while (ringbuffer_get_empty_buffer(rb, kStreamUnit, &buf) != 0)
            pause_briefly();
        memcpy(buf.data, &seq, sizeof seq);
        ringbuffer_push_unit(rb, &buf);
        // A reader starts at the latest unit: every reader takes the first
        // before the second goes, so each can get them all.
        for (int i = 0; seq == 1 && i < kStreamReaders; i++) {
            while (reached[i].load() < 1)
                pause_briefly();
        }
    }
    StreamResult result;
    result.unit_ns = (now_ns() - start) / units;
    done.store(true);
    for (std::thread &t : readers)
        t.join();
    // The readers' last takes are in: their processor time counts whole.
    result.unit_cpu_ns = (bench::process_cpu_s() - cpu_start) * 1e9 / units;
    ringbuffer_destroy(rb);
    long total = 0;
    for (long r : received)
        total += r;
    result.delivered = static_cast<double>(total) / kStreamReaders / units;
    return result;
}

// memcpy of one 64 KiB unit (processor time), walking through source and destination areas
// as large as the ring's, as a copying queue would.
double memcpy_ns(int copies)
{
    std::vector<uint8_t> from(kArea, 0x5A);
    std::vector<uint8_t> to(kArea, 0);
    const uint32_t slots = kArea / kStreamUnit;
    const double start = bench::thread_cpu_s();
    for (int i = 0; i < copies; i++) {
        const size_t at = static_cast<size_t>(i % slots) * kStreamUnit;
        memcpy(to.data() + at, from.data() + (static_cast<size_t>(i * 7 % slots) * kStreamUnit), kStreamUnit);
    }
    const double ns = (bench::thread_cpu_s() - start) * 1e9 / copies;
    volatile uint8_t sink = to[static_cast<size_t>(copies % slots) * kStreamUnit];
    (void)sink;
    return ns;
}

} // namespace

int main(int argc, char **argv)
{
    const int ops = argc > 1 ? atoi(argv[1]) : 200000;
    const int32_t counts[] = {16, 1024, 65535};
    const int holds[] = {0, 1, 8};

    printf("ring of %d bytes, %u-byte units; ns per operation, median of %d rounds\n", kArea, kSmallUnit, kRounds);
    printf("  %-6s %-5s %14s %10s %16s\n", "slots", "held", "reserve+commit", "get+put", "one slot scan");
    double reserve_at[3][3] = {};
    double get_at_1024_1 = 0;
    for (int c = 0; c < 3; c++) {
        for (int h = 0; h < 3; h++) {
            reserve_at[c][h] = reserve_commit_ns(counts[c], holds[h], ops);
            const double get = get_put_ns(counts[c], holds[h], ops);
            if (counts[c] == 1024 && holds[h] == 1)
                get_at_1024_1 = get;
            const double scan = slot_scan_ns(counts[c], holds[h], ops);
            printf("  %-6d %-5d %14.1f %10.1f %16.1f\n", counts[c], holds[h], reserve_at[c][h], get, scan);
        }
    }
    printf("reserve+commit, 65535 slots / 16 slots:");
    bool flat = true;
    for (int h = 0; h < 3; h++) {
        const double ratio = reserve_at[2][h] / reserve_at[0][h];
        flat = flat && ratio <= 2;
        printf("  %d held %.2f", holds[h], ratio);
    }
    printf(" (goal <= 2: %s)\n\n", bench::verdict(flat));

    const int units = std::max(1000, ops / 4);
    const StreamResult s = stream(units);
    const double copy = memcpy_ns(std::max(1000, ops / 10));
    printf("streaming %u-byte units from 1 writer to %d readers (%d units)\n", kStreamUnit, kStreamReaders, units);
    printf("  ring, per unit, wall          %10.1f ns  (%.2f GB/s written, each reader got %.0f%% of the units)\n",
           s.unit_ns, kStreamUnit / s.unit_ns, s.delivered * 100);
    printf("  ring, per unit, processor     %10.1f ns  (writer and all %d readers, their waits included)\n",
           s.unit_cpu_ns, kStreamReaders);
    printf("  memcpy of one unit            %10.1f ns  (processor time)\n", copy);
    printf("  memcpy of one unit per reader %10.1f ns\n", copy * kStreamReaders);
    // What the ring itself does per unit: one reservation and commit, and a
    // get and put per reader (uncontended figures from the table above).
    const double ring_ops = reserve_at[1][1] + kStreamReaders * get_at_1024_1;
    printf("  ring operations per unit      %10.1f ns  (1 reserve+commit + %d get+put, 1024 slots)\n", ring_ops,
           kStreamReaders);
    const double cpu_ratio = s.unit_cpu_ns / copy;
    // A ring that drops units is cheap for nothing: the goal counts only
    // when every reader got every unit.
    const bool all_delivered = s.delivered == 1.0;
    printf("ring processor time per unit / one memcpy (goal < 1, every unit delivered: %s): %.3f; wall time %.3f, "
           "ring operations %.3f%s\n",
           bench::verdict(cpu_ratio < 1 && all_delivered), cpu_ratio, s.unit_ns / copy, ring_ops / copy,
           all_delivered ? "" : "; units were lost");
    printf("ring per unit / %d memcpys: %.4f\n", kStreamReaders, s.unit_cpu_ns / (copy * kStreamReaders));
    return 0;
}
