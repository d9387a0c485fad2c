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

#elif defined(__i386__)

// i386 position-independent code reaches the GOT through a register the caller need not have
// set up, so each trampoline finds the GOT itself, in %ecx (free at a call: it carries no
// argument), and jumps through the target's GOT entry: return address, stack arguments and
// every other register stay the caller's.
.macro jump_to_old name, target, version
    .text
    .globl __wrap_\name
    .hidden __wrap_\name
    .type __wrap_\name, @function
    .p2align 4
__wrap_\name:
    .cfi_startproc
    call 1f
1:
    .cfi_adjust_cfa_offset 4
    popl %ecx
    .cfi_adjust_cfa_offset -4
    addl $_GLOBAL_OFFSET_TABLE_+[.-1b], %ecx
    jmp *__compat_old_\name@GOT(%ecx)
    .cfi_endproc
    .size __wrap_\name, . - __wrap_\name
    .symver __compat_old_\name, \target\()@\version
.endm

#define SHIM(name)
#define JUMP(name, target, version) jump_to_old name, target, version
#include "compat/Wraps.def"

#endif

    .section .note.GNU-stack, "", @progbits
