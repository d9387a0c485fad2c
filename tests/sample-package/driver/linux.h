/* Sample driver: what the kernel glue in linux.c needs of the prebuilt core tavikbase.o. */
#ifndef TAVIK_LINUX_H
#define TAVIK_LINUX_H

#define TAVIK_MAJOR 68      /* character device major number of /dev/capi20 */
#define TAVIK_NAME "capi20" /* the device's name in /proc/devices */

/* Starts the core; 0 on success. */
int tavik_core_start(int major);
/* Stops the core. */
void tavik_core_stop(void);
/* The number of controllers the core found. */
int tavik_core_controllers(void);

#endif
