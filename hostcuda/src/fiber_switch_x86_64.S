// SPDX-License-Identifier: Apache-2.0
// The fiber context switch on x86-64 (System V ABI): only the registers a called function
// must preserve (rbx, rbp, r12-r15) and the stack pointer. The layout of a saved frame is
// in fiber_context_asm.hpp.
#if defined(__x86_64__)

        .text

// void hostcuda_fiber_switch(void** save, void* load)
// Pushes the callee-saved registers, stores the stack pointer in *save, continues on the
// stack at `load` and returns into the context that was saved there.
        .globl  hostcuda_fiber_switch
        .hidden hostcuda_fiber_switch
        .type   hostcuda_fiber_switch, @function
        .p2align 4
hostcuda_fiber_switch:
        .cfi_startproc
        pushq   %rbp
        .cfi_adjust_cfa_offset 8
        pushq   %rbx
        .cfi_adjust_cfa_offset 8
        pushq   %r12
        .cfi_adjust_cfa_offset 8
        pushq   %r13
        .cfi_adjust_cfa_offset 8
        pushq   %r14
        .cfi_adjust_cfa_offset 8
        pushq   %r15
        .cfi_adjust_cfa_offset 8
        movq    %rsp, (%rdi)
        movq    %rsi, %rsp
        popq    %r15
        .cfi_adjust_cfa_offset -8
        popq    %r14
        .cfi_adjust_cfa_offset -8
        popq    %r13
        .cfi_adjust_cfa_offset -8
        popq    %r12
        .cfi_adjust_cfa_offset -8
        popq    %rbx
        .cfi_adjust_cfa_offset -8
        popq    %rbp
        .cfi_adjust_cfa_offset -8
        ret
        .cfi_endproc
        .size   hostcuda_fiber_switch, .-hostcuda_fiber_switch

// First code of a new context, "returned" to by the switch: calls the entry function
// (r12) with its argument (r13). The entry never returns; backtraces end here.
        .globl  hostcuda_fiber_start
        .hidden hostcuda_fiber_start
        .type   hostcuda_fiber_start, @function
        .p2align 4
hostcuda_fiber_start:
        .cfi_startproc
        .cfi_undefined rip
        movq    %r13, %rdi
        callq   *%r12
        ud2
        .cfi_endproc
        .size   hostcuda_fiber_start, .-hostcuda_fiber_start

#endif
        .section .note.GNU-stack, "", @progbits
