/* Sample CAPI 2.0 interface of the VarnoX sample libraries: two calls, enough to link against. */
#ifndef SAMPLE_CAPI20_H
#define SAMPLE_CAPI20_H

/* 0 when the driver is loaded; the sample libraries always answer 0x1009 (not installed). */
unsigned capi20_isinstalled(void);
/* The interface version this library implements: 2 or 3. */
int capi20_library_version(void);

#endif
