// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// Ring-buffer figures: the cost of a reservation and commit, and of a get
// and put, at 16, 1024 and 65535 slots with 0, 1 and 8 held units; next to
// them one pass over the slot array with the blocking test (what a
// reservation costs at least when it scans every slot). Then, per 64 KiB
// unit against a plain memcpy of it (the floor of a queue that copies each
// unit): the ring's own operations for one writer and eight readers, and
// one writer streaming to eight reader threads that sleep until the ring's
// push callback wakes them, in processor time of all threads.
//   bench_ringbuffer [operations per case]
#include <sched.h>
#include <semaphore.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "bench/bench_cpu.h"
#include "bench/bench_syscalls.h"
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

// What the ring itself costs per unit, with no thread in the way: one
// reservation and commit, and a get and put by each of the readers, all on
// this thread, in processor time. No other thread takes the ring's lock,
// so its operations make no system call (the marked stretch counts them).
// With beside_a_thread another thread sleeps meanwhile: the C library then
// takes its mutexes by atomic operations (locked instructions on x86, the
// kernel's compare-and-swap helper on ARMv5), as in a process whose readers
// are threads; alone in its process, glibc sets and clears them plainly.
double ring_operations_ns(int units, bool beside_a_thread)
{
    sem_t stop;
    sem_init(&stop, 0, 0);
    std::thread sleeper;
    if (beside_a_thread)
        sleeper = std::thread([&stop] { sem_wait(&stop); });
    ringbuffer_t *rb = ringbuffer_create(kKey, kArea, 1024);
    std::vector<ringbuffer_reader_t> readers(kStreamReaders);
    for (ringbuffer_reader_t &reader : readers) {
        if (ringbuffer_attach(kKey, &reader) != 0)
            exit(2);
    }
    commit(rb, kStreamUnit);
    for (ringbuffer_reader_t &reader : readers) {
        ringbuffer_unit_t unit{};
        ringbuffer_get_latest_unit(&reader, &unit);
        ringbuffer_put_unit(&reader, &unit);
    }
    // The sleeper's own calls are not the ring's: counted alone only.
    const char *stretch_name = beside_a_thread ? "ring operations per unit, another thread alive"
                                               : "ring operations per unit, 1 writer and 8 readers";
    bench::SyscallStretch stretch(stretch_name, beside_a_thread ? 0 : 0.01, bench::SyscallScope::ThisProcess);
    const double start = bench::thread_cpu_s();
    for (int n = 0; n < units; n++) {
        ringbuffer_buffer_t buf{};
        if (ringbuffer_get_empty_buffer(rb, kStreamUnit, &buf) != 0)
            exit(2);
        ringbuffer_push_unit(rb, &buf);
        for (ringbuffer_reader_t &reader : readers) {
            ringbuffer_unit_t unit{};
            if (ringbuffer_get_next_unit(&reader, &unit) != 0)
                exit(2);
            ringbuffer_put_unit(&reader, &unit);
        }
    }
    const double ns = (bench::thread_cpu_s() - start) * 1e9 / units;
    stretch.done(units);
    ringbuffer_destroy(rb);
    for (ringbuffer_reader_t &reader : readers)
        ringbuffer_detach(&reader);
    if (beside_a_thread) {
        sem_post(&stop);
        sleeper.join();
    }
    sem_destroy(&stop);
    return ns;
}

// A thread waiting for something another thread does: it says it waits,
// looks once more, and sleeps on a semaphore that the other thread posts
// only when the flag says someone sleeps. A wake-up is one post.
struct Waiter {
    std::atomic<int> waiting{0};
    sem_t sem;
    std::atomic<long> wakeups{0};

    Waiter() { sem_init(&sem, 0, 0); }
    ~Waiter() { sem_destroy(&sem); }
    void wake()
    {
        if (waiting.exchange(0) != 0) {
            wakeups.fetch_add(1, std::memory_order_relaxed);
            sem_post(&sem);
        }
    }
};

struct StreamResult {
    double unit_ns = 0;     // wall time per unit written and taken by every reader
    double unit_cpu_ns = 0; // processor time of the writer and every reader, per unit
    double delivered = 0;   // share of units each reader received, on average
    double wakeups = 0;     // wake-ups per unit, readers' and the writer's
};

struct Stream {
    Stream() : readers(kStreamReaders), reached(kStreamReaders) {}
    std::vector<Waiter> readers;
    Waiter writer;
    std::vector<std::atomic<uint32_t>> reached;
    std::atomic<bool> done{false};
};

// The ring's push callback, on the writer's thread inside the ring's lock:
// wakes the readers that sleep.
void wake_readers(void *arg)
{
    for (Waiter &reader : static_cast<Stream *>(arg)->readers)
        reader.wake();
}

// One writer streaming units to eight reader threads, each reader woken by
// the push callback when it has caught up, the writer by the slowest reader
// when it is kStreamWindow units ahead.
StreamResult stream(int units)
{
    ringbuffer_t *rb = ringbuffer_create(kKey, kArea, 1024);
    Stream st;
    ringbuffer_register_push_cb(rb, wake_readers, &st);
    std::atomic<int> ready{0};
    std::vector<long> received(kStreamReaders, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < kStreamReaders; i++) {
        threads.emplace_back([&, i] {
            ringbuffer_reader_t reader{};
            if (ringbuffer_attach(kKey, &reader) != 0)
                return;
            ready.fetch_add(1);
            Waiter &me = st.readers[static_cast<size_t>(i)];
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
                    st.reached[static_cast<size_t>(i)].store(seq);
                    st.writer.wake();
                    continue;
                }
                if (rc == RINGBUFFER_ERR_UNIT_LOST) {
                    synced = false;
                    continue;
                }
                if (st.done.load())
                    break;
                me.waiting.store(1);
                // A push between the get above and the flag found no sleeper.
                const int again = synced ? ringbuffer_get_current_unit(&reader, &unit) : -1;
                if (again == 0)
                    ringbuffer_put_unit(&reader, &unit);
                if (!st.done.load())
                    sem_wait(&me.sem);
            }
            received[static_cast<size_t>(i)] = count;
            ringbuffer_detach(&reader);
        });
    }
    while (ready.load() < kStreamReaders)
        sched_yield();
    bench::SyscallStretch stretch("streaming per unit, readers woken by the push callback", 0,
                                  bench::SyscallScope::ThisProcess);
    const double start = now_ns();
    const double cpu_start = bench::process_cpu_s();
    for (int n = 1; n <= units; n++) {
        const uint32_t seq = static_cast<uint32_t>(n);
        for (int i = 0; i < kStreamReaders; i++) {
            while (st.reached[static_cast<size_t>(i)].load() + kStreamWindow < seq) {
                st.writer.waiting.store(1);
                if (st.reached[static_cast<size_t>(i)].load() + kStreamWindow < seq)
                    sem_wait(&st.writer.sem);
                else
                    st.writer.waiting.store(0);
            }
        }
        ringbuffer_buffer_t buf{};
        if (ringbuffer_get_empty_buffer(rb, kStreamUnit, &buf) != 0) {
            fprintf(stderr, "reservation refused\n");
            exit(2);
        }
        memcpy(buf.data, &seq, sizeof seq);
        ringbuffer_push_unit(rb, &buf);
    }
    // Every reader takes the last unit before the end counts.
    for (int i = 0; i < kStreamReaders; i++) {
        while (st.reached[static_cast<size_t>(i)].load() < static_cast<uint32_t>(units)) {
            st.writer.waiting.store(1);
            if (st.reached[static_cast<size_t>(i)].load() < static_cast<uint32_t>(units))
                sem_wait(&st.writer.sem);
            else
                st.writer.waiting.store(0);
        }
    }
    StreamResult result;
    result.unit_ns = (now_ns() - start) / units;
    result.unit_cpu_ns = (bench::process_cpu_s() - cpu_start) * 1e9 / units;
    stretch.done(units);
    long wakeups = st.writer.wakeups.load();
    for (Waiter &reader : st.readers)
        wakeups += reader.wakeups.load();
    result.wakeups = static_cast<double>(wakeups) / units;
    st.done.store(true);
    for (Waiter &reader : st.readers) {
        reader.waiting.store(1);
        reader.wake();
    }
    for (std::thread &t : threads)
        t.join();
    ringbuffer_unregister_push_cb(rb, wake_readers);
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
    // Shorter under the tracer: system calls per unit do not depend on it.
    const int ops = argc > 1 ? atoi(argv[1]) : (bench::syscall_run() ? 4000 : 200000);
    const int32_t counts[] = {16, 1024, 65535};
    const int holds[] = {0, 1, 8};

    printf("ring of %d bytes, %u-byte units; ns per operation, median of %d rounds\n", kArea, kSmallUnit, kRounds);
    printf("  %-6s %-5s %14s %10s %16s\n", "slots", "held", "reserve+commit", "get+put", "one slot scan");
    double reserve_at[3][3] = {};
    for (int c = 0; c < 3; c++) {
        for (int h = 0; h < 3; h++) {
            reserve_at[c][h] = reserve_commit_ns(counts[c], holds[h], ops);
            const double get = get_put_ns(counts[c], holds[h], ops);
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
    const double copy = memcpy_ns(std::max(1000, ops / 10));
    const double ring_ops = ring_operations_ns(units, false);
    const double ring_ops_threaded = ring_operations_ns(units, true);
    const StreamResult s = stream(units);
    printf("streaming %u-byte units from 1 writer to %d readers (%d units), readers woken by the ring's push "
           "callback\n",
           kStreamUnit, kStreamReaders, units);
    printf("  memcpy of one unit            %10.1f ns  (processor time)\n", copy);
    printf("  ring operations per unit      %10.1f ns  (1 reserve+commit and %d get+put, one thread, processor time)\n",
           ring_ops, kStreamReaders);
    printf("  the same, another thread alive%10.1f ns  (%.3f of the memcpy: mutexes by atomic operations)\n",
           ring_ops_threaded, ring_ops_threaded / copy);
    printf("  streaming, per unit, wall     %10.1f ns  (%.2f GB/s written, each reader got %.0f%% of the units)\n",
           s.unit_ns, kStreamUnit / s.unit_ns, s.delivered * 100);
    printf("  streaming, per unit, processor%10.1f ns  (writer and all %d readers, wake-ups included)\n", s.unit_cpu_ns,
           kStreamReaders);
    printf("  wake-ups per unit             %10.2f     (readers by the push callback, the writer by the slowest "
           "reader)\n",
           s.wakeups);
    printf("  wake-ups' share per unit      %10.1f ns  (streaming processor time less the ring operations with a "
           "thread alive)\n",
           s.unit_cpu_ns - ring_ops_threaded);
    const double ops_ratio = ring_ops / copy;
    printf("ring operations per unit / one memcpy of the unit %.3f (goal <= 0.1 with %d readers: %s)\n", ops_ratio,
           kStreamReaders, bench::verdict(ops_ratio <= 0.1));
    printf("streaming processor time per unit / %d memcpys %.3f\n", kStreamReaders,
           s.unit_cpu_ns / (copy * kStreamReaders));
    return 0;
}
