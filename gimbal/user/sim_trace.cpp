// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// The motion of each axis of the simulated module, tick by tick, on the
// monotonic clock from the load on. The axis timers are started through a
// copy of the services table whose start puts a recording tick in front of
// the core's.
#include <atomic>
#include <chrono>
#include <mutex>

#include "gimbal/user/sim_device_internal.h"

namespace gimbal_sim_device {
namespace {

using Clock = std::chrono::steady_clock;

// A service may run for days: past these an axis records no more.
constexpr size_t kMaxSamples = 200000;
constexpr size_t kMaxEvents = 2000;

struct Axis {
    std::atomic<gimbal_timer_fn> callback{nullptr}; // the core's tick
    std::atomic<void *> arg{nullptr};               // its motor_hw
    std::mutex lock;                                // guards the rest
    gimbal_plot::Trace trace;
    uint64_t ticks = 0;
};

Axis g_axes[MOTOR_AXIS_COUNT];
Clock::time_point g_start; // set before any timer thread exists
const gimbal_services *g_inner = nullptr;
gimbal_services g_traced;

// The caller holds a.lock.
void add_row(Axis &a, int position, int rate, int rotating)
{
    if (a.trace.samples.size() < kMaxSamples)
        a.trace.samples.push_back({trace_now_us(), a.ticks, position, rate, "", rotating});
}

// The caller holds a.lock.
void catch_up(Axis &a, int position)
{
    if (a.trace.samples.empty()) {
        add_row(a, position, 0, 0);
        return;
    }
    const gimbal_plot::Sample &last = a.trace.samples.back();
    if (last.position != position)
        add_row(a, position, last.step_rate, last.rotating);
}

int32_t traced_tick(void *record)
{
    Axis &a = *static_cast<Axis *>(record);
    void *arg = a.arg.load();
    motor_dev *dev = static_cast<motor_hw *>(arg)->dev;
    {
        std::lock_guard<std::mutex> guard(a.lock);
        catch_up(a, GIMBAL_LOAD(dev->steps));
    }
    int32_t running = a.callback.load()(arg);
    std::lock_guard<std::mutex> guard(a.lock);
    a.ticks++;
    add_row(a, GIMBAL_LOAD(dev->steps), running ? GIMBAL_LOAD(dev->curr_freq) : 0, GIMBAL_LOAD(dev->is_rotating));
    return running;
}

int traced_start(unsigned long handle, gimbal_timer_fn callback, void *arg, int32_t hz)
{
    for (int id = 0; id < MOTOR_AXIS_COUNT; id++) {
        if (arg != &g_motor_hw[id])
            continue;
        g_axes[id].callback.store(callback);
        g_axes[id].arg.store(arg);
        return g_inner->hrtimer_start(handle, traced_tick, &g_axes[id], hz);
    }
    return g_inner->hrtimer_start(handle, callback, arg, hz);
}

} // namespace

void trace_install()
{
    g_start = Clock::now();
    for (Axis &a : g_axes) {
        std::lock_guard<std::mutex> guard(a.lock);
        a.trace = gimbal_plot::Trace{};
        a.ticks = 0;
    }
    if (gimbal_svc != &g_traced) {
        g_inner = gimbal_svc;
        g_traced = *g_inner;
        g_traced.hrtimer_start = traced_start;
    }
    gimbal_services_install(&g_traced);
}

uint64_t trace_now_us()
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - g_start).count());
}

void trace_sync(int axis)
{
    motor_dev *dev = g_motor_devs[axis];
    Axis &a = g_axes[axis];
    std::lock_guard<std::mutex> guard(a.lock);
    if (a.trace.name.empty()) {
        a.trace.name = dev->config->name;
        gimbal_plot::set_angle_scale(a.trace, *dev->config);
    }
    catch_up(a, GIMBAL_LOAD(dev->steps));
}

void trace_event(int axis, uint64_t time_us, const std::string &text, bool calibration)
{
    Axis &a = g_axes[axis];
    std::lock_guard<std::mutex> guard(a.lock);
    if (a.trace.events.size() < kMaxEvents)
        a.trace.events.push_back({time_us, text, calibration});
}

std::vector<gimbal_plot::Trace> trace_snapshot()
{
    std::vector<gimbal_plot::Trace> out;
    for (Axis &a : g_axes) {
        std::lock_guard<std::mutex> guard(a.lock);
        if (!a.trace.samples.empty())
            out.push_back(a.trace);
    }
    return out;
}

} // namespace gimbal_sim_device
