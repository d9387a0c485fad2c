/* Sample CAPI library; built as version 2 and 3 (CAPI_LIBRARY_VERSION) for both word sizes. */
#include "capi20.h"

#ifndef CAPI_LIBRARY_VERSION
#define CAPI_LIBRARY_VERSION 3
#endif

unsigned capi20_isinstalled(void)
{
    return 0x1009;
}

int capi20_library_version(void)
{
    return CAPI_LIBRARY_VERSION;
}
