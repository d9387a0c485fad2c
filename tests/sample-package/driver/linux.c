/* Sample driver: the module entry points that load and unload the prebuilt core. */
#include "linux.h"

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
