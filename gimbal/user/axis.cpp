// Brings an axis up and down in user space in the order the module uses.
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
    if (motor_interface_construct(dev) != 0)
        return -1;
    if (dev->hw_init(dev) < 0) {
        motor_dev_release(dev);
        return -1;
    }
    if (motor_dev_init_state(dev) != 0) {
        motor_hw_deinit(dev);
        motor_dev_release(dev);
        return -1;
    }
    return 0;
}

void axis_down(motor_dev *dev)
{
    motor_dev_shutdown(dev);
    if (dev->hw_deinit)
        dev->hw_deinit(dev);
    motor_dev_release(dev);
}

}  // namespace gimbal_user
