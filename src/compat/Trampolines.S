// The JUMP entries of Wraps.def: each __wrap_NAME jumps to an older version of the function.
#if defined(__x86_64__)

// A jump through the PLT keeps the caller's return address and registers as they are, so the
// target runs as if called from the program itself, variadic arguments included. The .symver
// turns the reference to the local name __compat_old_NAME into one to TARGET@VERSION.
.macro jump_to_old name, target, version
    .text
    .globl __wrap_\name
    .hidden __wrap_\name
    .type __wrap_\name, @function
    .p2align 4
__wrap_\name:
    .cfi_startproc
    jmp __compat_old_\name@PLT
    .cfi_endproc
    .size __wrap_\name, . - __wrap_\name
    .symver __compat_old_\name, \target\()@\version
.endm

#define SHIM(name)
#define JUMP(name, target, version) jump_to_old name, target, version
#include "compat/Wraps.def"

#endif

    .section .note.GNU-stack, "", @progbits
