/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: GPL-2.0-only OR MIT */
/*
 * The whole motor core for its bindings: parameters, models and axis
 * configuration, the stepping engine, motion commands, and the one services
 * table through which the core reaches the platform. Plain C shared by the
 * kernel module and user-space tests and tools.
 */
#ifndef GIMBAL_CORE_MOTOR_H
#define GIMBAL_CORE_MOTOR_H

#include "gimbal/core/commands.h"
#include "gimbal/core/config.h"
#include "gimbal/core/engine.h"
#include "gimbal/core/gimbal_errno.h"
#include "gimbal/core/params.h"
#include "gimbal/core/services.h"
#include "gimbal/core/types.h"

#endif
