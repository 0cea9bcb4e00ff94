/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * A GPIO chip with no hardware behind it, for running the motor driver on a
 * stock kernel. Every line is an output whose last written level and number
 * of writes can be read back through debugfs:
 *
 *   /sys/kernel/debug/gpio_stub/lines   one line per GPIO: "<gpio> <level> <writes>"
 *                                       writing anything to it zeroes the counts
 *
 * The chip takes the global numbers base .. base + 63 (parameter `base`).
 *
 * A real chip behind a slow bus takes time for each write. Parameter
 * `write_delay_us` (0 by default, at most 1000, writable at run time in
 * /sys/module/gpio_stub/parameters/) makes every write busy-wait that long,
 * so that a caller holding a lock around its writes holds it that much
 * longer: races of the motor driver's tick, which writes the coils inside
 * its command lock, get a window wide enough to be hit under emulation.
 */
#include <linux/debugfs.h>
#include <linux/delay.h>
#include <linux/gpio/driver.h>
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/seq_file.h>
#include <linux/spinlock.h>
#include <linux/version.h>

#define GPIO_STUB_LINES 64
#define GPIO_STUB_MAX_WRITE_DELAY_US 1000

static int base = 256;
module_param(base, int, 0444);
MODULE_PARM_DESC(base, "number of the first line");

static unsigned int write_delay_us;
module_param(write_delay_us, uint, 0644);
MODULE_PARM_DESC(write_delay_us, "microseconds each write busy-waits, at most 1000 (0)");

struct gpio_stub {
	struct gpio_chip chip;
	spinlock_t lock; /* levels and counts; written from the motor timer's interrupt */
	u8 level[GPIO_STUB_LINES];
	u32 writes[GPIO_STUB_LINES];
	struct dentry *dir;
};

static struct gpio_stub stub;

static void gpio_stub_write(unsigned int offset, int value)
{
	unsigned long flags;

	spin_lock_irqsave(&stub.lock, flags);
	stub.level[offset] = !!value;
	stub.writes[offset]++;
	spin_unlock_irqrestore(&stub.lock, flags);
	udelay(min(READ_ONCE(write_delay_us), (unsigned int)GPIO_STUB_MAX_WRITE_DELAY_US));
}

static int gpio_stub_get(struct gpio_chip *chip, unsigned int offset)
{
	return READ_ONCE(stub.level[offset]);
}

static void gpio_stub_set(struct gpio_chip *chip, unsigned int offset, int value)
{
	gpio_stub_write(offset, value);
}

static int gpio_stub_direction_output(struct gpio_chip *chip, unsigned int offset, int value)
{
	gpio_stub_write(offset, value);
	return 0;
}

static int gpio_stub_direction_input(struct gpio_chip *chip, unsigned int offset)
{
	return 0;
}

static int gpio_stub_get_direction(struct gpio_chip *chip, unsigned int offset)
{
	return 0; /* output */
}

static int gpio_stub_lines_show(struct seq_file *s, void *unused)
{
	unsigned long flags;
	u8 level[GPIO_STUB_LINES];
	u32 writes[GPIO_STUB_LINES];
	int i;

	spin_lock_irqsave(&stub.lock, flags);
	memcpy(level, stub.level, sizeof(level));
	memcpy(writes, stub.writes, sizeof(writes));
	spin_unlock_irqrestore(&stub.lock, flags);
	for (i = 0; i < GPIO_STUB_LINES; i++)
		seq_printf(s, "%d %u %u\n", stub.chip.base + i, level[i], writes[i]);
	return 0;
}

static int gpio_stub_lines_open(struct inode *inode, struct file *file)
{
	return single_open(file, gpio_stub_lines_show, NULL);
}

static ssize_t gpio_stub_lines_reset(struct file *file, const char __user *buf, size_t len,
				     loff_t *pos)
{
	unsigned long flags;

	spin_lock_irqsave(&stub.lock, flags);
	memset(stub.writes, 0, sizeof(stub.writes));
	spin_unlock_irqrestore(&stub.lock, flags);
	return len;
}

static const struct file_operations gpio_stub_lines_fops = {
	.owner = THIS_MODULE,
	.open = gpio_stub_lines_open,
	.read = seq_read,
	.llseek = seq_lseek,
	.release = single_release,
	.write = gpio_stub_lines_reset,
};

static int __init gpio_stub_init(void)
{
	int ret;

	if (base < 0 || base + GPIO_STUB_LINES > 1024)
		return -EINVAL;
	spin_lock_init(&stub.lock);
	stub.chip.label = "gpio_stub";
	stub.chip.owner = THIS_MODULE;
	stub.chip.base = base;
	stub.chip.ngpio = GPIO_STUB_LINES;
	stub.chip.can_sleep = false;
	stub.chip.get = gpio_stub_get;
	stub.chip.set = gpio_stub_set;
	stub.chip.direction_output = gpio_stub_direction_output;
	stub.chip.direction_input = gpio_stub_direction_input;
	stub.chip.get_direction = gpio_stub_get_direction;
#if LINUX_VERSION_CODE >= KERNEL_VERSION(4, 5, 0)
	ret = gpiochip_add_data(&stub.chip, NULL);
#else
	ret = gpiochip_add(&stub.chip);
#endif
	if (ret)
		return ret;
	stub.dir = debugfs_create_dir("gpio_stub", NULL);
	debugfs_create_file("lines", 0644, stub.dir, NULL, &gpio_stub_lines_fops);
	return 0;
}

static void __exit gpio_stub_exit(void)
{
	debugfs_remove_recursive(stub.dir);
	gpiochip_remove(&stub.chip);
}

module_init(gpio_stub_init);
module_exit(gpio_stub_exit);
MODULE_DESCRIPTION("GPIO lines that only remember what was written");
MODULE_LICENSE("GPL v2");
