/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: GPL-2.0-only OR MIT */
#include "gimbal/core/services.h"

const struct gimbal_services *gimbal_svc;

void gimbal_services_install(const struct gimbal_services *services)
{
	gimbal_svc = services;
}
