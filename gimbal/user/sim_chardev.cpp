// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// Kernel objects of the simulated module: nothing to register outside this
// process, so every registration succeeds and records what it made.
#include <cstdlib>
#include <cstring>

#include "gimbal/user/sim_device_internal.h"

namespace gimbal_sim_device {
namespace {

constexpr uint32_t kAllocatedMajor = 250;

int register_region(uint32_t, unsigned, const char *)
{
    return 0;
}

int alloc_region(uint32_t *devt, unsigned baseminor, unsigned, const char *)
{
    *devt = GIMBAL_MKDEV(kAllocatedMajor, baseminor);
    return 0;
}

void unregister_region(uint32_t, unsigned) {}

int cdev_add(motor_dev *dev)
{
    dev->cdev = dev;
    return 0;
}

void cdev_del(motor_dev *dev)
{
    dev->cdev = nullptr;
}

int class_create(motor_dev *dev, const char *)
{
    dev->dev_class = dev;
    return 0;
}

void class_destroy(motor_dev *dev)
{
    dev->dev_class = nullptr;
}

int device_create(motor_dev *dev, const char *)
{
    dev->device = dev;
    return 0;
}

void device_destroy(motor_dev *dev)
{
    dev->device = nullptr;
}

unsigned long copy_to_user(unsigned long user, const void *from, unsigned long n)
{
    if (user < kFirstMappedAddress)
        return n;
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the ioctl argument is an address
    std::memcpy(reinterpret_cast<void *>(user), from, n);
    return 0;
}

unsigned long copy_from_user(void *to, unsigned long user, unsigned long n)
{
    if (user < kFirstMappedAddress) {
        std::memset(to, 0, n);
        return n;
    }
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the ioctl argument is an address
    std::memcpy(to, reinterpret_cast<const void *>(user), n);
    return 0;
}

void *zalloc(size_t size)
{
    return std::calloc(1, size);
}

const gimbal_chardev_services g_services = {
    register_region, alloc_region,   unregister_region, cdev_add,       cdev_del, class_create, class_destroy,
    device_create,   device_destroy, copy_to_user,      copy_from_user, zalloc,   std::free,
};

} // namespace

const gimbal_chardev_services *chardev_services()
{
    return &g_services;
}

} // namespace gimbal_sim_device
