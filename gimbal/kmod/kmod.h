/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: GPL-2.0-only */
/* Pieces of the kernel binding that the module's entry points tie together. */
#ifndef GIMBAL_KMOD_H
#define GIMBAL_KMOD_H

void gimbal_kmod_install_services(void);
void gimbal_kmod_install_chardev_services(void);

#endif
