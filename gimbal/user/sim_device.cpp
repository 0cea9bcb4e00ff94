// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// The motor module loaded in this process, behind a C interface that takes
// the ioctl records of its devices.
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "gimbal/user/sim_device.h"
#include "gimbal/user/sim_device_internal.h"
#include "gimbal/user/user.h"

namespace {

using namespace gimbal_sim_device;

// Held by load and unload for their whole run. The ioctl path never takes it and goes by g_loaded
// alone.
std::mutex g_load_lock;
std::atomic<bool> g_loaded{false};

// "x-motor abs 400", as the plot marks an action.
std::string describe(int axis, const motor_action &a)
{
    // Indexed by the action's type, so the order must follow the type values; the range check
    // below keeps other numbers out of the table.
    static const char *const verbs[] = {"end", "abs", "rel", "stop", "sweep", "stay"};
    std::string text = g_motor_devs[axis]->config->name;
    if (a.type < 0 || a.type > MOTOR_ACTION_CALIBRATE_STAY)
        return text + " action " + std::to_string(a.type);
    // Appended piece by piece: GCC 12 at -O3 takes the temporaries of
    // `" " + std::string` for overlapping copies (-Wrestrict).
    text += ' ';
    text += verbs[a.type];
    if (a.type == MOTOR_ACTION_STOP)
        return text;
    // Outside abs and rel only the low byte counts, read as signed: a value of 255 prints as -1,
    // while "abs 255" stays 255.
    const int value = a.type == MOTOR_ACTION_ABS || a.type == MOTOR_ACTION_REL ? static_cast<int>(a.value)
                                                                               : static_cast<int8_t>(a.value & 0xff);
    text += ' ';
    text += std::to_string(value);
    return text;
}

} // namespace

extern "C" int gimbal_sim_load(const char *params_path)
{
    std::lock_guard<std::mutex> guard(g_load_lock);
    if (g_loaded.load()) {
        std::fprintf(stderr, "gimbal_sim: the motor module is loaded already\n");
        return -1;
    }
    gimbal_user::install(gimbal_user::TimerMode::realtime);
    gimbal_user::log_echo(true);
    // The levels are kept anyway; a list of every write would only grow.
    gimbal_user::gpio_record_writes(false);
    // Wraps the timer start of the table now in use, so it has to follow install() and precede
    // motor_init().
    trace_install();
    gimbal_chardev_services_install(chardev_services());
    motor_params_reset();
    if (params_path) {
        std::string error;
        if (gimbal_user::apply_params_file(params_path, &error) != 0) {
            std::fprintf(stderr, "gimbal_sim: %s: %s\n", params_path, error.c_str());
            return -1;
        }
    }
    g_motor_major = MOTOR_MAJOR;
    if (motor_init() != 0) {
        std::fprintf(stderr, "gimbal_sim: the motor module did not load\n");
        return -1;
    }
    for (int axis = 0; axis < MOTOR_AXIS_COUNT; axis++) {
        if (!g_motor_devs[axis])
            continue;
        motor_open(g_motor_devs[axis], 0);
        trace_sync(axis);
    }
    // Set last: has_axis and ioctl take no lock, and so report no axis until every device is open
    // and its trace has a first row.
    g_loaded.store(true);
    return 0;
}

extern "C" int gimbal_sim_has_axis(int axis)
{
    return g_loaded.load() && axis >= 0 && axis < MOTOR_AXIS_COUNT && g_motor_devs[axis] != nullptr;
}

extern "C" long gimbal_sim_ioctl(int axis, unsigned int cmd, void *arg)
{
    if (!gimbal_sim_has_axis(axis))
        return -ENODEV;
    trace_sync(axis);
    // Taken before the call, so time spent inside the ioctl does not shift the mark on the plot.
    uint64_t issued = trace_now_us();
    long r = motor_ioctl(g_motor_devs[axis], cmd, reinterpret_cast<unsigned long>(arg));
    // The record is read here directly, so a null or first-page address must be skipped or the
    // memcpy would fault.
    if (cmd == MOTOR_IOC_ACTION && reinterpret_cast<uintptr_t>(arg) >= kFirstMappedAddress) {
        motor_action action;
        std::memcpy(&action, arg, sizeof(action));
        // A refused calibration is still marked, with " refused" after its text, but not flagged
        // as one.
        bool calibration = r == 0 &&
                           (action.type == MOTOR_ACTION_CALIBRATE_SWEEP || action.type == MOTOR_ACTION_CALIBRATE_STAY);
        trace_event(axis, issued, describe(axis, action) + (r == 0 ? "" : " refused"), calibration);
    }
    return r;
}

extern "C" void gimbal_sim_unload(void)
{
    std::lock_guard<std::mutex> guard(g_load_lock);
    if (!g_loaded.load())
        return;
    // Cleared before the devices are released, so calls that start from here on get -ENODEV.
    g_loaded.store(false);
    for (int axis = 0; axis < MOTOR_AXIS_COUNT; axis++) {
        if (!g_motor_devs[axis])
            continue;
        // Records a position set since the last tick while the device is still there to read.
        trace_sync(axis);
        motor_release(g_motor_devs[axis]);
    }
    motor_exit();
}

extern "C" int gimbal_sim_write_plot(const char *path, const char *title)
{
    if (!path)
        return -1;
    // Works on copies taken under each axis's lock, so it needs no loaded module; the next load
    // clears the recording.
    return gimbal_plot::write_svg(trace_snapshot(), path, title ? title : "") ? 0 : -1;
}
