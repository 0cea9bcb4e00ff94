/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * Character devices of the axes on the real kernel: device numbers, cdev,
 * class and device, the file operations, and user memory copies.
 */
#include <linux/cdev.h>
#include <linux/device.h>
#include <linux/err.h>
#include <linux/fs.h>
#include <linux/kdev_t.h>
#include <linux/module.h>
#include <linux/slab.h>
#include <linux/uaccess.h>
#include <linux/version.h>

#include "gimbal/core/chardev.h"
#include "kmod.h"

/* The cdev and the axis it opens. */
struct gimbal_kcdev {
	/* Embedded by value, not pointed to: container_of in gimbal_fop_open steps back from
	   inode->i_cdev to the enclosing record. */
	struct cdev cdev;
	struct motor_dev *dev;
};

/* Finds the axis from the inode and keeps it in private_data, where release and ioctl pick it up.
   The core is told whether write access was asked for and its result decides the open; when that
   is an error, the kernel does not call release for this file. */
static int gimbal_fop_open(struct inode *inode, struct file *file)
{
	struct gimbal_kcdev *c = container_of(inode->i_cdev, struct gimbal_kcdev, cdev);

	file->private_data = c->dev;
	return motor_open(c->dev, (file->f_mode & FMODE_WRITE) != 0);
}

static int gimbal_fop_release(struct inode *inode, struct file *file)
{
	return motor_release(file->private_data);
}

static long gimbal_fop_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	return motor_ioctl(file->private_data, cmd, arg);
}

static const struct file_operations gimbal_fops = {
	.owner = THIS_MODULE,
	.open = gimbal_fop_open,
	.release = gimbal_fop_release,
	.unlocked_ioctl = gimbal_fop_ioctl,
};

static int gimbal_register_region(uint32_t devt, unsigned int count, const char *name)
{
	return register_chrdev_region(devt, count, name);
}

static int gimbal_alloc_region(uint32_t *devt, unsigned int baseminor, unsigned int count,
			       const char *name)
{
	/* The kernel writes a dev_t, while the core keeps a uint32_t, hence the local. Starting it at
	   0 means a failed allocation stores 0 in *devt. */
	dev_t d = 0;
	int r = alloc_chrdev_region(&d, baseminor, count, name);

	*devt = d;
	return r;
}

static void gimbal_unregister_region(uint32_t devt, unsigned int count)
{
	unregister_chrdev_region(devt, count);
}

/* Needs dev->devt to be settled already, since the cdev is added under that number for one minor. */
static int gimbal_cdev_add(struct motor_dev *dev)
{
	struct gimbal_kcdev *c = kzalloc(sizeof(*c), GFP_KERNEL);
	int r;

	if (!c)
		return -ENOMEM;
	cdev_init(&c->cdev, &gimbal_fops);
	c->cdev.owner = THIS_MODULE;
	/* Set before cdev_add, because the device can be opened as soon as that call succeeds and
	   gimbal_fop_open reads this field. */
	c->dev = dev;
	r = cdev_add(&c->cdev, dev->devt, 1);
	if (r < 0) {
		/* dev->cdev has not been set yet, so a later gimbal_cdev_del does not find this freed
		   record through it. */
		kfree(c);
		return r;
	}
	dev->cdev = c;
	return 0;
}

/* Open files hold the module, so no file refers to the cdev at unload. */
static void gimbal_cdev_del(struct motor_dev *dev)
{
	struct gimbal_kcdev *c = dev->cdev;

	if (!c)
		return;
	cdev_del(&c->cdev);
	kfree(c);
	dev->cdev = NULL;
}

static int gimbal_class_create(struct motor_dev *dev, const char *name)
{
	struct class *cls;

#if LINUX_VERSION_CODE >= KERNEL_VERSION(6, 4, 0)
	/* From 6.4 on class_create takes the name alone; older kernels also want the owning module. */
	cls = class_create(name);
#else
	cls = class_create(THIS_MODULE, name);
#endif
	if (IS_ERR(cls))
		return (int)PTR_ERR(cls);
	/* Stored only after the IS_ERR test, so an error pointer never lands here and a null test is
	   enough in gimbal_class_destroy. */
	dev->dev_class = cls;
	return 0;
}

static void gimbal_class_destroy(struct motor_dev *dev)
{
	if (!dev->dev_class)
		return;
	class_destroy(dev->dev_class);
	dev->dev_class = NULL;
}

static int gimbal_device_create(struct motor_dev *dev, const char *name)
{
	/* The name goes through "%s" so that a percent sign in it is not read as a format. */
	struct device *d = device_create(dev->dev_class, NULL, dev->devt, NULL, "%s", name);

	if (IS_ERR(d))
		return (int)PTR_ERR(d);
	dev->device = d;
	return 0;
}

/* Has to run before gimbal_class_destroy, which clears the dev_class this lookup needs. Clearing
   dev->device makes a second call do nothing. */
static void gimbal_device_destroy(struct motor_dev *dev)
{
	if (!dev->device)
		return;
	device_destroy(dev->dev_class, dev->devt);
	dev->device = NULL;
}

/* Returns the number of bytes left uncopied, not an errno: 0 means the whole record arrived.
   gimbal_copy_from_user reports the same way. */
static unsigned long gimbal_copy_to_user(unsigned long user, const void *from, unsigned long n)
{
	return copy_to_user((void __user *)user, from, n);
}

static unsigned long gimbal_copy_from_user(void *to, unsigned long user, unsigned long n)
{
	return copy_from_user(to, (const void __user *)user, n);
}

/* GFP_KERNEL may sleep, so this is for process context, not for the timer tick. */
static void *gimbal_zalloc(size_t size)
{
	return kzalloc(size, GFP_KERNEL);
}

static void gimbal_free(void *p)
{
	kfree(p);
}

static const struct gimbal_chardev_services gimbal_kernel_chardev_services = {
	.register_region = gimbal_register_region,
	.alloc_region = gimbal_alloc_region,
	.unregister_region = gimbal_unregister_region,
	.cdev_add = gimbal_cdev_add,
	.cdev_del = gimbal_cdev_del,
	.class_create = gimbal_class_create,
	.class_destroy = gimbal_class_destroy,
	.device_create = gimbal_device_create,
	.device_destroy = gimbal_device_destroy,
	.copy_to_user = gimbal_copy_to_user,
	.copy_from_user = gimbal_copy_from_user,
	.zalloc = gimbal_zalloc,
	.free = gimbal_free,
};

/* gimbal_module_init calls this ahead of motor_init, so the table is in place when the core
   starts. */
void gimbal_kmod_install_chardev_services(void)
{
	/* The core builds device numbers itself: its layout must be the kernel's. */
	BUILD_BUG_ON(MKDEV(MOTOR_MAJOR, 1) != GIMBAL_MKDEV(MOTOR_MAJOR, 1));
	gimbal_chardev_services_install(&gimbal_kernel_chardev_services);
}
