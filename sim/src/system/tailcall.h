// Interposers that must not be seen by the function they stand for. The
// dynamic loader's dlsym and dlopen look at their return address: dlsym
// resolves RTLD_NEXT from the calling object, dlopen searches the calling
// object's run path. An interposer that called them would make itself the
// caller (and, for instance, make a sanitizer runtime's RTLD_NEXT lookups
// skip every interposer of this library). So these interposers only choose
// the function to run and jump to it, leaving the caller's arguments and
// return address as they were.
//
// SIM_TAIL_CALL_INTERPOSER(symbol, chooser) defines the two-argument C entry
// `symbol`; `chooser` is an extern "C" function of the same two arguments,
// declared SIM_TAIL_CALL_CHOOSER, that returns the function to jump to. It
// can run while a sanitizer runtime is still initialising (before shadow
// memory exists), so it is not instrumented and must call nothing that is
// (helpers it calls are SIM_UNINSTRUMENTED).
#pragma once

#define SIM_UNINSTRUMENTED __attribute__((no_sanitize("address", "thread", "undefined")))
#define SIM_TAIL_CALL_CHOOSER __attribute__((visibility("hidden"), used)) SIM_UNINSTRUMENTED

#define SIM_STRINGIFY(text) #text

#if defined(__x86_64__)
// Keeps the stack 16-byte aligned across the call.
#define SIM_TAIL_CALL_BODY(chooser) \
    "    push %rdi\n"                              \
    "    .cfi_adjust_cfa_offset 8\n"               \
    "    push %rsi\n"                              \
    "    .cfi_adjust_cfa_offset 8\n"               \
    "    sub $8, %rsp\n"                           \
    "    .cfi_adjust_cfa_offset 8\n"               \
    "    call " SIM_STRINGIFY(chooser) "\n"        \
    "    add $8, %rsp\n"                           \
    "    .cfi_adjust_cfa_offset -8\n"              \
    "    pop %rsi\n"                               \
    "    .cfi_adjust_cfa_offset -8\n"              \
    "    pop %rdi\n"                               \
    "    .cfi_adjust_cfa_offset -8\n"              \
    "    jmp *%rax\n"
#define SIM_TAIL_CALL_PROLOGUE(symbol) \
    ".type " SIM_STRINGIFY(symbol) ", @function\n" ".p2align 4\n"
#define SIM_TAIL_CALL_EPILOGUE ""
#elif defined(__arm__)
// A32 code (the chooser may be Thumb; the linker makes the call interwork).
// Four registers keep the stack 8-byte aligned.
#define SIM_TAIL_CALL_BODY(chooser) \
    "    push {r0, r1, r2, lr}\n"                  \
    "    .cfi_adjust_cfa_offset 16\n"              \
    "    .cfi_rel_offset lr, 12\n"                 \
    "    bl " SIM_STRINGIFY(chooser) "\n"          \
    "    mov ip, r0\n"                             \
    "    pop {r0, r1, r2, lr}\n"                   \
    "    .cfi_adjust_cfa_offset -16\n"             \
    "    .cfi_restore lr\n"                        \
    "    bx ip\n"
#define SIM_TAIL_CALL_PROLOGUE(symbol) \
    ".type " SIM_STRINGIFY(symbol) ", %function\n" ".p2align 2\n" ".arm\n"
#if defined(__thumb__)
#define SIM_TAIL_CALL_EPILOGUE ".thumb\n"
#else
#define SIM_TAIL_CALL_EPILOGUE ""
#endif
#else
#error "no tail-call interposer for this architecture: add one to system/tailcall.h"
#endif

#define SIM_TAIL_CALL_INTERPOSER(symbol, chooser) \
    __asm__(".pushsection .text\n"                                   \
            ".globl " SIM_STRINGIFY(symbol) "\n"                     \
            SIM_TAIL_CALL_PROLOGUE(symbol)                           \
            SIM_STRINGIFY(symbol) ":\n"                              \
            "    .cfi_startproc\n"                                   \
            SIM_TAIL_CALL_BODY(chooser)                              \
            "    .cfi_endproc\n"                                     \
            ".size " SIM_STRINGIFY(symbol) ", .-" SIM_STRINGIFY(symbol) "\n" \
            ".popsection\n"                                          \
            SIM_TAIL_CALL_EPILOGUE)
