// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
#include "chardev_fake.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace chardev_fake {
namespace {

// Backs the motor module's character device calls with plain maps and sets, so a test can read
// back what a load registered and what an unload removed. The module reaches these functions
// through the g_services table, which install() hands over after clearing the shared state. Tests
// arm failures or an allocation hook after install(); the matching call consumes them and later
// calls work normally. None of this state is locked.
Registry g_registry;
std::map<Step, int> g_failures;
bool g_fail_alloc = false;
void (*g_alloc_hook)() = nullptr;

// Writes *result only when it returns true, so callers may leave their variable uninitialised.
// Erasing the entry makes a failure one-shot: the first axis hits it, the second registers
// normally.
bool take_failure(Step step, int *result)
{
    auto it = g_failures.find(step);
    if (it == g_failures.end())
        return false;
    *result = it->second;
    g_failures.erase(it);
    return true;
}

// Only this table tells the objects apart, by the device number in the record.
int register_region(uint32_t devt, unsigned count, const char *name)
{
    int r;
    if (take_failure(Step::register_region, &r))
        return r;
    // The whole range is checked before anything is recorded, so a refused call leaves the
    // registry as it was.
    for (unsigned i = 0; i < count; i++) {
        if (g_registry.regions.count(devt + i))
            return -EBUSY;
    }
    for (unsigned i = 0; i < count; i++)
        g_registry.regions[devt + i] = name;
    return 0;
}

int alloc_region(uint32_t *devt, unsigned baseminor, unsigned count, const char *name)
{
    int r;
    if (take_failure(Step::alloc_region, &r))
        return r;
    *devt = GIMBAL_MKDEV(allocated_major, baseminor);
    // Goes through the common path, so a number already taken gives -EBUSY here too, and a pending
    // register_region failure also strikes.
    return register_region(*devt, count, name);
}

void unregister_region(uint32_t devt, unsigned count)
{
    for (unsigned i = 0; i < count; i++)
        g_registry.regions.erase(devt + i);
}

int cdev_add(motor_dev *dev)
{
    int r;
    if (take_failure(Step::cdev_add, &r))
        return r;
    g_registry.cdevs.insert(dev->devt);
    dev->cdev = dev;
    return 0;
}

void cdev_del(motor_dev *dev)
{
    g_registry.cdevs.erase(dev->devt);
    dev->cdev = nullptr;
}

int class_create(motor_dev *dev, const char *name)
{
    int r;
    if (take_failure(Step::class_create, &r))
        return r;
    if (!g_registry.classes.insert(name).second)
        return -EEXIST;
    // The handle is the configuration's name string, which class_destroy reads back as its key, so
    // the configuration must still exist then.
    dev->dev_class = const_cast<char *>(dev->config->name);
    return 0;
}

void class_destroy(motor_dev *dev)
{
    g_registry.classes.erase(static_cast<const char *>(dev->dev_class));
    dev->dev_class = nullptr;
}

int device_create(motor_dev *dev, const char *name)
{
    int r;
    if (take_failure(Step::device_create, &r))
        return r;
    g_registry.devices[name] = dev->devt;
    dev->device = const_cast<char *>(dev->config->name);
    return 0;
}

void device_destroy(motor_dev *dev)
{
    g_registry.devices.erase(static_cast<const char *>(dev->device));
    dev->device = nullptr;
}

bool unmapped(unsigned long user)
{
    return user < 4096;
}

unsigned long copy_to_user(unsigned long user, const void *from, unsigned long n)
{
    if (unmapped(user))
        return n;
    std::memcpy(reinterpret_cast<void *>(user), from, n);
    return 0;
}

unsigned long copy_from_user(void *to, unsigned long user, unsigned long n)
{
    if (unmapped(user)) {
        // Like the kernel, a failed copy zeroes the destination and returns the number of bytes
        // not copied.
        std::memset(to, 0, n);
        return n;
    }
    std::memcpy(to, reinterpret_cast<const void *>(user), n);
    return 0;
}

void *zalloc(size_t size)
{
    if (g_alloc_hook) {
        void (*hook)() = g_alloc_hook;
        // Cleared before the call, so the hook runs once and may arm another.
        g_alloc_hook = nullptr;
        hook();
    }
    if (g_fail_alloc) {
        g_fail_alloc = false;
        return nullptr;
    }
    g_registry.live_records++;
    return std::calloc(1, size);
}

void release(void *p)
{
    // Releasing NULL must not lower the count of live records.
    if (p)
        g_registry.live_records--;
    std::free(p);
}

// Initialised by position, so the order must follow the members of gimbal_chardev_services.
const gimbal_chardev_services g_services = {
    register_region, alloc_region,   unregister_region, cdev_add,       cdev_del, class_create, class_destroy,
    device_create,   device_destroy, copy_to_user,      copy_from_user, zalloc,   release,
};

} // namespace

void install()
{
    g_registry = Registry{};
    g_failures.clear();
    g_fail_alloc = false;
    g_alloc_hook = nullptr;
    gimbal_chardev_services_install(&g_services);
}

const Registry &registry()
{
    return g_registry;
}

void fail_next(Step step, int result)
{
    g_failures[step] = result;
}

void fail_next_alloc()
{
    g_fail_alloc = true;
}

void on_next_alloc(void (*hook)())
{
    g_alloc_hook = hook;
}

} // namespace chardev_fake
