// SPDX-License-Identifier: GPL-2.0
/*
 * Sample driver: the kernel module around the prebuilt core tavikbase.o. It registers the CAPI
 * character device (major 68, "capi20"); reading the device tells how many controllers the
 * core found. Built by the kernel's build system from 2.6 to 6.x.
 */
#include "linux.h"

#ifdef __KERNEL__

#include <linux/errno.h>
#include <linux/fs.h>
#include <linux/init.h>
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/version.h>

MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("VarnoX ISDN sample CAPI driver");

static int tavik_open(struct inode* inode, struct file* file)
{
    return tavik_core_controllers() > 0 ? 0 : -ENODEV;
}

static int tavik_release(struct inode* inode, struct file* file)
{
    return 0;
}

static ssize_t tavik_read(struct file* file, char __user* buffer, size_t count, loff_t* offset)
{
    char text[32];
    int length = snprintf(text, sizeof(text), "controllers %d\n", tavik_core_controllers());

    return simple_read_from_buffer(buffer, count, offset, text, length);
}

static const struct file_operations tavik_fops = {
    .owner   = THIS_MODULE,
    .open    = tavik_open,
    .release = tavik_release,
    .read    = tavik_read,
#if LINUX_VERSION_CODE < KERNEL_VERSION(6, 12, 0)
    .llseek = no_llseek, /* 6.12 dropped it: no llseek is the same there */
#endif
};

static int __init tavik_init(void)
{
    int error = register_chrdev(TAVIK_MAJOR, TAVIK_NAME, &tavik_fops);

    if (error < 0)
        return error;
    if (tavik_core_start(TAVIK_MAJOR) != 0)
    {
        unregister_chrdev(TAVIK_MAJOR, TAVIK_NAME);
        return -EIO;
    }
    printk(KERN_INFO "tavik: %s on major %d, %d controller(s)\n", TAVIK_NAME, TAVIK_MAJOR,
           tavik_core_controllers());
    return 0;
}

static void __exit tavik_exit(void)
{
    tavik_core_stop();
    unregister_chrdev(TAVIK_MAJOR, TAVIK_NAME); /* returns int before 2.6.23, void since */
}

module_init(tavik_init);
module_exit(tavik_exit);

#else /* built outside a kernel build system, as the test stand-ins' kernel trees do */

static int tavik_running;

int init_module(void)
{
    if (tavik_core_start(TAVIK_MAJOR) != 0)
        return -1;
    tavik_running = 1;
    return 0;
}

void cleanup_module(void)
{
    if (tavik_running)
        tavik_core_stop();
    tavik_running = 0;
}

#endif
