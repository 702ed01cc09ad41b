# Entry of the demo, called by the kernel's shell once the EXE is loaded
# (sp, gp and the cleared bss already set up from the header). _start sets
# gp again, clears bss for a loader that did not, and runs main, which
# never returns; should it, the program waits here for ever.
        .set noreorder
        .section .text.start, "ax", @progbits
        .globl _start
        .type _start, @function
        .ent _start
_start:
        la      $gp, _gp
        la      $t0, __bss_start
        la      $t1, __bss_end
1:      beq     $t0, $t1, 2f
        nop
        sw      $zero, 0($t0)
        b       1b
        addiu   $t0, $t0, 4
2:      jal     main
        nop
3:      b       3b
        nop
        .end _start
        .size _start, .-_start
