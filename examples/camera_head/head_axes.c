/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
/* The camera head's axes: device nodes when the module is loaded, the
 * simulated module otherwise; positions converted by each axis's geometry
 * as the driver reports it (step0_angle, direction, angle range, steps). */
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gimbal/uapi/gimbal.h>

#include "head_axes.h"
#include "head_sim.h"

static const char *const g_devices[HEAD_AXES] = {MOTOR_X_DEVICE, MOTOR_Y_DEVICE};
static const char *const g_names[HEAD_AXES] = {"pan", "tilt"};

static int g_fd[HEAD_AXES] = {-1, -1};
static const head_sim_ops *g_sim; /* the simulated module, when loaded */
static int g_present[HEAD_AXES];
static struct motor_info g_info[HEAD_AXES];

static int open_devices(void)
{
    uint32_t axis;
    for (axis = 0; axis < HEAD_AXES; axis++) {
        if (access(g_devices[axis], F_OK) != 0)
            continue;
        /* The driver refuses write access: control is by ioctl only. */
        g_fd[axis] = open(g_devices[axis], O_RDONLY | O_CLOEXEC);
        if (g_fd[axis] < 0) {
            /* NOLINTNEXTLINE(concurrency-mt-unsafe): no other thread runs yet */
            fprintf(stderr, "camera_head: %s: %s\n", g_devices[axis], strerror(errno));
            return -1;
        }
    }
    return 0;
}

/* Loads HEAD_SIM_MODULE from beside the executable, then the simulated
 * module with the parameters. The library stays mapped to the end: its
 * threads are gone after unload, its code may still be on a stack. */
static int load_simulation(const char *sim_params)
{
    char path[PATH_MAX];
    const head_sim_ops *ops;
    void *library;
    char *slash;
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - sizeof HEAD_SIM_MODULE);
    if (n > 0)
        path[n] = '\0';
    slash = n > 0 ? strrchr(path, '/') : NULL;
    if (slash == NULL) {
        fprintf(stderr, "camera_head: cannot find the own executable for %s\n", HEAD_SIM_MODULE);
        return -1;
    }
    memcpy(slash + 1, HEAD_SIM_MODULE, sizeof HEAD_SIM_MODULE);
    library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        /* NOLINTNEXTLINE(concurrency-mt-unsafe): no other thread runs yet */
        fprintf(stderr, "camera_head: cannot load the simulated motor module: %s\n", dlerror());
        return -1;
    }
    ops = (const head_sim_ops *)dlsym(library, HEAD_SIM_SYMBOL);
    if (ops == NULL) {
        /* NOLINTNEXTLINE(concurrency-mt-unsafe): no other thread runs yet */
        fprintf(stderr, "camera_head: %s: %s\n", path, dlerror());
        return -1;
    }
    if (ops->load(sim_params) != 0)
        return -1;
    g_sim = ops;
    return 0;
}

int head_axes_open(const char *sim_params)
{
    uint32_t axis;
    int any = 0;

    if (access(MOTOR_X_DEVICE, F_OK) == 0 || access(MOTOR_Y_DEVICE, F_OK) == 0) {
        if (open_devices() != 0) {
            head_axes_close();
            return -1;
        }
    } else if (sim_params == NULL) {
        fprintf(stderr, "camera_head: no %s or %s; --params FILE simulates the motor module\n", MOTOR_X_DEVICE,
                MOTOR_Y_DEVICE);
        return -1;
    } else {
        if (load_simulation(sim_params) != 0)
            return -1;
    }
    for (axis = 0; axis < HEAD_AXES; axis++) {
        g_present[axis] = head_axis_ioctl(axis, MOTOR_IOC_GET_INFO, &g_info[axis]) == 0 && g_info[axis].max_steps > 0 &&
                          g_info[axis].angle_range > 0;
        any |= g_present[axis];
    }
    if (!any) {
        fprintf(stderr, "camera_head: neither axis answers\n");
        head_axes_close();
        return -1;
    }
    return 0;
}

int head_axes_simulated(void)
{
    return g_sim != NULL;
}

int head_axes_write_plot(const char *path, const char *title)
{
    return g_sim != NULL ? g_sim->write_plot(path, title) : -1;
}

void head_axes_close(void)
{
    uint32_t axis;
    for (axis = 0; axis < HEAD_AXES; axis++) {
        if (g_fd[axis] >= 0)
            close(g_fd[axis]);
        g_fd[axis] = -1;
        g_present[axis] = 0;
    }
    if (g_sim != NULL)
        g_sim->unload();
}

int head_axis_present(uint32_t axis)
{
    return axis < HEAD_AXES && g_present[axis];
}

const char *head_axis_name(uint32_t axis)
{
    return axis < HEAD_AXES ? g_names[axis] : "?";
}

long head_axis_ioctl(uint32_t axis, unsigned int cmd, void *arg)
{
    if (axis >= HEAD_AXES)
        return -ENODEV;
    if (g_sim != NULL)
        return g_sim->ioctl((int)axis, cmd, arg);
    if (g_fd[axis] < 0)
        return -ENODEV;
    return ioctl(g_fd[axis], cmd, arg) < 0 ? -errno : 0;
}

/* a * b / c rounded to the nearest, halves away from zero. */
static int64_t scale(int64_t a, int64_t b, int64_t c)
{
    int64_t n = a * b;
    if ((n < 0) != (c < 0))
        return (n - c / 2) / c;
    return (n + c / 2) / c;
}

/* +1 when positions grow from the start angle toward the end angle. */
static int sense(uint32_t axis)
{
    return g_info[axis].forward_direction == 1 ? 1 : -1;
}

static int to_steps(int64_t steps, int16_t *out)
{
    if (steps < INT16_MIN || steps > INT16_MAX)
        return -EINVAL;
    *out = (int16_t)steps;
    return 0;
}

int32_t head_axis_position_to_angle(uint32_t axis, int32_t steps)
{
    const struct motor_info *info = &g_info[axis];
    return info->step0_angle * 10 +
           sense(axis) * (int32_t)scale(steps, (int64_t)info->angle_range * 10, info->max_steps);
}

/* Angles come from other processes: any 32-bit value, so the arithmetic is
 * 64-bit. */
static int angle_to_steps(uint32_t axis, int64_t angle, int16_t *steps)
{
    const struct motor_info *info = &g_info[axis];
    if (!head_axis_present(axis))
        return -ENODEV;
    return to_steps(sense(axis) * scale(angle, info->max_steps, (int64_t)info->angle_range * 10), steps);
}

int head_axis_angle_to_distance(uint32_t axis, int32_t angle, int16_t *steps)
{
    return angle_to_steps(axis, angle, steps);
}

int head_axis_angle_to_position(uint32_t axis, int32_t angle, int16_t *steps)
{
    if (!head_axis_present(axis))
        return -ENODEV;
    return angle_to_steps(axis, (int64_t)angle - (int64_t)g_info[axis].step0_angle * 10, steps);
}

void head_axis_read(uint32_t axis, head_axis_state *out)
{
    struct motor_status status;
    int32_t ends[2];

    memset(out, 0, sizeof *out);
    memset(&status, 0, sizeof status);
    if (!head_axis_present(axis) || head_axis_ioctl(axis, MOTOR_IOC_GET_STATUS, &status) != 0)
        return;
    ends[0] = head_axis_position_to_angle(axis, 0);
    ends[1] = head_axis_position_to_angle(axis, g_info[axis].max_steps);
    out->present = 1;
    out->steps = status.steps;
    out->angle = head_axis_position_to_angle(axis, status.steps);
    out->min_angle = ends[0] < ends[1] ? ends[0] : ends[1];
    out->max_angle = ends[0] < ends[1] ? ends[1] : ends[0];
    out->moving = status.is_rotating != 0;
    out->calibrating = status.is_calibrating != 0;
}
