// Start-up: the program's constructors run once, on every glibc.
//
// Symbol: __libc_start_main. The start files of glibc 2.34 and later (Scrt1.o) call the new
// __libc_start_main@GLIBC_2.34 with no init function: that version finds the program's
// constructors itself. The old version, the only one before 2.34, runs just the init function
// it is given, so a program that merely went to the old version would start without its
// constructors there (and crash at once), while still working on the build machine.
// Fallback: none needed; every glibc has the old version, and given an init function all of
// them run only that, so the constructors run exactly once everywhere.
#include <stddef.h>

#if defined(__x86_64__)
#define COMPAT_START_MAIN_VERSION "GLIBC_2.2.5"
#else
#error "no __libc_start_main version for this processor"
#endif

typedef int (*MainFunction)(int, char**, char**);

int CompatOldStartMain(MainFunction main, int argc, char** argv, MainFunction init,
                       void (*fini)(void), void (*rtldFini)(void), void* stackEnd);
__asm__(".symver CompatOldStartMain, __libc_start_main@" COMPAT_START_MAIN_VERSION);

// From the start files (crti.o) and the linker: the program's .init code and constructor table.
// The dynamic loader runs the program's .preinit_array itself, on every glibc.
extern void _init(void);
extern void (*__init_array_start[])(int, char**, char**) __attribute__((visibility("hidden")));
extern void (*__init_array_end[])(int, char**, char**) __attribute__((visibility("hidden")));

// What glibc before 2.34 linked into every program as __libc_csu_init.
static int RunConstructors(int argc, char** argv, char** envp)
{
    _init();
    const size_t count = (size_t)(__init_array_end - __init_array_start);
    for (size_t i = 0; i < count; ++i)
    {
        __init_array_start[i](argc, argv, envp);
    }
    return 0;
}

int __wrap___libc_start_main(MainFunction main, int argc, char** argv, MainFunction init,
                             void (*fini)(void), void (*rtldFini)(void), void* stackEnd)
{
    (void)init; // null from the new start files
    return CompatOldStartMain(main, argc, argv, RunConstructors, fini, rtldFini, stackEnd);
}
