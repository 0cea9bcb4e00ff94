// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// Brings an axis up and down in user space: the configuration as the
// module's load makes it, then the core's own bring-up and tear-down.
#include <cstring>

#include "gimbal/user/user.h"

namespace gimbal_user {

int axis_up(int id, motor_dev *dev)
{
    if (id < 0 || id >= MOTOR_AXIS_COUNT)
        return -1;
    motor_config_load();
    motor_hw_fill();
    motor_config *config = &g_motor_configs[id];
    if (!g_motor_params[id].support)
        return -1;
    if (motor_config_derive(config) != 0)
        return -1;
    std::memset(dev, 0, sizeof(*dev));
    dev->config = config;
    return motor_dev_bring_up(dev) < 0 ? -1 : 0;
}

void axis_down(motor_dev *dev)
{
    motor_dev_tear_down(dev);
}

} // namespace gimbal_user
