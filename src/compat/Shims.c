// The SHIM entries of Wraps.def that need no more than a few lines each.
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__x86_64__)
#define COMPAT_BASE_VERSION "GLIBC_2.2.5"
#define COMPAT_STAT_VERSION 1 // _STAT_VER_LINUX of the __xstat family
#else
#error "no C library versions for this processor"
#endif

// Symbol: __libc_single_threaded (glibc 2.32), which libstdc++ reads (also where it is inlined
// into our code) to skip atomic operations while a process has one thread. Fixed at 0: "may be
// multi-threaded", the answer that is always correct; reference counts stay atomic.
// Fallback: none needed.
char __wrap___libc_single_threaded = 0;

// Symbols: stat64, fstat64, lstat64 (glibc 2.33). Before 2.33 they were inline functions of
// <sys/stat.h> calling __xstat64 and its siblings, which every glibc still exports.
// Fallback: none needed.
int CompatXstat64(int version, const char* path, struct stat64* buffer);
int CompatFxstat64(int version, int fd, struct stat64* buffer);
int CompatLxstat64(int version, const char* path, struct stat64* buffer);
__asm__(".symver CompatXstat64, __xstat64@" COMPAT_BASE_VERSION);
__asm__(".symver CompatFxstat64, __fxstat64@" COMPAT_BASE_VERSION);
__asm__(".symver CompatLxstat64, __lxstat64@" COMPAT_BASE_VERSION);

int __wrap_stat64(const char* path, struct stat64* buffer)
{
    return CompatXstat64(COMPAT_STAT_VERSION, path, buffer);
}

int __wrap_fstat64(int fd, struct stat64* buffer)
{
    return CompatFxstat64(COMPAT_STAT_VERSION, fd, buffer);
}

int __wrap_lstat64(const char* path, struct stat64* buffer)
{
    return CompatLxstat64(COMPAT_STAT_VERSION, path, buffer);
}

// Fills buffer from the kernel's random source: the getrandom system call (Linux 3.17), else
// /dev/urandom. -1 with errno set when neither gives the bytes.
static int FillRandom(void* buffer, size_t length)
{
    unsigned char* next = buffer;
    while (length > 0)
    {
        const long got = syscall(SYS_getrandom, next, length, 0);
        if (got < 0 && errno == EINTR)
        {
            continue;
        }
        if (got < 0)
        {
            break; // ENOSYS before Linux 3.17: the device below
        }
        next += got;
        length -= (size_t)got;
    }
    if (length == 0)
    {
        return 0;
    }
    const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
    {
        return -1;
    }
    while (length > 0)
    {
        const ssize_t got = read(fd, next, length);
        if (got < 0 && errno == EINTR)
        {
            continue;
        }
        if (got <= 0)
        {
            close(fd);
            errno = got == 0 ? EIO : errno;
            return -1;
        }
        next += got;
        length -= (size_t)got;
    }
    close(fd);
    return 0;
}

// Symbol: getentropy (glibc 2.25), used by libstdc++'s random_device. Same contract: at most
// 256 bytes (EIO beyond), all of them or -1. Fallback: /dev/urandom where the kernel has no
// getrandom.
int __wrap_getentropy(void* buffer, size_t length)
{
    if (length > 256)
    {
        errno = EIO;
        return -1;
    }
    return FillRandom(buffer, length);
}

// Symbol: arc4random (glibc 2.36), the default source of libstdc++'s random_device; nothing in
// the program draws from it today. Like glibc's, it cannot fail: without any source of random
// bytes the process ends. Fallback: /dev/urandom where the kernel has no getrandom.
uint32_t __wrap_arc4random(void)
{
    uint32_t value;
    if (FillRandom(&value, sizeof value) != 0)
    {
        abort();
    }
    return value;
}

// Symbol: explicit_bzero (glibc 2.25), which wxWidgets uses to wipe secrets. The empty asm that
// "reads" the memory keeps the compiler from dropping the memset. Fallback: none needed.
void __wrap_explicit_bzero(void* buffer, size_t length)
{
    memset(buffer, 0, length);
    __asm__ __volatile__("" : : "r"(buffer) : "memory");
}

// Symbol: memfd_create (glibc 2.27), used by the report file. The system call itself.
// Fallback: on kernels before 3.17 it fails with ENOSYS, which the caller handles as any
// failure to create the file.
int __wrap_memfd_create(const char* name, unsigned int flags)
{
    return (int)syscall(SYS_memfd_create, name, flags);
}
