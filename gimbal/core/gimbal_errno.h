/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: GPL-2.0-only OR MIT */
/* Error numbers returned at the ioctl boundary: the kernel's own values. */
#ifndef GIMBAL_CORE_ERRNO_H
#define GIMBAL_CORE_ERRNO_H

#ifdef __KERNEL__
#include <linux/errno.h>
/* Gives the core one set of error names for both builds: kernel builds map them to the kernel's
   macros, other builds to literal numbers, so callers compare against the same names everywhere. */
#define GIMBAL_ENOMEM ENOMEM
#define GIMBAL_EACCES EACCES
#define GIMBAL_EFAULT EFAULT
#define GIMBAL_EBUSY EBUSY
#define GIMBAL_EINVAL EINVAL
#define GIMBAL_ERANGE ERANGE
#define GIMBAL_ENOTTY ENOTTY
#define GIMBAL_ENOIOCTLCMD ENOIOCTLCMD
#else
#define GIMBAL_ENOMEM 12
#define GIMBAL_EACCES 13
#define GIMBAL_EFAULT 14
#define GIMBAL_EBUSY 16
#define GIMBAL_EINVAL 22
#define GIMBAL_ERANGE 34
#define GIMBAL_ENOTTY 25
#define GIMBAL_ENOIOCTLCMD 515
#endif

#endif
