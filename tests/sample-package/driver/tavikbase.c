/* Sample driver core, shipped prebuilt as tavikbase.o: keeps a count and nothing else. GPL. */
#include "linux.h"

static int core_major;
static int core_controllers;

int tavik_core_start(int major)
{
    core_major = major;
    core_controllers = 1;
    return 0;
}

void tavik_core_stop(void)
{
    core_major = 0;
    core_controllers = 0;
}

int tavik_core_controllers(void)
{
    return core_major ? core_controllers : 0;
}
