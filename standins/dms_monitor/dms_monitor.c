/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * The bus monitor switch, /dev/dms_monitor.
 *
 * The netlink core queues unicasts between user sockets without the bus
 * router seeing them, so the senders themselves copy what they send to the
 * monitor group, and only while a monitor runs. This device tells them: its
 * one page, which any process may map read-only, starts with a 32-bit count
 * of the files open for writing, and opening it for writing takes
 * CAP_NET_ADMIN. A monitor holds it open while it runs; the count drops
 * when the file is released, so a monitor that dies switches itself off.
 * A sender tests the word on every send: one load, no system call.
 */
#include <linux/atomic.h>
#include <linux/capability.h>
#include <linux/errno.h>
#include <linux/fs.h>
#include <linux/gfp.h>
#include <linux/highmem.h>
#include <linux/init.h>
#include <linux/io.h>
#include <linux/miscdevice.h>
#include <linux/mm.h>
#include <linux/module.h>

static unsigned long dms_monitor_page;

static atomic_t *dms_monitor_count(void)
{
	return (atomic_t *)dms_monitor_page;
}

/* The count goes out to memory at once: on ARM the readers' mapping is
 * uncached, as a virtually indexed cache would keep the two mappings of
 * the page apart (a no-op where caches do not alias). */
static void dms_monitor_publish(void)
{
	flush_dcache_page(virt_to_page((void *)dms_monitor_page));
}

static int dms_monitor_open(struct inode *inode, struct file *file)
{
	if (file->f_mode & FMODE_WRITE) {
		if (!capable(CAP_NET_ADMIN))
			return -EPERM;
		atomic_inc(dms_monitor_count());
		dms_monitor_publish();
	}
	return 0;
}

static int dms_monitor_release(struct inode *inode, struct file *file)
{
	if (file->f_mode & FMODE_WRITE) {
		atomic_dec(dms_monitor_count());
		dms_monitor_publish();
	}
	return 0;
}

/* The page, read-only and shared: nobody but this module writes the word. */
static int dms_monitor_mmap(struct file *file, struct vm_area_struct *vma)
{
	if (vma->vm_pgoff != 0 || vma->vm_end - vma->vm_start != PAGE_SIZE)
		return -EINVAL;
	if (vma->vm_flags & VM_WRITE)
		return -EPERM;
	vma->vm_flags &= ~VM_MAYWRITE;
#ifdef CONFIG_ARM
	vma->vm_page_prot = pgprot_noncached(vma->vm_page_prot);
#endif
	return remap_pfn_range(vma, vma->vm_start,
			       virt_to_phys((void *)dms_monitor_page) >> PAGE_SHIFT, PAGE_SIZE,
			       vma->vm_page_prot);
}

static const struct file_operations dms_monitor_fops = {
	.owner = THIS_MODULE,
	.open = dms_monitor_open,
	.release = dms_monitor_release,
	.mmap = dms_monitor_mmap,
	.llseek = noop_llseek,
};

/* Anyone may open it to read the switch; writers are checked in open. */
static struct miscdevice dms_monitor_device = {
	.minor = MISC_DYNAMIC_MINOR,
	.name = "dms_monitor",
	.fops = &dms_monitor_fops,
	.mode = 0666,
};

static int __init dms_monitor_init(void)
{
	int err;

	dms_monitor_page = get_zeroed_page(GFP_KERNEL);
	if (!dms_monitor_page)
		return -ENOMEM;
	err = misc_register(&dms_monitor_device);
	if (err) {
		free_page(dms_monitor_page);
		return err;
	}
	return 0;
}

/* Unloading waits for every mapping's file to be released. */
static void __exit dms_monitor_exit(void)
{
	misc_deregister(&dms_monitor_device);
	free_page(dms_monitor_page);
}

module_init(dms_monitor_init);
module_exit(dms_monitor_exit);

MODULE_DESCRIPTION("Bus monitor switch: tells bus senders whether a monitor runs");
MODULE_LICENSE("GPL v2");
