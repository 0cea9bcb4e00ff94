// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// The angle scale of a plotted axis, as the driver reports it to callers:
// the angle at step 0, and the angle range over the steps of the range in
// the direction positions grow.
#include "gimbal/core/motor.h"
#include "gimbal/user/plot.h"

namespace gimbal_plot {

void set_angle_scale(Trace &trace, const motor_config &config)
{
    if (config.max_steps == 0)
        return;
    trace.degrees_per_step = static_cast<double>(config.forward_direction) * (config.end_angle - config.start_angle) /
                             config.max_steps;
    trace.degrees_at_step0 = config.step0_angle;
}

} // namespace gimbal_plot
