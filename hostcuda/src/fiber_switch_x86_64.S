// SPDX-License-Identifier: Apache-2.0
// The out-of-line fiber context switch on x86-64 (System V ABI): only the registers a
// called function must preserve (rbx, rbp, r12-r15) and the stack pointer. A context is
// its fiber_registers (device_builtins.hpp): stack pointer, resume address, frame pointer,
// as the inline switch of a barrier leaves them too.
#if defined(__x86_64__)

        .text

// void hostcuda_fiber_switch(fiber_registers* save, const fiber_registers* load)
// Pushes rbx and r12-r15, saves the stack pointer, the address of its resume point and
// rbp in *save, and continues in the context `load`.
        .globl  hostcuda_fiber_switch
        .hidden hostcuda_fiber_switch
        .type   hostcuda_fiber_switch, @function
        .p2align 4
hostcuda_fiber_switch:
        .cfi_startproc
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
        leaq    1f(%rip), %rax
        movq    %rsp, (%rdi)
        movq    %rax, 8(%rdi)
        movq    %rbp, 16(%rdi)
        movq    (%rsi), %rsp
        movq    16(%rsi), %rbp
        jmpq    *8(%rsi)
        // Resumed here, with this context's stack and frame pointers back.
1:      popq    %r15
        .cfi_adjust_cfa_offset -8
        popq    %r14
        .cfi_adjust_cfa_offset -8
        popq    %r13
        .cfi_adjust_cfa_offset -8
        popq    %r12
        .cfi_adjust_cfa_offset -8
        popq    %rbx
        .cfi_adjust_cfa_offset -8
        ret
        .cfi_endproc
        .size   hostcuda_fiber_switch, .-hostcuda_fiber_switch

// First code of a new context, resumed into by a switch: pops the entry function and its
// argument from the top of its stack and calls it. The entry never returns; backtraces
// end here.
        .globl  hostcuda_fiber_start
        .hidden hostcuda_fiber_start
        .type   hostcuda_fiber_start, @function
        .p2align 4
hostcuda_fiber_start:
        .cfi_startproc
        .cfi_undefined rip
        popq    %rax
        popq    %rdi
        callq   *%rax
        ud2
        .cfi_endproc
        .size   hostcuda_fiber_start, .-hostcuda_fiber_start

#endif
        .section .note.GNU-stack, "", @progbits
