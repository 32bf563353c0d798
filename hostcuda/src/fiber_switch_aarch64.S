// SPDX-License-Identifier: Apache-2.0
// The fiber context switch on AArch64 (AAPCS64): only the registers a called function must
// preserve (x19-x28, the frame pointer x29, the link register x30, the low halves d8-d15
// of v8-v15) and the stack pointer. The layout of a saved frame is in
// fiber_context_asm.hpp.
#if defined(__aarch64__)

        .text

// void hostcuda_fiber_switch(void** save, void* load)
// Saves the callee-saved registers below the stack pointer, stores it in *save, continues
// on the stack at `load` and returns into the context that was saved there.
        .globl  hostcuda_fiber_switch
        .hidden hostcuda_fiber_switch
        .type   hostcuda_fiber_switch, %function
        .p2align 4
hostcuda_fiber_switch:
        sub     sp, sp, #160
        stp     x19, x20, [sp, #0]
        stp     x21, x22, [sp, #16]
        stp     x23, x24, [sp, #32]
        stp     x25, x26, [sp, #48]
        stp     x27, x28, [sp, #64]
        stp     x29, x30, [sp, #80]
        stp     d8, d9, [sp, #96]
        stp     d10, d11, [sp, #112]
        stp     d12, d13, [sp, #128]
        stp     d14, d15, [sp, #144]
        mov     x2, sp
        str     x2, [x0]
        mov     sp, x1
        ldp     x19, x20, [sp, #0]
        ldp     x21, x22, [sp, #16]
        ldp     x23, x24, [sp, #32]
        ldp     x25, x26, [sp, #48]
        ldp     x27, x28, [sp, #64]
        ldp     x29, x30, [sp, #80]
        ldp     d8, d9, [sp, #96]
        ldp     d10, d11, [sp, #112]
        ldp     d12, d13, [sp, #128]
        ldp     d14, d15, [sp, #144]
        add     sp, sp, #160
        ret
        .size   hostcuda_fiber_switch, .-hostcuda_fiber_switch

// First code of a new context, returned to by the switch: calls the entry function (x19)
// with its argument (x20). The entry never returns.
        .globl  hostcuda_fiber_start
        .hidden hostcuda_fiber_start
        .type   hostcuda_fiber_start, %function
        .p2align 4
hostcuda_fiber_start:
        mov     x0, x20
        blr     x19
        brk     #0
        .size   hostcuda_fiber_start, .-hostcuda_fiber_start

#endif
        .section .note.GNU-stack, "", %progbits
